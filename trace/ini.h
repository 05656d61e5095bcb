// The trace library's .ini: its bytes read as the text Notepad saved, that
// text read into the settings it names, and its file read only when it is
// safe to read.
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
// The lines said to be wrong, at most; the rest are counted.
inline constexpr std::size_t most_line_problems = 10;

struct Ini {
    std::string target, log, flush;
    std::string path;  // where it was read
};

struct IniText {
    std::string utf8;      // a line that cannot be decoded keeps bytes that are not UTF-8
    const char* encoding;  // "UTF-8", "UTF-16" or "Windows-1252"
};

// The text of the .ini's bytes in the encodings Notepad saves in: UTF-8
// with or without a byte order mark, UTF-16 little- or big-endian after
// its byte order mark, else (a file that is not UTF-8) Windows-1252,
// Notepad's "ANSI" on a Western system.  A lone surrogate of UTF-16, or an
// odd last byte, stays as bytes that are not UTF-8, so that the line
// holding it is left out.
IniText decode_ini(std::string_view bytes);

// The settings the .ini's bytes name: a setting a line (name=value, the
// name in any case), comments starting with ';' or '#', section headings
// '[...]' passed over.  A value in double or single quotes is the text
// inside them; %NAME% in target= and log= is the environment's NAME.
// What is wrong with a line (it cannot be decoded, an unknown setting, a
// variable that is not set, a value longer than longest_value) goes to
// *problems, the line left out.
Ini parse_ini(std::string_view bytes, std::vector<std::string>* problems);

// The .ini at `path`, when it is a regular file of at most largest_ini;
// else the defaults, and a problem saying why.  With no .ini, one that
// Notepad saved as `path`.txt is said to be there, not read.
Ini read_ini(const std::string& path, std::vector<std::string>* problems);

}  // namespace trace
