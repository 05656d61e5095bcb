// The cost of an input read through the scenario library, side by side
// with what it is held to: each benchmarked expression as the host's own C
// computes it (scenario_anchors.c), muParser evaluating it in a loop with
// the scenario's names and functions, and for a constant the device
// library's read of the same input.  Beside them: a channel the scenario
// leaves to the device and a dearer expression, in a host that calls from
// one thread; the same reads through a copy of the library that a second
// thread has called, whose calls take the lock; and the costs a read
// cannot shed: the read of the host's MXCSR, and the lock itself, taken
// with no other thread calling (std::mutex's beside it).  The library's
// live link is on, as by default: each read includes what it publishes and
// the one load of the table of inputs set by hand.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <thread>

#include <muParser.h>

#include "bench/ratio.h"
#include "scenario/expressions.h"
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
extern "C" double anchor_linear(std::int32_t);
extern "C" double anchor_sine(std::int32_t);

const test::DeviceLibrary device_library = test::open_device_library(AF_LIBRARY_FILE);

void scenario_ead_linear(benchmark::State& s) { run_reads(s, scenario.std.ead, 0); }
void scenario_ead_sine(benchmark::State& s) { run_reads(s, scenario.std.ead, 1); }
void scenario_ead_room(benchmark::State& s) { run_reads(s, scenario.std.ead, 2); }
void scenario_eb_constant(benchmark::State& s) { run_reads(s, scenario.std.eb, 0); }
void scenario_eb_device(benchmark::State& s) { run_reads(s, scenario.std.eb, 1); }
void shared_ead_linear(benchmark::State& s) { run_reads(s, shared.std.ead, 0); }
void shared_eb_device(benchmark::State& s) { run_reads(s, shared.std.eb, 1); }

void c_linear(benchmark::State& s) { run_reads(s, &anchor_linear, 0); }
void c_sine(benchmark::State& s) { run_reads(s, &anchor_sine, 1); }
void device_eb(benchmark::State& s) { run_reads(s, device_library.std.eb, 0); }

void mxcsr_pointer(benchmark::State& s) { run_reads(s, &baseline_mxcsr, 1.0); }
void lock_pointer(benchmark::State& s) { run_reads(s, &baseline_lock, 1.0); }
void mutex_pointer(benchmark::State& s) { run_reads(s, &baseline_mutex, 1.0); }

// muParser's evaluation of the text, as the scenario's parser has it (its
// names and functions, its optimizer on), at the time of each call of the
// benchmark scenario's clock.
void muparser_loop(benchmark::State& state, const char* text) {
    double t = 0, n = 0, dt = 0, prev = 0;
    scenario::random::Generator generator;
    const scenario::Device device{};
    const double last_answers[scenario::slot_count] = {};
    const std::unique_ptr<mu::Parser> parser =
        scenario::new_parser({&t, &n, &dt, &prev, &generator, &device, last_answers});
    parser->SetExpr(text);
    for (auto _ : state) {
        n += 1;
        t = (n - 1) * 0.001;
        benchmark::DoNotOptimize(parser->Eval());
    }
}
void muparser_linear(benchmark::State& s) { muparser_loop(s, "2.5 + 0.5*t"); }
void muparser_sine(benchmark::State& s) { muparser_loop(s, "2.5 + 0.5*sin(2*pi*t/10)"); }

// The bounds held.  A read that computes reads the host's MXCSR once,
// which no such read can shed: on this machine's AMD EPYC a stmxcsr costs
// 4.4 ns, 6.4 with its value read (an ldmxcsr 0.3, an fnstcw 0.6), about
// 6.5 ns in mxcsr_pointer against real_pointer: half a linear read, twice
// C's whole read of it, a third of muParser's evaluation of the sine.  It
// leaves the aims of 2 times C's linear read and 1.2 times muParser's sine
// out of reach (perf: it is most of the 55% of a linear read spent where
// the state is set, and of the 28% of a sine read, whose sin takes 39%,
// against 52% of muParser's evaluation); the rest of a linear read is the
// export with its call counted in order (17%) and the read (26%).  A
// constant computes nothing, and reads no state.  On 32-bit x86 each real
// returned crosses the x87 through memory, and a read that calls the C
// library sets the x87's precision besides: a MinGW host runs it at 64
// bits, which costs two writes of its control word a read.
#if defined(__i386__)
constexpr double linear_bound = 10, linear_c_bound = 7, sine_bound = 2;
#else
constexpr double linear_bound = 7, linear_c_bound = 5, sine_bound = 1.6;
#endif

constexpr bench::Ratio ratios[] = {
    {"scenario_ead_sine", "muparser_sine", sine_bound}, {"scenario_ead_sine", "c_sine", 0},
    {"scenario_ead_linear", "c_linear", linear_c_bound}, {"scenario_ead_linear", "muparser_linear", 0},
    {"scenario_eb_constant", "device_eb", 5},
    {"scenario_ead_linear", "real_ead", linear_bound}, {"muparser_linear", "real_ead", 0},
    {"mxcsr_pointer", "real_pointer", 0}, {"lock_pointer", "real_pointer", 0},
    {"mutex_pointer", "real_pointer", 0}, {"scenario_ead_room", "real_ead", 0},
    {"scenario_eb_device", "integer_ea", 2}, {"shared_ead_linear", "real_ead", 0},
    {"shared_eb_device", "integer_ea", 0},
};

}  // namespace

std::span<const bench::Ratio> bench::scenario_ratios() { return ratios; }

AF_PAIRED_BENCHMARK(c_linear);
AF_PAIRED_BENCHMARK(c_sine);
AF_PAIRED_BENCHMARK(device_eb);
AF_PAIRED_BENCHMARK(muparser_sine);
AF_PAIRED_BENCHMARK(mxcsr_pointer);
AF_PAIRED_BENCHMARK(lock_pointer);
AF_PAIRED_BENCHMARK(mutex_pointer);
AF_PAIRED_BENCHMARK(muparser_linear);
AF_PAIRED_BENCHMARK(scenario_ead_linear);
AF_PAIRED_BENCHMARK(scenario_ead_sine);
AF_PAIRED_BENCHMARK(scenario_ead_room);
AF_PAIRED_BENCHMARK(scenario_eb_constant);
AF_PAIRED_BENCHMARK(scenario_eb_device);
AF_PAIRED_BENCHMARK(shared_ead_linear);
AF_PAIRED_BENCHMARK(shared_eb_device);
