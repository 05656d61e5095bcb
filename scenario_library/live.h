// The scenario library's live block: what it publishes of each call as it
// is made, and the inputs a panel sets by hand.  A read stores two words
// into the block while it answers what the read before it did, four when
// it does not; it loads one word of the table of inputs set by hand, and
// answers by hand only when the table changed or the input is set by hand.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "interface/export_names.h"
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
// The calls' count as the live block numbers them, kept as an integer so
// that publishing a call converts nothing.
extern constinit std::uint64_t call_number;

// What each export is, for the last calls.
inline constexpr auto call_kinds = [] {
    std::array<live::CallKind, af::export_count> kinds{};
    for (int e = 0; e < af::export_count; ++e) {
        const char* name = af::operation_of(e).name;
        kinds[e] = scenario::export_forms[e] != scenario::ReadForm::none ? live::CallKind::read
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

// A read counted by a clock that counts them.
inline void began_read() { live::store(live_block->reads, live::load(live_block->reads) + 1); }

// A write of an output: what it changed.
[[gnu::noinline]] void wrote(af::Export e, std::uint64_t n);

static_assert(af::export_count <= 0xFF, "an export's number is the low byte of a tag");

// Each store is a plain one on x86: a release store orders the block's
// stores before it, which is all a panel's reading of a group needs.
// A call that is neither a read nor a write is its tag alone.
inline void ended(af::Export e, std::uint64_t n) {
    live::store(live_block->ring[n % live::ring_size].tag, live::call_tag(n, call_kinds[e], e),
                std::memory_order_release);
}

// An entry of the last calls that has more than its tag: tagged as being
// written, then whole.
void note_entry(std::uint64_t n, af::Export e, std::int32_t what, double value);

inline live::Origin live_source(scenario::AnswerFrom source) {
    return source == scenario::AnswerFrom::device   ? live::Origin::device
           : source == scenario::AnswerFrom::absent ? live::Origin::absent
                                                 : live::Origin::scenario;
}

// What a read answered, in the forms of one kind, and in the last calls:
// one store for the input, and its value and the call it changed at only
// when it differs from the last read's (compared by their bits), and the
// read's tag, which is its whole entry of the last calls (each store costs
// a read about half a nanosecond).  `value` the bits of a real, or a
// 32-bit integer.
inline void note_read(live::Block* block, af::Export e, int slot, std::uint32_t channel, live::Origin source,
                      bool integer, live::Word value) {
    live::Reading& r = integer ? block->inputs[slot].integer : block->inputs[slot].real;
    const live::Word n = live::word_of(call_number);
    if (!live::same(live::word_of(r.value), value)) {
        live::put(r.begin, n);
        live::put(r.value, value);
    }
    const live::Word tag = live::tag_of(n, live::tag_low(live::CallKind::read, e, source, channel));
    live::put(r.end, tag);
    live::put(block->ring[live::low_half(n) % live::ring_size].tag, tag);
}

// The answer of an input set by hand, published.
[[gnu::cold, gnu::noinline]] double by_hand_real(int slot, af::Export e, double answered);
[[gnu::cold, gnu::noinline]] std::int32_t by_hand_integer(int slot, af::Export e, std::int32_t answered);

// A read's answer, published, or the answer by hand in its place.
inline double noted_real(int slot, af::Export e, scenario::AnswerFrom source, double answered) {
    if (by_hand[slot]) [[unlikely]]
        return by_hand_real(slot, e, answered);
    note_read(live_block, e, slot, std::uint32_t(slot), live_source(source), false, live::real_word(answered));
    return answered;
}

inline std::int32_t noted_integer(int slot, std::int32_t channel, af::Export e, scenario::AnswerFrom source,
                                  std::int32_t answered) {
    if (by_hand[slot]) [[unlikely]]
        return by_hand_integer(slot, e, answered);
    note_read(live_block, e, slot, std::uint32_t(channel), live_source(source), true,
              live::word_of(std::uint32_t(answered)));
    return answered;
}

}  // namespace scenario_library
