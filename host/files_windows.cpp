/*
 * Opens a path for reading as a C stream, but only when it leads to a regular file on a disk, and
 * otherwise says why not. The tests go from the name alone to the attributes to the opened
 * handle's type, since a device name has to be caught before an open that might wait. The file
 * then passes from handle to descriptor to stream, and each failure closes whichever of them owns
 * it at that moment.
 */
#include "host/files.h"

#include <fcntl.h>
#include <io.h>

#include <windows.h>

#include "host/paths.h"

namespace host {

namespace {

// The system's message without its full stop, to follow "path: ".
std::string message_of(DWORD code) {
    std::string message = system_message(code);
    while (!message.empty() && (message.back() == '.' || message.back() == ' ')) message.pop_back();
    return message;
}

char upper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

// The device a name stands for in every folder (CON, NUL, COM1, CONIN$...),
// whatever its extension and case, or "": opening one may wait for a
// console's or a serial line's input forever.
std::string device_named(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Cutting at the first dot comes before trimming, so "C:\tmp\con .txt" becomes "con ", then
    // "con", then "CON".
    name = name.substr(0, name.find('.'));
    while (!name.empty() && (name.back() == ' ' || name.back() == ':')) name.pop_back();
    for (char& c : name) c = upper(c);
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$", "CLOCK$"};
    for (const char* d : devices)
        if (name == d) return name;
    // COM0 to COM9 and LPT0 to LPT9, and with a superscript digit (COM¹).
    if (name.size() >= 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0)) {
        // A superscript digit is two bytes in UTF-8, so the rest is compared as a string; "COM10"
        // matches nothing here.
        const std::string digit = name.substr(3);
        if ((digit.size() == 1 && digit[0] >= '0' && digit[0] <= '9') || digit == "\xC2\xB9" || digit == "\xC2\xB2" ||
            digit == "\xC2\xB3")
            return name;
    }
    return "";
}

}  // namespace

const char* kind_of_file(unsigned long type) {
    return type == FILE_TYPE_CHAR ? "a device" : type == FILE_TYPE_PIPE ? "a pipe" : "not a file on a disk";
}

Opened open_regular_file(const std::string& path, std::FILE** file, std::string* why) {
    if (const std::string device = device_named(path); !device.empty()) {
        *why = "it is the device " + device;
        return Opened::refused;
    }
    const std::wstring wide = widen(path);
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, so without the first test an absent file would
    // pass for a folder.
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        *why = "it is a folder";
        return Opened::refused;
    }
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        // Read at once, because a later system call may overwrite the thread's last error.
        const DWORD code = GetLastError();
        *why = message_of(code);
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ? Opened::missing : Opened::refused;
    }
    if (const DWORD type = GetFileType(handle); type != FILE_TYPE_DISK) {
        *why = std::string("it is ") + kind_of_file(type);
        CloseHandle(handle);
        return Opened::refused;
    }
    // On success the descriptor owns the handle, so from here _close replaces CloseHandle; calling
    // both would close it twice.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_RDONLY | _O_BINARY);
    if (fd < 0) {
        *why = "it cannot be opened";
        CloseHandle(handle);
        return Opened::refused;
    }
    *file = _fdopen(fd, "rb");
    if (!*file) {
        *why = "it cannot be opened";
        _close(fd);
        return Opened::refused;
    }
    return Opened::open;
}

}  // namespace host
