/*
 * Runs a job on a thread with its own reserved stack and waits for it, identifies threads by TEB
 * address, and ignores fork handlers, since Windows processes do not fork.
 */
#include "scenario_library/system.h"

#include <windows.h>

namespace scenario_library {

namespace {

struct Work {
    void (*work)(void*);
    void* argument;
};

DWORD WINAPI run(void* w) {
    const Work& work = *static_cast<const Work*>(w);
    work.work(work.argument);
    return 0;
}

}  // namespace

// The stack reserved, not committed: its pages are given as it grows.
void run_on_own_thread(void (*work)(void*), void* argument, std::size_t stack) {
    // Lives in this frame, which the infinite wait below holds until the thread has finished with
    // it.
    Work w{work, argument};
    const HANDLE thread = CreateThread(nullptr, stack, run, &w, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
    if (!thread) return work(argument);
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

std::uintptr_t this_thread() {
    std::uintptr_t block;
#if defined(__x86_64__)
    // The TEB stores its own address at this offset.
    asm("movq %%gs:0x30, %0" : "=r"(block));
#else
    asm("movl %%fs:0x18, %0" : "=r"(block));
#endif
    return block;
}

void barrier_across_threads() { FlushProcessWriteBuffers(); }

void on_fork(void (*)(), void (*)(), void (*)()) {}

}  // namespace scenario_library
