// The trace library as a host meets it: loaded by path, called through its
// exported names, its record read back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cwchar>
#include <fstream>
#include <initializer_list>
#include <thread>

#include <nlohmann/json.hpp>

#ifndef _WIN32
#include <dlfcn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#ifdef _WIN32
#include <windows.h>
#endif

#include "tests/device.h"
#include "tests/trace_fixture.h"

namespace {

using namespace test;

const test::Device& dev = test::shared_device();

// Every export's calls, written through and buffered (where a call's two
// lines are made as it leaves), exactly as the host made them.
TEST(Trace, RecordsEveryExportExactly) {
    for (const char* flush : {"through", "buffered"}) {
        SCOPED_TRACE(flush);
        const fs::path folder = deploy(std::string("exact-") + flush);
        const fs::path file = folder / "record.jsonl";
        std::ofstream(folder / "appareil_fictif_trace.ini") << "flush=" << flush << "\n";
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
        // Texts of every length a call's lines may be made in, up to
        // past the room the trace makes them in at once, plain and with a
        // byte to escape at their end; a text of a megabyte, recorded
        // whole; a value written, read back.
        for (std::size_t length = 0; length < 1200; length += 11) {
            made.push_back(make(library, "stdsadstr", {text("1"), text(std::string(length, '7'))}));
            made.push_back(make(library, "stdsadstr", {text(std::string(length, '2')), text(std::string(length, '5') + "\x80")}));
        }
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
        // Each call begins after the one before has left.
        for (std::size_t i = 1; i < r.enters.size(); ++i) EXPECT_GE(r.enters[i].t, r.leaves[i - 1].t);

        // The record replays on the device library with no difference.
        const Result replayed = run({"replay", utf8(file), built(library_name)});
        EXPECT_EQ(replayed.code, 0) << replayed.err;
        EXPECT_EQ(replayed.out, std::to_string(made.size()) + " calls replayed, 0 differ\n");
    }
}

// The calls entered while a call of another thread was running, counted
// from the record's own lines by another JSON parser.
std::uint64_t overlapping_calls(const fs::path& file) {
    std::map<std::uint64_t, std::uint64_t> running;  // n -> tid
    std::uint64_t overlapping = 0;
    for (const std::string& line : split_lines(contents(file))) {
        const nlohmann::json e = nlohmann::json::parse(line);
        if (e["type"] == "leave") running.erase(e["n"].get<std::uint64_t>());
        if (e["type"] != "enter") continue;
        const std::uint64_t tid = e["tid"];
        overlapping += std::any_of(running.begin(), running.end(), [&](const auto& call) { return call.second != tid; });
        running[e["n"].get<std::uint64_t>()] = tid;
    }
    return overlapping;
}

// Eight threads at once: every line whole, the calls numbered in the order
// their lines are written, each leave after its enter, each thread's calls
// exactly as it made them (calls whose results are not in the one text
// buffer the interface shares); and every reader reads the record whole,
// the calls that overlapped another thread's counted exactly.
TEST(Trace, ThreadsNeverMixTheirLines) {
    for (const char* flush : {"through", "buffered"}) {
        SCOPED_TRACE(flush);
        const fs::path folder = deploy(std::string("threads-") + flush);
        const fs::path file = folder / "record.jsonl";
        std::ofstream(folder / "appareil_fictif_trace.ini") << "flush=" << flush << "\n";
        void* library = load_traced(folder, file);
        ASSERT_NE(library, nullptr);
        // Buffered, enough calls that each thread's lines are put in order
        // with the others' and written several times while they call.
        constexpr int threads = 8;
        const int calls = std::string_view(flush) == "buffered" ? 2000 : 300;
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
            for (const record::Call& e : r.enters) {
                if (e.tid != ids[t]) continue;
                mine.enters.push_back(e);
                mine.leaves.push_back(*leaves.at(e.n));
            }
            ASSERT_EQ(mine.enters.size(), made[t].size());
            for (std::size_t i = 0; i < made[t].size(); ++i) {
                EXPECT_EQ(mine.enters[i].name(), made[t][i].call);
                EXPECT_TRUE(record::same(mine.enters[i].args[0], made[t][i].args[0]));
                EXPECT_TRUE(record::same(mine.leaves[i].result, made[t][i].result));
            }
        }

        const std::uint64_t overlapping = overlapping_calls(file);
        const Result summary = run({"summary", "--json", utf8(file)});
        const nlohmann::json j = nlohmann::json::parse(summary.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << summary.err;
        EXPECT_EQ(j["calls"], threads * calls);
        EXPECT_EQ(j["returned"], threads * calls);
        EXPECT_EQ(j["per_load"][0]["threads"].size(), std::size_t(threads));
        const nlohmann::json kinds = overlapping ? nlohmann::json{{"concurrent_call", overlapping}} : nlohmann::json::object();
        EXPECT_EQ(j["per_load"][0]["findings"], kinds);
        EXPECT_EQ(summary.code, overlapping ? 1 : 0);
        const Result replayed = run({"replay", utf8(file), built(library_name)});
        EXPECT_EQ(replayed.out, std::to_string(threads * calls) + " calls replayed, 0 differ\n") << replayed.err;
        const Result exported = run({"export", utf8(file)});
        const nlohmann::json events = nlohmann::json::parse(exported.out, nullptr, false);
        ASSERT_TRUE(events.is_object()) << exported.err;
        EXPECT_EQ(std::count_if(events["traceEvents"].begin(), events["traceEvents"].end(),
                                [](const nlohmann::json& e) { return e["ph"] == "X"; }),
                  threads * calls);
        const Result watched = run({"watch", "--once", utf8(file)});
        EXPECT_EQ(watched.code, 0) << watched.err;
        EXPECT_NE(watched.out.find(", load 1, " + std::to_string(threads * calls) + " calls, "), std::string::npos) << watched.out;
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
// the interface answers for a channel that does not exist; the record's
// header says why, and which names the target lacks when it has some.
TEST(Trace, AMissingOrWrongTargetAnswersAsAnAbsentChannel) {
    struct Case {
        const char* name;
        const char* reason;
    };
    const std::size_t lacked = names_lacked_by(built(broken_name));
    const std::string lacking_reason = "it lacks " + std::to_string(lacked) + " of the 66 names";
    for (const Case& c : {Case{"missing", "cannot open "},
                          Case{"other-bitness", "-bit library and this trace library is"},
                          Case{"itself", "it is this trace library itself"},
                          Case{"lacking", lacking_reason.c_str()}}) {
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
        EXPECT_EQ(r.errors.size(), 0u);
        const record::Header& h = r.header.header;
        EXPECT_NE(h.target_error.find(c.reason), std::string::npos) << h.target_error;
        const bool lacking = c.name == std::string("lacking");
        EXPECT_EQ(h.forwarded, lacking ? int(66 - lacked) : 0);
        EXPECT_EQ(h.lacks.size(), lacking ? lacked : 0u);
        if (lacking) {
            EXPECT_NE(std::find(h.lacks.begin(), h.lacks.end(), "_cnea"), h.lacks.end());
            EXPECT_EQ(std::find(h.lacks.begin(), h.lacks.end(), "stdea"), h.lacks.end());
        }
        EXPECT_EQ(r.enters.size(), 4u);
        EXPECT_EQ(r.leaves.size(), 4u);
    }
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
}

// With no target the trace library answers every export with a channel
// as the device library answers it for a channel it does not have: the
// same kind, the same value, a relay write its value (the device answers
// channels below 0 of its analog inputs, so the channels here are above
// every group's).
TEST(Trace, WithoutATargetEachExportAnswersAsTheDeviceForAnAbsentChannel) {
    const fs::path folder = deploy("no-target", true);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", utf8(folder / "no-such-library"));
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(folder / "record.jsonl"));
    void* library = load(folder / trace_name);
    ASSERT_NE(library, nullptr);
    const struct { std::int32_t integer; double real; const char* text; } channels[] = {{777, 777.9, "777"}, {INT_MAX, 1e300, "1e300"}},
                                                                          values[] = {{5, 2.75, "2.75"}, {0, -1.5, "-1.5"}};
    const auto of_kind = [](af::Kind kind, const auto& v) {
        return kind == af::Kind::INT ? integer(v.integer) : kind == af::Kind::REAL ? real(v.real) : text(v.text);
    };
    for (const auto& channel : channels)
        for (const auto& value : values)
            for (int e = 0; e < af::export_count; ++e) {
                const af::Operation& op = af::operation_of(e);
                if (!op.group) continue;  // the identity texts: the trace library's are empty
                std::vector<record::Value> args;
                if (op.first != af::Kind::NONE) args.push_back(of_kind(op.first, channel));
                if (op.second != af::Kind::NONE) args.push_back(of_kind(op.second, value));
                const Made traced = make(library, af::export_names[e], args);
                const Made device = make(dev.library, af::export_names[e], args);
                EXPECT_EQ(traced.result.kind, device.result.kind) << af::export_names[e];
                EXPECT_TRUE(record::same(traced.result, device.result))
                    << af::export_names[e] << "(" << channel.text << ", " << value.text << ")";
            }
    host::unload_library(library);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
}

// Without a target, a relay written with a text ("0.1", inexact) leaves
// the host the flags a device would: those the host masks, whatever its
// control state, and its control state as it was.
TEST(Trace, WithoutATargetTheFlagsOfAnAnswerReachTheHostAsTheDevicesDo) {
    const fs::path folder = deploy("no-target-flags", true);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", utf8(folder / "no-such-library"));
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(folder / "record.jsonl"));
    void* library = load(folder / trace_name);
    ASSERT_NE(library, nullptr);
    const std::uint32_t states[] = {host::mxcsr_default, 0x7F80, host::mxcsr_trapping};
    for (const char* name : {"stdsbstr", "_csbstr"}) {
        const af::HostValue args[2] = {{af::Kind::INT, 777}, {af::Kind::TEXT, 0, 0, "0.1"}};
        bool stdcall = false;
        const af::Operation& op = *af::operation_of_export(name, &stdcall);
        for (const std::uint32_t state : states) {
            host::CallSetting setting;
            setting.mxcsr = state;
            host::CallReport traced, device;
            host::invoke(op, host::find_export(library, name), args, &traced, setting);
            host::invoke(op, host::find_export(dev.library, name), args, &device, setting);
            EXPECT_EQ(traced.mxcsr_after, state | 0x20u) << name << " under MXCSR " << std::hex << state;
            EXPECT_EQ(traced.mxcsr_after, device.mxcsr_after) << name << " under MXCSR " << std::hex << state;
        }
    }
    host::unload_library(library);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
}

// A target named without an extension is that file, not the DLL of that
// name with one, which Windows' loader would take for it.
TEST(Trace, ForwardsToTheTargetNamedWithoutAnExtension) {
    const fs::path folder = deploy("bare-target", true);
    fs::copy_file(built(library_name), folder / "device");
    fs::copy_file(built(broken_name), folder / "device.dll");
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", utf8(folder / "device"));
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(folder / "record.jsonl"));
    void* library = load(folder / trace_name);
    ASSERT_NE(library, nullptr);
    const Made made = make(library, "stdnea", {integer(1)});  // which the broken library lacks
    host::unload_library(library);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    EXPECT_EQ(made.result.text, dev.std.nea(1));
    const Record r = read_back(folder / "record.jsonl");
    EXPECT_EQ(r.errors.size(), 0u);
    EXPECT_EQ(r.header.header.target, utf8(folder / "device"));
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

// A buffered record of many megabytes, past the room the system is asked
// to make ahead of the appends: the file holds what was written and no
// more (no zero-filled tail), every line whole.
TEST(Trace, ALargeBufferedRecordEndsWithItsLastLine) {
    const fs::path folder = deploy("large");
    const fs::path file = folder / "record.jsonl";
    std::ofstream(folder / "appareil_fictif_trace.ini") << "flush=buffered\n";
    void* library = load_traced(folder, file);
    ASSERT_NE(library, nullptr);
    constexpr int calls = 40;
    const std::string megabyte = "1" + std::string(1 << 19, '0') + "." + std::string(1 << 19, '5');
    std::vector<Made> made;
    for (int i = 0; i < calls; ++i) made.push_back(make(library, "stdsadstr", {text("0"), text(megabyte)}));
    host::unload_library(library);
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_GT(bytes.size(), std::size_t(calls) << 20);
    EXPECT_EQ(fs::file_size(file), bytes.size());
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.back(), '\n');
    EXPECT_EQ(bytes.find('\0'), std::string::npos);
    const Record r = read_back(file);
    EXPECT_EQ(r.errors.size(), 0u);
    expect_recorded(r, made);
}

