/*
 * Reads a running library's live block into a Snapshot, and writes a panel's requests into the
 * block's table. `take` checks the header, then copies each group under its own consistency rule:
 * sequence words for scenario, outputs and hands, `begin` and `end` for readings, tags for the
 * ring. Nothing on that path writes to the block, so a group that changes during the copy is read
 * again, up to a limit. `ask` and `ask_reload` go the other way: they take the table's lock, draw
 * a request number, write with `changes` odd, and unlock.
 */
#include "live/panel_side.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "interface/export_names.h"
#include "live/place.h"

namespace live {

namespace {

// Bounds the retries of `sequenced` and `take_reading`, so that a group left odd or written
// without pause makes them return false rather than loop forever.
constexpr int tries = 1000;

// Copies byte by byte because each `load` is atomic only for its own width. The string's own
// terminator stops strlen at `size` even when the field holds no NUL.
std::string text_of(const char* bytes, std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; ++i) out[i] = load(bytes[i]);
    out.resize(std::strlen(out.c_str()));
    return out;
}

// A group bracketed by a sequence word: read until a read of it found the
// word even and unchanged.
template <class F>
bool sequenced(const std::uint32_t& seq, F read) {
    for (int t = 0; t < tries; ++t) {
        const std::uint32_t before = load(seq, std::memory_order_acquire);
        if (before & 1) {
            std::this_thread::yield();
            continue;
        }
        // May run several times, and may see half-written words, so the callback has to overwrite
        // or clear whatever an earlier pass left. After a false return its targets hold the last
        // pass, which may be mixed.
        read();
        // Keeps the callback's relaxed loads ahead of the second look at the sequence word;
        // without it, words read late could escape the check.
        std::atomic_thread_fence(std::memory_order_acquire);
        if (load(seq) == before) return true;
    }
    return false;
}

// A reading whose value is the one of its read: no change of it begun
// after that read (one would have written `begin` first).
bool take_reading(const Reading& r, bool integer, Read* out) {
    for (int t = 0; t < tries; ++t) {
        const std::uint64_t end = load(r.end, std::memory_order_acquire);
        const std::uint64_t value = load(r.value);
        std::atomic_thread_fence(std::memory_order_acquire);
        // Example: `end` names call 7 while the library stores a new value for call 9. It wrote
        // `begin` = 9 first, so a reader that got the new value sees 9 > 7 and starts again.
        if (load(r.begin) > tag_call(end)) continue;
        out->seen = end != 0;
        out->call = tag_call(end);
        out->exported = tag_export(end);
        out->source = tag_source(end);
        if (integer) {
            // Only the low 32 bits count, taken as signed: 0xFFFFFFFF gives -1.
            out->integer = std::int32_t(std::uint32_t(value));
            out->real = out->integer;
        } else {
            out->real = real(value);
        }
        return true;
    }
    return false;
}

// A read's answer, from its input's last read when that is the same call
// (a channel that is no input has its value in the ring).
void answer_of(const Snapshot& snapshot, CallNow* call) {
    const char* name = af::operation_of(call->exported).name;
    const bool binary = name[1] == 'b';
    // Inputs are numbered with the analog ones first, so with three analog inputs, binary channel
    // 1 is input 4.
    const int input = binary ? af::analog_input_count + call->channel : call->channel;
    const int count = binary ? af::binary_input_count : af::analog_input_count;
    if (call->channel < 0 || call->channel >= count) return;
    const bool integer = binary || std::strcmp(name, "ea") == 0;
    const Read& r = integer ? snapshot.inputs[input].integer : snapshot.inputs[input].real;
    // The reading keeps only the input's latest read. When an older or newer call owns it, the
    // call stays in the list without a value rather than showing another call's answer.
    if (!r.seen || r.call != call->call) return;
    call->value = integer ? double(r.integer) : r.real;
    call->has_value = true;
}

// An entry of the ring is the call its tag names; one with more than its
// tag, while its tag is the same, and not being written, after the rest.
void take_calls(const Block& block, Snapshot* snapshot) {
    // Goes from the newest call back, at most ring_size entries, and stops at call 1, as numbers
    // start there.
    for (std::uint64_t k = 0; k < std::uint64_t(ring_size) && k < snapshot->calls; ++k) {
        const std::uint64_t n = snapshot->calls - k;
        const LastCall& c = block.ring[n % ring_size];
        const std::uint64_t tag = load(c.tag, std::memory_order_acquire);
        // Slots are reused: call 20 sits in slot 4, and call 36 replaces it there. A tag with
        // another number means the entry was overtaken or not yet stored, so it is left out.
        if (tag_call(tag) != n || (tag & tag_writing)) continue;
        CallNow call;
        call.call = n;
        call.exported = tag_export(tag);
        const CallKind kind = tag_kind(tag);
        call.read = kind == CallKind::read;
        call.wrote = kind == CallKind::write;
        call.source = tag_source(tag);
        if (call.wrote || (call.read && tag_channel(tag) == in_what)) {
            const std::uint64_t what = load(c.what), value = load(c.value);
            std::atomic_thread_fence(std::memory_order_acquire);
            // A writer marks the tag before touching `what` and `value`, so an unchanged tag shows
            // that both belong to call n.
            if (load(c.tag) != tag) continue;
            call.channel = std::int32_t(std::uint32_t(what));
            call.value = real(value);
            call.has_value = true;
        } else if (call.read) {
            call.channel = std::int32_t(tag_channel(tag));
            answer_of(*snapshot, &call);
        }
        snapshot->last.push_back(call);
    }
}

}  // namespace

