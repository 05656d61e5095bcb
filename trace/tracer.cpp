#include "trace/tracer.h"

#include <chrono>
#include <ctime>
#include <mutex>

#include "host/binary_image.h"
#include "host/library.h"
#include "host/paths.h"
#include "host/write_all.h"
#include "interface/table.h"
#include "trace/settings.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace trace {

namespace {

using af::export_names;
constexpr int slot_count = af::export_count;

// This library's own exports, to know itself when it is named as its target.
void* const own_functions[slot_count] = {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    reinterpret_cast<void*>(&::std##name), reinterpret_cast<void*>(&::_c##name),
#include "interface/operations.inc"
#undef AF_OPERATION
};

// Everything below is guarded by `lock`: one line is written at a time, and
// the calls are numbered in the order their lines are written.
std::mutex lock;
bool started = false;
void* target = nullptr;
void* functions[slot_count] = {};
std::uint64_t calls = 0;
std::chrono::steady_clock::time_point origin;
bool buffered = false;
std::string pending;  // lines not yet written, with flush=buffered
constexpr std::size_t buffer_limit = 1 << 20;

#ifdef _WIN32
HANDLE record_file = INVALID_HANDLE_VALUE;

bool open_record(const std::string& path) {
    record_file = CreateFileW(host::widen(path).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return record_file != INVALID_HANDLE_VALUE;
}

void write_out(const std::string& bytes) {
    if (record_file != INVALID_HANDLE_VALUE) host::write_all(record_file, bytes);
}

void close_record() {
    if (record_file != INVALID_HANDLE_VALUE) CloseHandle(record_file);
    record_file = INVALID_HANDLE_VALUE;
}

std::uint64_t thread_id() { return GetCurrentThreadId(); }
#else
int record_file = -1;

bool open_record(const std::string& path) {
    record_file = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    return record_file >= 0;
}

void write_out(const std::string& bytes) {
    if (record_file >= 0) host::write_all(record_file, bytes);
}

void close_record() {
    if (record_file >= 0) close(record_file);
    record_file = -1;
}

// gettid is a system call, dearer than the rest of the recording: asked
// once per thread (and kept in a plain integer, which needs no destructor
// that would keep the library loaded).
std::uint64_t thread_id() {
    thread_local const std::uint64_t id = std::uint64_t(gettid());
    return id;
}
#endif

// Each line is made in `out()`: with flush=through a line of its own that
// goes to the system whole, at once, so that a crash loses nothing already
// written; with flush=buffered the buffer itself, written when it fills or
// the library is unloaded.  Both keep their capacity from call to call.
std::string line;

#ifndef _WIN32
// At unload, and at the exit of a host that never unloads, the record is
// completed and the target released.  Made after the buffers, this is
// destroyed before them, at the library's unload or the process's exit.
struct AtUnload {
    ~AtUnload() { finish(true); }
} at_unload;
#endif

std::string& out() {
    if (buffered) return pending;
    line.clear();
    return line;
}

void line_done() {
    if (!buffered) return write_out(line);
    if (pending.size() >= buffer_limit) {
        write_out(pending);
        pending.clear();
    }
}

std::int64_t now_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - origin).count();
}

void error(const std::string& message) {
    record::append_error(out(), now_ns() / 1000, message);
    line_done();
}

// ISO 8601, as the header gives it.
std::string iso_8601(const std::tm& utc) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The target, loaded exactly as named, or the reason there is none.
std::string load_target(const Settings& s) {
    const std::string path = host::full_path(s.target);
    const std::string itself = "the target " + path + " is this trace library itself: nothing is forwarded";
    if (path == s.own_path) return itself;
    host::BinaryImage image;
    std::string why;
    if (!host::read_binary_image(path, &image, &why)) return "cannot forward to the target: " + why;
    const int bits = host::native_bits;
    if (image.format != host::native_format)
        return "cannot forward to the target " + path + ": it is " +
               (image.format == host::BinaryImage::Format::pe ? "a Windows library" : "a Linux library");
    if (image.bits != bits)
        return "cannot forward to the target " + path + ": it is a " + std::to_string(image.bits) +
               "-bit library and this trace library is " + std::to_string(bits) + "-bit";
    if (!image.truncation.empty()) return "cannot forward to the target " + path + ": it is truncated";
    target = host::load_library_file(path, &why);
    if (!target) return "cannot load the target " + path + ": " + why;
    std::string missing;
    int absent = 0;
    for (int i = 0; i < slot_count; ++i) {
        functions[i] = host::find_export(target, export_names[i]);
        if (functions[i] == own_functions[i]) {
            for (void*& f : functions) f = nullptr;
            return itself;
        }
        if (!functions[i]) {
            missing += std::string(absent++ ? ", " : "") + export_names[i];
        }
    }
    if (absent)
        return "the target " + path + " lacks " + std::to_string(absent) + " of the " +
               std::to_string(int(slot_count)) + " names; they answer as for a channel that does not exist: " +
               missing;
    return {};
}

void start() {
    started = true;
    origin = std::chrono::steady_clock::now();
    const Settings s = read_settings();
    buffered = s.buffered;
    open_record(s.log);
    record::append_header(out(), {AF_PROJECT_VERSION, host::full_path(s.target), record::this_platform(),
                                  s.pid, iso_8601(s.start)});
    line_done();
    if (!s.problems.empty()) error(s.problems.substr(0, s.problems.size() - 2));
    if (const std::string why = load_target(s); !why.empty()) error(why);
}

}  // namespace

Call enter(Slot slot, Append arguments, const void* values) {
    std::lock_guard<std::mutex> guard(lock);
    if (!started) start();
    const std::int64_t start_ns = now_ns();
    Call call{++calls, start_ns, functions[slot]};
    std::string& o = out();
    record::begin_enter(o, call.n, thread_id(), start_ns / 1000, export_names[slot]);
    arguments(o, values);
    record::end_enter(o);
    line_done();
    return call;
}

void leave(const Call& call, Append result, const void* value) {
    const std::int64_t end = now_ns();
    std::lock_guard<std::mutex> guard(lock);
    std::string& o = out();
    record::begin_leave(o, call.n, end / 1000, end - call.start_ns);
    result(o, value);
    record::end_leave(o);
    line_done();
}

void finish(bool unloading) {
    std::lock_guard<std::mutex> guard(lock);
    if (!pending.empty()) write_out(pending);
    pending.clear();
    close_record();
    if (unloading && target) host::unload_library(target);
    target = nullptr;
    for (void*& f : functions) f = nullptr;  // a call after this answers as for an absent channel
}

}  // namespace trace
