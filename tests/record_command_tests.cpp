// The commands that read the trace library's records, as their users run
// them on records the trace library made: replay, summary, export, watch.
#include <gtest/gtest.h>

#include <atomic>
#include <bit>
#include <cstdlib>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/json_values.h"
#include "tests/trace_fixture.h"
#ifndef _WIN32
#include <sched.h>
#include <sys/stat.h>

#include "tests/tmux_terminal.h"
#endif

namespace {

using namespace test;

TEST(Replay, NamesTheCallThatDiffers) {
    const std::string record = small_record("differs");
    const fs::path file = scratch("replay-differs") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << record;
    const Result r = run({"replay", "--timeout", "2", utf8(file), built(broken_name)});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.out.find("call 2 (line 4) _cea(1): recorded 3, replayed 4\n"), std::string::npos) << r.out;
    // Reals are compared by their bits.
    EXPECT_NE(r.out.find("call 4 (line 8) stdrsad(0): recorded -0, replayed 0\n"), std::string::npos) << r.out;
#if defined(_WIN32) && !defined(_WIN64)
    // Each call's convention is checked too: this stdea is a cdecl function.
    EXPECT_NE(r.out.find("call 1 (line 2) stdea(1): recorded 3, replayed: a convention fault: a std name "
                         "removed 0 bytes of arguments, not 4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("4 calls replayed, 4 differ\n"), std::string::npos) << r.out;
#else
    EXPECT_NE(r.out.find("4 calls replayed, 3 differ\n"), std::string::npos) << r.out;
#endif
}

// A record it cannot read is named by its line; nothing is replayed.
TEST(Replay, RefusesARecordItCannotRead) {
    const std::vector<std::string> lines = split_lines(small_record("unreadable"));
    ASSERT_EQ(lines.size(), 9u);
    auto joined = [](const std::vector<std::string>& l) {
        std::string out;
        for (const std::string& line : l) out += line + "\n";
        return out;
    };
    std::vector<std::string> malformed = lines, unentered = lines, wrong_kind = lines, left_twice = lines;
    left_twice.insert(left_twice.begin() + 3, lines[2]);
    malformed[4] = malformed[4].substr(0, malformed[4].find("\"result\":")) + "\"result\":\"nan:0xZZ\"}";
    unentered.erase(unentered.begin() + 1);
    wrong_kind[5].replace(wrong_kind[5].find("\"args\":[\"0\""), 11, "\"args\":[0");
    struct Case {
        std::string name, text, reason;
    };
    const std::vector<Case> cases = {
        {"cut in a line", joined(lines).substr(0, joined(lines).find('\n', joined(lines).find("_cea")) - 12) + "\n" +
                              lines[4] + "\n",
         ", line 4: not one JSON object"},
        {"malformed value", joined(malformed), ", line 5: the result of call 2 is not a value of its kind"},
        {"leave without enter", joined(unentered), ", line 2: call 1 leaves without having been entered"},
        {"a call left twice", joined(left_twice), ", line 4: call 1 leaves without having been entered"},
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
    ASSERT_EQ(lines.size(), 4u) << contents(file);  // the header (with what the target lacks), two calls
    EXPECT_NE(lines[3].find("\"type\":\"enter\","), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find(",\"n\":2,"), std::string::npos) << lines[3];
    EXPECT_NE(lines[3].find("\"call\":\"stdeb\""), std::string::npos) << lines[3];

    const Result r = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("call 2 (line 4) stdeb(1): unfinished in the record; replayed "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("1 calls replayed, 0 differ\n1 call(s) unfinished in the record, not compared\n"),
              std::string::npos) << r.out;
}

// A record made on 32-bit Windows replays here with no difference.
TEST(Replay, ARecordOfAnotherPlatformReplays) {
    const Result r = run({"replay", built("win32.jsonl"), built(library_name)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(" calls replayed, 0 differ\n"), std::string::npos) << r.out;
}

// A record whose last line is cut short, as a host killed while writing
// it leaves it, reads as the record without that line: every command gives
// the same output and exit status, and says on standard error where the
// record ends.
TEST(Records, ACutLastLineIsNoLostRecord) {
    const std::vector<std::string> lines = split_lines(small_record("cut"));
    std::string whole, cut;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i) whole += lines[i] + "\n";
    const fs::path folder = scratch("records-cut");
    std::ofstream(folder / "whole.jsonl", std::ios::binary) << whole;
    for (const std::size_t length : {std::size_t(1), lines.back().size() / 2, lines.back().size() - 1}) {
        SCOPED_TRACE(length);
        std::ofstream(folder / "cut.jsonl", std::ios::binary) << whole << lines.back().substr(0, length);
        for (const std::vector<std::string>& command : {std::vector<std::string>{"summary"}, {"export"},
                                                        {"watch", "--once"}, {"replay"}}) {
            SCOPED_TRACE(command[0]);
            auto with = [&](const char* name) {
                std::vector<std::string> arguments = command;
                arguments.push_back(utf8(folder / name));
                if (command[0] == "replay") arguments.push_back(built(library_name));
                return run(arguments);
            };
            const Result expected = with("whole.jsonl"), r = with("cut.jsonl");
            EXPECT_EQ(r.code, expected.code) << r.err;
            if (command[0] == "watch") continue;  // its panel names the file
            std::string out = expected.out;
            for (std::size_t at; (at = out.find("whole.jsonl")) != std::string::npos;) out.replace(at, 11, "cut.jsonl");
            EXPECT_EQ(r.out, out);
            EXPECT_NE(r.err.find("cut.jsonl: the record ends inside line 9 (the host or the trace library "
                                 "stopped while writing it); the lines before it are read"),
                      std::string::npos)
                << r.err;
        }
    }
}

// Two processes in one file, one killed while writing a line, the other
// writing on after it: the cut is said, the other's line read, none of its
// calls lost; the same when only the cut line's end was lost, the object
// whole.
// A file of no line but empty ones holds no record, for each command that
// reads one: the end of what it holds is not taken for a record read.
TEST(Records, EmptyLinesAreNoRecord) {
    const fs::path file = scratch("records-empty") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << "\n\r\n";
    const std::vector<std::vector<std::string>> commands = {
        {"summary", utf8(file)}, {"export", utf8(file)}, {"replay", utf8(file), built(library_name)}};
    for (const std::vector<std::string>& command : commands) {
        SCOPED_TRACE(command[0]);
        const Result r = run(command);
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("record.jsonl holds no record"), std::string::npos) << r.err;
    }
}

TEST(Records, ALineGluedToACutOneIsRead) {
    const std::vector<std::string> a = split_lines(small_record("glued-a")), b = split_lines(small_record("glued-b"));
    for (const std::size_t cut : {std::size_t(40), a[3].size()}) {
        SCOPED_TRACE(cut);
        std::string text = a[0] + "\n" + b[0] + "\n" + a[1] + "\n" + a[2] + "\n" + a[3].substr(0, cut);
        for (std::size_t i = 1; i < b.size(); ++i) text += b[i] + "\n";
        const fs::path file = scratch("records-glued") / "record.jsonl";
        std::ofstream(file, std::ios::binary) << text;
        const Result r = run({"summary", "--json", utf8(file)});
        EXPECT_EQ(r.code, 0) << r.err;
        const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
        ASSERT_TRUE(j.is_object()) << r.out << r.err;
        EXPECT_EQ(j["per_load"][0]["calls"], 1);
        EXPECT_EQ(j["per_load"][1]["calls"], 4);
        EXPECT_EQ(j["per_load"][1]["returned"], 4);
        const std::string load = nlohmann::json::parse(a[0])["load"];
        EXPECT_NE(r.err.find("record.jsonl, line 5: a line cut short (load " + load +
                             "): a process stopped while writing it; another process's line after it is read"),
                  std::string::npos)
            << r.err;
    }
}

// What breaks the format is refused with its file, its line and the field,
// at once and in little memory, a value quoted at most 100 bytes long.
std::string repeated(const std::string& text, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += text;
    return out;
}

TEST(Records, AHostileRecordGetsASoundAnswer) {
    const std::vector<std::string> lines = split_lines(small_record("hostile"));
    const auto with = [&](std::size_t index, const std::string& from, const std::string& to) {
        std::vector<std::string> changed = lines;
        const std::size_t at = changed[index].find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) changed[index].replace(at, from.size(), to);
        std::string out;
        for (const std::string& line : changed) out += line + "\n";
        return out;
    };
    // The line with its field's value (a number) given anew.
    const auto with_value = [&](std::size_t index, const std::string& field, const std::string& value) {
        const std::string& line = lines[index];
        const std::size_t at = line.find("\"" + field + "\":");
        return with(index, line.substr(at, line.find_first_of(",}", at) - at), "\"" + field + "\":" + value);
    };
    const std::string load = nlohmann::json::parse(lines[0])["load"];
    const std::string long_name(300, 'x');
    struct Case {
        std::string name, text, reason;
    };
    const std::vector<Case> cases = {
        {"negative call number", with(1, "\"n\":1,", "\"n\":-1,"),
         "line 2: \"n\" is not a whole number from 1 to 9223372036854775807: -1"},
        {"negative thread", with(1, "\"tid\":", "\"tid\":-"), "line 2: \"tid\" is not a whole number from 0 to"},
        {"negative duration", with(2, "\"dur_ns\":", "\"dur_ns\":-"),
         "line 3: \"dur_ns\" is not a whole number from 0 to"},
        {"a time past 2^53", with_value(1, "t", "9007199254740993"),
         "line 2: \"t\" is not a whole number from 0 to 9007199254740992: 9007199254740993"},
        {"a thread past 64 bits", with_value(1, "tid", "123456789012345678901234567890"),
         "line 2: \"tid\" is not a whole number from 0 to 9223372036854775807: a whole number out of every range"},
        {"a call number used twice", with(3, "\"n\":2,", "\"n\":1,"), "line 4: call 1 is entered twice"},
        // Call 2 leaves twice while call 1, entered before it, is open.
        {"a call that leaves twice", lines[0] + "\n" + lines[1] + "\n" + lines[3] + "\n" + lines[4] + "\n" + lines[4] +
                                         "\n" + lines[2] + "\n",
         "line 5: call 2 leaves without having been entered"},
        {"a header without a pid", with(0, "\"pid\":", "\"process\":"), "line 1: a field \"process\" that no record line has"},
        {"a header missing its pid", with(0, ",\"pid\":" + std::to_string(nlohmann::json::parse(lines[0])["pid"].get<int>()), ""),
         "line 1: \"pid\" is missing"},
        {"a version past 32 bits", with(0, "\"version\":3", "\"version\":8589934594"),
         "line 1: \"version\" is not a whole number from 0 to 2147483647: 8589934594"},
        {"a version to come", with(0, "\"version\":3", "\"version\":4"), "line 1: version 4 of the format is not known here"},
        {"a target's error where it takes every name", with(0, "\"forwarded\":66", "\"forwarded\":66,\"target_error\":\"x\""),
         "line 1: a target that takes every name has no \"target_error\""},
        {"no device and no reason", with(0, "\"forwarded\":66", "\"forwarded\":0"),
         "line 1: \"target_error\" is missing: the target does not take every name"},
        {"names lacked that are not the count", with(0, "\"forwarded\":66", "\"forwarded\":64,\"target_error\":\"x\",\"lacks\":[\"stdea\"]"),
         "line 1: \"lacks\" is not an array of the 2 names the target has not"},
        {"a name lacked twice", with(0, "\"forwarded\":66", "\"forwarded\":64,\"target_error\":\"x\",\"lacks\":[\"stdea\",\"stdea\"]"),
         "line 1: \"lacks\" names stdea twice"},
        {"a name lacked that is none", with(0, "\"forwarded\":66", "\"forwarded\":65,\"target_error\":\"x\",\"lacks\":[\"stdfoo\"]"),
         "line 1: \"lacks\" holds \"stdfoo\", which is not an exported name of the interface"},
        {"names lacked where none was taken", with(0, "\"forwarded\":66", "\"forwarded\":0,\"target_error\":\"x\",\"lacks\":[]"),
         "line 1: \"lacks\" belongs to a target that takes some names, not all or none"},
        {"a version 2 header with a target's error", with(0, "\"version\":3", "\"version\":2,\"target_error\":\"x\""),
         "line 1: a header of version 2 has no \"target_error\" nor \"lacks\""},
        {"a fork of a negative count", lines[0] + "\n{\"type\":\"fork\",\"load\":\"" + load + "\",\"t\":1,\"calls\":-1}\n",
         "line 2: \"calls\" is not a whole number from 0 to"},
        {"a fork in a version 2 load", with(0, "\"version\":3", "\"version\":2") + "{\"type\":\"fork\",\"load\":\"" + load +
             "\",\"t\":1,\"calls\":4}\n",
         "line 10: a fork line belongs to a load of version 3, not 2"},
        {"a field given twice", with(1, "\"n\":1,", "\"n\":1,\"n\":1,"), "line 2: the field \"n\" twice"},
        {"a long name, quoted short", with(1, "\"stdea\"", "\"" + long_name + "\""),
         "line 2: \"" + std::string(100, 'x') + "\"... (300 bytes) is not an exported name of the interface"},
        {"a line of another load", with(1, load, "1-000000"), "line 2: the line names the load \"1-000000\", which has no header before it"},
        {"a line longer than 64 MiB", lines[0] + "\n" + std::string(65u << 20, ' ') + "\n", "line 2: a line longer than 64 MiB"},
        {"a line of 64 MiB is read", lines[0] + "\n" + std::string(64u << 20, ' ') + "\n", "line 2: not one JSON object"},
        {"one byte more is not", lines[0] + "\n" + std::string((64u << 20) + 1, ' ') + "\n",
         "line 2: a line longer than 64 MiB"},
        {"a fault past blocks of empty lines", lines[0] + "\n" + repeated("\r\n", 200000) + "{\n",
         "line 200002: not one JSON object"},
        {"a NUL byte", lines[0] + "\n" + std::string(100, '\0'), "line 2: a NUL byte"},
    };
    const fs::path folder = scratch("records-hostile");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / "record.jsonl";
        std::ofstream(file, std::ios::binary) << c.text;
        const Result r = run({"summary", utf8(file)});
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find("record.jsonl, " + c.reason), std::string::npos) << r.err;
        EXPECT_LT(r.err.size(), 400u) << r.err;
    }
