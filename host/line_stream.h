// A stream of lines received a piece at a time (from a program beside
// this one, from a file followed as it grows), taken out one line at a
// time.
#pragma once

#include <cstddef>
#include <string>

namespace host {

// What was received: the lines before `taken` are taken, and no line end
// is before `searched`, so that neither a long line nor many short ones
// are looked through twice.  What is received is appended to `bytes`.
struct Lines {
    std::string bytes;
    std::size_t taken = 0, searched = 0;
};

// The first whole line of what was received, without its end, taken out
// of it; false when no whole line is there, and then what was taken is
// let go once it is most of what is kept, so that the bytes kept stay
// within twice the line being received.
bool take_line(Lines& received, std::string* line);

}  // namespace host
