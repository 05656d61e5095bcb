// Checking the device through both exported families at once.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "tests/device_library.h"

namespace test {

inline std::uint64_t bits_of(double value) { return std::bit_cast<std::uint64_t>(value); }

// Results compare as a host sees them: reals bit for bit (so +0.0 is not
// -0.0), texts by the bytes they hold.
inline bool same(double a, double b) { return bits_of(a) == bits_of(b); }
inline bool same(std::int32_t a, std::int32_t b) { return a == b; }
inline bool same(const char* a, const char* b) {
    return a && b && std::strcmp(a, b) == 0;
}

// Calls an operation in both families with the same arguments, expects the
// same answer from each, and returns it.  Every operation gives the same
// result when repeated, so calling it twice changes nothing.
template <class R, class... P, class... A>
R both(R(AF_STDCALL* s)(P...), R(AF_CDECL* c)(P...), A... args) {
    const R from_std = s(args...);
    std::string std_text;
    if constexpr (std::is_same_v<R, const char*>) std_text = from_std ? from_std : "(null)";
    const R from_c = c(args...);
    if constexpr (std::is_same_v<R, const char*>) {
        EXPECT_TRUE(same(std_text.c_str(), from_c)) << "std gave \"" << std_text << "\"";
    } else {
        EXPECT_TRUE(same(from_std, from_c)) << "std gave " << from_std << ", _c " << from_c;
    }
    return from_c;
}

}  // namespace test

#define BOTH(dev, op, ...) ::test::both((dev).std.op, (dev).c.op __VA_OPT__(, ) __VA_ARGS__)