#ifndef _WIN32
    const Result zero = run({"summary", "/dev/zero"});
    EXPECT_EQ(zero.code, 2);
    EXPECT_NE(zero.err.find("/dev/zero, line 1: a NUL byte"), std::string::npos) << zero.err;
    EXPECT_LT(zero.seconds, 10);
#endif
}

// A header line, and the enter and leave lines of calls, as the trace
// library writes them, for records made by hand.
std::string header_line(const std::string& load, std::uint64_t pid = 4242) {
    return "{\"type\":\"header\",\"format\":\"appareil_fictif-trace\",\"version\":2,\"load\":\"" + load +
           "\",\"trace_version\":\"1.0.0\",\"target\":\"/opt/libappareil_fictif.so\",\"platform\":\"linux-x86_64\","
           "\"pid\":" + std::to_string(pid) + ",\"start\":\"2026-12-23T00:00:00Z\",\"forwarded\":66}\n";
}
std::string enter_line(const std::string& load, std::uint64_t n, std::int64_t t, const std::string& call_and_args) {
    return "{\"type\":\"enter\",\"load\":\"" + load + "\",\"n\":" + std::to_string(n) + ",\"tid\":7,\"t\":" +
           std::to_string(t) + "," + call_and_args + "}\n";
}
std::string leave_line(const std::string& load, std::uint64_t n, std::int64_t t, std::int64_t dur_ns,
                       const std::string& result) {
    return "{\"type\":\"leave\",\"load\":\"" + load + "\",\"n\":" + std::to_string(n) + ",\"t\":" + std::to_string(t) +
           ",\"dur_ns\":" + std::to_string(dur_ns) + ",\"result\":" + result + "}\n";
}

