// T: a real as a channel number or integer value.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

namespace af {

// A real's bits without the sign order as the magnitudes do, NaNs above
// infinity.
inline constexpr std::uint64_t magnitude_bits = 0x7FFFFFFFFFFFFFFF;
inline constexpr std::uint64_t bits_of_2_31 = std::bit_cast<std::uint64_t>(2147483648.0);
inline constexpr std::uint64_t bits_of_infinity =
    std::bit_cast<std::uint64_t>(std::numeric_limits<double>::infinity());

// Truncation toward zero, saturating at the ends of the 32-bit range, NaN
// giving 0 (the conversion Java and WebAssembly call saturating).  The range
// is told from the bits, so that no comparison or conversion here can raise
// an exception in a host that unmasked them, and the common case costs one
// test.
inline std::int32_t truncate(double r) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(r);
    const std::uint64_t magnitude = bits & magnitude_bits;
    if (magnitude < bits_of_2_31) [[likely]] return static_cast<std::int32_t>(r);
    if (magnitude > bits_of_infinity) return 0;  // NaN
    return bits >> 63 ? std::numeric_limits<std::int32_t>::min()
                      : std::numeric_limits<std::int32_t>::max();
}

struct TruncatedPair {
    std::int32_t first, second;
};

// Two reals at once, for the forms that take both arguments as integers.
// One SSE2 test of both magnitudes' high words, taken as integers (the low
// word of 2^31 is zero, so the high words alone tell), in place of two
// separate tests: in the benchmark it took sbdouble from about 1.45 to 1.28
// times the cost of a plain call.
inline TruncatedPair truncate(double a, double b) {
    const __m128i magnitudes = _mm_and_si128(_mm_castpd_si128(_mm_set_pd(b, a)),
                                             _mm_set1_epi64x(magnitude_bits));
    const __m128i below = _mm_cmpgt_epi32(_mm_set1_epi64x(bits_of_2_31), magnitudes);
    const int high_words = 0b1010;
    if ((_mm_movemask_ps(_mm_castsi128_ps(below)) & high_words) == high_words) [[likely]]
        return {static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)};
    return {truncate(a), truncate(b)};
}

}  // namespace af
