// The scenario library as a host meets it: each function, variable, form
// and fault of a scenario, read through the exports and compared with
// values worked out here from their definitions in docs/scenario.md.
#include <algorithm>
#include <bit>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <random>
#include <vector>

#include "host/invoke.h"
#include "tests/scenario_fixture.h"

namespace {

using test::bits_of;
using test::Followed;

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();

// The same real, NaN included; a C library's function within 2 units in
// the last place.
bool same_value(double a, double b, bool from_c_library) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (!from_c_library || a == b) return a == b;
    return std::fabs(a - b) <= 2 * std::fabs(std::nextafter(b, inf) - b);
}

// The value text of the text forms: the value rounded to binary32, "%f".
std::string value_text(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%f", double(float(value)));
    return text;
}

struct FunctionCase {
    const char* expression;
    double (*expected)(double t, double n);
    bool from_c_library = false;
};

// Read at calls 1 to 12, a quarter of a second apart: t runs 0 to 2.75.
TEST(Functions, EachAgainstItsDefinition) {
    const FunctionCase cases[] = {
        {"t", [](double t, double) { return t; }},
        {"n", [](double, double n) { return n; }},
        {"2.5 + 0.5*t", [](double t, double) { return 2.5 + t / 2; }},
        {"pi", [](double, double) { return 3.141592653589793; }},
        {"step(1)", [](double t, double) { return t < 1 ? 0.0 : 1.0; }},
        {"ramp(2, 10, 2)", [](double t, double) { return t >= 2 ? 10 : 2 + 4 * t; }},
        {"ramp(10, 2, 2)", [](double t, double) { return t >= 2 ? 2 : 10 - 4 * t; }},
        {"ramp(1, 5, 0)", [](double, double) { return 5.0; }},
        {"square(1)", [](double t, double) { return std::fmod(t, 1.0) < 0.5 ? 1.0 : 0.0; }},
        {"square(2)", [](double t, double) { return std::fmod(t, 2.0) < 1 ? 1.0 : 0.0; }},
        {"saw(2)", [](double t, double) { return std::fmod(t, 2.0) / 2; }},
        {"square(0)", [](double, double) { return nan; }},
        {"saw(-1)", [](double, double) { return nan; }},
        {"clamp(t, 0.5, 1.5)", [](double t, double) { return std::clamp(t, 0.5, 1.5); }},
        {"min(t, 1)", [](double t, double) { return std::min(t, 1.0); }},
        {"max(t, 1, 0.5)", [](double t, double) { return std::max(t, 1.0); }},
        {"sin(t)", [](double t, double) { return std::sin(t); }, true},
        {"cos(2*pi*t/2)", [](double t, double) { return std::cos(3.141592653589793 * t); }, true},
        {"exp(-t)", [](double t, double) { return std::exp(-t); }, true},
        {"t^2", [](double t, double) { return t * t; }},
        {"t > 1 ? 10 : 20", [](double t, double) { return t > 1 ? 10.0 : 20.0; }},
        {"1/(t - 0.5)", [](double t, double) { return 1 / (t - 0.5); }},  // inf at 0.5: answered as it is
        {"1e400 - t", [](double, double) { return inf; }},
        // The remainder of the sign of a: exact, so std::fmod's on every platform.
        {"(0.75 - t) % 0.5", [](double t, double) { return std::fmod(0.75 - t, 0.5); }},
        {"2*t % 1.5 + 1", [](double t, double) { return std::fmod(2 * t, 1.5) + 1; }},
        {"mod(-t, 0.75)", [](double t, double) { return std::fmod(-t, 0.75); }},
        // Held at both ends, linear between the points.
        {"interp(t, 0.5, 10, 1.5, 30, 2, 0)",
         [](double t, double) { return t <= 0.5 ? 10 : t <= 1.5 ? 10 + 20 * (t - 0.5) : t < 2 ? 30 - 60 * (t - 1.5) : 0; }},
        {"interp(t, -1, 2, 1, 4)", [](double t, double) { return t < 1 ? 3 + t : 4.0; }},
        // The y of the last point at or before x, the first y before it.
        {"steps(t, 1, 5, 2, 7, 2.5, -1)", [](double t, double) { return t < 2 ? 5 : t < 2.5 ? 7 : -1.0; }},
        // What the input itself last answered: 0 before its first read.
        {"analog(0) + 1", [](double, double n) { return n; }},
        {"analog(3) + binary(2) + binary(-1)", [](double, double) { return nan; }},  // no such inputs
    };
    for (const FunctionCase& c : cases) {
        SCOPED_TRACE(c.expression);
        Followed f("functions", test::analog_scenario(c.expression, "0.25"));
        for (int n = 1; n <= 12; ++n) {
            const double t = (n - 1) * 0.25;
            const double read = f.device.std.ead(0);
            EXPECT_TRUE(same_value(read, c.expected(t, n), c.from_c_library))
                << "t = " << t << ": " << read << ", not " << c.expected(t, n);
        }
    }
}

