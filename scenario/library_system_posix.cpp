/*
 * Runs work on a joined pthread with the stack asked for, or else on the calling thread.
 */
#include "scenario/library_system.h"

#include <pthread.h>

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
    // Stays on this frame while the thread reads it: the join below comes before the return.
    Work w{work, argument};
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return work(argument);
    pthread_t thread;
    // A stack size the system refuses, such as one under its minimum, also leads to the calling
    // thread.
    const bool started = pthread_attr_setstacksize(&attributes, stack) == 0 &&
                         pthread_create(&thread, &attributes, run, &w) == 0;
    pthread_attr_destroy(&attributes);
    if (started) pthread_join(thread, nullptr);
    else work(argument);
}

void on_fork(void (*prepare)(), void (*parent)(), void (*child)()) { pthread_atfork(prepare, parent, child); }

}  // namespace scenario_library
