// Whether a text result points to readable memory holding a NUL within
// `reach` bytes, for the worker that holds the library examined.  A wild
// pointer is reported rather than followed: each page is asked of the
// system before it is read (Windows), or read under a guard that turns a
// fault into a "no" (one file per platform; on POSIX the guard takes over
// SIGSEGV and SIGBUS, which only a worker may do).
#pragma once

#include <cstddef>

namespace probe {

bool readable_text(const char* text, std::size_t reach = 65536);

}  // namespace probe
