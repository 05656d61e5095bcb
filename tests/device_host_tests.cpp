// device-host as its users run it: a program started with arguments, its
// output read back, on every target (under Wine for the Windows builds).
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "host/binary_image.h"
#include "host/invoke.h"
#include "host/line_stream.h"
#include "host/paths.h"
#include "interface/operations.h"
#include "tests/json_values.h"
#include "tests/device.h"
#include "tests/programs.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace test;

const test::Device& dev = test::shared_device();

int lines(const std::string& text) { return int(std::count(text.begin(), text.end(), '\n')); }

// Lines received a piece at a time, as from the worker or a record being
// written, come out as the whole text's lines, whatever the pieces, and
// what is kept stays within twice the line being received and a piece.
TEST(Lines, ComeOutWholeWhateverThePieces) {
    std::string text;
    std::vector<std::string> expected;
    for (std::size_t length : {0u, 1u, 5u, 0u, 100000u, 3u, 70000u, 0u, 2u}) {
        expected.push_back(std::string(length, char('a' + expected.size())));
        text += expected.back() + "\n";
    }
    for (int i = 0; i < 3000; ++i) {  // and many short lines: what was taken must go
        expected.push_back("line " + std::to_string(i) + std::string(90, '.'));
        text += expected.back() + "\n";
    }
    text += "the last, unfinished";
    for (std::size_t piece : {1u, 2u, 7u, 4096u, 65536u, 1u << 20}) {
        SCOPED_TRACE(piece);
        host::Lines lines;
        std::vector<std::string> taken;
        for (std::size_t at = 0; at < text.size(); at += piece) {
            lines.bytes.append(text, at, piece);
            for (std::string line; host::take_line(lines, &line);) taken.push_back(line);
            ASSERT_LE(lines.bytes.size(), 2 * 100001 + piece);
        }
        EXPECT_EQ(taken, expected);
        EXPECT_EQ(lines.bytes.substr(lines.taken), "the last, unfinished");
    }
}

// The group, role and form the table gives each operation, which show,
// summary and the scenario library go by, against what its name says:
// the n (name) and r (read back) prefixes, ea, eb, sa and sb for the
// groups, the d, double and str (dstr for the analog groups) suffixes for
// the forms.
TEST(Table, EachOperationsGroupRoleAndFormAreWhatItsNameSays) {
    for (const af::Operation& op : af::operations) {
        SCOPED_TRACE(op.name);
        std::string name = op.name;
        if (name == "titre" || name == "detail") {
            EXPECT_EQ(op.group, nullptr);
            EXPECT_EQ(op.role, af::Role::identity);
            EXPECT_EQ(op.form, af::Form::none);
            continue;
        }
        af::Role role = name[0] == 'e' ? af::Role::read : af::Role::write;
        if (name[0] == 'n' || name[0] == 'r') {
            role = name[0] == 'n' ? af::Role::name : af::Role::read_back;
            name.erase(0, 1);
        }
        const std::string group = name.substr(0, 2), suffix = name.substr(2);
        EXPECT_EQ(op.group, group == "ea"   ? &af::analog_inputs
                            : group == "eb" ? &af::binary_inputs
                            : group == "sa" ? &af::analog_outputs
                                            : &af::relays);
        EXPECT_EQ(op.role, role);
        EXPECT_EQ(op.form, suffix.empty()        ? af::Form::integer
                           : suffix == "d"       ? af::Form::real
                           : suffix == "double"  ? af::Form::real_argument
                                                 : af::Form::text);
        EXPECT_TRUE(suffix.empty() || suffix == "d" || suffix == "double" || suffix == "str" || suffix == "dstr")
            << suffix;
    }
}

