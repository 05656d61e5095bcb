// The floating-point state a scenario is loaded and evaluated in: the
// default one, whatever the host's.  A host may round toward zero, unmask
// invalid, zero-divide and overflow (an expression's 1/(t - 5) would then
// end it), or run the x87 at 64-bit precision, which the C library's
// functions compute in on 32-bit Windows.  The host gets its own state
// back, flags and all, and when it already has the default state nothing
// is written: reading it is cheap, writing it is not.
#pragma once

#include <xmmintrin.h>

#if defined(__i386__)
#include "scenario_library/float_state_x87.h"
#else
#include "scenario_library/float_state_sse.h"
#endif

namespace float_state {

inline constexpr unsigned mxcsr_default = 0x1F80;  // round to nearest, every exception masked
inline constexpr unsigned mxcsr_flags = 0x3F;

struct Host {
    unsigned mxcsr;
    bool mxcsr_changed;
    X87 x87;
};

// `x87`: whether the work calls the C library's functions that compute on
// the x87 where it does (32-bit x86), and so needs its state too; `sse`:
// whether the SSE state is still the host's, not already the default one
// set by the caller.
inline Host enter(bool sse, bool x87) {
    Host host;  // the x87's words are kept only where they are read back
    host.mxcsr = sse ? _mm_getcsr() : mxcsr_default;
    host.mxcsr_changed = (host.mxcsr & ~mxcsr_flags) != mxcsr_default;
    if (host.mxcsr_changed) [[unlikely]] _mm_setcsr(mxcsr_default);
    if (x87) enter_x87(host.x87);
    return host;
}

inline void leave(const Host& host) {
    leave_x87(host.x87);
    if (host.mxcsr_changed) [[unlikely]] _mm_setcsr(host.mxcsr);
}

}  // namespace float_state
