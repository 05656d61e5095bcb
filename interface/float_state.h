// The floating-point state a library computes in: the default one,
// whatever the host's.  A host may round toward zero, flush denormals,
// unmask invalid, zero-divide and overflow (a parse of "1e400" or an
// expression's 1/(t - 5) would then end it), or run the x87 at 64-bit
// precision, which the C library's functions compute in on 32-bit Windows.
//
// What the host sees after a call, whatever its state: its control words
// as they were, and, beside its own sticky flags, those the call raised
// that the host masks, as any function it calls would leave them.  A flag
// the host unmasked is not given: under its own state that exception
// would have trapped, and on the x87 a flag left so would trap at its next
// instruction.  When the host already has the default state nothing is
// written and the flags simply stay: reading a control word is cheap,
// writing it is not.
#pragma once

#include <cstdint>

#include <xmmintrin.h>

namespace af::float_state {

inline constexpr std::uint32_t mxcsr_default = 0x1F80;  // round to nearest, every exception masked
inline constexpr std::uint32_t x87_default = 0x027F;    // 53-bit precision, round to nearest, every exception masked
// The six exception flags, in MXCSR and the x87's status word alike; their
// masks are the same six bits of the x87's control word and MXCSR's bits
// 7 to 12.
inline constexpr std::uint32_t exception_flags = 0x3F;
inline constexpr int mxcsr_mask_shift = 7;

}  // namespace af::float_state

#if defined(__i386__)
#include "interface/float_state_x87.h"
#else
#include "interface/float_state_sse.h"
#endif

namespace af::float_state {

// Whether a host's MXCSR differs from the default state, its sticky flags
// aside.
inline bool differs(unsigned mxcsr) { return (mxcsr & ~exception_flags) != mxcsr_default; }

// The host's MXCSR, set aside when the default was written, back, with
// the flags raised since that the host masks.
inline void give_back(unsigned mxcsr) {
    _mm_setcsr(mxcsr | (_mm_getcsr() & exception_flags & (mxcsr >> mxcsr_mask_shift)));
}

// `work`, which needs nothing of the x87, under the default SSE state.  A
// host already in it pays one read of MXCSR, and the work ends the call.
template <class Work>
inline auto run_sse(Work work) {
    const unsigned host = _mm_getcsr();
    if (differs(host)) [[unlikely]] {
        _mm_setcsr(mxcsr_default);
        const auto result = work();
        give_back(host);
        return result;
    }
    return work();
}

// The same, for work that begins and ends apart.
struct Host {
    unsigned mxcsr;
    bool mxcsr_changed;
    X87 x87;
};

// `sse`: whether the SSE state is still the host's, not the default one
// already set by an enter further out; `x87`: whether the work calls the
// C library's functions that compute on the x87 where it does (32-bit
// x86), and so needs its state too.
inline Host enter(bool sse, bool x87) {
    Host host;  // the x87's words are kept only where they are read back
    host.mxcsr = sse ? _mm_getcsr() : mxcsr_default;
    host.mxcsr_changed = differs(host.mxcsr);
    if (host.mxcsr_changed) [[unlikely]] _mm_setcsr(mxcsr_default);
    if (x87) enter_x87(host.x87);
    return host;
}

inline void leave(const Host& host) {
    leave_x87(host.x87);
    if (host.mxcsr_changed) [[unlikely]] give_back(host.mxcsr);
}

}  // namespace af::float_state