// A call inside a call of one thread (a target that calls an export
// back): both recorded, written through and buffered, numbered in the
// order they were entered, the inner one leaving first.
void* inner_library = nullptr;
void call_inner() {
    reinterpret_cast<std::int32_t(AF_STDCALL*)(std::int32_t)>(host::find_export(inner_library, "stdrsa"))(0);
}

TEST(Trace, ACallInsideACallIsRecorded) {
    for (const char* flush : {"through", "buffered"}) {
        SCOPED_TRACE(flush);
        const fs::path folder = deploy(std::string("inside-") + flush, true);
        fs::copy_file(built(stateful_name), folder / library_name);
        std::ofstream(folder / "appareil_fictif_trace.ini") << "flush=" << flush << "\n";
        const fs::path file = folder / "record.jsonl";
        inner_library = load_traced(folder, file);
        ASSERT_NE(inner_library, nullptr);
        make(inner_library, "stdsa", {integer(0), integer(5)});
        // The target the trace forwards to, loaded again: the same one.
        void* target = load(folder / library_name);
        ASSERT_NE(target, nullptr);
        reinterpret_cast<void (*)(void (*)())>(host::find_export(target, "stateful_call_back"))(&call_inner);
        make(inner_library, "stdea", {integer(15)});
        make(inner_library, "stdea", {integer(1)});
        host::unload_library(inner_library);
        host::unload_library(target);

        const Record r = read_back(file);
        ASSERT_EQ(r.enters.size(), 4u);
        ASSERT_EQ(r.leaves.size(), 4u);
        const char* const names[] = {"stdsa", "stdea", "stdrsa", "stdea"};
        for (std::size_t i = 0; i < 4; ++i) {
            EXPECT_EQ(r.enters[i].n, i + 1);
            EXPECT_EQ(r.enters[i].name(), std::string(names[i]));
        }
        const std::uint64_t left[] = {1, 3, 2, 4};
        for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(r.leaves[i].n, left[i]) << i;
        EXPECT_EQ(r.leaves[1].result.integer, 5);
        EXPECT_EQ(r.leaves[2].result.integer, 777);
        EXPECT_LE(r.enters[1].t, r.enters[2].t);
    }
}

