// The record's encoding of values, read back as every reader reads it.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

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
}

}  // namespace
