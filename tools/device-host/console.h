// Standard output and error as device-host writes them: UTF-8 bytes to a
// file or a pipe, and to a Windows console the same text as wide
// characters, which it shows whatever its code page.
#pragma once

#include <cstdio>
#include <string_view>

namespace console {

// Writes `text` (UTF-8) to `stream`, standard output or error; false when
// the system refused.  A console is written at once, after what the
// stream had buffered.
bool write(std::FILE* stream, std::string_view text);

}  // namespace console