const char* name_of(Mode mode) {
    switch (mode) {
        case Mode::released: return "released";
        case Mode::value: return "value";
        case Mode::absent: return "absent";
        case Mode::stuck: return "stuck";
    }
    // The mode comes from shared memory, where the word may hold a number that has no enumerator.
    return "unknown";
}

const char* name_of(Origin source) {
    switch (source) {
        case Origin::device: return "device";
        case Origin::scenario: return "scenario";
        case Origin::absent: return "absent";
        case Origin::by_hand: return "by hand";
    }
    return "unknown";
}

const char* name_of(ScenarioState state) {
    switch (state) {
        case ScenarioState::none: return "none";
        case ScenarioState::followed: return "followed";
        case ScenarioState::refused: return "refused";
    }
    return "unknown";
}

const char* name_of(Platform platform) {
    switch (platform) {
        case Platform::linux_x86_64: return "linux-x86_64";
        case Platform::windows_32: return "windows-x86";
        case Platform::windows_64: return "windows-x86_64";
    }
    return "unknown";
}

// The ring wraps, so the newest entry can be in any slot and all of them are compared. A tag of 0
// counts as call 0, which makes the result 0 before the first call.
std::uint64_t newest_call(const Block& block) {
    std::uint64_t newest = 0;
    for (const LastCall& c : block.ring) newest = std::max(newest, tag_call(load(c.tag, std::memory_order_acquire)));
    return newest;
}

// False with an untouched snapshot when the header does not fit; false with a filled but possibly
// inconsistent one when a group never held still. `why` is set in both cases.
bool take(const Block& block, Snapshot* snapshot, std::string* why) {
    if (std::memcmp(block.header.magic, magic, sizeof magic) != 0) {
        *why = "it is not a live block";
        return false;
    }
    if (load(block.header.version) != version) {
        *why = "it is a live block of version " + std::to_string(load(block.header.version)) +
               ", which this program does not read";
        return false;
    }
    // The acquire pairs with the header being finished before `ready` becomes 1, so the header's
    // fields can then be read relaxed and without a sequence word.
    if (load(block.header.ready, std::memory_order_acquire) != 1) {
        *why = "its library is still starting";
        return false;
    }
    *snapshot = Snapshot{};
    snapshot->pid = load(block.header.pid);
    snapshot->platform = load(block.header.platform);
    snapshot->started = load(block.header.started);
    snapshot->program = text_of(block.header.program, sizeof block.header.program);
    snapshot->library = text_of(block.header.library, sizeof block.header.library);
    snapshot->title = text_of(block.header.title, sizeof block.header.title);
    for (int n = 0; n < name_count; ++n)
        snapshot->names[n] = text_of(block.header.names[n], sizeof block.header.names[n]);

    const Scenario& sc = block.scenario;
    bool whole = sequenced(sc.seq, [&] {
        snapshot->state = load(sc.state);
        snapshot->clock = load(sc.clock);
        snapshot->reloads = load(sc.reloads);
        snapshot->step = real(load(sc.step));
        snapshot->clock_start = load(sc.clock_start);
        snapshot->reload_call = load(sc.reload_call);
        snapshot->reload_request = load(sc.reload_request);
        snapshot->reload_result = load(sc.reload_result);
        snapshot->file = text_of(sc.file, sizeof sc.file);
        snapshot->message = text_of(sc.message, sizeof sc.message);
    });
    snapshot->calls = newest_call(block);
    snapshot->reads = load(block.reads);
    const Outputs& o = block.outputs;
    // `whole` stands last in the && so that an earlier failure does not keep this group from being
    // read.
    whole = sequenced(o.seq, [&] {
        snapshot->sa = load(o.sa);
        snapshot->sad = real(load(o.sad));
        snapshot->sa_changed = load(o.sa_changed);
        snapshot->sad_changed = load(o.sad_changed);
        for (int r = 0; r < af::relay_count; ++r) {
            snapshot->relays[r] = load(o.relays[r]) != 0;
            snapshot->relay_changed[r] = load(o.relay_changed[r]);
        }
    }) && whole;
    for (int i = 0; i < input_count; ++i)
        whole = take_reading(block.inputs[i].real, false, &snapshot->inputs[i].real) &&
                take_reading(block.inputs[i].integer, true, &snapshot->inputs[i].integer) && whole;
    const Hands& h = block.hands;
    whole = sequenced(h.seq, [&] {
        snapshot->taken = load(h.taken);
        for (int i = 0; i < input_count; ++i) {
            snapshot->inputs[i].mode = load(h.inputs[i].mode);
            snapshot->inputs[i].value = real(load(h.inputs[i].value));
            snapshot->inputs[i].since = load(h.inputs[i].since);
        }
        snapshot->changes_made = load(h.logged);
        // A retried pass would otherwise append the log a second time.
        snapshot->changes.clear();
        const std::uint64_t first =
            snapshot->changes_made > std::uint64_t(log_size) ? snapshot->changes_made - log_size : 0;
        // Oldest first: with 40 changes logged, k runs from 8 to 39, reading slots 8 to 31 and
        // then 0 to 7.
        for (std::uint64_t k = first; k < snapshot->changes_made; ++k) {
            const Change& c = h.log[k % log_size];
            snapshot->changes.push_back({load(c.call), int(load(c.input)), load(c.mode), real(load(c.value))});
        }
    }) && whole;
    // Has to follow the count of calls and the inputs' readings, since it starts from the one and
    // looks up answers in the other.
    take_calls(block, snapshot);
    if (!whole) *why = "its library is writing it without a pause";
    return whole;
}

