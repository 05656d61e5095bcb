// What the scenario library asks of the system, one file per platform: a
// thread of its own to read the scenario on, and the lock of its calls
// held across a fork.
#pragma once

#include <cstddef>

namespace scenario_library {

// Runs `work(argument)` on a thread of the library's own with a stack of
// `stack` bytes, and waits for it; on the calling thread when no thread
// can be made.
void run_on_own_thread(void (*work)(void*), void* argument, std::size_t stack);

// Calls `prepare` before a fork of the process, `parent` after it in the
// parent and `child` in the child; nothing where processes do not fork.
void on_fork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace scenario_library
