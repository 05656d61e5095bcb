#include "record/values.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <cstdio>

#include <emmintrin.h>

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

char* put_shortest(char* at, double value) { return std::to_chars(at, at + longest_real, value).ptr; }

void append_shortest(std::string& out, double value) {
    char digits[longest_real];
    append_span(out, digits, put_shortest(digits, value));
}

}  // namespace

char* put_integer(char* at, std::int64_t value) {
    if (value < 0) *at++ = '-';
    return put_decimal(at, value < 0 ? 0 - std::uint64_t(value) : std::uint64_t(value));
}

void append_integer(std::string& out, std::int64_t value) {
    if (value >= 0 && value < 10) return out.push_back(char('0' + value));  // most channels and relay values
    char digits[longest_integer];
    append_span(out, digits, put_integer(digits, value));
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

#ifdef __SIZEOF_INT128__
namespace {

constexpr int most_decimals = 6;

// The text std::to_chars makes of a finite real, for the reals hosts
// write most: a whole number, or one with a few decimals (2.5, -123.456),
// which to_chars writes in fixed notation.  Found in integers from the
// bits, so that no floating point runs under a host's state: the fewest
// decimals k whose nearest decimal m/10^k rounds back to the real are its
// shortest digits, and the nearest one of them is to_chars' choice.  False
// for any other real (more decimals, large, tiny, subnormal, or written in
// an exponent), which to_chars writes.  Hand-written: to_chars' general
// search is most of the cost of a traced call's real.  Where the compiler
// has no 128-bit integers (32-bit x86), to_chars writes every real.  Null
// when to_chars is left to write it.
char* put_short_real(char* at, double value) {
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
    const bool negative = bits >> 63;
    const int biased = int(bits >> 52 & 0x7FF);
    std::uint64_t mantissa = bits & ((std::uint64_t{1} << 52) - 1);
    if (negative) *at++ = '-';
    if (biased == 0) {
        if (mantissa) return nullptr;
        std::memcpy(at, "0.0", 3);
        return at + 3;
    }
    mantissa |= std::uint64_t{1} << 52;
    // value = mantissa / 2^shift.  The first k that is enough is at most
    // the decimals of the real's gap to the next, so that m stays below
    // 20 * 2^53.
    const int shift = 1075 - biased;
    if (shift < -10 || shift > 100) return nullptr;
    if (shift <= 0 || (shift <= 52 && (mantissa & ((std::uint64_t{1} << shift) - 1)) == 0)) {
        // A whole number: fixed unless its trailing zeros make the exponent form shorter.
        const std::uint64_t whole = shift <= 0 ? mantissa << -shift : mantissa >> shift;
        char* const end = put_decimal(at, whole);
        int zeros = 0;
        while (end[-1 - zeros] == '0') ++zeros;
        const int digits = int(end - at), significant = digits - zeros;
        if (digits > significant + (significant > 1) + 4) return nullptr;
        std::memcpy(end, ".0", 2);
        return end + 2;
    }
    using u128 = unsigned __int128;
    const u128 half = u128{1} << (shift - 1);
    // The decimal of k digits nearest the real, when it rounds back to it:
    // nearer than half the real's gap to the next one.  Never exactly half
    // (a decimal of k digits has at most 2^k in its denominator, the real's
    // half gap 2^(shift+1)), nor nearer a power of two than the narrower
    // gap below it (one here is a whole number or has more decimals than
    // are tried).
    const auto nearest = [&](int k, u128* m) {
        const u128 scaled = u128{mantissa} * powers_of_ten[k];
        *m = (scaled + half) >> shift;
        // Halfway between two decimals, to_chars takes the even one.
        if ((scaled & (2 * half - 1)) == half && (*m & 1)) --*m;
        const u128 back = *m << shift;
        const u128 gap = back < scaled ? scaled - back : back - scaled;
        return gap * 2 < u128{powers_of_ten[k]};
    };
    // Any decimal of fewer digits that rounds to the real is one of the
    // most digits too: when none of those does, none does.
    u128 most, m;
    if (!nearest(most_decimals, &most)) return nullptr;
    // A real whose gap to the next is below 10^-most_decimals (shift 20
    // and more) has one decimal of the most digits that rounds back to
    // it: the shortest is that one without its trailing zeros, found
    // without trying each k.  It is never a whole number, which would be
    // a real of its own nearer than the gap.
    int k = 1;
    if (shift >= 20) {
        k = most_decimals;
        m = most;
        for (std::uint64_t d = std::uint64_t(m); k > 1 && d % 10 == 0; d /= 10) m = d / 10, --k;
    } else {
        for (; k < most_decimals && !nearest(k, &m); ++k) {
        }
        if (k == most_decimals) m = most;
    }
    // Its whole part is the real's own, taken from the bits rather than by
    // a division: a decimal that rounds back to a real that is not whole
    // is neither whole nor past a whole number from it.
    const std::uint64_t whole = shift < 53 ? mantissa >> shift : 0;
    std::uint64_t fraction = std::uint64_t(m) - whole * powers_of_ten[k];
    if (whole == 0) {
        // 0.0ddd: fixed while no longer than d.ddde-XX.
        int significant = 1;
        while (significant < k && fraction >= powers_of_ten[significant]) ++significant;
        if (2 + k > significant + (significant > 1) + 4) return nullptr;
    }
    at = put_decimal(at, whole);
    *at++ = '.';
    char* const end = at + k;
    for (char* p = end; p > at; fraction /= 10) *--p = char('0' + fraction % 10);
    return end;
}

}  // namespace
#endif

char* put_real(char* at, double value) {
    if (!is_finite_bits(value)) {
        const std::string word = real_text(value);
        *at = '"';
        std::memcpy(at + 1, word.data(), word.size());
        at[word.size() + 1] = '"';
        return at + word.size() + 2;
    }
#ifdef __SIZEOF_INT128__
    if (char* const end = put_short_real(at, value)) return end;
#endif
    char* const end = put_shortest(at, value);
    if (std::find_if(at, end, [](char c) { return c == '.' || c == 'e'; }) != end) return end;
    std::memcpy(end, ".0", 2);
    return end + 2;
}

void append_real(std::string& out, double value) {
    char text[longest_real];
    append_span(out, text, put_real(text, value));
}

namespace {

// The bytes a JSON string holds as they are: printable ASCII but the
// quote and the backslash, looked up in a table.
constexpr auto plain_bytes = [] {
    std::array<bool, 256> plain{};
    for (int c = 0x20; c < 0x7F; ++c) plain[std::size_t(c)] = c != '"' && c != '\\';
    return plain;
}();
bool plain(char c) { return plain_bytes[static_cast<unsigned char>(c)]; }

// The bytes of 16 that are not plain (the NUL that ends a text among
// them), as the low bits of a mask.
unsigned not_plain(__m128i block) {
    const __m128i control_or_high = _mm_cmplt_epi8(block, _mm_set1_epi8(0x20));  // signed: 0x80-0xFF too
    const __m128i other = _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F)),
                                       _mm_or_si128(_mm_cmpeq_epi8(block, _mm_set1_epi8('"')),
                                                    _mm_cmpeq_epi8(block, _mm_set1_epi8('\\'))));
    return unsigned(_mm_movemask_epi8(_mm_or_si128(control_or_high, other)));
}

