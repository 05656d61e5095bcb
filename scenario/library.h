// The scenario library's own state, which its inputs and its exports
// share: the scenario it follows and the export being called.
#pragma once

#include "interface/exports.h"
#include "interface/layout.h"
#include "scenario/scenario.h"

namespace scenario_library {

// The export being called: the inputs answer in its form.
extern constinit af::Export current;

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

// What the scenario makes of each call, set when it is read: the calls
// counted so far, each export's latency, and which of the device's
// inputs it covers.  Kept here, so that a call costs an increment.
extern constinit double calls;
extern constinit std::int64_t latency_ns[af::export_count];
extern constinit bool covered[scenario::slot_count];
// Which of them compute with the C library's mathematical functions.
extern constinit bool x87_guarded[scenario::slot_count];

// Waits until the export's latency has passed.
void wait_for(std::int64_t nanoseconds);

inline void before_call(af::Export export_number) {
    current = export_number;
    if (!followed()) return;
    calls += 1;
    if (latency_ns[export_number]) [[unlikely]]
        wait_for(latency_ns[export_number]);
}

// The scenario's answer for an input it covers, in the form being called.
void answer(int slot, scenario::Answer* answer);

// The scenario's answer for a channel of the group; the source device
// when the device answers it.
inline void read(const af::Group& group, std::int32_t channel, scenario::Answer* a) {
    a->source = scenario::Source::device;
    if (af::has_channel(group, channel) && covered[scenario::slot_of(group, channel)])
        answer(scenario::slot_of(group, channel), a);
}

}  // namespace scenario_library