// Each read answers in the form of the export called, from the same value:
// the integer forms its truncation, the text forms its value text.
TEST(Forms, AnalogInputAnswersEachFormFromItsValue) {
    Followed f("analog-forms", test::analog_scenario("3*t - 2.5", "0.5"));
    const auto& d = f.device;
    const auto value = [](int n) { return 3 * ((n - 1) * 0.5) - 2.5; };
    int n = 0;
    EXPECT_EQ(d.std.ea(0), std::int32_t(value(++n)));    // -2.5: -2
    EXPECT_EQ(d.c.ea(0), std::int32_t(value(++n)));      // -1
    EXPECT_EQ(d.c.ead(0), value(++n));                   // 0.5
    EXPECT_EQ(d.std.eadouble(0.9), value(++n));          // channel 0.9 is channel 0
    EXPECT_EQ(std::string(d.c.eadstr("0")), value_text(value(++n)));
    EXPECT_EQ(std::string(d.std.eadstr(" 0.5")), value_text(value(++n)));
    EXPECT_EQ(d.std.ea(0), std::int32_t(value(++n)));
    // Names and the channels it does not cover are the device's.
    EXPECT_EQ(std::string(d.std.nea(0)), "entr\xE9" "e analogique 0");
    EXPECT_EQ(d.std.ea(1), 3);
    EXPECT_EQ(bits_of(d.std.ead(2)), 0xC026333333333333u);
    EXPECT_EQ(d.std.ea(3), 777);
    EXPECT_EQ(d.std.ead(-1), 5.55);
    EXPECT_EQ(d.c.ea(INT_MIN), INT_MIN);
    EXPECT_EQ(d.std.eb(2), 777);
}

TEST(Forms, BinaryInputAnswersOneForANonZeroValue) {
    Followed f("binary-forms", "clock: calls 0.5\ninputs:\n  binary:\n    1: t - 1\n");
    const auto& d = f.device;
    // t - 1: -1, -0.5, 0, 0.5, 1, 1.5, 2
    EXPECT_EQ(d.std.eb(1), 1);
    EXPECT_EQ(d.c.ebdouble(1.0), 1.0);
    EXPECT_EQ(d.std.eb(1), 0);
    EXPECT_EQ(std::string(d.std.ebstr("1")), "1.000000");
    EXPECT_EQ(d.c.eb(1), 1);
    EXPECT_EQ(d.std.ebdouble(1.5), 1.0);
    EXPECT_EQ(d.std.eb(1), 1);
    EXPECT_EQ(d.std.eb(0), 0);  // the device's
    EXPECT_EQ(std::string(d.std.neb(1)), "EB fictive 1");
}

