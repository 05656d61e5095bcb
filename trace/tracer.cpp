#include "trace/tracer.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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

// This library's own exports, to know itself when it is named as its
// target.  The library is linked so that these are its own even when a
// library of the same names came first into the process.
void* const own_functions[af::export_count] = {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    reinterpret_cast<void*>(&::AF_STD_NAME(name)), reinterpret_cast<void*>(&::AF_C_NAME(name)),
#include "interface/operations.inc"
#undef AF_OPERATION
};

constexpr std::size_t buffer_limit = 1 << 20;
// With several threads buffered, each keeps a quarter of that before its
// lines and the others' are written, and waits its turn past a whole.
constexpr std::size_t thread_limit = buffer_limit / 4;
// Room before an enter line's rest in a thread's buffer, for the start and
// the number it is given when it is appended: the line is then whole in
// the buffer, and goes to the system from there.
constexpr std::size_t headroom = record::longest_enter_start;
// The number of a call whose enter is numbered when it is written.
constexpr std::uint64_t unnumbered = ~std::uint64_t{0};
// The number of a call whose two lines are made together as it leaves.
constexpr std::uint64_t at_leave = unnumbered - 1;

// A lock held for a few dozen instructions at a time by threads that call
// at once, spun on rather than slept on: waking a sleeping thread costs
// more than what it guards.  Past a few spins it yields, for the rare long
// hold (the first call's start, a record's last write).
class SpinLock {
public:
    void lock() {
        for (int spins = 0; !try_lock(); ++spins) {
            if (spins < 64) _mm_pause();
            else std::this_thread::yield();
        }
    }
    bool try_lock() { return !held_.load(std::memory_order_relaxed) && !held_.exchange(true, std::memory_order_acquire); }
    void unlock() { held_.store(false, std::memory_order_release); }

private:
    std::atomic<bool> held_{false};
};

using Guard = std::unique_lock<SpinLock>;

// How each line a thread keeps with several threads buffered begins: when
// it was made (the clock, read under its thread's lock), its size and what
// it is.  An enter or a leave is the line's rest after its number, which
// it is given when the lines of every thread are put in order.
enum class LineKind : std::uint8_t { enter, leave, whole };
struct Made {
    std::uint64_t key;
    std::uint32_t size;
    LineKind kind;
};

// A part of a line made once, that the lines of many calls begin with or
// have between their numbers.
struct Part {
    char text[record::longest_enter_part];
    std::uint8_t size;
};

// What each thread that calls keeps, from its first call.
struct alignas(64) Thread {
    SpinLock lock;                // its own, and the writer's while it takes the thread's lines
    // Its calls inside the target, which is not released under them:
    // changed by its thread alone, read by the release under a lock.
    std::atomic<int> inside{0};
    void count(int by) { inside.store(inside.load(std::memory_order_relaxed) + by, std::memory_order_relaxed); }
    std::string line;             // the line being made, with room for its start and number
    std::string lines;            // with several threads buffered: each after its Made
    // The writer's, under the lock of the trace:
    std::string taken;            // its lines taken, being put in order (empty between times)
    std::vector<std::uint64_t> open;  // the numbers of its calls entered and not yet left
    std::atomic<bool> ended{false};  // its thread is gone: let go once its lines are written
    // Its id, and the start of its enters' rest that names it
    // (,"tid":T,"t":), asked of the system at its first call.
    std::uint64_t tid = 0;
    Part tid_part{};
    // Buffered alone, the call it is inside, whose lines are made when it
    // leaves: under the lock of the trace, so that the record's end can
    // write its enter while it runs.
    struct Running {
        af::Export export_number{};
        Append arguments = nullptr;
        Put put_arguments = nullptr;
        const void* values = nullptr;  // null: none
        std::uint64_t n = 0;           // its number, once its enter is written (a call came inside it)
    } running;
};

// Lines of several threads put in order, written from where they were
// put: the bytes, their room, and the bytes given up to their last.
struct Batch {
    std::unique_ptr<char[]> bytes;
    std::size_t size = 0;
    std::size_t room = 0;
    std::uint64_t end = 0;
};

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
    // The lines given to the record and not yet written, in their order;
    // and those a thread is writing, outside the lock.
    std::string pending, writing;
    std::uint64_t given = 0;    // the bytes given to the record, pending, written or dropped
    std::vector<Thread*> threads;  // every thread that called, but those let go
    // With several threads buffered: where their lines are put in order
    // (under the lock); the batches put in order and not yet written, all
    // given before any pending line, the rooms of those written, kept for
    // the next, and the bytes of those waiting (under `handing`); the one
    // being written (the writer's).
    Batch merged;
    std::vector<Batch> ready;
    std::vector<Batch> spare;
    std::size_t ready_bytes = 0;
    Batch out;
};

// The load each thread's lines name, read outside the lock by the calls of
// a load that has begun: it is made, under the lock, before `started` is
// set, and only then.  Plain bytes, which outlive every destructor.
struct Current {
    char load[record::longest_load] = {};
    std::size_t load_size = 0;
    char enter_start[record::longest_enter_start] = {};  // {"type":"enter","load":LOAD,"n":
    std::size_t enter_start_size = 0;
    char leave_start[record::longest_enter_start] = {};  // {"type":"leave","load":LOAD,"n":
    std::size_t leave_start_size = 0;
    std::uint64_t origin = 0;   // the clock at the header
    std::string_view load_name() const { return {load, load_size}; }
};

// Each export's ,"call":"NAME","args":[ made once, at the first call.
Part call_parts[af::export_count];

