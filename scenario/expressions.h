// The expressions of a scenario, parsed by muParser: the names and
// functions they may use, the checks made before a scenario is taken, and
// the form they are evaluated in (evaluator.h).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "scenario/evaluator.h"
#include "scenario/random.h"
#include "scenario/scenario.h"

namespace mu {
class Parser;
}

namespace scenario {

// What an input's expressions read: the scenario's clock, the input's own
// variables and generator, what the host wrote, and what each input last
// answered.
struct Bindings {
    double* t;
    double* n;
    double* dt;
    double* prev;
    random::Generator* generator;
    const Device* device;
    const double* last_answers;  // slot_count of them
};

// muParser's parser of the scenario's expressions, every name and function
// defined, its optimizer on: compile() takes its bytecode; the tests and the
// benchmark evaluate with it, the reference of the compiled form.
std::unique_ptr<mu::Parser> new_parser(const Bindings& bindings);

// Compiles `text`, whose names and functions read what `bindings` points
// to (which must outlive the expression); false with the first thing wrong
// with it and its position in the text: a syntax error, an unknown name or
// function, an assignment, a list of expressions, a division or a modulo
// by a constant zero, the points of interp or steps too few or not in
// order.  Its work is linear in the text's length, and none of it
// recurses.  It evaluates the expression once, drawing from the generator.
bool compile(const Bindings& bindings, const std::string& text, Expression* expression, std::string* message,
             int* position);

// Whether the expression calls a function of the C library's (muParser's
// sin, exp, sqrt... and ^, and fmod for % and mod), whose results may
// differ in the last bit from one platform to another and, on 32-bit x86,
// with the x87's state.
bool calls_c_library(std::string_view text);

// Whether the expression reads what another input answered: analog(k),
// binary(k).
bool reads_inputs(std::string_view text);

// Where the name stands in the expression as a name of its own, or -1.
int position_of_name(std::string_view text, std::string_view name);

}  // namespace scenario
