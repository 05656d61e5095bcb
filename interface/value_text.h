// The text of a value result: the value rounded to binary32, in "%f" form.
#pragma once

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string_view>

namespace af {

// Every value text fits in this with its NUL.
inline constexpr int value_text_size = 40;

namespace value_text_detail {

// The rounding to binary32, raising no exception even where the host
// unmasked them.  Past the last value that rounds to the largest finite
// binary32 the result is an infinity; below 2^-30 the binary32 value, be it
// zero or not, prints as 0.000000 with the sign of the value, so a signed
// zero prints the same and no underflow is raised.
inline float as_binary32(double value) {
    if (std::isnan(value)) return static_cast<float>(value);
    // Compared with both signs rather than through fabs, which the 32-bit
    // compiler does on the x87 through memory: a tenth of a text form's time.
    constexpr double overflow = 0x1.ffffffp127, tiny = 0x1p-30;
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (value >= overflow) return inf;
    if (value <= -overflow) return -inf;
    if (value < tiny && value > -tiny) return std::signbit(value) ? -0.0f : 0.0f;
    return static_cast<float>(value);
}

// The "%f" text of a binary32 value below 2^63, exactly as printf rounds it:
// the whole part, and the fraction times 10^6 rounded half to even (the
// whole part's millions are even, so the tie goes the same way as for the
// value times 10^6).  Kept in 32-bit numbers wherever they fit, so that the
// 32-bit DLL makes no 64-bit division.  It halved the cost of a text form
// in the benchmark, against the general conversion.  False for larger
// values, infinities and NaN.
inline bool write_fixed(float value, char* out, char* last, char** end) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int biased = int(bits >> 23 & 0xFF);
    if (biased == 0xFF) return false;
    const std::uint32_t mantissa = biased ? (bits & 0x7FFFFF) | 0x800000 : bits & 0x7FFFFF;
    const int exponent = (biased ? biased : 1) - 150;  // value = mantissa·2^exponent
    std::uint64_t whole = 0;
    std::uint32_t micro = 0;
    if (exponent >= 0) {
        if (exponent > 39) return false;
        whole = std::uint64_t(mantissa) << exponent;
    } else if (const int shift = -exponent; shift <= 32) {
        // The fraction as 32-bit fixed point: its millionths are the high
        // word of one 32-by-32-bit product and the rest its low word, which
        // a 32-bit processor computes without a 64-bit shift.
        whole = shift < 24 ? mantissa >> shift : 0;
        const std::uint32_t fraction = shift < 24 ? mantissa & ((std::uint32_t{1} << shift) - 1) : mantissa;
        const std::uint64_t scaled = std::uint64_t(fraction << (32 - shift)) * 1'000'000;
        micro = std::uint32_t(scaled >> 32);
        const std::uint32_t rest = std::uint32_t(scaled);
        if (rest > 0x80000000u || (rest == 0x80000000u && (micro & 1))) ++micro;
        if (micro == 1'000'000) micro = 0, ++whole;
    } else if (shift < 64) {
        const std::uint64_t scaled = std::uint64_t(mantissa) * 1'000'000;  // below 2^44
        std::uint64_t q = scaled >> shift;
        const std::uint64_t rest = scaled & ((std::uint64_t{1} << shift) - 1);
        const std::uint64_t half = std::uint64_t{1} << (shift - 1);
        if (rest > half || (rest == half && (q & 1))) ++q;
        micro = std::uint32_t(q);
    }
    if (bits >> 31) *out++ = '-';
    out = whole >> 32 ? std::to_chars(out, last, whole).ptr : std::to_chars(out, last, std::uint32_t(whole)).ptr;
    *out++ = '.';
    for (int i = 5; i >= 0; --i, micro /= 10) out[i] = char('0' + micro % 10);
    *end = out + 6;
    return true;
}

// The decimal digits of a binary32 value of 2^63 or more, an integer below
// 2^128: the mantissa shifted into four 32-bit words, divided down by 10^9.
// Returns how many digits were written to `digits`, most significant first.
inline int integer_digits(std::uint32_t mantissa, int exponent, char* digits) {
    std::uint32_t words[4] = {};  // least significant first
    const int word = exponent / 32, bit = exponent % 32;
    words[word] = mantissa << bit;
    if (bit && word + 1 < 4) words[word + 1] = std::uint32_t(std::uint64_t(mantissa) >> (32 - bit));
    char reversed[40];
    int count = 0;
    for (bool more = true; more;) {
        std::uint64_t rest = 0;
        more = false;
        for (int i = 3; i >= 0; --i) {
            const std::uint64_t part = rest << 32 | words[i];
            words[i] = std::uint32_t(part / 1'000'000'000);
            rest = part % 1'000'000'000;
            more = more || words[i];
        }
        for (int i = 0; i < 9 && (more || rest); ++i, rest /= 10) reversed[count++] = char('0' + rest % 10);
    }
    for (int i = 0; i < count; ++i) digits[i] = reversed[count - 1 - i];
    return count;
}

// The "%f" text of a binary32 value of 2^63 or more when it fits the buffer,
// else its "%e" text, from the value's exact digits (rounded half to even
// in the "%e" form, as printf rounds).  Written by hand because the general
// conversions' tables for such values were most of the 32-bit DLL.
inline char* write_large(float value, char* out, char* last) {
    const std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const int exponent = int(bits >> 23 & 0xFF) - 150;
    char digits[40] = {};  // all written before read; zeroed for the compiler, which cannot tell
    const int count = integer_digits((bits & 0x7FFFFF) | 0x800000, exponent, digits);
    if (bits >> 31) *out++ = '-';
    if (out + count + 7 <= last) {
        for (int i = 0; i < count; ++i) *out++ = digits[i];
        for (const char c : std::string_view(".000000")) *out++ = c;
        return out;
    }
    // Seven significant digits (count is 19 or more here), rounded half to
    // even on the exact rest: above, below or at half of the last digit kept.
    int rest = digits[7] - '5';
    for (int i = 8; i < count && rest == 0; ++i) rest = digits[i] != '0';
    int power = count - 1;
    if (rest > 0 || (rest == 0 && (digits[6] - '0') % 2)) {
        int i = 6;
        for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
        if (i >= 0) ++digits[i];
        else digits[0] = '1', ++power;  // 9.9999995e38 and the like: 1.000000e+39
    }
    *out++ = digits[0];
    *out++ = '.';
    for (int i = 1; i < 7; ++i) *out++ = digits[i];
    *out++ = 'e';
    *out++ = '+';
    return std::to_chars(out, last, power).ptr;
}

}  // namespace value_text_detail

// Rounds the value to binary32 and writes its "%f" text (as the C library
// writes it in the C locale) into `text`, which has room for
// value_text_size bytes; a text that would not fit is written in the "%e"
// form instead.  Returns `text`.
inline const char* value_text(double value, char* text) {
    using namespace value_text_detail;
    const float rounded = as_binary32(value);
    char* const last = text + value_text_size - 1;  // room for the NUL
    char* end = text;
    if (std::isnan(rounded)) {
        for (const char* c = std::signbit(rounded) ? "-nan" : "nan"; *c; ++c) *end++ = *c;
    } else if (std::isinf(rounded)) {
        for (const char* c = rounded < 0 ? "-inf" : "inf"; *c; ++c) *end++ = *c;
    } else if (!write_fixed(rounded, text, last, &end)) {
        end = write_large(rounded, text, last);
    }
    *end = '\0';
    return text;
}

}  // namespace af
