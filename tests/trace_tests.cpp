// The trace library as a host meets it: loaded by path, called through its
// exported names, its record read back.
#include <gtest/gtest.h>

#include <initializer_list>
#include <thread>

#include "tests/device.h"
#include "tests/trace_fixture.h"

namespace {

using namespace test;

const test::Device& dev = test::shared_device();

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

}  // namespace
