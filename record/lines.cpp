#include "lines.h"

#include "values.h"

namespace record {

using namespace std::literals;  // literals of known length: the trace library writes a line per call

void append_header(std::string& out, const Header& h) {
    out += "{\"type\":\"header\",\"format\":\""sv;
    out += format_name;
    out += "\",\"version\":"sv;
    append_integer(out, format_version);
    out += ",\"trace_version\":"sv;
    append_utf8(out, h.trace_version);
    out += ",\"target\":"sv;
    append_utf8(out, h.target);
    out += ",\"platform\":"sv;
    append_utf8(out, h.platform);
    out += ",\"pid\":"sv;
    append_integer(out, std::int64_t(h.pid));
    out += ",\"start\":"sv;
    append_utf8(out, h.start);
    out += "}\n"sv;
}

void begin_enter(std::string& out, std::uint64_t n, std::uint64_t tid, std::int64_t t, std::string_view call) {
    out += "{\"type\":\"enter\",\"n\":"sv;
    append_integer(out, std::int64_t(n));
    out += ",\"tid\":"sv;
    append_integer(out, std::int64_t(tid));
    out += ",\"t\":"sv;
    append_integer(out, t);
    out += ",\"call\":\""sv;
    out += call;  // an exported name: letters, digits and '_'
    out += "\",\"args\":["sv;
}

void end_enter(std::string& out) { out += "]}\n"sv; }

void begin_leave(std::string& out, std::uint64_t n, std::int64_t t, std::int64_t dur_ns) {
    out += "{\"type\":\"leave\",\"n\":"sv;
    append_integer(out, std::int64_t(n));
    out += ",\"t\":"sv;
    append_integer(out, t);
    out += ",\"dur_ns\":"sv;
    append_integer(out, dur_ns);
    out += ",\"result\":"sv;
}

void end_leave(std::string& out) { out += "}\n"sv; }

void append_error(std::string& out, std::int64_t t, std::string_view message) {
    out += "{\"type\":\"error\",\"t\":"sv;
    append_integer(out, t);
    out += ",\"message\":"sv;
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
