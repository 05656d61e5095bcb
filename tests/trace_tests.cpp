// The trace library as a host meets it: loaded by path, called through its
// exported names, its record read back; and device-host replaying records.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <climits>
#include <cmath>
#include <initializer_list>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "host/invoke.h"
#include "host/library.h"
#include "interface/operations.h"
#include "record/reader.h"
#include "tests/device.h"
#include "tests/programs.h"

#ifndef _WIN32
#include <unistd.h>
#endif

namespace {

using namespace test;

const test::Device& dev = test::shared_device();

#ifdef _WIN32
std::uint64_t this_thread_id() { return GetCurrentThreadId(); }
#else
std::uint64_t this_thread_id() { return std::uint64_t(gettid()); }
#endif

record::Value integer(std::int32_t i) { return {af::Kind::INT, i}; }
record::Value real(double r) { return {af::Kind::REAL, 0, r}; }
record::Value real_bits(std::uint64_t bits) { return real(std::bit_cast<double>(bits)); }
record::Value text(const std::string& t) { return {af::Kind::TEXT, 0, 0.0, t}; }

// A copy of the trace library in a folder of its own, with the device
// library beside it unless `alone`: each test loads a fresh one, whose
// settings are read at its first call.
fs::path deploy(const std::string& name, bool alone = false) {
    const fs::path folder = scratch("trace-" + name);
    fs::copy_file(built(trace_name), folder / trace_name);
    if (!alone) fs::copy_file(built(library_name), folder / library_name);
    return folder;
}

void* load(const fs::path& file) {
    std::string error;
    void* library = host::load_library_file(utf8(file), &error);
    EXPECT_NE(library, nullptr) << error;
    return library;
}

// The trace library deployed in `folder`, forwarding to its default target
// and recording into `record`.
void* load_traced(const fs::path& folder, const fs::path& record) {
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(record));
    return load(folder / trace_name);
}

// A call as the host made it: the exported name, what it passed, what it got.
struct Made {
    std::string call;
    std::vector<record::Value> args;
    record::Value result;
};

Made make(void* library, const std::string& name, std::vector<record::Value> args) {
    bool stdcall = false;
    const af::Operation* op = af::operation_of_export(name.c_str(), &stdcall);
    af::Value passed[2];
    for (std::size_t i = 0; i < args.size(); ++i) passed[i] = record::as_host(args[i]);
    void* function = host::find_export(library, name.c_str());
    EXPECT_NE(function, nullptr) << name;
    Made m{name, args, {}};
    if (function) m.result = record::of_host(host::invoke(*op, function, passed));
    return m;
}

struct Record {
    record::Entry header;
    std::vector<record::Entry> enters, leaves, errors;
};

// Each line one JSON object of the record, the header first.
Record read_back(const fs::path& file) {
    Record r;
    std::istringstream lines(contents(file));
    std::size_t number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        record::Entry e;
        std::string error;
        EXPECT_TRUE(record::read_entry(line, &e, &error)) << "line " << number << ": " << error;
        EXPECT_EQ(number == 1, e.type == record::Type::header) << "line " << number;
        if (e.type == record::Type::header) r.header = e;
        if (e.type == record::Type::enter) r.enters.push_back(e);
        if (e.type == record::Type::leave) r.leaves.push_back(e);
        if (e.type == record::Type::error) r.errors.push_back(e);
    }
    EXPECT_GT(number, 0u) << utf8(file);
    return r;
}

// The record holds exactly the calls made, in order: each enter with its
// arguments, each leave with its result.
void expect_recorded(const Record& r, const std::vector<Made>& made) {
    ASSERT_EQ(r.enters.size(), made.size());
    ASSERT_EQ(r.leaves.size(), made.size());
    for (std::size_t i = 0; i < made.size(); ++i) {
        const record::Entry& enter = r.enters[i];
        const record::Entry& leave = r.leaves[i];
        SCOPED_TRACE("call " + std::to_string(i + 1) + " " + made[i].call);
        EXPECT_EQ(enter.n, i + 1);
        EXPECT_EQ(leave.n, i + 1);
        EXPECT_EQ(enter.call, made[i].call);
        for (std::size_t a = 0; a < made[i].args.size(); ++a)
            EXPECT_TRUE(record::same(enter.args[a], made[i].args[a])) << "argument " << a + 1;
        record::Value result;
        ASSERT_TRUE(record::read_value(leave.result, enter.op->result, &result));
        EXPECT_TRUE(record::same(result, made[i].result)) << leave.result.dump();
        EXPECT_GE(leave.t, enter.t);
        EXPECT_GE(leave.dur_ns, 0);
    }
}