TEST(Forms, IntegerExpressionReadsTheValueJustRead) {
    Followed f("integer", "clock: calls 1\ninputs:\n  analog:\n    2: {value: 2.5*t, integer: 100*prev + n}\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.ead(2), 0.0);
    EXPECT_EQ(d.std.ea(2), 250 + 2);   // 2.5 at call 2
    EXPECT_EQ(d.c.ea(2), 500 + 3);
    EXPECT_EQ(d.std.ead(2), 7.5);
    EXPECT_EQ(std::string(d.std.eadstr("2")), "10.000000");
}

// A constant answers in every form as an expression that computes would,
// the integer forms through an integer: that varies, and under its faults.
TEST(Forms, AConstantAnswersAsAnyExpression) {
    Followed f("constant", "clock: calls 1\ninputs:\n  analog:\n    0: {value: 2.5, integer: 100*prev + n}\n"
                           "    1: 7.75\n    2: 1e400\n  binary:\n    0: 0.5\n    1: 0\n"
                           "faults:\n  - {input: analog 1, from: 3, to: 4, stuck: -1}\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.ea(0), 250 + 1);
    EXPECT_EQ(d.c.ea(0), 250 + 2);
    EXPECT_EQ(d.std.ead(1), 7.75);
    EXPECT_EQ(d.std.ead(1), -1.0);  // t = 3: stuck
    EXPECT_EQ(d.std.ea(1), 7);
    EXPECT_EQ(std::string(d.std.eadstr("1")), "7.750000");
    EXPECT_EQ(d.std.ead(2), std::numeric_limits<double>::infinity());
    EXPECT_EQ(d.std.ea(2), std::numeric_limits<std::int32_t>::max());
    EXPECT_EQ(d.std.eb(0), 1);
    EXPECT_EQ(d.std.ebdouble(0), 1.0);
    EXPECT_EQ(std::string(d.std.ebstr("0")), "1.000000");
    EXPECT_EQ(d.c.eb(1), 0);
}

// prev is the value of the input's last read and dt the time since it, so
// that prev + dt integrates the same however often the host reads.
TEST(Variables, PrevAndDtFollowTheReadsOfTheirInput) {
    Followed f("prev-dt", "clock: calls 0.125\ninputs:\n  analog:\n"
                          "    0: {value: prev + dt, initial: 5}\n    1: dt\n    2: {value: prev + 1, initial: -1}\n");
    const auto& d = f.device;
    // Calls 1 to 9 at t = 0, 0.125, ...; the others pass the time.
    const struct { int call; int channel; double value; } reads[] = {
        {1, 0, 5.0}, {2, 1, 0.125}, {3, 2, 0.0}, {4, 0, 5.375}, {5, 2, 1.0},
        {8, 0, 5.875}, {9, 1, 0.875}, {9 + 8, 0, 7.0},
    };
    int call = 0;
    for (const auto& r : reads) {
        while (++call < r.call) d.std.titre();
        EXPECT_EQ(d.std.ead(r.channel), r.value) << "call " << r.call << ", channel " << r.channel;
    }
}

TEST(Variables, OutputsAreWhatTheHostWrote) {
    Followed f("outputs", "inputs:\n  analog:\n    0: sa() + 10*sad() + 100*relay(2) + 1000*relay(3)\n"
                          "    1: relay(4)\n  binary:\n    0: relay(1)\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.ead(0), 0.0);
    d.std.sa(0, 3);
    d.c.sadstr("0", "0.5");
    d.std.sb(2, 7);
    EXPECT_EQ(d.std.ead(0), 108.0);
    EXPECT_EQ(d.std.eb(0), 0);
    d.std.sbdouble(1.0, 1.0);
    EXPECT_EQ(d.c.eb(0), 1);
    EXPECT_TRUE(std::isnan(d.std.ead(1)));  // there is no relay 4
    EXPECT_EQ(d.std.rsa(0), 3);             // the outputs are the device's own
    EXPECT_EQ(d.std.rsad(0), 0.5);
}

// Faults replace what an input answers for from <= t < to; an input the
// scenario does not give answers as the device does outside its faults.
TEST(Faults, ReplaceTheAnswerForTheirTime) {
    Followed f("faults", "clock: calls 1\ninputs:\n  analog:\n    0: {value: t, integer: 100*prev}\n"
                         "faults:\n"
                         "  - {input: analog 0, from: 2, to: 4, stuck: 2.5}\n"
                         "  - {input: analog 0, from: 4, to: 5, value: 1e39}\n"
                         "  - {input: analog 0, from: 5, to: 6, value: .nan}\n"
                         "  - {input: analog 0, from: 6, to: 7, absent: true}\n"
                         "  - {input: analog 1, from: 1, to: 2, stuck: -1.5}\n"
                         "  - {input: binary 1, to: 1, stuck: 0}\n"
                         "  - {input: binary 0, from: 8, absent: yes}\n");
    const auto& d = f.device;
    // Calls 1 to 10: t = 0 to 9.
    EXPECT_EQ(d.std.eb(1), 0);                           // t = 0: stuck, not the device's 1
    EXPECT_EQ(d.std.ead(1), -1.5);                       // 1: stuck, not the device's -5.55
    EXPECT_EQ(d.std.ead(0), 2.5);                        // 2: stuck
    EXPECT_EQ(d.std.ea(0), 250);                         // 3: stuck, through integer:
    EXPECT_EQ(std::string(d.std.eadstr("0")), "inf");    // 4: 1e39 as it is, past binary32
    EXPECT_TRUE(std::isnan(d.std.ead(0)));               // 5: NaN
    EXPECT_EQ(d.std.ead(0), -777.0);                     // 6: absent
    EXPECT_EQ(d.std.ea(0), 700);                         // 7: over
    EXPECT_EQ(d.std.ebdouble(0.0), 777.0);               // 8: absent
    EXPECT_EQ(d.std.ead(1), -5.55);                      // 9: the device's again
    EXPECT_EQ(d.std.eb(1), 1);
}

// A value given by a fault is answered as it is: the real forms with it,
// the integer forms with its truncation by the device's rule.
TEST(Faults, ValuesAreAnsweredAsTheyAre) {
    Followed f("fault-values", "clock: calls 1\nfaults:\n"
                               "  - {input: analog 0, from: 0, to: 3, value: 1e39}\n"
                               "  - {input: analog 0, from: 3, to: 5, value: -.inf}\n"
                               "  - {input: analog 0, from: 5, to: 7, value: nan}\n"
                               "  - {input: analog 0, from: 7, to: 9, absent: true}\n"
                               "  - {input: binary 1, from: 0, to: 1, value: 5}\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.eb(1), 5);                           // t = 0: not 0 or 1
    EXPECT_EQ(d.std.ea(0), INT_MAX);                     // 1
    EXPECT_EQ(d.std.eadouble(0.0), 1e39);                // 2
    EXPECT_EQ(d.std.ea(0), INT_MIN);                     // 3
    EXPECT_EQ(std::string(d.std.eadstr("0")), "-inf");   // 4
    EXPECT_EQ(d.std.ea(0), 0);                           // 5: NaN
    EXPECT_EQ(std::string(d.std.eadstr("0")), "nan");    // 6
    EXPECT_EQ(d.std.ea(0), 777);                         // 7
    EXPECT_EQ(std::string(d.c.eadstr("0")), "-777.000000");  // 8
    EXPECT_EQ(bits_of(d.std.ead(0)), 0u);                // 9: the device's
}

TEST(Latency, EachCallOfTheNameTakesAtLeastItsDuration) {
    Followed f("latency", "latency: {stdtitre: 30ms, eadstr: 20000us}\n");
    const auto& d = f.device;
    const struct { const char* name; double seconds; std::function<void()> call; } calls[] = {
        {"stdtitre", 0.030, [&] { d.std.titre(); }},
        {"_ceadstr", 0.020, [&] { d.c.eadstr("1"); }},
        {"stdeadstr", 0.020, [&] { d.std.eadstr("1"); }},
    };
    for (const auto& c : calls) {
        const auto start = std::chrono::steady_clock::now();
        c.call();
        EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), c.seconds)
            << c.name;
    }
    EXPECT_EQ(std::string(d.std.eadstr("1")), "-5.550000");
}

// The draws of noise() and uniform() as docs/scenario.md gives them,
// computed here with the C library's log: std::mt19937_64 seeded by
// std::seed_seq{seed's low 32 bits, its high 32 bits, the input's number},
// a uniform value from the top 53 bits of a draw, Marsaglia's polar method
// for a Gaussian one.
struct Draws {
    std::mt19937_64 generator;
    Draws(std::uint64_t seed, int input) : generator([&] {
        std::seed_seq s{std::uint32_t(seed), std::uint32_t(seed >> 32), std::uint32_t(input)};
        return std::mt19937_64(s);
    }()) {}
    double uniform() { return double(generator() >> 11) / 9007199254740992.0; }
    double gaussian() {
        for (;;) {
            const double u = 2 * uniform() - 1, v = 2 * uniform() - 1, s = u * u + v * v;
            if (s > 0 && s < 1) return u * std::sqrt(-2 * std::log(s) / s);
        }
    }
};

TEST(Random, DrawsAreTheDocumentedOnes) {
    Followed f("draws", "seed: 12345678901\ninputs:\n  analog:\n    1: noise(2)\n  binary:\n    0: uniform(-1, 1) > 0\n"
                        "    1: uniform(0, 1) > 2\n");
    Draws noise(12345678901, 1), uniform(12345678901, 3);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_TRUE(same_value(f.device.std.ead(1), 2 * noise.gaussian(), true)) << "draw " << i;
        ASSERT_EQ(f.device.std.eb(0), -1 + 2 * uniform.uniform() > 0 ? 1 : 0) << "draw " << i;
    }
}

// The same draws on every platform, to the bit: the first reads of the
// example's noise, as the three targets gave them when this was written.
TEST(Random, NoiseIsTheSameOnEveryPlatform) {
    Followed f("platforms", "seed: 7\ninputs:\n  analog:\n    0: noise(0.01)\n    2: uniform(0, 10)\n");
    const std::uint64_t expected[][2] = {{0xbf78a04558467d37, 0x40140760fbafd5d8},
                                         {0x3f90caf21f5b23b4, 0x3fc379d7214e9a28},
                                         {0x3f88ebdf365f0fb1, 0x3fde812596a2d310}};
    for (const auto& e : expected) {
        EXPECT_EQ(bits_of(f.device.std.ead(0)), e[0]);
        EXPECT_EQ(bits_of(f.device.std.ead(2)), e[1]);
    }
}

TEST(Random, NoiseIsGaussianAndUniformIsUniform) {
    Followed f("statistics", "inputs:\n  analog:\n    0: noise(2)\n    1: uniform(1, 3)\n");
    const int count = 20000;
    double sum = 0, squares = 0, within = 0, uniform_sum = 0;
    for (int i = 0; i < count; ++i) {
        const double x = f.device.std.ead(0);
        sum += x, squares += x * x, within += std::fabs(x) < 2;
        const double u = f.device.std.ead(1);
        ASSERT_TRUE(u >= 1 && u < 3) << u;
        uniform_sum += u;
    }
    const double mean = sum / count;
    EXPECT_NEAR(mean, 0, 0.05);  // 3.5 standard errors
    EXPECT_NEAR(std::sqrt(squares / count - mean * mean), 2, 0.04);
    EXPECT_NEAR(within / count, 0.6827, 0.012);
    EXPECT_NEAR(uniform_sum / count, 2, 0.02);
}

// Two runs of a scenario give the same answers, every form; another seed
// other ones.
TEST(Random, TwoRunsGiveTheSameAnswers) {
    const std::string scenario = "clock: calls 0.01\nseed: 99\ninputs:\n  analog:\n"
                                 "    0: 2.5 + 0.5*sin(2*pi*t/10) + noise(0.01)\n"
                                 "    1: {value: prev + dt*noise(1), initial: 0, integer: 1000*prev}\n"
                                 "  binary:\n    0: uniform(0, 1) > 0.5\n";
    auto run = [](const std::string& yaml) {
        Followed f("two-runs", yaml);
        std::vector<std::string> answers;
        for (int i = 0; i < 300; ++i) {
            answers.push_back(std::to_string(bits_of(f.device.std.ead(0))) + " " + std::to_string(f.device.c.ea(1)) +
                              " " + f.device.std.ebstr("0") + " " + f.device.c.eadstr("1"));
        }
        return answers;
    };
    const auto first = run(scenario);
    EXPECT_EQ(run(scenario), first);
    std::string other = scenario;
    other.replace(other.find("seed: 99"), 8, "seed: 98");
    EXPECT_NE(run(other), first);
}

// analog(k) and binary(k): the real value that input last answered the
// host, after its faults, before an integer form's truncation or a text;
// its initial:, else 0, before its first read; the device's value for an
// input the scenario leaves to the device.
TEST(Variables, AnInputReadsWhatAnotherLastAnswered) {
    Followed f("inputs", "clock: calls 1\ninputs:\n  analog:\n    0: {value: t*10, initial: 4}\n"
                         "    1: analog(0) + 0.5\n  binary:\n    0: analog(2)\n    1: 3*binary(0) - 3\n"
                         "faults:\n  - {input: analog 0, from: 3, to: 4, value: 1e39}\n"
                         "  - {input: analog 0, from: 7, to: 8, absent: true}\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.ead(1), 4.5);                         // t = 0: analog 0's initial:
    EXPECT_EQ(d.std.ead(0), 10.0);                        // 1
    EXPECT_EQ(d.c.ea(1), 10);                             // 2: 10.5
    EXPECT_EQ(d.std.ead(0), 1e39);                        // 3: the fault's value
    EXPECT_EQ(d.std.ead(1), 1e39 + 0.5);                  // 4
    EXPECT_EQ(std::string(d.std.eadstr("0")), "50.000000");  // 5
    EXPECT_EQ(d.std.ead(1), 50.5);                        // 6: not the text
    EXPECT_EQ(d.std.ea(0), 777);                          // 7: absent
    EXPECT_EQ(d.std.ead(1), -776.5);                      // 8: the real form's -777
    EXPECT_EQ(d.std.eb(1), 1);                            // 9: binary 0 never read: 3*0 - 3
    EXPECT_EQ(d.std.eb(0), 0);                            // 10: analog 2 never read: 0
    EXPECT_EQ(d.c.ea(2), 6);                              // 11: the device's, read in its integer form
    EXPECT_EQ(d.std.ebdouble(0.0), 1.0);                  // 12: its -11.1
    EXPECT_EQ(d.std.eb(1), 0);                            // 13: 3*1 - 3
}

// A constant's read leaves what it answered for analog(k) and binary(k) as
// any read does, in each kind of form: each step sees one more read.
TEST(Variables, AnInputReadsWhatAConstantLastAnswered) {
    Followed f("constants-read", "clock: calls 1\ninputs:\n  analog:\n    0: 2.5\n"
                                 "    1: analog(0) + 10*analog(2) + 100*binary(1)\n    2: 4\n  binary:\n    1: 1\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.ead(1), 0.0);    // none read yet
    EXPECT_EQ(d.std.ea(0), 2);       // the integer form leaves the real value
    EXPECT_EQ(d.std.ead(1), 2.5);
    EXPECT_EQ(d.std.ead(2), 4.0);
    EXPECT_EQ(d.std.ead(1), 42.5);
    EXPECT_EQ(d.c.eb(1), 1);
    EXPECT_EQ(d.std.ead(1), 142.5);
}

// stuck: last holds the real value the input answered at its last read
// before the fault began, in every form, also after another fault of the
// list took its place for a while.
TEST(Faults, StuckLastHoldsTheLastAnswerBeforeTheFault) {
    Followed f("stuck-last", "clock: calls 1\ninputs:\n  analog:\n    0: {value: t + 0.5, integer: 100*prev}\n"
                             "faults:\n  - {input: analog 0, from: 5, to: 6, value: 99}\n"
                             "  - {input: analog 0, from: 3, to: 8, stuck: last}\n"
                             "  - {input: analog 1, from: 1, stuck: last}\n  - {input: binary 1, stuck: last}\n");
    const auto& d = f.device;
    EXPECT_EQ(d.std.ead(0), 0.5);        // t = 0
    EXPECT_EQ(d.std.ead(0), 1.5);        // 1
    d.std.titre();                       // 2: no read of it
    EXPECT_EQ(d.std.ea(0), 150);         // 3: held at 1.5, through integer:
    EXPECT_EQ(std::string(d.std.eadstr("0")), "1.500000");  // 4
    EXPECT_EQ(d.std.ead(0), 99.0);       // 5: the first fault in effect decides
    EXPECT_EQ(d.std.ead(0), 1.5);        // 6: held still, as before the fault began
    d.std.titre();                       // 7
    EXPECT_EQ(d.std.ead(0), 8.5);        // 8: over
    EXPECT_EQ(d.std.ead(1), 0.0);        // 9: never read before its fault: 0
    EXPECT_EQ(d.std.eb(1), 0);           // 10: the same, a binary input
}

// On clock: reads, the time advances at each read of an input alone,
// any input's and in any form; n still counts every call.
TEST(Clock, ReadsAdvanceTheTimeAndOtherCallsDoNot) {
    Followed f("reads", "clock: reads 0.5\ninputs:\n  analog:\n    0: t\n    2: n\n");
    const auto& d = f.device;
    d.std.titre();
    EXPECT_EQ(d.std.ead(0), 0.0);    // read 1
    d.std.sa(0, 1), d.c.rsa(0), d.std.nea(0);
    EXPECT_EQ(d.c.ead(0), 0.5);      // read 2
    EXPECT_EQ(d.std.eb(1), 1);       // read 3: the device's
    EXPECT_EQ(std::string(d.std.eadstr("0")), "1.500000");  // read 4
    EXPECT_EQ(d.std.ead(2), 9.0);    // call 9
}

// A csv: column, as a spreadsheet writes one: linear between rows, held
// before the first and after the last, with ',' or with ';' and a decimal
// comma, a byte order mark, CRLF and names in quotes.
TEST(Tables, AnInputFollowsACsvColumn) {
    const test::fs::path folder = test::scratch("csv");
    std::ofstream(folder / "oven.csv", std::ios::binary) << "time,temperature,pressure\n1,20,1000\n3,30,1001\n\n"
                                                            "4,26,999\n";
    std::ofstream(folder / "bench.csv", std::ios::binary)
        << "\xEF\xBB\xBF\"Temps (s)\";\"T ext\";\"Température\"\r\n0,5;1;-2,5\r\n2,5;1;7,5\r\n";
    const struct { const char* column; std::vector<double> values; } cases[] = {
        {"csv: oven.csv, column: temperature", {20, 20, 20, 22.5, 25, 27.5, 30, 28, 26, 26}},
        {"csv: oven.csv, column: pressure", {1000, 1000, 1000, 1000.25, 1000.5, 1000.75, 1001, 1000, 999, 999}},
        {"csv: bench.csv, column: Température", {-2.5, -2.5, 0, 2.5, 5, 7.5, 7.5, 7.5, 7.5, 7.5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.column);
        const test::fs::path file = folder / "scenario.yaml";
        std::ofstream(file, std::ios::binary) << "clock: calls 0.5\ninputs:\n  analog:\n    1: {" << c.column
                                              << ", integer: 10*prev}\n";
        test::set_environment("APPAREIL_FICTIF_SCENARIO", test::utf8(file));
        test::Device d = test::open_device_library(test::built(test::scenario_library_name).c_str());
        for (std::size_t k = 0; k < c.values.size(); ++k) EXPECT_EQ(d.std.ead(1), c.values[k]) << "t = " << k * 0.5;
        EXPECT_EQ(d.c.ea(1), std::int32_t(10 * c.values.back()));
        test::close_device(d);
    }
}

// Whatever state the host keeps its floating point in, the reads answer as
// in the default state, raise nothing the host unmasked and leave the
// host's state as it was; on 32-bit Windows each at every stack alignment,
// keeping its calling convention.
TEST(HostState, ReadsDoNotDependOnTheHostsFloatingPointState) {
    const std::string scenario = "clock: calls 0.125\ninputs:\n  analog:\n"
                                 "    0: 2.5 + 0.5*sin(2*pi*t/3) + noise(0.1) + exp(t)/3\n"
                                 "    1: {value: 1/(t - 1), integer: prev*1e12}\n"
                                 "    2: {value: 'prev*1e300 + uniform(0, 1)', initial: 1}\n"
                                 "  binary:\n    0: sqrt(1 - t)\n    1: 0.5\n";
    struct Setting {
        const char* name;
        host::CallSetting call;
    };
    const Setting settings[] = {
        {"default", {}},
        {"toward zero, exceptions unmasked", {0, host::x87_default, 0x7900}},
        {"invalid, zero-divide and overflow unmasked", {0, host::x87_default, host::mxcsr_trapping}},
#if defined(_WIN32) && defined(__i386__)
        {"x87 at 64-bit precision, exceptions unmasked", {0, host::x87_extended_trapping, host::mxcsr_trapping}},
#endif
    };
    const char* reads[][2] = {{"stdead", "0"}, {"_cea", "1"}, {"stdeadstr", "2"}, {"stdeb", "0"},
                              {"_ceadouble", "1"}, {"stdead", "2"}, {"_cebstr", "0"}, {"stdead", "1"},
                              {"stdeb", "1"}, {"_cebdouble", "1"}};
    std::vector<std::string> answers[std::size(settings)];
    for (std::size_t s = 0; s < std::size(settings); ++s) {
        Followed f("host-state", scenario);
        for (std::uint32_t round = 0; round < 4; ++round) {
            host::CallSetting setting = settings[s].call;
            setting.misalign = 4 * round;
            for (const auto& r : reads) {
                bool stdcall = false;
                const af::Operation& op = *af::operation_of_export(r[0], &stdcall);
                const af::HostValue args[2] = {{op.first, std::atoi(r[1]), std::atof(r[1]), r[1]}, {}};
                host::CallReport report;
                const af::HostValue v = host::invoke(op, host::find_export(f.device.library, r[0]), args, &report,
                                                     setting);
                SCOPED_TRACE(std::string(r[0]) + "(" + r[1] + "), " + settings[s].name);
                EXPECT_EQ(report.sse_exceptions, 0u);
                EXPECT_EQ(report.x87_exceptions, 0u);
                EXPECT_EQ(report.mxcsr_after & ~0x3Fu, settings[s].call.mxcsr & ~0x3Fu);
                EXPECT_TRUE(report.exact_binary64);
                if (report.measured) {
                    EXPECT_EQ(report.removed, host::expected_removed(op, stdcall));
                    EXPECT_EQ(report.fpu_pushed, op.result == af::Kind::REAL ? 1 : 0);
                }
                answers[s].push_back(v.kind == af::Kind::TEXT   ? std::string(v.text)
                                     : v.kind == af::Kind::REAL ? std::to_string(bits_of(v.real))
                                                                : std::to_string(v.integer));
            }
        }
    }
    for (std::size_t s = 1; s < std::size(settings); ++s) EXPECT_EQ(answers[s], answers[0]) << settings[s].name;
}

#if defined(_WIN32) && defined(__i386__)
// The flags a read raises on the x87 (where the C library computes sin and
// exp) reach the host as the SSE ones do, whatever its control word: those
// it masks, and none it unmasked; and the answers, an integer form's too
// (its last digits are exp's last bits), are those of the default state.
TEST(HostState, TheX87FlagsAReadRaisesReachTheHostWhateverItsControlWord) {
    const std::string scenario = "clock: calls 0.125\ninputs:\n  analog:\n    0: 2.5 + sin(t) + exp(t)/3\n"
                                 "    1: {value: t + 1, integer: (exp(prev)*1e16) % 1000}\n";
    const std::uint32_t controls[] = {host::x87_default, 0x037F /* 64-bit precision, all masked */,
                                      host::x87_extended_trapping};
    std::vector<std::uint32_t> raised[std::size(controls)];
    std::vector<std::int64_t> answers[std::size(controls)];
    for (std::size_t s = 0; s < std::size(controls); ++s) {
        Followed f("x87-flags", scenario);
        host::CallSetting setting;
        setting.x87_control = controls[s];
        for (int read = 0; read < 8; ++read) {
            const af::HostValue channel{af::Kind::INT, read % 2};
            const char* name = read % 2 ? "_cea" : "stdead";
            bool stdcall = false;
            host::CallReport report;
            const af::HostValue v = host::invoke(*af::operation_of_export(name, &stdcall),
                                                 host::find_export(f.device.library, name), &channel, &report, setting);
            answers[s].push_back(read % 2 ? v.integer : std::int64_t(bits_of(v.real)));
            EXPECT_EQ(report.x87_exceptions, 0u) << name << " under the control word " << std::hex << controls[s];
            raised[s].push_back(report.x87_status & 0x3Fu);
        }
    }
    for (std::size_t s = 1; s < std::size(controls); ++s) EXPECT_EQ(answers[s], answers[0]) << std::hex << controls[s];
    for (std::size_t s = 1; s < std::size(controls); ++s)
        for (std::size_t read = 0; read < raised[0].size(); ++read)
            EXPECT_EQ(raised[s][read], raised[0][read] & controls[s] & 0x3Fu)
                << "read " << read << " under the control word " << std::hex << controls[s];
    // Inexact at least, or the test tests nothing.
    EXPECT_NE(std::count_if(raised[0].begin(), raised[0].end(), [](std::uint32_t f) { return f & 0x20u; }), 0);
}
#endif

// Each load follows the scenario from its start.
TEST(Lifecycle, EachLoadStartsTheScenarioAgain) {
    for (int load = 0; load < 2; ++load) {
        Followed f("reload", test::analog_scenario("n + 10*relay(0)"));
        EXPECT_EQ(f.device.std.ead(0), 1.0);
        f.device.std.sb(0, 1);
        EXPECT_EQ(f.device.c.ead(0), 13.0);
    }
}

}  // namespace
