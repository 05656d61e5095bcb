// The record's encoding of values, read back as every reader reads it.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cstring>
#include <cmath>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/mman.h>
#endif

#include "tests/json_values.h"
#include "record/values.h"

namespace {

std::string real_json(double value) {
    std::string out;
    record::append_real(out, value);
    return out;
}

TEST(RecordValues, RealsInTheirShortestTextThatStaysAReal) {
    const struct { double value; const char* text; } cases[] = {
        {2.0, "2.0"}, {-0.0, "-0.0"}, {0.0, "0.0"}, {1e300, "1e+300"}, {0.1, "0.1"}, {-5.55, "-5.55"},
        {16777217.0, "16777217.0"}, {5e-324, "5e-324"}, {1e15, "1e+15"},
        {INFINITY, "\"inf\""}, {-INFINITY, "\"-inf\""},
        {std::bit_cast<double>(0x7ff8000000000123ull), "\"nan:0x7ff8000000000123\""},
        {std::bit_cast<double>(0xfff0000000000001ull), "\"nan:0xfff0000000000001\""},
    };
    for (const auto& c : cases) EXPECT_EQ(real_json(c.value), c.text);
}

// Each finite real as std::to_chars writes its shortest digits, with ".0"
// when they are a whole number's: the text the record has always had,
// whichever way it is made.
TEST(RecordValues, RealsAsToCharsWritesThem) {
    const auto expected = [](double value) {
        char digits[64];
        std::string text(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
        return text.find_first_of(".e") == std::string::npos ? text + ".0" : text;
    };
    std::vector<double> values;
    std::mt19937_64 random(20261226);
    // Decimals as hosts write them, of every length, and their neighbours.
    for (int i = 0; i < 300000; ++i) {
        const int digits = 1 + int(random() % 17), decimals = int(random() % 9);
        std::string text = random() % 2 ? "-" : "";
        for (int d = 0; d < digits; ++d) text += char('0' + random() % 10);
        if (decimals) text.insert(text.size() - std::size_t(std::min(decimals, digits)), ".");
        const double v = std::strtod(text.c_str(), nullptr);
        values.push_back(v);
        values.push_back(std::nextafter(v, INFINITY));
        values.push_back(std::nextafter(v, -INFINITY));
    }
    // Any bits, whole numbers with trailing zeros, the powers of two and
    // ten and the edges of every range a shorter way may take.
    for (int i = 0; i < 100000; ++i) values.push_back(std::bit_cast<double>(random() >> (i % 2 ? 0 : 12)));
    for (int e = -60; e <= 60; ++e) {
        for (const double base : {1.0, 1.2, 5.0, 9.999999, 0.5}) {
            const double v = base * std::pow(10.0, e);
            values.push_back(v);
            values.push_back(std::nextafter(v, 0.0));
        }
        const double two = std::ldexp(1.0, e);
        for (const double v : {two, std::nextafter(two, 0.0), std::nextafter(two, INFINITY)}) values.push_back(v);
    }
    for (const double v : {0.0, -0.0, 1e5, 120000.0, 1e-4, 5e-4, 0.001, 0.0015, 1234567.125, 8796093022207.5,
                           8796093022208.5, 0.1 + 0.2, 2.5, -123.456, 5e-324})
        values.push_back(v);
    for (const double v : values) {
        if (!std::isfinite(v)) continue;
        ASSERT_EQ(real_json(v), expected(v)) << std::bit_cast<std::uint64_t>(v);
    }
}

// Integers in the record's digits, each as std::to_chars writes it.
TEST(RecordValues, IntegersAsToCharsWritesThem) {
    std::vector<std::int64_t> values{0, 9, 10, 99, 100, INT64_MAX, INT64_MIN, INT64_MIN + 1};
    for (std::int64_t p = 1; p <= INT64_MAX / 10; p *= 10)
        for (const std::int64_t v : {p - 1, p, p + 1, -p, -(p - 1)}) values.push_back(v);
    std::mt19937_64 random(7);
    for (int i = 0; i < 100000; ++i) values.push_back(std::int64_t(random() >> (random() % 64)));
    for (const std::int64_t v : values) {
        std::string out;
        record::append_integer(out, v);
        EXPECT_EQ(out, std::to_string(v));
    }
}

// A text put in a line's room of its own: whole and quoted when it is
// plain and fits, else refused, to be appended with its escapes; at every
// place of the blocks its bytes are read in, of every length around them,
// with a byte that is not plain anywhere in it.
TEST(RecordValues, APlainTextIsPutWhereItFits) {
    alignas(64) char memory[128];
    const char unplain[] = {'"', '\\', '\x1F', '\x7F', '\x80', '\xFF', '\x01'};
    for (std::size_t offset = 0; offset < 32; ++offset) {
        for (std::size_t length = 0; length < 48; ++length) {
            for (std::size_t bad = 0; bad <= length; ++bad) {
                std::string text(length, 'a');
                for (std::size_t i = 0; i < length; ++i) {  // printable bytes but the quote and the backslash
                    text[i] = char('!' + (i * 7 + offset) % 60);
                    if (text[i] == '"' || text[i] == '\\') text[i] = 'q';
                }
                if (bad < length) text[bad] = unplain[(offset + length) % sizeof unplain];
                std::memset(memory, 'z', sizeof memory);  // plain bytes around it, which must not be taken
                std::memcpy(memory + offset, text.c_str(), length + 1);
                const char* const bytes = memory + offset;
                char room[64];
                char* const end = record::put_plain_text(room, room + length + 2, bytes);
                if (bad < length) {
                    EXPECT_EQ(end, nullptr) << offset << " " << length << " " << bad;
                } else {
                    ASSERT_NE(end, nullptr) << offset << " " << length;
                    EXPECT_EQ(std::string(room, end), '"' + text + '"');
                    EXPECT_EQ(record::put_plain_text(room, room + length + 1, bytes), nullptr);
                }
                std::string out;
                record::append_text(out, bytes);
                std::string back;
                bool null = true;
                ASSERT_TRUE(test::read_text(nlohmann::json::parse(out), &back, &null)) << out;
                EXPECT_EQ(back, text);
            }
        }
    }
    char room[8];
    EXPECT_EQ(std::string(room, record::put_plain_text(room, room + 4, nullptr)), "null");
    EXPECT_EQ(record::put_plain_text(room, room + 3, nullptr), nullptr);
}

// A text that ends with the last byte of a page the next of which cannot
// be read: its bytes are read in blocks that never cross into that page.
TEST(RecordValues, ATextEndingAtAnUnreadablePageIsRead) {
    const std::size_t page = 4096;
#ifdef _WIN32
    char* const pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * page, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(pages, nullptr);
    DWORD was = 0;
    ASSERT_TRUE(VirtualProtect(pages + page, page, PAGE_NOACCESS, &was));
#else
    void* const mapped = mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mapped, MAP_FAILED);
    char* const pages = static_cast<char*>(mapped);
    ASSERT_EQ(mprotect(pages + page, page, PROT_NONE), 0);
#endif
    for (std::size_t length = 0; length < 40; ++length) {
        char* const bytes = pages + page - 1 - length;
        std::memset(bytes, 'x', length);
        bytes[length] = '\0';
        char room[64];
        char* const end = record::put_plain_text(room, room + sizeof room, bytes);
        ASSERT_NE(end, nullptr);
        EXPECT_EQ(std::size_t(end - room), length + 2);
        std::string out;
        record::append_text(out, bytes);
        EXPECT_EQ(out, '"' + std::string(length, 'x') + '"');
    }
#ifdef _WIN32
    VirtualFree(pages, 0, MEM_RELEASE);
#else
    munmap(mapped, 2 * page);
#endif
}

TEST(RecordValues, EveryRealReadsBackBitForBit) {
    std::mt19937_64 random(20261222);
    for (int i = 0; i < 200000; ++i) {
        const std::uint64_t bits = random() >> (i % 3 == 0 ? 12 : 0);  // subnormals too
        double read = 0;
        ASSERT_TRUE(test::read_real(nlohmann::json::parse(real_json(std::bit_cast<double>(bits))), &read));
        ASSERT_EQ(std::bit_cast<std::uint64_t>(read), bits) << real_json(std::bit_cast<double>(bits));
    }
    double ignored;
    for (const char* text : {"2", "\"nan\"", "\"nan:0x7ff0000000000000\"", "\"Inf\"", "null"})
        EXPECT_FALSE(test::read_real(nlohmann::json::parse(text), &ignored)) << text;
}

TEST(RecordValues, EveryByteOfATextComesBack) {
    std::string all;
    for (int b = 1; b < 256; ++b) all += char(b);
    std::string out;
    record::append_text(out, all);
    std::string bytes;
    bool null = true;
    ASSERT_TRUE(test::read_text(nlohmann::json::parse(out), &bytes, &null));
    EXPECT_FALSE(null);
    EXPECT_EQ(bytes, all);
    // The bytes Windows-1252 leaves unassigned keep their own number; the
    // others are their characters.
    out.clear();
    record::append_text(out, std::string("\x81\x80\xE9\"\\\n", 6));
    EXPECT_EQ(out, "\"\xC2\x81\xE2\x82\xAC\xC3\xA9\\\"\\\\\\n\"");
    out.clear();
    record::append_text(out, static_cast<const char*>(nullptr));
    EXPECT_EQ(out, "null");
    ASSERT_TRUE(test::read_text(nlohmann::json::parse(out), &bytes, &null));
    EXPECT_TRUE(null);
    EXPECT_FALSE(test::read_text(nlohmann::json::parse("\"\\u0080\""), &bytes, &null));  // no byte for it
    // Texts of every length around the short ones appended at once, plain
    // and with a byte to escape at either end, after what the line holds.
    for (std::size_t length = 0; length < 80; ++length) {
        for (const std::string& text : {std::string(length, 'a'), "\"" + std::string(length, 'b'),
                                        std::string(length, 'c') + "\xE9"}) {
            out = "[1,";
            record::append_text(out, text);
            out += ']';
            const nlohmann::json j = nlohmann::json::parse(out, nullptr, false);
            ASSERT_TRUE(j.is_array() && j.size() == 2) << out;
            ASSERT_TRUE(test::read_text(j[1], &bytes, &null)) << out;
            EXPECT_EQ(bytes, text);
        }
    }
}

}  // namespace
