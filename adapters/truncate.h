// T: a real as a channel number or integer value.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace appareil {

// Truncation toward zero, saturating at the ends of the 32-bit range, NaN
// giving 0 (the conversion Java and WebAssembly call saturating).  NaN is
// ruled out first, with a quiet comparison, so that no comparison or
// conversion here can raise an exception in a host that unmasked them.
inline std::int32_t truncate(double r) {
    if (std::isnan(r)) return 0;
    if (r >= 2147483647.0) return std::numeric_limits<std::int32_t>::max();
    if (r <= -2147483648.0) return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(r);
}

}  // namespace appareil
