// The parse and the value text against the correctly rounded conversions
// of this platform's C library (glibc, or mingw-w64's own on Windows, C
// locale), bit for bit and byte for byte, on generated texts.
// Everything goes through the exported text forms: sadstr stores what it
// read in full and answers the value text.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/device.h"
#include "tests/parse_reference.h"

namespace {

const test::Device& dev = test::shared_device();

using test::bits_of;

double reading_of(const char* text) { return test::reading_of(dev, text); }
using test::reference_strtod;
using test::strtod_of_grammar;

std::mt19937_64 random_source(20261222);
int uniform(int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random_source);
}
std::string digits(int count) {
    std::string s;
    for (int i = 0; i < count; ++i) s += char('0' + uniform(0, 9));
    return s;
}

std::string generated_number() {
    std::string s;
    static const char* const spaces[] = {"", "", "", " ", "\t", "\n \r", "\v\f"};
    s += spaces[uniform(0, 6)];
    s += "  +-"[uniform(0, 3)];
    if (s.back() == ' ') s.pop_back();
    const int shape = uniform(0, 9);
    const int integer = shape == 0 ? 0 : shape < 7 ? uniform(1, 20) : uniform(20, 400);
    s += digits(integer);
    if (integer == 0 || uniform(0, 1)) s += '.' + digits(integer == 0 ? uniform(1, 30) : uniform(0, 30));
    if (uniform(0, 2)) {
        s += "eE"[uniform(0, 1)];
        s += "  +-"[uniform(0, 3)];
        if (s.back() == ' ') s.pop_back();
        const int range = uniform(0, 3);
        const int e = range == 0 ? uniform(0, 25) : range == 1 ? uniform(280, 345)
                    : range == 2 ? uniform(0, 400) : uniform(0, 99999);
        s += std::to_string(e);
    }
    if (uniform(0, 3) == 0) s += "e+x.5,"[uniform(0, 5)];  // what follows the number
    return s;
}

TEST(Differential, ParseAgreesWithStrtodOnTheGrammar) {
    for (int i = 0; i < 200000; ++i) {
        const std::string text = generated_number();
        ASSERT_EQ(bits_of(reading_of(text.c_str())), bits_of(reference_strtod(text.c_str())))
            << '"' << text << '"';
    }
}

// Where the reading of short numbers hands over to the general one: nine
// significant digits against ten (and an integer that wraps to zero or a
// small number at the tenth), leading and trailing zeros, the exact powers
// of ten at their ends, exponents near the bound of a 32-bit reading, and
// the parts of a number alone.
TEST(Differential, ParseAgreesWithStrtodWhereShortNumbersEnd) {
    const std::string twenty_one_zeros(21, '0');
    const std::string cases[] = {
        "999999999", "1000000000", "4294967296", "4294967297", "8589934593", "42949672960",
        "000000000999999999", "0.999999999", "0.9999999999", "99999999.9", "9999999999e-1",
        "1.00000000", "1.000000000", "0.00000000123456789", "123456789e22", "123456789e-22",
        "123456789e23", "12345678.9e23", "1e-22", "1e-23", "1e22", "1e23", "9e22", "1.5e-21",
        "0." + twenty_one_zeros + "1", "0." + twenty_one_zeros + "01", "1." + twenty_one_zeros + "0",
        "1" + twenty_one_zeros + "e-22", "5e-22", "3e-324", "1e308", "2e308",
        ".5", "5.", "5.e3", "-.5e-2", "+0.e1", "-0", "0e999999999", "1e99999999", "1e100000000",
        "1e-99999999", "1e-100000000", "1e0000000000000000000022", "1.5e+1000000000", "7e", "7e+", "7e-x",
    };
    for (const std::string& text : cases)
        EXPECT_EQ(bits_of(reading_of(text.c_str())), bits_of(reference_strtod(text.c_str()))) << '"' << text << '"';
}

// The exact decimal of the midpoint between two neighbouring binary64
// values (x86-64's long double holds it exactly), and the same text with a
// last digit just above it: where a parse that rounds twice, or not to
// even, goes wrong.
TEST(Differential, ParseRoundsHalfwayCasesToEven) {
    std::uniform_int_distribution<std::uint64_t> any_bits(0, 0x7FEFFFFFFFFFFFFEull);
    static char exact[1600];
    for (int i = 0; i < 20000; ++i) {
        std::uint64_t bits = any_bits(random_source);
        if (i % 10 == 0) bits >>= 12;  // subnormals and the smallest normals
        const long double midpoint =
            (static_cast<long double>(std::bit_cast<double>(bits)) + std::bit_cast<double>(bits + 1)) / 2;
        reference_snprintf(exact, sizeof exact, "%.1100Lf", midpoint);
        std::string text = exact;
        text.erase(text.find_last_not_of('0') + 1);
        for (const std::string& t : {text, text + "000000000000000000000000000001"})
            ASSERT_EQ(bits_of(reading_of(t.c_str())), bits_of(reference_strtod(t.c_str()))) << t;
    }
}

