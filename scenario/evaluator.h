// An expression in a compact form of its own, made once from the bytecode
// muParser has parsed and optimized (its constants folded), and evaluated
// at each read without muParser: a constant, one variable's linear term and
// a sum of such terms each by a path of its own, anything else by one loop
// over steps whose operands are fused into them.  Every operation is the
// one muParser's own evaluation makes, on the same operands, so that the
// bits are muParser's on every platform.  None of it recurses, however deep
// the expression nests.
#pragma once

#include <cstdint>
#include <vector>

namespace mu {
class ParserByteCode;
}

namespace scenario {

// + - * / as x86 computes them, written so that the left operand is the
// instruction's first, whose NaN the result keeps when both are NaN, as in
// muParser's `a += b`: C++ leaves that choice to the compiler, which swaps
// the operands of + and * when it likes.
namespace ordered {
inline double add(double l, double r) {
    asm("addsd %1, %0" : "+x"(l) : "xm"(r));
    return l;
}
inline double subtract(double l, double r) {
    asm("subsd %1, %0" : "+x"(l) : "xm"(r));
    return l;
}
inline double multiply(double l, double r) {
    asm("mulsd %1, %0" : "+x"(l) : "xm"(r));
    return l;
}
inline double divide(double l, double r) {
    asm("divsd %1, %0" : "+x"(l) : "xm"(r));
    return l;
}
}  // namespace ordered

class Expression {
public:
    // Takes muParser's optimized bytecode, whose variables and functions'
    // data must outlive this; false for a command it has no form of
    // (strings, bulk functions, assignments), which the scenario's
    // expressions never make.
    bool take(const mu::ParserByteCode& code);

    double operator()() const noexcept {
        if (shape_ == Shape::linear) [[likely]]
            return ordered::add(ordered::multiply(*variable_, a_), b_);
        if (shape_ == Shape::constant) return b_;
        return shape_ == Shape::sum ? sum() : run();
    }

    // The path an evaluation takes: a constant, a*v + b, a sum of terms,
    // the general loop's steps.
    enum class Shape : std::uint8_t { constant, linear, sum, steps };
    Shape shape() const { return shape_; }
    bool is_constant() const { return shape_ == Shape::constant; }

private:
    // What muParser pushes of a value or a variable: a value, a variable,
    // its a*v + b, its square, cube or fourth power.
    enum class Operand : std::uint8_t { value, variable, scaled, square, cube, fourth };
    struct Term {
        Operand kind;
        bool subtracted;  // from the sum so far, else added to it
        const double* variable;
        double a, b;
    };
    // x is the value on top of the stack, kept apart.
    enum class Op : std::uint8_t {
        // x pushed, then x = the operand
        push_value, push_variable, push_scaled, push_square, push_cube, push_fourth,
        // x = (popped) OP x
        add, subtract, multiply, divide, power, less, greater, less_equal, greater_equal, equal, not_equal,
        both, either,
        // x = x OP b, b OP x, x OP *v, *v OP x
        add_value, subtract_value, multiply_value, divide_value,
        value_add, value_subtract, value_multiply, value_divide,
        add_variable, subtract_variable, multiply_variable, divide_variable,
        variable_add, variable_subtract, variable_multiply, variable_divide,
        // x = f(its count arguments, the last of them x); a list: f(arguments, count)
        call, call_list,
        // c = x, x popped; to `count` if c == 0
        unless,
        // to `count`
        jump,
        end,
    };
    struct Step {
        Op op;
        Operand operand;       // of a push
        std::int32_t count;    // a call's arguments, a jump's step
        const double* variable;
        double a, b;
        void (*function)();    // a call's, with `data` first if not null
        void* data;
    };

    Shape shape_ = Shape::constant;
    const double* variable_ = nullptr;  // linear: *variable_ * a_ + b_; constant: b_
    double a_ = 0, b_ = 0;
    std::vector<Term> terms_;
    std::vector<Step> steps_;
    // The steps' stack, reused: an expression is evaluated by one read at a time.
    mutable std::vector<double> stack_;

    double sum() const noexcept;
    double run() const noexcept;
};

}  // namespace scenario
