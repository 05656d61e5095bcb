// A ratio the benchmark prints after its run: one benchmark's median time
// over another's (or a figure of its own, `against` null), held to a bound
// unless `limit` is 0.
#pragma once

#include <span>

namespace bench {

struct Ratio {
    const char* op;
    const char* against;
    double limit;
};

// The scenario library's rows (scenario_bench.cpp).
std::span<const Ratio> scenario_ratios();

}  // namespace bench
