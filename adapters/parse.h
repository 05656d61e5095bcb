// P: the number at the start of a text, the same on every platform and in
// every locale.
#pragma once

namespace appareil {

// Leading white space, an optional sign, decimal digits with an optional
// fraction after '.', an optional exponent; the rest of the text is ignored.
// The value is the correctly rounded binary64 of the decimal read, ±infinity
// past the binary64 range.  A text that does not begin with a number, and a
// null pointer, read as 0.0.  Hexadecimal numbers and the words for infinity
// and NaN are not numbers here.
// *end is where the number ends, or the text itself when it holds none.
double parse(const char* text, const char** end);
inline double parse(const char* text) {
    const char* end;
    return parse(text, &end);
}

}  // namespace appareil
