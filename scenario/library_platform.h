// What the scenario library asks of the system, one file per platform,
// besides where it is and its environment (host/paths.h).
#pragma once

#include <string>

namespace scenario_library {

// A message for the user: on standard error, and on Windows to the debugger
// too (a host with no console has no standard error).
void tell(const std::string& message);

}  // namespace scenario_library
