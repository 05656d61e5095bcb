#include "scenario/expressions.h"

#include <climits>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include <muParser.h>

#include "interface/layout.h"
#include "interface/parse.h"
#include "interface/truncate.h"
#include "scenario/csv_table.h"

namespace scenario {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 0x1.921fb54442d18p+1;

double now(void* t) { return *static_cast<const double*>(t); }
random::Generator& generator(void* g) { return *static_cast<random::Generator*>(g); }
const Device& device(void* d) { return *static_cast<const Device*>(d); }

// The waveforms of the scenario's time.  Each starts at t = 0, the first
// call; a period that is not positive gives NaN.
double step(void* t, double start) { return now(t) >= start ? 1 : 0; }
double ramp(void* t, double from, double to, double seconds) {
    if (now(t) >= seconds) return to;
    if (now(t) <= 0) return from;
    return from + (to - from) * (now(t) / seconds);
}
double phase(double time, double period) {
    const double cycles = time / period;
    return cycles - std::floor(cycles);
}
double square(void* t, double period) { return period > 0 ? (phase(now(t), period) < 0.5 ? 1 : 0) : nan; }
double saw(void* t, double period) { return period > 0 ? phase(now(t), period) : nan; }
double clamp(double x, double low, double high) { return x < low ? low : x > high ? high : x; }

double noise(void* g, double sigma) { return sigma * random::gaussian(generator(g)); }
double uniform(void* g, double from, double to) { return from + (to - from) * random::uniform(generator(g)); }

double sa(void* d) { return *device(d).sa; }
double sad(void* d) { return *device(d).sad; }
double relay(void* d, double k) {
    const std::int32_t r = af::truncate(k);
    return r >= 0 && r < af::relay_count ? device(d).relays[r] : nan;
}

// What another input last answered, the input named as the device names a
// channel (truncated); NaN for an input the device does not have.
double analog(void* answers, double k) {
    const std::int32_t c = af::truncate(k);
    return c >= 0 && c < af::analog_input_count ? static_cast<const double*>(answers)[c] : nan;
}
double binary(void* answers, double k) {
    const std::int32_t c = af::truncate(k);
    return c >= 0 && c < af::binary_input_count ? static_cast<const double*>(answers)[af::analog_input_count + c]
                                                 : nan;
}

// a % b and mod(a, b): the remainder of the sign of a, exact.  Two
// functions, so that the checks tell the operator from the call.
double modulo_operator(double a, double b) { return std::fmod(a, b); }
double modulo_function(double a, double b) { return std::fmod(a, b); }

// The points of interp and steps: x, then x0, y0, x1, y1... with the x's
// increasing, which compile() checks.  Both hold the first y before the
// first point; NaN for a NaN x.
std::size_t point_at_or_before(const double* a, int count, double x) {
    std::size_t low = 0, high = std::size_t(count - 1) / 2;  // points [low, high)
    while (high - low > 1) {
        const std::size_t middle = (low + high) / 2;
        (a[1 + 2 * middle] <= x ? low : high) = middle;
    }
    return low;
}
double interp(const double* a, int count) {
    const double x = a[0];
    const int last = (count - 1) / 2 - 1;
    if (std::isnan(x)) return nan;
    if (x <= a[1]) return a[2];
    if (x >= a[1 + 2 * last]) return a[2 + 2 * last];
    const std::size_t i = point_at_or_before(a, count, x);
    return linear(x, a[1 + 2 * i], a[2 + 2 * i], a[3 + 2 * i], a[4 + 2 * i]);
}
double steps(const double* a, int count) {
    if (std::isnan(a[0])) return nan;
    return a[2 + 2 * point_at_or_before(a, count, a[0])];
}

// The numbers of an expression, read by the parse the text forms use: the
// same value on every platform, correctly rounded, ±inf past the range
// (muParser's own reading goes through the C library's).  The sign is
// muParser's unary operator.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

int read_number(const char* text, int* position, double* value) {
    if (!is_digit(text[0]) && !(text[0] == '.' && is_digit(text[1]))) return 0;
    const char* end = text;
    *value = af::parse(text, &end);
    *position += int(end - text);
    return 1;
}

bool is_name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

std::size_t skip_blanks(std::string_view s, std::size_t i) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    return i;
}

// Where a character stands at the top level of the expression (outside
// any parentheses) and is none of the characters around it, or -1.
int top_level(std::string_view s, char c, std::string_view not_before, std::string_view not_after) {
    int depth = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        depth += (s[i] == '(') - (s[i] == ')');
        if (s[i] != c || depth != 0) continue;
        if (i > 0 && not_before.find(s[i - 1]) != std::string_view::npos) continue;
        if (i + 1 < s.size() && not_after.find(s[i + 1]) != std::string_view::npos) continue;
        return int(i);
    }
    return -1;
}

