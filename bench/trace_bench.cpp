// The cost of tracing: a call through the trace library, written through to
// the system or buffered, against the same call made directly and against
// the floor of writing the same two record lines with one system call each,
// on every target (under Wine for the Windows ones); on Linux against a
// lean recorder of the same lines (lean_recorder.cpp) and against the floor
// of a buffered call too; and the calls of four threads at once against
// those of one.
#include <benchmark/benchmark.h>

#ifndef _WIN32
#include <x86intrin.h>
#endif

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/append_file.h"
#include "bench/ratio.h"
#include "bench/host_texts.h"
#include "bench/traced.h"
#include "host/library.h"
#include "interface/table.h"
#include "record/lines.h"
#include "record/values.h"
#include "trace/system.h"

namespace {

namespace fs = std::filesystem;

const fs::path folder = fs::path(AF_BENCH_FOLDER) / "trace";

fs::path record_of(const std::string& name) { return folder / (name + ".jsonl"); }

// A copy of the trace library named `name` (and its folder, and its
// record), with the flush of that name.
void* traced_library(const std::string& name, const char* flush) {
    return bench::traced_copy(folder / name, record_of(name), flush);
}
void* traced_library(const char* flush) { return traced_library(flush, flush); }

using bench::function;

using Sadstr = const char*(AF_STDCALL*)(const char*, const char*);
using Sad = double(AF_STDCALL*)(std::int32_t, double);
using Ea = std::int32_t(AF_STDCALL*)(std::int32_t);
using Rsad = double(AF_STDCALL*)(std::int32_t);
using Cea = std::int32_t(AF_CDECL*)(std::int32_t);

// What stdrsad reads back in the benchmark: a value a host writes.
constexpr double read_back = -123.456;

void* const through = traced_library("through");
void* const buffered = traced_library("buffered");

// Keeps the records from filling the disk: emptied every quarter of a
// million calls (a record of some 50 MB, most of it past the first steps
// of room the trace library has the system make ahead), outside the time
// measured, and at the end.
constexpr std::uint64_t emptied_every = 1 << 18;
template <class F> void run_traced(benchmark::State& state, const char* flush, F call) {
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(int(i % 10)));
        if (++i % emptied_every == 0) {
            state.PauseTiming();
            fs::resize_file(record_of(flush), 0);
            state.ResumeTiming();
        }
    }
    fs::resize_file(record_of(flush), 0);
}

using bench::channels;
using bench::values;

void traced_sadstr_through(benchmark::State& s) {
    const auto f = function<Sadstr>(through, "stdsadstr");
    run_traced(s, "through", [&](int i) { return f(channels[i], values[i]); });
}
void traced_sadstr_buffered(benchmark::State& s) {
    const auto f = function<Sadstr>(buffered, "stdsadstr");
    run_traced(s, "buffered", [&](int i) { return f(channels[i], values[i]); });
}
void traced_ea_through(benchmark::State& s) {
    const auto f = function<Ea>(through, "stdea");
    run_traced(s, "through", [&](int i) { return f(i % 4); });
}
void traced_ea_buffered(benchmark::State& s) {
    const auto f = function<Ea>(buffered, "stdea");
    run_traced(s, "buffered", [&](int i) { return f(i % 4); });
}
void traced_rsad_buffered(benchmark::State& s) {
    function<Sad>(buffered, "stdsad")(0, read_back);
    const auto f = function<Rsad>(buffered, "stdrsad");
    run_traced(s, "buffered", [&](int) { return f(0); });
}

#ifndef _WIN32
// The lean recorder, loaded as the trace library is, in front of the same
// device library.
void* const lean = [] {
    std::string error;
    void* library = host::load_library_file(AF_LEAN_RECORDER_FILE, &error);
    const auto open = function<bool (*)(const char*, const char*)>(library, "lean_recorder_open");
    if (!open || !open(AF_DEVICE_FILE, record_of("lean").c_str())) {
        std::fprintf(stderr, "bench: no lean recorder: %s\n", error.c_str());
        return static_cast<void*>(nullptr);
    }
    return library;
}();