// The library named by a bare name, a name with the current folder, or a
// full path is exactly the file in the folder it is run in, never one of
// the same name beside device-host, nor, for a name without an extension,
// the DLL of that name with one, which Windows' loader would take for it.
TEST(DeviceHost, ChecksExactlyTheFileNamed) {
    const fs::path other = scratch("other-maker");
    fs::copy_file(built(broken_name), other / library_name);
    const fs::path same = scratch("same-library");
    fs::copy_file(built(library_name), same / library_name);
    const fs::path bare = scratch("no-extension");
    fs::copy_file(built(library_name), bare / "devicelib");
    fs::copy_file(built(broken_name), bare / "devicelib.dll");
    for (const auto& [folder, file, verdict, code] : {std::tuple{other, library_name, "FAILED: ", 1},
                                                      std::tuple{same, library_name, "passed: 66 of 66", 0},
                                                      std::tuple{bare, std::string("devicelib"), "passed: 66 of 66", 0}}) {
        for (const std::string& name : {file, std::string(".") + separator + file, utf8(folder / file)}) {
            SCOPED_TRACE(utf8(folder) + ": " + name);
            const Result r = run({"check", "--timeout", "1", name}, utf8(folder));
            EXPECT_EQ(r.code, code) << r.err;
            EXPECT_NE(r.out.find(verdict), std::string::npos) << r.out << r.err;
        }
    }
}

// The first bytes of a library of a format and bitness: enough to tell
// what it is, and for any loader to refuse.
std::string library_header(bool pe, int bits) {
    std::string bytes;
    if (pe) {
        bytes.assign(0x40 + 24 + 2, '\0');
        bytes[0] = 'M', bytes[1] = 'Z', bytes[0x3C] = 0x40;
        bytes.replace(0x40, 4, std::string("PE\0\0", 4));
        bytes[0x40 + 4] = char(bits == 64 ? 0x64 : 0x4C), bytes[0x40 + 5] = char(bits == 64 ? 0x86 : 0x01);
        bytes[0x40 + 22] = 0x20;  // a DLL
        bytes[0x40 + 24] = 0x0B, bytes[0x40 + 25] = char(bits == 64 ? 2 : 1);
    } else {
        bytes.assign(64, '\0');
        bytes.replace(0, 4, "\x7F" "ELF");
        bytes[4] = char(bits == 64 ? 2 : 1), bytes[5] = 1, bytes[6] = 1;
        bytes[16] = 3;  // a shared object
        bytes[18] = char(bits == 64 ? 62 : 3);
    }
    return bytes;
}

// A library of another platform or bitness is refused in one line that
// names the packages' device-host that loads it, where one does.
TEST(DeviceHost, NamesTheDeviceHostForAnotherPlatform) {
    const fs::path folder = scratch("other-platforms");
    struct Case {
        bool pe;
        int bits;
        const char* advice;
    };
    for (const Case& c : {Case{true, 32, "(use the 32-bit device-host.exe of the win32 package"},
                          Case{true, 64, "(use the 64-bit device-host.exe of the win64 package"},
                          Case{false, 64, "(use bin/device-host of the linux-x86_64 package)"},
                          Case{false, 32, "(none of the packages' device-host programs loads it)"}}) {
        if (c.pe == (host::native_format == host::BinaryImage::Format::pe) && c.bits == host::native_bits) continue;
        const fs::path file = folder / ((c.pe ? "windows" : "linux") + std::to_string(c.bits) + ".lib");
        std::ofstream(file, std::ios::binary) << library_header(c.pe, c.bits);
        SCOPED_TRACE(utf8(file));
        const Result r = run({"show", utf8(file)});
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find(std::to_string(c.bits) + "-bit " + (c.pe ? "Windows" : "Linux") + " library; "),
                  std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.advice), std::string::npos) << r.err;
    }
}

