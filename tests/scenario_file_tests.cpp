// Scenario files as their users meet them: device-host scenario check and
// run, and the scenario library with a scenario it cannot follow, which
// answers as the device does and says why once, with the file's line and
// column.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <fstream>

#include <nlohmann/json.hpp>

#include "tests/scenario_fixture.h"

namespace {

using namespace test;

std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

fs::path scenario_file(const std::string& name, const std::string& yaml) {
    const fs::path file = scratch("scenario-file-" + name) / "bench.yaml";
    std::ofstream(file, std::ios::binary) << yaml;
    return file;
}

struct BadCase {
    const char* name;
    const char* yaml;
    std::vector<std::string> expected;  // parts of the output; ":line:column: ..." after the file's path
};

TEST(Check, SaysEveryProblemWithItsLineAndColumn) {
    const BadCase cases[] = {
        {"syntax", "inputs:\n  analog: [1, 2\nseed: 1\n", {":3:5: end of sequence flow not found\n"}},
        {"unknown input", "inputs:\n  analog:\n    3: t\n  binary:\n    -1: t\n",
         {":3:5: unknown input \"analog 3\": the device has analog inputs 0 to 2 and binary inputs 0 to 1\n",
          ":5:5: unknown input \"binary -1\""}},
        {"unknown function", "inputs:\n  analog:\n    0: 2 + sinus(t)\n",
         {":3:12: analog input 0: unknown function \"sinus\"\n    2 + sinus(t)\n        ^\n"}},
        {"division by zero", "inputs:\n  analog:\n    1: 't/(3 - 3)'\n    2: t/0.5\n",
         {":3:10: analog input 1: division by zero\n    t/(3 - 3)\n     ^\n"}},
        {"prev without initial", "inputs:\n  analog:\n    2:\n      value: 1 + prev\n",
         {":4:18: analog input 2: prev without initial: (prev starts from the initial value)\n    1 + prev\n        ^\n"}},
        {"unknown name", "inputs:\n  binary:\n    0: \"relay(1) and x\"\n",
         {":3:18: binary input 0: unknown name \"and\""}},
        {"a Windows path in double quotes", "playback: \"C:\\work\\rec.jsonl\"\n",
         {"unknown escape character: w (in double quotes a backslash begins an escape: write a Windows path in "
          "single quotes, 'C:\\work\\rec.jsonl', or with /, C:/work/rec.jsonl)\n"}},
        {"an escape that changes a path", "seed: 1\nplayback: \"C:\\new\\rec.jsonl\"\n",
         {":2:11: playback: cannot open the record ", "(in double quotes a backslash begins an escape"}},
        {"every problem at once",
         "clock: calls often\nseed: -3\ninputs:\n  analog:\n    0: {value: t, initail: 2}\n"
         "faults:\n  - {input: analog 1, from: 5, to: 4, stuck: 1}\n  - {input: analog 0}\n"
         "latency: {stdfoo: 2ms, ea: soon}\nplayback: nowhere.jsonl\nplayback_end: again\nextra: 1\n",
         {":1:8: clock is \"calls\" followed by the seconds of a call",
          ":2:7: seed is a whole number",
          ":5:19: analog input 0: unknown key \"initail\"",
          ":7:36: to: comes after from:",
          ":8:5: a fault is one of stuck: VALUE, value: VALUE or absent: true",
          ":9:11: latency: \"stdfoo\" is no exported name",
          ":9:28: latency: ea is a duration",
          ":11:15: playback_end is \"last\"",
          ":10:11: playback: cannot open the record ",
          ":12:1: a scenario: unknown key \"extra\"",
          "\n10 problem(s) in "}},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = scenario_file("bad", c.yaml);
        const Result r = run({"scenario", "check", utf8(file)});
        EXPECT_EQ(r.code, 1) << r.err;
        for (const std::string& part : c.expected) {
            const std::string expected = part[0] == ':' ? utf8(file) + part : part;
            EXPECT_NE(r.out.find(expected), std::string::npos) << "lacks " << expected << " in\n" << r.out;
        }
    }
}

TEST(Check, PassesAGoodScenario) {
    const fs::path file = scenario_file("good", "# The example\nclock: calls 0.01\nseed: 7\ninputs:\n  analog:\n"
                                                "    0: 2.5 + 0.5*sin(2*pi*t/10) + noise(0.01)\n"
                                                "    2: {value: prev + dt*(0.8*relay(1) - 0.05*(prev - 20)), "
                                                "initial: 20, integer: 100*prev}\n  binary:\n    0: square(4)\n");
    const Result r = run({"scenario", "check", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, utf8(file) + ": no problem found\n");
}

TEST(Run, ShowsTheInputsAsAHostReadsThem) {
    const fs::path file = scenario_file("run", "clock: calls 0.5\ninputs:\n  analog:\n    0: 2*t\n  binary:\n"
                                               "    1: square(2)\nfaults:\n  - {input: analog 2, from: 0.5, to: 1, stuck: 4}\n");
    const Result text = run({"scenario", "run", utf8(file), "--seconds", "3", "--every", "1"});
    EXPECT_EQ(text.code, 0) << text.err;
    EXPECT_EQ(text.out, "t (s)  call  analog 0  analog 2  binary 1\n"
                        "0      1     0         4         0\n"
                        "1.5    4     3         device    1\n"
                        "3      7     6         device    1\n");
    const Result json = run({"scenario", "run", "--json", utf8(file), "--seconds", "1", "--every", "0"});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json document = nlohmann::json::parse(json.out);
    ASSERT_EQ(document["rows"].size(), 1u);
    EXPECT_EQ(document["rows"][0], nlohmann::json::parse(
                                       R"({"t":0.0,"call":1,"analog 0":0.0,"analog 2":4.0,"binary 1":0})"));
    const Result bad = run({"scenario", "run", utf8(scenario_file("run-bad", "seed: x\n")), "--seconds", "1"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find(":1:7: seed is a whole number"), std::string::npos) << bad.out;
}

// A host of a scenario it cannot follow: device-host itself, which shows
// what the library says on its standard error.
TEST(Library, AnswersAsTheDeviceDoesAndSaysWhyOnce) {
    const fs::path file = scenario_file("library", "inputs:\n  analog:\n    0: 2 + sinus(t)\n    1: t\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    const std::string library = built(scenario_library_name);
    const Result call = run({"call", library, "stdea", "0", "--", "stdead", "1", "--", "stdeadstr", "2", "--",
                             "stdeb", "1"});
    EXPECT_EQ(call.code, 0) << call.err;
    EXPECT_EQ(call.out, "0\n-5.55\n\"-11.100000\"\n1\n");
    const std::string place = utf8(file) + ":3:12: analog input 0: unknown function \"sinus\"";
    EXPECT_EQ(count_of(call.err, place), 1u) << call.err;
    EXPECT_EQ(count_of(call.err, "the library answers as the device does"), 1u) << call.err;

    const Result show = run({"show", library});
    EXPECT_EQ(show.code, 0) << show.err;
    EXPECT_NE(show.out.find("EA 1 (volts)         3         -5.55"), std::string::npos) << show.out;
    EXPECT_EQ(count_of(show.err, place), 1u) << show.err;

    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file) + ".missing");
    const Result missing = run({"call", library, "stdea", "1"});
    EXPECT_EQ(missing.out, "3\n");
    EXPECT_NE(missing.err.find(utf8(file) + ".missing: cannot read the scenario"), std::string::npos) << missing.err;

    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    const Result none = run({"call", library, "stdead", "1"});
    EXPECT_EQ(none.out, "-5.55\n");
    EXPECT_NE(none.err.find("no scenario: APPAREIL_FICTIF_SCENARIO is not set"), std::string::npos) << none.err;
}

#ifndef _WIN32
// A host whose standard error is a pipe that no one reads any more: the
// library's word on a scenario it cannot follow raises no SIGPIPE there,
// and the host goes on.
TEST(Library, SaysWhyWithoutASignalWhenNoOneReads) {
    const fs::path file = scenario_file("no-reader", "inputs:\n  analog:\n    0: 2 + sinus(t)\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGPIPE, SIG_DFL);
        dup2(ends[1], STDERR_FILENO);
        Device d = host::open_device_library(built(scenario_library_name).c_str());
        _exit(d.missing.empty() && d.std.ea(0) == 0 ? 0 : 3);
    }
    close(ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

// The scenario beside the library, when the environment names none, and a
// name relative to the library's folder.
TEST(Library, FindsTheScenarioBesideIt) {
    const fs::path folder = scratch("scenario-beside");
    fs::copy_file(built(scenario_library_name), folder / scenario_library_name);
    std::ofstream(folder / "appareil_fictif_scenario.yaml") << "inputs:\n  analog:\n    1: 42\n";
    std::ofstream(folder / "other.yaml") << "inputs:\n  analog:\n    1: 43\n";
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    EXPECT_EQ(run({"call", utf8(folder / scenario_library_name), "stdea", "1"}).out, "42\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", "other.yaml");
    EXPECT_EQ(run({"call", utf8(folder / scenario_library_name), "stdea", "1"}).out, "43\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
}

// A value that is not finite at run time is answered as it is, and said once.
TEST(Library, SaysOnceOfAnInputThatGaveNoFiniteValue) {
    const fs::path file = scenario_file("not-finite", "clock: calls 1\ninputs:\n  analog:\n    0: 1/(t - 1)\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    const Result r = run({"call", built(scenario_library_name), "stdead", "0", "--", "stdead", "0", "--", "stdea",
                          "0", "--", "stdeadstr", "0", "--", "stdead", "0"});
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    EXPECT_EQ(r.out, "-1\ninf\n1\n\"0.500000\"\n0.3333333333333333\n");
    EXPECT_EQ(count_of(r.err, "analog input 0: its expression gave inf at t = 1"), 1u) << r.err;
}

}  // namespace