// Arguments of each kind that a record must keep exactly.
std::vector<record::Value> samples(af::Kind kind) {
    std::string every_byte;
    for (int b = 1; b < 256; ++b) every_byte += char(b);
    switch (kind) {
        case af::Kind::INT: return {integer(0), integer(-1), integer(INT_MAX), integer(INT_MIN), integer(777)};
        case af::Kind::REAL:
            return {real(-0.0), real_bits(0x7FF8000000000123), real_bits(0xFFF0000000000001), real(5e-324),
                    real(1e300), real(-INFINITY), real(-5.55)};
        default: return {text(every_byte), text("2,5"), text(""), text("-0"), text("1e-400")};
    }
}

TEST(Trace, RecordsEveryExportExactly) {
    const fs::path folder = deploy("exact");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    ASSERT_NE(library, nullptr);
    std::vector<Made> made;
    for (const af::Operation& op : af::operations) {
        for (const char* family : {"std", "_c"}) {
            const std::string name = family + std::string(op.name);
            if (af::argument_count(op) == 0) {
                made.push_back(make(library, name, {}));
                continue;
            }
            const std::vector<record::Value> first = samples(op.first);
            for (std::size_t i = 0; i < first.size(); ++i) {
                std::vector<record::Value> args = {first[i]};
                if (op.second != af::Kind::NONE) {
                    const std::vector<record::Value> second = samples(op.second);
                    args.push_back(second[i % second.size()]);
                }
                made.push_back(make(library, name, args));
            }
        }
    }
    // A text of a megabyte, recorded whole; a value written, read back.
    made.push_back(make(library, "stdsadstr", {text("0"), text("1" + std::string(1 << 20, '0'))}));
    made.push_back(make(library, "stdsad", {integer(0), real_bits(0x7FF8000000000123)}));
    made.push_back(make(library, "_crsad", {integer(0)}));
    host::unload_library(library);

    const Record r = read_back(file);
    EXPECT_EQ(r.header.header.platform, record::this_platform());
    EXPECT_EQ(r.header.header.target, utf8(folder / library_name));
    EXPECT_EQ(r.errors.size(), 0u);
    expect_recorded(r, made);
    EXPECT_EQ(std::bit_cast<std::uint64_t>(made.back().result.real), 0x7FF8000000000123u);

    // The record replays on the device library with no difference.
    const Result replayed = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(replayed.code, 0) << replayed.err;
    EXPECT_EQ(replayed.out, std::to_string(made.size()) + " calls replayed, 0 differ\n");
}

// Four threads at once: every line whole, the calls numbered in the order
// their lines are written, each thread's calls exactly as it made them
// (calls whose results are not in the one text buffer the interface shares).
TEST(Trace, ThreadsNeverMixTheirLines) {
    const fs::path folder = deploy("threads");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    ASSERT_NE(library, nullptr);
    constexpr int threads = 4, calls = 300;
    std::vector<std::vector<Made>> made(threads);
    std::vector<std::uint64_t> ids(threads);
    std::vector<std::thread> running;
    for (int t = 0; t < threads; ++t) {
        running.emplace_back([&, t] {
            ids[t] = this_thread_id();
            for (int i = 0; i < calls; ++i) {
                if (i % 3 == 0) made[t].push_back(make(library, "stdsad", {integer(0), real(t + i / 1000.0)}));
                if (i % 3 == 1) made[t].push_back(make(library, "_csa", {integer(0), integer(i)}));
                if (i % 3 == 2) made[t].push_back(make(library, "stdnea", {integer(t % 3)}));
            }
        });
    }
    for (std::thread& t : running) t.join();
    host::unload_library(library);

    const Record r = read_back(file);
    ASSERT_EQ(r.enters.size(), std::size_t(threads * calls));
    for (std::size_t i = 0; i < r.enters.size(); ++i) ASSERT_EQ(r.enters[i].n, i + 1);
    std::map<std::uint64_t, const record::Entry*> leaves;
    for (const record::Entry& e : r.leaves) EXPECT_TRUE(leaves.emplace(e.n, &e).second) << e.n;
    for (int t = 0; t < threads; ++t) {
        SCOPED_TRACE("thread " + std::to_string(t));
        Record mine;
        for (const record::Entry& e : r.enters) {
            if (e.tid != ids[t]) continue;
            mine.enters.push_back(e);
            mine.leaves.push_back(*leaves.at(e.n));
        }
        ASSERT_EQ(mine.enters.size(), made[t].size());
        for (std::size_t i = 0; i < made[t].size(); ++i) {
            EXPECT_EQ(mine.enters[i].call, made[t][i].call);
            EXPECT_TRUE(record::same(mine.enters[i].args[0], made[t][i].args[0]));
            record::Value result;
            ASSERT_TRUE(record::read_value(mine.leaves[i].result, mine.enters[i].op->result, &result));
            EXPECT_TRUE(record::same(result, made[t][i].result));
        }
    }
}

