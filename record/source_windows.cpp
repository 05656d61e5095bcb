#include "record/source.h"

#include <windows.h>

namespace record {

// By its wide path, so that a path in any alphabet opens.
std::FILE* open_for_reading(const std::string& path) {
    const int size = MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), nullptr, 0);
    std::wstring wide(std::size_t(size), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.data(), int(path.size()), wide.data(), size);
    return _wfopen(wide.c_str(), L"rb");
}

}  // namespace record
