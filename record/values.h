// The one encoding of the interface's values as JSON text, shared by the
// trace library's record, device-host's --json output and every reader.
//
//   integer  a JSON integer
//   real     the shortest digits that read back to the same binary64, always
//            with a '.' or an exponent (2.0, -0.0, 1e+300), or one of the
//            strings "inf", "-inf", "nan:0x" and the 16 hex digits of its bits
//   text     a JSON string of its bytes read as Windows-1252, the five bytes
//            that code page leaves unassigned mapped to the code points of
//            the same number, so that the exact bytes come back; a null
//            pointer is null
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace record {

void append_integer(std::string& out, std::int64_t value);
// The bytes from `from` to `to` appended: std::string's append of two
// pointers takes its general path (a replace), this its plain one.
inline void append_span(std::string& out, const char* from, const char* to) { out.append(from, std::size_t(to - from)); }
// The decimal digits of `value` at `at`, which has room for 20, and their
// end: most numbers of a record (a call's number, its times, a channel)
// have a few digits, written here two at a time from a table, without the
// general std::to_chars.
inline constexpr char digit_pairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";
inline constexpr std::uint64_t powers_of_ten[20] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000, 10000000000, 100000000000,
    1000000000000, 10000000000000, 100000000000000, 1000000000000000, 10000000000000000, 100000000000000000,
    1000000000000000000, 10000000000000000000u};
inline char* put_decimal(char* at, std::uint64_t value) {
    if (value < 10) {
        *at = char('0' + value);
        return at + 1;
    }
    // The digits' count: tens = the bits' count times log10(2), rounded
    // down (1233 / 4096 is just below it), digits are tens + 1, or tens
    // when value is below 10^tens.
    const unsigned tens = unsigned(std::bit_width(value)) * 1233 >> 12;
    char* const end = at + tens + (value >= powers_of_ten[tens]);
    char* p = end;
    for (; value >= 100; value /= 100) std::memcpy(p -= 2, digit_pairs + 2 * (value % 100), 2);
    if (value >= 10) std::memcpy(p - 2, digit_pairs + 2 * value, 2);
    else *--p = char('0' + value);
    return end;
}
void append_real(std::string& out, double value);
// A text of the interface (Windows-1252 bytes); null gives null.
void append_text(std::string& out, const char* bytes);
// The same forms written at `at`, for a writer that makes a line in room
// of its own and appends it whole (the trace library, a line per call):
// an integer in at most longest_integer bytes, a real in at most
// longest_real; a text when it fits before `end` and holds only bytes
// that go into a JSON string as they are (printable ASCII but the quote
// and the backslash), else null, and append_text writes it.  Each returns
// the end of what it wrote.
inline constexpr std::size_t longest_integer = 20;
inline constexpr std::size_t longest_real = 32;
char* put_integer(char* at, std::int64_t value);
char* put_real(char* at, double value);
char* put_plain_text(char* at, const char* end, const char* bytes);
void append_text(std::string& out, std::string_view bytes);
// A JSON string of a UTF-8 text: a path, a message.  A byte that is not
// part of a UTF-8 sequence is written as the text \xNN, so that the JSON is
// UTF-8 whatever the text held.
void append_utf8(std::string& out, std::string_view utf8);
bool is_utf8(std::string_view text);
// A code point as UTF-8 (a surrogate too, which no UTF-8 reader takes).
void append_code_point(std::string& out, char32_t c);
// A text for a message, quoted: at most its first `most` bytes, each byte
// that is not printable UTF-8 (a quote and a backslash included) as \xNN,
// and its length when it was longer.
std::string quoted_start(std::string_view text, std::size_t most = 100);
// A JSON array of such strings.
void append_utf8_array(std::string& out, const std::vector<std::string>& texts);

// The shortest text of a real for people: -5.55, 0, 1e+300, inf, nan:0x...
std::string real_text(double value);
// The real a word of the encoding stands for: "inf", "-inf", or "nan:0x"
// and 16 hex digits; false for any other text.
bool real_of_word(std::string_view word, double* value);
// Windows-1252 bytes as UTF-8, by the mapping above.
std::string utf8_of(std::string_view bytes);
// The Windows-1252 bytes of a UTF-8 text made by utf8_of; false when a code
// point has no byte.
bool bytes_of(std::string_view utf8, std::string* bytes);

}  // namespace record