// Everything below is guarded by `lock` but the atomics.  A line is made by
// its thread, outside this lock, and numbered when it is given to the
// record:
// - with one thread, or written through: the thread takes the lock, gives
//   the record its line with the number, and one thread at a time (the
//   writer) writes what was given, outside the lock, in order; written
//   through, a call goes on once its line is written, whoever wrote it, so
//   that threads calling at once share the system's writes;
// - buffered, once a second thread calls (`several`): each thread keeps its
//   lines, under its own lock, with when it made them; when a thread has
//   kept its share, and when the record is finished, the lines of every
//   thread are put in that order and numbered, under this lock, and
//   handed to the writer as they are, which takes them under a lock of its
//   own: one thread puts lines in order while another writes the last.
// Either way a load's enters are in the order of their numbers, each leave
// after its enter, and the lines of threads calling at once interleave as
// the calls did.
SpinLock lock;
// What the writer takes next, apart from `lock`, so that a write follows
// the last while lines are put in order under it: the batches ready and
// their rooms, and, with several threads buffered, whether a thread is
// the writer.  Taken after `lock` when both are.
SpinLock handing;
Trace* trace = nullptr;
Current current;
std::atomic<bool> started{false};    // this process's load has begun
std::atomic<bool> stopped{false};    // the record is finished: at unload or exit
std::atomic<bool> recording{false};  // there is a record to write to: a hint outside the lock
std::atomic<bool> buffered{false};   // flush=buffered, in this process (a forked child writes through)
std::atomic<bool> several{false};    // buffered, and more than one thread has called
std::atomic<bool> writer{false};     // a thread is writing given lines, outside the lock
std::atomic<std::uint64_t> written{0};  // the bytes given that are written (or dropped)
// Threads asleep until `turns` moves on: whenever `written` does, or the
// writer is done.  32 bits, which the system waits on directly.
std::atomic<std::uint32_t> turns{0};
std::atomic<int> sleepers{0};
void* target = nullptr;
void* functions[af::export_count] = {};

std::int64_t us_since_origin(std::uint64_t ticks) {
    const std::int64_t ns = system::ns_between(current.origin, ticks);
    return ns > 0 ? ns / 1000 : 0;
}

std::int64_t now_us() { return us_since_origin(system::ticks()); }

// `written` or `writer` changed: the threads asleep are woken, when there
// are any (each counts itself in before it looks again).  The one locked
// instruction a write's end costs, which orders the look at the sleepers
// after the change.
void moved_on() {
    turns.fetch_add(1);
    if (sleepers.load()) turns.notify_all();
}

// Asleep until `turns` moves on from `seen`, read before the caller last
// looked at `written` and `writer`.
void sleep_past(std::uint32_t seen) {
    ++sleepers;
    turns.wait(seen);
    --sleepers;
}

// A failed write stops the record: a line saying so where one can still be
// written, and a word to whoever runs the host.  The writer's, under the lock.
void stop_recording(Trace& state, const std::string& why) {
    std::string line, ignored;
    record::append_error(line, current.load_name(), now_us(), why);
    system::write_record(state.file, line, &ignored);
    system::close_record(state.file);
    recording = false;
    state.pending.clear();
    Guard hand(handing);
    state.ready.clear();
    state.ready_bytes = 0;
    host::tell("appareil_fictif_trace: " + why);
}

// Writes bytes given to the record, as the writer: false when the system
// refused them, and the record is stopped.
bool write_out(Trace& state, std::string_view bytes, Guard& guard) {
    std::string why;
    if (system::write_record(state.file, bytes, &why)) return true;
    if (!guard.owns_lock()) guard.lock();
    stop_recording(state, "cannot write " + state.path + " (" + why + "); the record stops here");
    return false;
}

// The writer done, the bytes given up to `end` written.
void writer_done(std::uint64_t end) {
    written.store(end, std::memory_order_release);
    writer.store(false, std::memory_order_release);
    moved_on();
}

// The writer's next bytes, in the order given: a batch ready, taken under
// `handing` alone, else the pending lines, under the lock too (`guard`,
// which the writer may hold already; with several threads buffered it is
// not waited for, as a thread holds it to put the next batch in order,
// and hands it over).  Empty when there are none: the writer is done.
std::string_view next_to_write(Trace& state, Guard& guard, std::uint64_t* end) {
    const bool merging = several.load(std::memory_order_relaxed);
    if (!merging && !guard.owns_lock()) guard.lock();  // before `handing`, as everywhere
    Guard hand(handing);
    if (!state.ready.empty()) {
        state.out = std::move(state.ready.front());
        state.ready.erase(state.ready.begin());
        state.ready_bytes -= state.out.size;
        *end = state.out.end;
        return {state.out.bytes.get(), state.out.size};
    }
    if ((guard.owns_lock() || guard.try_lock()) && !state.pending.empty()) {
        std::swap(state.pending, state.writing);
        *end = state.given;
        return state.writing;
    }
    writer.store(false, std::memory_order_release);  // under `handing`, where a batch is handed over
    return {};
}

// The room of the bytes written kept for the next batch, a few at most.
void written_from(Trace& state) {
    state.writing.clear();
    if (!state.out.bytes) return;
    Guard hand(handing);
    if (state.spare.size() < 2) state.spare.push_back(std::move(state.out));
    state.out = {};
}

// As the writer, claimed under the lock: what was given written, outside
// the lock, a few times at most: the writes of one thread cost the system
// half those of threads taking turns, whose file's state moves from core to
// core.  Returns with the lock let go.
void write_given(Trace& state, Guard& guard) {
    std::uint64_t end = 0;
    for (int round = 0; round < 4; ++round) {
        const std::string_view bytes = next_to_write(state, guard, &end);
        if (bytes.empty()) break;
        if (guard.owns_lock()) guard.unlock();
        const bool wrote = write_out(state, bytes, guard);
        written_from(state);
        if (!wrote) end = state.given;  // the rest dropped
        written.store(end, std::memory_order_release);
        moved_on();
        if (!wrote) break;
    }
    if (writer.load(std::memory_order_relaxed)) {
        Guard hand(handing);
        writer.store(false, std::memory_order_release);
    }
    if (guard.owns_lock()) guard.unlock();
    moved_on();
}

