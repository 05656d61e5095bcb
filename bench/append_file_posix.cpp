/*
 * Opens a plain descriptor for appending, creating the file if absent, and closes it.
 */
#include "bench/append_file.h"

#include <fcntl.h>
#include <unistd.h>

namespace bench {

host::FileHandle open_appending(const std::filesystem::path& file) {
    // O_APPEND moves each write to the file's current end; failure returns -1.
    return open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
}

void close_file(host::FileHandle file) { close(file); }

}  // namespace bench
