// The lines of a record: JSON Lines in UTF-8, one complete object a line.
//
//   {"type":"header","format":"appareil_fictif-trace","version":3,"load":LOAD,
//    "trace_version":"1.0.0","target":PATH,"platform":"win32"|"win64"|"linux-x86_64","pid":P,
//    "start":"2026-12-22T05:14:33Z","forwarded":F[,"target_error":TEXT[,"lacks":[NAME,...]]]
//    [,"parent":{"pid":P,"load":LOAD,"calls":N}]}
//   {"type":"enter","load":LOAD,"n":N,"tid":T,"t":MICROSECONDS,"call":"stdsadstr","args":[...]}
//   {"type":"leave","load":LOAD,"n":N,"t":MICROSECONDS,"dur_ns":D,"result":R}
//   {"type":"fork","load":LOAD,"t":MICROSECONDS,"calls":N}
//   {"type":"error","load":LOAD,"t":MICROSECONDS,"message":TEXT}
//
// A load is one process's use of the trace library, from its first call to
// its unload or exit; a forked child's is a load of its own, whose header
// names its parent's load and how many calls that had made.  Every line
// names its load, so that the loads of several processes can interleave in
// one file.  n counts a load's calls from 1 in one order for all its
// threads; t counts from its header.  forwarded is how many of the names
// go to the target: 0 when there is none to take them, and the trace
// library answers every call itself; when it is not all of them,
// target_error says why, and lacks names those the target has not when it
// has some.  A fork line is where the process forked, after its call N:
// the load of the child, whose header names this load and N, begins with
// the device as this load has it there.  Values are in the encoding of
// values.h.  Version 2 had no target_error, lacks nor fork lines; version 1
// no loads either (each header began a new one) and no forwarded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "interface/export_names.h"

namespace record {

inline constexpr const char* format_name = "appareil_fictif-trace";
inline constexpr int format_version = 3;
inline constexpr int oldest_format_version = 1;  // the oldest a reader still reads
// The longest load a reader takes; the trace library's are far shorter.
inline constexpr std::size_t longest_load = 64;

struct Parent {
    std::uint64_t pid = 0;  // 0: not a forked child's load
    std::string load;
    std::uint64_t calls = 0;  // the calls of the parent's load when it forked
};

struct Header {
    std::string load;
    std::string trace_version;
    std::string target;    // UTF-8
    std::string platform;
    std::uint64_t pid = 0;
    std::string start;     // UTC, ISO 8601
    int forwarded = af::export_count;  // of the names, to the target
    std::string target_error;        // why the target takes not every name (UTF-8)
    std::vector<std::string> lacks;  // the names it has not, when it has some
    Parent parent;
};

void append_header(std::string& out, const Header& header);
// The enter line up to its arguments: each argument is appended with a
// value function of values.h, separated by commas, then end_enter.
void begin_enter(std::string& out, std::string_view load, std::uint64_t n, std::uint64_t tid, std::int64_t t,
                 std::string_view call);
// The same in two parts, for a writer that numbers each line as it appends
// it: the start, up to the number, the same for every enter of a load
// ({"type":"enter","load":LOAD,"n":), and the rest up to the arguments.
std::string enter_start(std::string_view load);
void begin_enter_rest(std::string& out, std::uint64_t tid, std::int64_t t, std::string_view call);
// The most bytes of an enter_start or a leave_start, and its number.
inline constexpr std::size_t longest_enter_start = 32 + longest_load + 20;
// The rest in parts, for a writer that keeps made those that do not change
// from call to call: after the number, enter_thread (,"tid":T,"t":), the
// time, then enter_call (,"call":"NAME","args":[) and the arguments.
std::string enter_thread(std::uint64_t tid);
std::string enter_call(std::string_view call);
// The most bytes of an enter_thread and its time, or of an enter_call.
inline constexpr std::size_t longest_enter_part = 64;
void end_enter(std::string& out);
// The leave line up to its result, appended with a value function, then end_leave.
void begin_leave(std::string& out, std::string_view load, std::uint64_t n, std::int64_t t, std::int64_t dur_ns);
// The same in two parts, as for an enter: the start, up to the number
// ({"type":"leave","load":LOAD,"n":), and the rest up to the result.
std::string leave_start(std::string_view load);
void begin_leave_rest(std::string& out, std::int64_t t, std::int64_t dur_ns);
// The same at `at`, which has room for longest_leave_rest bytes; their end.
inline constexpr std::size_t longest_leave_rest = 72;
char* put_leave_rest(char* at, std::int64_t t, std::int64_t dur_ns);
void end_leave(std::string& out);
// The ends of an enter line and of a leave line at `at`, for a writer that
// makes its lines in room of its own; their end.
inline constexpr std::size_t longest_line_end = 3;
char* put_enter_end(char* at);
char* put_leave_end(char* at);
void append_fork(std::string& out, std::string_view load, std::int64_t t, std::uint64_t calls);
void append_error(std::string& out, std::string_view load, std::int64_t t, std::string_view utf8_message);

// The platform a record is made on.
const char* this_platform();

}  // namespace record