// A host that exits inside a call: the buffered record ends with the calls
// before it and that call's enter, which never left.
TEST(Trace, ABufferedRecordEndsWithTheCallAHostExitedIn) {
    const fs::path folder = deploy("exits-inside", true);
    fs::copy_file(built(stateful_name), folder / library_name);
    std::ofstream(folder / "appareil_fictif_trace.ini") << "log=record.jsonl\nflush=buffered\n";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    run({"call", utf8(folder / trace_name), "stdsa", "0", "7", "--", "stdea", "14", "--", "stdrsa", "0"});
    const Record r = read_back(folder / "record.jsonl");
    ASSERT_EQ(r.enters.size(), 2u);
    EXPECT_EQ(r.enters[1].name(), std::string("stdea"));
    EXPECT_EQ(r.enters[1].args[0].integer, 14);
    EXPECT_EQ(r.enters[1].n, 2u);
    EXPECT_EQ(r.leaves.size(), 1u);
}

// The calls of one device-host call: a write and its read-back, and a text
// form, `count` times.
std::vector<std::string> host_calls(const fs::path& library, int count) {
    std::vector<std::string> arguments{"call", utf8(library)};
    for (int i = 0; i < count; ++i)
        for (const std::string& word : {std::string("stdsa"), std::string("0"), std::to_string(i), std::string("--"),
                                        std::string("_crsa"), std::string("0"), std::string("--"),
                                        std::string("stdeadstr"), std::string("1"), std::string("--")})
            arguments.push_back(word);
    arguments.pop_back();
    return arguments;
}

