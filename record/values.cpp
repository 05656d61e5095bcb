#include "record/values.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "interface/windows_1252.h"

namespace record {

void append_code_point(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | c >> 6);
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += char(0xE0 | c >> 12);
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | c >> 18);
        out += char(0x80 | (c >> 12 & 0x3F));
        out += char(0x80 | (c >> 6 & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

namespace {

using af::code_point;

// Escapes what JSON requires; everything else goes as it is.
void append_json_char(std::string& out, char32_t c) {
    switch (c) {
        case '"': out += "\\\""; return;
        case '\\': out += "\\\\"; return;
        case '\n': out += "\\n"; return;
        case '\r': out += "\\r"; return;
        case '\t': out += "\\t"; return;
        case '\b': out += "\\b"; return;
        case '\f': out += "\\f"; return;
    }
    if (c < 0x20) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", unsigned(c));
        out += escape;
        return;
    }
    append_code_point(out, c);
}

void append_shortest(std::string& out, double value) {
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end);
}

}  // namespace

void append_integer(std::string& out, std::int64_t value) {
    if (value >= 0 && value < 10) return out.push_back(char('0' + value));  // most channels and relay values
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

namespace {

// By the bits alone: the trace library writes a host's reals under the
// host's floating-point state, where comparing a signaling NaN could trap.
bool is_finite_bits(double value) {
    constexpr std::uint64_t exponent = 0x7FF0000000000000;
    return (std::bit_cast<std::uint64_t>(value) & exponent) != exponent;
}
bool is_nan_bits(double value) {
    return !is_finite_bits(value) && (std::bit_cast<std::uint64_t>(value) & 0x000FFFFFFFFFFFFF) != 0;
}

}  // namespace

void append_real(std::string& out, double value) {
    if (!is_finite_bits(value)) {
        out += '"';
        out += real_text(value);
        out += '"';
        return;
    }
    const std::size_t start = out.size();
    append_shortest(out, value);
    if (out.find_first_of(".e", start) == std::string::npos) out += ".0";
}

namespace {

bool plain(char c) { return c >= 0x20 && c < 0x7F && c != '"' && c != '\\'; }

}  // namespace

// Runs of printable ASCII, most of any text, are copied whole: the trace
// library writes every text argument and result of a host's calls.  A
// host's text is read once, up to its NUL, not measured first.
void append_text(std::string& out, const char* bytes) {
    if (!bytes) {
        out += "null";
        return;
    }
    out += '"';
    for (const char* at = bytes;;) {
        const char* end = at;
        while (plain(*end)) ++end;
        out.append(at, end);
        if (!*end) break;
        append_json_char(out, code_point(static_cast<unsigned char>(*end++)));
        at = end;
    }
    out += '"';
}

void append_text(std::string& out, std::string_view bytes) {
    out += '"';
    for (std::size_t at = 0; at < bytes.size();) {
        std::size_t end = at;
        while (end < bytes.size() && plain(bytes[end])) ++end;
        out.append(bytes.data() + at, end - at);
        if (end < bytes.size()) append_json_char(out, code_point(static_cast<unsigned char>(bytes[end++])));
        at = end;
    }
    out += '"';
}

namespace {

// The length of the UTF-8 sequence that begins at `at`, 0 when none does.
std::size_t utf8_length(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return 1;
    const std::size_t length = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                               : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
    if (length == 0 || at + length > text.size()) return 0;
    for (std::size_t i = 1; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Neither a longer form than needed, nor a surrogate, nor past U+10FFFF.
    const unsigned char second = byte(at + 1);
    if (lead == 0xE0 && second < 0xA0) return 0;
    if (lead == 0xED && second >= 0xA0) return 0;
    if (lead == 0xF0 && second < 0x90) return 0;
    if (lead == 0xF4 && second >= 0x90) return 0;
    return length;
}

}  // namespace

bool is_utf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = utf8_length(text, at);
        if (!length) return false;
        at += length;
    }
    return true;
}

// Valid sequences go as they are; a byte that begins none is shown as the
// text \xNN, so that what the record holds is UTF-8 whatever it was given.
void append_utf8(std::string& out, std::string_view utf8) {
    out += '"';
    for (std::size_t at = 0; at < utf8.size();) {
        std::size_t end = at;
        while (end < utf8.size() && plain(utf8[end])) ++end;
        out.append(utf8.data() + at, end - at);
        if ((at = end) == utf8.size()) break;
        const std::size_t length = utf8_length(utf8, at);
        if (length == 1) {
            append_json_char(out, char32_t(static_cast<unsigned char>(utf8[at])));
        } else if (length) {
            out.append(utf8, at, length);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\\\x%02x", static_cast<unsigned char>(utf8[at]));
            out += escape;
            ++at;
            continue;
        }
        at += length;
    }
    out += '"';
}

std::string quoted_start(std::string_view text, std::size_t most) {
    std::string out = "\"";
    std::size_t at = 0;
    for (; at < text.size() && at < most;) {
        const std::size_t length = utf8_length(text, at);
        const unsigned char byte = static_cast<unsigned char>(text[at]);
        if (length > 1 && at + length <= most) {
            out.append(text, at, length);
            at += length;
            continue;
        }
        if (length == 1 && plain(text[at])) {
            out += char(byte);
        } else {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", byte);
            out += escape;
        }
        ++at;
    }
    return out + (at < text.size() ? "\"... (" + std::to_string(text.size()) + " bytes)" : "\"");
}

void append_utf8_array(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) out += ',';
        append_utf8(out, texts[i]);
    }
    out += ']';
}

std::string real_text(double value) {
    if (is_nan_bits(value)) {
        char text[32];
        std::snprintf(text, sizeof text, "nan:0x%016llx",
                      static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(value)));
        return text;
    }
    if (!is_finite_bits(value)) return std::signbit(value) ? "-inf" : "inf";
    std::string out;
    append_shortest(out, value);
    return out;
}

bool real_of_word(std::string_view word, double* value) {
    if (word == "inf" || word == "-inf") {
        *value = word[0] == '-' ? -INFINITY : INFINITY;
        return true;
    }
    std::uint64_t bits = 0;
    if (word.size() != 22 || word.substr(0, 6) != "nan:0x") return false;
    const auto r = std::from_chars(word.data() + 6, word.data() + 22, bits, 16);
    *value = std::bit_cast<double>(bits);
    return r.ec == std::errc{} && r.ptr == word.data() + 22 && std::isnan(*value);
}

std::string utf8_of(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char b : bytes) append_code_point(out, code_point(b));
    return out;
}

bool bytes_of(std::string_view utf8, std::string* bytes) {
    bytes->clear();
    for (std::size_t i = 0; i < utf8.size();) {
        const unsigned char lead = static_cast<unsigned char>(utf8[i]);
        char32_t c;
        int length;
        if (lead < 0x80) c = lead, length = 1;
        else if ((lead & 0xE0) == 0xC0) c = lead & 0x1F, length = 2;
        else if ((lead & 0xF0) == 0xE0) c = lead & 0x0F, length = 3;
        else return false;
        if (i + length > utf8.size()) return false;
        for (int k = 1; k < length; ++k) {
            const unsigned char next = static_cast<unsigned char>(utf8[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            c = c << 6 | (next & 0x3F);
        }
        i += length;
        const int byte = af::byte_of(c);
        if (byte <= 0) return false;  // no byte for it, or a NUL inside a text
        *bytes += char(byte);
    }
    return true;
}

}  // namespace record
