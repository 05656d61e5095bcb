// What the text forms read, and the platform's C library as the reference
// for it.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/device_library.h"

namespace test {

// What the text forms read a text as: sadstr stores the reading in full.
inline double reading_of(const Device& device, const char* text) {
    device.std.sadstr("0", text);
    return device.std.rsad(0);
}

// The correctly rounded conversions of the platform's C library: glibc's,
// and on Windows mingw-w64's own (msvcrt's are not correctly rounded).
// A text with no number in it is no conversion, which C makes +0.0
// (mingw-w64 gives -0.0 for "-x").
inline double reference_strtod(const char* text) {
    char* end = nullptr;
#ifdef _WIN32
    const double value = __mingw_strtod(text, &end);
#else
    const double value = std::strtod(text, &end);
#endif
    return end == text ? 0.0 : value;
}
#ifdef _WIN32
#define reference_snprintf __mingw_snprintf
#else
#define reference_snprintf std::snprintf
#endif

// strtod also reads hexadecimal numbers and the words for infinity and NaN,
// which are not numbers to the device; without their letters strtod reads
// exactly the device's grammar.
inline double strtod_of_grammar(std::string text) {
    for (char& c : text)
        if (std::strchr("xXiInN", c)) c = '#';
    return reference_strtod(text.c_str());
}

}  // namespace test