// Four processes tracing into one file at once, as a test bench's hosts
// do through the .ini: every line whole, each process a load of its own,
// its calls numbered from 1, and every reader reads the file whole.
TEST(Trace, SeveralProcessesShareOneRecord) {
    const fs::path folder = deploy("shared");
    std::ofstream(folder / "appareil_fictif_trace.ini") << "log=shared.jsonl\n";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    constexpr int processes = 4, rounds = 100;
    std::vector<Running> hosts;
    for (int p = 0; p < processes; ++p) hosts.push_back(start(host_calls(folder / trace_name, rounds)));
    for (Running& host : hosts) EXPECT_EQ(finish(host).code, 0);

    const fs::path file = folder / "shared.jsonl";
    const Record r = read_back(file);
    ASSERT_EQ(r.headers.size(), std::size_t(processes));
    std::map<std::size_t, std::uint64_t> last;  // by load
    for (std::size_t i = 0; i < r.enters.size(); ++i) {
        std::uint64_t& n = last[r.enter_loads[i]];
        EXPECT_EQ(r.enters[i].n, ++n) << "load " << r.enter_loads[i];
    }
    for (const auto& [load, n] : last) {
        EXPECT_EQ(n, std::uint64_t(3 * rounds)) << "load " << load;
    }
    EXPECT_EQ(r.notes, std::vector<std::string>{});

    const Result summary = run({"summary", "--json", utf8(file)});
    EXPECT_EQ(summary.code, 0) << summary.err;
    const nlohmann::json j = nlohmann::json::parse(summary.out, nullptr, false);
    EXPECT_EQ(j["loads"], processes) << summary.out.substr(0, 500);
    EXPECT_EQ(j["calls"], processes * 3 * rounds);
    const Result replayed = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(replayed.code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out, std::to_string(processes * 3 * rounds) + " calls replayed, 0 differ\n");
    const Result exported = run({"export", utf8(file)});
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_TRUE(nlohmann::json::parse(exported.out, nullptr, false).is_object());
}

// device-host's texts are the terminal's UTF-8, and reach the device (as
// the record shows what it was given) in Windows-1252; escapes send any
// bytes, and a character the code page lacks is refused, named with its
// place.
TEST(Trace, DeviceHostSendsTextsInWindows1252) {
    const fs::path folder = deploy("texts");
    const fs::path file = folder / "record.jsonl";
    const std::vector<std::pair<std::string, std::string>> sent = {
        {"\xC3\xA9", "\xE9"},
        {"temp\xC3\xA9rature \xC2\xB0" "C", "temp\xE9rature \xB0" "C"},
        {"\xE2\x82\xAC", "\x80"},
        {"\\xC3\\xA9", "\xC3\xA9"},     // a host's UTF-8, reproduced
        {"\\x00\\x7f\\xFF", std::string("\0\x7F\xFF", 3)},
        {"a\\\\xC3", "a\\xC3"},         // \\ is a backslash
        {"\\x4", "\\x4"},               // no escape: as it is
        {"C:\\work", "C:\\work"},
    };
    std::vector<std::string> arguments{"call", utf8(folder / trace_name)};
    for (const auto& [word, bytes] : sent)
        for (const std::string& w : {std::string("stdsadstr"), std::string("0"), word, std::string("--")})
            arguments.push_back(w);
    arguments.pop_back();
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));
    const Result host = run(arguments);
    EXPECT_EQ(host.code, 0) << host.err;
    const Record r = read_back(file);
    ASSERT_EQ(r.enters.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
        // A NUL ends a text where the device reads it.
        const std::string bytes = sent[i].second.substr(0, sent[i].second.find('\0'));
        EXPECT_EQ(r.enters[i].args[1].text, bytes) << sent[i].first;
    }

    struct Refused {
        std::string word, said;
    };
    const std::vector<Refused> refused = {
        {"a\xCE\x94" "b", "argument 2 of stdsadstr: \"\xCE\x94\", character 2, is not in Windows-1252"},
        {"\\xC3\xF0\x9F\x98\x80", "\"\xF0\x9F\x98\x80\", character 2, is not in Windows-1252, the device's code page; "
                                  "write \\xF0\\x9F\\x98\\x80 to send its UTF-8 bytes as they are"},
#ifndef _WIN32
        {"ab\xE9", "the byte \\xE9, character 3, is not UTF-8"},  // a Windows command line is always Unicode
#endif
    };
    for (const Refused& c : refused) {
        SCOPED_TRACE(c.word);
        fs::remove(file);
        const Result refusal = run({"call", utf8(folder / trace_name), "stdsadstr", "0", c.word});
        EXPECT_EQ(refusal.code, 2);
        EXPECT_EQ(refusal.out, "");
        EXPECT_EQ(std::count(refusal.err.begin(), refusal.err.end(), '\n'), 1) << refusal.err;
        EXPECT_NE(refusal.err.find(c.said), std::string::npos) << refusal.err;
        EXPECT_FALSE(fs::exists(file));  // nothing called
    }
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
}

