#include "tools/device-host/cores.h"

#include <sched.h>

#include <thread>

namespace cores {

unsigned usable() {
    cpu_set_t set;
    // A machine of more cores than a cpu_set_t holds refuses it: all of them, then.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return unsigned(CPU_COUNT(&set));
    const unsigned all = std::thread::hardware_concurrency();
    return all ? all : 1;
}

}  // namespace cores
