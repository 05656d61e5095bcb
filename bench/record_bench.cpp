// Reading records as their users do, each program timed whole: device-host
// summary, export and replay, side by side with the naive Python passes
// of naive_summary.py and naive_replay.py, on records the trace library
// made in front of the device library.
//
// What bounds each figure, measured with perf on this machine:
// - summary parses its lines on a pool of threads (as many as the cores it
//   may run on, eight at the most), block by block: the trace library's own
//   lines by hand, any other with simdjson On-Demand, each block's index
//   made once for its lines.  One thread takes them in order, matches each
//   leave with its enter and analyses each call.  That thread is what the
//   rest waits for: of its time (about 0.14 us a line), taking the lines is
//   about a third (the line's fields brought from the core that parsed
//   them, a call's open state made and its values moved), the analysis of
//   the calls a third, reading the file an eighth.  The parse is about 0.12
//   us of one core a line; on one core the whole summary takes about 1.2
//   times one simdjson thread's CPU time, which decodes the fields without
//   checking them against the format, but on four cores twice that, each
//   line made on one core and taken on another.
// - export does the same and makes each call's event, about as many bytes
//   as it reads, on the thread that takes the lines: the making (the
//   strings' appends, the reals' texts) is a third of that thread's time.
// - replay parses the record, sends the calls to a worker process in
//   batches, the next sent before the last one's answers are read, and
//   compares the results: the parent's parsing and comparing (a request
//   and an answer made and read as text, each call's state kept, compared
//   and let go) and the worker's decoding of each request bound it, not
//   the device; an in-process replayer does none of that.
// - summary of a folder of eight records reads them side by side, each
//   with its share of the cores.  One record alone already keeps eight of
//   them busy, so the eight at once gain only what one leaves idle: the
//   bound is the parse's CPU time, eight records' worth spread over the
//   machine's cores, about 0.35 of eight summaries in a row on 15 cores.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/host_texts.h"
#include "bench/traced.h"
#include "interface/table.h"

namespace {

namespace fs = std::filesystem;

const fs::path folder = fs::path(AF_BENCH_FOLDER) / "records";

using Sadstr = const char*(AF_STDCALL*)(const char*, const char*);
using Ea = std::int32_t(AF_STDCALL*)(std::int32_t);
using Sb = std::int32_t(AF_STDCALL*)(std::int32_t, std::int32_t);
using Cead = double(AF_CDECL*)(std::int32_t);

// A host of a test bench that makes no mistake: it writes a value as a
// text, reads an input as an integer and as a real, and switches a relay,
// in turn.
void host_calls(void* library, int calls) {
    const auto sadstr = bench::function<Sadstr>(library, "stdsadstr");
    const auto ea = bench::function<Ea>(library, "stdea");
    const auto sb = bench::function<Sb>(library, "stdsb");
    const auto cead = bench::function<Cead>(library, "_cead");
    for (int n = 0; n < calls; ++n) {
        switch (n % 4) {
            case 0: sadstr("0", bench::values[n % 10]); break;
            case 1: ea(n % 3); break;
            case 2: cead(n % 3); break;
            case 3: sb(n % 4, n % 2); break;
        }
    }
}

// A record of `calls` calls, made once by a process of its own (whose
// record is whole when it unloads the trace library).
fs::path traced_record(const std::string& name, int calls) {
    const fs::path record = folder / (name + ".jsonl");
    if (fs::exists(record)) return record;
    const fs::path partial = folder / (name + ".partial");
    fs::remove(partial);
    const pid_t child = fork();
    if (child == 0) {
        void* library = bench::traced_copy(folder / name, partial, "buffered");
        host_calls(library, calls);
        host::unload_library(library);
        _exit(library ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) fs::rename(partial, record);
    return record;
}

const fs::path million = traced_record("million_calls", 1000000);
const fs::path hundred_thousand = traced_record("hundred_thousand_calls", 100000);

// Eight records of a lab's eight benches in one folder.
fs::path eight_records() {
    const fs::path lab = folder / "lab";
    fs::create_directories(lab);
    for (int i = 1; i <= 8; ++i) {
        const fs::path bench = lab / ("bench" + std::to_string(i) + ".jsonl");
        if (!fs::exists(bench)) fs::create_hard_link(million, bench);
    }
    return lab;
}

const fs::path lab = eight_records();

struct Ran {
    double seconds = 0;
    double cpu_seconds = 0;  // user and system
    long peak_kb = 0;  // the most memory the program held
    bool exited = false;
};

// A program run to its end through bench_peak, its output thrown away.
Ran run_program(const std::vector<std::string>& words) {
    const std::string result = (folder / "peak.txt").string();
    std::vector<std::string> all{AF_BENCH_PEAK, result};
    all.insert(all.end(), words.begin(), words.end());
    std::vector<char*> argv;
    for (const std::string& w : all) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    const auto start = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 1);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    Ran ran;
    ran.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double user = 0, system = 0;
    if (std::FILE* f = std::fopen(result.c_str(), "r")) {
        if (std::fscanf(f, "%ld %lf %lf", &ran.peak_kb, &user, &system) != 3) ran.peak_kb = 0;
        std::fclose(f);
    }
    ran.cpu_seconds = user + system;
    // summary exits 1 for a record with findings, as these have.
    ran.exited = WIFEXITED(status) && WEXITSTATUS(status) <= 1;
    return ran;
}

void run(benchmark::State& state, const std::vector<std::vector<std::string>>& programs) {
    double peak_mb = 0, cpu_seconds = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (const auto& words : programs) {
            const Ran ran = run_program(words);
            if (!ran.exited) state.SkipWithError((words[0] + " failed").c_str());
            seconds += ran.seconds;
            cpu_seconds += ran.cpu_seconds;
            peak_mb = std::max(peak_mb, double(ran.peak_kb) / 1024);
        }
        state.SetIterationTime(seconds);
    }
    state.counters["peak_mb"] = peak_mb;
    state.counters["cpu_s"] = cpu_seconds;
}

