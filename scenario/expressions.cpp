#include "scenario/expressions.h"

#include <cmath>
#include <limits>

#include "interface/layout.h"
#include "interface/parse.h"
#include "interface/truncate.h"

namespace scenario {

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double pi = 0x1.921fb54442d18p+1;

double now(void* t) { return *static_cast<const double*>(t); }
random::Generator& generator(void* g) { return *static_cast<random::Generator*>(g); }
const Outputs& outputs(void* o) { return *static_cast<const Outputs*>(o); }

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

double sa(void* o) { return *outputs(o).sa; }
double sad(void* o) { return *outputs(o).sad; }
double relay(void* o, double k) {
    const std::int32_t r = af::truncate(k);
    return r >= 0 && r < af::relay_count ? outputs(o).relays[r] : nan;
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

// Past the parenthesis that closes the one at `open`.
std::size_t after_parentheses(std::string_view s, std::size_t open) {
    int depth = 0;
    for (std::size_t i = open; i < s.size(); ++i) {
        if (s[i] == '(') ++depth;
        if (s[i] == ')' && --depth == 0) return i + 1;
    }
    return s.size();
}

// The end of the operand that begins at `at`, as a divisor: its signs,
// then a number, a name with its arguments or a parenthesis, and what it
// is raised to, which binds tighter than a division.
std::size_t operand_end(std::string_view s, std::size_t at) {
    std::size_t i = skip_blanks(s, at);
    while (i < s.size() && (s[i] == '+' || s[i] == '-')) i = skip_blanks(s, i + 1);
    if (i < s.size() && s[i] == '(') {
        i = after_parentheses(s, i);
    } else {
        const std::size_t name = i;
        while (i < s.size() && (is_name_char(s[i]) || s[i] == '.')) ++i;
        const bool number = i > name && (is_digit(s[name]) || s[name] == '.');
        if (number && (s[i - 1] == 'e' || s[i - 1] == 'E') && i < s.size() && (s[i] == '+' || s[i] == '-'))
            while (++i < s.size() && is_digit(s[i])) {}  // its exponent's digits
        const std::size_t next = skip_blanks(s, i);
        if (next < s.size() && s[next] == '(') i = after_parentheses(s, next);
    }
    const std::size_t next = skip_blanks(s, i);
    return next < s.size() && s[next] == '^' ? operand_end(s, next + 1) : i;
}

// Whether the expression folds to the constant zero: muParser's optimizer
// reduces a constant expression to one value.
bool is_constant_zero(const Bindings& bindings, const std::string& text) {
    const auto parser = new_parser(bindings);
    try {
        parser->SetExpr(text);
        parser->Eval();
    } catch (const mu::Parser::exception_type&) {
        return false;
    }
    const mu::ParserByteCode& code = parser->GetByteCode();
    return code.GetSize() == 2 && code.GetBase()->Cmd == mu::cmVAL && code.GetBase()->Val.data2 == 0;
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
    // Functions of the time, the generator or the outputs must be
    // evaluated at each read, never folded into a constant when parsed.
    parser->DefineFunUserData("step", step, b.t, false);
    parser->DefineFunUserData("ramp", ramp, b.t, false);
    parser->DefineFunUserData("square", square, b.t, false);
    parser->DefineFunUserData("saw", saw, b.t, false);
    parser->DefineFun("clamp", clamp);
    parser->DefineFunUserData("noise", noise, b.generator, false);
    parser->DefineFunUserData("uniform", uniform, b.generator, false);
    void* written = const_cast<Outputs*>(b.outputs);
    parser->DefineFunUserData("sa", sa, written, false);
    parser->DefineFunUserData("sad", sad, written, false);
    parser->DefineFunUserData("relay", relay, written, false);
    return parser;
}

bool compile(mu::Parser& parser, const Bindings& bindings, const std::string& text, std::string* message,
             int* position) {
    try {
        parser.SetExpr(text);
        parser.Eval();
    } catch (const mu::Parser::exception_type& e) {
        *message = message_of(e, text);
        *position = std::min(std::max(e.GetPos(), 0), int(text.size()));
        return false;
    }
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
    for (std::size_t at = text.find('/'); at != std::string::npos; at = text.find('/', at + 1)) {
        const std::string divisor = text.substr(at + 1, operand_end(text, at + 1) - at - 1);
        if (is_constant_zero(bindings, divisor)) {
            *message = "division by zero";
            *position = int(at);
            return false;
        }
    }
    return true;
}

bool calls_c_library(std::string_view text) {
    static constexpr const char* functions[] = {"sin",   "cos",   "tan",   "asin",  "acos",  "atan", "atan2",
                                                "sinh",  "cosh",  "tanh",  "asinh", "acosh", "atanh", "log2",
                                                "log10", "log",   "ln",    "exp",   "sqrt",  "rint"};
    for (const char* f : functions)
        if (position_of_name(text, f) >= 0) return true;
    return text.find('^') != std::string_view::npos;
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
