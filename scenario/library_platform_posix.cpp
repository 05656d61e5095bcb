#include <dlfcn.h>

#include <cstdlib>

#include "host/paths.h"
#include "host/write_all.h"
#include "scenario/library_platform.h"

namespace scenario_library {

std::string own_path() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&own_path), &info);
    return info.dli_fname ? host::full_path(info.dli_fname) : std::string();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

void tell(const std::string& message) { host::write_all(2, message + "\n"); }

}  // namespace scenario_library
