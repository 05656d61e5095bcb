// The cost of an input read through the scenario library, side by side with
// the device library's read of the same input (bench.cpp): the cheapest
// expression, held to a bound, and a constant, dearer expressions and a
// channel the scenario leaves to the device, shown, in a host that calls
// from one thread; the same reads through a copy of the library that a
// second thread has called, whose calls take the lock; and beside them the
// costs a read cannot shed: muParser's own evaluation of that cheapest
// expression, the read of the host's MXCSR, and the lock itself, taken
// with no other thread calling (std::mutex's beside it).
#include <benchmark/benchmark.h>

#include <string>
#include <thread>

#include <muParser.h>

#include "tests/device_library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {

// Before the library's first call, which reads the scenario: bench.yaml,
// beside the library, where the build copies it.
test::DeviceLibrary scenario_library(const char* file) {
#ifdef _WIN32
    SetEnvironmentVariableW(L"APPAREIL_FICTIF_SCENARIO", L"bench_scenario.yaml");
#else
    setenv("APPAREIL_FICTIF_SCENARIO", "bench_scenario.yaml", 1);
#endif
    return test::open_device_library(file);
}

const test::DeviceLibrary scenario = scenario_library(AF_SCENARIO_FILE);
// Its copy, first called from this thread, then from another.
const test::DeviceLibrary shared = [] {
    test::DeviceLibrary d = scenario_library(AF_SHARED_SCENARIO_FILE);
    d.std.titre();
    std::thread([&d] { d.std.titre(); }).join();
    return d;
}();

template <class F, class C> void run_reads(benchmark::State& state, F read, C channel) {
    static F volatile cell;  // held as a host holds what GetProcAddress or dlsym gave it
    cell = read;
    const F f = cell;
    for (auto _ : state) benchmark::DoNotOptimize(f(channel));
}

extern "C" double baseline_mxcsr(double);
extern "C" double baseline_lock(double);
extern "C" double baseline_mutex(double);

void scenario_ead_linear(benchmark::State& s) { run_reads(s, scenario.std.ead, 0); }
void scenario_ead_sine(benchmark::State& s) { run_reads(s, scenario.std.ead, 1); }
void scenario_ead_room(benchmark::State& s) { run_reads(s, scenario.std.ead, 2); }
void scenario_eb_constant(benchmark::State& s) { run_reads(s, scenario.std.eb, 0); }
void scenario_eb_device(benchmark::State& s) { run_reads(s, scenario.std.eb, 1); }
void shared_ead_linear(benchmark::State& s) { run_reads(s, shared.std.ead, 0); }
void shared_eb_device(benchmark::State& s) { run_reads(s, shared.std.eb, 1); }

void mxcsr_pointer(benchmark::State& s) { run_reads(s, &baseline_mxcsr, 1.0); }
void lock_pointer(benchmark::State& s) { run_reads(s, &baseline_lock, 1.0); }
void mutex_pointer(benchmark::State& s) { run_reads(s, &baseline_mutex, 1.0); }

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
BENCHMARK(lock_pointer);
BENCHMARK(mutex_pointer);
BENCHMARK(muparser_linear);
BENCHMARK(scenario_ead_linear);
BENCHMARK(scenario_ead_sine);
BENCHMARK(scenario_ead_room);
BENCHMARK(scenario_eb_constant);
BENCHMARK(scenario_eb_device);
BENCHMARK(shared_ead_linear);
BENCHMARK(shared_eb_device);
