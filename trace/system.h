// What the trace library asks of the system, one file per platform (where
// it is, its environment and a word to the user are host's): the record's
// file, the clock, the threads, and a fork of the process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "host/write_all.h"

namespace trace::system {

char separator();
bool is_folder(const std::string& path);
std::string temporary_folder();
// The device library's file name on this platform, the default target.
const char* device_file_name();
std::uint64_t process_id();
std::tm utc_now();

// The record's file, opened for appending, when it is a regular file or
// can be made one, and none of `loaded` (the target and this library,
// which the process may not have loaded) nor any other file the process
// has loaded; else false with why, in a few words.
struct File {
    host::FileHandle handle{};
    bool open = false;
    // Where the system has room made ahead for the appends (POSIX).
    std::uint64_t written = 0;   // by this process, since the room was last looked at
    std::uint64_t room_end = 0;  // the end of the room made
    bool makes_room = true;      // false where the file system makes none
};
bool open_record(const std::string& path, const std::vector<std::string>& loaded, File* file, std::string* why);
// Writes every byte at the file's end; false with why when the system
// refused.  Several processes may append to one file at once, each write
// whole.
bool write_record(File& file, std::string_view bytes, std::string* why);
void close_record(File& file);


// A value of the calling thread's own, null until it is set: `ended` is
// called with it, on that thread, when the thread ends (on Windows when the
// entry routine calls thread_ended).  make_thread_values comes first, once;
// forget_thread_values at unload, after which `ended` is called no more
// (the code that would run is gone): a thread still running keeps its value.
void make_thread_values(void (*ended)(void*));
void* thread_value();
void set_thread_value(void* value);
void thread_ended();
void forget_thread_values();

// The calling thread's id, asked of the system once per thread and again in
// a forked child, which has threads of its own.
std::uint64_t thread_id();
void forget_thread_ids();

// The clock: ticks are read around every call, so they cost little and
// touch no floating-point state; ns_between turns two of them into
// nanoseconds.  start_clock comes first, once: it may take a few
// milliseconds to learn the rate of the processor's counter.
void start_clock();
std::uint64_t ticks();
std::int64_t ns_between(std::uint64_t from, std::uint64_t to);

// Calls `prepare` before a fork of the process, `parent` after it in the
// parent and `child` in the child; nothing where processes do not fork.
void on_fork(void (*prepare)(), void (*parent)(), void (*child)());

}  // namespace trace::system
