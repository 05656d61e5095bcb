/*
 * Turns values and byte strings into text for people or JSON, and writes it through the console
 * layer. A failed write to standard output is not returned to the caller but kept in one flag,
 * which failed() reads after a last flush, so that one question at the end covers the whole run.
 * Text for people passes through a single escaping routine, while JSON leaves its encoding to the
 * record functions.
 */
#include "tools/device-host/output.h"

#include <algorithm>
#include <cstdio>

#include "interface/windows_1252.h"
#include "record/values.h"
#include "tools/device-host/console.h"

namespace output {

namespace {
bool write_failed = false;

// With `quote`, the bytes a, double quote and 0x01 become "a\"\x01" between quotes. A backslash is
// doubled in both modes, so that an escape can be told from the same characters in the text.
std::string escaped(std::string_view bytes, bool quote) {
    std::string out;
    for (unsigned char b : bytes) {
        char escape[8] = "";
        if (b == '\\' || (quote && b == '"')) std::snprintf(escape, sizeof escape, "\\%c", b);
        else if (b == '\n') std::snprintf(escape, sizeof escape, "\\n");
        else if (b == '\t') std::snprintf(escape, sizeof escape, "\\t");
        else if (b == '\r') std::snprintf(escape, sizeof escape, "\\r");
        else if (b < 0x20 || b == 0x7F || af::is_unassigned(b))
            std::snprintf(escape, sizeof escape, "\\x%02x", b);
        if (*escape) out += escape;
        else out += record::utf8_of(std::string_view(reinterpret_cast<const char*>(&b), 1));
    }
    return quote ? "\"" + out + "\"" : out;
}

}  // namespace

void line(const std::string& text) {
    if (!console::write(stdout, text + "\n") || std::fflush(stdout) != 0) write_failed = true;
}

void write(const std::string& text) {
    if (!console::write(stdout, text)) write_failed = true;
}

bool failed() {
    if (std::fflush(stdout) != 0) write_failed = true;
    return write_failed || std::ferror(stdout);
}

void error(const std::string& message) {
    console::write(stderr, "device-host: " + message + "\n");
    std::fflush(stderr);
}

int width(const std::string& utf8) {
    return int(std::count_if(utf8.begin(), utf8.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string fitted(const std::string& line, int width) {
    int shown = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if ((static_cast<unsigned char>(line[i]) & 0xC0) == 0x80) continue;
        // Cuts before the first byte of the character that is too many, so a multi-byte character
        // is never split.
        if (++shown > width) return line.substr(0, i);
    }
    return line;
}

std::string padded(const std::string& text, int columns) {
    // A text of 10 columns padded to 8 gives -2, raised to 1; unraised, the cast to an unsigned
    // size would ask for a huge string.
    return text + std::string(std::size_t(std::max(columns - width(text), 1)), ' ');
}

std::string quoted(std::string_view bytes) { return escaped(bytes, true); }
std::string plain(std::string_view bytes) { return escaped(bytes, false); }

std::string shown(const af::HostValue& v) {
    if (v.kind == af::Kind::TEXT) return v.text ? quoted(v.text) : "(null pointer)";
    if (v.kind == af::Kind::REAL) return record::real_text(v.real);
    return std::to_string(v.integer);
}

void append_json(std::string& out, const record::Value& v) {
    if (v.kind == af::Kind::TEXT && v.null) out += "null";
    else if (v.kind == af::Kind::TEXT) record::append_text(out, std::string_view(v.text));
    else if (v.kind == af::Kind::REAL) record::append_real(out, v.real);
    else record::append_integer(out, v.integer);
}

std::string json(const af::HostValue& v) {
    std::string out;
    if (v.kind == af::Kind::TEXT) record::append_text(out, v.text);
    else if (v.kind == af::Kind::REAL) record::append_real(out, v.real);
    else record::append_integer(out, v.integer);
    return out;
}

}  // namespace output
