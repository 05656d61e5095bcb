// Whether a text pointer leads to a text, asked of the system a page at a
// time before the page is read.
#include <windows.h>

#include <cstdint>
#include <cstring>

#include "tools/device-host/readable.h"

namespace probe {

bool readable_text(const char* text, std::size_t reach) {
    constexpr std::uintptr_t page = 4096;
    if (!text) return false;
    for (const char* p = text; std::size_t(p - text) < reach;) {
        const char* const page_end =
            reinterpret_cast<const char*>((reinterpret_cast<std::uintptr_t>(p) | (page - 1)) + 1);
        MEMORY_BASIC_INFORMATION m;
        if (!VirtualQuery(p, &m, sizeof m) || m.State != MEM_COMMIT || (m.Protect & (PAGE_NOACCESS | PAGE_GUARD)))
            return false;
        if (std::memchr(p, '\0', std::size_t(page_end - p))) return true;
        p = page_end;
    }
    return false;
}

}  // namespace probe
