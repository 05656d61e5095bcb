// The live link as its users meet it: a C host reading analog input 1 in a
// loop through the scenario library and switching relay 1 by it, and
// device-host live listing it, showing it and setting its inputs by hand.
// Each wait is on what the host did (its reads, as it prints them and as
// its block counts them), never on a time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cmath>
#include <fstream>
#include <functional>
#include <regex>
#include <thread>

#include "tests/device.h"
#include "tests/programs.h"
#ifndef _WIN32
#include "tests/tmux_terminal.h"
#endif

#ifdef _WIN32
#include <windows.h>
#endif

namespace {

using nlohmann::json;
using test::fs::path;

#ifdef _WIN32
const std::string scenario_library = "appareil_fictif_scenario.dll";
const std::string live_host = "live_host.exe";
#else
const std::string scenario_library = "libappareil_fictif_scenario.so";
const std::string live_host = "live_host";
#endif

constexpr double patience = 60;  // seconds: a busy machine under Wine

unsigned long pid_of(const host::Child& child) {
#ifdef _WIN32
    return GetProcessId(static_cast<HANDLE>(child.process));
#else
    return static_cast<unsigned long>(child.pid);
#endif
}

// The host, started on a scenario of its own, ended at the end of the scope.
struct Host {
    host::Child child;
    path stop;
    std::string pid;

    Host(const std::string& name, const std::string& yaml, const std::string& library = test::built(scenario_library),
         const std::string& program = test::built(live_host)) {
        const path folder = test::scratch("live-" + name);
        std::ofstream(folder / "scenario.yaml", std::ios::binary) << yaml;
        stop = folder / "stop";
        test::set_environment("APPAREIL_FICTIF_SCENARIO", test::utf8(folder / "scenario.yaml"));
        std::string error;
        EXPECT_TRUE(host::start_child(program, {library, test::utf8(stop)}, &child, &error)) << error;
        pid = std::to_string(pid_of(child));
    }
    ~Host() { end(); }

