#include "scenario_library/system.h"

#include <linux/membarrier.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace scenario_library {

namespace {

struct Work {
    void (*work)(void*);
    void* argument;
};

void* run(void* w) {
    const Work& work = *static_cast<const Work*>(w);
    work.work(work.argument);
    return nullptr;
}

}  // namespace

void run_on_own_thread(void (*work)(void*), void* argument, std::size_t stack) {
    Work w{work, argument};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return work(argument);
    pthread_t thread;
    const bool started = pthread_attr_setstacksize(&attributes, stack) == 0 &&
                         pthread_create(&thread, &attributes, run, &w) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    else work(argument);
}

std::uintptr_t this_thread() { return reinterpret_cast<std::uintptr_t>(__builtin_thread_pointer()); }

void barrier_across_threads() {
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0, 0) == 0 &&
        syscall(SYS_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0, 0) == 0)
        return;
    if (syscall(SYS_membarrier, MEMBARRIER_CMD_GLOBAL, 0, 0) == 0) return;
    // A system without membarrier: a page whose protection is narrowed,
    // which the kernel makes every processor that runs a thread of this
    // process take in by an interrupt, and an interrupt serializes it.
    static void* const page = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (page == MAP_FAILED) return;
    *static_cast<volatile char*>(page) = 1;
    mprotect(page, 4096, PROT_READ);
    mprotect(page, 4096, PROT_READ | PROT_WRITE);
}

void on_fork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

}  // namespace scenario_library
