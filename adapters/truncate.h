// T: a real as a channel number or integer value.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

namespace appareil {

// Truncation toward zero, saturating at the ends of the 32-bit range, NaN
// giving 0 (the conversion Java and WebAssembly call saturating).  The range
// is told from the bits, so that no comparison or conversion here can raise
// an exception in a host that unmasked them, and the common case costs one
// test.
inline std::int32_t truncate(double r) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(r);
    const std::uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFF;
    if (magnitude < 0x41E0000000000000) return static_cast<std::int32_t>(r);  // |r| < 2^31
    if (magnitude > 0x7FF0000000000000) return 0;                               // NaN
    return bits >> 63 ? std::numeric_limits<std::int32_t>::min()
                      : std::numeric_limits<std::int32_t>::max();
}

}  // namespace appareil
