// Pairs of blocks run back to back.  A core of a shared machine can run a
// second or more at a time in a slower band (up to twice the time of a
// call): two benchmarks measured seconds apart may land in different
// bands, and their ratio swings while nothing changed.  Blocks of a few
// milliseconds, alternated, land in the same band but for the rare pair
// that straddles a change, which the median of the pairs leaves out.
#include "bench/ratio.h"

#include <algorithm>
#include <map>
#include <vector>

namespace {

using Function = void (*)(benchmark::State&);

std::map<std::string, Function>& functions() {
    static std::map<std::string, Function> kept;
    return kept;
}

constexpr int pairs = 31;
constexpr double block_ns = 4e6;

// Keeps each run's time per call, in the order run, and prints nothing.
class Collector : public benchmark::BenchmarkReporter {
public:
    std::vector<double> times;
    bool ReportContext(const Context&) override { return true; }
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) times.push_back(run.GetAdjustedRealTime());
    }
};

benchmark::IterationCount calls_in_block(double ns_per_call) {
    return std::max<benchmark::IterationCount>(1, benchmark::IterationCount(block_ns / ns_per_call));
}

}  // namespace

bool bench::keep(const char* name, Function function) {
    functions()[name] = function;
    return true;
}

bool bench::kept(const std::string& name) { return functions().count(name) != 0; }

double bench::paired_ratio(const std::string& op, double op_time, const std::string& against, double against_time) {
    // In the order registered, for each pair's blocks must not be shuffled
    // apart; and written to no file, which keeps the run's own report.
    static bool in_order = [] {
        char program[] = "bench", in_order_flag[] = "--benchmark_enable_random_interleaving=false",
             no_file[] = "--benchmark_out=";
        char* argv[] = {program, in_order_flag, no_file, nullptr};
        int argc = 3;
        benchmark::Initialize(&argc, argv);
        return true;
    }();
    (void)in_order;
    benchmark::ClearRegisteredBenchmarks();
    for (int i = 0; i < pairs; ++i) {
        for (const auto& [name, ns] : {std::pair{op, op_time}, std::pair{against, against_time}})
            benchmark::RegisterBenchmark(name.c_str(), functions().at(name))
                ->Iterations(calls_in_block(ns))
                ->Repetitions(1)
                ->ReportAggregatesOnly(false);
    }
    Collector collector;
    benchmark::RunSpecifiedBenchmarks(&collector, ".");
    std::vector<double> ratios;
    for (std::size_t i = 0; i + 1 < collector.times.size(); i += 2)
        ratios.push_back(collector.times[i] / collector.times[i + 1]);
    if (ratios.empty()) return 0;
    std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
    return ratios[ratios.size() / 2];
}