bool assigns(const mu::Parser& parser) {
    for (const mu::SToken* token = parser.GetByteCode().GetBase(); token->Cmd != mu::cmEND; ++token)
        if (token->Cmd == mu::cmASSIGN) return true;
    return false;
}

// muParser's bytecode, unoptimized, as a tree: what compile() checks that
// the parse does not.  Built and walked with stacks of its own, never by
// recursion, so that its work is linear in the expression's length however
// deep its parentheses go.
struct Node {
    enum Kind { leaf, binary, function, choice } kind = leaf;  // choice: c ? a : b
    const mu::SToken* token = nullptr;
    std::uint32_t first = 0, count = 0;  // its operands, in `operands`
    bool constant = false;               // folded to `value`, as muParser's optimizer folds it
    double value = 0;
    const char* wrong = nullptr;         // what is wrong with it
};

bool is_call_of(const mu::SToken& token, mu::erased_fun_type f) {
    return token.Cmd == mu::cmFUNC && token.Fun.cb._pRawFun == f && token.Fun.cb._pUserData == nullptr;
}
template <class F> mu::erased_fun_type erased(F f) { return reinterpret_cast<mu::erased_fun_type>(f); }

// The nodes compile() checks, each found in the text by its operator or
// its function's name.
enum class Checked { none, division, modulo_operator, modulo_function, interp, steps };
constexpr const char* checked_names[] = {"", "/", "%", "mod", "interp", "steps"};

Checked checked(const Node& node) {
    if (node.kind == Node::binary) return node.token->Cmd == mu::cmDIV ? Checked::division : Checked::none;
    if (node.kind != Node::function) return Checked::none;
    if (is_call_of(*node.token, erased(modulo_operator))) return Checked::modulo_operator;
    if (is_call_of(*node.token, erased(modulo_function))) return Checked::modulo_function;
    if (is_call_of(*node.token, erased(interp))) return Checked::interp;
    if (is_call_of(*node.token, erased(steps))) return Checked::steps;
    return Checked::none;
}

// Where the k-th operator, or function name as a name of its own, stands.
int nth_in(std::string_view text, std::string_view what, std::size_t k) {
    for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) {
        const bool name = is_name_char(what[0]);
        const bool starts = !name || at == 0 || !is_name_char(text[at - 1]);
        const bool ends = !name || at + what.size() == text.size() || !is_name_char(text[at + what.size()]);
        if (starts && ends && k-- == 0) return int(at);
    }
    return 0;
}

// A real cast to int as muParser's folding casts the operands of && and
// ||, on x86: INT_MIN past the range and for a NaN.
int as_folded_int(double x) { return x > -2147483649.0 && x < 2147483648.0 ? int(x) : INT_MIN; }

// A constant operator or function call, folded as muParser folds it: a
// built-in binary operator, or a function of fixed arguments without data
// of its own (the functions with data are those of the time, the draws and
// the device, never folded).
void fold(Node& node, const Node* operands) {
    for (std::uint32_t i = 0; i < node.count; ++i)
        if (!operands[i].constant) return;
    const double x = node.count > 0 ? operands[0].value : 0, y = node.count > 1 ? operands[1].value : 0;
    const mu::SToken& t = *node.token;
    node.constant = true;
    switch (node.kind == Node::binary ? t.Cmd : mu::cmUNKNOWN) {
        case mu::cmLAND: node.value = as_folded_int(x) && as_folded_int(y); return;
        case mu::cmLOR: node.value = as_folded_int(x) || as_folded_int(y); return;
        case mu::cmLT: node.value = x < y; return;
        case mu::cmGT: node.value = x > y; return;
        case mu::cmLE: node.value = x <= y; return;
        case mu::cmGE: node.value = x >= y; return;
        case mu::cmNEQ: node.value = x != y; return;
        case mu::cmEQ: node.value = x == y; return;
        case mu::cmADD: node.value = x + y; return;
        case mu::cmSUB: node.value = x - y; return;
        case mu::cmMUL: node.value = x * y; return;
        case mu::cmDIV: node.value = x / y; return;
        case mu::cmPOW: node.value = std::pow(x, y); return;
        default: break;
    }
    if (node.kind == Node::function && t.Fun.argc > 0 && t.Fun.cb._pUserData == nullptr) {
        const double z = node.count > 2 ? operands[2].value : 0;
        switch (t.Fun.argc) {
            case 1: node.value = t.Fun.cb.call_fun<1>(x); return;
            case 2: node.value = t.Fun.cb.call_fun<2>(x, y); return;
            case 3: node.value = t.Fun.cb.call_fun<3>(x, y, z); return;
            default: break;
        }
    }
    node.constant = false;
}

