// Writing all of a buffer to a file, a pipe or a socket: the one rule for
// every writer of this project (the trace library's record, the lines
// between device-host and its worker).
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

#ifdef _WIN32
using FileHandle = void*;  // a HANDLE
#else
using FileHandle = int;    // a descriptor
#endif

// Writes every byte, going on after an interrupted or short write; false at
// the first error (errno or GetLastError says which) or when the system
// takes nothing.
bool write_all(FileHandle file, std::string_view bytes);

#ifndef _WIN32
// The same on a socket, where a peer that went away is an error (EPIPE),
// never a signal.
bool send_all(int socket, std::string_view bytes);
#endif

// A message for whoever runs the program, a line on standard error, never
// raising a signal there whatever it is (a pipe whose reader is gone); on
// Windows to a debugger too, as a host with no console has no standard error.
void tell(const std::string& message);

}  // namespace host
