// The all-real and all-text forms, through both exported families.
#include <bit>
#include <climits>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "tests/device.h"

namespace {

// One device serves all these tests and its outputs keep their values from one call to the next,
// so each test writes an output before it relies on reading it back.
const test::Device& dev = test::shared_device();

using test::bits_of;
// Pinned by its bits (sign set, 1.3875 times 2^2) so that the analog reads are held to the last
// bit and not to a decimal literal.
const double nearest_minus_5_55 = std::bit_cast<double>(0xC016333333333333ull);
const double inf = std::numeric_limits<double>::infinity();

// What the text forms read a text as: sadstr stores the reading in full.
double reading_of(const char* text) {
    // The text answered has passed through binary32 and six decimals, so the parsed value is taken
    // from the stored output instead. Each call leaves output 0 changed.
    BOTH(dev, sadstr, "0", text);
    return dev.std.rsad(0);
}

// Truncation comes before the range matters: 2147483647.5 and -2147483648.9 lose their fraction
// and land exactly on INT_MAX and INT_MIN, while 2147483648.0 is the first real that has to be
// clamped. A NaN of either sign becomes 0.
TEST(RealForms, TruncateTowardZeroAndSaturate) {
    // sbdouble answers the truncated value for every channel; channel 9
    // stores nothing.
    const struct { double real; std::int32_t integer; } cases[] = {
        {2.9, 2}, {0.99, 0}, {-0.5, 0}, {-1.5, -1}, {-0.0, 0},
        {2147483646.9, 2147483646}, {2147483647.0, INT_MAX}, {2147483647.5, INT_MAX},
        {2147483648.0, INT_MAX}, {-2147483649.0, INT_MIN},  // 2^31 itself and the first below -2^31
        {3e9, INT_MAX}, {1e300, INT_MAX}, {inf, INT_MAX},
        {-2147483647.9, -2147483647}, {-2147483648.0, INT_MIN}, {-2147483648.9, INT_MIN},
        {-3e9, INT_MIN}, {-inf, INT_MIN},
        {std::numeric_limits<double>::quiet_NaN(), 0}, {-std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(BOTH(dev, sbdouble, 9.0, c.real), double(c.integer)) << c.real;
}

// The channel goes through the same truncation, so 1.7 is channel 1 and -0.9 is channel 0. A
// channel above the last answers -777, but a negative one is still computed: -1 answers 5.55.
TEST(RealForms, AnalogFormsAreBuiltOnTheRealOperations) {
    EXPECT_EQ(bits_of(BOTH(dev, eadouble, 1.0)), bits_of(nearest_minus_5_55));
    EXPECT_EQ(bits_of(BOTH(dev, eadouble, 1.7)), bits_of(nearest_minus_5_55));
    // Zero bits mean positive zero; a plain product of -5.55 and 0 would be -0.0, with the sign
    // bit set, and EXPECT_EQ on the reals themselves would not tell the two apart.
    EXPECT_EQ(bits_of(BOTH(dev, eadouble, 0.0)), 0u);
    EXPECT_EQ(BOTH(dev, eadouble, 3.0), -777.0);
    EXPECT_EQ(BOTH(dev, eadouble, -1.0), 5.55);
    EXPECT_EQ(BOTH(dev, eadouble, -1e300), BOTH(dev, ead, INT_MIN));
    EXPECT_EQ(BOTH(dev, eadouble, 2147483648.0), -777.0);  // saturates to INT_MAX, not to INT_MIN
    EXPECT_EQ(BOTH(dev, eadouble, -2147483648.0), BOTH(dev, ead, INT_MIN));
    // The literal is cut after \xE9 because a hexadecimal escape takes every hex digit that
    // follows, and the next letter, e, is one.
    EXPECT_EQ(BOTH(dev, neadouble, -0.9), std::string("entr\xE9" "e analogique 0"));
    EXPECT_EQ(BOTH(dev, neadouble, 3.0), std::string());
    EXPECT_EQ(BOTH(dev, nsadouble, 0.0), std::string("SA 0 (volts)"));
    EXPECT_EQ(BOTH(dev, nsadouble, 1.0), std::string());

    EXPECT_EQ(BOTH(dev, sadouble, 0.5, 3.25), 3.25);
    EXPECT_EQ(BOTH(dev, rsad, 0), 3.25);
    // Output 1 does not exist: the write answers -777, and the read after it finds 3.25 still in
    // output 0.
    EXPECT_EQ(BOTH(dev, sadouble, 1.0, 8.0), -777.0);
    EXPECT_EQ(BOTH(dev, rsad, 0), 3.25);
    // This value needs 28 significant bits and binary32 has 24, so any passage through a float
    // would give back 16777218.
    EXPECT_EQ(BOTH(dev, sadouble, 0.0, 16777217.125), 16777217.125);  // never rounded
    EXPECT_EQ(BOTH(dev, rsad, 0), 16777217.125);
}

TEST(RealForms, BinaryFormsAnswerIntegersAsReals) {
    EXPECT_EQ(BOTH(dev, ebdouble, 1.0), 1.0);
    EXPECT_EQ(BOTH(dev, ebdouble, 1.99), 1.0);
    // Binary inputs refuse a channel on either side of the range, with a positive 777, unlike the
    // analog ones, which compute an answer for -1.
    EXPECT_EQ(BOTH(dev, ebdouble, 2.0), 777.0);
    EXPECT_EQ(BOTH(dev, ebdouble, -1.0), 777.0);
    EXPECT_EQ(BOTH(dev, nebdouble, 0.5), std::string("EB fictive 0"));
    EXPECT_EQ(BOTH(dev, nsbdouble, 3.9), std::string("Relais 3"));
    EXPECT_EQ(BOTH(dev, nsbdouble, 4.0), std::string());

    // The result is the truncated value, whatever the channel; the relay holds 1 when that value
    // is not zero. So -1.2 answers -1 and stores 1, while 0.99 answers 0 and stores 0. `relay` is
    // the one read back, which for a channel out of range is a relay that must not have moved.
    const struct { double channel, value, result; std::int32_t relay, stored; } writes[] = {
        {3.9, 1.0, 1.0, 3, 1}, {0.0, 0.4, 0.0, 0, 0}, {0.0, 1.0, 1.0, 0, 1},
        {0.0, -1.2, -1.0, 0, 1}, {0.0, 2.7, 2.0, 0, 1}, {3.0, 0.99, 0.0, 3, 0},
        // A channel out of range with a value in range, and the reverse.
        {0.0, 0.0, 0.0, 0, 0}, {std::nan(""), 5.5, 5.0, 0, 1}, {3.0, 1.0, 1.0, 3, 1},
        {1e10, 0.0, 0.0, 3, 1}, {-inf, 0.0, 0.0, 0, 1}, {3.0, std::nan(""), 0.0, 3, 0},
        {2.0, -3e9, double(INT_MIN), 2, 1},
    };
    // The order of the rows matters: 1e10 saturates to a channel with no relay, and relay 3 must
    // still hold the 1 of the row before; -inf must likewise leave relay 0 at the 1 that the NaN
    // channel, read as 0, stored.
    for (const auto& w : writes) {
        EXPECT_EQ(BOTH(dev, sbdouble, w.channel, w.value), w.result) << w.channel << " " << w.value;
        EXPECT_EQ(BOTH(dev, rsb, w.relay), w.stored) << w.channel << " " << w.value;
    }
}

// A text is read as far as it makes a number, then truncated to a channel: "1abc" and "1.9" are
// channel 1, "abc" is channel 0. The answer is shown through binary32: for -2147483648 the size
// 11918534246.4 becomes 11918534656, floats being 1024 apart there.
TEST(TextForms, ValueResults) {
    // The two families differ in calling convention, so each row carries a pointer of each type.
    const struct { const char* (AF_STDCALL* std_form)(const char*);
                   const char* (AF_CDECL* c_form)(const char*);
                   const char* argument; const char* text; } cases[] = {
        {dev.std.eadstr, dev.c.eadstr, "0", "0.000000"},
        {dev.std.eadstr, dev.c.eadstr, "1", "-5.550000"},
        {dev.std.eadstr, dev.c.eadstr, " 1", "-5.550000"},
        {dev.std.eadstr, dev.c.eadstr, "1.9", "-5.550000"},
        {dev.std.eadstr, dev.c.eadstr, "1abc", "-5.550000"},
        {dev.std.eadstr, dev.c.eadstr, "2", "-11.100000"},
        {dev.std.eadstr, dev.c.eadstr, "3", "-777.000000"},
        {dev.std.eadstr, dev.c.eadstr, "-1", "5.550000"},
        {dev.std.eadstr, dev.c.eadstr, "abc", "0.000000"},
        {dev.std.eadstr, dev.c.eadstr, "", "0.000000"},
        {dev.std.eadstr, dev.c.eadstr, nullptr, "0.000000"},  // a null text reads as empty
        {dev.std.eadstr, dev.c.eadstr, "-2147483648", "-11918534656.000000"},
        {dev.std.ebstr, dev.c.ebstr, "1", "1.000000"},
        {dev.std.ebstr, dev.c.ebstr, "-0.5", "0.000000"},
        {dev.std.ebstr, dev.c.ebstr, "-1", "777.000000"},
        {dev.std.ebstr, dev.c.ebstr, "5", "777.000000"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(test::both(c.std_form, c.c_form, c.argument), std::string(c.text))
            << (c.argument ? c.argument : "(null)");
}

// Two results are checked for each write: the text, rounded to binary32, and the stored double,
// which is not. The fixed form is used up to 39 characters: -1e31 becomes 31 digits in binary32,
// plus a sign, a point and six decimals, exactly 39; one digit more turns to %e.
TEST(TextForms, WritesStoreTheReadingInFull) {
    const struct { const char* channel; const char* value; const char* text; double stored; } cases[] = {
        {"0", "0.25", "0.250000", 0.25},
        {"0", "16777217", "16777216.000000", 16777217.0},  // shown as binary32, kept exact
        {"0", "0.1", "0.100000", 0.1},
        {"0", "-0", "-0.000000", -0.0},
        {"0", "1e-40", "0.000000", 1e-40},
        {"0", "-1e-40", "-0.000000", -1e-40},
        {"0", "0.0078125", "0.007812", 0.0078125},  // ties go to even, on the exact value
        {"0", "0.0234375", "0.023438", 0.0234375},
        {"0", "99999995e24", "99999993646728794492579249913856.000000", 99999995e24},
        {"0", "-1e31", "-9999999848243207295109594873856.000000", -1e31},  // 39: fits
        {"0", "-1.000001e31", "-1.000001e+31", -1.000001e31},  // past 39 characters: %e
        {"0", "1e32", "1.000000e+32", 1e32},
        {"0", "9.9999999e31", "1.000000e+32", 9.9999999e31},  // rounds up to 10^32 in binary32
        {"0", "-3.4e38", "-3.400000e+38", -3.4e38},
        {"0", "3.4028235e38", "3.402823e+38", 3.4028235e38},
        {"0", "1e39", "inf", 1e39},  // past binary32: no overflow trap, stored in full
        {"0", "-1e39", "-inf", -1e39},
        {"0", "1e400", "inf", inf},
        {" 0.7", "2,5", "2.000000", 2.0},
        {nullptr, nullptr, "0.000000", 0.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(null)");
        EXPECT_EQ(BOTH(dev, sadstr, c.channel, c.value), std::string(c.text));
        // Compared by bits, so that -0 keeps its sign and 1e-40, shown as 0.000000, is seen to be
        // stored whole.
        EXPECT_EQ(bits_of(BOTH(dev, rsad, 0)), bits_of(c.stored));
    }
    EXPECT_EQ(BOTH(dev, sadstr, "1", "5"), std::string("-777.000000"));
    // The 0.0 expected is what the table's last row, two null texts, stored; a row added after it
    // would change this value.
    EXPECT_EQ(BOTH(dev, rsad, 0), 0.0);  // the refused write stored nothing

    EXPECT_EQ(BOTH(dev, sbstr, "2", "1"), std::string("1.000000"));
    EXPECT_EQ(BOTH(dev, rsb, 2), 1);
    EXPECT_EQ(BOTH(dev, sbstr, "0", "0.4"), std::string("0.000000"));
    EXPECT_EQ(BOTH(dev, rsb, 0), 0);
    EXPECT_EQ(BOTH(dev, sbstr, "0", "2.7"), std::string("2.000000"));
    EXPECT_EQ(BOTH(dev, rsb, 0), 1);
    // Puts relay 0 back to 0, so that the 1 read below can come only from the write of 16777217.
    EXPECT_EQ(BOTH(dev, sbstr, "0", "0"), std::string("0.000000"));
    EXPECT_EQ(BOTH(dev, sbstr, "0", "16777217"), std::string("16777216.000000"));
    EXPECT_EQ(BOTH(dev, rsb, 0), 1);
    EXPECT_EQ(BOTH(dev, sbstr, "7", "-3"), std::string("-3.000000"));  // any channel
    EXPECT_EQ(BOTH(dev, sbstr, "0", "1e10"), std::string("2147483648.000000"));  // saturated, then binary32
}

TEST(TextForms, NamesAreReturnedUnchanged) {
    EXPECT_EQ(BOTH(dev, neadstr, "2"), dev.std.nead(2));
    EXPECT_EQ(BOTH(dev, nsadstr, "0"), dev.std.nsad(0));
    EXPECT_EQ(BOTH(dev, nsbstr, "3"), dev.std.nsb(3));
    EXPECT_EQ(BOTH(dev, nebstr, "1"), dev.std.neb(1));
    EXPECT_EQ(BOTH(dev, nsbstr, "1"), std::string("Relais 1"));
    EXPECT_EQ(BOTH(dev, nebstr, "9"), std::string());
    // A text with no number in it reads as 0, as a null one does, and so names channel 0.
    EXPECT_EQ(BOTH(dev, nsadstr, "x"), std::string("SA 0 (volts)"));
    EXPECT_EQ(BOTH(dev, neadstr, nullptr), dev.std.nead(0));
}

// Both sides of the pointer comparisons are const char*, so EXPECT_EQ compares addresses: every
// form answers in the same buffer. What `kept` points to changes with each call, and a caller must
// copy a text it wants to keep.
TEST(TextForms, OneResultTextSharedByEveryFormAndFamily) {
    const char* kept = dev.std.eadstr("1");
    EXPECT_EQ(std::string(kept), "-5.550000");
    EXPECT_EQ(dev.c.ebstr("1"), kept);
    EXPECT_EQ(std::string(kept), "1.000000");
    EXPECT_EQ(dev.std.sbstr("9", "42"), kept);
    EXPECT_EQ(std::string(kept), "42.000000");
    EXPECT_EQ(dev.c.sadstr("0", "-3.4e38"), kept);
    EXPECT_EQ(std::string(kept), "-3.400000e+38");
}

// What the parse reads, bit for bit, on every platform.
TEST(TextForms, TheParseReadsTheDecimalGrammarOnly) {
    // An exponent without digits is dropped ("1e" is 1), and a sign without digits gives positive
    // zero, unlike "-0". Hexadecimal stops after its first 0. 9007199254740993 is 2^53 + 1, a tie
    // that goes to even, yet a 1 nineteen decimals further on tips it upward, so no digit may be
    // ignored. The rows near 1.797e308 and 2.47e-324 sit on either side of rounding to infinity
    // and to zero.
    const struct { const char* text; std::uint64_t bits; } cases[] = {
        {"0", 0x0000000000000000}, {"-0", 0x8000000000000000},
        {"  \t\n\v\f\r5", 0x4014000000000000}, {"+.5", 0x3FE0000000000000},
        {"-.5e1", 0xC014000000000000}, {"1e", 0x3FF0000000000000},
        {"1e+", 0x3FF0000000000000}, {"1E-", 0x3FF0000000000000},
        {"1.e2", 0x4059000000000000}, {".", 0}, {"-", 0}, {"+", 0}, {"e5", 0},
        {"- 1", 0}, {"2,5", 0x4000000000000000},
        {"1e0000000000000000000000001", 0x4024000000000000},
        {"0x2", 0}, {"0X1p3", 0}, {"inf", 0}, {"-infinity", 0}, {"nan", 0}, {"NAN(1)", 0},
        {"0.1", 0x3FB999999999999A},
        {"3.14159265358979323846264338327950288", 0x400921FB54442D18},
        {"9007199254740993", 0x4340000000000000},  // halfway: to even
        {"9007199254740993.0000000000000000001", 0x4340000000000001},
        {"1.7976931348623157e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623158e308", 0x7FEFFFFFFFFFFFFF},
        {"1.7976931348623159e308", 0x7FF0000000000000},
        {"1e400", 0x7FF0000000000000}, {"-1e400", 0xFFF0000000000000},
        {"1e999999999999999999999", 0x7FF0000000000000},
        {"1e-400", 0x0000000000000000}, {"-1e-400", 0x8000000000000000},
        {"1e-999999999999999999999", 0x0000000000000000},
        {"4.9406564584124654e-324", 0x0000000000000001},
        {"2.4703282292062328e-324", 0x0000000000000001},
        {"2.4703282292062327e-324", 0x0000000000000000},
        {"2.2250738585072011e-308", 0x000FFFFFFFFFFFFF},
        {"123456789012345678901234.e3", 0x455987BF7C563CAA},
        {"0.000000000000000000000000000000000000000000000000001e51", 0x3FF0000000000000},
        {"00000000000000000000000000000000000012.5", 0x4029000000000000},
        {"7e22", 0x44ADA56A4B0835C0}, {"7e23", 0x44E287626EE52198},
        {"9007199254740992e22", 0x47D0F0CF064DD592}, {"123e30", 0x469841E9BD604769},
    };
    for (const auto& c : cases) EXPECT_EQ(bits_of(reading_of(c.text)), c.bits) << c.text;

    std::string long_text = "1" + std::string(300, '0') + "1e-302";  // 302 digits
    // The text is worth 0.1 + 1e-302, whose nearest double is that of 0.1; the integer before the
    // exponent, about 1e301, must be scaled back without loss.
    EXPECT_EQ(bits_of(reading_of(long_text.c_str())), 0x3FB999999999999Au);
}

// A host that sets a locale with a decimal comma changes nothing.
TEST(TextForms, TheHostsLocaleChangesNothing) {
    const char* french = nullptr;
    // Locale names differ between systems, so the first one accepted is used; setlocale returns
    // null and changes nothing for the others.
    for (const char* name : {"French", "fr_FR.UTF-8", "fr_FR.utf8", "fr_FR", "de_DE.UTF-8"})
        if (std::setlocale(LC_ALL, name)) {
            french = name;
            break;
        }
    if (!french) GTEST_SKIP() << "no locale with a decimal comma on this machine";
    // A parse that followed the locale would read 2.5 here, and a print that followed it would
    // write a comma.
    EXPECT_EQ(BOTH(dev, sadstr, "0", "2,5"), std::string("2.000000"));
    EXPECT_EQ(BOTH(dev, sadstr, "0", "0.25"), std::string("0.250000"));
    EXPECT_EQ(BOTH(dev, eadstr, "1,9"), std::string("-5.550000"));
    // The locale belongs to the whole process, so it is set back to the one a program starts in;
    // the EXPECT checks above do not stop the test before this line.
    std::setlocale(LC_ALL, "C");
}

}  // namespace
