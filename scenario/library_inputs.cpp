// The scenario library's inputs: the scenario's answers for the inputs it
// covers, the fixed device's for every other channel.
#include "device/device_operations.h"
#include "scenario/library.h"

namespace appareil {

using scenario::Source;

// The answer is read field by field, never copied whole: the fields are
// written one at a time, and a whole copy of them would wait on each.
std::int32_t ea(std::int32_t channel) {
    scenario::Answer a;
    scenario_library::read(af::analog_inputs, channel, &a);
    if (a.source == Source::device) return fixed::ea(channel);
    return a.source == Source::absent ? af::absent_int : a.integer;
}

double ead(std::int32_t channel) {
    scenario::Answer a;
    scenario_library::read(af::analog_inputs, channel, &a);
    if (a.source == Source::device) return fixed::ead(channel);
    return a.source == Source::absent ? af::absent_real : a.real;
}

std::int32_t eb(std::int32_t channel) {
    scenario::Answer a;
    scenario_library::read(af::binary_inputs, channel, &a);
    if (a.source == Source::device) return fixed::eb(channel);
    return a.source == Source::absent ? af::absent_int : a.integer;
}

}  // namespace appareil
