// Scenario files as their users meet them: device-host scenario check and
// run, and the scenario library with a scenario it cannot follow, which
// answers as the device does and says why once, with the file's line and
// column.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif

#include <fstream>
#include <functional>

#include <nlohmann/json.hpp>

#include "tests/scenario_fixture.h"

namespace {

using namespace test;

// Matches may overlap, as the search goes on one character past the last find: "aa" is in "aaa"
// twice. The tests use it to hold a message to exactly one appearance, where a plain find would
// let a repeated one pass.
std::size_t count_of(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Writes the text to bench.yaml in the scratch folder for this name and returns its path. A second
// call with the same name writes the same path, so a case must be run before the next one is made.
fs::path scenario_file(const std::string& name, const std::string& yaml) {
    const fs::path file = scratch("scenario-file-" + name) / "bench.yaml";
    // Binary mode keeps each "\n" a single byte on Windows too, so the bytes on disk are those of
    // the case. The stream is a temporary, closed at the end of this statement, so the file is
    // complete before another process opens it.
    std::ofstream(file, std::ios::binary) << yaml;
    return file;
}

// One scenario to refuse and what must be said of it. Each part is looked for on its own, so their
// order here does not matter and the output may hold more than they say.
struct BadCase {
    std::string name;
    std::string yaml;
    std::vector<std::string> expected;  // parts of the output; ":line:column: ..." after the file's path
};

std::string repeated(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// Every scenario the one loader must refuse, as check and the library say
// it: the file's path, then each part.  A part that does not begin with ':'
// is check's own.
std::vector<BadCase> bad_scenarios() {
    std::string many_keys;
    for (int k = 0; k < 150; ++k) many_keys += "k" + std::to_string(k) + ": 1\n";
    // The tables have to be on disk before the cases are run, since the problems expected of them
    // lie in their contents, and are placed by the table's own line and column after the
    // scenario's.
    const fs::path tables = scratch("scenario-tables");
    // The "x" follows "1," on the third line, hence 3:3 in the problem expected of column a.
    // Asking for column b fails sooner, at the header, hence 1:1.
    std::ofstream(tables / "names.csv", std::ios::binary) << "time,a\n0,1\n1,x\n";
    // Separated by semicolons, with a time that stands still: the third line repeats the 0 of the
    // second, and times must increase from row to row, so the problem is at 3:1.
    std::ofstream(tables / "back.csv", std::ios::binary) << "time;a\n0;1\n0;2,5\n";
    // The cases put these paths between single quotes in the YAML, where a backslash is an
    // ordinary character; in double quotes a Windows path would be read as escapes.
    const std::string names = utf8(tables / "names.csv"), back = utf8(tables / "back.csv");
    // A record and a table that are no file of text.
#ifdef _WIN32
    const std::string endless = utf8(tables / "COM1"), endless_kind = "it is the device COM1";
#else
    // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait for ever.
    // The case passes only if the loader finds out what the path is without waiting on it.
    mkfifo(utf8(tables / "fifo.jsonl").c_str(), 0600);
    const std::string endless = utf8(tables / "fifo.jsonl"), endless_kind = "it is a FIFO";
#endif
    // Positions count from 1 and point at the offending value or key. In the case of too many
    // values, item n of the list is at column 2n + 8, so column 200002 is item 99997: the limit of
    // 100000 is met before that many items, because what encloses them counts too. The last case
    // has ten problems, and its total begins with a newline so that a number merely ending in 10
    // cannot match.
    return {
        {"a record and a table that are no files", "playback: '" + endless + "'\ninputs:\n  analog:\n    0: {csv: '" +
                                                       endless + "', column: a}\n",
         {":1:11: playback: cannot open the record " + endless + ": " + endless_kind + "\n",
          ":4:14: analog input 0: csv: cannot read " + endless + ": " + endless_kind + "\n"}},
        {"too many values", "inputs: [" + repeated("1,", 100010) + "1]\n",
         {":1:200002: more than 100000 YAML values: a scenario needs far fewer\n"}},
        {"a csv's columns and rows",
         "inputs:\n  analog:\n    0: {csv: '" + names + "', column: b}\n    1: {csv: '" + names + "', column: a}\n"
         "    2: {csv: '" + back + "', column: a}\n  binary:\n    0: {csv: '" + back + "'}\n",
         {":3:14: analog input 0: csv: " + names + ":1:1: no column \"b\" (the columns are time, a)\n",
          ":4:14: analog input 1: csv: " + names + ":3:3: a is a number, not \"x\"\n",
          ":5:14: analog input 2: csv: " + back + ":3:1: the time 0 does not come after the row before's",
          ":7:14: binary input 0: csv: names its column"}},
        {"syntax", "inputs:\n  analog: [1, 2\nseed: 1\n", {":3:5: end of sequence flow not found\n"}},
        {"unknown input", "inputs:\n  analog:\n    3: t\n  binary:\n    -1: t\n",
         {":3:5: unknown input \"analog 3\": the device has analog inputs 0 to 2 and binary inputs 0 to 1\n",
          ":5:5: unknown input \"binary -1\""}},
        {"unknown function", "inputs:\n  analog:\n    0: 2 + sinus(t)\n",
         {":3:12: analog input 0: unknown function \"sinus\"\n    2 + sinus(t)\n        ^\n"}},
        {"division by zero", "inputs:\n  analog:\n    1: 't/(3 - 3)'\n    2: t/0.5\n",
         {":3:10: analog input 1: division by zero\n    t/(3 - 3)\n     ^\n"}},
        // The whole division folded by muParser, and the second of two.
        {"zero over zero", "inputs:\n  analog:\n    0: 1/2 + 0/0\n", {":3:15: analog input 0: division by zero\n"}},
        {"modulo by zero", "inputs:\n  analog:\n    0: (t % 2) % (1 - 1)\n    1: mod(t, 0)\n",
         {":3:16: analog input 0: modulo by zero\n", ":4:8: analog input 1: modulo by zero\n"}},
        {"interp's points", "inputs:\n  analog:\n    0: 2*interp(t, 0, 1, 0, 5)\n    1: steps(t, t, 1)\n"
                            "    2: 'interp(t, 0, 1)'\n",
         {":3:10: analog input 0: interp: each point's x is a number, greater than the x before it\n",
          ":4:8: analog input 1: steps: each point's x is a number",
          ":5:9: analog input 2: interp(x, x0, y0, x1, y1, ...) takes x and two points or more"}},
        {"an input's parts that do not go together",
         "inputs:\n  analog:\n    0: {value: t, column: a}\n    1: {value: t, csv: x.csv}\n    2: {}\n"
         "  binary:\n    0: {value: t, initial: one, integer: t}\n",
         {":3:27: analog input 0: column: is a csv:'s\n",
          ":4:24: analog input 1 has either a value: expression or a csv: column, not both\n",
          ":5:8: analog input 2 has no value: expression (or csv: column)\n",
          ":7:28: binary input 0: initial: is a number\n",
          ":7:42: binary input 0 has no integer: expression: a binary input answers 1 for a non-zero value\n"}},
        {"prev without initial", "inputs:\n  analog:\n    2:\n      value: 1 + prev\n",
         {":4:18: analog input 2: prev without initial: (prev starts from the initial value)\n    1 + prev\n        ^\n"}},
        {"unknown name", "inputs:\n  binary:\n    0: \"relay(1) and x\"\n",
         {":3:18: binary input 0: unknown name \"and\""}},
        {"a Windows path in double quotes", "playback: \"C:\\work\\rec.jsonl\"\n",
         {"unknown escape character: w (in double quotes a backslash begins an escape: write a Windows path in "
          "single quotes, 'C:\\work\\rec.jsonl', or with /, C:/work/rec.jsonl)\n"}},
        {"an escape that changes a path", "seed: 1\nplayback: \"C:\\new\\rec.jsonl\"\n",
         {":2:11: playback: cannot open the record ", "(in double quotes a backslash begins an escape"}},
        {"a key given twice", "seed: 1\ninputs:\n  analog:\n    0: {value: t, value: 2}\nseed: 2\n",
         {":4:19: analog input 0: \"value\" is given twice", ":5:1: a scenario: \"seed\" is given twice"}},
        {"a latency given twice", "latency: {stdea: 300ms, stdea: 1ms}\n", {":1:25: latency: stdea is given twice\n"}},
        {"a latency by its export and its operation", "latency: {stdea: 300ms, ea: 1ms}\n",
         {":1:25: latency: ea is given twice (stdea names it too)\n"}},
        {"a second document", "inputs:\n  analog:\n    0: t\n---\nseed: 1\n",
         {":4:1: a second YAML document: a scenario is one document\n"}},
        {"a second document with problems", "inputs:\n  analog:\n    0: t\n---\nfoo: [\n",
         {":6:1: end of sequence flow not found\n"}},
        {"trailing words", "faults:\n  - {input: analog 0 extra, stuck: 1}\n",
         {":2:13: a fault's input: is two words, analog 1 for one: \"extra\" is one too many\n"}},
        {"a NUL byte", std::string("inputs:\n  analog:\n    0: t\0 + 1\n", 27), {":3:9: a NUL byte: a scenario is text\n"}},
        {"a quote left open", "inputs:\n  analog:\n    0: 't + 1\n    1: 2\n",
         {":3:8: a quoted scalar that never ends: its closing ' is missing\n"}},
        // A document of a ',' alone made the parser build empty nodes until
        // the host had no memory left.
        {"a comma where no value is", "inputs:\n  analog:\n    0: t\n, 1\n",
         {":4:1: a ',' outside [...] and {...} where YAML reads no value "}},
        {"nested too deep", "inputs:\n  analog:\n    0: " + repeated("[", 400) + repeated("]", 400) + "\n",
         {":3:69: nested deeper than 64 levels"}},
        {"a latency past the clock", "latency: {stdead: 1e10}\n",
         {":1:19: latency: stdead is a duration, from 0 to 1e9 seconds"}},
        {"a time past the clock", "faults:\n  - {input: analog 0, from: 2e9, stuck: 1}\n",
         {":2:29: from: is a time in seconds, from 0 to 1e9 seconds\n"}},
        {"a hundred problems and more", many_keys,
         {":100:1: a scenario: unknown key \"k99\"", ": and 50 more problem(s)\n", "more than 100 problem(s) in "}},
        {"every problem at once",
         "clock: calls often\nseed: -3\ninputs:\n  analog:\n    0: {value: t, initail: 2}\n"
         "faults:\n  - {input: analog 1, from: 5, to: 4, stuck: 1}\n  - {input: analog 0}\n"
         "latency: {stdfoo: 2ms, ea: soon}\nplayback: nowhere.jsonl\nplayback_end: again\nextra: 1\n",
         {":1:8: clock is \"calls\" or \"reads\" followed by the seconds of each",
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
}

// What a scenario that is not a file of text is refused as: its path
// made by `make` in the test's folder.
struct HostileFile {
    // Shown by SCOPED_TRACE when a case fails, as the paths of most cases look alike.
    std::string name;
    // Creates what the case needs and returns the path to give as the scenario. It may create
    // nothing, for a missing file or a Windows device name, or leave the folder aside, as
    // /dev/zero does.
    std::function<fs::path(const fs::path& folder)> make;
    // Ends with its newline, because check's output is compared whole with it rather than
    // searched.
    std::string expected;  // after the path
};

// The kinds of path differ by system, so the list does too. On Windows a device is known by its
// name alone, whatever its case, folder or extension: "nul.yaml" is expected to be reported as NUL
// and "conin$" as CONIN$. Elsewhere it is the kind of the file found at the path that counts.
std::vector<HostileFile> hostile_files() {
    std::vector<HostileFile> files = {
        {"a folder", [](const fs::path& f) { fs::create_directory(f / "bench.yaml"); return f / "bench.yaml"; },
         ": cannot read the scenario: it is a folder\n"},
        {"a file past 1 MiB",
         [](const fs::path& f) {
             // 1,048,573 '#' and 4 newlines make 1,048,577 bytes, one more than 1 MiB. The content
             // is only a YAML comment and blank lines, so its size is the one thing to refuse it
             // for.
             std::ofstream(f / "bench.yaml", std::ios::binary) << std::string((1 << 20) - 3, '#') << "\n\n\n\n";
             return f / "bench.yaml";
         },
         ": cannot read the scenario: it is larger than 1 MiB\n"},
#ifdef _WIN32
        {"the console", [](const fs::path& f) { return f / "CON"; }, ": cannot read the scenario: it is the device CON\n"},
        {"the console's input", [](const fs::path& f) { return f / "conin$"; },
         ": cannot read the scenario: it is the device CONIN$\n"},
        {"a serial line", [](const fs::path& f) { return f / "COM1"; },
         ": cannot read the scenario: it is the device COM1\n"},
        {"NUL with an extension", [](const fs::path& f) { return f / "nul.yaml"; },
         ": cannot read the scenario: it is the device NUL\n"},
#else
        {"a file not there", [](const fs::path& f) { return f / "bench.yaml"; },
         ": cannot read the scenario: No such file or directory\n"},
        {"a FIFO", [](const fs::path& f) { mkfifo(utf8(f / "bench.yaml").c_str(), 0600); return f / "bench.yaml"; },
         ": cannot read the scenario: it is a FIFO\n"},
        {"an endless device", [](const fs::path&) { return fs::path("/dev/zero"); },
         ": cannot read the scenario: it is a character device\n"},
#endif
    };
    return files;
}

// Runs the check command on each bad scenario and wants exit code 1 with every expected part on
// standard output. The parts use EXPECT, so one that is missing does not hide the others.
TEST(Check, SaysEveryProblemWithItsLineAndColumn) {
    for (const BadCase& c : bad_scenarios()) {
        SCOPED_TRACE(c.name);
        const fs::path file = scenario_file("bad", c.yaml);
        const Result r = run({"scenario", "check", utf8(file)});
        EXPECT_EQ(r.code, 1) << r.err;
        for (const std::string& part : c.expected) {
            // A part such as ":3:5: ..." is tied to this scenario's path, so the same words said
            // of another file, a csv for one, do not satisfy it.
            const std::string expected = part[0] == ':' ? utf8(file) + part : part;
            EXPECT_NE(r.out.find(expected), std::string::npos) << "lacks " << expected << " in\n" << r.out;
        }
    }
}

// Here the whole output is compared, so a path that is no file of text must give one problem and
// no second one from an attempt to parse it.
TEST(Check, RefusesWhatIsNoFileOfText) {
    for (const HostileFile& h : hostile_files()) {
        SCOPED_TRACE(h.name);
        // Every case uses the same folder name, and several make a bench.yaml of a different kind
        // in it, so this relies on scratch handing back an empty folder each time. A directory
        // left by the first case would make the next one fail.
        const fs::path file = h.make(scratch("scenario-hostile"));
        const Result r = run({"scenario", "check", utf8(file)});
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.out, utf8(file) + h.expected + "1 problem(s) in " + utf8(file) + "\n");
    }
    // The other side of the limit: 8 bytes of "seed: 1\n", 1,048,567 '#' and a newline are
    // 1,048,576 bytes. With the case of one byte more in hostile_files, this pins the limit
    // exactly.
    const fs::path largest = scratch("scenario-largest") / "bench.yaml";  // 1 MiB exactly is read
    std::ofstream(largest, std::ios::binary) << "seed: 1\n" << std::string((1 << 20) - 9, '#') << "\n";
    EXPECT_EQ(run({"scenario", "check", utf8(largest)}).out, utf8(largest) + ": no problem found\n");
}

// The library refuses what check refuses, and says it so: then it answers
// as the device does.
TEST(Library, RefusesWhatCheckRefuses) {
    const std::string library = built(scenario_library_name);
    // Calls the library through device-host with the scenario named in the environment, then wants
    // two things: channel 1 answers -5.55, the device's own value, and standard error gives the
    // same placed problems as check.
    const auto refused = [&](const fs::path& file, const std::vector<std::string>& parts) {
        set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
        const Result r = run({"call", library, "stdead", "1"});
        // The variable belongs to the test process and would pass to whatever it starts next, so
        // it is emptied as soon as the run is over.
        set_environment("APPAREIL_FICTIF_SCENARIO", "");
        EXPECT_EQ(r.out, "-5.55\n") << r.err;
        EXPECT_NE(r.err.find("the scenario is not followed:\n"), std::string::npos) << r.err;
        for (const std::string& part : parts) {
            // Parts without a leading ':' are passed over here, such as check's total of problems,
            // which the library is not held to.
            if (part[0] != ':') continue;
            EXPECT_NE(r.err.find(utf8(file) + part), std::string::npos) << "lacks " << part << " in\n" << r.err;
        }
    };
    for (const BadCase& c : bad_scenarios()) {
        SCOPED_TRACE(c.name);
        refused(scenario_file("library-bad", c.yaml), c.expected);
    }
    for (const HostileFile& h : hostile_files()) {
        SCOPED_TRACE(h.name);
        // The text expected of a hostile file begins with ':', so it goes through the same lambda
        // as a single part.
        refused(h.make(scratch("scenario-library-hostile")), {h.expected});
    }
}

// Compiling an expression is linear in its length: five of the longest
// (muParser takes 19,999 characters), each of divisions nested 4,999 deep,
// which a quadratic check took minutes over.
TEST(Check, TheLongestExpressionsCheckAtOnce) {
    std::string nested = "t";
    // Each level adds four characters, "(" and "/2)", so the text ends at 1 + 4 * 4999 = 19,997,
    // just under what muParser takes. The assertion below guards that margin if the depth is
    // changed.
    for (int level = 0; level < 4999; ++level) nested = "(" + nested + "/2)";
    ASSERT_LT(nested.size(), 20000u);
    std::string yaml = "inputs:\n  analog:\n";
    // Three analog and two binary inputs are all the device has, so every channel carries the
    // longest expression.
    for (int channel = 0; channel < 3; ++channel) yaml += "    " + std::to_string(channel) + ": '" + nested + "'\n";
    yaml += "  binary:\n    0: '" + nested + "'\n    1: '" + nested + "'\n";
    const Result r = run({"scenario", "check", utf8(scenario_file("long", yaml))});
    EXPECT_EQ(r.code, 0) << r.out;
    // A wide bound, meant to tell linear time from quadratic and not to measure speed, so that a
    // slow or busy machine still passes.
    EXPECT_LT(r.seconds, 20.0);
}

// A scenario that uses many features together: a comment, a clock, a seed, noise, prev with its
// initial value, and a separate integer expression. Analog 1 and binary 1 are left out, which is
// no problem. The output is compared whole, so a needless warning fails the test as well.
TEST(Check, PassesAGoodScenario) {
    const fs::path file = scenario_file("good", "# The example\nclock: calls 0.01\nseed: 7\ninputs:\n  analog:\n"
                                                "    0: 2.5 + 0.5*sin(2*pi*t/10) + noise(0.01)\n"
                                                "    2: {value: prev + dt*(0.8*relay(1) - 0.05*(prev - 20)), "
                                                "initial: 20, integer: 100*prev}\n  binary:\n    0: square(4)\n");
    const Result r = run({"scenario", "check", utf8(file)});
    EXPECT_EQ(r.code, 0) << r.out << r.err;
    EXPECT_EQ(r.out, utf8(file) + ": no problem found\n");
}

// The clock moves 0.5 s with each call, and a row reads three inputs one after the other, so rows
// are 1.5 s apart and begin at calls 1, 4 and 7. Only inputs that the scenario or its faults name
// get a column.
TEST(Run, ShowsTheInputsAsAHostReadsThem) {
    const fs::path file = scenario_file("run", "clock: calls 0.5\ninputs:\n  analog:\n    0: 2*t\n  binary:\n"
                                               "    1: square(2)\nfaults:\n  - {input: analog 2, from: 0.5, to: 1, stuck: 4}\n");
    const Result text = run({"scenario", "run", utf8(file), "--seconds", "3", "--every", "1"});
    EXPECT_EQ(text.code, 0) << text.err;
    // Within a row each input is read at its own time. In the first, analog 0 is read at 0 s,
    // analog 2 at 0.5 s, where the fault holds it at 4, and binary 1 at 1 s, in the low half of
    // its 2 s square. In the second, analog 2 is read at 2 s, after the fault, and "device" marks
    // that the device's own value answers.
    EXPECT_EQ(text.out, "t (s)  call  analog 0  analog 2  binary 1\n"
                        "0      1     0         4         0\n"
                        "1.5    4     3         device    1\n"
                        "3      7     6         device    1\n");
    const Result json = run({"scenario", "run", "--json", utf8(file), "--seconds", "1", "--every", "0"});
    ASSERT_EQ(json.code, 0) << json.err;
    const nlohmann::json document = nlohmann::json::parse(json.out);
    // One row only: the next would begin at 1.5 s, past the one second asked for.
    ASSERT_EQ(document["rows"].size(), 1u);
    EXPECT_EQ(document["rows"][0], nlohmann::json::parse(
                                       R"({"t":0.0,"call":1,"analog 0":0.0,"analog 2":4.0,"binary 1":0})"));
    // A scenario that cannot be followed stops run with the same placed problem as check gives, on
    // standard output, and exit code 1.
    const Result bad = run({"scenario", "run", utf8(scenario_file("run-bad", "seed: x\n")), "--seconds", "1"});
    EXPECT_EQ(bad.code, 1);
    EXPECT_NE(bad.out.find(":1:7: seed is a whole number"), std::string::npos) << bad.out;
}

// A host of a scenario it cannot follow: device-host itself, which shows
// what the library says on its standard error.
TEST(Library, AnswersAsTheDeviceDoesAndSaysWhyOnce) {
    // Only analog 0 is wrong, yet analog 1 must answer as the device too: one problem sets the
    // whole scenario aside, not just the input it is in.
    const fs::path file = scenario_file("library", "inputs:\n  analog:\n    0: 2 + sinus(t)\n    1: t\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    const std::string library = built(scenario_library_name);
    // Four calls in a single run of the host, through different exports and channels, so that a
    // message said at each call would be counted four times below.
    const Result call = run({"call", library, "stdea", "0", "--", "stdead", "1", "--", "stdeadstr", "2", "--",
                             "stdeb", "1"});
    EXPECT_EQ(call.code, 0) << call.err;
    EXPECT_EQ(call.out, "0\n-5.55\n\"-11.100000\"\n1\n");
    const std::string place = utf8(file) + ":3:12: analog input 0: unknown function \"sinus\"";
    EXPECT_EQ(count_of(call.err, place), 1u) << call.err;
    EXPECT_EQ(count_of(call.err, "the library answers as the device does"), 1u) << call.err;

    const Result show = run({"show", library});
    EXPECT_EQ(show.code, 0) << show.err;
    // The device's integer and real answers for channel 1, though the scenario gives that channel
    // the expression t.
    EXPECT_NE(show.out.find("EA 1 (volts)         3         -5.55"), std::string::npos) << show.out;
    EXPECT_EQ(count_of(show.err, place), 1u) << show.err;

    // A path that is set but leads to no file is reported with that path, and the device's answer
    // of 3 still comes back.
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file) + ".missing");
    const Result missing = run({"call", library, "stdea", "1"});
    EXPECT_EQ(missing.out, "3\n");
    EXPECT_NE(missing.err.find(utf8(file) + ".missing: cannot read the scenario"), std::string::npos) << missing.err;

    // An empty variable counts as one not set, which is why the tests can clear it this way. The
    // message expected here also needs the built library's folder to hold no
    // appareil_fictif_scenario.yaml, which would be followed instead.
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
    // Set before the fork, so that the child inherits it and its library finds the scenario it
    // cannot follow.
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    // The read end is closed before the fork, so neither process holds one and any write to the
    // pipe fails for want of a reader.
    close(ends[0]);
    const pid_t child = fork();
    if (child == 0) {
        // An ignored SIGPIPE would be inherited through fork and hide the very signal the test
        // looks for. With the default action, a raised one ends the child.
        signal(SIGPIPE, SIG_DFL);
        dup2(ends[1], STDERR_FILENO);
        Device d = test::open_device_library(built(scenario_library_name).c_str());
        // _exit leaves at once, without going on to the parent's remaining tests or flushing the
        // output buffers copied from it. Code 0 means that every export was found and that channel
        // 0 gave the device's answer after the message was tried; 3 means otherwise.
        _exit(d.missing.empty() && d.std.ea(0) == 0 ? 0 : 3);
    }
    close(ends[1]);
    int status = 0;
    waitpid(child, &status, 0);
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    // A child ended by SIGPIPE has not exited, so WIFEXITED is false and the status printed shows
    // the signal.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}
#endif

// The scenario beside the library, when the environment names none, and a
// name relative to the library's folder.
TEST(Library, FindsTheScenarioBesideIt) {
    // The library is copied to a folder of its own, since a scenario beside the built one would be
    // picked up by the other tests that expect none.
    const fs::path folder = scratch("scenario-beside");
    fs::copy_file(built(scenario_library_name), folder / scenario_library_name);
    // Both files give channel 1 a constant, 42 here and 43 in the other, while the device answers
    // 3, so the value returned tells which source was used.
    std::ofstream(folder / "appareil_fictif_scenario.yaml") << "inputs:\n  analog:\n    1: 42\n";
    std::ofstream(folder / "other.yaml") << "inputs:\n  analog:\n    1: 43\n";
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    EXPECT_EQ(run({"call", utf8(folder / scenario_library_name), "stdea", "1"}).out, "42\n");
    // A bare name, with no such file made in the host's working directory: the answer 43 shows
    // that it is looked up in the folder of the library.
    set_environment("APPAREIL_FICTIF_SCENARIO", "other.yaml");
    EXPECT_EQ(run({"call", utf8(folder / scenario_library_name), "stdea", "1"}).out, "43\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
}

// A value that is not finite at run time is answered as it is, and said once.
TEST(Library, SaysOnceOfAnInputThatGaveNoFiniteValue) {
    // Both divisors depend on t, so they are not the constant division by zero that the loader
    // refuses, and the scenario is followed until a call meets the zero.
    const fs::path file =
        scenario_file("not-finite", "clock: calls 1\ninputs:\n  analog:\n    0: 1/(t - 1)\n    1: -1/(t - 5)\n");
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    // The clock moves one second a call, so the seven calls are at t = 0 to 6. Analog 0 gives 1/(0
    // - 1) = -1, then inf at t = 1, then 1, 0.5 and 1/3; analog 1 gives -inf at t = 5 and -1/(6 -
    // 5) = -1 at t = 6. Changing the order or number of calls changes every value expected below.
    const Result r = run({"call", built(scenario_library_name), "stdead", "0", "--", "stdead", "0", "--", "stdea",
                          "0", "--", "stdeadstr", "0", "--", "stdead", "0", "--", "stdead", "1", "--", "stdea", "1"});
    set_environment("APPAREIL_FICTIF_SCENARIO", "");
    EXPECT_EQ(r.out, "-1\ninf\n1\n\"0.500000\"\n0.3333333333333333\n-inf\n-1\n");
    // Each input has its own message, with the time of the call that gave the value, so a report
    // on one does not silence the other.
    EXPECT_EQ(count_of(r.err, "analog input 0: its expression gave inf at t = 1"), 1u) << r.err;
    EXPECT_EQ(count_of(r.err, "analog input 1: its expression gave -inf at t = 5"), 1u) << r.err;
}

}  // namespace