#ifdef _WIN32
// The processes that write one record take turns through a word they share
// in memory, named after the file, holding the process whose turn it is
// (its id above, the low half of its start time below).  A writer waits
// for a process that has its turn and runs, and takes the turn of one that
// ended inside it.
TEST(Trace, AWriterThatEndedInsideItsTurnHoldsUpNoOther) {
    const fs::path folder = deploy("turns");
    const fs::path file = folder / "record.jsonl";
    std::ofstream(file).close();
    const HANDLE opened = CreateFileW(file.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
    BY_HANDLE_FILE_INFORMATION info{};
    ASSERT_TRUE(GetFileInformationByHandle(opened, &info));
    CloseHandle(opened);
    wchar_t name[64];
    swprintf(name, 64, L"appareil_fictif_trace turns %08lx-%08lx%08lx", info.dwVolumeSerialNumber, info.nFileIndexHigh,
             info.nFileIndexLow);
    const HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, sizeof(LONG64), name);
    ASSERT_NE(mapping, nullptr);
    auto* const holder = static_cast<volatile LONG64*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    ASSERT_NE(holder, nullptr);
    const auto holder_of = [](HANDLE process) {
        FILETIME created{}, ended{}, kernel{}, user{};
        EXPECT_TRUE(GetProcessTimes(process, &created, &ended, &kernel, &user));
        return LONG64(GetProcessId(process)) << 32 | created.dwLowDateTime;
    };
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));

    // This process has the turn: the host waits until it gives it up.
    *holder = holder_of(GetCurrentProcess());
    Running waiting = start({"call", utf8(folder / trace_name), "stdea", "1"});
    Sleep(500);
    EXPECT_EQ(contents(file), "") << "written in another's turn";
    *holder = 0;
    Result host = finish(waiting);
    EXPECT_EQ(host.code, 0) << host.err;
    EXPECT_EQ(host.out, "3\n");
    EXPECT_EQ(read_back(file).enters.size(), 1u);

    // A process that has ended has it, and one that runs with its id but
    // started at another time: each time the host takes the turn and
    // writes its lines whole.
    Running ended = start({"--version"});
    const LONG64 gone = holder_of(ended.child.process);
    EXPECT_EQ(finish(ended).code, 0);
    for (const LONG64 taken : {gone, holder_of(GetCurrentProcess()) ^ 1}) {
        *holder = taken;
        host = run({"call", utf8(folder / trace_name), "stdea", "2"});
        EXPECT_EQ(host.code, 0) << host.err;
        EXPECT_EQ(host.out, "6\n");
        EXPECT_EQ(*holder, 0);
    }
    const Record r = read_back(file);
    EXPECT_EQ(r.headers.size(), 3u);
    EXPECT_EQ(r.leaves.size(), 3u);
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    UnmapViewOfFile(const_cast<LONG64*>(holder));
    CloseHandle(mapping);
}
#endif

// What a host appends to a record is after what was there: a second host's
// load beside the first's, each with its own device.
TEST(Trace, ARecordKeepsWhatWasThere) {
    const fs::path folder = deploy("appended");
    const fs::path file = folder / "record.jsonl";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));
    EXPECT_EQ(run({"call", utf8(folder / trace_name), "stdsa", "0", "5", "--", "stdrsa", "0"}).out, "5\n5\n");
    EXPECT_EQ(run({"call", utf8(folder / trace_name), "stdrsa", "0"}).out, "0\n");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    const Record r = read_back(file);
    ASSERT_EQ(r.headers.size(), 2u);
    EXPECT_EQ(r.enters.size(), 3u);
    // The second load is replayed from a zero device, as it ran.
    const Result replayed = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(replayed.code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out, "3 calls replayed, 0 differ\n");
}

// The system's temporary folder of the programs this one starts.
void set_temporary_folder(const fs::path& folder) {
#ifdef _WIN32
    set_environment("TMP", utf8(folder));
    set_environment("TEMP", utf8(folder));
#else
    set_environment("TMPDIR", utf8(folder));
#endif
}

// The one record in a folder.
fs::path only_record_in(const fs::path& folder) {
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().extension() == ".jsonl") files.push_back(entry.path());
    EXPECT_EQ(files.size(), 1u) << utf8(folder);
    return files.empty() ? fs::path() : files.front();
}

