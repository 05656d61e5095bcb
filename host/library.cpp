#include "host/library.h"

#include "host/binary_image.h"
#include "host/paths.h"

#ifdef _WIN32
#include <windows.h>
#include <algorithm>
#include <vector>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace host {

#ifdef _WIN32

namespace {

// The system's message for an error, with the path in place of the "%1"
// some messages hold.
std::string message_with_path(DWORD code, const std::string& path) {
    std::string message = host::system_message(code);
    for (std::size_t at; (at = message.find("%1")) != std::string::npos;) message.replace(at, 2, path);
    return message;
}

// The folders the loader searches for a dependency of a library loaded by
// full path with the altered search: its own folder first.
std::vector<std::wstring> dependency_folders(const std::string& folder) {
    std::vector<std::wstring> folders{widen(folder)};
    wchar_t path[MAX_PATH];
    if (GetSystemDirectoryW(path, MAX_PATH)) folders.push_back(path);
    if (GetWindowsDirectoryW(path, MAX_PATH)) folders.push_back(path);
    if (GetCurrentDirectoryW(MAX_PATH, path)) folders.push_back(path);
    if (const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0)) {
        std::wstring list(size, L'\0');
        GetEnvironmentVariableW(L"PATH", list.data(), size);
        list.resize(size - 1);
        for (std::size_t at = 0; at <= list.size();) {
            const std::size_t end = std::min(list.find(L';', at), list.size());
            if (end > at) folders.push_back(list.substr(at, end - at));
            at = end + 1;
        }
    }
    return folders;
}

// A DLL the library imports that none of those folders holds: the one the
// loader's "module not found" means.
std::string missing_dependency(const std::string& path) {
    BinaryImage image;
    std::string ignored;
    if (!read_binary_image(path, &image, &ignored)) return {};
    const std::vector<std::wstring> folders = dependency_folders(folder_of(path));
    for (const std::string& dll : image.imports) {
        if (dll.rfind("api-ms-", 0) == 0 || dll.rfind("ext-ms-", 0) == 0) continue;
        bool found = false;
        for (const std::wstring& f : folders)
            found = found || GetFileAttributesW((f + L"\\" + widen(dll)).c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!found) return dll;
    }
    return {};
}

// The name for the loader of exactly this file: the loader appends ".dll"
// to a file name without an extension, unless it ends with a dot.
std::wstring exact_name(const std::string& full) {
    const std::size_t name = full.find_last_of("\\/") + 1;  // 0 when there is no folder
    return widen(full) + (full.find('.', name) == std::string::npos ? L"." : L"");
}

}  // namespace

void* load_library(const char* name, std::string* error) {
    HMODULE module = LoadLibraryA(name);
    if (!module && error) *error = message_with_path(GetLastError(), name);
    return module;
}

void* load_library_file(const std::string& path, std::string* error) {
    const std::string full = full_path(path);
    // With a full path the loader takes that file, and the altered search
    // looks for its dependencies in its folder first.
    HMODULE module = LoadLibraryExW(exact_name(full).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module && error) {
        const DWORD code = GetLastError();
        *error = message_with_path(code, full);
        if (code == ERROR_MOD_NOT_FOUND)
            if (const std::string dll = missing_dependency(full); !dll.empty())
                *error += " (it needs " + dll + ", which is neither in its folder nor on the search path)";
    }
    return module;
}

void* find_export(void* library, const char* name) {
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string loaded_path(void* library) {
    std::vector<wchar_t> path(32768);
    GetModuleFileNameW(static_cast<HMODULE>(library), path.data(), DWORD(path.size()));
    return narrow(path.data());
}

#else

void* load_library(const char* name, std::string* error) {
    void* library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library && error) *error = dlerror();
    return library;
}

// A path with a directory part is that file to dlopen, never a name to
// look up along LD_LIBRARY_PATH.
void* load_library_file(const std::string& path, std::string* error) {
    return load_library(full_path(path).c_str(), error);
}

void* find_export(void* library, const char* name) { return dlsym(library, name); }

void unload_library(void* library) { dlclose(library); }

std::string loaded_path(void* library) {
    link_map* map = nullptr;
    if (dlinfo(library, RTLD_DI_LINKMAP, &map) != 0 || !map) return {};
    return map->l_name;
}

#endif

}  // namespace host
