#include "trace/settings.h"

#include <cstdio>
#include <string_view>

#include "host/paths.h"
#include "record/values.h"
#include "trace/system.h"

namespace trace {

namespace {

const char* const ini_name = "appareil_fictif_trace.ini";

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

struct Ini {
    std::string target, log, flush;
    std::string path;  // where it was read
};

// One line of the .ini: a comment, a section heading, or name=value.
void take_ini_line(Ini& ini, std::string_view line, std::size_t number, std::vector<std::string>* problems) {
    const std::string where = std::string(ini_name) + ", line " + std::to_string(number);
    if (!record::is_utf8(line)) {
        problems->push_back(where + " is not UTF-8 (save the file as UTF-8), left out: " +
                            record::quoted_start(line));
        return;
    }
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') return;
    const std::size_t equals = line.find('=');
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string_view value = equals == std::string_view::npos ? std::string_view() : trimmed(line.substr(equals + 1));
    std::string* setting = key == "target" ? &ini.target : key == "log" ? &ini.log : key == "flush" ? &ini.flush : nullptr;
    if (!setting) {
        problems->push_back(where + ": unknown setting " + record::quoted_start(key) +
                            " (the settings are target, log and flush)");
    } else if (value.size() > longest_value) {
        problems->push_back(where + ": the value of " + std::string(key) + " is longer than " +
                            std::to_string(longest_value) + " bytes, left out: " + record::quoted_start(value));
    } else {
        *setting = value;
    }
}

// The .ini beside the trace library: UTF-8, with or without a byte order
// mark, when it is a regular file small enough; else the defaults, and a
// problem saying why.
Ini read_ini(const std::string& folder, std::vector<std::string>* problems) {
    Ini ini;
    ini.path = folder + system::separator() + ini_name;
    std::string bytes, why;
    switch (system::read_small_file(ini.path, largest_ini, &bytes, &why)) {
        case system::Small::missing: return ini;
        case system::Small::refused:
            problems->push_back(ini.path + " is not read (" + why + "); the settings are the environment's and the defaults");
            return ini;
        case system::Small::read: break;
    }
    std::string_view text = bytes;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // Notepad's "UTF-8"
    std::size_t number = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        take_ini_line(ini, text.substr(at, end - at), ++number, problems);
        at = end + 1;
    }
    return ini;
}

// A setting from the environment, when it is set there, else from the .ini.
std::string chosen(const char* variable, const std::string& from_ini, std::vector<std::string>* problems) {
    const std::string value = system::environment(variable);
    if (value.size() > longest_value) {
        problems->push_back(std::string(variable) + " is longer than " + std::to_string(longest_value) +
                            " bytes, left out: " + record::quoted_start(value));
        return from_ini;
    }
    return value.empty() ? from_ini : value;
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
    s.own_path = system::own_path();
    const std::string folder = host::folder_of(s.own_path);
    const Ini ini = read_ini(folder, &s.problems);
    // Relative paths are taken from the trace library's folder.
    auto resolved = [&](const std::string& p) { return system::is_absolute(p) ? p : folder + system::separator() + p; };
    const std::string target = chosen("APPAREIL_FICTIF_TRACE_TARGET", ini.target, &s.problems);
    s.target = host::full_path(resolved(target.empty() ? system::device_file_name() : target));
    const std::string log = chosen("APPAREIL_FICTIF_TRACE_LOG", ini.log, &s.problems);
    if (!log.empty())
        s.log_setting = system::environment("APPAREIL_FICTIF_TRACE_LOG").empty() ? "log= in " + ini.path
                                                                                 : "APPAREIL_FICTIF_TRACE_LOG";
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

std::string record_path(const Settings& s, const std::tm& start, std::uint64_t pid) {
    return s.log_per_process ? new_record_in(s.log, start, pid) : s.log;
}

std::string default_record_path(const std::tm& start, std::uint64_t pid) {
    return new_record_in(system::temporary_folder(), start, pid);
}

}  // namespace trace
