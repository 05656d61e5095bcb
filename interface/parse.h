// P: the number at the start of a text, the same on every platform and in
// every locale.
#pragma once

#include <cstddef>
#include <cstdint>

#include <fast_float/fast_float.h>

namespace af {

namespace parse_detail {

inline bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Exact binary64 powers of ten.
constexpr double exact_powers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                   1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                   1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr std::uint64_t largest_exact_integer = std::uint64_t{1} << 53;
// An exponent is read up to this, which no text's leading or trailing
// zeros can make up for (they shift it by at most the text's length), and
// which leaves the sums below far from overflow.
constexpr std::int64_t exponent_limit = 1'000'000'000'000'000;

// An integer of at most 53 bits as a binary64, exactly.  A 32-bit processor
// has no SSE2 conversion from 64 bits (the compiler goes through the x87
// and memory), so the halves are converted and put together, each step
// exact: in the 32-bit Windows benchmark sadstr went from about 105 ns to
// 60 and eadstr from 46 to 40.
inline double exact_double(std::uint64_t m) {
    if (m < (std::uint64_t{1} << 31)) return static_cast<double>(static_cast<std::int32_t>(m));
    const auto high = static_cast<std::int32_t>(m >> 32);  // below 2^21
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(m) ^ 0x80000000u);
    return static_cast<double>(high) * 4294967296.0 + (static_cast<double>(low) + 2147483648.0);
}

// m·10^e in one correctly rounded operation when both factors are exact
// binary64 values, else a negative number (no text's value is negative
// here: the sign is applied by the caller).  Doing this case here, in SSE2
// arithmetic, keeps it off any x87 code of the runtime's, which a host with
// 64-bit x87 precision would round twice.
inline double exact_product(std::uint64_t m, std::int64_t e) {
    if (m > largest_exact_integer || e < -22) return -1.0;
    if (e <= 22) {
        const double x = exact_double(m);
        return e >= 0 ? x * exact_powers[e] : x / exact_powers[-e];
    }
    // A short mantissa with a large exponent: move powers of ten into the
    // integer while it stays exact.
    for (; e > 22; --e) {
        if (m > largest_exact_integer / 10) return -1.0;
        m *= 10;
    }
    return exact_double(m) * exact_powers[22];
}

// The general case, correctly rounded at any length by fast_float, which
// needs nothing of a runtime library: ±0 or infinity past the binary64
// range.  It is given only the number already read (digits, a fraction, an
// exponent), never a sign or the words for infinity and NaN, which it would
// take.  Its exponent stops growing near 2.7·10^9, which only a text of
// gigabytes of zeros could make up for.  Out of line and apart from the
// fast cases, so that their value never goes through memory: on 32-bit x86
// a real whose address is taken is moved in halves, which the processor
// cannot forward to the next full read.
[[gnu::noinline]] inline double general_value(const char* start, const char* end) {
    double value = 0.0;
    fast_float::from_chars(start, end, value, fast_float::chars_format::general);
    return value;
}

// The value of a number whose parts are known: its digits from `start`,
// with an optional fraction after '.', up to `exponent_at`, where an
// exponent's letter begins or the number ends; the number ends at `end`.
// Any length and any exponent.  Out of line: the texts hosts write take
// the short way in parse.
[[gnu::noinline]] inline double any_value(const char* start, const char* exponent_at, const char* end) {
    const char* p = start;
    while (is_digit(*p)) ++p;
    const char* const whole_end = p;
    const char* fraction = p;
    if (*p == '.') ++p, fraction = p;
    const char* const fraction_end = exponent_at;

    std::int64_t exponent = 0;
    if (exponent_at < end) {
        const char* q = exponent_at + 1;
        const bool negative_exponent = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        for (; q < end; ++q)
            if (exponent < exponent_limit) exponent = exponent * 10 + (*q - '0');
        if (negative_exponent) exponent = -exponent;
    }

    // The significant digits, from the first non-zero one; zero digits
    // read as zero.
    const char* first = start;
    while (first < whole_end && *first == '0') ++first;
    std::int64_t digits = (whole_end - first) + (fraction_end - fraction);
    if (first == whole_end) {
        for (first = fraction; first < fraction_end && *first == '0';) ++first;
        digits = fraction_end - first;
    }
    if (digits == 0) return 0.0;
    if (digits > 19) return general_value(start, end);
    // The digits as an integer, the first nine in 32 bits: a 32-bit
    // processor multiplies 64 bits in three steps.
    std::uint32_t head = 0;
    const char* q = first;
    for (int n = 0; n < 9 && q < fraction_end; ++q)
        if (*q != '.') head = head * 10 + unsigned(*q - '0'), ++n;
    std::uint64_t mantissa = head;
    for (; q < fraction_end; ++q)
        if (*q != '.') mantissa = mantissa * 10 + unsigned(*q - '0');
    const double value = exact_product(mantissa, exponent - (fraction_end - fraction));
    return value < 0 ? general_value(start, end) : value;
}

// The short way's bounds: nine digits are below 2^31, which a 32-bit
// processor converts in one instruction, and an exponent read in 32 bits
// stops below 10^9.
inline constexpr std::size_t short_digits = 9;
inline constexpr int short_exponent_limit = 100'000'000;

}  // namespace parse_detail

