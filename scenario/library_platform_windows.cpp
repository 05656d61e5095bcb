#include <windows.h>

#include "host/paths.h"
#include "host/write_all.h"
#include "scenario/library_platform.h"

namespace scenario_library {

std::string own_path() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_path), &self);
    wchar_t path[32768];
    const DWORD size = GetModuleFileNameW(self, path, 32768);
    return size > 0 && size < 32768 ? host::narrow(path) : std::string();
}

std::string environment(const char* name) {
    wchar_t value[32768];
    const DWORD size = GetEnvironmentVariableW(host::widen(name).c_str(), value, 32768);
    return size > 0 && size < 32768 ? host::narrow(value) : std::string();
}

void tell(const std::string& message) {
    const std::string line = message + "\n";
    host::write_all(GetStdHandle(STD_ERROR_HANDLE), line);
    OutputDebugStringW(host::widen(line).c_str());
}

}  // namespace scenario_library
