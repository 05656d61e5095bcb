// The scenario library's own state, which its inputs and its exports
// share: the scenario it follows, and the call being made.
#pragma once

#include "interface/exports.h"
#include "interface/layout.h"
#include "scenario/call_lock.h"
#include "scenario/scenario.h"

namespace scenario_library {

// Reads the scenario, once: the file APPAREIL_FICTIF_SCENARIO names, else
// appareil_fictif_scenario.yaml beside the library.  Null when there is no
// scenario to follow, having said why: the library then answers as the
// device does.
scenario::Scenario* load();

// The scenario, read at the first call of any export.
inline scenario::Scenario* followed() {
    static scenario::Scenario* const scenario = load();
    return scenario;
}

// What the scenario makes of each call, set when it is read: each
// export's latency, and which of the device's inputs it covers.  Kept
// here, so that a call costs an increment.
extern constinit std::int64_t latency_ns[af::export_count];
extern constinit bool covered[scenario::slot_count];
// Which of them compute with the C library's mathematical functions.
extern constinit bool x87_guarded[scenario::slot_count];

// The calls one at a time, and under the lock: the call being made (the
// inputs answer in its form), and the calls and reads counted so far.
extern constinit CallLock lock;
extern constinit af::Export current;
extern constinit double calls;
extern constinit double reads;

// Waits until the export's latency has passed.
void wait_for(std::int64_t nanoseconds);

// A call of an export, from its start to its return, when there is a
// scenario: held for its latency, then counted and run under the lock.
class Call {
public:
    explicit Call(af::Export export_number) {
        if (!followed()) return;
        if (latency_ns[export_number]) [[unlikely]]
            wait_for(latency_ns[export_number]);
        lock.lock();
        locked_ = true;
        current = export_number;
        calls += 1;
        reads += scenario::export_forms[export_number] != scenario::Form::none;
    }
    ~Call() {
        if (locked_) lock.unlock();
    }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

private:
    bool locked_ = false;
};

// The scenario's answer for an input it covers, in the form being called.
void answer(int slot, scenario::Answer* answer);

// The one place a read of an input goes through: the scenario's answer
// for a channel of the group, or the source device when the device answers
// it.
inline void read(const af::Group& group, std::int32_t channel, scenario::Answer* a) {
    a->source = scenario::Source::device;
    if (af::has_channel(group, channel) && covered[scenario::slot_of(group, channel)])
        answer(scenario::slot_of(group, channel), a);
}

}  // namespace scenario_library
