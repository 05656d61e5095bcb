// The scenario library's own state, which its inputs and its exports
// share: the scenario it follows, and the call being made.
#pragma once

#include <atomic>
#include <thread>

#include "interface/export_names.h"
#include "interface/layout.h"
#include "scenario_library/call_lock.h"
#include "scenario_library/live.h"
#include "scenario_library/system.h"
#include "scenario/scenario.h"

namespace scenario_library {

// Reads the scenario, once: the file APPAREIL_FICTIF_SCENARIO names, else
// appareil_fictif_scenario.yaml beside the library.  Null when there is no
// scenario to follow, having said why: the library then answers as the
// device does.  Out of line, so that nothing of it weighs on the calls.
[[gnu::cold, gnu::noinline]] scenario::Scenario* load();

// The scenario, read at the first call of any export: the word holds
// not_read until then, so that a call tests one word, not a guard and a
// pointer.
inline constexpr std::uintptr_t not_read = 1;
extern constinit std::atomic<std::uintptr_t> followed_word;
[[gnu::cold, gnu::noinline]] scenario::Scenario* follow_first();
inline scenario::Scenario* followed() {
    const std::uintptr_t word = followed_word.load(std::memory_order_acquire);
    if (word == not_read) [[unlikely]]
        return follow_first();
    return reinterpret_cast<scenario::Scenario*>(word);
}

// What the scenario makes of each call, set when it is read: each
// export's latency, whether its clock counts the reads, and which of the
// device's inputs it answers (notes_reads).  Kept here, so that a call
// costs an increment.
extern constinit std::int64_t latency_ns[af::export_count];
extern constinit bool counts_reads;
// The exports whose calls have neither a latency nor a read to count:
// one test instead of two.
extern constinit bool plain_call[af::export_count];
extern constinit bool covered[scenario::slot_count];
// Which of them compute with reals, and so need the default floating-point
// state (scenario::computes), and which compute with the C library's
// mathematical functions, which need the x87's too where they run on it.
extern constinit bool computing[scenario::slot_count];
extern constinit bool x87_guarded[scenario::slot_count];

// The library's calls one at a time, whatever the threads, so that their
// numbers, the time, the reads' prev and draws and what they write follow
// one order.  While one thread alone has called (most hosts), a call only
// marks itself active, with plain stores; the first call of another thread
// makes the calls shared for good: it waits for the first thread's call in
// progress, if any, to end, the two ordered by one barrier across threads
// made by the newcomer, and from then on every call takes the lock.
class CallOrder {
public:
    // The thread whose calls go alone until another calls.
    void own(std::uintptr_t thread) { owner_ = thread; }

    // Returns the flag that says the call is in progress, which leaving
    // clears: the call's own while it goes alone, else the lock's.
    std::atomic<bool>* enter() {
        if (!shared_.load(std::memory_order_relaxed) && this_thread() == owner_) [[likely]] {
            active_.store(true, std::memory_order_relaxed);
            std::atomic_signal_fence(std::memory_order_seq_cst);  // a barrier_across_threads() makes it a fence
            if (!shared_.load(std::memory_order_acquire)) [[likely]]
                return &active_;
            active_.store(false, std::memory_order_release);
        }
        return enter_shared();
    }

    static void leave(std::atomic<bool>* in_progress) { in_progress->store(false, std::memory_order_release); }

private:
    [[gnu::cold, gnu::noinline]] std::atomic<bool>* enter_shared() {
        lock_.lock();
        if (!shared_.load(std::memory_order_relaxed)) {
            shared_.store(true, std::memory_order_seq_cst);
            barrier_across_threads();
            for (int tries = 0; active_.load(std::memory_order_acquire); ++tries)
                if (tries > 64) std::this_thread::yield();
        }
        return &lock_.held();
    }

