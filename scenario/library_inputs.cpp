// The scenario library's inputs: the scenario's answers for the inputs it
// covers, the fixed device's for every other channel.
#include "device/device_operations.h"
#include "scenario/library.h"

namespace appareil {

using scenario::Source;

std::int32_t ea(std::int32_t channel) {
    Source source;
    std::int32_t integer;
    scenario_library::read(af::analog_inputs, channel, &source, &integer);
    if (source == Source::device) return fixed::ea(channel);
    return source == Source::absent ? af::absent_int : integer;
}

double ead(std::int32_t channel) {
    Source source;
    std::int32_t integer;
    const double value = scenario_library::read(af::analog_inputs, channel, &source, &integer);
    if (source == Source::device) return fixed::ead(channel);
    return source == Source::absent ? af::absent_real : value;
}

std::int32_t eb(std::int32_t channel) {
    Source source;
    std::int32_t integer;
    scenario_library::read(af::binary_inputs, channel, &source, &integer);
    if (source == Source::device) return fixed::eb(channel);
    return source == Source::absent ? af::absent_int : integer;
}

}  // namespace appareil
