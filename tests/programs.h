// Running the built programs as their users do, for the tests of the
// tools: files beside this test program, scratch folders, a program's exit
// status and output.
#pragma once

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host/child_process.h"
#include "host/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>

#include <cstdlib>
#endif

namespace test {

namespace fs = std::filesystem;

#ifdef _WIN32
inline const char* const separator = "\\";
inline const std::string library_name = "appareil_fictif.dll";
inline const std::string broken_name = "broken_library.dll";
inline const std::string stateful_name = "stateful_library.dll";
inline const std::string device_host = "device-host.exe";
inline const std::string trace_name = "appareil_fictif_trace.dll";
#else
inline const char* const separator = "/";
inline const std::string library_name = "libappareil_fictif.so";
inline const std::string broken_name = "broken_library.so";
inline const std::string stateful_name = "stateful_library.so";
inline const std::string device_host = "device-host";
inline const std::string trace_name = "libappareil_fictif_trace.so";
#endif

#ifdef _WIN32
inline unsigned long process_id() { return GetCurrentProcessId(); }
#else
inline unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
#endif

// The built files, beside this test program.
inline std::string built(const std::string& name) {
    return host::folder_of(host::program_path()) + separator + name;
}

// The scratch folders this test program made, removed when it ends with
// every test passed (a build tree's folders add up to about 200 MB); a run
// with a failure keeps them to be looked at.
class Scratches {
public:
    void add(const fs::path& folder) {
        const std::lock_guard<std::mutex> hold(lock);
        folders.push_back(folder);
    }
    ~Scratches() {
        if (!::testing::UnitTest::GetInstance()->Passed()) return;
        std::error_code ignored;  // a file a child still holds open on Windows stays
        for (const fs::path& folder : folders) fs::remove_all(folder, ignored);
    }

private:
    std::mutex lock;
    std::vector<fs::path> folders;
};

inline Scratches& scratches() {
    static Scratches all;
    return all;
}

// A folder of this test's own, made anew in the system's temporary one,
// named after `name` and after this build's folder: the tests of two build
// trees may run at once.
inline fs::path scratch(const std::string& name) {
    char build[17];
    std::snprintf(build, sizeof build, "%016llx",
                  static_cast<unsigned long long>(std::hash<std::string>{}(host::folder_of(host::program_path()))));
    const fs::path folder = fs::temp_directory_path() / ("device-host-tests-" + std::string(build) + "-" + name);
    fs::remove_all(folder);
    fs::create_directories(folder);
    scratches().add(folder);
    return folder;
}

inline std::string utf8(const fs::path& p) {
    const std::u8string s = p.u8string();
    return std::string(s.begin(), s.end());
}

inline std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Result {
    int code = -1;        // the exit status, -1 when it did not exit by itself
    std::string out, err;
    double seconds = 0;
    std::string ending;
};

// device-host started, its output not yet read: several run side by side.
struct Running {
    host::Child child;
    fs::path errors;
    std::chrono::steady_clock::time_point start;
    std::string error;  // why it did not start
};

inline Running start(const std::vector<std::string>& arguments, const std::string& directory = "",
                     const std::string& output_file = "", const std::string& input_file = "") {
    static int count = 0;
    Running r;
    // Named by this process too: test programs run side by side.
    r.errors = fs::temp_directory_path() /
               ("device-host-tests-err-" + std::to_string(process_id()) + "-" + std::to_string(++count));
    r.start = std::chrono::steady_clock::now();
    if (!host::start_child(built(device_host), arguments, &r.child, &r.error,
                           {directory, output_file, utf8(r.errors), input_file}))
        r.child = {};
    return r;
}

inline Result finish(Running& running) {
    Result r;
    if (!running.error.empty()) {
        r.err = running.error;
        return r;
    }
    std::string line;
    while (host::receive_line(running.child, &line, 60) == host::Received::line) r.out += line + "\n";
    const host::Ending ending = host::end_child(running.child, 60);
    r.code = ending.exited ? ending.code : -1;
    r.ending = ending.description;
    r.err = contents(running.errors);
    std::error_code ignored;  // under Wine a process just ended may still hold it
    fs::remove(running.errors, ignored);
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - running.start).count();
    return r;
}

inline Result run(const std::vector<std::string>& arguments, const std::string& directory = "",
                  const std::string& output_file = "", const std::string& input_file = "") {
    Running running = start(arguments, directory, output_file, input_file);
    return finish(running);
}

// Sets a variable of this process's environment, which the programs and
// libraries it starts see; an empty value removes it.
inline void set_environment(const char* name, const std::string& value) {
#ifdef _WIN32
    SetEnvironmentVariableW(host::widen(name).c_str(), value.empty() ? nullptr : host::widen(value).c_str());
#else
    if (value.empty()) unsetenv(name);
    else setenv(name, value.c_str(), 1);
#endif
}

}  // namespace test