// What is wrong with a node of its own: a division or a modulo by a
// constant zero; interp's or steps' points.
const char* wrong_with(const Node& node, const Node* operands) {
    const Checked kind = checked(node);
    const bool zero_second = node.count == 2 && operands[1].constant && operands[1].value == 0;
    if (kind == Checked::division && zero_second) return "division by zero";
    if ((kind == Checked::modulo_operator || kind == Checked::modulo_function) && zero_second) return "modulo by zero";
    if (kind != Checked::interp && kind != Checked::steps) return nullptr;
    const bool is_interp = kind == Checked::interp;
    if (node.count < (is_interp ? 5u : 3u) || node.count % 2 == 0)
        return is_interp ? "interp(x, x0, y0, x1, y1, ...) takes x and two points or more, each its x and its y"
                         : "steps(x, x0, y0, ...) takes x and one point or more, each its x and its y";
    for (std::uint32_t i = 1; i < node.count; i += 2)
        if (!operands[i].constant || (i > 1 && !(operands[i].value > operands[i - 2].value)))
            return is_interp ? "interp: each point's x is a number, greater than the x before it"
                             : "steps: each point's x is a number, greater than the x before it";
    return nullptr;
}

// The first thing wrong in the bytecode, in the text's order: false with
// it and its place.
bool check_tree(const mu::ParserByteCode& code, std::string_view text, std::string* message, int* position) {
    std::vector<Node> nodes;
    std::vector<std::uint32_t> operands, stack;
    std::vector<Node> scratch;
    bool anything_wrong = false;
    for (const mu::SToken* t = code.GetBase(); t->Cmd != mu::cmEND; ++t) {
        Node node;
        node.token = t;
        std::uint32_t count = 0;
        switch (t->Cmd) {
            case mu::cmVAL: node.constant = true, node.value = t->Val.data2; break;
            case mu::cmVAR: break;
            case mu::cmIF:
            case mu::cmELSE: continue;  // the choice is made at its end
            case mu::cmENDIF: node.kind = Node::choice, count = 3; break;
            case mu::cmFUNC: node.kind = Node::function, count = std::uint32_t(std::abs(t->Fun.argc)); break;
            default:
                if (t->Cmd > mu::cmLOR) return true;  // nothing this check knows: nothing to say
                node.kind = Node::binary, count = 2;
        }
        if (stack.size() < count) return true;
        node.first = std::uint32_t(operands.size());
        node.count = count;
        operands.insert(operands.end(), stack.end() - count, stack.end());
        stack.resize(stack.size() - count);
        scratch.clear();
        for (std::uint32_t i = 0; i < count; ++i) scratch.push_back(nodes[operands[node.first + i]]);
        if (node.kind != Node::leaf && node.kind != Node::choice) fold(node, scratch.data());
        node.wrong = wrong_with(node, scratch.data());
        anything_wrong = anything_wrong || node.wrong;
        stack.push_back(std::uint32_t(nodes.size()));
        nodes.push_back(node);
    }
    if (!anything_wrong || stack.size() != 1) return true;
    // The nodes in the text's order, which is how the text holds their
    // operators and names: an operator between its operands, a choice's
    // '?' after its condition, a function's name before its arguments.
    // Each entry is a node, and whether it stands for itself (its
    // operands laid out around it) or for all of it.
    std::vector<std::pair<std::uint32_t, bool>> order{{stack[0], false}};
    std::size_t seen[std::size(checked_names)] = {};
    while (!order.empty()) {
        const auto [index, itself] = order.back();
        order.pop_back();
        const Node& node = nodes[index];
        const Checked kind = checked(node);
        if (itself || node.count == 0) {
            if (node.wrong) {
                *message = node.wrong;
                *position = nth_in(text, checked_names[int(kind)], seen[int(kind)]);
                return false;
            }
            ++seen[int(kind)];
            continue;
        }
        const bool between = node.kind != Node::function || kind == Checked::modulo_operator;
        const std::uint32_t before = between ? 1 : 0;
        for (std::uint32_t i = node.count; i-- > before;) order.push_back({operands[node.first + i], false});
        order.push_back({index, true});
        for (std::uint32_t i = before; i-- > 0;) order.push_back({operands[node.first + i], false});
    }
    return true;
}

