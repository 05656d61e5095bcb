// The commands that read the trace library's records, as their users run
// them on records the trace library made: replay, summary, export, watch.
#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <thread>

#include <nlohmann/json.hpp>

#include "tests/json_values.h"
#include "tests/trace_fixture.h"

namespace {

using namespace test;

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
    EXPECT_NE(lines[4].find("\"type\":\"enter\","), std::string::npos) << lines[4];
    EXPECT_NE(lines[4].find(",\"n\":2,"), std::string::npos) << lines[4];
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
    std::map<std::uint64_t, const record::Call*> enters;
    for (const record::Call& e : rec.enters) enters[e.n] = &e;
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
