/*
 * Writes a whole byte string to a handle in pieces, and sends messages to both standard error and
 * the debugger.
 */
#include "host/write_all.h"

#include <algorithm>

#include <windows.h>

#include "host/paths.h"

namespace host {

bool write_all(FileHandle file, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        // WriteFile takes at most 4 GiB at a time.
        const DWORD size = DWORD(std::min<std::size_t>(bytes.size() - done, 1u << 30));
        DWORD written = 0;
        // Success with zero bytes written also fails, or the loop could spin forever.
        if (!WriteFile(file, bytes.data() + done, size, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

void tell(const std::string& message) {
    const std::string line = message + "\r\n";
    const HANDLE errors = GetStdHandle(STD_ERROR_HANDLE);
    // The handle is null when the process has no standard error, as in many GUI programs.
    if (errors && errors != INVALID_HANDLE_VALUE) write_all(errors, line);
    OutputDebugStringW(widen(line).c_str());
}

}  // namespace host