const std::string device_host = AF_DEVICE_HOST;
const std::string python = AF_SYSTEM_PYTHON;
const std::string scripts = AF_BENCH_SOURCE;

void record_summary(benchmark::State& s) { run(s, {{device_host, "summary", million.string()}}); }
void simdjson_pass(benchmark::State& s) { run(s, {{AF_BENCH_SIMDJSON_PASS, million.string()}}); }
void record_export(benchmark::State& s) {
    run(s, {{device_host, "export", "--format", "chrome", million.string()}});
}
void naive_summary(benchmark::State& s) { run(s, {{python, scripts + "/naive_summary.py", million.string()}}); }
void record_replay(benchmark::State& s) {
    run(s, {{device_host, "replay", hundred_thousand.string(), AF_LIBRARY_FILE}});
}
// A replay's cost per call, without its start: the million calls' time
// less the hundred thousand's, over the calls between.
void record_replay_million(benchmark::State& s) {
    run(s, {{device_host, "replay", million.string(), AF_LIBRARY_FILE}});
}
void simdjson_replay(benchmark::State& s) {
    run(s, {{AF_BENCH_REPLAYER, hundred_thousand.string(), AF_LIBRARY_FILE}});
}
void simdjson_replay_million(benchmark::State& s) { run(s, {{AF_BENCH_REPLAYER, million.string(), AF_LIBRARY_FILE}}); }
void naive_replay(benchmark::State& s) {
    run(s, {{python, scripts + "/naive_replay.py", hundred_thousand.string(), AF_LIBRARY_FILE}});
}
void record_summary_lab(benchmark::State& s) { run(s, {{device_host, "summary", lab.string()}}); }
void record_summary_each(benchmark::State& s) {
    std::vector<std::vector<std::string>> each;
    for (int i = 1; i <= 8; ++i) each.push_back({device_host, "summary", (lab / ("bench" + std::to_string(i) + ".jsonl")).string()});
    run(s, each);
}

}  // namespace

#define AF_WHOLE_PROGRAM(f) BENCHMARK(f)->UseManualTime()->Iterations(1)->Repetitions(5)->Unit(benchmark::kSecond)
AF_WHOLE_PROGRAM(record_summary);
AF_WHOLE_PROGRAM(simdjson_pass);
AF_WHOLE_PROGRAM(record_export);
AF_WHOLE_PROGRAM(naive_summary);
AF_WHOLE_PROGRAM(record_replay);
AF_WHOLE_PROGRAM(record_replay_million);
AF_WHOLE_PROGRAM(simdjson_replay);
AF_WHOLE_PROGRAM(simdjson_replay_million);
AF_WHOLE_PROGRAM(naive_replay);
AF_WHOLE_PROGRAM(record_summary_lab);
AF_WHOLE_PROGRAM(record_summary_each);