// Texts of a megabyte whose leading or trailing zeros shift the exponent
// by a million: the value is that of the whole text, however long.  The
// values are glibc's, which reads them right; mingw-w64's strtod does not.
TEST(Differential, ParseReadsLongTextsWholly) {
    const std::string zeros(999'999, '0'), more_zeros(1'000'000, '0');
    const double inf = INFINITY;
    const struct { std::string text; double value; } cases[] = {
        {"0." + zeros + "1e10000000", inf},
        {"1" + more_zeros + "e-10000000", 0.0},
        {"0." + zeros + "1e1000000", 1.0},
        {"0." + zeros + "1e1000300", 0x1.7e43c8800759cp+996},
        {"0." + zeros + "17e1000308", 0x1.e42d130773b76p+1023},
        {"0." + zeros + "18e1000309", inf},
        {"1" + more_zeros + "e-1000000", 1.0},
        {"1" + more_zeros + "e-999700", 0x1.7e43c8800759cp+996},
        {"1" + more_zeros + "e-1000320", 0x0.00000000007e8p-1022},
        {"1" + more_zeros + "e-1000400", 0.0},
        {"-1" + more_zeros + "e-1000330", -0.0},
        {"0." + zeros + "1e999678", 0x0.0000000000014p-1022},
        {"1e000000000000000000000000000001", 10.0},
        {"1e99999999999999999999999", inf},
        {"1e-99999999999999999999999", 0.0},
        {"9" + more_zeros + ".5e-1000001", 0x1.ccccccccccccdp-1},
        // No whole part, and past the binary64 range below: zero, not infinity.
        {"0." + std::string(400, '0') + "1e-5", 0.0},
        {"-0." + std::string(400, '0') + "1e-5", -0.0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits_of(reading_of(c.text.c_str())), bits_of(c.value))
            << c.text.substr(0, 12) << "... (" << c.text.size() << " bytes) ..." << c.text.substr(c.text.size() - 12);
}

TEST(Differential, ParseAgreesWithStrtodOutsideTheGrammar) {
    static const char alphabet[] = "0123456789..eE+-xXiInNaAfFpP \t,;#\x80\xE9";
    for (int i = 0; i < 200000; ++i) {
        std::string text;
        for (int n = uniform(0, 16); n > 0; --n) text += alphabet[uniform(0, sizeof alphabet - 2)];
        ASSERT_EQ(bits_of(reading_of(text.c_str())), bits_of(strtod_of_grammar(text))) << '"' << text << '"';
    }
}

std::string printf_text(double value) {
    char text[400];
    reference_snprintf(text, sizeof text, "%f", value);
    if (std::strlen(text) > 39) reference_snprintf(text, sizeof text, "%e", value);
    return text;
}

TEST(Differential, ValueTextIsPrintfOfTheBinary32Value) {
    char written[64];
    for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
        for (int i = 0; i < 2000; ++i) {
            const std::uint32_t bits = std::uint32_t(uniform(0, 1)) << 31 | exponent << 23 |
                                       std::uint32_t(uniform(0, (1 << 23) - 1));
            const float value = std::bit_cast<float>(bits);
            reference_snprintf(written, sizeof written, "%.17g", double(value));
            ASSERT_EQ(dev.std.sadstr("0", written), printf_text(value)) << written;
            // Between two binary32 values the text shows the nearest one.
            const double between = double(value) * (1 + 0x1p-30);
            if (std::fabs(between) < 3.4e38) {
                reference_snprintf(written, sizeof written, "%.17g", between);
                ASSERT_EQ(dev.std.sadstr("0", written), printf_text(float(between))) << written;
            }
        }
    }
    // Just below the small integers the millionths round up into the whole
    // part, which random values almost never meet.
    for (int k = 1; k <= 4096; ++k) {
        for (const float value : {std::nextafter(float(k), 0.0f), -std::nextafter(float(k), 0.0f)}) {
            reference_snprintf(written, sizeof written, "%.17g", double(value));
            ASSERT_EQ(dev.std.sadstr("0", written), printf_text(value)) << written;
        }
    }
}

}  // namespace