// Leading white space, an optional sign, decimal digits with an optional
// fraction after '.', an optional exponent; the rest of the text is ignored.
// The value is the correctly rounded binary64 of the decimal read, ±infinity
// past the binary64 range.  A text that does not begin with a number, and a
// null pointer, read as 0.0.  Hexadecimal numbers and the words for infinity
// and NaN are not numbers here.
// *end is where the number ends, or the text itself when it holds none.
//
// The number is read in one pass in 32-bit arithmetic; a number of at most
// nine significant digits whose scale is within the exact powers of ten is
// then one operation, and any other goes to any_value.  On 32-bit x86
// every 64-bit counter takes two of the seven registers, and each one
// kept here cost the 32-bit text forms their spills.
inline double parse(const char* text, const char** end_of_number) {
    using namespace parse_detail;
    *end_of_number = text;
    if (!text) return 0.0;
    const char* p = text;
    while (is_space(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;

    // The digits as one integer, and how many there are from the first
    // non-zero one.  Past nine the integer wraps, first at the tenth digit,
    // which counts by the integer before it: the count never falls short.
    // Counted in a size, which no text's length can make wrap.
    const char* const start = p;
    std::uint32_t integer = 0;
    std::size_t significant = 0;
    const auto take_digit = [&](unsigned digit) {
        significant += (integer | digit) != 0;
        integer = integer * 10 + digit;
    };
    for (; is_digit(*p); ++p) take_digit(unsigned(*p - '0'));
    const char* fraction = p;
    if (*p == '.') {
        fraction = ++p;
        for (; is_digit(*p); ++p) take_digit(unsigned(*p - '0'));
    }
    const char* const exponent_at = p;
    if (p == start || (p == start + 1 && *start == '.')) return 0.0;  // not one digit

    int exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool negative_exponent = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            for (; is_digit(*q); ++q)
                if (exponent < short_exponent_limit) exponent = exponent * 10 + (*q - '0');
            if (negative_exponent) exponent = -exponent;
            p = q;
        }
    }
    *end_of_number = p;

    double value;
    if (const std::ptrdiff_t fraction_digits = exponent_at - fraction;
        significant <= short_digits && fraction_digits <= 22) {
        // Both factors exact: one correctly rounded operation.
        const int scale = exponent - int(fraction_digits);
        const double x = static_cast<double>(static_cast<std::int32_t>(integer));
        if (scale >= 0 && scale <= 22) value = x * exact_powers[scale];
        else if (scale < 0 && scale >= -22) value = x / exact_powers[-scale];
        else value = any_value(start, exponent_at, p);
    } else {
        value = any_value(start, exponent_at, p);
    }
    return negative ? -value : value;
}

inline double parse(const char* text) {
    const char* end;
    return parse(text, &end);
}

}  // namespace af