// Until the bytes given up to `mine` are written: written by the thread
// that is writing, else by this one, with what others gave meanwhile.
void wait_written(Trace& state, Guard& guard, std::uint64_t mine) {
    for (;;) {
        if (written.load(std::memory_order_acquire) >= mine) return;
        if (!writer.load(std::memory_order_acquire)) {
            if (!guard.owns_lock()) guard.lock();
            if (!writer.load(std::memory_order_acquire) && written.load(std::memory_order_acquire) < mine) {
                writer.store(true, std::memory_order_relaxed);
                write_given(state, guard);
                continue;
            }
        }
        if (guard.owns_lock()) guard.unlock();
        // A write takes a few microseconds: spun through, then slept.
        const std::uint32_t turn = turns.load();
        for (int spins = 0; spins < 1000; ++spins) {
            if (written.load(std::memory_order_acquire) >= mine || !writer.load(std::memory_order_acquire)) break;
            _mm_pause();
        }
        if (written.load() < mine && writer.load() && turns.load() == turn) sleep_past(turn);
    }
}

// Lines made in the pending ones from `before`, buffered, under the lock:
// given to the record, and written when the buffer is full.
void made_in_pending(Trace& state, Guard& guard, std::size_t before) {
    state.given += state.pending.size() - before;
    if (state.pending.size() >= buffer_limit && !writer.load(std::memory_order_acquire)) {
        writer.store(true, std::memory_order_relaxed);
        write_given(state, guard);
    }
}

// Gives a line (or lines) to the record, under the lock: with
// flush=through it is written before this returns; with flush=buffered the
// buffer is written when it fills.  The lock may be let go meanwhile.
void give(Trace& state, Guard& guard, std::string_view bytes) {
    if (state.settings.buffered) {
        const std::size_t before = state.pending.size();
        state.pending += bytes;
        return made_in_pending(state, guard, before);
    }
    if (!writer.load(std::memory_order_acquire) && state.pending.empty() && state.threads.size() <= 1) {
        // The one thread: its line goes from where it was made.  With
        // several, each write takes along every line given meanwhile.
        writer.store(true, std::memory_order_relaxed);
        state.given += bytes.size();
        std::uint64_t end = state.given;
        guard.unlock();
        if (!write_out(state, bytes, guard)) end = state.given;
        writer_done(end);
        return;
    }
    state.pending += bytes;
    state.given += bytes.size();
    wait_written(state, guard, state.given);
}

// The lines of every thread put in order, `size` bytes, given to the
// record, under the lock: handed to the writer as they are, or, after
// pending lines given before them, added to those.  A thread that finds no
// writer is the writer: `writer` changes under `handing`, where the writer
// looks for the next batch before it is done.
void hand_over(Trace& state, std::size_t size) {
    state.given += size;
    if (!state.pending.empty()) {
        state.pending.append(state.merged.bytes.get(), size);
        return;
    }
    Guard hand(handing);
    state.merged.size = size;
    state.merged.end = state.given;
    state.ready_bytes += size;
    state.ready.push_back(std::move(state.merged));
    state.merged = {};
    if (!state.spare.empty()) {
        state.merged = std::move(state.spare.back());
        state.spare.pop_back();
    }
}

// The bytes given and not yet taken by the writer.
std::size_t queued(const Trace& state) {
    Guard hand(handing);
    return state.ready_bytes + state.pending.size();
}

// With several threads buffered, under the lock: this thread is the
// writer when there is none and something to write.
bool claimed_writer(const Trace& state) {
    Guard hand(handing);
    if (writer.load(std::memory_order_relaxed) || (state.ready.empty() && state.pending.empty())) return false;
    writer.store(true, std::memory_order_relaxed);
    return true;
}

