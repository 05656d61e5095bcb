// A call into a 32-bit Windows library exactly as the machine sees it: the
// arguments pushed as 32-bit words, the stack at a chosen alignment, the x87
// and SSE control words of the host's choosing, and what the callee left
// behind measured afterwards.  This is how the calling convention of an
// export is checked rather than assumed.
#pragma once

#include <cstdint>

#include "interface/float_state.h"

namespace host {

struct RawCall {
    // Given.
    const void* function;
    const std::uint32_t* words;  // the arguments, first argument first
    std::uint32_t word_count;
    std::uint32_t misalign;      // 0, 4, 8 or 12: esp at the call, mod 16
    std::uint32_t x87_control;   // x87 control word during the call
    std::uint32_t mxcsr;         // SSE control and status during the call
    // Measured.
    std::uint32_t x87_status;    // x87 status word right after the call
    std::uint32_t mxcsr_after;
    std::uint32_t eax;
    std::int32_t removed;        // bytes of arguments the callee popped
    std::int32_t fpu_pushed;     // values it left on the x87 stack
    unsigned char st0[16];       // the top one, in the 80-bit format
    // The routine's own scratch.
    std::uint32_t saved_control;
    std::uint32_t saved_mxcsr;
    std::uint32_t top_before;
};

// The usual settings of a host compiled for 53-bit precision with every
// x87 exception masked (the default state), and those of a host (several
// Pascal-family compilers by default) with 64-bit precision and invalid,
// zero-divide and overflow unmasked in both units.
inline constexpr std::uint32_t x87_default = af::float_state::x87_default;
inline constexpr std::uint32_t x87_extended_trapping = 0x1332;
inline constexpr std::uint32_t mxcsr_default = af::float_state::mxcsr_default;
inline constexpr std::uint32_t mxcsr_trapping = 0x1900;

#if defined(_WIN32) && defined(__i386__)
extern "C" void af_raw_call(RawCall* call);
#endif

// The x87 exceptions a call raised that its control word left unmasked.
inline std::uint32_t unmasked_x87_exceptions(const RawCall& c) {
    return c.x87_status & ~c.x87_control & 0x3Fu;
}
// The SSE exceptions raised (the flags of `after`) that `mxcsr` left unmasked.
inline std::uint32_t unmasked_sse_exceptions(std::uint32_t mxcsr, std::uint32_t after) {
    return after & ~(mxcsr >> af::float_state::mxcsr_mask_shift) & af::float_state::exception_flags;
}
inline std::uint32_t unmasked_sse_exceptions(const RawCall& c) {
    return unmasked_sse_exceptions(c.mxcsr, c.mxcsr_after);
}

// The 80-bit value left on the x87 stack, when it is exactly a binary64
// (the only kind of real an export may return); false otherwise.
bool st0_as_binary64(const RawCall& c, double* value);

}  // namespace host
