#include "scenario/random.h"

#include <cmath>
#include <iterator>

namespace scenario::random {

Generator generator_for(std::uint64_t seed, int slot) {
    std::seed_seq sequence{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(slot)};
    return Generator(sequence);
}

double uniform(Generator& generator) { return double(generator() >> 11) * 0x1p-53; }

// Marsaglia's polar method: a point drawn in the unit disc makes a
// Gaussian value with a square root and a logarithm, both correctly
// rounded here, where the Box-Muller transform would need the C library's
// cos as well.  The second value it makes is not kept, so that each draw
// stands alone.
double gaussian(Generator& generator) {
    for (;;) {
        const double u = 2 * uniform(generator) - 1;
        const double v = 2 * uniform(generator) - 1;
        const double s = u * u + v * v;
        if (s > 0 && s < 1) return u * std::sqrt(-2 * natural_log(s) / s);
    }
}

namespace {
constexpr double ln2 = 0x1.62e42fefa39efp-1;
// 1/k for the odd k of the series, rounded once, by the compiler.
constexpr double odd_inverses[] = {1.0 / 1,  1.0 / 3,  1.0 / 5,  1.0 / 7,  1.0 / 9,  1.0 / 11,
                                   1.0 / 13, 1.0 / 15, 1.0 / 17, 1.0 / 19, 1.0 / 21, 1.0 / 23};
}  // namespace

// x = m·2^e with m in [√½, √2), and ln m = 2·atanh(z) with z = (m-1)/(m+1),
// |z| < 0.1716, whose series reaches the last bit in twelve terms.
double natural_log(double x) {
    int e = 0;
    double m = std::frexp(x, &e);
    if (m < 0x1.6a09e667f3bcdp-1) m *= 2, --e;
    const double z = (m - 1) / (m + 1);
    const double z2 = z * z;
    double sum = 0;
    for (int k = int(std::size(odd_inverses)) - 1; k >= 0; --k) sum = sum * z2 + odd_inverses[k];
    return 2 * z * sum + e * ln2;
}

}  // namespace scenario::random
