// What the scenario library asks of the system, one file per platform.
#pragma once

#include <string>

namespace scenario_library {

// The full path of this library's file, in UTF-8.
std::string own_path();
// A variable of the environment in UTF-8; empty when it is not set.
std::string environment(const char* name);
// A message for the user: on standard error, and on Windows to the debugger
// too (a host with no console has no standard error).
void tell(const std::string& message);

}  // namespace scenario_library