void lean_sadstr(benchmark::State& s) {
    const auto f = function<Sadstr>(lean, "stdsadstr");
    run_traced(s, "lean", [&](int i) { return f(channels[i], values[i]); });
}
void lean_ea(benchmark::State& s) {
    const auto f = function<Ea>(lean, "stdea");
    run_traced(s, "lean", [&](int i) { return f(i % 4); });
}
void lean_rsad(benchmark::State& s) {
    function<Sad>(buffered, "stdsad")(0, read_back);  // the one device library both forward to
    const auto f = function<Rsad>(lean, "stdrsad");
    run_traced(s, "lean", [&](int) { return f(0); });
}
#endif

// A host calling _cea from one thread and from four at once, each thread
// as fast as it can: the time of a call is the wall time over the calls
// of every thread, so that one over it is the calls per second of them all.
// Each thread count has a copy of its own, so that one thread is a host
// that never had another.  The first thread empties the record now and
// then, the others calling on: as often in the calls of them all as with
// one thread, so that the system has as much of the file to keep.
std::string threads_copy(const char* flush, int threads) {
    return std::string(flush) + "-threads-" + std::to_string(threads);
}
const std::map<std::string, void*> threads_copies = [] {
    std::map<std::string, void*> copies;
    for (const char* flush : {"buffered", "through"})
        for (const int threads : {1, 4}) copies[threads_copy(flush, threads)] = traced_library(threads_copy(flush, threads), flush);
    return copies;
}();

// On a machine shared with other work, a thread that could run waits for
// a core now and then, four threads more than one, and the wall time says
// as much of the machine as of the trace library.  Nor can the time a
// thread waited be taken out of it: while one thread waits, the others
// share what only one thread at a time does (putting lines in order,
// writing) among fewer, and go faster.  So each thread says how long it
// waited for a core (Linux tells it of each thread), and the figure held,
// "quiet", counts only the calls of threads that had a core all but
// `quiet_share` of the time: a repetition with a thread kept waiting
// counts as slower than it was, never faster, and one whose every thread
// waited has no such figure (an infinite time).
constexpr double quiet_share = 0.05;
double waited_for_core() {
#ifdef __linux__
    std::ifstream stat("/proc/thread-self/schedstat");
    double ran_ns = 0, waited_ns = 0;
    if (stat >> ran_ns >> waited_ns) return waited_ns / 1e9;
#endif
    return 0;
}

void traced_cea(benchmark::State& state, const char* flush) {
    const std::string name = threads_copy(flush, state.threads());
    const auto f = function<Cea>(threads_copies.at(name), "_cea");
    std::uint64_t i = 0;
    const double waited_before = waited_for_core();
    const auto began = std::chrono::steady_clock::now();
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(int(i % 4)));
        if (++i % (emptied_every / state.threads()) == 0 && state.thread_index() == 0)
            fs::resize_file(record_of(name), 0);
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    const double waited = waited_for_core() - waited_before;
    if (state.thread_index() == 0) fs::resize_file(record_of(name), 0);
    state.SetItemsProcessed(state.iterations());
    // The calls a second of the threads that had their cores, summed, and
    // inverted: a call's time.
    const bool quiet = waited <= quiet_share * wall;
    state.counters["quiet"] = benchmark::Counter(quiet ? double(state.iterations()) / wall : 0, benchmark::Counter::kInvert);
    state.counters["waited"] = benchmark::Counter(waited / wall, benchmark::Counter::kAvgThreads);
}
void traced_cea_buffered(benchmark::State& s) { traced_cea(s, "buffered"); }
void traced_cea_through(benchmark::State& s) { traced_cea(s, "through"); }

// The two lines of a call, made once: a traced stdsadstr's, stdea's or
// stdrsad's.
struct Lines {
    std::string enter, leave;
};
template <class Args, class Result>
Lines lines_of(const char* call, Args args, Result result) {
    Lines l;
    record::begin_enter(l.enter, "123456-0a1b2c", 1234567, 123456, 12345678, call);
    args(l.enter);
    record::end_enter(l.enter);
    record::begin_leave(l.leave, "123456-0a1b2c", 1234567, 12345679, 150);
    result(l.leave);
    record::end_leave(l.leave);
    return l;
}
const Lines sadstr_lines = lines_of(
    "stdsadstr",
    [](std::string& out) {
        record::append_text(out, "2");
        out += ',';
        record::append_text(out, "-123.456");
    },
    [](std::string& out) { record::append_text(out, "-123.456001"); });