// Many calls left open, and a text of 32 MB: each read in time that
// grows with the record, not its square (which took 15 s for 40,000 open
// calls, and 30 s for such a text).
TEST(Records, ManyOpenCallsAndALongTextReadInTimeAndMemory) {
    const fs::path folder = scratch("records-large");
    std::string text = header_line("4242-000001");
    for (int n = 1; n <= 100000; ++n) text += enter_line("4242-000001", n, n, "\"call\":\"stdea\",\"args\":[1]");
    std::ofstream(folder / "open.jsonl", std::ios::binary) << text;
    const Result open = run({"summary", "--json", utf8(folder / "open.jsonl")});
    EXPECT_EQ(open.code, 1) << open.err;
    EXPECT_LT(open.seconds, 30);
    const nlohmann::json j = nlohmann::json::parse(open.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << open.err;
    EXPECT_EQ(j["findings"][0]["kind"], "unfinished_call");
    EXPECT_EQ(j["findings"][0]["count"], 100000);

    const std::string value = "0." + std::string(32 << 20, '5');
    const std::string shown = "\"0.555556\"";
    std::ofstream(folder / "long.jsonl", std::ios::binary)
        << header_line("4242-000002") + enter_line("4242-000002", 1, 1, "\"call\":\"stdsadstr\",\"args\":[\"0\",\"" + value + "\"]") +
               leave_line("4242-000002", 1, 2, 10, shown) +
               enter_line("4242-000002", 2, 3, "\"call\":\"stdrsad\",\"args\":[0]") +
               leave_line("4242-000002", 2, 4, 10, "0.5555555555555556");
    const Result long_text = run({"replay", utf8(folder / "long.jsonl"), built(library_name)});
    EXPECT_EQ(long_text.code, 0) << long_text.out << long_text.err;
    EXPECT_EQ(long_text.out, "2 calls replayed, 0 differ\n");
    EXPECT_LT(long_text.seconds, 60);

    // A text call after it takes the long one's room, not its text: no
    // later line brings that text back (each leave's entry was a copy of
    // 32 MB, and the 32-bit tests ran out of memory).
    const std::string load = "4242-000003";
    std::ofstream(folder / "after.jsonl", std::ios::binary)
        << header_line(load) + enter_line(load, 1, 1, "\"call\":\"stdsadstr\",\"args\":[\"0\",\"" + value + "\"]") +
               leave_line(load, 1, 2, 10, shown) + enter_line(load, 2, 3, "\"call\":\"stdsadstr\",\"args\":[\"0\",\"1\"]") +
               leave_line(load, 2, 4, 10, "\"1.000000\"");
    const Record after = read_back(folder / "after.jsonl");
    ASSERT_EQ(after.enters.size(), 2u);
    ASSERT_EQ(after.leaves.size(), 2u);
    EXPECT_EQ(after.enters[0].args[1].text.size(), value.size());
    EXPECT_EQ(after.enters[1].args[1].text, "1");
    for (const record::Entry& leave : after.leaves)
        for (const record::Value& v : leave.args) EXPECT_LT(v.text.size(), 100u);
}

#ifndef _WIN32
// This thread's cores, set for the programs it starts (which inherit them)
// and given back when it ends.
class Pinned {
public:
    explicit Pinned(int core) {
        sched_getaffinity(0, sizeof had_, &had_);
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(core, &one);
        pinned_ = sched_setaffinity(0, sizeof one, &one) == 0;
    }
    ~Pinned() { sched_setaffinity(0, sizeof had_, &had_); }
    bool pinned() const { return pinned_; }

private:
    cpu_set_t had_;
    bool pinned_ = false;
};

// The threads a running process has.
std::size_t threads_of(int pid) {
    std::error_code failed;
    std::size_t count = 0;
    for (fs::directory_iterator it("/proc/" + std::to_string(pid) + "/task", failed), end; !failed && it != end;
         it.increment(failed))
        ++count;
    return count;
}

// A record read by a process pinned to one core is read as by one that
// has them all: many blocks parsed on the one thread that takes them, every
// answer the same; and no thread is started that its one core cannot run
// (taking the machine's cores for its own, it parsed on eight).
TEST(Records, APinnedProcessReadsOnTheCoresItHas) {
    const fs::path folder = scratch("records-pinned");
    const std::string load = "4242-000001";
    std::string text = header_line(load);
    for (int n = 1; n <= 30000; ++n) {
        text += enter_line(load, n, 2 * n, n % 2 ? "\"call\":\"stdea\",\"args\":[1]" : "\"call\":\"stdsb\",\"args\":[5,1]");
        text += leave_line(load, n, 2 * n + 1, 10, n % 2 ? "0" : "-1");
    }
    text += enter_line(load, 30001, 70000, "\"call\":\"stdea\",\"args\":[2]");  // never left
    ASSERT_GT(text.size(), std::size_t(4) << 20);  // many of the reader's blocks
    const std::string record = utf8(folder / "many.jsonl");
    std::ofstream(record, std::ios::binary) << text;
    const std::vector<std::vector<std::string>> commands = {{"summary", record},
                                                            {"summary", "--json", record},
                                                            {"export", record},
                                                            {"export", "--format", "chrome", record},
                                                            {"replay", record, built(library_name)}};
    for (const auto& command : commands) {
        const Result all = run(command);
        Result one;
        {
            const Pinned pinned(0);
            ASSERT_TRUE(pinned.pinned());
            Running running = start(command);
            one = finish(running);
        }
        EXPECT_EQ(one.code, all.code) << command[0];
        EXPECT_EQ(one.out, all.out) << command[0];
        EXPECT_EQ(one.err, all.err) << command[0];
        EXPECT_FALSE(one.out.empty()) << command[0];
    }

    // Its input held open after a line, a summary has started all the
    // threads it reads with.
    const std::string fifo = utf8(folder / "held.jsonl");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    Running running;
    {
        const Pinned pinned(0);
        running = start({"summary", fifo});
    }
    std::FILE* input = std::fopen(fifo.c_str(), "w");
    ASSERT_TRUE(input);
    std::fputs(header_line(load).c_str(), input);
    std::fflush(input);
    std::size_t most = 0;
    for (int i = 0; i < 20; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        most = std::max(most, threads_of(running.child.pid));
    }
    std::fclose(input);
    const Result held = finish(running);
    EXPECT_EQ(held.code, 0) << held.err;
    EXPECT_GE(most, 1u);
    EXPECT_LE(most, 2u);  // the one taking the lines, and the one reading the record
}
#endif

// What the reader makes of a record's lines, the error it stops at and its
// notes, every value to its bits.
std::string read_as_lines(const fs::path& file) {
    std::ostringstream out;
    record::Reader reader;
    std::string error;
    if (!record::open_reader(utf8(file), &reader, &error)) return error;
    record::Line line;
    record::Status got;
    const auto value = [&](const record::Value& v) {
        out << " " << int(v.kind) << "/" << v.integer << "/" << std::bit_cast<std::uint64_t>(v.real) << "/" << v.null
            << "/" << v.text;
    };
    while ((got = record::next_line(reader, &line, &error)) == record::Status::ok) {
        const record::Entry& e = line.entry;
        out << line.number << ": " << int(e.type) << " " << e.load << " " << e.n << " " << e.tid << " " << e.t << " "
            << e.dur_ns << " " << (line.enter ? line.enter->name() : "") << " " << e.message;
        if (e.type == record::Type::enter)
            for (const record::Value& v : line.enter->args) value(v);
        if (e.type == record::Type::leave) value(e.result);
        out << "\n";
    }
    out << int(got) << " " << error << "\n";
    for (const std::string& note : reader.notes) out << note << "\n";
    return out.str();
}

// A line as the trace library writes it is read without a JSON parser
// (fast, but the form is its own): every such line, and every near one, it
// reads, or refuses, as the same line read by simdjson, which a space
// after its first comma sends it to.
TEST(Records, PlainLinesReadAsAnyOther) {
    const fs::path folder = scratch("records-plain");
    const std::string load = "4242-000001";
    struct Row {
        const char* call;
        const char* args;
        const char* result;
    };
    const Row rows[] = {
        {"stdea", "[1]", "3"}, {"stdea", "[-0]", "3"}, {"stdea", "[0]", "-1"}, {"stdea", "[-2147483648]", "0"},
        {"stdea", "[123456789012345678]", "0"}, {"stdea", "[1234567890123456789]", "0"},
        {"stdea", "[12345678901234567890]", "0"}, {"stdea", "[-9223372036854775809]", "0"}, {"stdea", "[1e2]", "0"},
        {"stdea", "[01]", "0"}, {"stdea", "[1,]", "0"}, {"stdea", "[]", "0"}, {"stdea", "[1,2,3]", "0"},
        {"stdea", "[[1]]", "0"}, {"stdea", "1", "0"}, {"stdea", "[true]", "0"}, {"stdea", "[1]", "3.0"},
        {"_cead", "[0]", "0.1"}, {"_cead", "[0]", "-0.0"}, {"_cead", "[0]", "0.0"}, {"_cead", "[0]", "0e5"},
        {"_cead", "[0]", "1.7976931348623157e308"}, {"_cead", "[0]", "1e309"}, {"_cead", "[0]", "-1e400"},
        {"_cead", "[0]", "5e-324"}, {"_cead", "[0]", "2.2250738585072014e-308"}, {"_cead", "[0]", "1e-400"},
        {"_cead", "[0]", "1E5"}, {"_cead", "[0]", "-1.5e-7"}, {"_cead", "[0]", "0.30000000000000004"},
        {"_cead", "[0]", "2.50000000000000000000000000000001"}, {"_cead", "[0]", "123456789012345678901234567890"},
        {"_cead", "[0]", "2"}, {"_cead", "[0]", "00.5"}, {"_cead", "[0]", "1."}, {"_cead", "[0]", ".5"},
        {"_cead", "[0]", "1e"}, {"_cead", "[0]", "-"}, {"_cead", "[0]", "null"}, {"_cead", "[0]", "nul"},
        {"_cead", "[0]", "\"0.5\""}, {"_cead", "[0]", "\"inf\""},
        {"stdsadstr", R"(["0","0.25"])", R"("0.250000")"}, {"stdsadstr", R"(["0",""])", R"("")"},
        {"stdsadstr", R"(["0",null])", "null"}, {"stdsadstr", R"(["0","a\u0041"])", R"("1")"},
        {"stdsadstr", R"(["0","x\"y"])", R"("1")"}, {"stdsadstr", "[\"0\",\"\xc3\xa9\"]", R"("\u00e9")"},
        {"stdsadstr", "[\"0\",\"tab\there\"]", R"("1")"}, {"stdsadstr", "[\"0\",\"\x7f\"]", R"("1")"},
        {"stdsadstr", "[\"0\",\"\xff\"]", R"("1")"}, {"stdsadstr", R"(["0","~ !#"])", R"("~")"},
        {"stdsadstr", R"(["0","0.25")", R"("1")"}, {"stdsadstr", R"(["0",0.25])", R"("1")"},
    };
    // Lines whose fields are not those of the rows'.
    const std::string enter = "{\"type\":\"enter\",\"load\":\"" + load + "\",\"n\":2,\"tid\":7,\"t\":5,";
    const std::string lines[] = {
        enter + "\"call\":\"stdea\",\"args\":[1],}",     enter + "\"call\":\"stdea\",\"args\":[1]}}",
        enter + "\"call\":\"stdea\",\"args\":[1]",       enter + "\"call\":\"stdea\",\"args\":[1]} ",
        enter + "\"call\":\"stdea\",\"n\":1,\"args\":[1]}", enter + "\"call\":\"stdea\",\"x\":1,\"args\":[1]}",
        enter + "\"call\":\"stdea\",\"args\":[1],\"parent\":{}}", enter + "\"call\":stdea,\"args\":[1]}",
        enter + "\"call\":\"stdea\",\"args\":[1]}" + enter + "\"call\":\"stdea\",\"args\":[1]}",
        enter + "\"ca\\u006cl\":\"stdea\",\"args\":[1]}", enter + "\"call\":\"stdea\",\"args\":[1]}\r",
        "{\"type\":\"enter\",\"load\":\"" + load + "\",\"n\":2,\"tid\":true,\"t\":5,\"call\":\"stdea\",\"args\":[1]}",
        "{\"type\":\"enter\",\"load\":\"other\",\"n\":2,\"tid\":7,\"t\":5,\"call\":\"stdea\",\"args\":[1]}",
        "{\"type\":\"error\",\"load\":\"" + load + "\",\"t\":5,\"message\":\"it failed\"}",
        "{}", "{\"type\":\"leave\"}", "[1]", "{\"type\":\"enter\"", "{\"type\"}",
    };
    // A call before, whose lines' fields the next line's are looked for
    // as first (a leave's "t" after "n", where an enter has "tid").
    const std::string before = header_line(load) + enter_line(load, 1, 1, "\"call\":\"stdea\",\"args\":[0]") +
                               leave_line(load, 1, 2, 10, "0");
    std::vector<std::string> records;
    for (const Row& row : rows)
        records.push_back(enter + "\"call\":\"" + row.call + "\",\"args\":" + row.args + "}\n" +
                          leave_line(load, 2, 6, 10, row.result));
    for (const std::string& line : lines) records.push_back(line + "\n");
    for (std::size_t i = 0; i < records.size(); ++i) {
        std::string spaced = records[i];
        // A space after each line's first comma.
        for (std::size_t at = 0; (at = spaced.find(',', at)) != std::string::npos; at = spaced.find('\n', at))
            spaced.insert(++at, " ");
        const fs::path file = folder / "line.jsonl";  // its name is in the messages
        std::ofstream(file, std::ios::binary) << before + records[i];
        const std::string plain = read_as_lines(file);
        std::ofstream(file, std::ios::binary) << before + spaced;
        EXPECT_EQ(plain, read_as_lines(file)) << records[i];
        EXPECT_NE(plain.find("4: "), std::string::npos) << records[i];  // not just the lines before
    }
}

// A real of any length is read as the C library reads it, correctly
// rounded, in a line read by hand or by simdjson (a space after its first
// comma): past 19 digits simdjson's own reading was seen to answer 0.
TEST(Records, LongRealsReadAsTheCLibraryReadsThem) {
    const fs::path folder = scratch("records-long-reals");
    const std::string load = "4242-000001";
    const char* reals[] = {
        "2.50000000000000000000000000000001",
        "0.1000000000000000055511151231257827021181583404541015625",  // 0.1's double, every digit
        "1.00000000000000000000000000000000000001e5",
        "-123456789012345678901234567890.5",
        "2.2250738585072011e-308",                                    // 19 digits: the plain lines' last
        "4.9406564584124654417656879286822137236505980e-324",         // the least subnormal
        "1.7976931348623157081452742373170435679807056752584499659891747680315726e308",
    };
    for (const char* real : reals) {
        const std::string record = header_line(load) + enter_line(load, 1, 1, "\"call\":\"_cead\",\"args\":[0]") +
                                   leave_line(load, 1, 2, 10, real);
        std::string spaced = record;
        for (std::size_t at = 0; (at = spaced.find(',', at)) != std::string::npos; at = spaced.find('\n', at))
            spaced.insert(++at, " ");
        const std::string bits = "/" + std::to_string(std::bit_cast<std::uint64_t>(std::strtod(real, nullptr))) + "/";
        for (const std::string& text : {record, spaced}) {
            const fs::path file = folder / "line.jsonl";
            std::ofstream(file, std::ios::binary) << text;
            const std::string read = read_as_lines(file);
            EXPECT_NE(read.find("3: "), std::string::npos) << text;
            EXPECT_NE(read.substr(read.find("3: ")).find(bits), std::string::npos) << real << "\n" << read;
        }
    }
}

// Each of the exported names is read as its own call, and no other name
// is taken for one.
TEST(Records, EveryExportedNameAndNoOther) {
    const fs::path folder = scratch("records-names");
    const std::string load = "4242-000001";
    std::string text = header_line(load);
    for (int e = 0; e < af::export_count; ++e) {
        const af::Operation& op = af::operation_of(e);
        std::string args;
        for (int i = 0; i < af::argument_count(op); ++i) {
            const af::Kind kind = i == 0 ? op.first : op.second;
            args += std::string(i ? "," : "") + (kind == af::Kind::TEXT ? "\"1\"" : kind == af::Kind::REAL ? "0.5" : "1");
        }
        text += enter_line(load, std::uint64_t(e) + 1, e, "\"call\":\"" + std::string(af::export_names[e]) + "\",\"args\":[" + args + "]");
    }
    std::ofstream(folder / "all.jsonl", std::ios::binary) << text;
    const Record all = read_back(folder / "all.jsonl");
    ASSERT_EQ(all.enters.size(), std::size_t(af::export_count));
    for (int e = 0; e < af::export_count; ++e) EXPECT_STREQ(all.enters[std::size_t(e)].name(), af::export_names[e]);

    for (const char* name : {"stdeax", "stde", "_ce", "", "STDEA", "stdea ", "tdea", "_cea_", "stdsadstrs"}) {
        std::ofstream(folder / "other.jsonl", std::ios::binary)
            << header_line(load) + enter_line(load, 1, 1, "\"call\":\"" + std::string(name) + "\",\"args\":[1]");
        record::Reader reader;
        std::string error;
        ASSERT_TRUE(record::open_reader(utf8(folder / "other.jsonl"), &reader, &error)) << error;
        record::Line line;
        while (record::next_line(reader, &line, &error) == record::Status::ok) {
        }
        EXPECT_NE(error.find(" is not an exported name of the interface"), std::string::npos) << name << ": " << error;
    }
}

// Several records, and a folder of them, are read together, each load in
// its own line and the calls of them all counted once; a record on
// standard input reads as the same file does.
TEST(Summary, SeveralRecordsAndStandardInput) {
    const fs::path folder = scratch("summary-several");
    std::ofstream(folder / "a.jsonl", std::ios::binary) << small_record("several-a");
    std::ofstream(folder / "b.jsonl", std::ios::binary) << small_record("several-b");
    const Result both = run({"summary", utf8(folder)});
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_NE(both.out.find("records: " + utf8(folder / "a.jsonl") + ", " + utf8(folder / "b.jsonl") + " (2 loads)\n"),
              std::string::npos)
        << both.out;
    EXPECT_NE(both.out.find("load 1: " + utf8(folder / "a.jsonl") + ", process "), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("load 2: " + utf8(folder / "b.jsonl") + ", process "), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("\ncalls: 8, 8 returned, in 2 loads\n"), std::string::npos) << both.out;
    const Result listed = run({"summary", utf8(folder / "a.jsonl"), utf8(folder / "b.jsonl")});
    EXPECT_EQ(listed.out, both.out);

    const Result file = run({"summary", utf8(folder / "a.jsonl")});
    const Result piped = run({"summary", "-"}, "", "", utf8(folder / "a.jsonl"));
    EXPECT_EQ(piped.code, file.code) << piped.err;
    std::string expected = file.out;
    expected.replace(expected.find(utf8(folder / "a.jsonl")), utf8(folder / "a.jsonl").size(), "standard input");
    EXPECT_EQ(piped.out, expected);
    const Result exported = run({"export", "-"}, "", "", utf8(folder / "a.jsonl"));
    EXPECT_EQ(exported.code, 0) << exported.err;
    EXPECT_EQ(exported.out, run({"export", utf8(folder / "a.jsonl")}).out);
    // Replay reads a record twice, once to check it whole: standard input
    // it would read once, and replay nothing.
    const Result replayed = run({"replay", "-", built(library_name)}, "", "", utf8(folder / "a.jsonl"));
    EXPECT_EQ(replayed.code, 2) << replayed.out;
    EXPECT_NE(replayed.err.find("- (standard input) cannot be read here"), std::string::npos) << replayed.err;
    const Result empty = run({"summary", utf8(scratch("summary-empty-folder"))});
    EXPECT_EQ(empty.code, 2);
    EXPECT_NE(empty.err.find("is a folder with no record in it"), std::string::npos) << empty.err;
}

// The device and the findings come from what the target answered: a value
// that binary32 holds is no rounding, a relay is switched by the device's
// truncation of a real.
TEST(Summary, SaysWhatTheTargetAnswered) {
    const fs::path folder = deploy("answered");
    const fs::path file = folder / "record.jsonl";
    void* library = load_traced(folder, file);
    make(library, "stdsadstr", {text("0"), text("162259276829213363391578010288128")});  // 2^107
    make(library, "_csbstr", {text("0"), text("0.4")});
    make(library, "stdsbdouble", {real(1), real(0.7)});
    make(library, "stdsbstr", {text("2"), text("-1.5")});
    host::unload_library(library);
    const Result r = run({"summary", "--json", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["findings"].size(), 0u) << r.out;
    const nlohmann::json relays = j["per_load"][0]["device"]["relays"];
    EXPECT_EQ(relays[0]["value"], 0);
    EXPECT_EQ(relays[1]["value"], 0);
    EXPECT_EQ(relays[2]["value"], 1);
    EXPECT_TRUE(relays[3].is_null());
}

// A library that crashes on a call inside a batch: that call differs, and
// every later one, of that batch and of the next, runs against a device
// made again without it, and is compared once and right.  The crashes
// come in two batches, so that the device made again after the second
// leaves out the first too.
TEST(Replay, ACrashInsideABatchLeavesTheRestComparedRight) {
    const std::string load = "4242-00000c";
    std::string text = header_line(load) + enter_line(load, 1, 1, "\"call\":\"stdsa\",\"args\":[0,42]") +
                       leave_line(load, 1, 1, 10, "42");
    constexpr std::uint64_t calls = 2600, crashes[] = {500, 2100};
    std::size_t crash_lines[2] = {};
    for (std::uint64_t n = 2; n <= calls; ++n) {
        const bool crash = n == crashes[0] || n == crashes[1];
        if (crash) crash_lines[n == crashes[1]] = 2 * n;
        text += crash ? enter_line(load, n, n, "\"call\":\"stdea\",\"args\":[13]") + leave_line(load, n, n, 10, "777")
              : n % 3 ? enter_line(load, n, n, "\"call\":\"stdrsa\",\"args\":[0]") + leave_line(load, n, n, 10, "42")
                      : enter_line(load, n, n, "\"call\":\"stdea\",\"args\":[2]") + leave_line(load, n, n, 10, "6");
    }
    const fs::path file = scratch("replay-crash") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"replay", utf8(file), built(stateful_name)});
    EXPECT_EQ(r.code, 1) << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(lines[i].rfind("call " + std::to_string(crashes[i]) + " (line " + std::to_string(crash_lines[i]) +
                                     ") stdea(13): recorded 777, replayed: it ended the process",
                                 0),
                  0u)
            << lines[i];
    EXPECT_EQ(lines[2], std::to_string(calls) + " calls replayed, 2 differ");
}

