// A line's fields checked against the format of its type of line
// (lines.h) and its values against the encoding of values.h: what the
// line says, before its place among the rest of its load is known.  The
// reader's own: what its files share.
#pragma once

#include <string>

#include "record/fields.h"
#include "record/reader.h"

namespace record::reading {

// What one line says before its place among the rest of its load is
// known: its entry, and a leave's result as the line has it (its kind is
// its enter's), kept apart from the parser.
struct Parsed {
    enum class Is { line, ends_record, failed } is = Is::line;
    std::size_t line = 0;    // its number within its block, from 0
    Scalar result;           // its text is kept in result_text
    std::string result_text;
    std::string message;     // why it failed, or what was read around (a cut line)
    bool same_load = false;  // it names the load the line before it in its block names
    Entry entry;             // last: its header's room, after the rest, is read only for a header
};

// The line whose JSON read into `fields`, with `why` it is not a record
// line when it is not, checked as one.
void entry_of(const Fields& fields, std::string& why, Parsed* parsed);

// The value of kind `kind` a scalar stands for; false when it is not one.
bool value_of(const Scalar& s, af::Kind kind, Value* v);
// A scalar for a message: its first 100 bytes at the most.
std::string shown(const Scalar& s);

}  // namespace record::reading
