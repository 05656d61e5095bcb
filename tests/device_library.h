// A device library as this project's own hosts (the tests, the benchmark)
// meet it: loaded at run time by file name and reached through its
// exported names only, both families side by side, each function typed
// from the operation table; and the one the tests are built with
// (AF_LIBRARY_FILE).
#pragma once

#include <string>
#include <type_traits>

// The public header first: the table's own declarations after it must
// agree with every one of its prototypes, or nothing that includes this
// compiles.
#include "appareil_fictif.h"
#include "host/library.h"
#include "interface/export_names.h"
#include "interface/table.h"

namespace test {

struct StdFamily {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    AF_KIND_##R(AF_STDCALL* name) params = nullptr;
#include "interface/operations.inc"
#undef AF_OPERATION
};

struct CFamily {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    AF_KIND_##R(AF_CDECL* name) params = nullptr;
#include "interface/operations.inc"
#undef AF_OPERATION
};

struct DeviceLibrary {
    void* library = nullptr;
    StdFamily std;
    CFamily c;
    std::string missing;  // exported names that could not be found
    std::string error;    // why the library did not load
};

// Loads the library as a host does, by name (see load_library), and
// resolves every name of both families.
inline DeviceLibrary open_device_library(const char* file) {
    DeviceLibrary d;
    d.library = host::load_library(file, &d.error);
    if (!d.library) {
        d.missing = " (the library did not load: " + d.error + ")";
        return d;
    }
    auto resolve = [&](auto& pointer, const char* name) {
        pointer = reinterpret_cast<std::remove_reference_t<decltype(pointer)>>(host::find_export(d.library, name));
        if (!pointer) d.missing += std::string(" ") + name;
    };
#define AF_OPERATION(name, R, params, args, K1, K2) \
    resolve(d.std.name, af::export_names[af::std_##name]); \
    resolve(d.c.name, af::export_names[af::c_##name]);
#include "interface/operations.inc"
#undef AF_OPERATION
    return d;
}

inline void close_device_library(DeviceLibrary& d) {
    if (d.library) host::unload_library(d.library);
    d = {};
}

using Device = DeviceLibrary;

inline Device open_device() { return open_device_library(AF_LIBRARY_FILE); }
inline void close_device(Device& device) { close_device_library(device); }

// The one device a test program shares across its tests, loaded on first use.
inline Device& shared_device() {
    static Device d = open_device();
    return d;
}

}  // namespace test
