// A copy of the trace library of its own, in a folder of the benchmark's,
// forwarding to the device library with the settings of its .ini: each
// copy is a trace of its own, with its own record.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "host/library.h"

namespace bench {

inline void* traced_copy(const std::filesystem::path& folder, const std::filesystem::path& record, const char* flush) {
    namespace fs = std::filesystem;
    fs::create_directories(folder);
    const fs::path copy = folder / fs::path(AF_TRACE_FILE).filename();
    // Removed first: mingw's copy_file refuses to overwrite.
    fs::remove(copy);
    fs::copy_file(AF_TRACE_FILE, copy);
    std::ofstream(folder / "appareil_fictif_trace.ini")
        << "target=" << AF_DEVICE_FILE << "\nlog=" << record.string() << "\nflush=" << flush << "\n";
#ifdef _WIN32
    _putenv("APPAREIL_FICTIF_TRACE_TARGET=");
    _putenv("APPAREIL_FICTIF_TRACE_LOG=");
#else
    unsetenv("APPAREIL_FICTIF_TRACE_TARGET");
    unsetenv("APPAREIL_FICTIF_TRACE_LOG");
#endif
    std::string error;
    void* library = host::load_library_file(copy.string(), &error);
    if (!library) std::fprintf(stderr, "bench: %s\n", error.c_str());
    return library;
}

template <class F> F function(void* library, const char* name) {
    return reinterpret_cast<F>(library ? host::find_export(library, name) : nullptr);
}

}  // namespace bench
