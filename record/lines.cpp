#include "lines.h"

#include "values.h"

namespace record {

void append_header(std::string& out, const Header& h) {
    out += "{\"type\":\"header\",\"format\":\"";
    out += format_name;
    out += "\",\"version\":";
    append_integer(out, format_version);
    out += ",\"trace_version\":";
    append_utf8(out, h.trace_version);
    out += ",\"target\":";
    append_utf8(out, h.target);
    out += ",\"platform\":";
    append_utf8(out, h.platform);
    out += ",\"pid\":";
    append_integer(out, std::int64_t(h.pid));
    out += ",\"start\":";
    append_utf8(out, h.start);
    out += "}\n";
}

void begin_enter(std::string& out, std::uint64_t n, std::uint64_t tid, std::int64_t t, std::string_view call) {
    out += "{\"type\":\"enter\",\"n\":";
    append_integer(out, std::int64_t(n));
    out += ",\"tid\":";
    append_integer(out, std::int64_t(tid));
    out += ",\"t\":";
    append_integer(out, t);
    out += ",\"call\":\"";
    out += call;  // an exported name: letters, digits and '_'
    out += "\",\"args\":[";
}

void end_enter(std::string& out) { out += "]}\n"; }

void begin_leave(std::string& out, std::uint64_t n, std::int64_t t, std::int64_t dur_ns) {
    out += "{\"type\":\"leave\",\"n\":";
    append_integer(out, std::int64_t(n));
    out += ",\"t\":";
    append_integer(out, t);
    out += ",\"dur_ns\":";
    append_integer(out, dur_ns);
    out += ",\"result\":";
}

void end_leave(std::string& out) { out += "}\n"; }

void append_error(std::string& out, std::int64_t t, std::string_view message) {
    out += "{\"type\":\"error\",\"t\":";
    append_integer(out, t);
    out += ",\"message\":";
    append_utf8(out, message);
    out += "}\n";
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
