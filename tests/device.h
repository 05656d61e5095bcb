// The device library as the tests meet it: loaded at run time by file name
// and reached through its exported names only, both families side by side.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>

#include "appareil_fictif.h"
#include "library.h"

namespace test {

struct StdFamily {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    AF_KIND_##R(AF_STDCALL* name) params = nullptr;
#include "appareil_fictif_operations.def"
#undef AF_OPERATION
};

struct CFamily {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    AF_KIND_##R(AF_CDECL* name) params = nullptr;
#include "appareil_fictif_operations.def"
#undef AF_OPERATION
};

struct Device {
    void* library = nullptr;
    StdFamily std;
    CFamily c;
    std::string missing;  // exported names that could not be found
};

// Loads the library built with the tests and resolves every name of both
// families.
inline Device open_device() {
    Device d;
    std::string error;
    d.library = host::load_library(AF_LIBRARY_FILE, &error);
    if (!d.library) {
        ADD_FAILURE() << "cannot load " << AF_LIBRARY_FILE << ": " << error;
        return d;
    }
    auto resolve = [&](auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(
            host::find_export(d.library, name));
        if (!pointer) d.missing += std::string(" ") + name;
    };
#define AF_OPERATION(name, R, params, args, K1, K2) \
    resolve(d.std.name, "std" #name);               \
    resolve(d.c.name, "_c" #name);
#include "appareil_fictif_operations.def"
#undef AF_OPERATION
    return d;
}

inline void close_device(Device& d) {
    if (d.library) host::unload_library(d.library);
    d = {};
}

// The one device a test program shares across its tests, loaded on first use.
inline Device& shared_device() {
    static Device d = open_device();
    return d;
}

// Results compare as a host sees them: reals bit for bit (so +0.0 is not
// -0.0), texts by the bytes they hold.
inline bool same(double a, double b) {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
}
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
