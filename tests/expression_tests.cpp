// The compiled form of the scenario's expressions against muParser's own
// evaluation of the same text with the same names and functions (the
// scenario library's evaluator before it had one of its own), bit for bit:
// every expression the scenario's tests, examples and benchmark read, one
// of each path and fusion of the compiled form, and a few thousand made at
// random from the grammar, each at values of its variables that reach
// zeros of both signs, subnormals, infinities and NaN.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <muParser.h>

#include "scenario/expressions.h"
#include "scenario/scenario.h"

namespace {

using scenario::Expression;

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// What an expression reads: its variables, its generator, the device
// around it and the inputs' last answers.  Each evaluator reads a world of
// its own, the two set alike.
struct World {
    double t = 0, n = 0, dt = 0, prev = 0;
    scenario::random::Generator generator;
    std::int32_t sa = 3;
    double sad = -0.5;
    std::uint8_t relays[4] = {1, 0, 1, 0};
    scenario::Device device{&sa, &sad, relays, {0.25, -5.55, -11.1, 0.0, 1.0}};
    double last_answers[scenario::slot_count] = {1.5, -2, 1e300, 0, 1};
    scenario::Bindings bindings() { return {&t, &n, &dt, &prev, &generator, &device, last_answers}; }
    void set(const double (&v)[4], std::uint64_t seed) {
        t = v[0], n = v[1], dt = v[2], prev = v[3];
        generator.seed(seed);
    }
};

// The variables' values the expressions are evaluated at: t, n, dt, prev.
const double values[][4] = {
    {0, 1, 0, 0},
    {0.25, 2, 0.25, 20},
    {2.75, 12, 0.5, -3.5},
    {-0.0, 0, -0.0, -0.0},
    {1, 3, 1, 1},
    {0.5, 7, 1e-310, -1e-310},
    {1e308, 1e15, 1e308, -1e308},
    {4.9e-324, 2, -4.9e-324, 2.2250738585072014e-308},
    {inf, 5, -inf, inf},
    {nan, 6, nan, -nan},
    {3.141592653589793, 1048577, 0.001, 1e-5},
    {-7.5, -2, 2, 0.1},
};

// The expressions of the scenario's tests, examples, documents and
// benchmark, and one of each path and fusion of the compiled form.
const char* const listed[] = {
    // constants, linear terms, sums
    "1", "-2.5", "pi", "1e400", "-1e400", "2*pi/10", "t", "n", "2.5 + 0.5*t", "2.5*t", "t*10", "t + 0.5", "t - 1",
    "10 - t", "prev + 1", "prev + dt", "1 + prev", "t/10", "(t + 0.1)*3", "2*(3*t + 1)", "4*t/2", "t + t", "t - t",
    "t*t", "t^0", "t^1", "t^2", "t^3", "t^4", "dt^2 + t^3 - prev^4", "1 + 2*t - 3*n + dt/4 - prev", "t + n", "n - t",
    "0.5*t + 0.25*n - 0.125*dt + prev*2 + 7", "1e300*prev + 1e300*t", "-t", "-t + 1", "+t", "1 - (t - 2)",
    // fused operands on each side
    "sin(t) + 2", "2 + sin(t)", "sin(t) - 2", "2 - sin(t)", "sin(t)*3", "3*sin(t)", "sin(t)/3", "3/sin(t)",
    "sin(t) + n", "n + sin(t)", "sin(t) - n", "n - sin(t)", "sin(t)*n", "n*sin(t)", "sin(t)/n", "n/sin(t)",
    "sin(t) + 2*n", "2*n - sin(t)", "sin(t)^2", "2^sin(t)", "t^0.5", "t^n", "(t + 1)^(n - 1)", "sin(t)*cos(t)",
    "(t - 1)*(t + 1)", "(t - 1)/(t + 1) - (n*n)/(dt + 1)",
    // comparisons, logic, choices
    "t < 1", "t > 1", "t <= 1", "t >= 1", "t == 1", "t != 1", "t < n", "sin(t) < cos(t)", "t && n", "t || n",
    "t < 1 && n > 2", "t > 1 || n < 2", "1 && 2", "0 || 0", "3e9 && 1", "0.5 && 1",
    "t > 1 ? 10 : 20", "t ? n : dt", "t > 1 ? (n > 5 ? 1 : 2) : (dt > 0 ? 3 : 4)", "1 ? t : n", "0 ? t : n",
    "(t > 1 ? 10 : 20) + (n > 5 ? sin(t) : cos(t))*2", "t < 0.5 ? noise(1) : uniform(0, 1)",
    "t > 1 ? 1 : t > 0.5 ? 2 : t > 0.25 ? 3 : 4", "sum(t > 1 ? 1 : 2, 3)",
    // functions of every kind and count of arguments
    "sin(2*pi*t/10)", "2.5 + 0.5*sin(2*pi*t/10)", "2.5 + 0.5*sin(2*pi*t/10) + noise(0.01)",
    "2.5 + 0.5*sin(2*pi*t/3) + noise(0.1) + exp(t)/3", "cos(2*pi*t/2)", "exp(-t)", "exp(-t)/(t - 0.5) + prev*1e300",
    "sqrt(0.2 - t) > 0.1", "sqrt(1 - t)", "1/(t - 0.5)", "1/(t - 1)", "1e400 - t", "tan(t) + asin(t/4) + acos(t/4)",
    "atan(t) + atan2(t, n)", "sinh(t/10) + cosh(t/10) + tanh(t)", "asinh(t) + acosh(t + 1) + atanh(t/10)",
    "log(t) + ln(n) + log2(t) + log10(n)", "abs(t - 1) + sign(t - 1) + rint(t*3)", "sum(t, n, dt)", "avg(t, n, 1)",
    "min(t, 1)", "max(t, 1, 0.5)", "min(t)", "max(t, n, dt, prev, 1, 2)", "step(1)", "step(t)", "ramp(2, 10, 2)",
    "ramp(10, 2, 2)", "ramp(1, 5, 0)", "square(1)", "square(2)", "square(0)", "saw(2)", "saw(-1)",
    "clamp(t, 0.5, 1.5)", "clamp(prev, -1, 1)", "noise(2)", "noise(0.01)", "uniform(0, 1) > 0.5", "uniform(0, 10)",
    "uniform(-1, 1) > 0", "uniform(0, 1) > 2", "noise(1) - noise(1)", "uniform(0, 1) + 2*uniform(1, 2)",
    "prev + dt*noise(1)", "prev*1e300 + uniform(0, 1)", "sa() + 10*sad() + 100*relay(2) + 1000*relay(3)",
    "relay(4)", "relay(1)", "relay(t)", "sa()", "prev + dt*(relay(1) - 0.1*prev)",
    "prev + dt*(0.8*relay(1) - 0.05*(prev - 20))", "20 + 5*step(60)", "analog(0) + 1",
    "analog(3) + binary(2) + binary(-1)", "0.5*analog(1) + 0.5*analog(0)", "analog(0) + 0.5", "analog(2)",
    "3*binary(0) - 3", "(0.75 - t) % 0.5", "2*t % 1.5 + 1", "mod(-t, 0.75)", "t % 4", "n % 3 + t % 0.5",
    "n*1048576 + prev % 1048576 + 1", "interp(t % 4, 0, 0, 2, 10, 4, 0)", "interp(t, 0.5, 10, 1.5, 30, 2, 0)",
    "interp(t, -1, 2, 1, 4)", "steps(t, 1, 5, 2, 7, 2.5, -1)", "steps(t, 0, 20, 2, 25, 4, 22)",
    "interp(sin(t), -1, n, 0, dt, 1, prev)", "steps(n, 1, t, 5, dt)", "1000*prev", "100*prev + n", "prev*1e12",
    "10*prev", "2*prev",
};

// Expressions made at random from the grammar: operators of every
// precedence, every function, and parentheses, nested a few levels.
class Maker {
public:
    explicit Maker(std::uint64_t seed) : random_(seed) {}
    std::string expression(int depth) {
        const int choice = pick(depth <= 0 ? 4 : 13);
        switch (choice) {
            case 0: return number();
            case 1:
            case 2: return variable();
            case 3: return "pi";
            case 4:
            case 5: return expression(depth - 1) + binary() + expression(depth - 1);
            case 6: return "(" + expression(depth - 1) + ")" + binary() + expression(depth - 1);
            case 7: return pick(2) ? "-(" + expression(depth - 1) + ")" : "-" + variable();
            case 8: return expression(depth - 1) + " ? " + expression(depth - 1) + " : " + expression(depth - 1);
            case 9: return "(" + expression(depth - 1) + binary() + "(" + expression(depth - 1) + "))";
            default: return function(depth - 1);
        }
    }

private:
    int pick(int count) { return int(random_() % std::uint64_t(count)); }
    std::string number() {
        static const char* const numbers[] = {"0", "1", "2", "3", "4", "0.5", "0.1", "2.5", "10", "1e300",
                                              "1e-300", "1e-310", "3e9", "1e16", "0.001", "7"};
        return numbers[pick(int(std::size(numbers)))];
    }
    std::string variable() {
        static const char* const names[] = {"t", "n", "dt", "prev"};
        return names[pick(4)];
    }
    std::string binary() {
        static const char* const operators[] = {" + ", " - ", "*", "/", "^", " < ", " > ", " <= ", " >= ",
                                                " == ", " != ", " && ", " || ", " % ", " + ", " - ", "*"};
        return operators[pick(int(std::size(operators)))];
    }
    std::string function(int depth) {
        static const char* const one[] = {"sin", "cos", "exp", "sqrt", "abs", "sign", "rint", "log", "tanh",
                                          "atan", "step", "square", "saw", "noise", "relay", "analog", "binary"};
        static const char* const lists[] = {"min", "max", "sum", "avg"};
        switch (pick(7)) {
            case 0:
            case 1: return std::string(one[pick(int(std::size(one)))]) + "(" + expression(depth) + ")";
            case 2: {
                std::string s = std::string(lists[pick(4)]) + "(" + expression(depth);
                for (int k = pick(4); k-- > 0;) s += ", " + expression(depth);
                return s + ")";
            }
            case 3: return "clamp(" + expression(depth) + ", " + expression(depth) + ", " + expression(depth) + ")";
            case 4: return "ramp(" + expression(depth) + ", " + number() + ", " + expression(depth) + ")";
            case 5: return "mod(" + expression(depth) + ", " + expression(depth) + ")";
            default: {
                std::string s = std::string(pick(2) ? "interp(" : "steps(") + expression(depth);
                for (int k = 0, points = 2 + pick(3); k < points; ++k)
                    s += ", " + std::to_string(k * 2 - 1) + ", " + expression(depth);
                return s + ")";
            }
        }
    }
    std::mt19937_64 random_;
};

std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

// Which of two NaNs a sum or a product keeps is the compiler's choice in
// muParser's own code: GCC's builds (every target's) keep the left one, as
// the evaluator does; clang's (the sanitizers' build) swap the operands at
// some of muParser's sites, where only the NaN can be compared.
#if defined(__clang__)
constexpr bool reference_keeps_left_nan = false;
#else
constexpr bool reference_keeps_left_nan = true;
#endif

// Compiles the text both ways; false if the scenario refuses it.  Each
// compilation evaluates it once, so both generators start afresh after.
struct Both {
    World ours_world, theirs_world;
    Expression ours;
    std::unique_ptr<mu::Parser> theirs;
    bool compile(const std::string& text) {
        std::string message;
        int position = 0;
        if (!scenario::compile(ours_world.bindings(), text, &ours, &message, &position)) return false;
        theirs = scenario::new_parser(theirs_world.bindings());
        theirs->SetExpr(text);
        theirs->Eval();
        return true;
    }
    // Every value set, each evaluated twice in a row (draws go on); the
    // number of differences, the first few reported.
    int compare(const std::string& text) {
        int differences = 0;
        std::uint64_t seed = 1;
        for (const auto& v : values) {
            ours_world.set(v, seed);
            theirs_world.set(v, seed++);
            for (int again = 0; again < 2; ++again) {
                const double expected = theirs->Eval();
                const double got = ours();
                if (bits(got) == bits(expected)) continue;
                if (!reference_keeps_left_nan && std::isnan(got) && std::isnan(expected)) continue;
                if (++differences <= 3)
                    ADD_FAILURE() << text << " at t = " << v[0] << ", n = " << v[1] << ", dt = " << v[2]
                                  << ", prev = " << v[3] << ": " << got << " (0x" << std::hex << bits(got)
                                  << "), muParser " << expected << " (0x" << bits(expected) << ")";
            }
        }
        return differences;
    }
};

TEST(Expressions, ListedOnesGiveMuParsersBits) {
    for (const char* text : listed) {
        Both both;
        ASSERT_TRUE(both.compile(text)) << text;
        both.compare(text);
    }
}

TEST(Expressions, RandomOnesGiveMuParsersBits) {
    Maker maker(20240611);
    int compiled = 0, differing = 0;
    for (int i = 0; i < 4000; ++i) {
        const std::string text = maker.expression(1 + i % 5);
        Both both;
        if (!both.compile(text)) continue;  // a division or a modulo by a constant zero
        ++compiled;
        differing += both.compare(text) != 0;
        if (differing > 10) break;
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(compiled, 3000);  // the grammar's refusals are few
}

// Each path is taken where it should be: a constant, a linear term and a
// sum of terms never go through the loop of steps.
TEST(Expressions, ShapesTakeTheirOwnPaths) {
    using Shape = Expression::Shape;
    const struct {
        const char* text;
        Shape shape;
    } cases[] = {
        {"1", Shape::constant},
        {"2*pi/10 + sin(1)", Shape::constant},
        {"2.5 + 0.5*t", Shape::linear},
        {"(t + 1)*3 - 2", Shape::linear},
        {"t", Shape::sum},
        {"t^3", Shape::sum},
        {"1 + 2*t - 3*n + dt*0.25 - prev^2", Shape::sum},
        {"2.5 + 0.5*sin(2*pi*t/10)", Shape::steps},
        {"t*n", Shape::steps},
        {"sa()", Shape::steps},
    };
    for (const auto& c : cases) {
        World world;
        Expression e;
        std::string message;
        int position = 0;
        ASSERT_TRUE(scenario::compile(world.bindings(), c.text, &e, &message, &position)) << c.text;
        EXPECT_EQ(e.shape(), c.shape) << c.text;
    }
}

}  // namespace
