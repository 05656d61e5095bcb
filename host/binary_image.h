// What a library file says about itself, read from the file rather than
// from a loader: its format and bitness, the names it exports and the
// libraries it imports.
#pragma once

#include <string>
#include <vector>

namespace host {

struct BinaryImage {
    enum class Format { unknown, pe, elf } format = Format::unknown;
    int bits = 0;                        // 32 or 64
    std::string machine;                 // "i386", "x86-64", ...
    std::vector<std::string> exports;    // names it exports, in file order
    std::vector<std::string> imports;    // DLLs it imports (PE only)
    bool shared_section = false;         // a section shared between processes (PE)
};

// False, with a one-line reason in *error, when the file cannot be read or
// is neither a PE nor an ELF image.
bool read_binary_image(const std::string& path, BinaryImage* image,
                       std::string* error);

}  // namespace host
