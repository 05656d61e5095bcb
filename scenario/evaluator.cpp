/*
 * Turns muParser's bytecode into the form Expression holds and computes its value from that form
 * alone. take() tries the cheap shapes first, a constant, a linear term or a flat sum, and
 * otherwise rebuilds the postfix tokens as a tree and lays the tree out as steps. sum() and run()
 * then evaluate what take() stored, through the same operand() for whatever is pushed. take() also
 * sizes the stack that run() writes to without a bounds check, so its depth count has to follow
 * run()'s pushes and pops exactly.
 */
#include "scenario/evaluator.h"

#include <cstdlib>
#include <utility>

#include <muParserBytecode.h>
#include <muParserTemplateMagic.h>

namespace scenario {

namespace {

// The tokens that add one value to the stack and take none. It also tells step_of when a token's
// Val fields may be read, since they share storage with the fields of a function token.
bool pushes_operand(const mu::SToken& t) {
    return t.Cmd == mu::cmVAL || t.Cmd == mu::cmVAR || t.Cmd == mu::cmVARMUL || t.Cmd == mu::cmVARPOW2 ||
           t.Cmd == mu::cmVARPOW3 || t.Cmd == mu::cmVARPOW4;
}

// muParser's own evaluation of what it pushes, operation for operation.
template <class OperandKind> inline double operand(OperandKind kind, const double* v, double a, double b) {
    switch (kind) {
        case OperandKind::value: return b;
        case OperandKind::variable: return *v;
        // The product is the left operand of the sum, so its NaN is the one kept if b is a NaN
        // too.
        case OperandKind::scaled: return ordered::add(ordered::multiply(*v, a), b);
        case OperandKind::square: {
            const double x = *v;
            return x * x;
        }
        case OperandKind::cube: {
            const double x = *v;
            return x * x * x;
        }
        // Multiplied from left to right, ((x * x) * x) * x. Squaring the square takes one
        // multiplication less but can round differently.
        case OperandKind::fourth: {
            const double x = *v;
            return x * x * x * x;
        }
    }
    return b;
}

// Makes one double parameter for each index: the indices 0, 1, 2 give the type double (*)(double,
// double, double).
template <std::size_t I> using Real = double;

// A call of a function as muParser calls it: its data first, if it has any.
template <std::size_t... I>
double call_of(void (*f)(), void* data, const double* a, std::index_sequence<I...>) {
    // The cast has to restore the very signature the function was registered with, so the number
    // of indices must be its number of arguments.
    if (!data) return reinterpret_cast<double (*)(Real<I>...)>(f)(a[I]...);
    return reinterpret_cast<double (*)(void*, Real<I>...)>(f)(data, a[I]...);
}

// For functions of any number of arguments, such as interp and steps, which get a pointer to the
// arguments and their count.
double call_list(void (*f)(), void* data, const double* a, int count) {
    if (!data) return reinterpret_cast<double (*)(const double*, int)>(f)(a, count);
    return reinterpret_cast<double (*)(void*, const double*, int)>(f)(data, a, count);
}

// The argument count must be a compile-time constant to name the function's type, hence a case for
// each. The default stands for ten, so count must be from 2 to 10; run() handles 0 and 1 itself.
double call_fixed(void (*f)(), void* data, const double* a, int count) {
    switch (count) {
        case 2: return call_of(f, data, a, std::make_index_sequence<2>());
        case 3: return call_of(f, data, a, std::make_index_sequence<3>());
        case 4: return call_of(f, data, a, std::make_index_sequence<4>());
        case 5: return call_of(f, data, a, std::make_index_sequence<5>());
        case 6: return call_of(f, data, a, std::make_index_sequence<6>());
        case 7: return call_of(f, data, a, std::make_index_sequence<7>());
        case 8: return call_of(f, data, a, std::make_index_sequence<8>());
        case 9: return call_of(f, data, a, std::make_index_sequence<9>());
        default: return call_of(f, data, a, std::make_index_sequence<10>());
    }
}

// muParser's bytecode as a tree, so that a value or a variable can be fused
// into the operation that takes it, on either side.
struct Node {
    // Points into muParser's bytecode, so a node is of use only while take() runs; the steps copy
    // what they need from it.
    const mu::SToken* token;
    enum OperandKind : std::uint8_t { operand, binary, call, choice } kind;  // choice: c ? a : b
    std::uint32_t first = 0, count = 0;  // its operands, in `operands`
};

}  // namespace

// Needs at least one term, which take() ensures for this shape. The first is loaded as it is and
// its subtracted flag is not read. The rest follow strictly from left to right, as regrouping
// would change the rounding: t + n - 2 is (t + n) - 2.
double Expression::sum() const noexcept {
    const Term* t = terms_.data();
    const Term* const end = t + terms_.size();
    double x = operand(t->kind, t->variable, t->a, t->b);
    while (++t != end) {
        const double term = operand(t->kind, t->variable, t->a, t->b);
        x = t->subtracted ? ordered::subtract(x, term) : ordered::add(x, term);
    }
    return x;
}

// The top value lives in x and those below it in s. The first push also saves the initial x, a
// placeholder, in s[0], so sp equals the number of values held: with two, s[1] is the left operand
// and x the right one, and popping leaves sp at 1.
double Expression::run() const noexcept {
    const Step* const base = steps_.data();
    double* const s = stack_.data();
    std::size_t sp = 0;
    double x = 0;
    for (const Step* p = base;; ++p) {
        switch (p->op) {
// The old top is saved before x is overwritten. The continue belongs to the for loop, so it goes
// on to the next step.
#define AF_PUSH(name)                   \
    case Op::push_##name:               \
        s[sp++] = x;                    \
        x = operand(Operand::name, p->variable, p->a, p->b); \
        continue;
            AF_PUSH(value)
            AF_PUSH(variable)
            AF_PUSH(scaled)
            AF_PUSH(square)
            AF_PUSH(cube)
            AF_PUSH(fourth)
#undef AF_PUSH
#define AF_BINARY(name, l, r, result) \
    case Op::name: {                  \
        const double left = l;        \
        const double right = r;       \
        x = result;                   \
        continue;                     \
    }
            AF_BINARY(add, s[--sp], x, ordered::add(left, right))
            AF_BINARY(subtract, s[--sp], x, ordered::subtract(left, right))
            AF_BINARY(multiply, s[--sp], x, ordered::multiply(left, right))
            AF_BINARY(divide, s[--sp], x, ordered::divide(left, right))
            AF_BINARY(power, s[--sp], x, mu::MathImpl<double>::Pow(left, right))
            AF_BINARY(less, s[--sp], x, left < right)
            AF_BINARY(greater, s[--sp], x, left > right)
            AF_BINARY(less_equal, s[--sp], x, left <= right)
            AF_BINARY(greater_equal, s[--sp], x, left >= right)
            AF_BINARY(equal, s[--sp], x, left == right)
            AF_BINARY(not_equal, s[--sp], x, left != right)
            AF_BINARY(both, s[--sp], x, left && right)
            AF_BINARY(either, s[--sp], x, left || right)
            AF_BINARY(add_value, x, p->b, ordered::add(left, right))
            AF_BINARY(subtract_value, x, p->b, ordered::subtract(left, right))
            AF_BINARY(multiply_value, x, p->b, ordered::multiply(left, right))
            AF_BINARY(divide_value, x, p->b, ordered::divide(left, right))
            AF_BINARY(value_add, p->b, x, ordered::add(left, right))
            AF_BINARY(value_subtract, p->b, x, ordered::subtract(left, right))
            AF_BINARY(value_multiply, p->b, x, ordered::multiply(left, right))
            AF_BINARY(value_divide, p->b, x, ordered::divide(left, right))
            AF_BINARY(add_variable, x, *p->variable, ordered::add(left, right))
            AF_BINARY(subtract_variable, x, *p->variable, ordered::subtract(left, right))
            AF_BINARY(multiply_variable, x, *p->variable, ordered::multiply(left, right))
            AF_BINARY(divide_variable, x, *p->variable, ordered::divide(left, right))
            AF_BINARY(variable_add, *p->variable, x, ordered::add(left, right))
            AF_BINARY(variable_subtract, *p->variable, x, ordered::subtract(left, right))
            AF_BINARY(variable_multiply, *p->variable, x, ordered::multiply(left, right))
            AF_BINARY(variable_divide, *p->variable, x, ordered::divide(left, right))
#undef AF_BINARY
            case Op::call:
                if (p->count == 1) {
                    x = call_of(p->function, p->data, &x, std::make_index_sequence<1>());
                } else if (p->count == 0) {
                    // With no argument to replace, the result is a new value and the old top must
                    // be saved first, as in a push.
                    s[sp++] = x;
                    x = call_of(p->function, p->data, nullptr, std::make_index_sequence<0>());
                } else {
                    // Puts the last argument beside the others so that they lie in a row. With
                    // three arguments and sp at 3, x goes to s[3], sp drops to 1 and the call
                    // reads s[1] to s[3]; the result then replaces them in x.
                    s[sp] = x;
                    sp -= std::size_t(p->count - 1);
                    x = call_fixed(p->function, p->data, s + sp, p->count);
                }
                continue;
            case Op::call_list:
                // A list call has at least one argument, since its argc is negative, so x is
                // always its last one.
                s[sp] = x;
                sp -= std::size_t(p->count - 1);
                x = call_list(p->function, p->data, s + sp, p->count);
                continue;
            case Op::unless: {
                const double condition = x;
                x = s[--sp];
                // One less than the target, because the loop's ++p still follows. A NaN condition
                // does not equal 0, so it takes the first branch.
                if (condition == 0) p = base + p->count - 1;
                continue;
            }
            case Op::jump: p = base + p->count - 1; continue;
            // The loop's only way out, which is why take() ends every list of steps with it.
            case Op::end: return x;
        }
    }
}

// Starts from an empty Expression, so nothing of an earlier one remains. Each return of false
// comes before a shape or a step is stored, which leaves the constant 0.
bool Expression::take(const mu::ParserByteCode& code) {
    const mu::SToken* const tokens = code.GetBase();
    std::size_t n = 0;
    while (tokens[n].Cmd != mu::cmEND) ++n;
    *this = Expression();
    // Only for tokens that pushes_operand accepts: whatever is not one of the first five commands
    // is taken for a fourth power.
    const auto term_of = [](const mu::SToken& t, bool subtracted) {
        const Operand kind = t.Cmd == mu::cmVAL      ? Operand::value
                             : t.Cmd == mu::cmVAR    ? Operand::variable
                             : t.Cmd == mu::cmVARMUL ? Operand::scaled
                             : t.Cmd == mu::cmVARPOW2 ? Operand::square
                             : t.Cmd == mu::cmVARPOW3 ? Operand::cube
                                                      : Operand::fourth;
        return Term{kind, subtracted, t.Val.ptr, t.Val.data, t.Val.data2};
    };

    // A constant; one variable's a*v + b; a sum of values and variables'
    // terms, each added to or subtracted from the ones before it.
    if (n == 1 && tokens[0].Cmd == mu::cmVAL) {
        shape_ = Shape::constant;
        b_ = tokens[0].Val.data2;
        return true;
    }
    if (n == 1 && tokens[0].Cmd == mu::cmVARMUL) {
        shape_ = Shape::linear;
        variable_ = tokens[0].Val.ptr;
        a_ = tokens[0].Val.data;
        b_ = tokens[0].Val.data2;
        return true;
    }
    // In postfix a flat sum is an operand followed by pairs of an operand and + or -, so its
    // length is odd: t n + 2 - has five tokens. A lone variable passes as a sum of one term. t +
    // (n + dt) is t n dt + +, fails at the third token and goes to the general steps.
    bool sum = n % 2 == 1 && pushes_operand(tokens[0]);
    for (std::size_t i = 1; sum && i < n; i += 2)
        sum = pushes_operand(tokens[i]) && (tokens[i + 1].Cmd == mu::cmADD || tokens[i + 1].Cmd == mu::cmSUB);
    if (sum) {
        shape_ = Shape::sum;
        terms_.push_back(term_of(tokens[0], false));
        for (std::size_t i = 1; i < n; i += 2) terms_.push_back(term_of(tokens[i], tokens[i + 1].Cmd == mu::cmSUB));
        return true;
    }

    // The tree, built with a stack of its own.
    std::vector<Node> nodes;
    // operands holds the children of all nodes end to end, each node owning the range from first
    // over count entries. stack holds the nodes that no operator has taken yet.
    std::vector<std::uint32_t> operands, stack;
    nodes.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        const mu::SToken& t = tokens[i];
        Node node{&t, Node::operand};
        if (t.Cmd == mu::cmIF || t.Cmd == mu::cmELSE) continue;  // the choice is made at its end
        // By then the condition and both branches are the top three entries of the stack, in that
        // order.
        if (t.Cmd == mu::cmENDIF) node.kind = Node::choice, node.count = 3;
        else if (t.Cmd == mu::cmFUNC) node.kind = Node::call, node.count = std::uint32_t(std::abs(t.Fun.argc));
        else if (t.Cmd <= mu::cmLOR) node.kind = Node::binary, node.count = 2;
        else if (!pushes_operand(t)) return false;
        // Without this check a node with too few operands would read before the start of the
        // stack.
        if (stack.size() < node.count || (t.Cmd == mu::cmFUNC && t.Fun.argc < 0 && node.count == 0)) return false;
        node.first = std::uint32_t(operands.size());
        operands.insert(operands.end(), stack.end() - node.count, stack.end());
        stack.resize(stack.size() - node.count);
        stack.push_back(std::uint32_t(nodes.size()));
        nodes.push_back(node);
    }
    // Anything but a single root is not one expression; this also turns away empty bytecode.
    if (stack.size() != 1) return false;

