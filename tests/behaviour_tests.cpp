// What the device answers, through both exported families.
#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <string>

#include "tests/device.h"

namespace {

// Compares the loaded device's answers with fixed tables of values, names and bit patterns. A
// check through BOTH calls the std export, then its _c twin, expects equal answers and hands back
// the second one for comparison with the table. Outputs and relays keep what was written and the
// tests share one device, so a test that relies on an earlier value reads it first instead of
// assuming a starting state.
const test::Device& dev = test::shared_device();

double real_of(std::uint64_t bits) { return std::bit_cast<double>(bits); }
using test::bits_of;

const std::string empty;
// The literals are split after \xE9 and \xB0 because a hex escape takes in every hex digit that
// follows: the e or C would otherwise become part of the escape.
const std::string analog_names[] = {"entr\xE9" "e analogique 0", "EA 1 (volts)",
                                    "temp\xE9" "rature \xB0" "C"};
const std::string relay_names[] = {"Relais 0", "Relais 1", "Relais 2", "Relais 3"};

TEST(Exports, EveryNameOfBothFamiliesResolves) {
    ASSERT_TRUE(dev.missing.empty()) << "missing:" << dev.missing;
}

TEST(Identity, TextsAreTheDevicesOwnBytes) {
    // The std::string makes this a comparison of text; two plain char pointers would be compared
    // by address.
    EXPECT_EQ(BOTH(dev, titre), std::string("Appareil fictif"));
    EXPECT_EQ(BOTH(dev, detail),
              std::string("Appareil fictif, DLL programm\xE9" "e en Borland C++ par "
                          "J. Brevanne, le 19 nov 2002"));
}

TEST(AnalogInputs, IntegerForm) {
    const struct { std::int32_t channel, value; } cases[] = {
        {0, 0}, {1, 3}, {2, 6}, {3, 777}, {4, 777}, {INT_MAX, 777},
        {-1, -3}, {-5, -15},
        {-715827883, 2147483647},  // 3·n wraps in two's complement
        {INT_MIN, INT_MIN},
    };
    // Channel -715827883 gives -2147483649, one below the 32-bit range, which wraps to 2147483647.
    for (const auto& c : cases) EXPECT_EQ(BOTH(dev, ea, c.channel), c.value) << c.channel;
}

TEST(AnalogInputs, RealFormIsTheBinary64Product) {
    const struct { std::int32_t channel; std::uint64_t bits; } cases[] = {
        {0, 0x0000000000000000},   // +0.0: the integer is negated, not the real
        {1, 0xC016333333333333},   // nearest -5.55
        {2, 0xC026333333333333},   // exactly twice that: -11.1
        {3, bits_of(-777.0)},
        {INT_MAX, bits_of(-777.0)},
        {-1, 0x4016333333333333},  // 5.55
        {-3, 0x4030A66666666666},  // 3.0 × 5.55 rounded once
        {-2147483647, 0x420633333306CCCD},
        {INT_MIN, 0xC206333333333333},  // -n is n itself: the one negative result
    };
    for (const auto& c : cases)
        EXPECT_EQ(bits_of(BOTH(dev, ead, c.channel)), c.bits) << c.channel;

    // The product, rounded once to nearest, over a sweep of the channels
    // below 3 (every one of them agreed when this was written).
    const double volts_per_step = std::bit_cast<double>(0x4016333333333333ull);
    // Steps by 4093 from INT_MIN, so it makes 524673 calls and ends at channel -1152; channels 0
    // to 2 are covered by the table above.
    for (std::int64_t channel = INT_MIN; channel < 3; channel += 4093) {
        // Negates in unsigned arithmetic because negating INT_MIN as a signed integer overflows,
        // which is undefined; here it stays INT_MIN. Channel 0 gives integer 0 and so +0.0, where
        // negating the real would give -0.0.
        const auto negated = static_cast<std::int32_t>(0u - static_cast<std::uint32_t>(channel));
        // ASSERT stops at the first wrong channel, so one error does not print half a million
        // failures.
        ASSERT_EQ(bits_of(dev.std.ead(std::int32_t(channel))), bits_of(negated * volts_per_step)) << channel;
    }
}

TEST(AnalogInputs, NamesInBothForms) {
    for (std::int32_t channel = 0; channel < 3; ++channel) {
        EXPECT_EQ(BOTH(dev, nea, channel), analog_names[channel]);
        EXPECT_EQ(BOTH(dev, nead, channel), analog_names[channel]);
    }
    // Names stop at both ends of 0 to 2, although negative channels still have values: ea answers
    // -3 for channel -1, whose name is empty.
    for (std::int32_t channel : {3, 4, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(BOTH(dev, nea, channel), empty) << channel;
        EXPECT_EQ(BOTH(dev, nead, channel), empty) << channel;
    }
    const unsigned char temperature[] = {0x74, 0x65, 0x6D, 0x70, 0xE9, 0x72, 0x61,
                                         0x74, 0x75, 0x72, 0x65, 0x20, 0xB0, 0x43, 0};
    // Compares all 15 bytes, the terminator included, against numbers that do not depend on how
    // the literals above are written.
    EXPECT_EQ(std::memcmp(dev.std.nea(2), temperature, sizeof temperature), 0);
}

TEST(BinaryInputs, StatesAndNames) {
    const struct { std::int32_t channel, state; const char* name; } cases[] = {
        {0, 0, "EB fictive 0"}, {1, 1, "EB fictive 1"}, {2, 777, ""},
        {-1, 777, ""}, {INT_MIN, 777, ""}, {INT_MAX, 777, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(BOTH(dev, eb, c.channel), c.state) << c.channel;
        EXPECT_EQ(BOTH(dev, neb, c.channel), std::string(c.name)) << c.channel;
    }
}

TEST(AnalogOutput, IntegerWritesAreRememberedAlone) {
    // Kept so that the integer writes can be shown not to touch the real memory, whatever an
    // earlier test left there.
    const double real_before = dev.std.rsad(0);
    EXPECT_EQ(BOTH(dev, sa, 0, 42), 42);
    EXPECT_EQ(BOTH(dev, rsa, 0), 42);
    EXPECT_TRUE(test::same(BOTH(dev, rsad, 0), real_before));  // an independent memory

    for (std::int32_t channel : {1, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(BOTH(dev, sa, channel, 5), 777) << channel;
        EXPECT_EQ(BOTH(dev, rsa, channel), 777) << channel;
        EXPECT_EQ(BOTH(dev, nsa, channel), empty) << channel;
    }
    EXPECT_EQ(BOTH(dev, rsa, 0), 42);  // refused writes left it alone

    // A stored 777 reads like a refusal; only the name tells them apart.
    EXPECT_EQ(BOTH(dev, sa, 0, 777), 777);
    EXPECT_EQ(BOTH(dev, rsa, 0), 777);
    EXPECT_EQ(BOTH(dev, nsa, 0), std::string("sortie analogique"));
    EXPECT_EQ(BOTH(dev, sa, 0, INT_MIN), INT_MIN);
    EXPECT_EQ(BOTH(dev, rsa, 0), INT_MIN);
}

TEST(AnalogOutput, RealWritesKeepEveryBit) {
    const std::int32_t integer_before = dev.std.rsa(0);
    const std::uint64_t values[] = {
        bits_of(-2.5), 0x8000000000000000 /* -0.0 */, 0x0000000000000001 /* subnormal */,
        0x7FF0000000000000 /* inf */, 0x7FF8000000000123 /* quiet NaN, payload */,
        bits_of(-777.0), 0x4016333333333333,
    };
    // Compares bits because a NaN never equals itself and -0.0 equals +0.0, so == would fail on
    // the first and miss a change in the second. The last value must stay last: it is the one
    // expected after the refused writes below.
    for (std::uint64_t v : values) {
        EXPECT_EQ(bits_of(BOTH(dev, sad, 0, real_of(v))), v) << std::hex << v;
        EXPECT_EQ(bits_of(BOTH(dev, rsad, 0)), v) << std::hex << v;
    }
    for (std::int32_t channel : {1, -1, INT_MIN}) {
        EXPECT_EQ(BOTH(dev, sad, channel, 3.0), -777.0) << channel;
        EXPECT_EQ(BOTH(dev, rsad, channel), -777.0) << channel;
        EXPECT_EQ(BOTH(dev, nsad, channel), empty) << channel;
    }
    EXPECT_EQ(bits_of(BOTH(dev, rsad, 0)), 0x4016333333333333u);
    EXPECT_EQ(BOTH(dev, rsa, 0), integer_before);
    EXPECT_EQ(BOTH(dev, nsad, 0), std::string("SA 0 (volts)"));
}

TEST(Relays, WriteAnswersTheValueAndStoresOnOrOff) {
    const struct { std::int32_t channel, value, stored; } cases[] = {
        {2, 5, 1}, {2, 0, 0}, {0, 1, 1}, {3, -1, 1}, {1, INT_MIN, 1}, {0, 0, 0},
    };
    // Writing 5 to relay 2 answers 5 but reads back 1; writing 0 then reads back 0. Negative
    // values count as on.
    for (const auto& c : cases) {
        EXPECT_EQ(BOTH(dev, sb, c.channel, c.value), c.value);
        EXPECT_EQ(BOTH(dev, rsb, c.channel), c.stored) << c.channel << " " << c.value;
    }
    std::int32_t before[4];
    // Taken after the table, which leaves relays 1 and 3 on and 0 and 2 off, so the refused writes
    // are checked against both states.
    for (std::int32_t r = 0; r < 4; ++r) before[r] = dev.std.rsb(r);
    for (std::int32_t channel : {4, -1, INT_MIN, INT_MAX}) {
        EXPECT_EQ(BOTH(dev, sb, channel, 5), 5) << channel;  // answered, never stored
        EXPECT_EQ(BOTH(dev, sb, channel, 0), 0) << channel;
        EXPECT_EQ(BOTH(dev, rsb, channel), 777) << channel;
        EXPECT_EQ(BOTH(dev, nsb, channel), empty) << channel;
    }
    for (std::int32_t r = 0; r < 4; ++r) {
        EXPECT_EQ(dev.std.rsb(r), before[r]) << r;
        EXPECT_EQ(BOTH(dev, nsb, r), relay_names[r]);
    }
}

TEST(Names, AreTheLibrarysOwnStorage) {
    // A name is the same pointer every time: the host may keep it.
    EXPECT_EQ(dev.std.nea(1), dev.c.nea(1));
    // These compare addresses, not characters: both families must hand out the same storage.
    EXPECT_EQ(dev.std.nsb(3), dev.c.nsb(3));
    // A channel out of range still gets a pointer to an empty text, never null.
    EXPECT_NE(dev.std.nea(9), nullptr);
    EXPECT_NE(dev.c.nsa(9), nullptr);
}

}  // namespace