// A target that cannot be loaded: the host runs on, told once on standard
// error with the path and why; summary says that no device answered and
// fails, and judges no value that the trace library gave (a read-back of
// what the host wrote is no unwritten memory); export and watch say it
// too.  A target that lacks names: the calls of those names are the
// finding, the others are judged as ever.
TEST(Summary, AMissingTargetIsSaidAndFails) {
    const fs::path folder = deploy("no-target", true);
    fs::copy_file(built(broken_name), folder / broken_name);
    struct Case {
        std::string name, target, told, finding;
        std::uint64_t unanswered;
    };
    const std::string missing = utf8(folder / "no-such-library");
    const std::string lacking = utf8(folder / broken_name);
    const std::string lacked = std::to_string(names_lacked_by(lacking)) + " of the 66 names";
    const std::vector<Case> cases = {
        {"missing", missing, "appareil_fictif_trace: cannot forward to the target " + missing + " (cannot open ",
         "call 1, 4 times: no device answered: the target " + missing + " could not be loaded (cannot open ", 4},
        {"lacking", lacking, "appareil_fictif_trace: the target " + lacking + " lacks " + lacked + ", which answer "
                             "as for a channel that does not exist: stddetail, _cdetail, stdnea, ",
         "call 1, 3 times: no device answered stdsadstr: the target " + lacking + " lacks " + lacked, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = folder / (c.name + ".jsonl");
        set_environment("APPAREIL_FICTIF_TRACE_TARGET", c.target);
        set_environment("APPAREIL_FICTIF_TRACE_LOG", utf8(file));
        const Result host = run({"call", utf8(folder / trace_name), "stdsadstr", "0", "0.25", "--", "_crsad", "0",
                                 "--", "stdea", "1", "--", "stdsa", "0", "3"});
        set_environment("APPAREIL_FICTIF_TRACE_TARGET", "");
        set_environment("APPAREIL_FICTIF_TRACE_LOG", "");
        EXPECT_EQ(host.code, 0) << host.err;
        EXPECT_NE(host.err.find(c.told), std::string::npos) << host.err;
        EXPECT_EQ(host.err.find("appareil_fictif_trace:"), host.err.rfind("appareil_fictif_trace:")) << "said once: " << host.err;

        const Result text = run({"summary", utf8(file)});
        EXPECT_EQ(text.code, 1) << text.out << text.err;
        EXPECT_NE(text.out.find("1 finding:\n  " + c.finding), std::string::npos) << text.out;
        const Result j = run({"summary", "--json", utf8(file)});
        const nlohmann::json summary = nlohmann::json::parse(j.out, nullptr, false);
        ASSERT_TRUE(summary.is_object()) << j.out;
        EXPECT_EQ(summary["per_load"][0]["findings"], (nlohmann::json{{"no_device", c.unanswered}}));
        EXPECT_EQ(summary["per_load"][0]["device"].is_null(), c.name == "missing") << j.out;

        const Result exported = run({"export", utf8(file)});
        EXPECT_NE(exported.out.find("\"name\":\"finding: no_device\""), std::string::npos) << exported.out;
        const Result watched = run({"watch", "--once", utf8(file)});
        EXPECT_NE(watched.out.find(c.name == "missing" ? "no device: the target " + missing + " could not be loaded (cannot open "
                                                       : "the target lacks " + lacked + ": the trace library answers their calls"),
                  std::string::npos)
            << watched.out;
    }
}

// The median of a name's durations is the middle one, to within 1%.
TEST(Summary, TheMedianIsTheMiddleCall) {
    std::string text = header_line("4242-000003");
    const std::int64_t durations[] = {1000, 90000, 5000, 7000, 3000};
    for (int n = 1; n <= 5; ++n)
        text += enter_line("4242-000003", n, n, "\"call\":\"stdea\",\"args\":[1]") +
                leave_line("4242-000003", n, n + 1, durations[n - 1], "3");
    const fs::path file = scratch("summary-median") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"summary", "--json", utf8(file)});
    const nlohmann::json d = nlohmann::json::parse(r.out, nullptr, false)["durations"]["stdea"];
    EXPECT_EQ(d["count"], 5);
    EXPECT_EQ(d["min_ns"], 1000);
    EXPECT_EQ(d["max_ns"], 90000);
    EXPECT_NEAR(d["median_ns"].get<double>(), 5000, 50);
}

