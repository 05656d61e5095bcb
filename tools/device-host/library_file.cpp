// What every command that loads a library does first.
#include "tools/device-host/commands.h"
#include "tools/device-host/output.h"

namespace commands {

void add_library_options(CLI::App& command, LibraryOptions* options, bool with_library) {
    command.add_flag("--json", options->json, "print one JSON document instead of text");
    command.add_option("--timeout", options->seconds,
                       "seconds the load and each call may take before it counts as hung (default 5)")
        ->check(CLI::PositiveNumber);
    if (with_library) command.add_option("LIB", options->path, "the library file, by path")->required();
}

namespace {

// The device-host of the packages that loads a library of this format and
// bitness, or nothing where none does.
std::string device_host_for(const host::BinaryImage& image) {
    using Format = host::BinaryImage::Format;
    if (image.format == Format::pe && image.bits == 32)
        return "the 32-bit device-host.exe of the win32 package, on Windows or under Wine";
    if (image.format == Format::pe && image.bits == 64)
        return "the 64-bit device-host.exe of the win64 package, on 64-bit Windows or under Wine";
    if (image.format == Format::elf && image.bits == 64) return "bin/device-host of the linux-x86_64 package";
    return {};
}

std::string kind_of(host::BinaryImage::Format format, int bits) {
    return std::to_string(bits) + "-bit " + (format == host::BinaryImage::Format::pe ? "Windows" : "Linux");
}

// Why this device-host cannot or must not load the library read from
// `path`; empty when it can.
std::string refusal_of(const std::string& path, const host::BinaryImage& image) {
    if (image.format != host::native_format || image.bits != host::native_bits) {
        const std::string other = device_host_for(image);
        return path + " is a " + kind_of(image.format, image.bits) + " library; this device-host loads " +
               kind_of(host::native_format, host::native_bits) + " ones (" +
               (other.empty() ? "none of the packages' device-host programs loads it" : "use " + other) + ")";
    }
    if (!image.truncation.empty()) return path + " is truncated: " + image.truncation;
    if (!image.library) return path + " is a program, not a library";
    return {};
}

// The file read and judged: false, with one line on standard error, when
// it cannot be read or must not be loaded.
bool read_loadable(const std::string& path, host::BinaryImage* image) {
    std::string error;
    if (!host::read_binary_image(path, image, &error)) {
        output::error(error);
        return false;
    }
    const std::string refusal = refusal_of(path, *image);
    if (!refusal.empty()) output::error(refusal);
    return refusal.empty();
}

// The library loaded in a worker, or one line on standard error.
bool load_in_worker(const LibraryOptions& options, probe::Session* session) {
    std::string error;
    if (probe::open_session(options.path, options.seconds, session, &error)) return true;
    output::error(error);
    return false;
}

}  // namespace

bool open_library(const LibraryOptions& options, probe::Session* session, host::BinaryImage* image) {
    return read_loadable(options.path, image) && load_in_worker(options, session);
}

}  // namespace commands
