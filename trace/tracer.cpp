#include "trace/tracer.h"

#include <atomic>
#include <charconv>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <immintrin.h>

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
// Room before an enter line's rest in a thread's buffer, for the start and
// the number it is given when it is appended: the line is then whole in
// the buffer, and goes to the system from there.
constexpr std::size_t headroom = record::longest_enter_start;

// Why the target takes not every name (empty when it takes them all), and
// the names it lacks when it took some.
struct Forwarding {
    std::string why;
    std::vector<std::string> lacks;
};

// What the trace keeps, made at the first call and let go, under the lock,
// when the record is finished: a thread that calls in after that finds
// none, never a destroyed one.
struct Trace {
    Settings settings;
    Forwarding forwarding;      // what every load's header says of the target
    std::uint64_t pid = 0;
    std::uint64_t calls = 0;
    record::Parent parent;      // in a forked child: the load it was forked from
    std::string path;           // of the record
    system::File file;
    // The lines given to the record and not yet written, in the order their
    // calls were numbered; and those a thread is writing, outside the lock.
    std::string pending, writing;
    std::uint64_t given = 0;    // the bytes given to the record, pending, written or dropped
};

// The load each thread's lines name, read outside the lock by the calls of
// a load that has begun: it is made, under the lock, before `started` is
// set, and only then.  Plain bytes, which outlive every destructor.
struct Current {
    char load[record::longest_load] = {};
    std::size_t load_size = 0;
    char enter_start[record::longest_enter_start] = {};  // {"type":"enter","load":LOAD,"n":
    std::size_t enter_start_size = 0;
    std::uint64_t origin = 0;   // the clock at the header
    std::string_view load_name() const { return {load, load_size}; }
};

// Everything below is guarded by `lock` but the atomics.  A line is made
// by its thread in a buffer of its own and only given to the record under
// the lock, where an enter gets its number: the record's enter lines are in
// the order of their numbers, and each leave after its enter.  The lines
// given are written by one thread at a time (the writer), outside the lock,
// in the order they were given; with flush=through a call goes on once its
// line is written, whoever wrote it, so that threads calling at once share
// the system's writes.
std::mutex lock;
Trace* trace = nullptr;
Current current;
std::atomic<bool> started{false};    // this process's load has begun
bool stopped = false;                // the record is finished: at unload or exit
std::atomic<bool> recording{false};  // there is a record to write to: a hint outside the lock
std::atomic<bool> writer{false};     // a thread is writing the record's lines
std::atomic<std::uint64_t> written{0};  // the bytes given that are written (or dropped)
void* target = nullptr;
void* functions[slot_count] = {};
// Calls inside the target, which it is not released under.
std::atomic<int> in_flight{0};

std::int64_t now_us() {
    const std::int64_t ns = system::ns_between(current.origin, system::ticks());
    return ns > 0 ? ns / 1000 : 0;
}

// A failed write stops the record: a line saying so where one can still be
// written, and a word to whoever runs the host.  The writer's, under the lock.
void stop_recording(Trace& t, const std::string& why) {
    std::string line, ignored;
    record::append_error(line, current.load_name(), now_us(), why);
    system::write_record(t.file, line, &ignored);
    system::close_record(t.file);
    recording = false;
    t.pending.clear();
    host::tell("appareil_fictif_trace: " + why);
}

// Writes bytes given to the record, as the writer: false when the system
// refused them, and the record is stopped.
bool write_out(Trace& t, std::string_view bytes, std::unique_lock<std::mutex>& guard) {
    std::string why;
    if (system::write_record(t.file, bytes, &why)) return true;
    if (!guard.owns_lock()) guard.lock();
    stop_recording(t, "cannot write " + t.path + " (" + why + "); the record stops here");
    return false;
}

// The writer done, the bytes given up to `end` written.
void writer_done(std::uint64_t end) {
    written.store(end, std::memory_order_release);
    writer.store(false, std::memory_order_release);
    written.notify_all();
}

