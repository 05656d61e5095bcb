// Files that the libraries read on their host's behalf (a scenario, its
// records and tables, the trace library's .ini), opened so that no path can
// make the host wait or read without end: regular files only, opened
// without blocking, anything else refused with its kind before a byte of it
// is read.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace host {

enum class Opened {
    open,     // a regular file, opened or read
    missing,  // nothing of that name (why holds the system's words for it)
    refused,  // a folder, a FIFO, a device, a socket, a Windows device name (CON,
              // NUL, COM1, CONIN$...), one the system would not open, or a file too large
};

// A regular file opened for reading, in binary, by its UTF-8 path; else
// why not, in a few words to follow "path: " (the system's own words when
// it refused).  Opening it never waits, whatever the path names.
Opened open_regular_file(const std::string& path, std::FILE** file, std::string* why);

// A regular file of at most `most` bytes read whole, with the same words.
Opened read_small_file(const std::string& path, std::size_t most, std::string* bytes, std::string* why);

// What a file that is not a regular one is, as "a FIFO", "a folder": by
// its mode (st_mode) on POSIX, by its type (GetFileType) on Windows.
const char* kind_of_file(unsigned long mode_or_type);

// A number of bytes as people read it: "1 MiB", "64 KiB", "1000 bytes".
std::string size_text(std::size_t bytes);

}  // namespace host
