// Identity and inputs: pure functions of the channel number.  The values
// are the fixed device's; a library answers its inputs with them or with
// values of its own.
#include <bit>
#include <cstdint>

#include "device/device_operations.h"
#include "device/state.h"
#include "device/texts.h"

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

// The binary64 nearest 5.55, by its bits: 0x16333333333333 · 2^-50.
constexpr std::uint64_t volts_per_step_bits = 0x4016333333333333ull;
constexpr std::uint64_t fraction_mask = (std::uint64_t{1} << 52) - 1;

// k · 5.55 rounded to the nearest binary64, ties to even, in integer
// arithmetic: the same result whatever rounding mode and exception masks
// the host left in MXCSR, with nothing raised, and without the cost of
// reading or setting MXCSR on every call.  Out of line, so that the
// device's own channels cost a load and no saved register: on 32-bit
// Windows that took ead from 1.6 to 1.05 times a plain call.
[[gnu::noinline]] double times_volts_per_step(std::int32_t k) {
    if (k == 0) return 0.0;
    const std::uint64_t n = k < 0 ? 0 - std::uint64_t(std::int64_t(k)) : std::uint64_t(k);  // at most 2^31
    constexpr std::uint64_t m = (volts_per_step_bits & fraction_mask) | (std::uint64_t{1} << 52);
    if (n == 1) return k < 0 ? -std::bit_cast<double>(volts_per_step_bits) : std::bit_cast<double>(volts_per_step_bits);
    // The exact product n·m, 54 to 84 bits, as high·2^64 + low.
#ifdef __SIZEOF_INT128__
    const unsigned __int128 product = static_cast<unsigned __int128>(n) * m;
    const std::uint64_t low = static_cast<std::uint64_t>(product);
    const std::uint64_t high = static_cast<std::uint64_t>(product >> 64);
#else
    const std::uint64_t low_part = n * (m & 0xFFFFFFFF);  // below 2^63
    const std::uint64_t high_part = n * (m >> 32);        // below 2^52
    const std::uint64_t low = low_part + (high_part << 32);
    const std::uint64_t high = (high_part >> 32) + (low < low_part);
#endif
    int shift = (high ? 64 + std::bit_width(high) : std::bit_width(low)) - 53;  // 1 to 31
    // Rounded to 53 bits, ties to even: add just under half, and the last
    // bit kept, before the bits that go.
    const std::uint64_t kept = (low >> shift) | (high << (64 - shift));
    const std::uint64_t rounding = (std::uint64_t{1} << (shift - 1)) - 1 + (kept & 1);
    const std::uint64_t sum = low + rounding;
    std::uint64_t q = (sum >> shift) | ((high + (sum < low)) << (64 - shift));
    if (q >> 53) q >>= 1, ++shift;
    // n·m·2^-50 = q·2^(shift - 50), q of 53 bits.
    const std::uint64_t exponent = std::uint64_t(shift - 50 + 52 + 1023);
    return std::bit_cast<double>((k < 0 ? std::uint64_t{1} << 63 : 0) | exponent << 52 | (q & fraction_mask));
}

}  // namespace

const char* titre() { return texts::titre; }
const char* detail() { return texts::detail; }

std::int32_t fixed::ea(std::int32_t channel) {
    return channel >= af::analog_input_count ? af::absent_int : wrapping_times3(channel);
}

const char* nea(std::int32_t channel) {
    return texts::name_in(texts::analog_inputs, channel);
}

// The negation is done on the integer so that channel 0 gives +0.0.
// The device's own three channels, the ones hosts read, are answered from
// their products' bits; the rounding in integers is for the rest.
double fixed::ead(std::int32_t channel) {
    static constexpr std::uint64_t own_channels[af::analog_input_count] = {0, 0xC016333333333333, 0xC026333333333333};
    if (channel >= af::analog_input_count) return af::absent_real;
    if (channel >= 0) return std::bit_cast<double>(own_channels[channel]);
    return times_volts_per_step(wrapping_negate(channel));
}

const char* nead(std::int32_t channel) { return nea(channel); }

std::int32_t fixed::eb(std::int32_t channel) {
    return af::has_channel(af::binary_inputs, channel) ? channel : af::absent_int;
}

const char* neb(std::int32_t channel) {
    return texts::name_in(texts::binary_inputs, channel);
}

}  // namespace appareil
