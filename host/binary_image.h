// What a library file says about itself, read from the file rather than
// from a loader: its format and bitness, whether it is whole, the names it
// exports and the libraries it imports.
#pragma once

#include <string>
#include <vector>

namespace host {

struct BinaryImage {
    enum class Format { unknown, pe, elf } format = Format::unknown;
    int bits = 0;                        // 32 or 64
    std::string machine;                 // "i386", "x86-64", ...
    bool library = false;                // a DLL or shared object, not a program
    std::string truncation;              // why the file is cut short; empty when whole
    std::vector<std::string> exports;    // names it exports, in file order
    std::vector<std::string> imports;    // DLLs it imports (PE only)
    bool shared_section = false;         // a section shared between processes (PE)
};

// The format and bitness of the libraries this program can load.
#ifdef _WIN32
inline constexpr BinaryImage::Format native_format = BinaryImage::Format::pe;
#else
inline constexpr BinaryImage::Format native_format = BinaryImage::Format::elf;
#endif
inline constexpr int native_bits = int(sizeof(void*) * 8);

// The most of a file this reads: far more than any device library.
inline constexpr unsigned long long largest_image = 64ull << 20;

// Reads the file at `path` (UTF-8), never more than largest_image bytes
// and never anything but a regular file (a FIFO, a device or a directory is
// refused before it is read).  False, with a one-line reason in *error,
// when it cannot be read or is neither a PE nor an ELF image.
bool read_binary_image(const std::string& path, BinaryImage* image, std::string* error);

}  // namespace host
