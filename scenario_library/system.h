// What the scenario library asks of the system, one file per platform: a
// thread of its own to read the scenario on, the calling thread's id, a
// barrier every thread of the process passes, and a fork of the process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace scenario_library {

// Runs `work(argument)` on a thread of the library's own with a stack of
// `stack` bytes, and waits for it; on the calling thread when no thread
// can be made.
void run_on_own_thread(void (*work)(void*), void* argument, std::size_t stack);

// The calling thread, as long as it runs: the address of its own block
// (its thread pointer, its Windows TEB), read in one instruction.
std::uintptr_t this_thread();

// Returns once every thread of the process has passed a full memory
// barrier since the call began: what a thread's plain stores and loads
// need to be ordered against another's, at the other's cost alone.
void barrier_across_threads();

// Calls `prepare` before a fork of the process, `parent` after it in the
// parent and `child` in the child; nothing where processes do not fork.
void on_fork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace scenario_library
