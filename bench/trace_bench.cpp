// The cost of tracing: a call through the trace library, written through to
// the system or buffered, against the same call made directly and against
// the floor of writing the same two record lines with one system call each,
// on every target (under Wine for the Windows ones); and the calls of four
// threads at once against those of one.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "bench/append_file.h"
#include "bench/texts.h"
#include "bench/traced.h"
#include "host/library.h"
#include "interface/table.h"
#include "record/lines.h"
#include "record/values.h"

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
using Ea = std::int32_t(AF_STDCALL*)(std::int32_t);
using Cea = std::int32_t(AF_CDECL*)(std::int32_t);

void* const through = traced_library("through");
void* const buffered = traced_library("buffered");

// Keeps the records from filling the disk: emptied now and then, outside
// the time measured.
template <class F> void run_traced(benchmark::State& state, const char* flush, F call) {
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(call(int(i % 10)));
        if (++i % 65536 == 0) {
            state.PauseTiming();
            fs::resize_file(record_of(flush), 0);
            state.ResumeTiming();
        }
    }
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

// A host calling _cea from one thread and from four at once, each thread
// as fast as it can: the time of a call is the wall time over the calls
// of every thread, so that one over it is the calls per second of them all.
// Each thread count has a copy of its own, so that one thread is a host
// that never had another.  The first thread empties the record now and
// then, the others calling on.
std::string threads_copy(const char* flush, int threads) {
    return std::string(flush) + "-threads-" + std::to_string(threads);
}
const std::map<std::string, void*> threads_copies = [] {
    std::map<std::string, void*> copies;
    for (const char* flush : {"buffered", "through"})
        for (const int threads : {1, 4}) copies[threads_copy(flush, threads)] = traced_library(threads_copy(flush, threads), flush);
    return copies;
}();

void traced_cea(benchmark::State& state, const char* flush) {
    const std::string name = threads_copy(flush, state.threads());
    const auto f = function<Cea>(threads_copies.at(name), "_cea");
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(f(int(i % 4)));
        if (++i % 65536 == 0 && state.thread_index() == 0) fs::resize_file(record_of(name), 0);
    }
    state.SetItemsProcessed(state.iterations());
}
void traced_cea_buffered(benchmark::State& s) { traced_cea(s, "buffered"); }
void traced_cea_through(benchmark::State& s) { traced_cea(s, "through"); }

// The same two lines a traced stdsadstr writes, each with one write to a
// file opened for appending, as the trace library's is.
void record_floor(benchmark::State& state) {
    std::string enter, leave;
    record::begin_enter(enter, "123456-0a1b2c", 1234567, 123456, 12345678, "stdsadstr");
    record::append_text(enter, "2");
    enter += ',';
    record::append_text(enter, "-123.456");
    record::end_enter(enter);
    record::begin_leave(leave, "123456-0a1b2c", 1234567, 12345679, 150);
    record::append_text(leave, "-123.456001");
    record::end_leave(leave);
    const fs::path file = folder / "floor.jsonl";
    const host::FileHandle appending = bench::open_appending(file);
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(host::write_all(appending, enter));
        benchmark::DoNotOptimize(host::write_all(appending, leave));
        if (++i % 65536 == 0) {
            state.PauseTiming();
            fs::resize_file(file, 0);
            state.ResumeTiming();
        }
    }
    bench::close_file(appending);
}

}  // namespace

BENCHMARK(traced_sadstr_through);
BENCHMARK(traced_sadstr_buffered);
BENCHMARK(traced_ea_through);
BENCHMARK(traced_ea_buffered);
BENCHMARK(record_floor);
BENCHMARK(traced_cea_buffered)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(traced_cea_through)->Threads(1)->Threads(4)->UseRealTime();
