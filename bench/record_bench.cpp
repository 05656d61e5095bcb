// Reading a record of a million calls: device-host summary and export run
// on it as their users run them, the time of the whole program measured.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "record/lines.h"
#include "record/values.h"

namespace {

namespace fs = std::filesystem;

// A million calls of a host that reads and writes every kind of value,
// written once by the record's own writer.
fs::path million_calls() {
    const fs::path file = fs::path(AF_BENCH_FOLDER) / "million_calls.jsonl";
    if (fs::exists(file)) return file;
    fs::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary);
    std::string line;
    record::append_header(line, {"4242-0a1b2c", "bench", "/opt/device/libappareil_fictif.so", "linux-x86_64", 4242,
                                 "2026-12-22T00:00:00Z"});
    out << line;
    for (std::int64_t n = 1; n <= 1000000; ++n) {
        line.clear();
        record::begin_enter(line, "4242-0a1b2c", std::uint64_t(n), 4242 + n % 2, n * 3, n % 3 == 0 ? "stdsadstr" : n % 3 == 1 ? "_cead" : "stdsb");
        if (n % 3 == 0) {
            record::append_text(line, "0");
            line += ',';
            record::append_text(line, std::to_string(n % 1000) + ".25");
        } else if (n % 3 == 1) {
            record::append_integer(line, n % 4);
        } else {
            record::append_integer(line, n % 4);
            line += ',';
            record::append_integer(line, n % 2);
        }
        record::end_enter(line);
        record::begin_leave(line, "4242-0a1b2c", std::uint64_t(n), n * 3 + 1, 250 + n % 100);
        if (n % 3 == 0) record::append_text(line, std::to_string(n % 1000) + ".250000");
        else if (n % 3 == 1) record::append_real(line, n % 4 == 3 ? -777.0 : -5.55 * double(n % 4));
        else record::append_integer(line, n % 2);
        record::end_leave(line);
        out << line;
    }
    return file;
}

void run_device_host(benchmark::State& state, const char* command) {
    const std::string run = std::string("'") + AF_DEVICE_HOST + "' " + command + " '" + million_calls().string() +
                            "' >/dev/null";
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = std::system(run.c_str());
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        if (status == -1) state.SkipWithError("device-host did not run");
    }
}

void record_summary_million(benchmark::State& s) { run_device_host(s, "summary"); }
void record_export_million(benchmark::State& s) { run_device_host(s, "export"); }

}  // namespace

BENCHMARK(record_summary_million)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
BENCHMARK(record_export_million)->UseManualTime()->Iterations(1)->Repetitions(3)->Unit(benchmark::kSecond);