// With several threads buffered, under the lock: the lines each thread
// made, taken at once from every thread (each held meanwhile, so that every
// line made before any is taken is in hand, and every one made after comes
// after them all), put in the order they were made, numbered, and given to
// the record.  A thread's buffer and the one it is given back keep their
// room from time to time.  `held`: the threads are held already (at a
// fork).  At exit on Windows a thread gone may hold its lock (`may_wait`
// false): its lines are left.
void take_lines(Trace& state, bool held = false, bool may_wait = true) {
    std::vector<Thread*> taken;
    for (Thread* thread : state.threads) {
        if (held || (may_wait ? (thread->lock.lock(), true) : thread->lock.try_lock())) taken.push_back(thread);
    }
    for (Thread* thread : taken) {
        thread->taken.swap(thread->lines);
        if (!held) thread->lock.unlock();
    }
    struct Next {
        Thread* thread;
        std::size_t at = 0;
        Made made{};
    };
    std::vector<Next> next;
    const auto read = [](Next& from) {
        if (from.at < from.thread->taken.size())
            std::memcpy(&from.made, from.thread->taken.data() + from.at, sizeof from.made);
    };
    std::size_t bytes = 0;
    for (Thread* thread : taken) {
        if (!thread->taken.empty()) read(next.emplace_back(Next{thread}));
        bytes += thread->taken.size();
    }
    // Put in order in a batch of the trace's own, written straight, and
    // written from there: the copies of a line's parts are most of what the one
    // thread putting lines in order does, which bounds how many calls
    // every thread makes.
    Batch& merged = state.merged;
    char* out = merged.bytes.get();
    char* end = out + merged.room;
    const auto room_for = [&](std::size_t size) {
        if (std::size_t(end - out) >= size) return;
        const std::size_t used = std::size_t(out - merged.bytes.get());
        const std::size_t room = std::max(2 * merged.room, used + size);
        auto larger = std::make_unique_for_overwrite<char[]>(room);
        if (used) std::memcpy(larger.get(), merged.bytes.get(), used);
        merged.bytes = std::move(larger);
        merged.room = room;
        out = merged.bytes.get() + used;
        end = merged.bytes.get() + room;
    };
    // A numbered line is longer than as it was kept (its start and number
    // against its Made): the room grows as the lines come, mostly the first
    // time, and is kept.
    room_for(bytes);
    while (!next.empty()) {
        Next* first = &next.front();
        for (Next& n : next)
            if (n.made.key < first->made.key) first = &n;
        Thread& thread = *first->thread;
        const char* rest = thread.taken.data() + first->at + sizeof(Made);
        room_for(record::longest_enter_start + first->made.size);
        if (first->made.kind != LineKind::whole) {
            const bool entering = first->made.kind == LineKind::enter;
            std::uint64_t n = 0;
            if (entering) {
                thread.open.push_back(n = ++state.calls);
            } else if (!thread.open.empty()) {
                n = thread.open.back();
                thread.open.pop_back();
            }
            const std::size_t size = entering ? current.enter_start_size : current.leave_start_size;
            std::memcpy(out, entering ? current.enter_start : current.leave_start, size);
            out = record::put_decimal(out + size, n);
        }
        std::memcpy(out, rest, first->made.size);
        out += first->made.size;
        first->at += sizeof(Made) + first->made.size;
        if (first->at < thread.taken.size()) {
            read(*first);
        } else {
            thread.taken.clear();
            *first = next.back();
            next.pop_back();
        }
    }
    if (out != merged.bytes.get()) hand_over(state, std::size_t(out - merged.bytes.get()));
    // The threads gone whose lines are all written.
    std::erase_if(state.threads, [](Thread* thread) {
        const bool done = thread->ended && thread->lines.empty();
        if (done) delete thread;
        return done;
    });
}