// A record that cannot be written where the settings say goes to the
// default file, which says why; the host runs on, told once on standard
// error, and what the setting named is left as it was: a library, a FIFO
// with no reader, a device.
TEST(Trace, ARecordThatCannotBeWrittenWhereAskedGoesToTheDefault) {
    const fs::path folder = deploy("refused");
    const fs::path temporary = scratch("refused-temporary");
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    struct Case {
        std::string log, reason;
    };
    std::vector<Case> cases = {
        {utf8(folder / "no-such-folder" / "record.jsonl"), ""},
        {utf8(folder / library_name), "a library or program this process has loaded"},
        {utf8(folder / trace_name), "a library or program this process has loaded"},
        {built(device_host), ""},  // the system refuses it too: the program runs
#ifndef _WIN32
        {"/dev/full", "it is a character device"},
        {utf8(folder / "fifo"), "it is a FIFO"},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(mkfifo((folder / "fifo").c_str(), 0600), 0);
#endif
    for (const Case& c : cases) {
        SCOPED_TRACE(c.log);
        for (const auto& entry : fs::directory_iterator(temporary)) fs::remove(entry.path());
        const bool exists = fs::exists(c.log);
        const std::string before = exists && fs::is_regular_file(c.log) ? contents(c.log) : "";
        set_environment("APPAREIL_FICTIF_TRACE_LOG", c.log);
        set_temporary_folder(temporary);
#ifdef _WIN32
        // A loaded file is refused before it is opened for writing, which
        // would keep any other process from starting or loading it
        // meanwhile: a reader that lets no one write makes such an open fail
        // on its own, with another reason.
        const HANDLE reader = c.reason.empty() ? INVALID_HANDLE_VALUE
                                               : CreateFileW(host::widen(c.log).c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                             nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_TRUE(c.reason.empty() || reader != INVALID_HANDLE_VALUE);
#endif
        const Result host = run({"call", utf8(folder / trace_name), "stdea", "1"});
#ifdef _WIN32
        if (reader != INVALID_HANDLE_VALUE) CloseHandle(reader);
#endif
        set_temporary_folder("");
        EXPECT_EQ(host.code, 0) << host.err;
        EXPECT_EQ(host.out, "3\n");
        const fs::path fallback = only_record_in(temporary);
        const std::string told = "appareil_fictif_trace: cannot write " + c.log;
        EXPECT_NE(host.err.find(told), std::string::npos) << host.err;
        EXPECT_EQ(host.err.find(told), host.err.rfind(told)) << "told once: " << host.err;
        EXPECT_NE(host.err.find("; recording to " + utf8(fallback)), std::string::npos) << host.err;
        if (fallback.empty()) continue;
        const Record r = read_back(fallback);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].message.find(c.log), std::string::npos) << r.errors[0].message;
        EXPECT_NE(r.errors[0].message.find("APPAREIL_FICTIF_TRACE_LOG"), std::string::npos) << r.errors[0].message;
        EXPECT_NE(r.errors[0].message.find(c.reason), std::string::npos) << r.errors[0].message;
        EXPECT_EQ(r.enters.size(), 1u);
        if (exists && fs::is_regular_file(c.log)) {
            EXPECT_EQ(contents(c.log), before);
        }
    }
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
}

// A text as Notepad saves it in "Unicode" (UTF-16 LE) or "Unicode big
// endian": its byte order mark, then each unit.
std::string utf16(const std::u16string& text, bool big_endian) {
    std::string bytes = big_endian ? "\xFE\xFF" : "\xFF\xFE";
    for (char16_t unit : text) {
        const char high = char(unit >> 8), low = char(unit & 0xFF);
        bytes += big_endian ? std::string{high, low} : std::string{low, high};
    }
    return bytes;
}

// The one time `said` is in what a host printed on standard error, as the
// trace library's.
void expect_said_once(const std::string& err, const std::string& said) {
    const std::string told = "appareil_fictif_trace: ";
    const std::size_t at = err.find(said);
    EXPECT_NE(at, std::string::npos) << err;
    EXPECT_EQ(at, err.rfind(said)) << "said once: " << err;
    if (at != std::string::npos) {
        const std::size_t line = err.rfind('\n', at);
        EXPECT_EQ(err.compare(line == std::string::npos ? 0 : line + 1, told.size(), told), 0) << err;
    }
}

// The .ini as Notepad saves it, in each of its encodings and as people
// spell it (keys in any case, values in quotes, the environment's
// variables): every spelling names the same record, with a name that only
// a right decoding gives (and whose case is kept), and nothing is said to
// be wrong.
TEST(Trace, TheIniAsNotepadSavesIt) {
    const fs::path folder = deploy("notepad");
    const std::string place = utf8(folder);
    set_environment("APPAREIL_FICTIF_TRACE_FOLDER", place);
    struct Case {
        std::string name, ini;
    };
    const std::vector<Case> cases = {
        {"UTF-8", "log=Relev\xC3\xA9s.jsonl\n"},
        {"UTF-8 with a byte order mark", "\xEF\xBB\xBF; Notepad's UTF-8\r\nlog=Relev\xC3\xA9s.jsonl\r\n"},
        {"UTF-16 LE", utf16(u"; Notepad's Unicode\r\nlog=Relev\u00E9s.jsonl\r\nflush=through\r\n", false)},
        {"UTF-16 BE", utf16(u"log=Relev\u00E9s.jsonl\r\n", true)},
        {"Windows-1252", "; ANSI \x80\r\nlog=Relev\xE9s.jsonl\r\n"},
        {"keys in any case", "[trace]\r\nLog=Relev\xC3\xA9s.jsonl\r\nFLUSH=Through\r\nTarget=" + library_name + "\r\n"},
        {"double quotes", "log=\"Relev\xC3\xA9s.jsonl\"\ntarget = \"" + library_name + "\" \n"},
        {"single quotes", "log='Relev\xC3\xA9s.jsonl'\n"},
        {"a variable", "log=%APPAREIL_FICTIF_TRACE_FOLDER%" + std::string(separator) + "Relev\xC3\xA9s.jsonl\n"},
        {"a variable in any case", "log=%appareil_fictif_trace_folder%" + std::string(separator) + "Relev\xC3\xA9s.jsonl\n"},
    };
    const fs::path record = folder / fs::path(u8"Relevés.jsonl");
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    for (const Case& c : cases) {
#ifndef _WIN32
        if (c.name == "a variable in any case") continue;  // a Linux environment's names have their case
#endif
        SCOPED_TRACE(c.name);
        std::error_code ignored;
        fs::remove(record, ignored);
        std::ofstream(folder / "appareil_fictif_trace.ini", std::ios::binary) << c.ini;
        const Result host = run({"call", utf8(folder / trace_name), "stdea", "1"});
        EXPECT_EQ(host.out, "3\n") << host.err;
        EXPECT_EQ(host.err.find("appareil_fictif_trace"), std::string::npos) << host.err;
        ASSERT_TRUE(fs::exists(record));
        const Record r = read_back(record);
        EXPECT_EQ(r.enters.size(), 1u);
        EXPECT_EQ(r.errors.size(), 0u) << (r.errors.empty() ? "" : r.errors[0].message);
        EXPECT_EQ(r.header.header.target, utf8(folder / library_name));
    }
    set_environment("APPAREIL_FICTIF_TRACE_FOLDER", "");
}