// As the writer, under the lock: the pending lines taken and written.
void write_pending(Trace& t, std::unique_lock<std::mutex>& guard) {
    writer.store(true, std::memory_order_relaxed);
    std::swap(t.pending, t.writing);
    std::uint64_t end = t.given;
    guard.unlock();
    if (!write_out(t, t.writing, guard)) end = t.given;  // the rest dropped, under the lock
    t.writing.clear();
    writer_done(end);
}

// Until the bytes given up to `mine` are written: written by the thread
// that is writing, else by this one, with what others gave meanwhile.
void wait_written(Trace& t, std::unique_lock<std::mutex>& guard, std::uint64_t mine) {
    for (;;) {
        if (written.load(std::memory_order_acquire) >= mine) return;
        if (!writer.load(std::memory_order_acquire)) {
            if (!guard.owns_lock()) guard.lock();
            if (!writer.load(std::memory_order_acquire) && written.load(std::memory_order_acquire) < mine) {
                write_pending(t, guard);
                continue;
            }
        }
        if (guard.owns_lock()) guard.unlock();
        // A write takes a few microseconds: spun through, then slept.
        for (int spins = 0; spins < 1000; ++spins) {
            if (written.load(std::memory_order_acquire) >= mine || !writer.load(std::memory_order_acquire)) break;
            _mm_pause();
        }
        const std::uint64_t seen = written.load(std::memory_order_acquire);
        if (seen < mine && writer.load(std::memory_order_acquire)) written.wait(seen, std::memory_order_acquire);
    }
}

