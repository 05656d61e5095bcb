// Records of the trace library with the scenario library: a record of a
// host in front of one library played back as the scenario's inputs, and a
// host in front of the scenario library replayed against it.
#include <gtest/gtest.h>

#include <algorithm>

#include "tests/scenario_fixture.h"
#include "tests/trace_fixture.h"

namespace {

using namespace test;

// A host's reads through the trace library in front of `target` (a file
// beside the trace library, the device library unless named), recorded in
// `record`: what the host got, call by call.
std::vector<Made> recorded_reads(const std::string& name, const fs::path& record, const std::string& target,
                                 const std::vector<std::pair<std::string, record::Value>>& reads) {
    const fs::path folder = deploy(name, !target.empty());
    if (!target.empty()) fs::copy_file(built(target), folder / target);
    void* library = load_traced(folder, record);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", target);  // read at the first call
    std::vector<Made> made;
    for (const auto& [call, argument] : reads) made.push_back(make(library, call, {argument}));
    host::unload_library(library);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    return made;
}

// The scenario library's answer to one read, as a value of the record.
record::Value read(const Device& device, const std::string& call, const record::Value& argument) {
    return make(device.library, call, {argument}).result;
}

std::string playback(const fs::path& record, const char* end = nullptr) {
    return "playback: '" + utf8(record) + "'\n" + (end ? std::string("playback_end: ") + end + "\n" : "");
}

// The record of the device library: the scenario answers what it holds,
// input by input and form by form, then the last answer again; a form the
// record never read takes another form's answers, the integer form the
// truncation of the real ones.
TEST(Playback, AnswersARecordOfTheDeviceLibrary) {
    const fs::path record = scratch("playback-device") / "bench.jsonl";
    const std::vector<Made> made = recorded_reads("playback-device", record, "",
                                                  {{"stdead", integer(1)}, {"_cead", integer(2)},
                                                   {"stdeadstr", text("1")}, {"_ceb", integer(1)},
                                                   {"stdebdouble", real(0.0)}});
    Followed f("playback-device", playback(record) + "inputs:\n  analog:\n    2: 100 + t\n");
    const Device& d = f.device;
    EXPECT_TRUE(same(read(d, "_cead", integer(1)), made[0].result));
    EXPECT_TRUE(same(read(d, "stdead", integer(1)), made[0].result));  // the last answer again
    EXPECT_TRUE(same(read(d, "_ceadstr", text("1")), made[2].result));
    EXPECT_TRUE(same(read(d, "stdeb", integer(1)), made[3].result));
    EXPECT_TRUE(same(read(d, "stdebdouble", real(0.0)), made[4].result));
    EXPECT_EQ(d.std.ea(1), -5);  // the truncation of -5.55, where the device answers 3
    EXPECT_EQ(d.std.eb(0), 0);   // ebdouble's answer, 0.0
    EXPECT_EQ(d.std.ead(2), 100 + 7 * 0.01);  // an expression overrides the record
    EXPECT_EQ(d.std.ead(0), 0.0);              // never read in the record: the device's
}

// A record's reads of channels the device does not have answer nothing:
// each input answers as the device does, and a check says of no input
// that the record covers it.
TEST(Playback, ReadsOfChannelsTheDeviceHasNotAreNoAnswers) {
    const fs::path record = scratch("playback-absent") / "bench.jsonl";
    recorded_reads("playback-absent", record, "",
                   {{"stdea", integer(-1)}, {"stdead", integer(-1)}, {"stdeb", integer(-1)},
                    {"stdebdouble", real(-1.0)}, {"stdeadstr", text("-1")}, {"stdea", integer(3)},
                    {"stdeb", integer(2)}, {"stdead", integer(-2147483647 - 1)}});
    const std::string text = playback(record);
    Followed f("playback-absent", text);
    const Device& d = f.device;
    for (int channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(d.std.ea(channel), 3 * channel) << channel;  // the device's own, as no playback
        EXPECT_EQ(d.c.ead(channel), channel == 0 ? 0.0 : -5.55 * channel) << channel;
    }
    for (int channel = 0; channel < 2; ++channel) EXPECT_EQ(d.std.eb(channel), channel) << channel;
    const Result check = run({"scenario", "check", utf8(write_scenario("playback-absent", text))});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_EQ(check.out.find("record"), check.out.find("playback: '")) << check.out;
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
}

// The record of another maker's library (the tests' broken one, whose _cea
// answers one more than the device's ea): the scenario answers its answers
// in their order, then the last again, or from the first again with
// playback_end: repeat.  (Its stdea, a cdecl function on 32-bit Windows,
// is called elsewhere only.)
TEST(Playback, AnswersARecordOfAnotherMakersLibrary) {
    const fs::path record = scratch("playback-broken") / "bench.jsonl";
    std::vector<std::pair<std::string, record::Value>> reads = {{"_cea", integer(1)}, {"_cea", integer(2)}};
#if !(defined(_WIN32) && defined(__i386__))
    reads.push_back({"stdea", integer(1)});
#endif
    const std::vector<Made> made = recorded_reads("playback-broken", record, broken_name, reads);
    std::vector<std::int32_t> channel_1;
    for (const Made& m : made)
        if (m.args[0].integer == 1) channel_1.push_back(m.result.integer);
    ASSERT_EQ(channel_1[0], 4);
    for (const char* end : {"last", "repeat"}) {
        SCOPED_TRACE(end);
        Followed f("playback-broken", playback(record, end));
        const Device& d = f.device;
        for (std::size_t k = 0; k < 5; ++k) {
            const std::size_t taken = end == std::string("repeat") ? k % channel_1.size()
                                                                   : std::min(k, channel_1.size() - 1);
            EXPECT_EQ(d.c.ea(1), channel_1[taken]) << "read " << k + 1;
        }
        EXPECT_EQ(d.std.ea(2), 7);
        EXPECT_EQ(d.std.ea(-1), -3);  // the device's, for a channel the device does not have
    }
}

// A folder of records: each *.jsonl in it in the order of their names
// (here not the order they were made in), their answers one after the
// other; a record whose last line a host cut short is played back up to
// it, and check says so.
TEST(Playback, AnswersAFolderOfRecordsInTheOrderOfTheirNames) {
    const fs::path folder = scratch("playback-folder") / "bench";
    fs::create_directories(folder);
    const std::vector<Made> second = recorded_reads("playback-second", folder / "b.jsonl", "",
                                                    {{"stdead", integer(1)}, {"stdead", integer(0)}});
    const std::vector<Made> first = recorded_reads("playback-first", folder / "a.jsonl", broken_name,
                                                   {{"_cea", integer(1)}, {"_cea", integer(1)}});
    std::ofstream(folder / "notes.txt") << "not a record\n";
    std::string cut = contents(folder / "b.jsonl");
    std::ofstream(folder / "b.jsonl", std::ios::binary) << cut << cut.substr(0, cut.find('\n') / 2);
    Followed f("playback-folder", playback(folder));
    const Device& d = f.device;
    EXPECT_EQ(d.c.ea(1), first[0].result.integer);  // 4, the broken library's
    EXPECT_EQ(d.std.ea(1), first[1].result.integer);
    EXPECT_TRUE(same(read(d, "stdead", integer(1)), second[0].result));  // the device's
    EXPECT_TRUE(same(read(d, "_cead", integer(0)), second[1].result));

    const fs::path scenario = write_scenario("playback-folder", playback(folder));
    const Result check = run({"scenario", "check", utf8(scenario)});
    EXPECT_EQ(check.code, 0) << check.out;
    EXPECT_NE(check.out.find(utf8(scenario) + ": note: playback: " + utf8(folder / "b.jsonl") +
                             ": the record ends inside line "),
              std::string::npos)
        << check.out;
    const fs::path empty = scratch("playback-empty");
    const Result none = run({"scenario", "check", utf8(write_scenario("playback-empty", playback(empty)))});
    EXPECT_NE(none.out.find(": playback: " + utf8(empty) + " is a folder with no record in it"), std::string::npos)
        << none.out;
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
}

// A host traced in front of the scenario library on a clock of calls, its
// record replayed against the same library and scenario: no difference.
// Against the device library it differs, so the record holds the scenario.
TEST(Replay, AHostTracedInFrontOfTheScenarioLibraryReplaysWithNoDifference) {
    const std::string scenario =
        "clock: calls 0.05\nseed: 11\ninputs:\n  analog:\n"
        "    0: 2.5 + 0.5*sin(2*pi*t/10) + noise(0.01)\n"
        "    1: ramp(0, 10, 2)\n"
        "    2:\n      value: prev + dt*(0.8*relay(1) - 0.05*(prev - 20))\n      initial: 20\n      integer: 100*prev\n"
        "  binary:\n    0: square(0.4)\n    1: relay(0) + uniform(0, 0.1) > 0.05\n"
        "faults:\n  - {input: analog 1, from: 0.5, to: 1, stuck: 3.3}\n  - {input: binary 0, from: 1, absent: true}\n";
    write_scenario("replayed", scenario);
    const fs::path folder = deploy("replayed", true);
    fs::copy_file(built(scenario_library_name), folder / scenario_library_name);
    const fs::path record = folder / "host.jsonl";
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", scenario_library_name);
    void* library = load(folder / trace_name);
    set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(record));
    for (int i = 0; i < 40; ++i) {
        make(library, "stdead", {integer(i % 4)});
        make(library, "_cea", {integer(2)});
        make(library, "stdeadstr", {text(std::to_string(i % 3))});
        make(library, "_cebdouble", {real(i % 2)});
        make(library, "stdebstr", {text("1")});
        make(library, "stdsb", {integer(i % 2), integer(i % 3 == 0)});
        make(library, "_csadstr", {text("0"), text(std::to_string(i))});
    }
    host::unload_library(library);
    set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
    set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
    const std::string header = split_lines(contents(record)).at(0);
    EXPECT_NE(header.find(scenario_library_name), std::string::npos) << header;  // the record names its target
    const Result same_library = run({"replay", utf8(record), utf8(folder / scenario_library_name)});
    EXPECT_EQ(same_library.code, 0) << same_library.out << same_library.err;
    EXPECT_NE(same_library.out.find("280 calls replayed, 0 differ"), std::string::npos) << same_library.out;
    const Result device = run({"replay", utf8(record), built(library_name)});
    EXPECT_EQ(device.code, 1) << device.out << device.err;
}

}  // namespace
