#include "record/lines.h"


#include "record/values.h"

namespace record {

using namespace std::literals;  // literals of known length: the trace library writes a line per call

void append_header(std::string& out, const Header& header) {
    out += "{\"type\":\"header\",\"format\":\""sv;
    out += format_name;
    out += "\",\"version\":"sv;
    append_integer(out, format_version);
    out += ",\"load\":"sv;
    append_utf8(out, header.load);
    out += ",\"trace_version\":"sv;
    append_utf8(out, header.trace_version);
    out += ",\"target\":"sv;
    append_utf8(out, header.target);
    out += ",\"platform\":"sv;
    append_utf8(out, header.platform);
    out += ",\"pid\":"sv;
    append_integer(out, std::int64_t(header.pid));
    out += ",\"start\":"sv;
    append_utf8(out, header.start);
    out += ",\"forwarded\":"sv;
    append_integer(out, header.forwarded);
    if (!header.target_error.empty()) {
        out += ",\"target_error\":"sv;
        append_utf8(out, header.target_error);
    }
    if (!header.lacks.empty()) {
        out += ",\"lacks\":"sv;
        append_utf8_array(out, header.lacks);
    }
    if (header.parent.pid) {
        out += ",\"parent\":{\"pid\":"sv;
        append_integer(out, std::int64_t(header.parent.pid));
        out += ",\"load\":"sv;
        append_utf8(out, header.parent.load);
        out += ",\"calls\":"sv;
        append_integer(out, std::int64_t(header.parent.calls));
        out += '}';
    }
    out += "}\n"sv;
}

namespace {

// The start of a call's line is made in a buffer of its own and appended
// at once: the trace library writes two lines per call, and a string grown
// piece by piece cost a third of a buffered traced call.  A load is a
// short word of the trace library's own (letters, digits, '-').
// An exported name is a short word of the table's.
constexpr std::size_t longest_call = 32;
constexpr std::size_t line_start_size = 128 + longest_load + longest_call;  // the longest, with 20-digit numbers, is 115 + the load + the call

char* put(char* at, std::string_view text) {
    for (const char c : text) *at++ = c;
    return at;
}

// The record's numbers are never negative.
char* put(char* at, std::int64_t value) { return put_decimal(at, std::uint64_t(value)); }

char* put_load(char* at, std::string_view load) {
    *at++ = '"';
    return put(put(at, load.substr(0, longest_load)), "\",\"n\":"sv);
}

char* put_enter_thread(char* at, std::uint64_t tid) { return put(put(put(at, ",\"tid\":"sv), std::int64_t(tid)), ",\"t\":"sv); }

char* put_enter_call(char* at, std::string_view call) {
    return put(put(put(at, ",\"call\":\""sv), call.substr(0, longest_call)), "\",\"args\":["sv);
}

char* put_enter_rest(char* at, std::uint64_t tid, std::int64_t t, std::string_view call) {
    return put_enter_call(put(put_enter_thread(at, tid), t), call);
}

}  // namespace

void begin_enter(std::string& out, std::string_view load, std::uint64_t n, std::uint64_t tid, std::int64_t t,
                 std::string_view call) {
    char start[line_start_size];
    char* at = put_load(put(start, "{\"type\":\"enter\",\"load\":"sv), load);
    append_span(out, start, put_enter_rest(put(at, std::int64_t(n)), tid, t, call));
}

std::string enter_start(std::string_view load) {
    char start[line_start_size];
    return std::string(start, put_load(put(start, "{\"type\":\"enter\",\"load\":"sv), load));
}

std::string enter_thread(std::uint64_t tid) {
    char part[longest_enter_part];
    return std::string(part, put_enter_thread(part, tid));
}

std::string enter_call(std::string_view call) {
    char part[longest_enter_part];
    return std::string(part, put_enter_call(part, call));
}

void begin_enter_rest(std::string& out, std::uint64_t tid, std::int64_t t, std::string_view call) {
    char rest[line_start_size];
    append_span(out, rest, put_enter_rest(rest, tid, t, call));
}

// By the character: appending a few bytes through a copy costs more.
void end_enter(std::string& out) {
    out.push_back(']');
    out.push_back('}');
    out.push_back('\n');
}

char* put_leave_rest(char* at, std::int64_t t, std::int64_t dur_ns) {
    at = put(put(put(at, ",\"t\":"sv), t), ",\"dur_ns\":"sv);
    return put(put(at, dur_ns), ",\"result\":"sv);
}

void begin_leave(std::string& out, std::string_view load, std::uint64_t n, std::int64_t t, std::int64_t dur_ns) {
    char start[line_start_size];
    char* at = put_load(put(start, "{\"type\":\"leave\",\"load\":"sv), load);
    append_span(out, start, put_leave_rest(put(at, std::int64_t(n)), t, dur_ns));
}

std::string leave_start(std::string_view load) {
    char start[line_start_size];
    return std::string(start, put_load(put(start, "{\"type\":\"leave\",\"load\":"sv), load));
}

void begin_leave_rest(std::string& out, std::int64_t t, std::int64_t dur_ns) {
    char rest[line_start_size];
    append_span(out, rest, put_leave_rest(rest, t, dur_ns));
}

void end_leave(std::string& out) {
    out.push_back('}');
    out.push_back('\n');
}

char* put_enter_end(char* at) {
    std::memcpy(at, "]}\n", 3);
    return at + 3;
}

char* put_leave_end(char* at) {
    std::memcpy(at, "}\n", 2);
    return at + 2;
}

namespace {

// A fork's or an error's line up to the field after its time.
void begin_event(std::string& out, std::string_view type, std::string_view load, std::int64_t t,
                 std::string_view field) {
    out += "{\"type\":\""sv;
    out += type;
    out += "\",\"load\":"sv;
    append_utf8(out, load);
    out += ",\"t\":"sv;
    append_integer(out, t);
    out += ",\""sv;
    out += field;
    out += "\":"sv;
}

}  // namespace

void append_fork(std::string& out, std::string_view load, std::int64_t t, std::uint64_t calls) {
    begin_event(out, "fork", load, t, "calls");
    append_integer(out, std::int64_t(calls));
    out += "}\n"sv;
}

void append_error(std::string& out, std::string_view load, std::int64_t t, std::string_view message) {
    begin_event(out, "error", load, t, "message");
    append_utf8(out, message);
    out += "}\n"sv;
}

const char* this_platform() {
#if defined(_WIN64)
    return "win64";
#elif defined(_WIN32)
    return "win32";
#else
    return "linux-x86_64";
#endif
}

}  // namespace record