// Gives a line (or lines) to the record, under the lock: with
// flush=through it is written before this returns; with flush=buffered the
// buffer is written when it fills.  The lock may be let go meanwhile.
void give(Trace& t, std::unique_lock<std::mutex>& guard, std::string_view bytes) {
    if (t.settings.buffered) {
        t.pending += bytes;
        t.given += bytes.size();
        if (t.pending.size() >= buffer_limit && !writer.load(std::memory_order_relaxed)) write_pending(t, guard);
        return;
    }
    if (!writer.load(std::memory_order_relaxed) && t.pending.empty()) {
        // No one else writing: the line goes from where it was made.
        writer.store(true, std::memory_order_relaxed);
        t.given += bytes.size();
        std::uint64_t end = t.given;
        guard.unlock();
        if (!write_out(t, bytes, guard)) end = t.given;
        writer_done(end);
        return;
    }
    t.pending += bytes;
    t.given += bytes.size();
    wait_written(t, guard, t.given);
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

// The target, loaded exactly as named.
Forwarding load_target(const Settings& s) {
    const std::string& path = s.target;
    const Forwarding itself{"it is this trace library itself", {}};
    if (path == s.own_path) return itself;
    host::BinaryImage image;
    std::string why;
    if (!host::read_binary_image(path, &image, &why)) return {why, {}};
    const int bits = host::native_bits;
    if (image.format != host::native_format)
        return {image.format == host::BinaryImage::Format::pe ? "it is a Windows library" : "it is a Linux library", {}};
    if (image.bits != bits)
        return {"it is a " + std::to_string(image.bits) + "-bit library and this trace library is " +
                    std::to_string(bits) + "-bit",
                {}};
    if (!image.truncation.empty()) return {"it is truncated", {}};
    target = host::load_library_file(path, &why);
    if (!target) return {"cannot load it: " + why, {}};
    Forwarding lacking;
    for (int i = 0; i < slot_count; ++i) {
        functions[i] = host::find_export(target, export_names[i]);
        if (functions[i] == own_functions[i]) {
            for (void*& f : functions) f = nullptr;
            return itself;
        }
        if (!functions[i]) lacking.lacks.push_back(export_names[i]);
    }
    if (!lacking.lacks.empty())
        lacking.why = "it lacks " + std::to_string(lacking.lacks.size()) + " of the " + std::to_string(int(slot_count)) +
                      " names";
    return lacking;
}

// A target that takes not every name, said once to whoever runs the host.
void tell_target(const std::string& path, const Forwarding& f) {
    if (f.why.empty()) return;
    std::string names;
    for (const std::string& name : f.lacks) names += (names.empty() ? "" : ", ") + name;
    host::tell(f.lacks.empty() ? "appareil_fictif_trace: cannot forward to the target " + path + " (" + f.why +
                                     "); every call answers as for a channel that does not exist"
                               : "appareil_fictif_trace: the target " + path + " " + f.why +
                                     ", which answer as for a channel that does not exist: " + names);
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

// A new load: its name, in the record of this process (a forked child's
// own when the log is a folder), and its first lines: the header and what
// it has to say.
std::string begin_load(Trace& t, std::vector<std::string> problems) {
    t.pid = system::process_id();
    const std::tm start = system::utc_now();
    const std::string load = new_load(t.pid);
    current.load_size = std::min(load.size(), sizeof current.load);
    std::memcpy(current.load, load.data(), current.load_size);
    const std::string enter_start = record::enter_start(current.load_name());
    current.enter_start_size = enter_start.size();
    std::memcpy(current.enter_start, enter_start.data(), enter_start.size());
    t.calls = 0;
    current.origin = system::ticks();
    if (!t.file.open) open_record(t, start, &problems);
    int forwarded = 0;
    for (void* f : functions) forwarded += f != nullptr;
    std::string lines;
    record::append_header(lines, {load, AF_PROJECT_VERSION, t.settings.target, record::this_platform(), t.pid,
                                  iso_8601(start), forwarded, t.forwarding.why, t.forwarding.lacks, t.parent});
    for (const std::string& problem : problems) record::append_error(lines, current.load_name(), now_us(), problem);
    return lines;
}

void before_fork() { lock.lock(); }

// Where the parent forked, in its own lines: the child's load begins with
// the device as the parent's calls so far left it.  With flush=through it
// is written now, unless a thread is writing, which the next call's write
// takes along.
void after_fork_in_parent() {
    if (trace && started && !stopped && trace->file.open) {
        Trace& t = *trace;
        std::string line;
        record::append_fork(line, current.load_name(), now_us(), t.calls);
        t.pending += line;
        t.given += line.size();
        if (!t.settings.buffered && !writer.load()) {
            std::string why;
            if (!system::write_record(t.file, t.pending, &why))
                stop_recording(t, "cannot write " + t.path + " (" + why + "); the record stops here");
            t.pending.clear();
            written = t.given;
            written.notify_all();
        }
    }
    lock.unlock();
}

// The child of a fork goes on with its own load at its next call: its own
// header, call numbers and threads, and none of the parent's lines given
// and not yet written, which the parent writes.  It writes its own lines
// through, as a child often ends without the exit handlers that write a
// buffer (Python's multiprocessing does).
void after_fork_in_child() {
    if (trace && started && !stopped) {
        trace->parent = {trace->pid, std::string(current.load_name()), trace->calls};
        trace->pending.clear();
        trace->writing.clear();
        trace->settings.buffered = false;
        if (trace->settings.log_per_process) system::close_record(trace->file);
        started = false;
    }
    writer = false;
    written = trace ? trace->given : 0;
    system::forget_thread_ids();
    in_flight = 0;
    lock.unlock();
}

// The first call of this process's load, under the lock.
void start(std::unique_lock<std::mutex>& guard) {
    std::string lines;
    if (trace) {  // a forked child
        lines = begin_load(*trace, {});
    } else {
        system::start_clock();
        system::make_thread_buffers();
        trace = new Trace;
        trace->settings = read_settings();
        if (trace->settings.buffered) {
            trace->pending.reserve(buffer_limit + (64 << 10));
            trace->writing.reserve(buffer_limit + (64 << 10));
        }
        // Said where a developer looks, as a refused log is, besides the record.
        for (const std::string& problem : trace->settings.problems) host::tell("appareil_fictif_trace: " + problem);
        trace->forwarding = load_target(trace->settings);
        tell_target(trace->settings.target, trace->forwarding);
        system::on_fork(before_fork, after_fork_in_parent, after_fork_in_child);
        lines = begin_load(*trace, trace->settings.problems);
    }
    recording = trace->file.open;
    started.store(true, std::memory_order_release);
    if (recording) give(*trace, guard, lines);
}

// A line made in a thread's buffer that held a long text gives its room back.
void let_go_of_long(std::string& line) {
    if (line.capacity() > (64u << 10)) std::string().swap(line);
}

}  // namespace

std::uint64_t ticks() { return system::ticks(); }

Call enter(Slot slot, Append arguments, const void* values) {
    if (!started.load(std::memory_order_acquire)) {
        std::unique_lock<std::mutex> guard(lock);
        if (!started.load(std::memory_order_relaxed) && !stopped) start(guard);
    }
    // The line but its number, made before the lock is taken.
    std::string* line = nullptr;
    if (recording.load(std::memory_order_acquire)) {
        line = &system::thread_buffer();
        line->resize(headroom);
        record::begin_enter_rest(*line, system::thread_id(), now_us(), export_names[slot]);
        arguments(*line, values);
        record::end_enter(*line);
    }
    std::unique_lock<std::mutex> guard(lock);
    Call call{0, functions[slot]};
    if (call.function) ++in_flight;
    if (!line || !trace || !trace->file.open || stopped) return call;
    Trace& t = *trace;
    call.n = ++t.calls;
    // The start and the number, right before the rest.
    char number[20];
    const std::size_t digits = std::size_t(std::to_chars(number, number + sizeof number, call.n).ptr - number);
    char* const at = line->data() + headroom - digits - current.enter_start_size;
    std::memcpy(at, current.enter_start, current.enter_start_size);
    std::memcpy(at + current.enter_start_size, number, digits);
    give(t, guard, std::string_view(at, std::size_t(line->data() + line->size() - at)));
    let_go_of_long(*line);
    return call;
}

void leave(const Call& call, std::uint64_t before, std::uint64_t after, Append result, const void* value) {
    if (call.function) --in_flight;
    if (!call.n || !recording.load(std::memory_order_acquire)) return;
    std::string& line = system::thread_buffer();
    line.clear();
    const std::int64_t duration = system::ns_between(before, after);
    const std::int64_t since = system::ns_between(current.origin, after);
    record::begin_leave(line, current.load_name(), call.n, since > 0 ? since / 1000 : 0, duration > 0 ? duration : 0);
    result(line, value);
    record::end_leave(line);
    std::unique_lock<std::mutex> guard(lock);
    if (trace && trace->file.open && !stopped) give(*trace, guard, line);
    let_go_of_long(line);
}

void thread_ended() { system::let_go_of_thread_buffer(); }

void finish(bool release, bool may_wait) {
    std::unique_lock<std::mutex> guard(lock, std::defer_lock);
    if (may_wait) guard.lock();
    else if (!guard.try_lock()) return;
    stopped = true;
    recording = false;
    if (trace) {
        // The lines a thread is writing go first.  At exit on Windows that
        // thread may be gone: what it had not written is lost, and what
        // came after it is left out rather than written after a gap.
        while (writer.load()) {
            if (!may_wait) return;
            guard.unlock();
            std::this_thread::yield();
            guard.lock();
        }
        std::string why;
        if (trace->file.open && !trace->pending.empty()) system::write_record(trace->file, trace->pending, &why);
        system::close_record(trace->file);
        written = trace->given;
        written.notify_all();
        delete trace;
        trace = nullptr;
    }
    if (release && target && in_flight == 0) {
        host::unload_library(target);
        target = nullptr;
        for (void*& f : functions) f = nullptr;  // a call after this answers as for an absent channel
    }
    if (release) system::forget_thread_buffers();
}

}  // namespace trace

#ifndef _WIN32
// At unload, and at the exit of a host that never unloads.
[[gnu::destructor]] static void at_unload() { trace::finish(true, true); }
#endif