std::string message_of(const mu::Parser::exception_type& e, std::string_view text) {
    const std::string token = e.GetToken();
    if (e.GetCode() == mu::ecUNASSIGNABLE_TOKEN) {
        const std::size_t after = skip_blanks(text, std::size_t(e.GetPos()) + token.size());
        if (after < text.size() && text[after] == '(') return "unknown function \"" + token + "\"";
        return "unknown name \"" + token + "\" (the names are t, n, dt, prev and pi)";
    }
    // muParser's own words, without the position, which is shown apart.
    std::string message = e.GetMsg();
    for (const char* tail : {" found at position", " at position"})
        if (const std::size_t at = message.find(tail); at != std::string::npos) message.erase(at);
    if (!message.empty() && message.back() == '.') message.pop_back();
    if (!message.empty() && message[0] >= 'A' && message[0] <= 'Z') message[0] = char(message[0] - 'A' + 'a');
    return message;
}

}  // namespace

std::unique_ptr<mu::Parser> new_parser(const Bindings& b) {
    auto parser = std::make_unique<mu::Parser>();
    parser->AddValIdent(read_number);
    parser->DefineConst("pi", pi);
    parser->DefineVar("t", b.t);
    parser->DefineVar("n", b.n);
    parser->DefineVar("dt", b.dt);
    parser->DefineVar("prev", b.prev);
    // Functions of the time, the generator, the device or the other inputs
    // must be evaluated at each read, never folded into a constant when
    // parsed; they alone have data of their own (the checks count on it).
    parser->DefineFunUserData("step", step, b.t, false);
    parser->DefineFunUserData("ramp", ramp, b.t, false);
    parser->DefineFunUserData("square", square, b.t, false);
    parser->DefineFunUserData("saw", saw, b.t, false);
    parser->DefineFun("clamp", clamp);
    parser->DefineFunUserData("noise", noise, b.generator, false);
    parser->DefineFunUserData("uniform", uniform, b.generator, false);
    void* device = const_cast<Device*>(b.device);
    parser->DefineFunUserData("sa", sa, device, false);
    parser->DefineFunUserData("sad", sad, device, false);
    parser->DefineFunUserData("relay", relay, device, false);
    void* answers = const_cast<double*>(b.last_answers);
    parser->DefineFunUserData("analog", analog, answers, false);
    parser->DefineFunUserData("binary", binary, answers, false);
    parser->DefineOprt("%", modulo_operator, mu::prMUL_DIV, mu::oaLEFT, true);
    parser->DefineFun("mod", modulo_function);
    parser->DefineFun("interp", interp);
    parser->DefineFun("steps", steps);
    return parser;
}

bool compile(const Bindings& bindings, const std::string& text, Expression* expression, std::string* message,
             int* position) {
    const std::unique_ptr<mu::Parser> made = new_parser(bindings);
    mu::Parser& parser = *made;
    // The checks read the bytecode unoptimized, where every operator and
    // call of the text stands; the expression is then made again for its
    // reads, its constants folded, and taken into the evaluator's form.
    for (bool optimized : {false, true}) {
        try {
            parser.EnableOptimizer(optimized);
            parser.SetExpr(text);
            parser.Eval();
        } catch (const mu::Parser::exception_type& e) {
            *message = message_of(e, text);
            *position = std::min(std::max(e.GetPos(), 0), int(text.size()));
            return false;
        }
        if (optimized) break;
        if (parser.GetNumResults() != 1) {
            *message = "one expression, not a list (',' separates the arguments of a function)";
            *position = top_level(text, ',', "", "");
            return false;
        }
        if (assigns(parser)) {
            *message = "'=' would assign: compare with '=='";
            *position = top_level(text, '=', "=<>!", "=");
            return false;
        }
        if (!check_tree(parser.GetByteCode(), text, message, position)) return false;
    }
    if (!expression->take(parser.GetByteCode())) {
        *message = "an expression the evaluator has no form of";
        *position = 0;
        return false;
    }
    return true;
}

bool calls_c_library(std::string_view text) {
    static constexpr const char* functions[] = {"sin",   "cos",   "tan",   "asin",  "acos",  "atan", "atan2",
                                                "sinh",  "cosh",  "tanh",  "asinh", "acosh", "atanh", "log2",
                                                "log10", "log",   "ln",    "exp",   "sqrt",  "rint", "mod"};
    for (const char* f : functions)
        if (position_of_name(text, f) >= 0) return true;
    return text.find_first_of("^%") != std::string_view::npos;
}

bool reads_inputs(std::string_view text) {
    return position_of_name(text, "analog") >= 0 || position_of_name(text, "binary") >= 0;
}

int position_of_name(std::string_view text, std::string_view name) {
    for (std::size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
        const bool starts = at == 0 || !is_name_char(text[at - 1]);
        const bool ends = at + name.size() == text.size() || !is_name_char(text[at + name.size()]);
        if (starts && ends) return int(at);
    }
    return -1;
}

}  // namespace scenario