// The plain bytes at the start of a host's NUL-ended text, 16 at a time:
// a byte at a time, a text's end is a branch the processor mispredicts,
// and the trace library writes every text argument and result of a
// host's calls.  The blocks read are aligned, so that none crosses into a
// page past the text's end, as the C library's strlen reads; the bytes
// read around the text are not its own, which AddressSanitizer is told.
[[gnu::no_sanitize_address]] std::size_t plain_run(const char* bytes) {
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(bytes);
    const unsigned skip = unsigned(address & 15);
    const auto* block = reinterpret_cast<const __m128i*>(address - skip);
    unsigned mask = not_plain(_mm_load_si128(block)) >> skip;
    std::size_t run = 0;
    for (std::size_t whole = 16 - skip; !mask; whole = 16) {
        run += whole;
        mask = not_plain(_mm_load_si128(++block));
    }
    return run + std::size_t(__builtin_ctz(mask));
}

}  // namespace

char* put_plain_text(char* at, const char* end, const char* bytes) {
    if (!bytes) {
        if (end - at < 4) return nullptr;
        std::memcpy(at, "null", 4);
        return at + 4;
    }
    const std::size_t run = plain_run(bytes);
    if (bytes[run] || std::size_t(end - at) < run + 2) return nullptr;
    *at = '"';
    std::memcpy(at + 1, bytes, run);
    at[run + 1] = '"';
    return at + run + 2;
}

// Runs of printable ASCII, most of any text, are copied whole.  A host's
// text is read once, up to its NUL, not measured first.
void append_text(std::string& out, const char* bytes) {
    if (!bytes) {
        out += "null";
        return;
    }
    std::size_t run = plain_run(bytes);
    // Most of a host's texts: short and plain, appended at once, quotes and all.
    if (!bytes[run] && run <= 62) {
        char quoted[64];
        quoted[0] = '"';
        std::memcpy(quoted + 1, bytes, run);
        quoted[run + 1] = '"';
        out.append(quoted, run + 2);
        return;
    }
    out += '"';
    for (const char* at = bytes;; run = plain_run(at)) {
        const char* end = at + run;
        append_span(out, at, end);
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
