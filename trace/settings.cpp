#include "trace/settings.h"

#include <cstdio>
#include <string_view>

#include "host/paths.h"
#include "record/values.h"
#include "trace/ini.h"
#include "trace/system.h"

namespace trace {

namespace {

// A setting from the environment, when it is set there, else from the .ini;
// *from_environment says which.
std::string chosen(const char* variable, const std::string& from_ini, std::vector<std::string>* problems,
                   bool* from_environment = nullptr) {
    const std::string value = host::environment(variable);
    const bool taken = !value.empty() && value.size() <= longest_value;
    if (value.size() > longest_value)
        problems->push_back(std::string(variable) + " is longer than " + std::to_string(longest_value) +
                            " bytes, left out: " + record::quoted_start(value));
    if (from_environment) *from_environment = taken;
    return taken ? value : from_ini;
}

std::string new_record_in(const std::string& folder, const std::tm& utc, std::uint64_t pid) {
    char name[80];
    std::snprintf(name, sizeof name, "appareil_fictif-%04d%02d%02dT%02d%02d%02dZ-%llu.jsonl", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<unsigned long long>(pid));
    return folder + system::separator() + name;
}

}  // namespace

Settings read_settings() {
    Settings s;
    s.own_path = host::own_path();
    const std::string folder = host::folder_of(s.own_path);
    const Ini ini = read_ini(folder + system::separator() + ini_name, &s.problems);
    // Relative paths are taken from the trace library's folder.
    auto resolved = [&](const std::string& p) { return host::is_absolute(p) ? p : folder + system::separator() + p; };
    const std::string target = chosen("APPAREIL_FICTIF_TRACE_TARGET", ini.target, &s.problems);
    s.target = host::full_path(resolved(target.empty() ? system::device_file_name() : target));
    bool log_from_environment = false;
    const std::string log = chosen("APPAREIL_FICTIF_TRACE_LOG", ini.log, &s.problems, &log_from_environment);
    if (!log.empty()) s.log_setting = log_from_environment ? "APPAREIL_FICTIF_TRACE_LOG" : "log= in " + ini.path;
    if (log.empty()) {
        s.log = system::temporary_folder();
        s.log_per_process = true;
    } else {
        s.log = resolved(log);
        s.log_per_process = system::is_folder(s.log);
    }
    if (ini.flush == "buffered") s.buffered = true;
    else if (!ini.flush.empty() && ini.flush != "through")
        s.problems.push_back(std::string(ini_name) + ": flush is 'through' or 'buffered', not " +
                             record::quoted_start(ini.flush));
    return s;
}

std::string record_path(const Settings& settings, const std::tm& start, std::uint64_t pid) {
    return settings.log_per_process ? new_record_in(settings.log, start, pid) : settings.log;
}

std::string default_record_path(const std::tm& start, std::uint64_t pid) {
    return new_record_in(system::temporary_folder(), start, pid);
}

}  // namespace trace
