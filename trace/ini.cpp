/*
 * Turns the bytes of a settings file into the texts of target, log and flush, with messages for
 * what had to be left out. The bytes become UTF-8 first, whatever their encoding, and are then cut
 * into lines; each line is trimmed, split at its first '=', unquoted, expanded and stored. The
 * lines share one Parsing, which leads to the Ini being filled, the problem list and the count of
 * bad lines. A bad line costs its own setting and the reading goes on.
 */
#include "trace/ini.h"

#include <algorithm>

#include "host/files.h"
#include "host/paths.h"
#include "record/values.h"

namespace trace {

namespace {

// UTF-16 after its byte order mark; a lone surrogate is written as its
// three bytes, which no UTF-8 reader takes, and an odd last byte as
// itself.
std::string utf8_of_utf16(std::string_view bytes, bool big_endian) {
    // Reads two bytes, so the caller must know that at + 1 is inside: 41 00 is 0x41 in
    // little-endian order.
    const auto unit = [&](std::size_t at) {
        const unsigned char first = static_cast<unsigned char>(bytes[at]);
        const unsigned char second = static_cast<unsigned char>(bytes[at + 1]);
        return char32_t(big_endian ? first << 8 | second : second << 8 | first);
    };
    std::string out;
    std::size_t at = 0;
    for (; at + 1 < bytes.size(); at += 2) {
        const char32_t c = unit(at);
        // at + 3 must be inside for the second unit of a pair to be whole.
        if (c >= 0xD800 && c < 0xDC00 && at + 3 < bytes.size()) {
            const char32_t low = unit(at + 2);
            if (low >= 0xDC00 && low < 0xE000) {
                // For D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
                record::append_code_point(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
                // Steps over the low unit; the loop's own step passes the high one.
                at += 2;
                continue;
            }
        }
        record::append_code_point(out, c);
    }
    if (at < bytes.size()) out += bytes[at];
    return out;
}

// The result is a view into s. Lines are cut at '\n' alone, so it is this trimming that drops the
// '\r' of a Windows line end.
std::string_view trimmed(std::string_view s) {
    const std::size_t first = s.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// A value in quotes is what they hold, as Windows' own readers of .ini
// files take it: Notepad users quote paths with spaces.
std::string_view unquoted(std::string_view value) {
    // The size test keeps a single quote mark from being both opening and closing, which would
    // make size() - 2 wrap.
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        return value.substr(1, value.size() - 2);
    return value;
}

// Changes ASCII letters alone, so the bytes of longer UTF-8 characters stay whole.
std::string lower_case(std::string_view s) {
    std::string lower(s);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    return lower;
}

// %NAME% replaced by the environment's NAME, as Windows expands it; a lone
// '%' and "%%" stay as they are.  False, with the name, when a variable is
// not set.
bool expanded(std::string_view value, std::string* out, std::string* unset) {
    // value must not be a view into *out, which is emptied before value is read.
    out->clear();
    for (std::size_t at = 0; at < value.size();) {
        const std::size_t open = value.find('%', at);
        // Without an opening '%' the second search is skipped: npos + 1 wraps to 0 and would
        // search from the start.
        const std::size_t close = open == std::string_view::npos ? open : value.find('%', open + 1);
        if (close == std::string_view::npos) {
            out->append(value.substr(at));
            break;
        }
        out->append(value.substr(at, open - at));
        const std::string name(value.substr(open + 1, close - open - 1));
        // An empty answer counts as not set.
        const std::string variable = name.empty() ? std::string() : host::environment(name.c_str());
        if (name.empty()) {
            *out += "%%";
        } else if (variable.empty()) {
            *unset = name;
            // *out holds the part before the name by now, so the caller must not use it.
            return false;
        } else {
            *out += variable;
        }
        // Goes on behind the closing '%', so a '%' inside a variable's value is not expanded
        // again. In "%HOME%/t.log" open is 0, close 5, and the rest starts at 6.
        at = close + 1;
    }
    return true;
}

struct Parsing {
    Ini& ini;
    const char* encoding;
    std::vector<std::string>* problems;
    std::size_t wrong = 0;  // lines left out
};

// Counts past the limit too, so that parse_ini can tell how many lines got no message.
void line_problem(Parsing& parsing, const std::string& problem) {
    if (++parsing.wrong <= most_line_problems) parsing.problems->push_back(problem);
}

// One line of the .ini: a comment, a section heading, or name=value.
void take_line(Parsing& parsing, std::string_view line, std::size_t number) {
    const std::string where = std::string(ini_name) + ", line " + std::to_string(number);
    // Tested before comments are skipped, so a comment with bad bytes is reported as well.
    if (!record::is_utf8(line))
        return line_problem(parsing, where + " is not " + parsing.encoding + ", left out: " +
                            record::quoted_start(line));
    line = trimmed(line);
    if (line.empty() || line[0] == ';' || line[0] == '#' || line[0] == '[') return;
    const std::size_t equals = line.find('=');
    // With no '=' the whole line is the key and the value is empty: "log" does the same as "log=".
    const std::string_view key = trimmed(line.substr(0, equals));
    const std::string name = lower_case(key);
    std::string_view value =
        equals == std::string_view::npos ? std::string_view() : unquoted(trimmed(line.substr(equals + 1)));
    // A later line of the same name replaces the earlier value.
    std::string* setting = name == "target"  ? &parsing.ini.target
                           : name == "log"   ? &parsing.ini.log
                           : name == "flush" ? &parsing.ini.flush
                                             : nullptr;
    if (!setting)
        return line_problem(parsing, where + ": unknown setting " + record::quoted_start(key) +
                                   " (the settings are target, log and flush)");
    std::string text(value), unset;
    // flush is not expanded; its text stays the copy made above.
    if (setting != &parsing.ini.flush && !expanded(value, &text, &unset))
        return line_problem(parsing, where + ": " + name + "= names %" + unset +
                                   "%, which the environment does not set, left out: " + record::quoted_start(value));
    // Measured after expansion, as a short %NAME% can stand for a long text.
    if (text.size() > longest_value)
        return line_problem(parsing, where + ": the value of " + name + " is longer than " +
                                   std::to_string(longest_value) + " bytes, left out: " + record::quoted_start(text));
    // The words of flush= in any case, as its name.
    if (const std::string word = lower_case(text);
        setting == &parsing.ini.flush && (word == "through" || word == "buffered"))
        text = word;
    *setting = text;
}

}  // namespace

// The marks are tested first and cut off, or they would become part of the first line's name.
// Unmarked bytes that are valid UTF-8, plain ASCII among them, stay as they are; the rest are
// taken as Windows-1252.
IniText decode_ini(std::string_view bytes) {
    if (bytes.starts_with("\xEF\xBB\xBF")) return {std::string(bytes.substr(3)), "UTF-8"};
    if (bytes.starts_with("\xFF\xFE")) return {utf8_of_utf16(bytes.substr(2), false), "UTF-16"};
    if (bytes.starts_with("\xFE\xFF")) return {utf8_of_utf16(bytes.substr(2), true), "UTF-16"};
    if (record::is_utf8(bytes)) return {std::string(bytes), "UTF-8"};
    return {record::utf8_of(bytes), "Windows-1252"};
}

Ini parse_ini(std::string_view bytes, std::vector<std::string>* problems) {
    Ini ini;
    // Must outlive the loop, as the lines are views into it; the settings are copies.
    const IniText decoded = decode_ini(bytes);
    const std::string_view text = decoded.utf8;
    Parsing p{ini, decoded.encoding, problems};
    std::size_t number = 0;
    // "a\nb" gives ends 1 and 3, and at becomes 4, past the size of 3. A final '\n' gives one more
    // empty line, which take_line skips. Blank lines are numbered too, so the numbers match an
    // editor's.
    for (std::size_t at = 0; at <= text.size();) {
        const std::size_t end = std::min(text.find('\n', at), text.size());
        take_line(p, text.substr(at, end - at), ++number);
        at = end + 1;
    }
    if (p.wrong > most_line_problems)
        problems->push_back(std::string(ini_name) + ": " + std::to_string(p.wrong - most_line_problems) +
                            " more lines left out");
    return ini;
}

Ini read_ini(const std::string& path, std::vector<std::string>* problems) {
    std::string bytes, why;
    Ini ini;
    switch (host::read_small_file(path, largest_ini, &bytes, &why)) {
        case host::Opened::missing:
            // Asked of the system as the .ini is, never waiting, and read
            // no further than its being there.
            if (host::read_small_file(path + ".txt", 0, &bytes, &why) != host::Opened::missing)
                problems->push_back(path + ".txt is not read: the settings are read from " + ini_name +
                                    " (Notepad adds .txt to the name unless \"All files\" is chosen); rename it");
            break;
        case host::Opened::refused:
            problems->push_back(path + " is not read (" + why + "); the settings are the environment's and the defaults");
            break;
        case host::Opened::open: ini = parse_ini(bytes, problems); break;
    }
    // Set after the switch, since the result of parse_ini replaces the whole Ini; the path is
    // there even when the file was missing or refused.
    ini.path = path;
    return ini;
}

}  // namespace trace