// A file of the other bitness's header, enough for any loader to refuse.
void write_other_bitness(const fs::path& file) {
    std::string bytes;
#ifdef _WIN32
    bytes.assign(0x40 + 24 + 2, '\0');
    bytes[0] = 'M', bytes[1] = 'Z', bytes[0x3C] = 0x40;
    bytes.replace(0x40, 4, std::string("PE\0\0", 4));
    const bool wide = sizeof(void*) == 4;  // the other one's optional header
    bytes[0x40 + 4] = char(wide ? 0x64 : 0x4C), bytes[0x40 + 5] = char(wide ? 0x86 : 0x01);
    bytes[0x40 + 22] = 0x20;  // a DLL
    bytes[0x40 + 24] = 0x0B, bytes[0x40 + 25] = char(wide ? 2 : 1);
#else
    bytes.assign(64, '\0');
    bytes.replace(0, 4, "\x7F" "ELF");
    bytes[4] = 1;  // 32-bit
    bytes[5] = 1, bytes[6] = 1, bytes[16] = 3;
#endif
    std::ofstream(file, std::ios::binary) << bytes;
}

// Whatever is wrong with the target, the host keeps running and gets what
// the interface answers for a channel that does not exist; the record says
// why, once.
TEST(Trace, AMissingOrWrongTargetAnswersAsAnAbsentChannel) {
    struct Case {
        const char* name;
        const char* reason;
    };
    for (const Case& c : {Case{"missing", "cannot forward to the target"},
                          Case{"other-bitness", "-bit library and this trace library is"},
                          Case{"itself", "is this trace library itself"},
                          Case{"lacking", "lacks "}}) {
        SCOPED_TRACE(c.name);
        const fs::path folder = deploy(c.name, true);
        const fs::path file = folder / "record.jsonl";
        std::string target = utf8(folder / "no-such-library");
        if (c.name == std::string("other-bitness")) write_other_bitness(target = utf8(folder / "other.lib"));
        if (c.name == std::string("itself")) target = utf8(folder / trace_name);
        if (c.name == std::string("lacking")) fs::copy_file(built(broken_name), target = utf8(folder / broken_name));
        set_environment("APPAREIL_FICTIF_TRACE_TARGET", target);
        set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));
        void* library = load(folder / trace_name);
        ASSERT_NE(library, nullptr);
        // Names the broken library lacks, so that every case answers alike.
        const Made calls[] = {make(library, "stdnea", {integer(1)}), make(library, "_cnea", {integer(1)}),
                              make(library, "stdnead", {integer(0)}), make(library, "stdsadstr", {text("0"), text("2.5")})};
        host::unload_library(library);
        EXPECT_EQ(calls[0].result.text, dev.std.nea(777));
        EXPECT_EQ(calls[1].result.text, dev.c.nea(777));
        EXPECT_EQ(calls[2].result.text, dev.std.nead(777));
        EXPECT_EQ(calls[3].result.text, dev.std.sadstr("777", "2.5"));
        const Record r = read_back(file);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].message.find(c.reason), std::string::npos) << r.errors[0].message;
        EXPECT_EQ(r.enters.size(), 4u);
        EXPECT_EQ(r.leaves.size(), 4u);
    }
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
}