const Lines ea_lines = lines_of(
    "stdea", [](std::string& out) { record::append_integer(out, 2); },
    [](std::string& out) { record::append_integer(out, 6); });
const Lines rsad_lines = lines_of(
    "stdrsad", [](std::string& out) { record::append_integer(out, 0); },
    [](std::string& out) { record::append_real(out, read_back); });

const fs::path floor_file = folder / "floor.jsonl";

#ifndef _WIN32
// The floor of a buffered traced call: reading the processor's counter
// three times, copying the call's two lines made beforehand into a buffer
// and appending it to the record when it holds a megabyte, by the trace
// library's own write, as its buffered mode does.
void buffered_floor(benchmark::State& state, const Lines& lines) {
    trace::system::File file;
    std::string why;
    trace::system::open_record(floor_file.string(), {}, &file, &why);
    std::string buffer;
    buffer.reserve((1 << 20) + 4096);
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(__rdtsc());
        benchmark::DoNotOptimize(__rdtsc());
        benchmark::DoNotOptimize(__rdtsc());
        buffer += lines.enter;
        buffer += lines.leave;
        if (buffer.size() >= (1 << 20)) {
            trace::system::write_record(file, buffer, &why);
            buffer.clear();
        }
        if (++i % emptied_every == 0) {
            state.PauseTiming();
            fs::resize_file(floor_file, 0);
            state.ResumeTiming();
        }
    }
    fs::resize_file(floor_file, 0);
    trace::system::close_record(file);
}
void floor_sadstr(benchmark::State& s) { buffered_floor(s, sadstr_lines); }
void floor_ea(benchmark::State& s) { buffered_floor(s, ea_lines); }
void floor_rsad(benchmark::State& s) { buffered_floor(s, rsad_lines); }
#endif

// The same two lines a traced stdsadstr writes, each with one write to a
// file opened for appending, as the trace library's is: the floor of a
// call written through.
void record_floor(benchmark::State& state) {
    const std::string& enter = sadstr_lines.enter;
    const std::string& leave = sadstr_lines.leave;
    const host::FileHandle appending = bench::open_appending(floor_file);
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::write_all(appending, enter));
        benchmark::DoNotOptimize(host::write_all(appending, leave));
        if (++i % emptied_every == 0) {
            state.PauseTiming();
            fs::resize_file(floor_file, 0);
            state.ResumeTiming();
        }
    }
    fs::resize_file(floor_file, 0);
    bench::close_file(appending);
}

}  // namespace

// Written through, held on the run's medians, not in pairs: in pairs of
// blocks, whose record stays under a megabyte where the run's grows to
// tens, sadstr measured 1.32 to 1.38 times the floor in every run (ea 1.20
// to 1.25), against 1.03 to 1.78 in the run; which of the two figures is
// the call's is not yet told apart.
BENCHMARK(traced_sadstr_through);
AF_PAIRED_BENCHMARK(traced_sadstr_buffered);
BENCHMARK(traced_ea_through);
AF_PAIRED_BENCHMARK(traced_ea_buffered);
AF_PAIRED_BENCHMARK(traced_rsad_buffered);
#ifndef _WIN32
AF_PAIRED_BENCHMARK(lean_sadstr);
AF_PAIRED_BENCHMARK(lean_ea);
AF_PAIRED_BENCHMARK(lean_rsad);
AF_PAIRED_BENCHMARK(floor_sadstr);
AF_PAIRED_BENCHMARK(floor_ea);
AF_PAIRED_BENCHMARK(floor_rsad);
#endif
BENCHMARK(record_floor);
BENCHMARK(traced_cea_buffered)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(traced_cea_through)->Threads(1)->Threads(4)->UseRealTime();
