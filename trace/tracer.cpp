#include "trace/tracer.h"

#include <atomic>
#include <mutex>
#include <vector>

#include "host/binary_image.h"
#include "host/library.h"
#include "host/paths.h"
#include "interface/table.h"
#include "record/lines.h"
#include "trace/settings.h"
#include "trace/system.h"

namespace trace {

namespace {

using af::export_names;
constexpr int slot_count = af::export_count;

// This library's own exports, to know itself when it is named as its
// target.  The library is linked so that these are its own even when a
// library of the same names came first into the process.
void* const own_functions[slot_count] = {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    reinterpret_cast<void*>(&::std##name), reinterpret_cast<void*>(&::_c##name),
#include "interface/operations.inc"
#undef AF_OPERATION
};

constexpr std::size_t buffer_limit = 1 << 20;

// What the trace keeps, made at the first call and let go, under the lock,
// when the record is finished: a thread that calls in after that finds
// none, never a destroyed one.
struct Trace {
    Settings settings;
    std::string load;           // this load's name in the record
    std::uint64_t pid = 0;
    std::uint64_t calls = 0;
    std::uint64_t origin = 0;   // the clock at the header
    record::Parent parent;      // in a forked child: the load it was forked from
    std::string path;           // of the record
    system::File file;
    std::string pending;        // lines not yet written, with flush=buffered
    std::string line;           // the line being made, with flush=through
};

// Everything below is guarded by `lock`: one line is written at a time, and
// the calls are numbered in the order their lines are written.
std::mutex lock;
Trace* trace = nullptr;
bool started = false;   // this process's load has begun
bool stopped = false;   // the record is finished: at unload or exit
void* target = nullptr;
void* functions[slot_count] = {};
// Calls inside the target, which it is not released under.
std::atomic<int> in_flight{0};

std::int64_t now_us(const Trace& t) {
    const std::int64_t ns = system::ns_between(t.origin, system::ticks());
    return ns > 0 ? ns / 1000 : 0;
}

// A failed write stops the record: a line saying so where one can still be
// written, and a word to whoever runs the host.
void stop_recording(Trace& t, const std::string& why) {
    std::string line, ignored;
    record::append_error(line, t.load, now_us(t), why);
    system::write_record(t.file, line, &ignored);
    system::close_record(t.file);
    host::tell("appareil_fictif_trace: " + why);
}

void write_out(Trace& t, const std::string& bytes) {
    std::string why;
    if (t.file.open && !system::write_record(t.file, bytes, &why))
        stop_recording(t, "cannot write " + t.path + " (" + why + "); the record stops here");
}

// Each line is made in `out()`: with flush=through a line of its own that
// goes to the system whole, at once, so that a crash loses nothing already
// written; with flush=buffered the buffer itself, written when it fills or
// the record is finished, always whole lines.  Both keep their capacity
// from call to call.
std::string& out(Trace& t) {
    if (t.settings.buffered) return t.pending;
    t.line.clear();
    return t.line;
}

void line_done(Trace& t) {
    if (!t.settings.buffered) return write_out(t, t.line);
    if (t.pending.size() >= buffer_limit) {
        write_out(t, t.pending);
        t.pending.clear();
    }
}

void error(Trace& t, const std::string& message) {
    record::append_error(out(t), t.load, now_us(t), message);
    line_done(t);
}

// A load's name: the process and a few hex digits of the time and place
// it began, which no other load in the same file shares in practice (two
// copies of the trace library in one process, or a process id used again,
// begin elsewhere or at another time).
std::string new_load(std::uint64_t pid) {
    static std::uint64_t count = 0;
    std::uint64_t x = system::ticks() ^ reinterpret_cast<std::uintptr_t>(&count) ^ (++count << 48) ^ pid << 20;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;  // splitmix64's finish
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    x ^= x >> 31;
    char name[40];
    std::snprintf(name, sizeof name, "%llu-%06llx", static_cast<unsigned long long>(pid),
                  static_cast<unsigned long long>(x & 0xFFFFFF));
    return name;
}

// ISO 8601, as the header gives it.
std::string iso_8601(const std::tm& utc) {
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// The target, loaded exactly as named, or the reason there is none.
std::string load_target(const Settings& s) {
    const std::string& path = s.target;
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
        if (!functions[i]) missing += std::string(absent++ ? ", " : "") + export_names[i];
    }
    if (absent)
        return "the target " + path + " lacks " + std::to_string(absent) + " of the " +
               std::to_string(int(slot_count)) + " names; they answer as for a channel that does not exist: " +
               missing;
    return {};
}

// The record's file for this load, or the default one when it cannot be
// written where asked, and what went wrong, said once to whoever runs the
// host and in the record.
void open_record(Trace& t, const std::tm& start, std::vector<std::string>* problems) {
    const std::vector<std::string> loaded{t.settings.target, t.settings.own_path};
    const std::string wanted = record_path(t.settings, start, t.pid);
    std::string why;
    if (system::open_record(wanted, loaded, &t.file, &why)) {
        t.path = wanted;
        return;
    }
    const std::string asked = "cannot write " + wanted + " (" + why + ")";
    const std::string fallback = default_record_path(start, t.pid);
    std::string fallback_why = "the same file";
    if (fallback != wanted && system::open_record(fallback, loaded, &t.file, &fallback_why)) {
        t.path = fallback;
        const std::string set_by = t.settings.log_setting.empty() ? "" : " (set by " + t.settings.log_setting + ")";
        problems->insert(problems->begin(), "the record " + asked + set_by + "; recording to " + fallback);
        host::tell("appareil_fictif_trace: " + asked + "; recording to " + fallback);
        return;
    }
    host::tell("appareil_fictif_trace: " + asked + ", nor " + fallback + " (" + fallback_why + "); not recording");
}

// A new load: its name, its header and what it has to say, in the record
// of this process (a forked child's own when the log is a folder).
void begin_load(Trace& t, std::vector<std::string> problems) {
    t.pid = system::process_id();
    const std::tm start = system::utc_now();
    t.load = new_load(t.pid);
    t.calls = 0;
    t.origin = system::ticks();
    if (!t.file.open) open_record(t, start, &problems);
    int forwarded = 0;
    for (void* f : functions) forwarded += f != nullptr;
    record::append_header(out(t), {t.load, AF_PROJECT_VERSION, t.settings.target, record::this_platform(), t.pid,
                                   iso_8601(start), forwarded, t.parent});
    line_done(t);
    for (const std::string& problem : problems) error(t, problem);
}

void before_fork() { lock.lock(); }
void after_fork_in_parent() { lock.unlock(); }

// The child of a fork goes on with its own load at its next call: its own
// header, call numbers and threads, and none of the parent's buffered
// lines, which the parent writes.  It writes its own lines through, as a
// child often ends without the exit handlers that write a buffer
// (Python's multiprocessing does).
void after_fork_in_child() {
    if (trace && started && !stopped) {
        trace->parent = {trace->pid, trace->load, trace->calls};
        trace->pending.clear();
        trace->settings.buffered = false;
        if (trace->settings.log_per_process) system::close_record(trace->file);
        started = false;
    }
    system::forget_thread_ids();
    in_flight = 0;
    lock.unlock();
}

void start() {
    started = true;
    if (trace) return begin_load(*trace, {});  // a forked child
    system::start_clock();
    trace = new Trace;
    trace->settings = read_settings();
    if (trace->settings.buffered) trace->pending.reserve(buffer_limit + (64 << 10));
    std::vector<std::string> problems = trace->settings.problems;
    // Said where a developer looks, as a refused log is, besides the record.
    for (const std::string& problem : problems) host::tell("appareil_fictif_trace: " + problem);
    if (const std::string why = load_target(trace->settings); !why.empty()) problems.push_back(why);
    system::on_fork(before_fork, after_fork_in_parent, after_fork_in_child);
    begin_load(*trace, problems);
}

}  // namespace

std::uint64_t ticks() { return system::ticks(); }

Call enter(Slot slot, Append arguments, const void* values) {
    std::lock_guard<std::mutex> guard(lock);
    if (!started && !stopped) start();
    Call call{0, functions[slot]};
    if (call.function) ++in_flight;
    if (!trace || !trace->file.open || stopped) return call;
    Trace& t = *trace;
    call.n = ++t.calls;
    std::string& o = out(t);
    record::begin_enter(o, t.load, call.n, system::thread_id(), now_us(t), export_names[slot]);
    arguments(o, values);
    record::end_enter(o);
    line_done(t);
    return call;
}

void leave(const Call& call, std::uint64_t before, std::uint64_t after, Append result, const void* value) {
    if (call.function) --in_flight;
    if (!call.n) return;
    std::lock_guard<std::mutex> guard(lock);
    if (!trace || !trace->file.open || stopped) return;
    Trace& t = *trace;
    const std::int64_t duration = system::ns_between(before, after);
    const std::int64_t since = system::ns_between(t.origin, after);
    std::string& o = out(t);
    record::begin_leave(o, t.load, call.n, since > 0 ? since / 1000 : 0, duration > 0 ? duration : 0);
    result(o, value);
    record::end_leave(o);
    line_done(t);
}

void finish(bool release, bool may_wait) {
    std::unique_lock<std::mutex> guard(lock, std::defer_lock);
    if (may_wait) guard.lock();
    else if (!guard.try_lock()) return;
    stopped = true;
    if (trace) {
        if (!trace->pending.empty()) write_out(*trace, trace->pending);
        system::close_record(trace->file);
        delete trace;
        trace = nullptr;
    }
    if (release && target && in_flight == 0) {
        host::unload_library(target);
        target = nullptr;
        for (void*& f : functions) f = nullptr;  // a call after this answers as for an absent channel
    }
}

}  // namespace trace

#ifndef _WIN32
// At unload, and at the exit of a host that never unloads.
[[gnu::destructor]] static void at_unload() { trace::finish(true, true); }
#endif
