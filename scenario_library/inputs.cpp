// The scenario library's inputs: the scenario's answers for the inputs it
// covers, the fixed device's for every other channel, or the answer set by
// hand from a panel; each published in the live block.
#include "device/device_operations.h"
#include "scenario_library/library_state.h"

namespace appareil {

using scenario::AnswerFrom;
using scenario_library::current;

namespace {

// A channel that does not exist is no input: the call is published alone.
template <class T>
T not_an_input(std::int32_t channel, T answered) {
    scenario_library::note_entry(scenario_library::call_number, current, channel, double(answered));
    return answered;
}

}  // namespace

// The answer is read field by field, never copied whole: the fields are
// written one at a time, and a whole copy of them would wait on each.
std::int32_t ea(std::int32_t channel) {
    scenario::Answer a;
    scenario_library::read(af::analog_inputs, channel, &a);
    if (a.source == AnswerFrom::device) {
        if (!af::has_channel(af::analog_inputs, channel)) return not_an_input(channel, fixed::ea(channel));
        return scenario_library::noted_integer(channel, channel, current, a.source, fixed::ea(channel));
    }
    return scenario_library::noted_integer(channel, channel, current, a.source,
                                           a.source == AnswerFrom::absent ? af::absent_int : a.integer);
}

double ead(std::int32_t channel) {
    scenario::Answer a;
    scenario_library::read(af::analog_inputs, channel, &a);
    if (a.source == AnswerFrom::device) {
        if (!af::has_channel(af::analog_inputs, channel)) return not_an_input(channel, fixed::ead(channel));
        return scenario_library::noted_real(channel, current, a.source, fixed::ead(channel));
    }
    return scenario_library::noted_real(channel, current, a.source,
                                        a.source == AnswerFrom::absent ? af::absent_real : a.real);
}

std::int32_t eb(std::int32_t channel) {
    scenario::Answer a;
    scenario_library::read(af::binary_inputs, channel, &a);
    if (a.source == AnswerFrom::device) {
        if (!af::has_channel(af::binary_inputs, channel)) return not_an_input(channel, fixed::eb(channel));
        return scenario_library::noted_integer(scenario::slot_of(af::binary_inputs, channel), channel, current,
                                               a.source, fixed::eb(channel));
    }
    return scenario_library::noted_integer(scenario::slot_of(af::binary_inputs, channel), channel, current, a.source,
                                           a.source == AnswerFrom::absent ? af::absent_int : a.integer);
}

}  // namespace appareil
