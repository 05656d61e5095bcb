// The trace library's .ini: its text read into the settings it names, and
// its file read only when it is safe to read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace trace {

inline constexpr const char* ini_name = "appareil_fictif_trace.ini";
// The .ini is read only when it is a regular file of at most this.
inline constexpr std::size_t largest_ini = 64 * 1024;
// A setting's value (a path, most often) is at most this long.
inline constexpr std::size_t longest_value = 4096;

struct Ini {
    std::string target, log, flush;
    std::string path;  // where it was read
};

// The settings a text of the .ini names: UTF-8, with or without a byte
// order mark, a setting a line (name=value), comments after ';' or '#',
// section headings '[...]' passed over.  What is wrong with a line (not
// UTF-8, an unknown setting, a value longer than longest_value) goes to
// *problems, the line left out.
Ini parse_ini(std::string_view text, std::vector<std::string>* problems);

// The .ini at `path`, when it is a regular file of at most largest_ini;
// else the defaults, and a problem saying why.
Ini read_ini(const std::string& path, std::vector<std::string>* problems);

}  // namespace trace