// A host that loads the device library by its own name: the trace library
// takes that name, the device library another, and the .ini beside them
// says where the calls go and the records go.  Buffered, the record is
// written at unload, and the unload releases the device library.
TEST(Trace, StandsInForTheDeviceLibraryByItsName) {
    const fs::path folder = scratch("trace-renamed");
    const std::string real_name = std::string(library_name).replace(library_name.find("appareil_fictif"), 15, "device_real");
    fs::copy_file(built(trace_name), folder / library_name);
    fs::copy_file(built(library_name), folder / real_name);
    fs::create_directory(folder / "records");
    std::ofstream(folder / "appareil_fictif_trace.ini") << "; the device behind the trace\ntarget=" << real_name
                                                        << "\nlog=records\nflush=buffered\n";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    void* library = load(folder / library_name);
    ASSERT_NE(library, nullptr);
    const std::vector<Made> made = {make(library, "stdtitre", {}), make(library, "_csa", {integer(0), integer(9)}),
                                    make(library, "stdrsa", {integer(0)})};
    EXPECT_EQ(made[0].result.text, "Appareil fictif");
    EXPECT_EQ(made[2].result.integer, 9);
    std::vector<fs::path> files(fs::directory_iterator(folder / "records"), fs::directory_iterator());
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(fs::file_size(files[0]), 0u);  // buffered until the unload
    host::unload_library(library);
    const Record r = read_back(files[0]);
    EXPECT_EQ(r.header.header.target, utf8(folder / real_name));
    EXPECT_EQ(r.errors.size(), 0u);
    expect_recorded(r, made);

    // Unloaded, it released the device: loaded again, the device starts from zero.
    library = load(folder / library_name);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(make(library, "stdrsa", {integer(0)}).result.integer, 0);
    host::unload_library(library);
}

// A host that exits without unloading the trace library: a buffered record
// is still written whole, and the host ends as it would have.
TEST(Trace, ABufferedRecordIsWrittenWhenTheHostExits) {
    const fs::path folder = deploy("exits");
    std::ofstream(folder / "appareil_fictif_trace.ini") << "log=record.jsonl\nflush=buffered\n";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    // device-host's worker is the host: it loads the library and exits.
    const Result host = run({"call", utf8(folder / trace_name), "stdsa", "0", "7", "--", "_crsa", "0"});
    EXPECT_EQ(host.code, 0) << host.err;
    EXPECT_EQ(host.out, "7\n7\n");
    const Record r = read_back(folder / "record.jsonl");
    EXPECT_EQ(r.enters.size(), 2u);
    EXPECT_EQ(r.leaves.size(), 2u);
}

// A small record of real calls, made through a fresh trace library.
std::string small_record(const std::string& name) {
    const fs::path folder = deploy(name);
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    make(library, "stdea", {integer(1)});
    make(library, "_cea", {integer(1)});
    make(library, "stdsadstr", {text("0"), text("-0.0")});
    host::unload_library(library);
    return contents(file);
}

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(Replay, NamesTheCallThatDiffers) {
    const std::string record = small_record("differs");
    const fs::path file = scratch("replay-differs") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << record;
    const Result r = run({"replay", "--timeout", "2", utf8(file), built(broken_name)});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("call 2 (line 4) _cea(1): recorded 3, replayed 4\n"), std::string::npos) << r.out;
