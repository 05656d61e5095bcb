#include "tools/device-host/cores.h"

#include <windows.h>

#include <bitset>
#include <thread>

namespace cores {

unsigned usable() {
    DWORD_PTR process = 0, system = 0;
    // The mask is of the process's processor group: at most 64 cores.
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process)
        return unsigned(std::bitset<sizeof process * 8>(process).count());
    const unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}

}  // namespace cores
