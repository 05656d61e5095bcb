// Paths as UTF-8 everywhere in the host code; on Windows they become wide
// at the system's door, so that a path in any alphabet opens.
#pragma once

#include <fstream>
#include <string>

namespace host {

// The argument as a full path: relative to the current folder, with "." and
// ".." resolved, naming that file and no other.
std::string full_path(const std::string& path);
// Whether a path names its file whatever the current folder: from the
// root on POSIX; on Windows from a drive's root, or from the root of the
// current drive (as Wine reads a Unix path).  Any other is relative to a
// folder.
bool is_absolute(const std::string& path);
// The folder part of a full path, without its last separator.
std::string folder_of(const std::string& path);
// The full path of the running program.
std::string program_path();
// The full path of the library this code is linked into (a library finds
// its settings beside itself), the program's when it is linked into one.
std::string own_path();
// A variable of the environment as UTF-8, empty when it is not set.
std::string environment(const char* name);
// A file opened for reading, in binary, by its UTF-8 path.
std::ifstream open_input(const std::string& path);

#ifdef _WIN32
std::wstring widen(const std::string& utf8);
std::string narrow(const wchar_t* wide);
// The system's message for an error code (a DWORD), on one line.
std::string system_message(unsigned long code);
#endif

}  // namespace host
