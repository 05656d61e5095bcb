#include "tools/device-host/console.h"

#include <algorithm>
#include <string>

#include <io.h>
#include <windows.h>

#include "host/paths.h"

namespace console {

namespace {

// The console behind a stream, asked once: null when it is a file or a pipe.
HANDLE console_of(std::FILE* stream) {
    static const auto asked = [](std::FILE* s) {
        const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(s)));
        DWORD mode = 0;
        return handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) ? handle : nullptr;
    };
    static const HANDLE output = asked(stdout), error = asked(stderr);
    return stream == stdout ? output : stream == stderr ? error : asked(stream);
}

}  // namespace

// Bytes written to a console are read in its code page (and Wine's console
// mends no UTF-8 even when that is its page), characters are shown as they
// are.
bool write(std::FILE* stream, std::string_view text) {
    const HANDLE console = console_of(stream);
    if (!console) return std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    if (std::fflush(stream) != 0) return false;
    const std::wstring wide = host::widen(std::string(text));
    for (std::size_t done = 0; done < wide.size();) {
        DWORD written = 0;
        const DWORD most = DWORD(std::min<std::size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(console, wide.data() + done, most, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

}  // namespace console