// With several threads buffered, under the lock: their lines taken, put in
// order, and written by this thread, outside the lock, unless another is
// writing, which takes them next.  Past a few buffers' worth waiting, this
// waits its turn, so that the lines kept stay bounded.
void write_lines(Trace& state, Guard& guard) {
    while (writer.load(std::memory_order_acquire) && queued(state) >= 2 * buffer_limit) {
        const std::uint32_t turn = turns.load();
        guard.unlock();
        if (writer.load()) sleep_past(turn);
        guard.lock();
        if (!trace || !state.file.open || stopped) return;
    }
    take_lines(state);
    if (claimed_writer(state)) write_given(state, guard);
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
Forwarding load_target(const Settings& settings) {
    const std::string& path = settings.target;
    const Forwarding itself{"it is this trace library itself", {}};
    if (path == settings.own_path) return itself;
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
    for (int i = 0; i < af::export_count; ++i) {
        functions[i] = host::find_export(target, export_names[i]);
        if (functions[i] == own_functions[i]) {
            for (void*& f : functions) f = nullptr;
            return itself;
        }
        if (!functions[i]) lacking.lacks.push_back(export_names[i]);
    }
    if (!lacking.lacks.empty())
        lacking.why = "it lacks " + std::to_string(lacking.lacks.size()) +
                      " of the " +
                      std::to_string(af::export_count) + " names";
    return lacking;
}

// A target that takes not every name, said once to whoever runs the host.
void tell_target(const std::string& path, const Forwarding& forwarding) {
    if (forwarding.why.empty()) return;
    std::string names;
    for (const std::string& name : forwarding.lacks) names += (names.empty() ? "" : ", ") + name;
    const std::size_t lacks = forwarding.lacks.size();
    host::tell(lacks == 0 ? "appareil_fictif_trace: cannot forward to the target " + path + " (" + forwarding.why +
                                "); every call answers as for a channel that does not exist"
                          : "appareil_fictif_trace: the target " + path + " lacks " + std::to_string(lacks) +
                                " of the " + std::to_string(af::export_count) +
                                " names, which answer as for a channel that does not exist: " + names);
}

// The record's file for this load, or the default one when it cannot be
// written where asked, and what went wrong, said once to whoever runs the
// host and in the record.
void open_record(Trace& state, const std::tm& start, std::vector<std::string>* problems) {
    const std::vector<std::string> loaded{state.settings.target, state.settings.own_path};
    const std::string wanted = record_path(state.settings, start, state.pid);
    std::string why;
    if (system::open_record(wanted, loaded, &state.file, &why)) {
        state.path = wanted;
        return;
    }
    const std::string asked = "cannot write " + wanted + " (" + why + ")";
    const std::string fallback = default_record_path(start, state.pid);
    std::string fallback_why = "the same file";
    if (fallback != wanted && system::open_record(fallback, loaded, &state.file, &fallback_why)) {
        state.path = fallback;
        const std::string& setting = state.settings.log_setting;
        const std::string set_by = setting.empty() ? "" : " (set by " + setting + ")";
        problems->insert(problems->begin(), "the record " + asked + set_by + "; recording to " + fallback);
        host::tell("appareil_fictif_trace: " + asked + "; recording to " + fallback);
        return;
    }
    host::tell("appareil_fictif_trace: " + asked + ", nor " + fallback + " (" + fallback_why + "); not recording");
}

void set_start(char* to, std::size_t* size, const std::string& start) {
    *size = start.size();
    std::memcpy(to, start.data(), start.size());
}

// A new load: its name, in the record of this process (a forked child's
// own when the log is a folder), and its first lines: the header and what
// it has to say.
std::string begin_load(Trace& state, std::vector<std::string> problems) {
    state.pid = system::process_id();
    const std::tm start = system::utc_now();
    const std::string load = new_load(state.pid);
    current.load_size = std::min(load.size(), sizeof current.load);
    std::memcpy(current.load, load.data(), current.load_size);
    set_start(current.enter_start, &current.enter_start_size, record::enter_start(current.load_name()));
    set_start(current.leave_start, &current.leave_start_size, record::leave_start(current.load_name()));
    state.calls = 0;
    current.origin = system::ticks();
    if (!state.file.open) open_record(state, start, &problems);
    int forwarded = 0;
    for (void* f : functions) forwarded += f != nullptr;
    std::string lines;
    record::append_header(lines, {load, AF_PROJECT_VERSION, state.settings.target, record::this_platform(),
                                  state.pid, iso_8601(start), forwarded, state.forwarding.why,
                                  state.forwarding.lacks, state.parent});
    for (const std::string& problem : problems) record::append_error(lines, current.load_name(), now_us(), problem);
    return lines;
}

// Before a fork the trace is held whole: with several threads buffered,
// every thread held too (until the fork is done) and its lines in their
// place, so that where the fork is follows every call before it.
void before_fork() {
    lock.lock();
    if (trace && several) {
        for (Thread* thread : trace->threads) thread->lock.lock();
        take_lines(*trace, true);
    }
    handing.lock();
}

// Where the parent forked, in its own lines: the child's load begins with
// the device as the parent's calls so far left it.  With flush=through it
// is written now, unless a thread is writing, which the next call's write
// takes along.
void after_fork_in_parent() {
    handing.unlock();
    if (trace && started && !stopped && trace->file.open) {
        Trace& state = *trace;
        std::string line;
        record::append_fork(line, current.load_name(), now_us(), state.calls);
        state.pending += line;
        state.given += line.size();
        if (!state.settings.buffered && !writer.load()) {
            std::string why;
            if (!system::write_record(state.file, state.pending, &why))
                stop_recording(state, "cannot write " + state.path + " (" + why + "); the record stops here");
            state.pending.clear();
            written = state.given;
            moved_on();
        }
    }
    if (trace && several)
        for (Thread* thread : trace->threads) thread->lock.unlock();
    lock.unlock();
}

// The child of a fork goes on with its own load at its next call: its own
// header, call numbers and threads, and none of the parent's lines given
// and not yet written, which the parent writes.  It writes its own lines
// through, as a child often ends without the exit handlers that write a
// buffer (Python's multiprocessing does).  Of the parent's threads only
// the one that forked is in the child.
void after_fork_in_child() {
    if (trace) {
        if (started && !stopped) {
            trace->parent = {trace->pid, std::string(current.load_name()), trace->calls};
            trace->pending.clear();
            trace->writing.clear();
            trace->settings.buffered = false;
            if (trace->settings.log_per_process) system::close_record(trace->file);
            started = false;
        }
        // The parent's batches, which it writes, and the room of the one
        // its writer was writing.
        trace->ready.clear();
        trace->ready_bytes = 0;
        trace->out = {};
        Thread* const mine = static_cast<Thread*>(system::thread_value());
        for (Thread* thread : trace->threads)
            if (thread != mine) delete thread;
        trace->threads.clear();
        if (mine) {
            if (several) mine->lock.unlock();
            mine->tid = 0;
            mine->running = {};
            mine->inside = 0;
            mine->lines.clear();
            mine->taken.clear();
            mine->open.clear();
            trace->threads.push_back(mine);
        }
    }
    several = false;
    buffered = false;
    writer = false;
    written = trace ? trace->given : 0;
    system::forget_thread_ids();
    handing.unlock();
    lock.unlock();
}

// A thread that ends: its lines written with the others' next time, then it
// is let go; after the record is finished, at once.  It never waits for the
// lock, which a thread loading the target holds, and on Windows the thread
// ends under the loader's lock: when another holds it, the thread is only
// marked, and the holder lets it go.
void thread_gone(void* value) {
    Thread* const thread = static_cast<Thread*>(value);
    Guard guard(lock, std::try_to_lock);
    if (!guard.owns_lock()) {
        thread->ended = true;
        return;
    }
    if (trace && std::find(trace->threads.begin(), trace->threads.end(), thread) != trace->threads.end())
        thread->ended = true;
    else
        delete thread;
}

// The first call of this process's load, under the lock.
void start(Guard& guard) {
    std::string lines;
    if (trace) {  // a forked child
        lines = begin_load(*trace, {});
    } else {
        system::start_clock();
        system::make_thread_values(thread_gone);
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
        for (int i = 0; i < af::export_count; ++i) {
            const std::string part = record::enter_call(export_names[i]);
            call_parts[i].size = std::uint8_t(part.size());
            std::memcpy(call_parts[i].text, part.data(), part.size());
        }
        lines = begin_load(*trace, trace->settings.problems);
    }
    recording = trace->file.open;
    buffered = trace->settings.buffered;
    started.store(true, std::memory_order_release);
    if (recording) give(*trace, guard, lines);
}

// The calling thread's own, made at its first call (under the lock): with
// flush=buffered a second thread's begins `several`.
Thread& this_thread() {
    if (auto* thread = static_cast<Thread*>(system::thread_value())) return *thread;
    auto* thread = new Thread;
    thread->line.reserve(256);
    system::set_thread_value(thread);
    Guard guard(lock);
    if (trace) {
        trace->threads.push_back(thread);
        if (trace->settings.buffered && trace->threads.size() > 1) several = true;
    }
    return *thread;
}

// A line made in a thread's buffer that held a long text gives its room back.
void let_go_of_long(std::string& line) {
    if (line.capacity() > (64u << 10)) std::string().swap(line);
}

// The lines of a thread that kept its share (`kept` bytes), written with
// the others', unless another thread is at it; past a buffer's worth the
// thread waits its turn.
void written_when_full(std::size_t kept) {
    if (kept < thread_limit) return;
    Guard guard(lock, std::defer_lock);
    if (kept >= buffer_limit) guard.lock();
    else if (!guard.try_lock()) return;
    if (trace && trace->file.open && !stopped) write_lines(*trace, guard);
}

// Keeps a line of the thread's own, with several threads buffered: made
// under the thread's lock, with the clock that orders it among the others'.
// `key`, when not 0, is the time it was made at, read before.
template <class Make>
void keep(Thread& thread, LineKind kind, Make make, std::uint64_t key = 0) {
    std::size_t kept = 0;
    {
        std::lock_guard<SpinLock> held(thread.lock);
        if (!key) key = system::ticks();
        const std::size_t at = thread.lines.size();
        thread.lines.resize(at + sizeof(Made));
        make(thread.lines, key);
        const Made made{key, std::uint32_t(thread.lines.size() - at - sizeof(Made)), kind};
        std::memcpy(thread.lines.data() + at, &made, sizeof made);
        kept = thread.lines.size();
    }
    written_when_full(kept);
}

}  // namespace

