// Loading a device library at run time, as every host of the device does.
#pragma once

#include <string>

namespace host {

// Loads by name as a host does, through the loader's own search (beside
// the program first on Windows); a handle, or null with a one-line reason.
void* load_library(const char* name, std::string* error);
// Loads exactly the file at this path (UTF-8), its dependencies looked for
// in its own folder first; a handle, or null with a one-line reason that
// names a missing dependency where the loader does not.
void* load_library_file(const std::string& path, std::string* error);
// The address of an exported name, or null when the library lacks it.
void* find_export(void* library, const char* name);
void unload_library(void* library);
// The full path of the file the loader mapped for this handle.
std::string loaded_path(void* library);

}  // namespace host