    // The steps, in muParser's order of evaluation, a value or a variable
    // fused into the + - * / that takes it: loaded after the other operand
    // when it is the left one, which changes nothing, since no function
    // writes a variable.
    static constexpr Op stack_ops[] = {Op::less_equal, Op::greater_equal, Op::not_equal, Op::equal,
                                       Op::less,       Op::greater,       Op::add,       Op::subtract,
                                       Op::multiply,   Op::divide,        Op::power,     Op::both,
                                       Op::either};
    // Picks the step by the side of the fused operand, by whether it is a variable, and by the
    // operator. A constant on the right of a division gives ops[1][0][3], divide_value. The
    // command must lie between cmADD and cmDIV, or the last index leaves the table.
    const auto fused = [](mu::ECmdCode cmd, bool right, mu::ECmdCode operand_cmd) {
        static constexpr Op ops[2][2][4] = {
            {{Op::value_add, Op::value_subtract, Op::value_multiply, Op::value_divide},
             {Op::variable_add, Op::variable_subtract, Op::variable_multiply, Op::variable_divide}},
            {{Op::add_value, Op::subtract_value, Op::multiply_value, Op::divide_value},
             {Op::add_variable, Op::subtract_variable, Op::multiply_variable, Op::divide_variable}}};
        return ops[right][operand_cmd == mu::cmVAR][cmd - mu::cmADD];
    };
    // Scaled variables and powers stay out, because a fused step reads just b or *variable and
    // computes nothing else from them.
    const auto fusable = [&](std::uint32_t node) {
        const mu::ECmdCode cmd = nodes[node].token->Cmd;
        return cmd == mu::cmVAL || cmd == mu::cmVAR;
    };
    // What remains to be done for a node: generate expands it, emit appends a step already
    // prepared, and the other three join the parts of a choice. The work is a stack, so items are
    // pushed in the reverse of the order in which they run.
    enum What : std::uint8_t { generate, emit, unless, otherwise, joined };
    struct Work {
        What what;
        std::uint32_t node;
        Step step;
    };
    std::vector<Work> work{{generate, stack[0], {}}};
    // Indices of jumps whose target is not known yet. Choices nest, so the last one opened is the
    // first to be completed.
    std::vector<std::size_t> open_unless, open_jumps;
    // depth is the number of values run() will hold after the steps so far, and deepest its peak.
    std::size_t depth = 0, deepest = 0;
    const auto step_of = [](Op op, const mu::SToken& t) {
        Step s{op, Operand::value, 0, nullptr, 0, 0, nullptr, nullptr};
        if (pushes_operand(t)) s.variable = t.Val.ptr, s.a = t.Val.data, s.b = t.Val.data2;
        return s;
    };
    while (!work.empty()) {
        // A copy, since the item is popped at once and the pushes below may move the vector's
        // storage.
        const Work w = work.back();
        work.pop_back();
        const Node& node = nodes[w.node];
        const mu::SToken& t = *node.token;
        const std::uint32_t* children = operands.data() + node.first;
        switch (w.what) {
            case generate:
                if (node.kind == Node::operand) {
                    const Term term = term_of(t, false);
                    // Relies on the push steps standing first in Op and in the order of Operand:
                    // square is 3 in Operand, and push_square is 3 in Op.
                    Step s = step_of(Op(int(Op::push_value) + int(term.kind)), t);
                    s.operand = term.kind;
                    steps_.push_back(s);
                    deepest = std::max(deepest, ++depth);
                } else if (node.kind == Node::binary) {
                    const bool fuses = t.Cmd >= mu::cmADD && t.Cmd <= mu::cmDIV;
                    // The right operand is tried first, so when both could be fused the left one
                    // is pushed: t * n becomes push_variable t, multiply_variable n, and never
                    // needs two values at once.
                    if (fuses && fusable(children[1])) {
                        work.push_back({emit, w.node, step_of(fused(t.Cmd, true, nodes[children[1]].token->Cmd),
                                                              *nodes[children[1]].token)});
                        work.push_back({generate, children[0], {}});
                    } else if (fuses && fusable(children[0])) {
                        // Only the left operand can be fused, so the right one is computed into x
                        // first: 2 - noise(1) becomes push_value 1, call, value_subtract with b =
                        // 2.
                        work.push_back({emit, w.node, step_of(fused(t.Cmd, false, nodes[children[0]].token->Cmd),
                                                              *nodes[children[0]].token)});
                        work.push_back({generate, children[1], {}});
                    } else {
                        // Indexed by muParser's command number, so stack_ops must keep the order
                        // of its ECmdCode from cmLE to cmLOR.
                        Step s = step_of(stack_ops[t.Cmd], t);
                        s.count = -1;  // pops one
                        work.push_back({emit, w.node, s});
                        work.push_back({generate, children[1], {}});
                        work.push_back({generate, children[0], {}});
                    }
                } else if (node.kind == Node::call) {
                    Step s = step_of(t.Fun.argc < 0 ? Op::call_list : Op::call, t);
                    s.count = std::int32_t(node.count);
                    s.function = t.Fun.cb._pRawFun;
                    s.data = t.Fun.cb._pUserData;
                    work.push_back({emit, w.node, s});
                    // Pushed from last to first so that the first argument is evaluated first. The
                    // order shows in the results when several arguments draw from the generator,
                    // as in uniform(noise(1), noise(2)).
                    for (std::uint32_t i = node.count; i-- > 0;) work.push_back({generate, children[i], {}});
                } else {
                    // Read from the bottom up, this is the order of the steps: condition, unless,
                    // first branch, jump, second branch, and then the point where both meet.
                    work.push_back({joined, w.node, {}});
                    work.push_back({generate, children[2], {}});
                    work.push_back({otherwise, w.node, {}});
                    work.push_back({generate, children[1], {}});
                    work.push_back({unless, w.node, {}});
                    work.push_back({generate, children[0], {}});
                }
                break;
            case emit:
                steps_.push_back(w.step);
                if (w.step.op == Op::call || w.step.op == Op::call_list) {
                    // A call takes its arguments and leaves one result, so the depth falls by
                    // count - 1, but rises by one when there are none. Fused steps keep a count of
                    // 0 and leave the depth as it is.
                    if (w.step.count == 0) deepest = std::max(deepest, ++depth);
                    else depth -= std::size_t(w.step.count - 1);
                } else if (w.step.count == -1) {
                    --depth;
                }
                break;
            case unless:
                open_unless.push_back(steps_.size());
                steps_.push_back(step_of(Op::unless, t));
                // run() pops the condition whichever way it goes.
                --depth;
                break;
            case otherwise:
                // The target is the step after the jump pushed below. For c ? a : b with three
                // variables the steps are push c, unless, push a, jump, push b, end: here three
                // exist, so unless goes to 4, and later the jump goes to 5.
                steps_[open_unless.back()].count = std::int32_t(steps_.size() + 1);
                open_unless.pop_back();
                open_jumps.push_back(steps_.size());
                steps_.push_back(step_of(Op::jump, t));
                --depth;  // the second branch starts where the first did
                break;
            case joined:
                // The next step to be appended, whatever it is. There always is one, as the end
                // step is still to come.
                steps_[open_jumps.back()].count = std::int32_t(steps_.size());
                open_jumps.pop_back();
                break;
        }
    }
    steps_.push_back(step_of(Op::end, tokens[n]));
    shape_ = Shape::steps;
    // One slot more than the peak depth, because s[0] holds the placeholder. A call of three
    // arguments at depth 3 writes its last one to s[3] and so needs four slots.
    stack_.assign(deepest + 1, 0.0);
    return true;
}

}  // namespace scenario