// Several loads in one summary --json: the top level holds what holds for
// them all together, and each load's figures are its own, its findings by
// kind among them; each finding says its load.
TEST(Summary, TheJsonOfSeveralLoadsSaysWhichLoadEachFigureIsFrom) {
    const std::string a = "4242-00000a", b = "4343-00000b";
    std::string text = header_line(a, 4242) + header_line(b, 4343) +
                       enter_line(a, 1, 10, "\"call\":\"stdsadstr\",\"args\":[\"0\",\"2,5\"]") +
                       enter_line(b, 1, 500, "\"call\":\"stdea\",\"args\":[7]") + leave_line(b, 1, 501, 5, "777") +
                       leave_line(a, 1, 12, 9, "\"2.000000\"") +
                       enter_line(b, 2, 600, "\"call\":\"stdsb\",\"args\":[9,1]") + leave_line(b, 2, 601, 5, "1") +
                       enter_line(b, 3, 700, "\"call\":\"stdsb\",\"args\":[1,1]") + leave_line(b, 3, 701, 5, "1");
    const std::string start = "\"start\":\"2026-12-23T00:00:00Z\"";
    text.replace(text.find(start, text.find(b)), start.size(), "\"start\":\"2026-12-24T00:00:00Z\"");
    const fs::path file = scratch("summary-loads") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"summary", "--json", utf8(file)});
    EXPECT_EQ(r.code, 1) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    std::set<std::string> top;
    for (const auto& [key, value] : j.items()) top.insert(key);
    EXPECT_EQ(top, (std::set<std::string>{"record", "records", "loads", "calls", "returned", "durations", "per_load",
                                          "notes", "findings"}));
    EXPECT_EQ(j["loads"], 2);
    EXPECT_EQ(j["calls"], 4);
    EXPECT_EQ(j["durations"]["stdsb"]["count"], 2);
    const nlohmann::json& first = j["per_load"][0];
    const nlohmann::json& second = j["per_load"][1];
    EXPECT_EQ(first["load"], 1);
    EXPECT_EQ(first["pid"], 4242);
    EXPECT_EQ(first["start"], "2026-12-23T00:00:00Z");
    EXPECT_EQ(first["first_t"], 10);
    EXPECT_EQ(first["last_t"], 12);
    EXPECT_EQ(first["calls"], 1);
    EXPECT_EQ(first["findings"], (nlohmann::json{{"decimal_comma", 1}}));
    EXPECT_TRUE(first["device"]["relays"][1].is_null());
    EXPECT_EQ(second["load"], 2);
    EXPECT_EQ(second["pid"], 4343);
    EXPECT_EQ(second["start"], "2026-12-24T00:00:00Z");
    EXPECT_EQ(second["first_t"], 500);
    EXPECT_EQ(second["last_t"], 701);
    EXPECT_EQ(second["calls"], 3);
    EXPECT_EQ(second["findings"], (nlohmann::json{{"absent_channel", 2}}));
    EXPECT_EQ(second["device"]["relays"][1], (nlohmann::json{{"value", 1}, {"call", "stdsb"}, {"n", 3}, {"load", 2}}));
    // An input and a relay that do not exist: a finding of each group.
    std::vector<std::tuple<std::string, int, int, int>> findings;  // kind, load, first call, count
    for (const auto& f : j["findings"])
        findings.emplace_back(f["kind"], f["load"].get<int>(), f["first"].get<int>(), f["count"].get<int>());
    EXPECT_EQ(findings, (std::vector<std::tuple<std::string, int, int, int>>{
                            {"decimal_comma", 1, 1, 1}, {"absent_channel", 2, 1, 1}, {"absent_channel", 2, 2, 1}}));
}

