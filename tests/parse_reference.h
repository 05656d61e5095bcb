// What the text forms read, and the platform's C library as the reference
// for it.
#pragma once

#include <cstdlib>
#include <cstring>
#include <string>

#include "device_library.h"

namespace test {

// What the text forms read a text as: sadstr stores the reading in full.
inline double reading_of(const Device& d, const char* text) {
    d.std.sadstr("0", text);
    return d.std.rsad(0);
}

// strtod also reads hexadecimal numbers and the words for infinity and NaN,
// which are not numbers to the device; without their letters strtod reads
// exactly the device's grammar.
inline double strtod_of_grammar(std::string text) {
    for (char& c : text)
        if (std::strchr("xXiInN", c)) c = '#';
    return std::strtod(text.c_str(), nullptr);
}

}  // namespace test
