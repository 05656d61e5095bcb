/*
 * Writes each message, ended by a newline, to descriptor 2, standard error.
 */
#include "host/write_all.h"
#include "scenario/library_platform.h"

namespace scenario_library {

void tell(const std::string& message) { host::write_all(2, message + "\n"); }

}  // namespace scenario_library
