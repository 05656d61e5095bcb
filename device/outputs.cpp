// Outputs: a write is only remembered, so that the host reads it back.
#include <cstdint>

#include "device/device_operations.h"
#include "device/state.h"
#include "device/texts.h"

namespace appareil {

namespace {
bool is_output(std::int32_t channel) { return af::has_channel(af::analog_outputs, channel); }
bool is_relay(std::int32_t channel) { return af::has_channel(af::relays, channel); }
}  // namespace

std::int32_t sa(std::int32_t channel, std::int32_t value) {
    if (!is_output(channel)) return af::absent_int;
    sa_value = value;
    return value;
}

const char* nsa(std::int32_t channel) {
    return is_output(channel) ? texts::analog_output : texts::empty_name;
}

double sad(std::int32_t channel, double value) {
    if (!is_output(channel)) return af::absent_real;
    sad_value = value;
    return value;
}

const char* nsad(std::int32_t channel) {
    return is_output(channel) ? texts::analog_output_real : texts::empty_name;
}

std::int32_t rsa(std::int32_t channel) {
    return is_output(channel) ? sa_value : af::absent_int;
}

double rsad(std::int32_t channel) {
    return is_output(channel) ? sad_value : af::absent_real;
}

// The result is the value as passed, for every channel, and only the four
// relays are ever stored.
std::int32_t sb(std::int32_t channel, std::int32_t value) {
    if (is_relay(channel)) sb_state[channel] = value != 0;
    return value;
}

const char* nsb(std::int32_t channel) {
    return texts::name_in(texts::relays, channel);
}

std::int32_t rsb(std::int32_t channel) {
    return is_relay(channel) ? sb_state[channel] : af::absent_int;
}

}  // namespace appareil
