// The scenario library's inputs: the scenario's answers for the inputs it
// covers, the fixed device's for every other channel, or the answer set by
// hand from a panel; each published in the live block.
#include "device/device_operations.h"
#include "scenario_library/library_state.h"

namespace appareil {

using scenario::AnswerFrom;
using scenario_library::Answerer;
using scenario_library::current;

namespace {

// A channel that does not exist is no input: the call is published alone.
template <class T>
T not_an_input(std::int32_t channel, T answered) {
    scenario_library::note_entry(scenario_library::call_number, current, channel, double(answered));
    return answered;
}

}  // namespace

// The scenario's answer, other than a constant's, in the integer or the
// real forms, which may still be the device's (`device`).  The answer is
// read field by field, never copied whole: the fields are written one at
// a time, and a whole copy of them would wait on each.
[[gnu::noinline]] std::int32_t scenario_integer(int slot, std::int32_t channel, std::int32_t device) {
    scenario::Answer a;
    scenario_library::varying_answer(slot, &a);
    return scenario_library::noted_integer(slot, channel, current, a.source,
                                           a.source == AnswerFrom::device   ? device
                                           : a.source == AnswerFrom::absent ? af::absent_int
                                                                            : a.integer);
}

[[gnu::noinline]] double scenario_real(int slot, double device) {
    scenario::Answer a;
    scenario_library::varying_answer(slot, &a);
    return scenario_library::noted_real(slot, current, a.source,
                                        a.source == AnswerFrom::device   ? device
                                        : a.source == AnswerFrom::absent ? af::absent_real
                                                                         : a.real);
}

std::int32_t ea(std::int32_t channel) {
    switch (scenario_library::answerer(af::analog_inputs, channel)) {
        case Answerer::constant:
            return scenario_library::noted_integer(channel, channel, current, AnswerFrom::value,
                                                   scenario_library::constant_integer(channel));
        case Answerer::scenario: return scenario_integer(channel, channel, fixed::ea(channel));
        case Answerer::device: break;
    }
    if (!af::has_channel(af::analog_inputs, channel)) [[unlikely]]
        return not_an_input(channel, fixed::ea(channel));
    return scenario_library::noted_integer(channel, channel, current, AnswerFrom::device, fixed::ea(channel));
}

double ead(std::int32_t channel) {
    switch (scenario_library::answerer(af::analog_inputs, channel)) {
        case Answerer::constant:
            return scenario_library::noted_real(channel, current, AnswerFrom::value,
                                                scenario_library::constant_real(channel));
        case Answerer::scenario:
            if (scenario_library::plain_real[channel]) return scenario_library::plain_real_read(channel);
            return scenario_real(channel, fixed::ead(channel));
        case Answerer::device: break;
    }
    if (!af::has_channel(af::analog_inputs, channel)) [[unlikely]]
        return not_an_input(channel, fixed::ead(channel));
    return scenario_library::noted_real(channel, current, AnswerFrom::device, fixed::ead(channel));
}

std::int32_t eb(std::int32_t channel) {
    // The slot only once the channel is known to be one: any other channel
    // would overflow it.
    const auto slot = [channel] { return scenario::slot_of(af::binary_inputs, channel); };
    switch (scenario_library::answerer(af::binary_inputs, channel)) {
        case Answerer::constant:
            return scenario_library::noted_integer(slot(), channel, current, AnswerFrom::value,
                                                   scenario_library::constant_integer(slot()));
        case Answerer::scenario: return scenario_integer(slot(), channel, fixed::eb(channel));
        case Answerer::device: break;
    }
    if (!af::has_channel(af::binary_inputs, channel)) [[unlikely]]
        return not_an_input(channel, fixed::eb(channel));
    return scenario_library::noted_integer(slot(), channel, current, AnswerFrom::device, fixed::eb(channel));
}

}  // namespace appareil
