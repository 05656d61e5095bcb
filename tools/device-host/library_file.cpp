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

bool open_library(const LibraryOptions& options, probe::Session* session, host::BinaryImage* image) {
    const std::string& path = options.path;
    std::string error;
    if (!host::read_binary_image(path, image, &error)) {
        output::error(error);
        return false;
    }
    using Format = host::BinaryImage::Format;
    constexpr Format native = host::native_format;
    constexpr int bits = host::native_bits;
    const char* platform = image->format == Format::pe ? "Windows" : "Linux";
    if (image->format != native) {
        output::error(path + " is a " + std::to_string(image->bits) + "-bit " + platform +
                      " library; this device-host loads " + (native == Format::pe ? "Windows" : "Linux") +
                      " libraries (use " +
                      (image->format == Format::pe ? "device-host.exe on Windows or under Wine"
                                                   : "the Linux device-host") + ")");
        return false;
    }
    if (image->bits != bits) {
        output::error(path + " is a " + std::to_string(image->bits) + "-bit library; this device-host is " +
                      std::to_string(bits) + "-bit (use the " + std::to_string(image->bits) +
                      "-bit device-host)");
        return false;
    }
    if (!image->truncation.empty()) {
        output::error(path + " is truncated: " + image->truncation);
        return false;
    }
    if (!image->library) {
        output::error(path + " is a program, not a library");
        return false;
    }
    if (!probe::open_session(path, options.seconds, session, &error)) {
        output::error(error);
        return false;
    }
    return true;
}

}  // namespace commands
