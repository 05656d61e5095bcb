#include "parse.h"

#include <charconv>
#include <cstdint>
#include <limits>

namespace appareil {

namespace {

bool is_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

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
double exact_double(std::uint64_t m) {
    if (m < (std::uint64_t{1} << 31)) return static_cast<double>(static_cast<std::int32_t>(m));
    const auto high = static_cast<std::int32_t>(m >> 32);  // below 2^21
    const auto low = static_cast<std::int32_t>(static_cast<std::uint32_t>(m) ^ 0x80000000u);
    return static_cast<double>(high) * 4294967296.0 + (static_cast<double>(low) + 2147483648.0);
}

// m·10^e in one correctly rounded operation when both factors are exact
// binary64 values; false when they are not.  Doing this case here, in SSE2
// arithmetic, keeps it off any x87 code of the runtime's, which a host with
// 64-bit x87 precision would round twice.
bool exact_product(std::uint64_t m, std::int64_t e, double* value) {
    if (m > largest_exact_integer) return false;
    if (e >= -22 && e <= 22) {
        const double x = exact_double(m);
        *value = e >= 0 ? x * exact_powers[e] : x / exact_powers[-e];
        return true;
    }
    if (e < -22) return false;
    // A short mantissa with a large exponent: move powers of ten into the
    // integer while it stays exact.
    for (; e > 22; --e) {
        if (m > largest_exact_integer / 10) return false;
        m *= 10;
    }
    *value = exact_double(m) * exact_powers[22];
    return true;
}

}  // namespace

double parse(const char* text, const char** end_of_number) {
    *end_of_number = text;
    if (!text) return 0.0;
    const char* p = text;
    while (is_space(*p)) ++p;
    const bool negative = *p == '-';
    if (*p == '+' || *p == '-') ++p;

    // Scan the number: its digits as an integer while they fit, the power of
    // ten that scales them, and where the first significant digit stands.
    const char* const start = p;
    std::uint64_t mantissa = 0;
    int significant = 0;           // digits from the first non-zero one
    std::int64_t scale = 0;        // value = mantissa·10^scale while exact
    std::int64_t magnitude = 0;    // the first significant digit is 10^(magnitude-1)
    bool any_digit = false;
    for (; is_digit(*p); ++p) {
        any_digit = true;
        if (significant == 0 && *p == '0') continue;
        if (significant < 19) mantissa = mantissa * 10 + unsigned(*p - '0');
        else ++scale;
        ++significant;
        ++magnitude;
    }
    if (*p == '.') {
        for (++p; is_digit(*p); ++p) {
            any_digit = true;
            if (significant == 0 && *p == '0') {
                --magnitude;
                --scale;
                continue;
            }
            if (significant < 19) {
                mantissa = mantissa * 10 + unsigned(*p - '0');
                --scale;
            }
            ++significant;
        }
    }
    if (!any_digit) return 0.0;

    std::int64_t exponent = 0;
    if (*p == 'e' || *p == 'E') {
        const char* q = p + 1;
        const bool negative_exponent = *q == '-';
        if (*q == '+' || *q == '-') ++q;
        if (is_digit(*q)) {
            for (; is_digit(*q); ++q)
                if (exponent < exponent_limit) exponent = exponent * 10 + (*q - '0');
            if (negative_exponent) exponent = -exponent;
            p = q;
        }
    }
    const char* const end = p;
    *end_of_number = end;

    // Zero digits read as zero; the exact cases are done here, the general
    // case is correctly rounded at any length by the standard library.
    double value = 0.0;
    if (significant != 0 &&
        !(significant <= 19 && exact_product(mantissa, scale + exponent, &value))) {
        const auto result = std::from_chars(start, end, value, std::chars_format::general);
        if (result.ec == std::errc::result_out_of_range)
            value = magnitude + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    }
    return negative ? -value : value;
}

}  // namespace appareil
