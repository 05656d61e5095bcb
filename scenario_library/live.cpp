// The scenario library's live block: published at the first call, written
// as calls are made, and the table a panel writes taken at the host's reads.
#include <cmath>
#include <cstring>

#include "device/device_operations.h"
#include "device/state.h"
#include "host/paths.h"
#include "host/write_all.h"
#include "interface/truncate.h"
#include "live/place.h"
#include "scenario_library/library_state.h"

namespace scenario_library {

namespace {

// Stands in for a published block, so that the code below can store through live_block without
// testing for null.
live::Block unseen;

}  // namespace

constinit live::Block* live_block = &unseen;
// The table's change count as last taken. It is set only after a copy that no panel's writing
// crossed, so it is never odd.
constinit std::uint32_t hand_taken = 0;
constinit bool by_hand[scenario::slot_count] = {};

namespace {

// Each input's hand as the library applies it, and the request it took.
struct Hand {
    live::Mode mode = live::Mode::released;
    double value = 0;
    bool pending = false;  // stuck before any read: held at the next read's answer
    // A hand is applied once for each request: take_table skips an input whose asked request
    // equals this one.
    std::uint32_t request = 0;
};
Hand hands[scenario::slot_count];

// Whether the block is published (live/place withdraws it at the end).
bool linked = false;

// Fills the whole field, cutting the text to leave room for a zero and clearing what a longer text
// left: "abc" in a field of 3 becomes 'a', 'b', '\0'. The size must be at least 1, or size - 1
// wraps.
void put_text(char* field, std::size_t size, const std::string& text) {
    const std::size_t length = std::min(text.size(), size - 1);
    for (std::size_t i = 0; i < size; ++i) live::store(field[i], i < length ? text[i] : '\0');
}

void fill_names(live::Block& block) {
    put_text(block.header.title, sizeof block.header.title, appareil::titre());
    for (int c = 0; c < af::analog_input_count; ++c)
        put_text(block.header.names[live::analog_input_name + c], sizeof block.header.names[0], appareil::nea(c));
    for (int c = 0; c < af::binary_input_count; ++c)
        put_text(block.header.names[live::binary_input_name + c], sizeof block.header.names[0], appareil::neb(c));
    put_text(block.header.names[live::analog_output_name], sizeof block.header.names[0], appareil::nsa(0));
    put_text(block.header.names[live::analog_output_real_name], sizeof block.header.names[0], appareil::nsad(0));
    for (int r = 0; r < af::relay_count; ++r)
        put_text(block.header.names[live::relay_name + r], sizeof block.header.names[0], appareil::nsb(r));
}

// A group's writing, bracketed by its sequence word.
template <class F>
void sequenced(std::uint32_t& seq, F write) {
    // The word is odd while the group is being written and even again after, say 4, then 5, then
    // 6, so a reader that meets an odd or a changed word knows its copy is torn. The load and
    // store are not one atomic step: this needs a single writer at a time, and must not be nested
    // on the same word.
    const std::uint32_t begun = live::load(seq) + 1;
    live::store(seq, begun);
    // Keeps the odd word ahead of the group's stores; without it a reader could see new fields
    // under the old even word.
    std::atomic_thread_fence(std::memory_order_release);
    write();
    live::store(seq, begun + 1, std::memory_order_release);
}

void publish_hand(int slot, std::uint64_t n) {
    const Hand& h = hands[slot];
    live::Hand& shown = live_block->hands.inputs[slot];
    live::store(shown.mode, h.mode);
    live::store(shown.value, live::bits(h.value));
    live::store(shown.since, n);
}

void log_change(int slot, std::uint64_t n) {
    live::Hands& hs = live_block->hands;
    // The count only grows and its remainder picks the entry, so the oldest change is overwritten
    // once the log is full. It is stored after the entry is filled.
    const std::uint64_t k = live::load(hs.logged);
    live::Change& c = hs.log[k % live::log_size];
    live::store(c.call, n);
    live::store(c.input, std::uint32_t(slot));
    live::store(c.mode, hands[slot].mode);
    live::store(c.value, live::bits(hands[slot].value));
    live::store(hs.logged, k + 1);
}

// The value an input answered last, in whichever form was read last.
bool last_answered(int slot, double* value) {
    const live::Input& in = live_block->inputs[slot];
    const std::uint64_t real_call = live::load(in.real.end), integer_call = live::load(in.integer.end);
    // An end of 0 means that form was never read, and the value is then left untouched, which
    // take_table relies on. Otherwise the later call wins: real at 12 and integer at 15 gives the
    // integer, whose word goes back through 32 bits to recover its sign.
    if (!real_call && !integer_call) return false;
    *value = real_call > integer_call ? live::real(live::load(in.real.value))
                                      : double(std::int32_t(std::uint32_t(live::load(in.integer.value))));
    return true;
}

// What analog(k) and binary(k) read of an input set by hand.
void note_for_expressions(int slot, double real) {
    if (scenario::Scenario* s = current_scenario()) scenario::note_answer(*s, slot, real);
}

std::int32_t channel_of(int slot) {
    // Binary inputs' slots follow the analog ones, so slot analog_input_count + 2 is binary
    // channel 2.
    return scenario::is_binary(slot) ? slot - af::analog_input_count : slot;
}

}  // namespace

bool link_wanted(const scenario::Scenario* followed) {
    // The environment's "0" wins over whatever the scenario asks; with no scenario the link is
    // wanted.
    if (host::environment("APPAREIL_FICTIF_LIVE") == "0") return false;
    return !followed || scenario::live_link(*followed);
}

bool publish_link() {
    std::string id, why;
    live::Block* b = live::publish(&id, &why);
    if (!b) {
        host::tell("appareil_fictif_scenario: no live link: " + why);
        return false;
    }
    // The names go in before live_block is switched to the new block. On a failure above,
    // live_block stays as it was and calls go on unaffected.
    fill_names(*b);
    live_block = b;
    linked = true;
    return true;
}

void publish_scenario(live::ScenarioState state, const scenario::Scenario* scenario, const std::string& file,
                      const std::string& message) {
    live::Scenario& shown = live_block->scenario;
    sequenced(shown.seq, [&] {
        live::store(shown.state, state);
        const scenario::Clock clock = scenario ? scenario::clock_of(*scenario) : scenario::Clock::calls;
        live::store(shown.clock, clock == scenario::Clock::calls   ? live::Clock::calls
                                 : clock == scenario::Clock::reads ? live::Clock::reads
                                                                   : live::Clock::seconds);
        live::store(shown.step, live::bits(scenario ? scenario::clock_step(*scenario) : 0.0));
        // Set only while still zero, so publishing again after a reload keeps the first start.
        if (!live::load(shown.clock_start)) live::store(shown.clock_start, live::now_us());
        put_text(shown.file, sizeof shown.file, file);
        put_text(shown.message, sizeof shown.message, message);
    });
    // Stored last, with release, so that a reader that sees it set also sees the scenario's fields
    // written above.
    live::store(live_block->header.ready, 1u, std::memory_order_release);
}

void publish_reload(std::uint32_t request, std::uint64_t call, bool read, const std::string& message) {
    live::Scenario& shown = live_block->scenario;
    sequenced(shown.seq, [&] {
        live::store(shown.reloads, live::load(shown.reloads) + 1);
        live::store(shown.reload_call, call);
        // Stored even when the running scenario is kept: take_table compares against it, and would
        // otherwise ask for the same failed reload at each table it takes.
        live::store(shown.reload_request, request);
        live::store(shown.reload_result, read ? live::ReloadResult::read : live::ReloadResult::kept);
        if (!read) put_text(shown.message, sizeof shown.message, message);
    });
}

void publish_in_child() {
    if (!linked) return;
    std::string id, why;
    live::Block* b = live::publish_in_child(&id, &why);
    // Without a block of its own the child falls back to the private one, and no longer writes
    // through the pointer it inherited.
    live_block = b ? b : &unseen;
    linked = b != nullptr;
}

void take_table() {
    live::Table& t = live_block->table;
    const std::uint32_t changes = live::load(t.changes, std::memory_order_acquire);
    if (changes & 1) return;  // a panel is writing it: taken at a read after
    // The table is copied whole before any of it is applied, so a panel writing meanwhile cannot
    // leave a half-taken request.
    live::Asked asked[live::input_count];
    for (int i = 0; i < live::input_count; ++i) {
        asked[i].mode = live::load(t.inputs[i].mode);
        asked[i].request = live::load(t.inputs[i].request);
        asked[i].value = live::load(t.inputs[i].value);
    }
    const std::uint32_t reload = live::load(t.reload);
    // Keeps the copy's loads ahead of the second look at the count. If the count moved, the copy
    // is dropped with hand_taken unchanged, and the call goes on without looping.
    std::atomic_thread_fence(std::memory_order_acquire);
    if (live::load(t.changes) != changes) return;
    hand_taken = changes;

    const std::uint64_t n = call_number;
    live::Hands& hs = live_block->hands;
    sequenced(hs.seq, [&] {
        for (int slot = 0; slot < scenario::slot_count; ++slot) {
            Hand& h = hands[slot];
            // An unknown mode is passed over without recording its request, so the hand in force
            // stays.
            if (asked[slot].request == h.request || std::uint32_t(asked[slot].mode) >= live::mode_count) continue;
            h.request = asked[slot].request;
            h.mode = asked[slot].mode;
            h.value = live::real(asked[slot].value);
            // A stuck input holds its last answer, not the panel's value. With no answer yet it is
            // left pending, and the first read by hand supplies the value.
            h.pending = h.mode == live::Mode::stuck && !last_answered(slot, &h.value);
            // A binary input holds 0 or 1: 2.5 becomes 1. NaN differs from 0, so it needs its own
            // test to become 0.
            if (h.mode == live::Mode::value && scenario::is_binary(slot)) h.value = h.value != 0 && !std::isnan(h.value);
            by_hand[slot] = h.mode != live::Mode::released;
            publish_hand(slot, n);
            log_change(slot, n);
        }
        live::store(hs.taken, changes);
    });
    // Done once the hands' sequence is closed, so their readers are not held off while a file is
    // read.
    if (reload != live::load(live_block->scenario.reload_request)) reload_scenario(reload, n);
}

void note_entry(std::uint64_t n, af::Export e, std::int32_t what, double value) {
    // Call n overwrites call n - ring_size. The tag is marked as being written first and stored
    // clean last, so a reader can tell a half-written entry.
    live::LastCall& c = live_block->ring[n % live::ring_size];
    const std::uint64_t tag = live::call_tag(n, call_kinds[e], e);
    live::store(c.tag, tag | live::tag_writing);
    std::atomic_thread_fence(std::memory_order_release);
    live::store(c.what, std::uint64_t(std::uint32_t(what)));
    live::store(c.value, live::bits(value));
    live::store(c.tag, tag, std::memory_order_release);
}

double by_hand_real(int slot, af::Export e, double answered) {
    Hand& h = hands[slot];
    if (h.pending) {
        // The first answer after the request becomes the held value, and is published under the
        // hands' sequence as the panel has not seen it yet.
        h.value = answered;
        h.pending = false;
        sequenced(live_block->hands.seq, [&] { live::store(live_block->hands.inputs[slot].value, live::bits(h.value)); });
    }
    const double real = h.mode == live::Mode::absent ? af::absent_real : h.value;
    note_for_expressions(slot, real);
    note_read(live_block, e, slot, std::uint32_t(channel_of(slot)), live::Origin::by_hand, false,
              live::real_word(real));
    return real;
}

std::int32_t by_hand_integer(int slot, af::Export e, std::int32_t answered) {
    Hand& h = hands[slot];
    if (h.pending) {
        h.value = answered;
        h.pending = false;
        sequenced(live_block->hands.seq, [&] { live::store(live_block->hands.inputs[slot].value, live::bits(h.value)); });
    }
    const std::int32_t integer = h.mode == live::Mode::absent ? af::absent_int : af::truncate(h.value);
    const bool binary = scenario::is_binary(slot);
    // Expressions get an analog input's held value before truncation: with 2.7 held, the integer
    // form returns 2 while analog(k) still reads 2.7. A binary input gives them the integer
    // returned.
    note_for_expressions(slot, binary ? double(integer) : h.mode == live::Mode::absent ? af::absent_real : h.value);
    note_read(live_block, e, slot, std::uint32_t(channel_of(slot)), live::Origin::by_hand, true,
              live::word_of(std::uint32_t(integer)));
    return integer;
}

void wrote(af::Export e, std::uint64_t n) {
    live::Outputs& o = live_block->outputs;
    const std::int32_t sa = appareil::sa_value;
    const std::uint64_t sad = live::bits(appareil::sad_value);
    // Stays -1 when the call changed nothing. When several outputs differ the last one tested is
    // reported, so a relay hides a change of the analog output.
    std::int32_t changed = -1;
    double value = 0;
    sequenced(o.seq, [&] {
        if (live::load(o.sa) != sa) {
            live::store(o.sa, sa);
            live::store(o.sa_changed, n);
            changed = 0;
            value = sa;
        }
        // Compared as bits, so a NaN written again is no change, while going from 0.0 to -0.0 is
        // one.
        if (live::load(o.sad) != sad) {
            live::store(o.sad, sad);
            live::store(o.sad_changed, n);
            changed = 0;
            value = appareil::sad_value;
        }
        for (int r = 0; r < af::relay_count; ++r) {
            const std::uint8_t state = appareil::sb_state[r] != 0;
            if (live::load(o.relays[r]) == state) continue;
            live::store(o.relays[r], state);
            live::store(o.relay_changed[r], n);
            changed = r;
            value = state;
        }
    });
    note_entry(n, e, changed, value);
}

}  // namespace scenario_library
