// What the tests of the scenario library share: a scenario written for the
// test, and the library loaded afresh to follow it, as a host loads it.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/device.h"
#include "tests/programs.h"

namespace test {

#ifdef _WIN32
inline const std::string scenario_library_name = "appareil_fictif_scenario.dll";
#else
inline const std::string scenario_library_name = "libappareil_fictif_scenario.so";
#endif

// Writes the scenario into a folder of the test's own and names it in
// APPAREIL_FICTIF_SCENARIO, which the library reads at its first call.
inline fs::path write_scenario(const std::string& name, const std::string& yaml) {
    const fs::path file = scratch("scenario-" + name) / "scenario.yaml";
    std::ofstream(file, std::ios::binary) << yaml;
    set_environment("APPAREIL_FICTIF_SCENARIO", utf8(file));
    return file;
}

// The scenario library loaded afresh, its clock from zero, following the
// scenario; unloaded at the end of the scope.
struct Followed {
    Device device;
    Followed(const std::string& name, const std::string& yaml) {
        write_scenario(name, yaml);
        device = test::open_device_library(built(scenario_library_name).c_str());
        EXPECT_TRUE(device.missing.empty()) << device.missing;
    }
    ~Followed() { close_device(device); }
    Followed(const Followed&) = delete;
    Followed& operator=(const Followed&) = delete;
};

// A scenario of one analog input (0) on a clock of `step` seconds a call.
inline std::string analog_scenario(const std::string& expression, const std::string& step = "1") {
    return "clock: calls " + step + "\ninputs:\n  analog:\n    0: '" + expression + "'\n";
}

}  // namespace test
