// The lines of a record: JSON Lines in UTF-8, one complete object a line.
//
//   {"type":"header","format":"appareil_fictif-trace","version":1,"trace_version":"1.0.0",
//    "target":PATH,"platform":"win32"|"win64"|"linux-x86_64","pid":P,"start":"2026-12-22T05:14:33Z"}
//   {"type":"enter","n":N,"tid":T,"t":MICROSECONDS,"call":"stdsadstr","args":[...]}
//   {"type":"leave","n":N,"t":MICROSECONDS,"dur_ns":D,"result":R}
//   {"type":"error","t":MICROSECONDS,"message":TEXT}
//
// n counts the calls from 1 in one order for every thread; t counts from
// the header.  Values are in the encoding of values.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace record {

inline constexpr const char* format_name = "appareil_fictif-trace";
inline constexpr int format_version = 1;

struct Header {
    std::string trace_version;
    std::string target;    // UTF-8
    std::string platform;
    std::uint64_t pid = 0;
    std::string start;     // UTC, ISO 8601
};

void append_header(std::string& out, const Header& header);
// The enter line up to its arguments: each argument is appended with a
// value function of values.h, separated by commas, then end_enter.
void begin_enter(std::string& out, std::uint64_t n, std::uint64_t tid, std::int64_t t, std::string_view call);
void end_enter(std::string& out);
// The leave line up to its result, appended with a value function, then end_leave.
void begin_leave(std::string& out, std::uint64_t n, std::int64_t t, std::int64_t dur_ns);
void end_leave(std::string& out);
void append_error(std::string& out, std::int64_t t, std::string_view utf8_message);

// The platform a record is made on.
const char* this_platform();

}  // namespace record
