// A library that gets the interface wrong on purpose, for device-host check
// to find: on 32-bit Windows stdea is compiled cdecl (it leaves its argument
// on the stack) and stdead keeps its decoration (stdead@4); everywhere _cea
// answers differently from its twin, _ctitre returns a pointer to nothing,
// stdeb crashes, _ceb never returns, stdnsa prints on standard output as a
// chatty library does (which must not reach device-host's own lines),
// stdrsad answers +0.0 whatever was written (-0.0 too), and most names are
// missing.
#include <cstdint>
#include <cstdio>

#if defined(_WIN32) && !defined(_WIN64)
#define BROKEN_STDCALL __stdcall
#else
#define BROKEN_STDCALL
#endif

namespace {
volatile std::int32_t* volatile nowhere = nullptr;
volatile bool forever = true;
}  // namespace

extern "C" {
const char* stdtitre() { return "Appareil cass\xE9"; }
const char* _ctitre() { return reinterpret_cast<const char*>(16); }
std::int32_t stdea(std::int32_t channel) { return 3 * channel; }
std::int32_t _cea(std::int32_t channel) { return 3 * channel + 1; }
double BROKEN_STDCALL stdead(std::int32_t channel) { return channel * 5.55; }
std::int32_t BROKEN_STDCALL stdeb(std::int32_t channel) {
    *nowhere = channel;
    return channel;
}
const char* BROKEN_STDCALL stdnsa(std::int32_t) {
    std::puts("broken_library: a line on standard output");
    std::fflush(stdout);
    return "sortie bavarde";
}
double BROKEN_STDCALL stdrsad(std::int32_t) { return 0.0; }
std::int32_t _ceb(std::int32_t channel) {
    while (forever) {
    }
    return channel;
}
}
