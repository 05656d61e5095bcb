// The cost of an input read through the scenario library, side by side with
// the device library's read of the same input (bench.cpp): the cheapest
// expression, held to a bound, and dearer expressions and a channel the
// scenario leaves to the device, shown; and beside them the two costs a
// read cannot shed, muParser's own evaluation of that cheapest expression
// and the read of the host's MXCSR.
#include <benchmark/benchmark.h>

#include <string>

#include <muParser.h>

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

template <class F, class C> void run_reads(benchmark::State& state, F read, C channel) {
    static F volatile cell;  // held as a host holds what GetProcAddress or dlsym gave it
    cell = read;
    const F f = cell;
    for (auto _ : state) benchmark::DoNotOptimize(f(channel));
}

extern "C" double baseline_mxcsr(double);

void scenario_ead_linear(benchmark::State& s) { run_reads(s, scenario.std.ead, 0); }
void scenario_ead_sine(benchmark::State& s) { run_reads(s, scenario.std.ead, 1); }
void scenario_ead_room(benchmark::State& s) { run_reads(s, scenario.std.ead, 2); }
void scenario_eb_device(benchmark::State& s) { run_reads(s, scenario.std.eb, 1); }

void mxcsr_pointer(benchmark::State& s) { run_reads(s, &baseline_mxcsr, 1.0); }

void muparser_linear(benchmark::State& state) {
    mu::Parser parser;
    double t = 0;
    parser.DefineVar("t", &t);
    parser.SetExpr("2.5 + 0.5*t");
    for (auto _ : state) {
        t += 0.001;
        benchmark::DoNotOptimize(parser.Eval());
    }
}

}  // namespace

BENCHMARK(mxcsr_pointer);
BENCHMARK(muparser_linear);
BENCHMARK(scenario_ead_linear);
BENCHMARK(scenario_ead_sine);
BENCHMARK(scenario_ead_room);
BENCHMARK(scenario_eb_device);