std::uint64_t ticks() { return system::ticks(); }

namespace {

// With several threads buffered: the line kept with the thread's, counted
// in under the thread's lock, which the release of the target takes too.
TracedCall enter_kept(Thread& thread, af::Export export_number, const Values& arguments, std::uint64_t tid) {
    TracedCall call{0, nullptr, true, &thread};
    const auto count_in = [&] {
        thread.count(1);
        call.function = functions[export_number];
    };
    if (!recording.load(std::memory_order_acquire)) {
        std::lock_guard<SpinLock> held(thread.lock);
        count_in();
        return call;
    }
    keep(thread, LineKind::enter, [&](std::string& out, std::uint64_t key) {
        count_in();
        call.n = unnumbered;
        record::begin_enter_rest(out, tid, us_since_origin(key), export_names[export_number]);
        arguments.append(out, arguments.values);
        record::end_enter(out);
    });
    return call;
}

char* put(char* at, const char* bytes, std::size_t size) {
    std::memcpy(at, bytes, size);
    return at + size;
}

// The most bytes of an enter line up to its arguments, and of a leave
// line up to its result.
constexpr std::size_t longest_enter_head = record::longest_enter_start + 2 * record::longest_enter_part;
constexpr std::size_t longest_leave_head = record::longest_enter_start + record::longest_leave_rest;

// A part made before, copied whole (within the most bytes its place in a
// line has): a copy of a size known only as it runs is a `rep movs` or a
// call, dearer than the few dozen bytes copied.
char* put(char* at, const Part& part) {
    std::memcpy(at, part.text, sizeof part.text);
    return at + part.size;
}
// A line's start up to its number ({"type":"enter","load":LOAD,"n":),
// copied whole as the other parts, but for a load's name longer than most.
char* put_start(char* at, const char* start, std::size_t size) {
    constexpr std::size_t most_loads = record::longest_enter_part;
    if (size > most_loads) return put(at, start, size);
    std::memcpy(at, start, most_loads);
    return at + size;
}

// The enter line of call n, made at `t`, up to its arguments, at `at`,
// which has longest_enter_head: its parts made before but the number and
// the time.
char* put_enter_head(char* at, const Thread& thread, std::uint64_t n, std::int64_t t, af::Export export_number) {
    at = record::put_decimal(put_start(at, current.enter_start, current.enter_start_size), n);
    at = record::put_decimal(put(at, thread.tid_part), std::uint64_t(t));
    return put(at, call_parts[export_number]);
}

// The enter line of call n, made at `t`, in `out`.
void make_enter(std::string& out, const Thread& thread, std::uint64_t n, std::int64_t t,
                const Thread::Running& running) {
    char head[longest_enter_head];
    record::append_span(out, head, put_enter_head(head, thread, n, t, running.export_number));
    running.arguments(out, running.values);
    record::end_enter(out);
}

// Buffered, with one thread: nothing written yet, and nothing read of the
// clock.  The call's two lines are made together in the record's buffer
// when it leaves (under the lock, which no other thread wants), its enter
// at the forwarded call's first tick: a crash loses what is buffered
// either way, and the record's end, which may come while it runs, writes
// its enter then.
TracedCall enter_alone(Thread& thread, af::Export export_number, const Values& arguments, std::uint64_t tid) {
    Guard guard(lock);
    if (several.load(std::memory_order_relaxed)) {  // a second thread came meanwhile
        guard.unlock();
        return enter_kept(thread, export_number, arguments, tid);
    }
    TracedCall call{0, functions[export_number], true, &thread};
    thread.count(1);
    if (!trace || !trace->file.open || stopped) return call;
    if (!thread.running.values) {
        call.n = at_leave;
        thread.running = {export_number, arguments.append, arguments.put, arguments.values};
        return call;
    }
    // A call inside a call of the same thread (a target that calls an
    // export back): the enters written now, in their order, the outer
    // one's first, and each call's leave as it leaves.
    Trace& state = *trace;
    const std::size_t before = state.pending.size();
    if (!thread.running.n)
        make_enter(state.pending, thread, thread.running.n = ++state.calls, now_us(), thread.running);
    call.n = ++state.calls;
    record::begin_enter(state.pending, current.load_name(), call.n, tid, now_us(), export_names[export_number]);
    arguments.append(state.pending, arguments.values);
    record::end_enter(state.pending);
    made_in_pending(state, guard, before);
    return call;
}

// Written through: the line made in the thread's buffer, outside the lock,
// and numbered and written under it.
TracedCall enter_through(Thread& thread, af::Export export_number, const Values& arguments, std::uint64_t tid) {
    std::string& line = thread.line;
    const bool made = recording.load(std::memory_order_acquire);
    if (made) {
        line.resize(headroom);
        record::begin_enter_rest(line, tid, now_us(), export_names[export_number]);
        arguments.append(line, arguments.values);
        record::end_enter(line);
    }
    Guard guard(lock);
    TracedCall call{0, functions[export_number], true, &thread};
    thread.count(1);
    if (!made || !trace || !trace->file.open || stopped) return call;
    Trace& state = *trace;
    call.n = ++state.calls;
    // The start and the number, right before the rest.
    char number[20];
    const std::size_t digits = std::size_t(record::put_decimal(number, call.n) - number);
    char* const at = line.data() + headroom - digits - current.enter_start_size;
    std::memcpy(at, current.enter_start, current.enter_start_size);
    std::memcpy(at + current.enter_start_size, number, digits);
    give(state, guard, std::string_view(at, std::size_t(line.data() + line.size() - at)));
    let_go_of_long(line);
    return call;
}

// The leave line of call n up to its result, at `at`, which has
// longest_leave_head.
char* put_leave_head(char* at, std::uint64_t n, std::int64_t t, std::int64_t duration) {
    at = put_start(at, current.leave_start, current.leave_start_size);
    return record::put_leave_rest(record::put_decimal(at, n), t, duration);
}

// The leave line of call n, in `out`.
void make_leave(std::string& out, std::uint64_t n, std::int64_t t, std::int64_t duration, const Values& result) {
    char head[longest_leave_head];
    record::append_span(out, head, put_leave_head(head, n, t, duration));
    result.append(out, result.values);
    record::end_leave(out);
}

// Room for both lines of most calls, made by the byte in it and appended
// to the record at once: a line appended piece by piece pays, for each
// piece, the string's checks of its room and a copy of a size known only
// as it runs, which cost more than making the line.
constexpr std::size_t both_room = 1024;
static_assert(both_room > longest_enter_head + record::longest_line_end + longest_leave_head + record::longest_line_end +
                              2 * record::longest_real);

// Both lines of a call made when it leaves, numbered n, in `out`: in room
// of their own, but when a value needs more or escapes.
void make_both(std::string& out, const Thread& thread, const Thread::Running& running, std::uint64_t n,
               std::uint64_t before, std::int64_t t, std::int64_t duration, const Values& result) {
    char lines[both_room];
    const char* const end = lines + both_room;
    const std::int64_t t_enter = us_since_origin(before);
    char* at = put_enter_head(lines, thread, n, t_enter, running.export_number);
    at = running.put_arguments(at, end - (2 * record::longest_line_end + longest_leave_head), running.values);
    if (at) at = result.put(put_leave_head(record::put_enter_end(at), n, t, duration), end - record::longest_line_end,
                            result.values);
    if (at) return record::append_span(out, lines, record::put_leave_end(at));
    make_enter(out, thread, n, t_enter, running);
    make_leave(out, n, t, duration, result);
}

// The leave of a call numbered as it entered.
void leave_numbered(Thread& thread, const TracedCall& call, std::int64_t t, std::int64_t duration,
                    const Values& result) {
    const auto kept_whole = [&] {
        keep(thread, LineKind::whole,
             [&](std::string& out, std::uint64_t) { make_leave(out, call.n, t, duration, result); });
    };
    if (several.load(std::memory_order_acquire)) return kept_whole();
    if (buffered.load(std::memory_order_relaxed)) {
        Guard guard(lock);
        if (several.load(std::memory_order_relaxed)) {  // numbered alone, and a second thread came since
            guard.unlock();
            return kept_whole();
        }
        if (!trace || !trace->file.open || stopped) return;
        const std::size_t before_size = trace->pending.size();
        make_leave(trace->pending, call.n, t, duration, result);
        return made_in_pending(*trace, guard, before_size);
    }
    std::string& line = thread.line;
    line.clear();
    make_leave(line, call.n, t, duration, result);
    Guard guard(lock);
    if (trace && trace->file.open && !stopped) give(*trace, guard, line);
    let_go_of_long(line);
}

// A call entered alone, buffered, leaving: both its lines in the record's
// buffer; or, when a second thread came meanwhile, kept with the thread's
// as the other calls are, its enter at the call's first tick.
void leave_alone(Thread& thread, std::uint64_t before, std::uint64_t after, std::int64_t t, std::int64_t duration,
                 const Values& result) {
    Guard guard(lock);
    const Thread::Running running = std::exchange(thread.running, {});
    if (!running.values || !trace || !trace->file.open || stopped) return;  // the record's end wrote its enter
    if (running.n) {  // its enter written as a call came inside it
        guard.unlock();
        return leave_numbered(thread, TracedCall{running.n, nullptr, false, &thread}, t, duration, result);
    }
    if (several.load(std::memory_order_relaxed)) {
        guard.unlock();
        keep(thread, LineKind::enter, [&](std::string& out, std::uint64_t) {
            record::begin_enter_rest(out, thread.tid, us_since_origin(before), export_names[running.export_number]);
            running.arguments(out, running.values);
            record::end_enter(out);
        }, before);
        return keep(thread, LineKind::leave, [&](std::string& out, std::uint64_t) {
            record::begin_leave_rest(out, t, duration);
            result.append(out, result.values);
            record::end_leave(out);
        }, after);
    }
    Trace& state = *trace;
    const std::size_t before_size = state.pending.size();
    make_both(state.pending, thread, running, ++state.calls, before, t, duration, result);
    made_in_pending(state, guard, before_size);
}

// The first call of any export, in whichever thread, begins this
// process's load: once, and never after the record is finished.
void start_once() {
    Guard guard(lock);
    if (!started.load(std::memory_order_relaxed) && !stopped) start(guard);
}

// The calling thread's own, named by its id, asked of the system once.
Thread& calling_thread() {
    Thread& thread = this_thread();
    if (!thread.tid) {
        thread.tid = system::thread_id();
        const std::string part = record::enter_thread(thread.tid);
        thread.tid_part.size = std::uint8_t(part.size());
        std::memcpy(thread.tid_part.text, part.data(), part.size());
    }
    return thread;
}

// A call's enter line, made as the flush and the threads that have called
// ask.
TracedCall record_enter(Thread& thread, af::Export export_number, const Values& arguments) {
    const std::uint64_t tid = thread.tid;
    if (several.load(std::memory_order_acquire)) return enter_kept(thread, export_number, arguments, tid);
    if (buffered.load(std::memory_order_relaxed)) return enter_alone(thread, export_number, arguments, tid);
    return enter_through(thread, export_number, arguments, tid);
}

}  // namespace

