#include "tools/device-host/console.h"

namespace console {

// A terminal takes the UTF-8 bytes as they are.
bool write(std::FILE* stream, std::string_view text) {
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
}

}  // namespace console
