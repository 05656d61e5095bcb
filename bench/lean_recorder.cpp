// What the trace library is held to: a recorder as lean as its job allows.
// It forwards the three names the benchmark calls to the device library by
// the addresses dlsym gave, keeps the host's errno from its own code as the
// trace library does, and writes the same lines
// (a header, then an enter and a leave a call, numbered, with their times)
// into one buffer under one mutex, appended to the record a megabyte at a
// time by the trace library's own write (trace/system.h), as its buffered
// mode appends.  No fork,
// no threads' order, no settings, no target's checks: the least a recorder
// of these lines does.  Its two times are the counter read right before
// and right after the forwarded call; its numbers are made by
// std::to_chars, its texts in the record's encoding.
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include <x86intrin.h>

#include "host/library.h"
#include "interface/table.h"
#include "record/lines.h"
#include "record/values.h"
#include "trace/system.h"

#include <unistd.h>

namespace {

constexpr std::size_t buffer_limit = 1 << 20;

struct Recorder {
    std::mutex lock;
    std::string buffer;
    trace::system::File file;
    std::uint64_t calls = 0;
    std::string enter_start, leave_start;  // {"type":"enter","load":LOAD,"n":
    std::uint64_t origin = 0;
    std::uint64_t ns_per_tick = 0;  // 2^32 times the nanoseconds of a tick
    void* ea = nullptr;
    void* sadstr = nullptr;
    void* rsad = nullptr;
};

Recorder recorder;

std::uint64_t thread_id() {
    static thread_local std::uint64_t id = 0;
    if (!id) id = std::uint64_t(gettid());
    return id;
}

std::int64_t ns_of(std::uint64_t ticks) {
    return std::int64_t((static_cast<unsigned __int128>(ticks) * recorder.ns_per_tick) >> 32);
}

char* put(char* at, std::string_view s) {
    std::memcpy(at, s.data(), s.size());
    return at + s.size();
}
char* put(char* at, std::int64_t v) { return std::to_chars(at, at + 24, v).ptr; }

void put_value(std::string& out, std::int32_t v) {
    char digits[16];
    const char* const end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, std::size_t(end - digits));
}
// Finite reals by to_chars, always with a '.' or an exponent; the rest as
// the record's words.
void put_value(std::string& out, double v) {
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    if ((bits & 0x7FF0000000000000) == 0x7FF0000000000000) return record::append_real(out, v);
    char digits[32];
    char* const end = std::to_chars(digits, digits + sizeof digits, v).ptr;
    out.append(digits, std::size_t(end - digits));
    if (!std::memchr(digits, '.', std::size_t(end - digits)) && !std::memchr(digits, 'e', std::size_t(end - digits)))
        out += ".0";
}
void put_value(std::string& out, const char* v) { record::append_text(out, v); }

void write_out(std::string& buffer) {
    std::string why;
    trace::system::write_record(recorder.file, buffer, &why);
    buffer.clear();
}

template <class R, class... A>
R recorded(void* function, std::string_view call, A... args) {
    using F = R(AF_STDCALL*)(A...);
    const std::uint64_t before = __rdtsc();
    const R result = reinterpret_cast<F>(function)(args...);
    const std::uint64_t after = __rdtsc();
    const int error_number = errno;
    const std::uint64_t tid = thread_id();
    {
        std::lock_guard<std::mutex> held(recorder.lock);
        const std::uint64_t n = ++recorder.calls;
        std::string& out = recorder.buffer;
        char line[256];
        char* at = put(line, recorder.enter_start);
        at = put(put(at, std::int64_t(n)), ",\"tid\":");
        at = put(put(at, std::int64_t(tid)), ",\"t\":");
        at = put(put(at, ns_of(before - recorder.origin) / 1000), ",\"call\":\"");
        at = put(put(at, call), "\",\"args\":[");
        out.append(line, std::size_t(at - line));
        bool first = true;
        ((first ? void() : void(out += ','), first = false, put_value(out, args)), ...);
        out += "]}\n";
        at = put(line, recorder.leave_start);
        at = put(put(at, std::int64_t(n)), ",\"t\":");
        at = put(put(at, ns_of(after - recorder.origin) / 1000), ",\"dur_ns\":");
        at = put(put(at, ns_of(after - before)), ",\"result\":");
        out.append(line, std::size_t(at - line));
        put_value(out, result);
        out += "}\n";
        if (out.size() >= buffer_limit) write_out(out);
    }
    errno = error_number;
    return result;
}

// The counter's rate against the steady clock, over 2 ms.
std::uint64_t measure_rate() {
    const auto steady = [] { return std::chrono::steady_clock::now(); };
    const auto t0 = steady();
    const std::uint64_t c0 = __rdtsc();
    while (steady() - t0 < std::chrono::milliseconds(2)) {
    }
    const auto t1 = steady();
    const std::uint64_t c1 = __rdtsc();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t1 - t0).count();
    return std::uint64_t((static_cast<unsigned __int128>(ns) << 32) / (c1 - c0));
}

}  // namespace

extern "C" {

// Forwards to the device library at `target`, recording to `record`
// (appended to); false when either cannot be had.
bool lean_recorder_open(const char* target, const char* record) {
    std::string error;
    void* library = host::load_library_file(target, &error);
    if (!library) return false;
    recorder.ea = host::find_export(library, "stdea");
    recorder.sadstr = host::find_export(library, "stdsadstr");
    recorder.rsad = host::find_export(library, "stdrsad");
    if (!trace::system::open_record(record, {}, &recorder.file, &error)) return false;
    const std::uint64_t pid = std::uint64_t(getpid());
    if (!recorder.ea || !recorder.sadstr || !recorder.rsad) return false;
    recorder.ns_per_tick = measure_rate();
    recorder.origin = __rdtsc();
    // A load's name as long as the trace library's.
    const std::string load = std::to_string(pid) + "-" + "0a1b2c";
    recorder.enter_start = record::enter_start(load);
    recorder.leave_start = record::leave_start(load);
    recorder.buffer.reserve(buffer_limit + (64 << 10));
    record::append_header(recorder.buffer, {load, "1.0.0", target, record::this_platform(), pid, "2026-12-22T05:14:33Z"});
    return true;
}

void lean_recorder_close() {
    std::lock_guard<std::mutex> held(recorder.lock);
    if (recorder.file.open) write_out(recorder.buffer);
}

std::int32_t AF_STDCALL stdea(std::int32_t channel) {
    return recorded<std::int32_t>(recorder.ea, "stdea", channel);
}
const char* AF_STDCALL stdsadstr(const char* channel, const char* value) {
    return recorded<const char*>(recorder.sadstr, "stdsadstr", channel, value);
}
double AF_STDCALL stdrsad(std::int32_t channel) {
    return recorded<double>(recorder.rsad, "stdrsad", channel);
}

}  // extern "C"
