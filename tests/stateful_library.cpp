// A library whose device remembers what it is given, as the device does,
// and crashes on one argument: analog input 13, which the device answers
// with 777; analog input 14 ends the process, as a host's handler might;
// analog input 15 calls what the host gave stateful_call_back, as a target
// that calls an export back does.
// A replay that makes its device again after the crash, without the call
// that crashed, answers every later call as the device did.
#include <cstdint>
#include <cstdlib>

#if defined(_WIN32) && !defined(_WIN64)
#define STATEFUL_STDCALL __stdcall
#else
#define STATEFUL_STDCALL
#endif

namespace {
std::int32_t memory = 0;
volatile std::int32_t* volatile nowhere = nullptr;
void (*call_back)() = nullptr;
}  // namespace

extern "C" {
std::int32_t STATEFUL_STDCALL stdsa(std::int32_t, std::int32_t value) { return memory = value; }
std::int32_t STATEFUL_STDCALL stdrsa(std::int32_t) { return memory; }
std::int32_t STATEFUL_STDCALL stdea(std::int32_t channel) {
    if (channel == 13) *nowhere = channel;
    if (channel == 14) std::exit(3);
    if (channel == 15 && call_back) call_back();
    return channel >= 0 && channel < 3 ? 3 * channel : 777;
}
void stateful_call_back(void (*function)()) { call_back = function; }
}
