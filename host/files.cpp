#include "host/files.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace host {

Opened read_small_file(const std::string& path, std::size_t most, std::string* bytes, std::string* why) {
    std::FILE* file = nullptr;
    const Opened opened = open_regular_file(path, &file, why);
    if (opened != Opened::open) return opened;
    // Up to one byte more than the most it may hold, which tells a file that
    // is larger whatever its size said when it was opened; in reads that
    // double, so that a file takes the memory of its size, not of the most
    // (a library file is read with a most of 64 MiB).
    bytes->clear();
    for (std::size_t step = 64u << 10;; step *= 2) {
        const std::size_t had = bytes->size(), wanted = std::min(step, most + 1 - had);
        bytes->resize(had + wanted);
        const std::size_t got = std::fread(bytes->data() + had, 1, wanted, file);
        bytes->resize(had + got);
        if (got < wanted || bytes->size() > most) break;
    }
    const std::size_t got = bytes->size();
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    if (failed) {
        *why = std::strerror(error);
        return Opened::refused;
    }
    if (got > most) {
        bytes->clear();
        *why = "it is larger than " + size_text(most);
        return Opened::refused;
    }
    return Opened::open;
}

std::string size_text(std::size_t bytes) {
    if (bytes && bytes % (1u << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    if (bytes && bytes % 1024 == 0) return std::to_string(bytes / 1024) + " KiB";
    return std::to_string(bytes) + " bytes";
}

}  // namespace host
