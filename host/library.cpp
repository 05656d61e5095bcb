#include "library.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace host {

#ifdef _WIN32

void* load_library(const char* path, std::string* error) {
    HMODULE module = LoadLibraryA(path);
    if (!module && error) {
        char text[512] = "";
        FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, GetLastError(), 0, text, sizeof text, nullptr);
        *error = text;
        while (!error->empty() && (error->back() == '\n' || error->back() == '\r'))
            error->pop_back();
    }
    return module;
}

void* find_export(void* library, const char* name) {
    return reinterpret_cast<void*>(
        GetProcAddress(static_cast<HMODULE>(library), name));
}

void unload_library(void* library) { FreeLibrary(static_cast<HMODULE>(library)); }

std::string loaded_path(void* library) {
    char path[MAX_PATH * 4] = "";
    GetModuleFileNameA(static_cast<HMODULE>(library), path, sizeof path);
    return path;
}

#else

void* load_library(const char* path, std::string* error) {
    void* library = dlopen(path, RTLD_NOW | RTLD_LOCAL);
    if (!library && error) *error = dlerror();
    return library;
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
