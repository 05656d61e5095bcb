#include "trace/settings.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>

#include "host/paths.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace trace {

namespace {

#ifdef _WIN32
constexpr char separator = '\\';
constexpr const char* device_file = "appareil_fictif.dll";

std::string own_path() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&read_settings), &self);
    wchar_t path[32768];
    GetModuleFileNameW(self, path, 32768);
    return host::narrow(path);
}

std::string environment(const char* name) {
    wchar_t value[32768];
    const DWORD size = GetEnvironmentVariableW(host::widen(name).c_str(), value, 32768);
    return size > 0 && size < 32768 ? host::narrow(value) : std::string();
}

// A drive's path, or one from the root of the current drive (as Wine
// reads a Unix path).
bool is_absolute(const std::string& p) {
    return (p.size() > 2 && p[1] == ':' && (p[2] == '\\' || p[2] == '/')) ||
           (!p.empty() && (p[0] == '\\' || p[0] == '/'));
}

bool is_folder(const std::string& p) {
    const DWORD a = GetFileAttributesW(host::widen(p).c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string temporary_folder() {
    wchar_t path[MAX_PATH + 1];
    const DWORD size = GetTempPathW(MAX_PATH + 1, path);
    std::string folder = size ? host::narrow(path) : ".";
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
    return folder;
}

unsigned long process_id() { return GetCurrentProcessId(); }
#else
constexpr char separator = '/';
constexpr const char* device_file = "libappareil_fictif.so";

std::string own_path() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&read_settings), &info);
    return info.dli_fname ? host::full_path(info.dli_fname) : std::string();
}

std::string environment(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

bool is_absolute(const std::string& p) { return !p.empty() && p[0] == '/'; }

bool is_folder(const std::string& p) {
    struct stat s{};
    return stat(p.c_str(), &s) == 0 && S_ISDIR(s.st_mode);
}

std::string temporary_folder() {
    const std::string t = environment("TMPDIR");
    return t.empty() ? "/tmp" : t;
}

unsigned long process_id() { return static_cast<unsigned long>(getpid()); }
#endif

std::string trimmed(const std::string& s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

std::tm utc_now() {
    const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm utc{};
#ifdef _WIN32
    gmtime_s(&utc, &now);
#else
    gmtime_r(&now, &utc);
#endif
    return utc;
}

// A new file for this process, named by when it started and its id.
std::string new_record_in(const std::string& folder, const std::tm& utc, unsigned long pid) {
    char name[80];
    std::snprintf(name, sizeof name, "appareil_fictif-%04d%02d%02dT%02d%02d%02dZ-%lu.jsonl", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, pid);
    return folder + separator + name;
}

}  // namespace

Settings read_settings() {
    Settings s;
    s.start = utc_now();
    s.pid = process_id();
    s.own_path = own_path();
    const std::string folder = host::folder_of(s.own_path);
    std::string ini_target, ini_log, ini_flush;
    std::ifstream ini = host::open_input(folder + separator + "appareil_fictif_trace.ini");
    for (std::string line; std::getline(ini, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') continue;
        const std::size_t equals = line.find('=');
        const std::string key = trimmed(line.substr(0, equals));
        const std::string value = equals == std::string::npos ? "" : trimmed(line.substr(equals + 1));
        if (key == "target") ini_target = value;
        else if (key == "log") ini_log = value;
        else if (key == "flush") ini_flush = value;
        else s.problems += "appareil_fictif_trace.ini: unknown setting '" + key + "'; ";
    }
    // Relative paths are taken from the trace library's folder.
    auto resolved = [&](const std::string& p) { return is_absolute(p) ? p : folder + separator + p; };
    std::string target = environment("APPAREIL_FICTIF_TRACE_TARGET");
    if (target.empty()) target = ini_target;
    s.target = resolved(target.empty() ? device_file : target);
    std::string log = environment("APPAREIL_FICTIF_TRACE_LOG");
    if (log.empty()) log = ini_log;
    if (log.empty()) s.log = new_record_in(temporary_folder(), s.start, s.pid);
    else if (is_folder(resolved(log))) s.log = new_record_in(resolved(log), s.start, s.pid);
    else s.log = resolved(log);
    if (ini_flush == "buffered") s.buffered = true;
    else if (!ini_flush.empty() && ini_flush != "through")
        s.problems += "appareil_fictif_trace.ini: flush is 'through' or 'buffered', not '" + ini_flush + "'; ";
    return s;
}

}  // namespace trace