#if defined(_WIN32) && !defined(_WIN64)
    // Each call's convention is checked too: this stdea is a cdecl function.
    EXPECT_NE(r.out.find("call 1 (line 2) stdea(1): recorded 3, replayed: a convention fault: a std name "
                         "removed 0 bytes of arguments, not 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("3 calls replayed, 3 differ\n"), std::string::npos) << r.out;
#else
    EXPECT_NE(r.out.find("3 calls replayed, 2 differ\n"), std::string::npos) << r.out;
#endif
}

// A record it cannot read is named by its line; nothing is replayed.
TEST(Replay, RefusesARecordItCannotRead) {
    const std::vector<std::string> lines = split_lines(small_record("unreadable"));
    ASSERT_EQ(lines.size(), 7u);
    auto joined = [](const std::vector<std::string>& l) {
        std::string out;
        for (const std::string& line : l) out += line + "\n";
        return out;
    };
    std::vector<std::string> malformed = lines, unentered = lines, wrong_kind = lines;
    malformed[4].replace(malformed[4].find("\"result\":"), 9, "\"result\":\"nan:0xZZ\",\"x\":");
    unentered.erase(unentered.begin() + 1);
    wrong_kind[5].replace(wrong_kind[5].find("\"args\":[\"0\""), 11, "\"args\":[0");
    struct Case {
        std::string name, text, reason;
    };
    const std::vector<Case> cases = {
        {"cut in a line", joined(lines).substr(0, joined(lines).find('\n', joined(lines).find("_cea")) - 12),
         ", line 4: not one JSON object"},
        {"malformed value", joined(malformed), ", line 5: the result of call 2 is not a value of its kind"},
        {"leave without enter", joined(unentered), ", line 2: call 1 leaves without having been entered"},
        {"argument of the wrong kind", joined(wrong_kind), ", line 6: argument 1 of stdsadstr is not a text"},
        {"no header", joined({lines.begin() + 1, lines.end()}), ", line 1: a record begins with its header line"},
    };
    const fs::path folder = scratch("replay-unreadable");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "record.jsonl";
        std::ofstream(file, std::ios::binary) << c.text;
        const Result r = run({"replay", utf8(file), built(library_name)});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    }
}

// A host that dies inside a call leaves the call's enter in the record;
// replay reports it as unfinished, not as a difference.
TEST(Replay, ACallThatNeverReturnedIsUnfinished) {
    const fs::path folder = deploy("host-dies");
    fs::copy_file(built(broken_name), folder / broken_name);
    const fs::path file = folder / "record.jsonl";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", utf8(folder / broken_name));
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));
    const Result host = run({"call", utf8(folder / trace_name), "stdea", "1", "--", "stdeb", "1"});
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    EXPECT_EQ(host.code, 1);
    const std::vector<std::string> lines = split_lines(contents(file));
    ASSERT_EQ(lines.size(), 5u) << contents(file);  // the header, what the target lacks, two calls
    EXPECT_NE(lines[4].find("\"type\":\"enter\",\"n\":2,"), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find("\"call\":\"stdeb\""), std::string::npos) << lines[4];

    const Result r = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("call 2 (line 5) stdeb(1): unfinished in the record; replayed "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 calls replayed, 0 differ\n1 call(s) unfinished in the record, not compared\n"),
              std::string::npos) << r.out;
}

// A record made on 32-bit Windows replays here with no difference.
TEST(Replay, ARecordOfAnotherPlatformReplays) {
    const Result r = run({"replay", built("win32.jsonl"), built(library_name)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" calls replayed, 0 differ\n"), std::string::npos) << r.out;
}

}  // namespace

namespace {

// The first call entered while a call of another thread was running, read
// from the record's own lines.
std::uint64_t first_overlap(const fs::path& file) {
    std::map<std::uint64_t, std::uint64_t> running;  // n -> tid
    for (const std::string& line : split_lines(contents(file))) {
        record::Entry e;
        std::string error;
        if (!record::read_entry(line, &e, &error)) continue;
        if (e.type == record::Type::leave) running.erase(e.n);
        if (e.type != record::Type::enter) continue;
        for (const auto& [n, tid] : running)
            if (tid != e.tid) return e.n;
        running[e.n] = e.tid;
    }
    return 0;
}

// A host with the mistakes the summary names: the integer memory written
// and the real one read, a decimal comma, an analog input that does not
// exist, a value that the text cannot show, and two threads at once.
fs::path record_with_mistakes() {
    const fs::path folder = deploy("mistakes");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    make(library, "stdsa", {integer(0), integer(5)});
    make(library, "_crsad", {integer(0)});
    make(library, "stdsadstr", {text("0"), text("2,5")});
    make(library, "stdea", {integer(3)});
    make(library, "stdsadstr", {text("0"), text("16777217")});
    // One thread's long calls (a text of a megabyte to read) while the
    // other calls on.
    std::atomic<bool> done{false};
    std::thread other([&] {
        while (!done) make(library, "stdea", {integer(1)});
    });
    for (int i = 0; i < 20; ++i) make(library, "_csadstr", {text("0"), text("0." + std::string(1 << 20, '0'))});
    done = true;
    other.join();
    host::unload_library(library);
    return file;
}

}  // namespace