// Each file that is no library it can load is refused in one line, in
// seconds, before any loader sees it.
TEST(DeviceHost, RefusesWhatIsNotALibraryInOneLine) {
    const fs::path folder = scratch("refused");
    std::ofstream(folder / "empty.dll").close();
    std::ofstream(folder / "notes.txt") << "not a library\n";
    const std::string whole = contents(built(library_name));
    std::ofstream(folder / "cut.dll", std::ios::binary) << whole.substr(0, whole.size() / 2);
    fs::create_directory(folder / "folder.dll");
    std::ofstream(folder / "largest.dll").close();
    fs::resize_file(folder / "largest.dll", 64u << 20);
    std::ofstream(folder / "larger.dll").close();
    fs::resize_file(folder / "larger.dll", (64u << 20) + 1);
    std::vector<std::pair<std::string, std::string>> cases = {
        {utf8(folder / "empty.dll"), "is empty"},
        {utf8(folder / "notes.txt"), "is not a library"},
        {utf8(folder / "cut.dll"), "is truncated: "},
        {utf8(folder / "no-such.dll"), "cannot open"},
        {utf8(folder / "folder.dll"), "is a folder, not a library file"},
        // The largest file read, and one byte more.
        {utf8(folder / "largest.dll"), "is not a library"},
        {utf8(folder / "larger.dll"), "is larger than 64 MiB, not a library file"},
#ifdef _WIN32
        // The system's words, never its number.
        {"a\"b.dll", "cannot open a\"b.dll: "},
        {"CON", "CON"},
#else
        {"/dev/zero", "is a character device"},
        {utf8(folder / "fifo.so"), "is a FIFO"},
#endif
        // A program of this very format and bitness.  (An ELF program
        // built position-independent has a library's file type.)
        {built(device_host), "is a program, not a library"},
    };
#ifndef _WIN32
    ASSERT_EQ(mkfifo((folder / "fifo.so").c_str(), 0600), 0);
#endif
    for (const char* command : {"show", "check"}) {
        for (const auto& [path, reason] : cases) {
            SCOPED_TRACE(std::string(command) + " " + path);
            const Result r = run({command, path});
            EXPECT_EQ(r.code, 1);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(lines(r.err), 1) << r.err;
            EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("error "), std::string::npos) << r.err;
            EXPECT_LT(r.seconds, 10);
        }
    }
}

// A library whose exports crash, hang and return wild pointers: each is a
// finding naming the export and what happened, and check goes on to the end.
TEST(DeviceHost, SurvivesALibraryThatCrashesAndHangs) {
    const fs::path folder = scratch("hostile");
    const std::string report = utf8(folder / "report.txt");
#ifdef _WIN32
    const std::string crash = "FAIL stdeb crashed: it ended the process: exception 0xC0000005 (access violation)";
#else
    const std::string crash = "FAIL stdeb crashed: it ended the process: signal 11 (SIGSEGV";
#endif
    const Result r = run({"check", "--timeout", "2", built(broken_name)}, "", report);
    const std::string printed = contents(report);  // a file, as a user redirects it
    EXPECT_EQ(r.code, 1) << r.err;
    EXPECT_LT(r.seconds, 30);
    for (const std::string& finding : {crash, std::string("FAIL _ceb hung: it did not return within 2 s"),
                                       std::string("FAIL _ctitre returned a text that is not a readable"),
                                       std::string("FAIL _cea returned 4 where stdea returned 3"),
                                       std::string("FAILED: ")})
        EXPECT_NE(printed.find(finding), std::string::npos) << finding << "\n" << printed;

    const Result crashed = run({"call", built(broken_name), "stdeb", "1"});
    EXPECT_EQ(crashed.code, 1);
    EXPECT_EQ(crashed.out, "");  // no crash dump on the output
    EXPECT_EQ(lines(crashed.err), 1) << crashed.err;
    EXPECT_NE(crashed.err.find(crash.substr(5 + 15)), std::string::npos) << crashed.err;
}

TEST(DeviceHost, UsageErrorsAreOneLine) {
    const std::vector<std::vector<std::string>> cases = {
        {}, {"frobnicate"}, {"show"}, {"show", "a", "b"}, {"call", built(library_name)},
        {"call", built(library_name), "stdfoo", "1"}, {"call", built(library_name), "stdsa", "0"},
        {"call", built(library_name), "stdea", "1.5"}, {"call", built(library_name), "stdead", "2147483648"},
        {"call", built(library_name), "stdead", "1", "--", "--"}, {"check", "--timeout", "-1", "x"},
    };
    for (const auto& arguments : cases) {
        std::string shown;
        for (const std::string& a : arguments) shown += a + " ";
        SCOPED_TRACE(shown);
        const Result r = run(arguments);
        EXPECT_EQ(r.code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines(r.err), 1) << r.err;
        EXPECT_NE(r.err.find("run 'device-host"), std::string::npos) << r.err;
    }
    const Result version = run({"--version"});
    EXPECT_EQ(version.code, 0);
    EXPECT_EQ(version.out, "device-host " AF_PROJECT_VERSION "\n");
    const Result help = run({"show", "--help"});
    EXPECT_EQ(help.code, 0);
    EXPECT_NE(help.out.find("Usage: device-host show"), std::string::npos) << help.out;

    // An unknown command is told the commands --help lists, every one of
    // them and no other.
    const Result all_help = run({"--help"});
    std::vector<std::string> listed;
    std::istringstream help_lines(all_help.out.substr(all_help.out.find("Subcommands:")));
    for (std::string line; std::getline(help_lines, line);)
        if (line.starts_with("  ")) listed.push_back(line.substr(2, line.find(' ', 2) - 2));
    ASSERT_GE(listed.size(), 8u) << all_help.out;
    std::string expected = listed[0];
    for (std::size_t i = 1; i < listed.size(); ++i) expected += (i + 1 == listed.size() ? " and " : ", ") + listed[i];
    EXPECT_EQ(run({"frobnicate"}).err, "device-host: unknown command 'frobnicate' (the commands are " + expected +
                                           "); run 'device-host --help'\n");
}

