// The device library as the tests meet it: loaded at run time by file name
// and reached through its exported names only, both families side by side.
#pragma once

#include <string>
#include <type_traits>

// The public header first: the table's own declarations after it must
// agree with every one of its prototypes, or the tests do not compile.
#include "appareil_fictif.h"
#include "appareil_fictif_table.h"
#include "library.h"

namespace test {

struct StdFamily {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    AF_KIND_##R(AF_STDCALL* name) params = nullptr;
#include "appareil_fictif_operations.inc"
#undef AF_OPERATION
};

struct CFamily {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    AF_KIND_##R(AF_CDECL* name) params = nullptr;
#include "appareil_fictif_operations.inc"
#undef AF_OPERATION
};

struct Device {
    void* library = nullptr;
    StdFamily std;
    CFamily c;
    std::string missing;  // exported names that could not be found
    std::string error;    // why the library did not load
};

// Loads the library built with the tests and resolves every name of both
// families.
inline Device open_device() {
    Device d;
    d.library = host::load_library(AF_LIBRARY_FILE, &d.error);
    if (!d.library) {
        d.missing = " (the library did not load: " + d.error + ")";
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
#include "appareil_fictif_operations.inc"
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

}  // namespace test