TracedCall enter(af::Export export_number, const Values& arguments) {
    if (!started.load(std::memory_order_acquire)) start_once();
    if (stopped.load(std::memory_order_acquire)) return {0, functions[export_number]};
    return record_enter(calling_thread(), export_number, arguments);
}

void leave(const TracedCall& call, std::uint64_t before, std::uint64_t after, const Values& result) {
    auto* const thread = static_cast<Thread*>(call.thread);
    if (call.counted) thread->count(-1);
    if (!call.n) return;
    const std::int64_t duration = std::max<std::int64_t>(system::ns_between(before, after), 0);
    const std::int64_t t = us_since_origin(after);
    if (call.n == at_leave) return leave_alone(*thread, before, after, t, duration, result);
    if (!recording.load(std::memory_order_acquire)) return;
    if (call.n == unnumbered) {
        // Numbered with its enter when the lines of every thread are put in order.
        return keep(*thread, LineKind::leave, [&](std::string& out, std::uint64_t) {
            record::begin_leave_rest(out, t, duration);
            result.append(out, result.values);
            record::end_leave(out);
        });
    }
    leave_numbered(*thread, call, t, duration, result);
}

void thread_ended() { system::thread_ended(); }

namespace {

// The lines a thread is writing go first.  At exit on Windows that thread
// may be gone: what it had not written is lost, and what came after it is
// left out rather than written after a gap (false).
bool writer_done_with(Guard& guard, bool may_wait) {
    while (writer.load()) {
        if (!may_wait) return false;
        guard.unlock();
        std::this_thread::yield();
        guard.lock();
    }
    return true;
}

// What is buffered written, and the record closed, under the lock.
void write_last_lines(Trace& state, bool may_wait) {
    if (state.file.open) {
        take_lines(state, false, may_wait);
        // The calls running alone, buffered: their enters, at the end.
        // Their threads wait for this lock to leave, their arguments alive
        // (at exit on Windows those threads are gone, their stacks kept).
        for (Thread* thread : state.threads)
            if (thread->running.values && !thread->running.n)
                make_enter(state.pending, *thread, ++state.calls, now_us(), thread->running);
        // The batches put in order first, given before the pending lines.
        // At exit on Windows a thread gone may hold `handing`: both are
        // left, rather than written after a gap.
        std::string why;
        Guard hand(handing, std::defer_lock);
        if (may_wait ? (hand.lock(), true) : hand.try_lock()) {
            for (const Batch& batch : state.ready)
                system::write_record(state.file, {batch.bytes.get(), batch.size}, &why);
            state.ready.clear();
            if (!state.pending.empty()) system::write_record(state.file, state.pending, &why);
        }
    }
    system::close_record(state.file);
    written = state.given;
    moved_on();
}

// The target released when no call is inside it: each thread counts its
// calls in under its lock or the trace's, and this holds both.
void release_target_when_idle(const Trace& state) {
    std::vector<std::unique_lock<SpinLock>> held;
    int inside = 0;
    for (Thread* thread : state.threads) {
        held.emplace_back(thread->lock);
        inside += thread->inside.load();
    }
    if (target && inside == 0) {
        host::unload_library(target);
        target = nullptr;
        for (void*& f : functions) f = nullptr;  // a call after this answers as for an absent channel
    }
}

// The threads gone are let go, and at unload the unloading one's; those
// still running keep theirs, with nothing left to end them at unload.
void let_go_of_threads(const Trace& state, bool at_unload) {
    Thread* const mine = static_cast<Thread*>(system::thread_value());
    for (Thread* thread : state.threads)
        if (thread->ended || (at_unload && thread == mine)) delete thread;
    if (at_unload) {
        if (mine) system::set_thread_value(nullptr);
        system::forget_thread_values();
    }
}

// At unload the trace waits for what it needs and releases the target; at
// the exit of a process whose other threads are gone it waits for none of
// them, and leaves the target, which one of them may be inside.
enum class Ending { unload, exit };

void finish(Ending ending) {
    const bool at_unload = ending == Ending::unload;
    Guard guard(lock, std::defer_lock);
    if (at_unload) guard.lock();
    else if (!guard.try_lock()) return;
    stopped = true;
    recording = false;
    if (!trace) return;
    if (!writer_done_with(guard, at_unload)) return;
    write_last_lines(*trace, at_unload);
    if (at_unload) release_target_when_idle(*trace);
    let_go_of_threads(*trace, at_unload);
    delete trace;
    trace = nullptr;
}

}  // namespace

void finish_at_unload() { finish(Ending::unload); }
void finish_at_exit() { finish(Ending::exit); }

}  // namespace trace

#ifndef _WIN32
// At unload, and at the exit of a host that never unloads.
[[gnu::destructor]] static void at_unload() { trace::finish_at_unload(); }
#endif
