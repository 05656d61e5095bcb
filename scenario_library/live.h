// The scenario library's live block: what it publishes of each call as it
// is made, and the inputs a panel sets by hand.  A call stores a few words
// into the block; a read loads one word of the table of inputs set by
// hand, and answers by hand only when the table changed or the input is
// set by hand.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "interface/exports.h"
#include "interface/operations.h"
#include "live/block.h"
#include "scenario/scenario.h"

namespace scenario_library {

// The block published, or, with no live link, one of the library's own
// that no one sees: the calls write it either way, without a test.
extern constinit live::Block* live_block;
// The table's `changes` last taken, and the inputs set by hand since.
extern constinit std::uint32_t hand_taken;
extern constinit bool by_hand[scenario::slot_count];

// What each export is, for the last calls.
inline constexpr auto call_kinds = [] {
    std::array<live::CallKind, af::export_count> kinds{};
    for (int e = 0; e < af::export_count; ++e) {
        const char* name = af::operation_of(e).name;
        kinds[e] = scenario::export_forms[e] != scenario::Form::none ? live::CallKind::read
                   : name[0] == 's'                                 ? live::CallKind::write
                                                                    : live::CallKind::other;
    }
    return kinds;
}();

// Whether the user wants the link: not with APPAREIL_FICTIF_LIVE=0, nor
// with live: off in the scenario followed (null: none).
bool link_wanted(const scenario::Scenario* followed);
// Publishes the library's block; false, having said why, when it cannot.
bool publish_link();
// The scenario as the block shows it: read, kept after a reload that
// failed (`reloaded` false), or none; `message` what the library said.
void publish_scenario(live::ScenarioState state, const scenario::Scenario* followed, const std::string& file,
                      const std::string& message);
// The reload a panel asked, done at the host's read: `request` its number.
void publish_reload(std::uint32_t request, std::uint64_t call, bool read, const std::string& message);
// In a child of fork: a block of its own.
void publish_in_child();

// Takes the table's changes, and the reload asked, at a read.
[[gnu::cold, gnu::noinline]] void take_table();

inline bool hand_changed() { return live::load(live_block->table.changes) != hand_taken; }

// Each store is a plain one on x86: a release store orders the block's
// stores before it, which is all a panel's reading of a group needs.
inline void began(std::uint64_t n) { live::store(live_block->calls, n); }

// A read counted by a clock that counts them.
inline void began_read() { live::store(live_block->reads, live::load(live_block->reads) + 1); }

// A write of an output: what it changed.
[[gnu::noinline]] void wrote(std::uint64_t n);

inline void ended(af::Export e, std::uint64_t n) {
    live::store(live_block->ring[n % live::ring_size].tag,
                n << 10 | std::uint64_t(call_kinds[e]) << 8 | std::uint64_t(e), std::memory_order_release);
}

inline live::Source live_source(scenario::Source source) {
    return source == scenario::Source::device   ? live::Source::device
           : source == scenario::Source::absent ? live::Source::absent
                                                 : live::Source::scenario;
}

// What a read answered, in the forms of one kind, and in the last calls.
// Three stores for the input, one for the last calls: the read's answer
// is in the one (each store costs a read about half a nanosecond).
inline void note_read(live::Reading& r, std::uint64_t n, af::Export e, live::Source source, std::uint64_t value) {
    live::store(r.begin, n);
    live::store(r.value, value, std::memory_order_release);
    live::store(r.end, n << 16 | std::uint64_t(source) << 8 | std::uint64_t(e), std::memory_order_release);
}

inline void note_call(live::Block* b, std::uint64_t n, std::int32_t channel, live::Source source) {
    live::store(b->ring[n % live::ring_size].what, std::uint64_t(std::uint32_t(channel)) | std::uint64_t(source) << 32,
                std::memory_order_release);
}
// A write's, or a read of a channel that is no input: its value too.
inline void note_call(std::uint64_t n, std::int32_t channel, live::Source source, double value) {
    note_call(live_block, n, channel, source);
    live::store(live_block->ring[n % live::ring_size].value, live::bits(value), std::memory_order_release);
}

// The answer of an input set by hand, published.
[[gnu::cold, gnu::noinline]] double by_hand_real(int slot, std::uint64_t n, af::Export e, double answered);
[[gnu::cold, gnu::noinline]] std::int32_t by_hand_integer(int slot, std::uint64_t n, af::Export e,
                                                          std::int32_t answered);

// A read's answer, published, or the answer by hand in its place.
inline double noted_real(int slot, std::uint64_t n, af::Export e, scenario::Source source, double answered) {
    if (by_hand[slot]) [[unlikely]]
        return by_hand_real(slot, n, e, answered);
    live::Block* const b = live_block;
    note_read(b->inputs[slot].real, n, e, live_source(source), live::bits(answered));
    note_call(b, n, std::int32_t(slot), live_source(source));
    return answered;
}

inline std::int32_t noted_integer(int slot, std::int32_t channel, std::uint64_t n, af::Export e,
                                  scenario::Source source, std::int32_t answered) {
    if (by_hand[slot]) [[unlikely]]
        return by_hand_integer(slot, n, e, answered);
    live::Block* const b = live_block;
    note_read(b->inputs[slot].integer, n, e, live_source(source), std::uint32_t(answered));
    note_call(b, n, channel, live_source(source));
    return answered;
}

}  // namespace scenario_library