TEST(Summary, NamesEachMistakeAtItsFirstCall) {
    const fs::path file = record_with_mistakes();
    const std::uint64_t overlap = first_overlap(file);
    ASSERT_GT(overlap, 5u);
    const Result r = run({"summary", "--json", utf8(file)});
    EXPECT_EQ(r.code, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    std::map<std::string, std::uint64_t> first;
    for (const auto& f : j["findings"]) first[f["kind"].get<std::string>()] = f["first"].get<std::uint64_t>();
    const std::map<std::string, std::uint64_t> expected = {
        {"unwritten_memory", 2}, {"decimal_comma", 3}, {"absent_channel", 4},
        {"binary32_rounding", 5}, {"concurrent_call", overlap}};
    EXPECT_EQ(first, expected) << r.out;
    EXPECT_EQ(j["threads"].size(), 2u);
    EXPECT_EQ(j["device"]["integer_memory"]["value"], 5);
    EXPECT_EQ(j["device"]["real_memory"]["value"], 0.0);  // the long texts' value

    const Result text = run({"summary", utf8(file)});
    EXPECT_EQ(text.code, 1);
    EXPECT_NE(text.out.find("5 findings:\n  call 2, 1 time: _crsad(0): reads back the real memory of analog "
                            "output 0, which the host never wrote (it wrote the integer one, with stdsa at call 1"),
              std::string::npos) << text.out;
    EXPECT_NE(text.out.find("\n  call 3, 1 time: stdsadstr(\"0\", \"2,5\"): the text \"2,5\" has a decimal comma"),
              std::string::npos) << text.out;
    EXPECT_LT(text.out.size(), 10000u);  // the long texts shortened
}

TEST(Summary, AHostWithoutMistakesHasNoFinding) {
    const fs::path folder = deploy("clean");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    make(library, "stdsa", {integer(0), integer(1)});
    make(library, "_crsa", {integer(0)});
    make(library, "stdsadstr", {text("0"), text(" 2.5")});
    make(library, "stdrsad", {integer(0)});
    make(library, "stdead", {integer(2)});
    make(library, "_csbstr", {text("3"), text("1")});
    make(library, "stdrsb", {integer(3)});
    host::unload_library(library);
    const Result r = run({"summary", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("\nno finding\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  relay 3: on (_csbstr, call 6)\n"), std::string::npos) << r.out;
}

// Each finished call a complete event with what the record holds, the
// memories and relays as counters, the findings as instants; a record
// whose last call never returned gives a whole document too.
TEST(Export, ChromeEventsAreTheRecordsCalls) {
    const fs::path file = record_with_mistakes();
    const Result r = run({"export", "--format", "chrome", utf8(file)});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object() && j["traceEvents"].is_array()) << r.out.substr(0, 2000);
    const Record rec = read_back(file);
    std::map<std::uint64_t, const record::Entry*> enters;
    for (const record::Entry& e : rec.enters) enters[e.n] = &e;
    std::size_t complete = 0;
    std::set<std::string> counters, findings;
    for (const auto& event : j["traceEvents"]) {
        const std::string ph = event["ph"];
        if (ph == "C") counters.insert(event["name"].get<std::string>());
        if (ph == "i") findings.insert(event["name"].get<std::string>());
        if (ph != "X") continue;
        ++complete;
        const record::Entry& enter = *enters.at(event["args"]["n"].get<std::uint64_t>());
        EXPECT_EQ(event["name"], enter.call);
        EXPECT_EQ(event["ts"], enter.t);
        EXPECT_EQ(event["tid"], enter.tid);
        record::Value first;
        ASSERT_TRUE(record::read_value(event["args"]["args"][0], enter.op->first, &first));
        EXPECT_TRUE(record::same(first, enter.args[0]));
    }
    EXPECT_EQ(complete, rec.leaves.size());
    EXPECT_EQ(counters, (std::set<std::string>{"analog output 0", "analog output 0 (real)"}));
    EXPECT_EQ(findings, (std::set<std::string>{"finding: decimal_comma", "finding: absent_channel",
                                               "finding: unwritten_memory", "finding: binary32_rounding",
                                               "finding: concurrent_call"}));

    // Cut inside a call: the call is no event, its finding is.
    std::string cut = contents(file);
    cut += "{\"type\":\"enter\",\"n\":999999,\"tid\":1,\"t\":999999999,\"call\":\"stdsb\",\"args\":[1,1]}\n";
    const fs::path cut_file = file.parent_path() / "cut.jsonl";
    std::ofstream(cut_file, std::ios::binary) << cut;
    const Result c = run({"export", utf8(cut_file)});
    ASSERT_EQ(c.code, 0) << c.err;
    const nlohmann::json k = nlohmann::json::parse(c.out, nullptr, false);
    ASSERT_TRUE(k.is_object()) << c.out.substr(c.out.size() - 500);
    std::size_t cut_complete = 0;
    bool unfinished = false;
    for (const auto& event : k["traceEvents"]) {
        cut_complete += event["ph"] == "X";
        unfinished = unfinished || event["name"] == "finding: unfinished_call";
    }
    EXPECT_EQ(cut_complete, complete);
    EXPECT_TRUE(unfinished);
}

#ifndef _WIN32
namespace {

// tmux on a server of the test's own: the panel in a real terminal.
std::string tmux(const std::string& arguments) {
    const std::string command = "tmux -L device-host-tests " + arguments + " 2>&1";
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0;) out.append(chunk, n);
        pclose(pipe);
    }
    return out;
}