// The JSON of show holds every channel's names and values as the library
// answers them, read from the library in this process.
TEST(DeviceHost, ShowJsonIsTheLibrarysAnswers) {
    const Result r = run({"show", "--json", built(library_name)});
    ASSERT_EQ(r.code, 0) << r.err;
    const json doc = json::parse(r.out);
    std::string bytes;
    bool null;
    ASSERT_TRUE(test::read_text(doc["title"], &bytes, &null));
    EXPECT_EQ(bytes, dev.std.titre());
    ASSERT_TRUE(test::read_text(doc["detail"], &bytes, &null));
    EXPECT_EQ(bytes, dev.std.detail());
    int channels = 0;
    for (const json& group : doc["groups"]) {
        for (const json& channel : group["channels"]) {
            ++channels;
            const std::int32_t n = channel["channel"];
            for (const auto& [op, name] : channel["names"].items()) {
                SCOPED_TRACE(op + " " + std::to_string(n));
                const af::Operation* operation = af::find_operation(op.c_str());
                const std::string text = std::to_string(n);
                af::HostValue args[2] = {{operation->first, n, double(n), text.c_str()}, {}};
                const af::HostValue expected =
                    host::invoke(*operation, host::find_export(dev.library, ("std" + op).c_str()), args);
                ASSERT_TRUE(test::read_text(name, &bytes, &null));
                EXPECT_EQ(bytes, expected.text);
            }
            for (const auto& [op, value] : channel["values"].items()) {
                SCOPED_TRACE(op + " " + std::to_string(n));
                const af::Operation* operation = af::find_operation(op.c_str());
                af::HostValue args[2] = {{operation->first, n, double(n), nullptr}, {}};
                const af::HostValue expected =
                    host::invoke(*operation, host::find_export(dev.library, ("std" + op).c_str()), args);
                if (operation->result == af::Kind::REAL) {
                    double real;
                    ASSERT_TRUE(test::read_real(value, &real)) << value;
                    EXPECT_EQ(test::bits_of(real), test::bits_of(expected.real));
                } else {
                    EXPECT_EQ(value.get<std::int32_t>(), expected.integer);
                }
            }
        }
    }
    EXPECT_EQ(channels, 3 + 1 + 2 + 4);
    EXPECT_EQ(doc["groups"][1]["channels"][0]["names"]["nsad"], "SA 0 (volts)");
    EXPECT_EQ(doc["groups"][1]["channels"][0]["names"]["nsa"], "sortie analogique");
}