// A forked child of a record of version 2, which has no fork lines: summary
// reads it from a zero device and says so; replay makes its parent's calls
// up to the count its header names first, as for any version.
TEST(Summary, AForkedChildOfVersionTwoBeginsFromAZeroDevice) {
    const std::string parent = "4242-00000e", child = "4343-00000f";
    std::string child_header = header_line(child, 4343);
    child_header.replace(child_header.find("\"forwarded\":66}"), 15,
                         "\"forwarded\":66,\"parent\":{\"pid\":4242,\"load\":\"" + parent + "\",\"calls\":1}}");
    const std::string text = header_line(parent, 4242) + enter_line(parent, 1, 1, "\"call\":\"stdsa\",\"args\":[0,5]") +
                             leave_line(parent, 1, 2, 5, "5") + child_header +
                             enter_line(child, 1, 1, "\"call\":\"stdrsa\",\"args\":[0]") + leave_line(child, 1, 2, 5, "5") +
                             enter_line(parent, 2, 3, "\"call\":\"stdsa\",\"args\":[0,6]") + leave_line(parent, 2, 4, 5, "6");
    const fs::path file = scratch("summary-version-two-fork") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"summary", "--json", utf8(file)});
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_NE(r.err.find("note: load 2 (process 4343) was forked from load " + parent + " (process 4242) after its call 1, "
                         "whose record (of version 2) does not say where it forked: it is read from a zero device"),
              std::string::npos)
        << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["per_load"][1]["parent"]["index"], 1);
    EXPECT_EQ(j["per_load"][1]["findings"], (nlohmann::json{{"unwritten_memory", 1}}));
    const Result replayed = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(replayed.code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out, "3 calls replayed, 0 differ\n");
}

