// T: a real as a channel number or integer value.
#pragma once

#include <bit>
#include <cstdint>
#include <limits>

#include <emmintrin.h>

namespace appareil {

// Truncation toward zero, saturating at the ends of the 32-bit range, NaN
// giving 0 (the conversion Java and WebAssembly call saturating).  The range
// is told from the bits, so that no comparison or conversion here can raise
// an exception in a host that unmasked them, and the common case costs one
// test.
inline std::int32_t truncate(double r) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(r);
    const std::uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFF;
    if (magnitude < 0x41E0000000000000) [[likely]] return static_cast<std::int32_t>(r);  // |r| < 2^31
    if (magnitude > 0x7FF0000000000000) return 0;                                          // NaN
    return bits >> 63 ? std::numeric_limits<std::int32_t>::min()
                      : std::numeric_limits<std::int32_t>::max();
}

struct TruncatedPair {
    std::int32_t first, second;
};

// Two reals at once, for the forms that take both arguments as integers.
// One SSE2 test of both magnitudes' high words, taken as integers (below
// 0x41E00000 is below 2^31, and NaNs are above), in place of two separate
// tests: in the benchmark it took sbdouble from about 1.45 to 1.28 times the
// cost of a plain call.
inline TruncatedPair truncate(double a, double b) {
    const __m128i magnitudes = _mm_and_si128(_mm_castpd_si128(_mm_set_pd(b, a)),
                                             _mm_set1_epi64x(0x7FFFFFFFFFFFFFFF));
    const __m128i below = _mm_cmpgt_epi32(_mm_set1_epi64x(0x41E0000000000000), magnitudes);
    const int high_words = 0b1010;
    if ((_mm_movemask_ps(_mm_castsi128_ps(below)) & high_words) == high_words) [[likely]]
        return {static_cast<std::int32_t>(a), static_cast<std::int32_t>(b)};
    return {truncate(a), truncate(b)};
}

}  // namespace appareil
