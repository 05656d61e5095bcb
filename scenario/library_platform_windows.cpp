/*
 * Ends the message with a newline once, then gives that line to standard error and, widened, to
 * the debugger.
 */
#include <windows.h>

#include "host/paths.h"
#include "host/write_all.h"
#include "scenario/library_platform.h"

namespace scenario_library {

void tell(const std::string& message) {
    const std::string line = message + "\n";
    host::write_all(GetStdHandle(STD_ERROR_HANDLE), line);
    OutputDebugStringW(host::widen(line).c_str());
}

}  // namespace scenario_library