// What is wrong with the .ini is said once on standard error (and to a
// debugger) and in the record, quoted short, and the host runs on as the
// rest of the settings say; an .ini that Notepad named .ini.txt is said
// to be there.
TEST(Trace, SettingsThatCannotHurtTheHost) {
    struct Case {
        std::string name, ini, said;
        bool recorded_in_folder;  // log=records.jsonl was read
        std::string file = "appareil_fictif_trace.ini";
    };
    const std::string overlong(10000, 'x');
    std::vector<Case> cases = {
        {"UTF-8 that is not", "\xEF\xBB\xBFlog=records.jsonl\n; caf\xE9\n",
         "line 2 is not UTF-8, left out: \"; caf\\xe9\"", true},
        {"a lone surrogate", utf16(u"log=records.jsonl\n; \xD800!\n", false), "line 2 is not UTF-16, left out: \"; ", true},
        {"unknown setting", "log=records.jsonl\nTraget=x.dll\n", "line 2: unknown setting \"Traget\"", true},
        {"a flush that is neither", "log=records.jsonl\nflush=Bufered\n",
         "flush is 'through' or 'buffered', not \"Bufered\"", true},
        {"a variable not set", "log=records.jsonl\ntarget=%APPAREIL_FICTIF_NOT_SET%\\device.dll\n",
         "line 2: target= names %APPAREIL_FICTIF_NOT_SET%, which the environment does not set, left out", true},
        {"overlong value", "log=records.jsonl\ntarget=" + overlong + "\n",
         "line 2: the value of target is longer than 4096 bytes, left out: \"" + std::string(100, 'x') + "\"... (" +
             std::to_string(overlong.size()) + " bytes)",
         true},
        {"many wrong lines", "log=records.jsonl\n" + std::string(500, '\n') + [] {
             std::string lines;
             for (int i = 0; i < 200; ++i) lines += "wrong\n";
             return lines;
         }(),
         "appareil_fictif_trace.ini: 190 more lines left out", true},
        {"larger than 64 KiB", "log=records.jsonl\ntarget=" + std::string(20 << 20, 'x') + "\n", "is larger than 64 KiB", false},
        {"saved as .ini.txt", "log=records.jsonl\n", "appareil_fictif_trace.ini.txt is not read", false,
         "appareil_fictif_trace.ini.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path folder = deploy("settings");
        const fs::path temporary = scratch("settings-temporary");
        set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
        set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
        std::ofstream(folder / c.file, std::ios::binary) << c.ini;
        set_temporary_folder(temporary);
        const Result host = run({"call", utf8(folder / trace_name), "stdea", "1"});
        set_temporary_folder("");
        EXPECT_EQ(host.out, "3\n") << host.err;
        expect_said_once(host.err, c.said);
        const fs::path file = c.recorded_in_folder ? folder / "records.jsonl" : only_record_in(temporary);
        const Record r = read_back(file);
        EXPECT_EQ(r.enters.size(), 1u);
        const std::size_t said = c.name == "many wrong lines" ? 11 : 1;  // the first ten lines, and a count
        ASSERT_EQ(r.errors.size(), said);
        EXPECT_NE(r.errors.back().message.find(c.said), std::string::npos) << r.errors.back().message;
        EXPECT_LT(fs::file_size(file), 4096u);  // nothing copied whole
        EXPECT_LT(host.err.size(), 4096u);
    }
}

#ifndef _WIN32
// An .ini that is no regular file is never read: opening it must not wait
// for a writer, nor read without end.
TEST(Trace, AnIniThatIsNoFileIsNotRead) {
    for (const char* kind : {"fifo", "zero"}) {
        SCOPED_TRACE(kind);
        const fs::path folder = deploy(std::string("ini-") + kind);
        const fs::path ini = folder / "appareil_fictif_trace.ini";
        if (kind == std::string("fifo")) ASSERT_EQ(mkfifo(ini.c_str(), 0600), 0);
        else fs::create_symlink("/dev/zero", ini);
        const fs::path file = folder / "record.jsonl";
        set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));
        const Result host = run({"call", utf8(folder / trace_name), "stdea", "1"});
        EXPECT_EQ(host.out, "3\n") << host.err;
        EXPECT_LT(host.seconds, 10);
        const Record r = read_back(file);
        ASSERT_EQ(r.errors.size(), 1u);
        EXPECT_NE(r.errors[0].message.find("is not read (it is a"), std::string::npos) << r.errors[0].message;
    }
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
}

