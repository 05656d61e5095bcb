/*
 * Turns UTF-8 paths into wide strings for the system's calls and its answers back into UTF-8. The
 * other functions rest on widen and narrow, which ask for the size with a first call and convert
 * with a second.
 */
#include "host/paths.h"

#include <filesystem>
#include <vector>

#include <windows.h>

namespace host {

std::wstring widen(const std::string& utf8) {
    // The length is passed, so no terminating null is counted; an empty string gives size 0 and an
    // empty result.
    const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(size, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), size);
    return wide;
}

std::string narrow(const wchar_t* wide) {
    // With -1 the size counts the terminating null: a two-byte character alone gives 3, and the
    // string gets 2. Size 1 is empty text and 0 a failure.
    const int size = WideCharToMultiByte(CP_UTF8, 0, wide, -1, nullptr, 0, nullptr, nullptr);
    if (size <= 1) return {};
    std::string utf8(size - 1, '\0');
    WideCharToMultiByte(CP_UTF8, 0, wide, -1, utf8.data(), size, nullptr, nullptr);
    return utf8;
}

std::string system_message(unsigned long code) {
    wchar_t* text = nullptr;
    // The system allocates the buffer and stores its address in text, which stays null on failure;
    // LocalFree must release it.
    FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER,
                   nullptr, DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message = text ? narrow(text) : "error " + std::to_string(code);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' '))
        message.pop_back();
    return message;
}

std::string full_path(const std::string& path) {
    const std::wstring wide = widen(path);
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return path;
    std::vector<wchar_t> full(size + 1);
    GetFullPathNameW(wide.c_str(), size + 1, full.data(), nullptr);
    return narrow(full.data());
}

bool is_absolute(const std::string& path) {
    return (path.size() > 2 && path[1] == ':' && (path[2] == '\\' || path[2] == '/')) ||
           (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

std::string folder_of(const std::string& path) {
    const std::size_t at = path.find_last_of("\\/");
    // "C:\x" keeps its separator and gives "C:\", because "C:" alone means the current folder of
    // that drive.
    return at == std::string::npos ? "." : path.substr(0, at == 2 && path[1] == ':' ? 3 : at);
}

std::string program_path() {
    std::vector<wchar_t> path(32768);
    GetModuleFileNameW(nullptr, path.data(), DWORD(path.size()));
    return narrow(path.data());
}

std::ifstream open_input(const std::string& path) {
    return std::ifstream(std::filesystem::path(widen(path)), std::ios::binary);
}

std::string own_path() {
    HMODULE self = nullptr;
    // The unchanged reference count means no FreeLibrary is owed for this handle.
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&own_path), &self);
    std::vector<wchar_t> path(32768);
    const DWORD size = GetModuleFileNameW(self, path.data(), DWORD(path.size()));
    // A size equal to the buffer's means the path was cut short, so it is dropped.
    return size > 0 && size < path.size() ? narrow(path.data()) : std::string();
}

std::string environment(const char* name) {
    std::vector<wchar_t> value(32768);
    const DWORD size = GetEnvironmentVariableW(widen(name).c_str(), value.data(), DWORD(value.size()));
    // When the buffer is too small the call returns the size needed, which the second test turns
    // into an empty result.
    return size > 0 && size < value.size() ? narrow(value.data()) : std::string();
}

}  // namespace host