// Waits for `text` on the screen; what is there when it comes, or at the end.
std::string screen_showing(const std::string& text) {
    std::string screen;
    for (int tries = 0; tries < 100; ++tries) {
        screen = tmux("capture-pane -p -t watch");
        if (screen.find(text) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return screen;
}

}  // namespace

// The panel in a pseudo-terminal follows a record not yet written, shows
// the relay a running host has just switched on, and q gives the terminal
// back as it was.
TEST(Watch, FollowsARunningHostInATerminal) {
    const fs::path folder = deploy("watched");
    const fs::path file = folder / "record.jsonl";
    const fs::path settings = folder / "stty.txt";
    tmux("kill-server");
    tmux("new-session -d -s watch -x 120 -y 40 \"'" + built(device_host) + "' watch '" + utf8(file) +
         "'; stty -a > '" + utf8(settings) + "'; sleep 60\"");
    EXPECT_NE(screen_showing("waiting for the record").find("waiting for the record"), std::string::npos);

    void* library = load_traced(folder, file);
    make(library, "stdtitre", {});
    make(library, "stdsb", {integer(2), integer(1)});
    make(library, "stdsadstr", {text("0"), text("2,5")});
    const std::string screen = screen_showing("relay 2: on");
    EXPECT_NE(screen.find("relay 2: on"), std::string::npos) << screen;
    EXPECT_NE(screen.find("relay 3: off"), std::string::npos) << screen;
    EXPECT_NE(screen.find("#2 stdsb(2, 1) -> 1"), std::string::npos) << screen;
    EXPECT_NE(screen.find("call 3 (1x): stdsadstr(\"0\", \"2,5\"): the text \"2,5\" has a decimal comma"),
              std::string::npos) << screen;

    tmux("send-keys -t watch q");
    for (int tries = 0; tries < 100 && !fs::exists(settings); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::string stty = contents(settings);
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    tmux("kill-server");
    host::unload_library(library);
}
#endif

// Without a terminal the panel is printed once, as text.
TEST(Watch, PrintsThePanelOnceWithoutATerminal) {
    const fs::path folder = deploy("watched-once");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    make(library, "_csbdouble", {real(1), real(2.7)});
    make(library, "stdead", {integer(1)});
    host::unload_library(library);
    const Result r = run({"watch", "--once", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("relay 1: on"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("analog input 1    -5.55 (#2 stdead)"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("\x1b"), std::string::npos);  // no terminal control
}
