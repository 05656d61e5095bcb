/*
 * Resolves and splits POSIX paths with std::filesystem, /proc and the dynamic linker.
 */
#include "host/paths.h"

#include <dlfcn.h>

#include <cstdlib>
#include <filesystem>

namespace host {

std::string full_path(const std::string& path) {
    std::error_code error;
    const std::filesystem::path full = std::filesystem::absolute(path, error);
    // Normalizing works on the text alone: "/a/link/../b" becomes "/a/b" even if link points
    // elsewhere.
    return error ? path : full.lexically_normal().string();
}

bool is_absolute(const std::string& path) { return !path.empty() && path[0] == '/'; }

std::string folder_of(const std::string& path) {
    const std::size_t at = path.rfind('/');
    // "/x" gives "/" rather than an empty string, and "x" gives ".".
    return at == std::string::npos ? "." : at == 0 ? "/" : path.substr(0, at);
}

std::string program_path() {
    std::error_code error;
    return std::filesystem::read_symlink("/proc/self/exe", error).string();
}

std::ifstream open_input(const std::string& path) { return std::ifstream(path, std::ios::binary); }

std::string own_path() {
    Dl_info info{};
    // The function's own address tells dladdr which loaded module to name.
    dladdr(reinterpret_cast<void*>(&own_path), &info);
    return info.dli_fname ? full_path(info.dli_fname) : std::string();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

}  // namespace host
