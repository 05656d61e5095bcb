// What the device's operations are measured against: plain functions the
// compiler cannot see into from the benchmark, called through pointers as a
// host calls an export.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <xmmintrin.h>

#include "scenario_library/call_lock.h"

extern "C" std::int32_t baseline_integer(std::int32_t channel) { return channel * 3; }
extern "C" std::int32_t baseline_integer2(std::int32_t channel, std::int32_t value) {
    return channel * value;
}
extern "C" double baseline_real(double channel) { return channel * 5.55; }
extern "C" double baseline_real2(double channel, double value) { return channel * value; }
// The least a read in the default floating-point state costs more than a
// plain call: reading the host's MXCSR, to know whether to set it.
extern "C" double baseline_mxcsr(double channel) { return channel * 5.55 + _mm_getcsr(); }
// What keeping the scenario library's calls one at a time costs each of
// them when no other thread calls: its lock taken and left around a plain
// call, and std::mutex in its place.
scenario_library::CallLock call_lock;
std::mutex call_mutex;
extern "C" double baseline_lock(double channel) {
    call_lock.lock();
    const double r = channel * 5.55;
    call_lock.unlock();
    return r;
}
extern "C" double baseline_mutex(double channel) {
    const std::lock_guard<std::mutex> held(call_mutex);
    return channel * 5.55;
}

// The naive recipe a host could write itself for a text form: atof, the
// rounding to binary32, snprintf("%f").
// What the recipe writes, where the rest of a host could read it, as the
// device's memory is.
double recipe_stored;

extern "C" const char* recipe_sadstr(const char* channel, const char* value) {
    static char text[40];
    double& stored = recipe_stored;
    const double c = std::atof(channel);
    const double v = std::atof(value);
    if (static_cast<std::int32_t>(c) == 0) stored = v;
    std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(v)));
    return text;
}
extern "C" const char* recipe_eadstr(const char* channel) {
    static char text[40];
    const double r = -static_cast<std::int32_t>(std::atof(channel)) * 5.55;
    std::snprintf(text, sizeof text, "%f", static_cast<double>(static_cast<float>(r)));
    return text;
}
