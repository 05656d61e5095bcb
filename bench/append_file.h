// A file opened for appending, as the trace library opens its record: what
// the floor of recording writes to, one system call a line.
#pragma once

#include <filesystem>

#include "host/write_all.h"

namespace bench {

host::FileHandle open_appending(const std::filesystem::path& file);
void close_file(host::FileHandle file);

}  // namespace bench
