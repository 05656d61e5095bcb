// Loading a device library at run time, as every host of the device does.
#pragma once

#include <string>

namespace host {

// Returns a handle, or null with a one-line reason in *error.
void* load_library(const char* path, std::string* error);
// The address of an exported name, or null when the library lacks it.
void* find_export(void* library, const char* name);
void unload_library(void* library);
// The full path of the file the loader mapped for this handle.
std::string loaded_path(void* library);

}  // namespace host
