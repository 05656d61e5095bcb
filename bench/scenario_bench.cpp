// The cost of an input read through the scenario library, side by side with
// the device library's read of the same input (bench.cpp): the scenario's
// machinery around the cheapest expression, held to a bound, and dearer
// expressions and a channel the scenario leaves to the device, shown.
#include <benchmark/benchmark.h>

#include <string>

#include "host/device_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

// Before the library's first call, which reads the scenario: bench.yaml,
// beside the library, where the build copies it.
host::DeviceLibrary scenario_library() {
#ifdef _WIN32
    SetEnvironmentVariableW(L"APPAREIL_FICTIF_SCENARIO", L"bench_scenario.yaml");
#else
    setenv("APPAREIL_FICTIF_SCENARIO", "bench_scenario.yaml", 1);
#endif
    return host::open_device_library(AF_SCENARIO_FILE);
}

const host::DeviceLibrary scenario = scenario_library();

template <class F> void run_reads(benchmark::State& state, F read, std::int32_t channel) {
    static F volatile cell;  // held as a host holds what GetProcAddress or dlsym gave it
    cell = read;
    const F f = cell;
    for (auto _ : state) benchmark::DoNotOptimize(f(channel));
}

void scenario_ead_linear(benchmark::State& s) { run_reads(s, scenario.std.ead, 0); }
void scenario_ead_sine(benchmark::State& s) { run_reads(s, scenario.std.ead, 1); }
void scenario_ead_room(benchmark::State& s) { run_reads(s, scenario.std.ead, 2); }
void scenario_eb_device(benchmark::State& s) { run_reads(s, scenario.std.eb, 1); }

}  // namespace

BENCHMARK(scenario_ead_linear);
BENCHMARK(scenario_ead_sine);
BENCHMARK(scenario_ead_room);
BENCHMARK(scenario_eb_device);
