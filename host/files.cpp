#include "host/files.h"

#include <cerrno>
#include <cstring>

namespace host {

Opened read_small_file(const std::string& path, std::size_t most, std::string* bytes, std::string* why) {
    std::FILE* file = nullptr;
    const Opened opened = open_regular_file(path, &file, why);
    if (opened != Opened::open) return opened;
    // One byte more than the most it may hold tells a file that is larger,
    // whatever its size said when it was opened.
    bytes->resize(most + 1);
    const std::size_t got = std::fread(bytes->data(), 1, bytes->size(), file);
    const bool failed = std::ferror(file) != 0;
    const int error = errno;
    std::fclose(file);
    bytes->resize(got);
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
