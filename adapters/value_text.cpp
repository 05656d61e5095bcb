#include "value_text.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "state.h"

namespace appareil {

namespace {

// The rounding to binary32, raising no exception even where the host
// unmasked them.  Past the last value that rounds to the largest finite
// binary32 the result is an infinity; below 2^-30 the binary32 value, be it
// zero or not, prints as 0.000000 with the sign of the value, so a signed
// zero prints the same and no underflow is raised.
double as_binary32(double value) {
    if (std::isnan(value)) return value;
    const double magnitude = std::fabs(value);
    if (magnitude >= 0x1.ffffffp127) return std::copysign(std::numeric_limits<double>::infinity(), value);
    if (magnitude < 0x1p-30) return std::copysign(0.0, value);
    return static_cast<float>(value);
}

}  // namespace

const char* value_text(double value) {
    const double rounded = as_binary32(value);
    char* const last = result_text + result_text_size - 1;  // room for the NUL
    auto written = std::to_chars(result_text, last, rounded, std::chars_format::fixed, 6);
    if (written.ec != std::errc{})
        written = std::to_chars(result_text, last, rounded, std::chars_format::scientific, 6);
    *written.ptr = '\0';
    return result_text;
}

}  // namespace appareil
