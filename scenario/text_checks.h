// What a scenario's text must be before the YAML parser reads it: the
// parser recurses once for each level of nesting, would read on past a
// NUL byte, and takes a quoted scalar left open at the end of the file for
// one that ends there.
#pragma once

#include <string_view>
#include <vector>

#include "scenario/scenario.h"

namespace scenario {

// A NUL byte, nesting deeper than deepest_nesting, a quoted scalar that is
// never closed: each said with its line and column.  The nesting counted
// is the indentation's levels, the "- " of sequences begun on one line and
// the brackets of [...] and {...}, which the parser's levels never
// outnumber twice over.
void check_text(std::string_view text, std::vector<Problem>* problems);

}  // namespace scenario
