// The cost of tracing: a call through the trace library, written through to
// the system or buffered, against the same call made directly and against
// the floor of writing the same two record lines with one system call each.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/texts.h"
#include "bench/traced.h"
#include "host/library.h"
#include "interface/table.h"
#include "record/lines.h"
#include "record/values.h"

namespace {

namespace fs = std::filesystem;

const fs::path folder = fs::path(AF_BENCH_FOLDER) / "trace";

fs::path record_of(const char* flush) { return folder / (std::string(flush) + ".jsonl"); }

void* traced_library(const char* flush) { return bench::traced_copy(folder / flush, record_of(flush), flush); }

using bench::function;

using Sadstr = const char*(AF_STDCALL*)(const char*, const char*);
using Ea = std::int32_t(AF_STDCALL*)(std::int32_t);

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
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    std::uint64_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(write(fd, enter.data(), enter.size()));
        benchmark::DoNotOptimize(write(fd, leave.data(), leave.size()));
        if (++i % 65536 == 0) {
            state.PauseTiming();
            benchmark::DoNotOptimize(ftruncate(fd, 0));
            state.ResumeTiming();
        }
    }
    close(fd);
}

}  // namespace

BENCHMARK(traced_sadstr_through);
BENCHMARK(traced_sadstr_buffered);
BENCHMARK(traced_ea_through);
BENCHMARK(traced_ea_buffered);
BENCHMARK(record_floor);