double time_of(const Snapshot& snapshot, std::int64_t now_us) {
    switch (snapshot.clock) {
        case Clock::calls: return snapshot.calls ? double(snapshot.calls - 1) * snapshot.step : 0;
        case Clock::reads: return snapshot.reads ? double(snapshot.reads - 1) * snapshot.step : 0;
        case Clock::seconds: return double(now_us - snapshot.clock_start) / 1e6;
    }
    return 0;
}

namespace {

// The table's lock: taken by one panel at a time, and from a panel whose
// process has gone.
bool lock_table(Table& table, std::uint32_t writer, std::string* why) {
    // `writer` must not be 0, which marks the lock as free.
    std::atomic_ref<std::uint32_t> lock(table.lock);
    for (int attempt = 0; attempt < 2000; ++attempt) {
        std::uint32_t holder = 0;
        if (lock.compare_exchange_strong(holder, writer, std::memory_order_acquire)) return true;
        // The failed exchange left the current owner in `holder`. Exchanging against that very id
        // lets just one of several waiting panels take over from a process that has gone. A lock
        // under the caller's own id is waited for, not taken over.
        if (holder != writer && !process_runs(holder) &&
            lock.compare_exchange_strong(holder, writer, std::memory_order_acquire))
            return true;
        // 2000 attempts at 500 microseconds give up after about a second or more.
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    *why = "another panel holds the table of inputs set by hand";
    return false;
}

void unlock_table(Table& table) { store(table.lock, 0u, std::memory_order_release); }

// A change of the table: its `changes` odd while it is made.
template <class F>
std::uint32_t change(Table& table, F make) {
    // From 6 this goes to 7 and then 8. If a panel ended halfway and left 7, the `| 1` keeps 7 and
    // the change still ends at 8, so the parity recovers.
    const std::uint32_t begun = load(table.changes) | 1;
    store(table.changes, begun);
    // Keeps the odd `changes` ahead of the stores in `make`, so a reader that sees one of them can
    // also see that a change is under way.
    std::atomic_thread_fence(std::memory_order_release);
    make();
    store(table.changes, begun + 1, std::memory_order_release);
    return begun + 1;
}

// A plain load and store suffice because callers hold the table's lock. Inputs and reloads draw
// from the same numbers, so the reloads' own numbers may have gaps.
std::uint32_t next_request(Table& table) {
    const std::uint32_t request = load(table.requests) + 1;
    store(table.requests, request);
    return request;
}

}  // namespace

bool ask(Block& block, std::uint32_t writer, const std::vector<Ask>& asks, std::uint32_t* made, std::string* why) {
    Table& t = block.table;
    if (!lock_table(t, writer, why)) return false;
    const std::uint32_t request = next_request(t);
    *made = change(t, [&] {
        for (const Ask& a : asks) {
            // An input out of range is skipped without an error; the rest are still written and
            // the result is true.
            if (a.input < 0 || a.input >= input_count) continue;
            store(t.inputs[a.input].mode, a.mode);
            store(t.inputs[a.input].value, bits(a.value));
            store(t.inputs[a.input].request, request);
        }
    });
    unlock_table(t);
    return true;
}

bool ask_reload(Block& block, std::uint32_t writer, std::uint32_t* request, std::string* why) {
    Table& t = block.table;
    if (!lock_table(t, writer, why)) return false;
    *request = next_request(t);
    // Goes through `change` as well, so that `changes` advances for a reload too. `*request` is
    // the number to look for in the scenario's `reload_request`.
    change(t, [&] { store(t.reload, *request); });
    unlock_table(t);
    return true;
}

}  // namespace live
