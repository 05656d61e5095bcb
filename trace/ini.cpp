#include "trace/ini.h"

#include <algorithm>

#include "record/values.h"
#include "trace/system.h"

namespace trace {

namespace {

std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// One line of the .ini: a comment, a section heading, or name=value.
void take_line(Ini& ini, std::string_view line, std::size_t number, std::vector<std::string>* problems) {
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

}  // namespace

Ini parse_ini(std::string_view text, std::vector<std::string>* problems) {
    Ini ini;
    if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);  // Notepad's "UTF-8"
    std::size_t number = 0;
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        take_line(ini, text.substr(at, end - at), ++number, problems);
        at = end + 1;
    }
    return ini;
}

Ini read_ini(const std::string& path, std::vector<std::string>* problems) {
    std::string bytes, why;
    Ini ini;
    switch (system::read_small_file(path, largest_ini, &bytes, &why)) {
        case system::Small::missing: break;
        case system::Small::refused:
            problems->push_back(path + " is not read (" + why + "); the settings are the environment's and the defaults");
            break;
        case system::Small::read: ini = parse_ini(bytes, problems); break;
    }
    ini.path = path;
    return ini;
}

}  // namespace trace
