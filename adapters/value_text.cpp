#include "value_text.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>

#include "state.h"

namespace appareil {

namespace {

// The rounding to binary32, raising no exception even where the host
// unmasked them.  Past the last value that rounds to the largest finite
// binary32 the result is an infinity; below 2^-30 the binary32 value, be it
// zero or not, prints as 0.000000 with the sign of the value, so a signed
// zero prints the same and no underflow is raised.
float as_binary32(double value) {
    if (std::isnan(value)) return static_cast<float>(value);
    const double magnitude = std::fabs(value);
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (magnitude >= 0x1.ffffffp127) return std::signbit(value) ? -inf : inf;
    if (magnitude < 0x1p-30) return std::signbit(value) ? -0.0f : 0.0f;
    return static_cast<float>(value);
}

// The "%f" text of a binary32 value below 2^63, exactly as printf rounds it:
// the value times 10^6, rounded half to even, is an integer that fits 64
// bits, and its digits are the text.  It halved the cost of a text form in
// the benchmark, against the general conversion.  False for larger values,
// infinities and NaN.
bool write_fixed(float value, char* out, char* last, char** end) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int biased = int(bits >> 23 & 0xFF);
    if (biased == 0xFF) return false;
    const std::uint64_t mantissa = biased ? (bits & 0x7FFFFF) | 0x800000 : bits & 0x7FFFFF;
    const int exponent = (biased ? biased : 1) - 150;  // value = mantissa·2^exponent
    std::uint64_t whole, micro;
    if (exponent >= 0) {
        if (exponent > 39) return false;
        whole = mantissa << exponent;
        micro = 0;
    } else {
        const std::uint64_t scaled = mantissa * 1'000'000;  // below 2^44
        const int shift = -exponent;
        std::uint64_t q = 0;
        if (shift < 64) {
            q = scaled >> shift;
            const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
            const std::uint64_t half = std::uint64_t{1} << (shift - 1);
            if (rest > half || (rest == half && (q & 1))) ++q;
        }
        whole = q / 1'000'000;
        micro = q % 1'000'000;
    }
    if (bits >> 31) *out++ = '-';
    out = std::to_chars(out, last, whole).ptr;
    *out++ = '.';
    for (int i = 5; i >= 0; --i, micro /= 10) out[i] = char('0' + micro % 10);
    *end = out + 6;
    return true;
}

}  // namespace

const char* value_text(double value) {
    const float rounded = as_binary32(value);
    char* const last = result_text + result_text_size - 1;  // room for the NUL
    char* end;
    if (!write_fixed(rounded, result_text, last, &end)) {
        auto written = std::to_chars(result_text, last, double(rounded), std::chars_format::fixed, 6);
        if (written.ec != std::errc{})
            written = std::to_chars(result_text, last, double(rounded), std::chars_format::scientific, 6);
        end = written.ptr;
    }
    *end = '\0';
    return result_text;
}

}  // namespace appareil