// Several calls in one process: a value written is read back; reals keep
// every bit, NaN payloads and -0.0 included; texts come back whole.
TEST(DeviceHost, CallJsonIsExact) {
    const Result r = run({"call", "--json", built(library_name), "stdsad", "0", "nan:0x7ff8000000000123", "--",
                       "_crsad", "0", "--", "stdsad", "0", "-0", "--", "stdrsad", "0", "--", "stdead", "1", "--",
                       "_csadstr", "0", "16777217", "--", "stdrsad", "0", "--", "stdnea", "2", "--", "stdsb", "3",
                       "+7", "--", "stdrsb", "3", "--", "stdsad", "0", "1e-400"});
    ASSERT_EQ(r.code, 0) << r.err;
    const json calls = json::parse(r.out)["calls"];
    ASSERT_EQ(calls.size(), 11u);
    const auto real = [](const json& j) {
        double v = 0;
        EXPECT_TRUE(test::read_real(j, &v)) << j;
        return test::bits_of(v);
    };
    EXPECT_EQ(real(calls[0]["result"]), 0x7ff8000000000123u);
    EXPECT_EQ(real(calls[1]["result"]), 0x7ff8000000000123u);
    EXPECT_EQ(real(calls[3]["result"]), 0x8000000000000000u);
    EXPECT_EQ(real(calls[4]["result"]), test::bits_of(dev.std.ead(1)));
    EXPECT_EQ(calls[5]["result"], "16777216.000000");
    EXPECT_EQ(real(calls[6]["result"]), test::bits_of(16777217.0));
    std::string bytes;
    bool null;
    ASSERT_TRUE(test::read_text(calls[7]["result"], &bytes, &null));
    EXPECT_EQ(bytes, dev.std.nea(2));
    EXPECT_EQ(calls[8]["result"], 7);
    EXPECT_EQ(calls[9]["result"], 1);
    EXPECT_EQ(real(calls[10]["result"]), 0u);

    const Result text = run({"call", built(library_name), "stdead", "-3", "--", "stdsadstr", "0", "1e32"});
    EXPECT_EQ(text.out, "16.65\n\"1.000000e+32\"\n");
}

TEST(DeviceHost, CheckJsonNamesEveryFinding) {
    const Result good = run({"check", "--json", built(library_name)});
    ASSERT_EQ(good.code, 0) << good.err;
    const json passed = json::parse(good.out);
    EXPECT_EQ(passed["passed"], true);
    EXPECT_EQ(passed["exports_present"], 66);
    EXPECT_TRUE(passed["findings"].empty());

    const Result bad = run({"check", "--json", "--timeout", "2", built(broken_name)});
    ASSERT_EQ(bad.code, 1) << bad.err;
    const json failed = json::parse(bad.out);
    EXPECT_EQ(failed["passed"], false);
    std::vector<std::string> named;
    for (const json& f : failed["findings"]) named.push_back(f["export"]);
    for (const char* name : {"_ctitre", "stddetail", "_cea", "stdeb", "_ceb"})
        EXPECT_NE(std::find(named.begin(), named.end(), name), named.end()) << name;
}

// Paths in any alphabet, on Windows too.
TEST(DeviceHost, OpensAPathInAnyAlphabet) {
    const fs::path folder = scratch("alphabets") / fs::path(u8"日本語");
    fs::create_directories(folder);
    const std::string extension = library_name.substr(library_name.find('.'));
    const fs::path library = folder / (u8"装置" + std::u8string(extension.begin(), extension.end()));
    fs::copy_file(built(library_name), library);
    const Result r = run({"show", "--json", utf8(library)});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(json::parse(r.out)["library"], utf8(library));
}

TEST(DeviceHost, ShowOfALibraryWithoutTheInterfaceFails) {
#ifdef _WIN32
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    const std::string other = host::narrow(system) + "\\kernel32.dll";
#else
    const std::string other = "/lib/x86_64-linux-gnu/libm.so.6";
#endif
    const Result r = run({"show", other});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("does not export the device interface"), std::string::npos) << r.err;
}

#ifdef _WIN32
// The loader says only that a module was not found; device-host says which.
TEST(DeviceHost, NamesTheMissingDependency) {
    const fs::path folder = scratch("dependency");
    fs::copy_file(built("needs_library.dll"), folder / "needs_library.dll");
    const Result r = run({"show", "needs_library.dll"}, utf8(folder));
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(lines(r.err), 1) << r.err;
    EXPECT_NE(r.err.find("it needs broken_library.dll"), std::string::npos) << r.err;
}
#else
TEST(DeviceHost, AFailedWriteFails) {
    for (const char* command : {"show", "check"}) {
        const Result r = run({command, built(library_name)}, "", "/dev/full");
        EXPECT_NE(r.code, 0) << command;
        EXPECT_NE(r.err.find("cannot write the output"), std::string::npos) << r.err;
    }
}
#endif

}  // namespace