    std::atomic<bool> shared_{false};
    std::atomic<bool> active_{false};
    std::uintptr_t owner_ = 0;
    CallLock lock_;
};

// The calls in their order: the call being made (the inputs answer in its
// form), and the reads counted so far, which a read that computes is
// handed where they are kept, with the call's number (call_number) made a
// real only then: a copy of the two on the stack, which 32-bit x86 code
// stores and loads 16 bytes at once, made a read up to three times
// dearer, depending on where the host's stack lay.
extern constinit CallOrder order;
extern constinit af::Export current;
extern constinit scenario::Moment counted;

// A constant's answer, worked out when the scenario was read, kept with
// the library's own state: its read calls nothing, and touches nothing of
// the scenario but what it leaves there for analog(k) and binary(k).
struct Constant {
    std::int32_t integer;
    double real;
    double noted;
    double* noted_at;
};
extern constinit bool constant[scenario::slot_count];
extern constinit Constant constants[scenario::slot_count];
// The analog inputs whose reads in the real forms go the plain way of
// scenario::read_real, and such a read, noted.
extern constinit bool plain_real[scenario::slot_count];
[[gnu::noinline]] double plain_real_read(int slot);

// Waits until the export's latency has passed.
void wait_for(std::int64_t nanoseconds);

// A call of an export, from its start to its return, when there is a
// scenario (an empty one for a live link without a file): held for its
// latency, then counted, published and run in its turn.  Made for each
// export apart, so that what its kind of call publishes as it ends is
// known as it is compiled: a test of the kind at run time, with its load,
// made a 32-bit read of an input twice as dear.
template <af::Export E>
class ExportCall {
public:
    ExportCall() {
        if (!followed()) return;
        const bool plain = plain_call[E];
        if (!plain && latency_ns[E]) [[unlikely]]
            wait_for(latency_ns[E]);
        in_progress_ = order.enter();
        current = E;
        live::put(call_number, live::plus_one(live::word_of(call_number)));
        if (!plain && scenario::export_forms[E] != scenario::ReadForm::none && counts_reads) {
            counted.read += 1;
            began_read();
        }
    }
    ~ExportCall() {
        if (!in_progress_) return;
        // A read's entry of the last calls is written by the read.
        if constexpr (call_kinds[E] == live::CallKind::write) wrote(E, call_number);
        else if constexpr (call_kinds[E] == live::CallKind::other) ended(E, call_number);
        CallOrder::leave(in_progress_);
    }
    ExportCall(const ExportCall&) = delete;
    ExportCall& operator=(const ExportCall&) = delete;

private:
    std::atomic<bool>* in_progress_ = nullptr;
};

// The scenario being followed, which a reload replaces; null when none is.
scenario::Scenario* current_scenario();
// Reads the scenario file again, as a panel asked (`request`) at call `n`:
// followed from this read on, or the running one kept when it has problems.
[[gnu::cold, gnu::noinline]] void reload_scenario(std::uint32_t request, std::uint64_t n);

// The scenario's answer for an input it covers that is no constant.
void varying_answer(int slot, scenario::Answer* answer);

// A constant's answer in the real or the integer forms, noted for
// analog(k) and binary(k) as any read's is.
inline double constant_real(int slot) {
    *constants[slot].noted_at = constants[slot].noted;
    return constants[slot].real;
}
inline std::int32_t constant_integer(int slot) {
    *constants[slot].noted_at = constants[slot].noted;
    return constants[slot].integer;
}

// Who answers a read of a channel of the group: the device, a constant of
// the scenario, or the scenario otherwise.
enum class Answerer { device, constant, scenario };

// The one place a read of an input goes through: the table of inputs set
// by hand taken when a panel changed it, then who answers.  Only the
// scenario's other answers are made in memory, out of line, so that a
// read the device or a constant answers keeps everything in registers.
inline Answerer answerer(const af::Group& group, std::int32_t channel) {
    if (hand_changed()) [[unlikely]]
        take_table();
    if (!af::has_channel(group, channel)) return Answerer::device;
    const int slot = scenario::slot_of(group, channel);
    return !covered[slot] ? Answerer::device : constant[slot] ? Answerer::constant : Answerer::scenario;
}

}  // namespace scenario_library