// A child of a fork is a load of its own: its header names the parent's
// load and how far it had got, its calls count from 1 on its own thread,
// and none of the parent's lines is written twice, buffered or not.
TEST(Trace, AForkedChildRecordsALoadOfItsOwn) {
    for (const char* flush : {"through", "buffered"}) {
        SCOPED_TRACE(flush);
        const fs::path folder = deploy(std::string("fork-") + flush);
        std::ofstream(folder / "appareil_fictif_trace.ini") << "log=record.jsonl\nflush=" << flush << "\n";
        set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
        set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
        void* library = load(folder / trace_name);
        ASSERT_NE(library, nullptr);
        const auto sa = reinterpret_cast<std::int32_t(AF_STDCALL*)(std::int32_t, std::int32_t)>(
            host::find_export(library, "stdsa"));
        const auto ea = reinterpret_cast<std::int32_t(AF_STDCALL*)(std::int32_t)>(host::find_export(library, "stdea"));
        for (int i = 0; i < 5; ++i) sa(0, i);
        const pid_t child = fork();
        if (child == 0) {
            for (int i = 0; i < 7; ++i) ea(1);
            _exit(0);  // as a child of Python's multiprocessing ends: no exit handler
        }
        int status = 0;
        waitpid(child, &status, 0);
        for (int i = 0; i < 3; ++i) ea(2);
        host::unload_library(library);

        const Record r = read_back(folder / "record.jsonl");
        ASSERT_EQ(r.headers.size(), 2u);
        const auto parent_header = std::find_if(r.headers.begin(), r.headers.end(),
                                                [](const record::Header& header) { return header.parent.pid == 0; });
        const auto child_header = std::find_if(r.headers.begin(), r.headers.end(),
                                               [](const record::Header& header) { return header.parent.pid != 0; });
        ASSERT_NE(parent_header, r.headers.end());
        ASSERT_NE(child_header, r.headers.end());
        EXPECT_EQ(parent_header->pid, std::uint64_t(getpid()));
        EXPECT_EQ(child_header->pid, std::uint64_t(child));
        EXPECT_EQ(child_header->parent.pid, std::uint64_t(getpid()));
        EXPECT_EQ(child_header->parent.load, parent_header->load);
        EXPECT_EQ(child_header->parent.calls, 5u);
        const std::size_t parent_load = std::size_t(parent_header - r.headers.begin()) + 1;
        std::vector<std::uint64_t> parent_n, child_n;
        for (std::size_t i = 0; i < r.enters.size(); ++i) {
            (r.enter_loads[i] == parent_load ? parent_n : child_n).push_back(r.enters[i].n);
            if (r.enter_loads[i] != parent_load) {
                EXPECT_EQ(r.enters[i].tid, std::uint64_t(child));
            }
        }
        EXPECT_EQ(parent_n, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7, 8}));
        EXPECT_EQ(child_n, (std::vector<std::uint64_t>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(r.leaves.size(), 15u);
    }
}

// A host that unloads the trace library while another thread is inside
// the target (here the broken library's _ceb, which never returns) leaves
// the target loaded: released under that thread it would take the code
// the thread runs away.
TEST(Trace, TheTargetStaysWhileAThreadIsInsideIt) {
    const fs::path folder = deploy("inside");
    fs::copy_file(built(broken_name), folder / broken_name);
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(folder / "record.jsonl"));
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", broken_name);
    const pid_t child = fork();
    if (child == 0) {
        void* library = dlopen((folder / trace_name).c_str(), RTLD_NOW);
        if (!library) _exit(2);
        const auto ceb = reinterpret_cast<std::int32_t (*)(std::int32_t)>(dlsym(library, "_ceb"));
        std::thread([ceb] { ceb(0); }).detach();
        // The call is inside the target once the record has its enter line.
        for (int i = 0; i < 500 && contents(folder / "record.jsonl").find("\"_ceb\"") == std::string::npos; ++i)
            usleep(10'000);
        dlclose(library);
        usleep(100'000);  // time for a thread in code taken away to crash
        _exit(dlopen((folder / broken_name).c_str(), RTLD_NOW | RTLD_NOLOAD) ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
}

// A host linked with the device library has it in the process's global
// scope before it loads the trace library: the trace library still knows
// itself, and forwards to its target.
TEST(Trace, ForwardsWhenTheDeviceLibraryCameFirst) {
    void* first = dlopen(built(library_name).c_str(), RTLD_NOW | RTLD_GLOBAL);
    ASSERT_NE(first, nullptr) << dlerror();
    const fs::path folder = deploy("global");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    ASSERT_NE(library, nullptr);
    EXPECT_EQ(make(library, "stdea", {integer(1)}).result.integer, 3);
    host::unload_library(library);
    dlclose(first);
    EXPECT_EQ(read_back(file).errors.size(), 0u);
}
#endif

}  // namespace