    // The next value the host read that differs from the one before.
    std::string next_read() {
        std::string line;
        if (host::receive_line(child, &line, patience) != host::Received::line) return "(nothing)";
        return line;
    }
    // Reads until the host reads `value`; what it read before is passed over.
    bool reads(const std::string& value) {
        for (std::string line = next_read(); line != "(nothing)"; line = next_read())
            if (line == "read " + value) return true;
        return false;
    }
    void end() {
        if (stop.empty()) return;
        std::ofstream(stop) << "stop\n";
        host::end_child(child, patience);
        stop.clear();
    }
};

json live_json(const std::vector<std::string>& arguments) {
    const test::Result r = test::run(arguments);
    EXPECT_EQ(r.code, 0) << r.err;
    return json::parse(r.out, nullptr, false);
}

// Looks at the host's block until `done` holds of it.
json watched_until(const std::string& pid, const std::function<bool(const json&)>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(patience);
    json j;
    while (std::chrono::steady_clock::now() < deadline) {
        j = live_json({"live", pid, "--json"});
        if (j.is_object() && done(j)) return j;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ADD_FAILURE() << "the block never showed it: " << j.dump();
    return j;
}

std::uint64_t call_set(const test::Result& r) {
    std::smatch m;
    EXPECT_TRUE(std::regex_search(r.out, m, std::regex("at call ([0-9]+):"))) << r.out << r.err;
    return m.empty() ? 0 : std::stoull(m[1]);
}

// What the host last read of analog input 1 in its real forms.
const json& analog_1(const json& j) { return j["inputs"][1]["real"]; }

bool read_after(const json& j, std::uint64_t call) {
    return !analog_1(j).is_null() && analog_1(j)["call"].get<std::uint64_t>() > call;
}

const std::string two_volts = "inputs:\n  analog:\n    1: 2\n";

TEST(LiveLink, AnInputSetByHandIsWhatTheHostReadsNextAndReleasedGoesBackToTheScenario) {
    Host h("set", two_volts);
    ASSERT_EQ(h.next_read(), "read 2");
    const json listed = live_json({"live", "--json"});
    bool found = false;
    for (const json& e : listed)
        if (e["id"] == h.pid) {
            found = true;
            EXPECT_NE(e["program"].get<std::string>().find("live_host"), std::string::npos) << e.dump();
            EXPECT_EQ(e["scenario"], "followed");
        }
    EXPECT_TRUE(found) << listed.dump();

    // Set: the host's reads after the call set reported answer it, and the
    // relay it switches by it is on in the block.
    const test::Result set = test::run({"live", h.pid, "set", "analog", "1", "7.5"});
    ASSERT_EQ(set.code, 0) << set.err;
    const std::uint64_t at = call_set(set);
    EXPECT_EQ(h.next_read(), "read 7.5");
    json j = watched_until(h.pid, [&](const json& j) {
        return read_after(j, at) && j["relays"][1]["on"] == true;
    });
    EXPECT_EQ(analog_1(j)["value"], 7.5);
    EXPECT_EQ(analog_1(j)["source"], "by hand");
    EXPECT_EQ(j["inputs"][1]["hand"]["mode"], "value");
    ASSERT_FALSE(j["changes"].empty());
    EXPECT_EQ(j["changes"].back()["input"], "analog 1");
    EXPECT_GT(j["changes"].back()["call"].get<std::uint64_t>(), at);
    EXPECT_GT(j["relays"][1]["changed"].get<std::uint64_t>(), at);

    // Absent, then stuck at its present value, then released.
    ASSERT_EQ(test::run({"live", h.pid, "set", "analog", "1", "absent"}).code, 0);
    EXPECT_EQ(h.next_read(), "read -777");
    ASSERT_EQ(test::run({"live", h.pid, "set", "analog", "1", "3.25"}).code, 0);
    EXPECT_EQ(h.next_read(), "read 3.25");
    const test::Result stuck = test::run({"live", h.pid, "set", "analog", "1", "stuck"});
    ASSERT_EQ(stuck.code, 0) << stuck.err;
    j = watched_until(h.pid, [&](const json& j) { return read_after(j, call_set(stuck)); });
    EXPECT_EQ(analog_1(j)["value"], 3.25);
    EXPECT_EQ(j["inputs"][1]["hand"]["mode"], "stuck");
    const test::Result released = test::run({"live", h.pid, "release", "all"});
    ASSERT_EQ(released.code, 0) << released.err;
    EXPECT_EQ(h.next_read(), "read 2");
    j = watched_until(h.pid, [&](const json& j) {
        return read_after(j, call_set(released)) && j["relays"][1]["on"] == false;
    });
    EXPECT_EQ(analog_1(j)["source"], "scenario");
    EXPECT_EQ(j["inputs"][1]["hand"]["mode"], "released");
    EXPECT_EQ(j["changes"].size(), 5u) << j["changes"].dump();
}

TEST(LiveLink, TheScenarioIsReadAgainAndKeptWhenTheNewFileHasProblems) {
    Host h("reload", two_volts);
    ASSERT_EQ(h.next_read(), "read 2");
    const path file = h.stop.parent_path() / "scenario.yaml";
    std::ofstream(file, std::ios::binary) << "inputs:\n  analog:\n    1: 6\n";
    ASSERT_EQ(test::run({"live", h.pid, "reload"}).code, 0);
    EXPECT_EQ(h.next_read(), "read 6");
    std::ofstream(file, std::ios::binary) << "inputs:\n  analog:\n    1: 6 +\n";
    ASSERT_EQ(test::run({"live", h.pid, "reload"}).code, 0);
    const json j = watched_until(h.pid, [](const json& j) { return j["scenario"]["reloads"] == 2; });
    EXPECT_EQ(j["scenario"]["reload"]["result"], "kept");
    EXPECT_NE(j["scenario"]["message"].get<std::string>().find("the running scenario is kept"), std::string::npos)
        << j.dump();
    const json after = watched_until(h.pid, [&](const json& k) {
        return read_after(k, j["scenario"]["reload"]["call"].get<std::uint64_t>());
    });
    EXPECT_EQ(analog_1(after)["value"], 6);
}

TEST(LiveLink, WithNoScenarioFileTheDeviceAnswersAndInputsCanStillBeSet) {
    test::set_environment("APPAREIL_FICTIF_SCENARIO", "");
    const path folder = test::scratch("live-none");
    host::Child child;
    std::string error;
    ASSERT_TRUE(host::start_child(test::built(live_host), {test::built(scenario_library), test::utf8(folder / "stop")},
                                  &child, &error))
        << error;
    const std::string pid = std::to_string(pid_of(child));
    std::string line;
    ASSERT_EQ(host::receive_line(child, &line, patience), host::Received::line);
    EXPECT_EQ(line, "read -5.5499999999999998");  // the device's analog input 1
    const json j = live_json({"live", pid, "--json"});
    EXPECT_EQ(j["scenario"]["state"], "none");
    EXPECT_EQ(test::run({"live", pid, "set", "binary", "1", "0"}).code, 0);
    EXPECT_EQ(test::run({"live", pid, "set", "analog", "1", "9"}).code, 0);
    ASSERT_EQ(host::receive_line(child, &line, patience), host::Received::line);
    EXPECT_EQ(line, "read 9");
    std::ofstream(folder / "stop") << "stop\n";
    host::end_child(child, patience);
}

TEST(LiveLink, AHostThatTurnsTheLinkOffPublishesNothing) {
    const struct {
        const char* variable;
        const char* yaml;
    } cases[] = {{"0", "inputs:\n  analog:\n    1: 2\n"}, {"", "live: off\ninputs:\n  analog:\n    1: 2\n"}};
    for (const auto& c : cases) {
        test::set_environment("APPAREIL_FICTIF_LIVE", c.variable);
        Host h(std::string("off") + c.variable, c.yaml);
        test::set_environment("APPAREIL_FICTIF_LIVE", "");
        ASSERT_EQ(h.next_read(), "read 2");
        for (const json& e : live_json({"live", "--json"})) EXPECT_NE(e["id"], h.pid) << c.yaml;
        const test::Result r = test::run({"live", h.pid, "--once"});
        EXPECT_EQ(r.code, 1) << c.yaml;
        EXPECT_NE(r.err.find("there is no live block of a process " + h.pid), std::string::npos) << r.err;
    }
}

TEST(LiveLink, ScriptsAreToldOfAnInputThatDoesNotExistAndOfAHostThatHasGone) {
    Host h("errors", two_volts);
    ASSERT_EQ(h.next_read(), "read 2");
    const struct {
        std::vector<std::string> action;
        int code;
        const char* said;
    } cases[] = {
        {{"set", "analog", "3", "1"}, 1, "there is no analog input 3"},
        {{"set", "binary", "-1", "1"}, 1, "there is no binary input -1"},
        {{"release", "relay", "1"}, 1, "'relay' is not an input"},
        {{"set", "binary", "0", "0.5"}, 2, "a binary input is 0 or 1"},
        {{"set", "analog", "0", "seven"}, 2, "'seven' is not a value"},
        {{"toggle"}, 2, "the actions are"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> arguments = {"live", h.pid};
        arguments.insert(arguments.end(), c.action.begin(), c.action.end());
        const test::Result r = test::run(arguments);
        EXPECT_EQ(r.code, c.code) << c.said;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    }
    const std::string pid = h.pid;
    h.end();
    const test::Result gone = test::run({"live", pid, "set", "analog", "1", "1"});
    EXPECT_EQ(gone.code, 1);
    EXPECT_NE(gone.err.find(pid), std::string::npos) << gone.err;
}

TEST(LiveLink, TheTextPanelShowsTheDevicesNames) {
    Host h("names", two_volts);
    ASSERT_EQ(h.next_read(), "read 2");
    const test::Result r = test::run({"live", h.pid, "--once"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.out.find("temp\xC3\xA9rature \xC2\xB0" "C"), std::string::npos) << r.out;  // as UTF-8
    EXPECT_NE(r.out.find("analog 1 "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("stdead(1) -> 2 (scenario)"), std::string::npos) << r.out;
    const json j = live_json({"live", h.pid, "--json"});
    EXPECT_EQ(j["inputs"][2]["name"], "temp\xC3\xA9rature \xC2\xB0" "C");
}

// This test program as the host, the library loaded in it: every form and
// family answers what was set by hand, the integer forms by the device's
// truncation, and an input made absent as a channel the device lacks.
TEST(LiveLink, EveryFormAndFamilyAnswersTheInputSetByHand) {
    const path folder = test::scratch("live-forms");
    std::ofstream(folder / "scenario.yaml", std::ios::binary) << "inputs:\n  analog:\n    1: 2\n";
    test::set_environment("APPAREIL_FICTIF_SCENARIO", test::utf8(folder / "scenario.yaml"));
    test::Device d = test::open_device_library(test::built(scenario_library).c_str());
    ASSERT_TRUE(d.missing.empty()) << d.missing;
    EXPECT_EQ(BOTH(d, ead, 1), 2.0);
    const std::string pid = std::to_string(test::process_id());
    for (const auto& action : std::vector<std::vector<std::string>>{
             {"set", "analog", "1", "-7.75"}, {"set", "binary", "0", "1"}, {"set", "analog", "2", "absent"}}) {
        std::vector<std::string> arguments = {"live", pid};
        arguments.insert(arguments.end(), action.begin(), action.end());
        const test::Result r = test::run(arguments);
        ASSERT_EQ(r.code, 0) << r.err;
    }
    EXPECT_EQ(BOTH(d, ead, 1), -7.75);
    EXPECT_EQ(BOTH(d, ea, 1), -7);  // truncated toward zero
    EXPECT_EQ(BOTH(d, eadouble, 1.0), -7.75);
    EXPECT_STREQ(BOTH(d, eadstr, "1"), BOTH(d, sadstr, "0", "-7.75"));  // the device's text of the value
    EXPECT_EQ(BOTH(d, eb, 0), 1);
    EXPECT_EQ(BOTH(d, ebdouble, 0.0), 1.0);
    EXPECT_EQ(BOTH(d, ea, 2), 777);
    EXPECT_EQ(BOTH(d, ead, 2), -777.0);
    EXPECT_EQ(BOTH(d, ead, 0), 0.0);  // an input not set answers as before
    ASSERT_EQ(test::run({"live", pid, "release", "all"}).code, 0);
    EXPECT_EQ(BOTH(d, ead, 1), 2.0);
    EXPECT_EQ(BOTH(d, ead, 2), -11.1);
    test::close_device(d);
}

// This test program as the host: the last calls and the last readings say
// each call as it was made, a reading its newest call even when its answer
// is the one before's, and its value by its bits.
TEST(LiveLink, TheLastCallsAndReadingsAreTheHostsCalls) {
    const path folder = test::scratch("live-calls");
    std::ofstream(folder / "scenario.yaml", std::ios::binary) << "clock: calls 1\ninputs:\n  analog:\n    0: t\n    1: 2\n";
    test::set_environment("APPAREIL_FICTIF_SCENARIO", test::utf8(folder / "scenario.yaml"));
    test::Device d = test::open_device_library(test::built(scenario_library).c_str());
    ASSERT_TRUE(d.missing.empty()) << d.missing;
    d.std.titre();
    std::string id;
    for (const json& e : live_json({"live", "--json"}))
        if (e["file"].get<std::string>().find("live-calls") != std::string::npos) id = e["id"];
    ASSERT_FALSE(id.empty());
    const double seven = d.std.ead(7);
    struct Case {
        const char* what;
        std::function<void()> call;
        json last;           // what the newest of the last calls shows
        int input = -1;      // and the reading it shows of that input
        const char* form = "real";
        double value = 0;
    };
    const std::vector<Case> cases = {
        {"a read", [&] { d.std.ead(1); }, {{"export", "stdead"}, {"channel", 1}, {"value", 2}, {"source", "scenario"}}, 1, "real", 2},
        {"the same answer again", [&] { d.std.ead(1); }, {{"export", "stdead"}, {"value", 2}}, 1, "real", 2},
        {"an integer form", [&] { d.c.ea(1); }, {{"export", af::export_names[af::c_ea]}, {"channel", 1}, {"value", 2}}, 1, "integer", 2},
        {"an answer that changes", [&] { d.std.ead(0); }, {{"export", "stdead"}, {"channel", 0}, {"source", "scenario"}}, 0, "real", -1},
        {"and again", [&] { d.std.ead(0); }, {{"export", "stdead"}, {"channel", 0}}, 0, "real", -1},
        {"a binary input", [&] { d.std.eb(1); }, {{"export", "stdeb"}, {"channel", 1}, {"value", 1}, {"source", "device"}}, 4, "integer", 1},
        {"a channel that is no input", [&] { d.std.ead(7); }, {{"export", "stdead"}, {"channel", 7}, {"value", seven}, {"source", "device"}}},
        {"a write", [&] { d.std.sb(1, 1); }, {{"export", "stdsb"}, {"channel", 1}, {"value", 1}}},
        {"a write that changes nothing", [&] { d.std.sb(1, 1); }, {{"export", "stdsb"}}},
        {"a call of neither", [&] { d.std.titre(); }, {{"export", "stdtitre"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.call();
        const json j = live_json({"live", id, "--json"});
        const json& last = j["last_calls"][0];
        EXPECT_EQ(last["call"], j["calls"]) << last.dump();
        EXPECT_EQ(j["last_calls"][1]["call"], j["calls"].get<std::uint64_t>() - 1);
        for (const auto& [key, value] : c.last.items()) EXPECT_EQ(last[key], value) << last.dump();
        if (c.last.size() == 1) {
            EXPECT_EQ(last.size(), 2u) << last.dump();  // the call and its export alone
        }
        if (c.input < 0) continue;
        const json& reading = j["inputs"][c.input][c.form];
        EXPECT_EQ(reading["call"], j["calls"]) << reading.dump();
        // analog 0 answers t, the calls before this one
        EXPECT_EQ(reading["value"], c.value < 0 ? j["calls"].get<double>() - 1 : c.value) << reading.dump();
    }
    // 0 and -0 are two answers.
    for (const char* value : {"0", "-0"}) {
        ASSERT_EQ(test::run({"live", id, "set", "analog", "2", value}).code, 0);
        EXPECT_EQ(std::signbit(d.std.ead(2)), value[0] == '-');
        const json j = live_json({"live", id, "--json"});
        EXPECT_EQ(std::signbit(j["inputs"][2]["real"]["value"].get<double>()), value[0] == '-') << j["inputs"][2].dump();
        EXPECT_EQ(std::signbit(j["last_calls"][0]["value"].get<double>()), value[0] == '-') << j["last_calls"][0].dump();
    }
    test::close_device(d);
}

#ifndef _WIN32
// The panel in a real terminal.
const test::Terminal terminal("live-tests");

std::string tmux(const std::string& arguments) { return terminal.run(arguments); }

std::string screen_showing(const std::string& text) { return terminal.screen_showing("live", text, 60); }

// The panel in a pseudo-terminal, worked by its keys: Tab to analog input
// 1, a value and Enter set it, r releases it, q leaves.
TEST(LiveLink, TheTerminalPanelSetsAnInputByItsKeys) {
    Host h("keys", two_volts);
    ASSERT_EQ(h.next_read(), "read 2");
    terminal.end();
    tmux("new-session -d -s live -x 140 -y 50 \"'" + test::built(test::device_host) + "' live " + h.pid +
         "; sleep 60\"");
    std::string screen = screen_showing("> analog 0");
    ASSERT_NE(screen.find("> analog 0"), std::string::npos) << screen;
    tmux("send-keys -t live Tab 7 . 5 Enter");
    EXPECT_EQ(h.next_read(), "read 7.5");
    screen = screen_showing("BY HAND 7.5");
    EXPECT_NE(screen.find("> analog 1"), std::string::npos) << screen;
    // The host switches the relay at its read after the one that took 7.5:
    // a screen may show the value before the relay.
    screen = screen_showing("relay 1: ON");
    EXPECT_NE(screen.find("relay 1: ON"), std::string::npos) << screen;
    tmux("send-keys -t live r");
    EXPECT_EQ(h.next_read(), "read 2");
    tmux("send-keys -t live q");
    terminal.end();
}
#endif

#ifdef AF_OTHER_BITNESS_HOST
// The block is the same bytes on either bitness: this device-host watches
// and sets a host of the other bitness.
TEST(LiveLink, AHostOfTheOtherBitnessIsWatchedAndSet) {
    if (!test::fs::exists(AF_OTHER_BITNESS_HOST) || !test::fs::exists(AF_OTHER_BITNESS_LIBRARY))
        GTEST_SKIP() << "the other Windows target is not built";
    Host h("other", two_volts, AF_OTHER_BITNESS_LIBRARY, AF_OTHER_BITNESS_HOST);
    ASSERT_EQ(h.next_read(), "read 2");
    const test::Result set = test::run({"live", h.pid, "set", "analog", "1", "7.5"});
    ASSERT_EQ(set.code, 0) << set.err;
    EXPECT_EQ(h.next_read(), "read 7.5");
    const json j = watched_until(h.pid, [&](const json& j) {
        return read_after(j, call_set(set)) && j["relays"][1]["on"] == true;
    });
    EXPECT_EQ(j["platform"], sizeof(void*) == 4 ? "windows-x86_64" : "windows-x86");
    EXPECT_EQ(j["inputs"][2]["name"], "temp\xC3\xA9rature \xC2\xB0" "C");
}
#endif

}  // namespace
