// A ratio the benchmark prints after its run: one benchmark's median time
// over another's (or a figure of its own, `against` null), held to a bound
// unless `limit` is 0.
#pragma once

#include <benchmark/benchmark.h>

#include <span>
#include <string>

namespace bench {

struct Ratio {
    const char* op;
    const char* against;
    double limit;
};

// The scenario library's rows (scenario_bench.cpp).
std::span<const Ratio> scenario_ratios();

// A benchmark of one call at a time, kept by its name so that a ratio of
// two of them can be measured again in pairs (paired.cpp).
bool keep(const char* name, void (*function)(benchmark::State&));
bool kept(const std::string& name);

// The median, over pairs of short blocks of `op` and `against` run back
// to back, of each pair's ratio: both sides of a pair share the machine's
// state of the moment, which a ratio of medians measured seconds apart does
// not.  The times per call given size the blocks.  Run after Google
// Benchmark's run: it replaces the benchmarks registered.
double paired_ratio(const std::string& op, double op_time, const std::string& against, double against_time);

}  // namespace bench

// BENCHMARK(f), and f kept for pairs.
#define AF_PAIRED_BENCHMARK(f) \
    BENCHMARK(f);              \
    [[maybe_unused]] static const bool f##_kept = bench::keep(#f, f)
