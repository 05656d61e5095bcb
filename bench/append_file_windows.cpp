/*
 * Opens a Win32 handle for appending, keeping what an existing file holds, and closes it.
 */
#include "bench/append_file.h"

#include <windows.h>

namespace bench {

host::FileHandle open_appending(const std::filesystem::path& file) {
    // FILE_APPEND_DATA without FILE_WRITE_DATA makes writes land at the end; failure returns
    // INVALID_HANDLE_VALUE, not null.
    return CreateFileW(file.c_str(), FILE_APPEND_DATA | GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

void close_file(host::FileHandle file) { CloseHandle(file); }

}  // namespace bench