// A header of version 3 of a forked child's load.
std::string child_header(const std::string& load, std::uint64_t pid, const std::string& parent, std::uint64_t parent_pid,
                         std::uint64_t calls) {
    std::string header = header_line(load, pid);
    header.replace(header.find("\"version\":2"), 11, "\"version\":3");
    header.replace(header.find("\"forwarded\":66}"), 15,
                   "\"forwarded\":66,\"parent\":{\"pid\":" + std::to_string(parent_pid) + ",\"load\":\"" + parent +
                       "\",\"calls\":" + std::to_string(calls) + "}}");
    return header;
}

// A child's lines before its parent's (a buffered parent writes last), the
// parent forked in turn from a load that is not among the records: the
// parent begins from a zero device, said in a note, and its child from the
// parent's device where it forked, which the child read back.
TEST(Summary, AChildBeginsWithItsParentsDeviceWhereverTheLinesAre) {
    const std::string grandparent = "4141-000001", parent = "4242-000002", child = "4343-000003";
    const std::string text = child_header(child, 4343, parent, 4242, 1) +
                             enter_line(child, 1, 1, "\"call\":\"stdrsa\",\"args\":[0]") + leave_line(child, 1, 2, 5, "5") +
                             child_header(parent, 4242, grandparent, 4141, 3) +
                             enter_line(parent, 1, 1, "\"call\":\"stdsa\",\"args\":[0,5]") + leave_line(parent, 1, 2, 5, "5") +
                             "{\"type\":\"fork\",\"load\":\"" + parent + "\",\"t\":3,\"calls\":1}\n";
    const fs::path file = scratch("summary-grandchild") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"summary", "--json", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "device-host: note: load 2 (process 4242) was forked from load " + grandparent + " (process 4141) after its call 3, "
                     "which is not in the records read: it is read from a zero device\n");
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object()) << r.out;
    EXPECT_EQ(j["per_load"][0]["device"]["integer_memory"], (nlohmann::json{{"value", 5}, {"call", "stdsa"}, {"n", 1}, {"load", 2}}));
    EXPECT_EQ(j["per_load"][0]["findings"], nlohmann::json::object());
    const Result replayed = run({"replay", utf8(file), built(library_name)});
    EXPECT_EQ(replayed.code, 0) << replayed.out << replayed.err;
    EXPECT_EQ(replayed.out, "2 calls replayed, 0 differ\n");
    EXPECT_NE(replayed.err.find("which is not in the records read: the device before that fork is a zero device"),
              std::string::npos)
        << replayed.err;
}

// Times on the export's line never wrap, however many loads follow one
// another.
// A header of a load already read, its name used again, begins that load
// anew: its calls are numbered from 1 again, and none is the earlier one's.
TEST(Summary, ALoadNamedAgainBeginsAnew) {
    std::string text;
    for (int time = 0; time < 2; ++time)
        text += header_line("4242-a") + enter_line("4242-a", 1, 10, "\"call\":\"stdea\",\"args\":[1]") +
                leave_line("4242-a", 1, 11, 1, "3");
    const fs::path file = scratch("load-named-again") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"summary", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("\ncalls: 2, 2 returned, in 2 loads\n"), std::string::npos) << r.out;
}

TEST(Export, TimesNeverWrap) {
    std::string text;
    for (int load = 1; load <= 1100; ++load) {
        const std::string name = "4242-" + std::to_string(100000 + load);
        text += header_line(name) + enter_line(name, 1, 9007199254740992, "\"call\":\"stdea\",\"args\":[1]") +
                leave_line(name, 1, 9007199254740992, 1, "3");
    }
    const fs::path file = scratch("export-wrap") / "record.jsonl";
    std::ofstream(file, std::ios::binary) << text;
    const Result r = run({"export", utf8(file)});
    ASSERT_EQ(r.code, 0) << r.err;
    const nlohmann::json j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_TRUE(j.is_object());
    double last = 0;
    for (const auto& event : j["traceEvents"]) {
        if (event["ph"] != "X") continue;
        EXPECT_GE(event["ts"].get<double>(), last);
        last = event["ts"].get<double>();
    }
    EXPECT_GT(last, 0);
}

}  // namespace

