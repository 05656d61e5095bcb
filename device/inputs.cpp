// Identity and inputs: pure functions of the channel number.
#include <bit>
#include <cstdint>

#include "operations.h"
#include "state.h"
#include "texts.h"

namespace appareil {

namespace {

// 3·n and -n wrap in two's complement, as the device always has; doing it
// in unsigned arithmetic keeps the wrap defined.
std::int32_t wrapping_times3(std::int32_t n) {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(n) * 3u);
}
std::int32_t wrapping_negate(std::int32_t n) {
    return static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(n));
}

// The binary64 nearest 5.55, named by its bits so no compiler can round it
// differently.
constexpr double volts_per_step = std::bit_cast<double>(0x4016333333333333ull);

}  // namespace

const char* titre() { return texts::titre; }
const char* detail() { return texts::detail; }

std::int32_t ea(std::int32_t channel) {
    return channel >= 3 ? absent_int : wrapping_times3(channel);
}

const char* nea(std::int32_t channel) {
    return texts::name_in(texts::analog_inputs, channel);
}

// The negation is done on the integer so that channel 0 gives +0.0.
double ead(std::int32_t channel) {
    if (channel >= 3) return absent_real;
    return static_cast<double>(wrapping_negate(channel)) * volts_per_step;
}

const char* nead(std::int32_t channel) { return nea(channel); }

std::int32_t eb(std::int32_t channel) {
    return channel == 0 || channel == 1 ? channel : absent_int;
}

const char* neb(std::int32_t channel) {
    return texts::name_in(texts::binary_inputs, channel);
}

}  // namespace appareil