namespace {

// The first call entered while a call of another thread was running, read
// from the record's own lines by another JSON parser.
std::uint64_t first_overlap(const fs::path& file) {
    std::map<std::uint64_t, std::uint64_t> running;  // n -> tid
    for (const std::string& line : split_lines(contents(file))) {
        const nlohmann::json e = nlohmann::json::parse(line, nullptr, false);
        if (!e.is_object()) continue;
        if (e["type"] == "leave") running.erase(e["n"].get<std::uint64_t>());
        if (e["type"] != "enter") continue;
        for (const auto& [n, tid] : running)
            if (tid != e["tid"].get<std::uint64_t>()) return e["n"].get<std::uint64_t>();
        running[e["n"].get<std::uint64_t>()] = e["tid"].get<std::uint64_t>();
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
    const nlohmann::json& load = j["per_load"][0];
    EXPECT_EQ(load["threads"].size(), 2u);
    EXPECT_EQ(load["device"]["integer_memory"]["value"], 5);
    EXPECT_EQ(load["device"]["real_memory"]["value"], 0.0);  // the long texts' value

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
    std::map<std::uint64_t, const record::Call*> enters;
    for (const record::Call& e : rec.enters) enters[e.n] = &e;
    std::map<std::uint64_t, std::int64_t> durations;
    for (const record::Entry& e : rec.leaves) durations[e.n] = e.dur_ns;
    std::size_t complete = 0;
    std::set<std::string> counters, findings;
    for (const auto& event : j["traceEvents"]) {
        const std::string ph = event["ph"];
        if (ph == "C") counters.insert(event["name"].get<std::string>());
        if (ph == "i") findings.insert(event["name"].get<std::string>());
        if (ph != "X") continue;
        ++complete;
        const record::Call& enter = *enters.at(event["args"]["n"].get<std::uint64_t>());
        EXPECT_EQ(event["name"], enter.name());
        EXPECT_EQ(event["ts"], enter.t);
        EXPECT_EQ(event["tid"], enter.tid);
        EXPECT_EQ(event["pid"], rec.headers.front().pid);
        // Microseconds from whole nanoseconds: both are the double nearest the decimal.
        EXPECT_EQ(event["dur"].get<double>(), double(durations.at(enter.n)) / 1000) << event.dump();
        record::Value first;
        ASSERT_TRUE(test::read_value(event["args"]["args"][0], enter.op->first, &first));
        EXPECT_TRUE(record::same(first, enter.args[0]));
    }
    EXPECT_EQ(complete, rec.leaves.size());
    EXPECT_EQ(counters, (std::set<std::string>{"analog output 0", "analog output 0 (real)", "analog input 1"}));
    EXPECT_EQ(findings, (std::set<std::string>{"finding: decimal_comma", "finding: absent_channel",
                                               "finding: unwritten_memory", "finding: binary32_rounding",
                                               "finding: concurrent_call"}));

    // Cut inside a call: the call is no event, its finding is.
    std::string cut = contents(file);
    cut += "{\"type\":\"enter\",\"load\":\"" + rec.headers.front().load +
           "\",\"n\":999999,\"tid\":1,\"t\":999999999,\"call\":\"stdsb\",\"args\":[1,1]}\n";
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

// The panel in a real terminal.
const test::Terminal terminal("device-host-tests");

std::string tmux(const std::string& arguments) { return terminal.run(arguments); }

void end_tmux() { terminal.end(); }

std::string screen_showing(const std::string& text) { return terminal.screen_showing("watch", text); }

}  // namespace

// The panel in a pseudo-terminal follows a record not yet written, shows
// the relay a running host has just switched on, and q gives the terminal
// back as it was.
TEST(Watch, FollowsARunningHostInATerminal) {
    const fs::path folder = deploy("watched");
    const fs::path file = folder / "record.jsonl";
    const fs::path settings = folder / "stty.txt";
    end_tmux();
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
    // The file is there before stty has written it.
    std::string stty;
    for (int tries = 0; tries < 100 && (stty = contents(settings)).find("icanon") == std::string::npos; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(stty.find(" icanon"), std::string::npos) << stty;
    EXPECT_NE(stty.find(" echo "), std::string::npos) << stty;
    end_tmux();
    host::unload_library(library);
}

// A folder's panel moves to each record that appears in it, and --plain
// prints the panel again below itself each time it changes.
TEST(Watch, FollowsAFolderAndPrintsPlainFrames) {
    const fs::path folder = scratch("watched-folder");
    end_tmux();
    tmux("new-session -d -s watch -x 120 -y 60 \"'" + built(device_host) + "' watch '" + utf8(folder) +
         "'; sleep 60\"");
    EXPECT_NE(screen_showing("(no record yet)").find("waiting for the record"), std::string::npos);
    const auto append = [](const fs::path& file, const std::string& lines) {
        std::ofstream(file, std::ios::binary | std::ios::app) << lines;
    };
    append(folder / "first.jsonl", header_line("4242-00000c") +
                                       enter_line("4242-00000c", 1, 10, "\"call\":\"stdsb\",\"args\":[2,1]") +
                                       leave_line("4242-00000c", 1, 11, 5, "1"));
    std::string screen = screen_showing("relay 2: on");
    EXPECT_NE(screen.find("(newest: first.jsonl)"), std::string::npos) << screen;
    append(folder / "second.jsonl", header_line("4343-00000d", 4343) +
                                        enter_line("4343-00000d", 1, 10, "\"call\":\"stdsb\",\"args\":[3,1]") +
                                        leave_line("4343-00000d", 1, 11, 5, "1"));
    screen = screen_showing("relay 3: on");
    EXPECT_NE(screen.find("relay 2: off   relay 3: on"), std::string::npos) << screen;
    EXPECT_NE(screen.find("(newest: second.jsonl)"), std::string::npos) << screen;
    // A record written on in the folder keeps the panel where it is.
    append(folder / "first.jsonl", enter_line("4242-00000c", 2, 20, "\"call\":\"stdsb\",\"args\":[0,1]") +
                                       leave_line("4242-00000c", 2, 21, 5, "1"));
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    screen = tmux("capture-pane -p -t watch");
    EXPECT_NE(screen.find("relay 0: off"), std::string::npos) << screen;
    tmux("send-keys -t watch q");

    const fs::path file = folder / "second.jsonl";
    end_tmux();
    tmux("new-session -d -s watch -x 120 -y 60 \"'" + built(device_host) + "' watch --plain '" + utf8(file) +
         "'; sleep 60\"");
    screen = screen_showing("relay 3: on");
    append(file, enter_line("4343-00000d", 2, 20, "\"call\":\"stdsb\",\"args\":[1,1]") +
                     leave_line("4343-00000d", 2, 21, 5, "1"));
    screen = screen_showing("relay 1: on");
    const std::string title = "Appareil fictif - watching " + utf8(file);
    EXPECT_NE(screen.find(title), screen.rfind(title)) << "one frame: " << screen;
    EXPECT_LT(screen.find("relay 1: off"), screen.find("relay 1: on")) << screen;
    EXPECT_EQ(screen.find("\x1b"), std::string::npos);
    tmux("send-keys -t watch q");
    end_tmux();
}
#endif

// A long record is followed whole, past what one look at the file takes;
// a record that is missing, empty or cannot be read ends watch --once as
// it ends summary, and what the record says is shown.
TEST(Watch, FollowsALongRecordAndExitsAsSummaryDoes) {
    const fs::path folder = scratch("watch-long");
    std::string text = header_line("4242-000004");
    text += "{\"type\":\"error\",\"load\":\"4242-000004\",\"t\":1,\"message\":\"the target lacks a name\"}\n";
    for (int n = 1; n <= 2000; ++n)
        text += enter_line("4242-000004", n, n, "\"call\":\"stdea\",\"args\":[1]") + leave_line("4242-000004", n, n, 5, "3");
    ASSERT_GT(text.size(), 200000u);
    std::ofstream(folder / "long.jsonl", std::ios::binary) << text;
    const Result r = run({"watch", "--once", utf8(folder / "long.jsonl")});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find(", load 1, 2000 calls, "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("the record says: the target lacks a name"), std::string::npos) << r.out;
    std::ofstream(folder / "empty.jsonl").close();
    std::ofstream(folder / "broken.jsonl") << header_line("4242-000005") << "{\"type\":\n";
    for (const char* name : {"missing.jsonl", "empty.jsonl", "broken.jsonl"}) {
        SCOPED_TRACE(name);
        const Result once = run({"watch", "--once", utf8(folder / name)});
        EXPECT_EQ(once.code, run({"summary", utf8(folder / name)}).code);
        EXPECT_EQ(once.code, 2);
    }
}

// A folder stands for its newest record, the one last written whatever
// its name; several records are one panel, as summary reads them; standard
// input, which cannot be followed, is refused.
TEST(Watch, TakesAFolderAndSeveralRecords) {
    const fs::path folder = scratch("watch-folder");
    const fs::path older = folder / "b-older.jsonl", newer = folder / "a-newer.jsonl";
    std::ofstream(older, std::ios::binary)
        << header_line("4242-00000a") << enter_line("4242-00000a", 1, 10, "\"call\":\"stdsb\",\"args\":[1,1]")
        << leave_line("4242-00000a", 1, 11, 5, "1")
        << enter_line("4242-00000a", 2, 20, "\"call\":\"stdsadstr\",\"args\":[\"0\",\"2,5\"]")
        << leave_line("4242-00000a", 2, 21, 5, "\"2.000000\"");
    std::ofstream(newer, std::ios::binary)
        << header_line("4343-00000b", 4343) << enter_line("4343-00000b", 1, 10, "\"call\":\"stdsb\",\"args\":[2,1]")
        << leave_line("4343-00000b", 1, 11, 5, "1") << enter_line("4343-00000b", 2, 20, "\"call\":\"_cnea\",\"args\":[-1]")
        << leave_line("4343-00000b", 2, 21, 5, "\"\"");
    fs::last_write_time(older, fs::last_write_time(newer) - std::chrono::hours(1));

    const Result newest = run({"watch", "--once", utf8(folder)});
    EXPECT_EQ(newest.code, 0) << newest.err;
    EXPECT_NE(newest.out.find("watching " + utf8(folder) + " (newest: a-newer.jsonl)"), std::string::npos)
        << newest.out;
    EXPECT_NE(newest.out.find("load 1, 2 calls"), std::string::npos) << newest.out;
    EXPECT_NE(newest.out.find("relay 1: off   relay 2: on"), std::string::npos) << newest.out;
    EXPECT_NE(newest.out.find("1 finding(s)"), std::string::npos) << newest.out;

    const Result both = run({"watch", "--once", utf8(older), utf8(newer)});
    EXPECT_EQ(both.code, 0) << both.err;
    EXPECT_NE(both.out.find("watching " + utf8(older) + ", " + utf8(newer)), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("load 2, 2 calls"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("2 finding(s)"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("the text \"2,5\" has a decimal comma"), std::string::npos) << both.out;
    EXPECT_NE(both.out.find("no analog input -1"), std::string::npos) << both.out;

    const fs::path empty = scratch("watch-empty-folder");
    const Result none = run({"watch", "--once", utf8(empty)});
    EXPECT_EQ(none.code, 2);
    EXPECT_NE(none.err.find(utf8(empty) + " is a folder with no record in it"), std::string::npos) << none.err;
    const Result input = run({"watch", "--once", "-"});
    EXPECT_EQ(input.code, 2);
    EXPECT_NE(input.err.find("- (standard input) cannot be followed"), std::string::npos) << input.err;
}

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
