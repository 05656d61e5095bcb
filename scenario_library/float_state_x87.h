// The x87 half of float_state.h, for 32-bit x86, where the C library's
// sin, exp and the like run on the x87 and round at its precision.
#pragma once

#include <cstdint>

namespace float_state {

inline constexpr std::uint16_t x87_default = 0x027F;  // 53-bit precision, round to nearest, all masked
inline constexpr std::uint16_t x87_masks = 0x3F;

struct X87 {
    std::uint16_t control;
    enum { kept, control_changed, environment_kept } change = kept;
    unsigned char environment[28];  // control, status and tag words, as fnstenv keeps them
};

// A host whose x87 masks every exception (MinGW's programs run at 64-bit
// precision so) gets its control word back, the flags the evaluation
// raised beside its own as masked flags are.  A host that unmasked some
// gets its whole environment back, so that none of those flags can trap
// in it: slower, and rarer.  Nothing is on the x87 stack here: a call
// begins and ends with it empty.
inline void enter_x87(X87& x) {
    asm volatile("fnstcw %0" : "=m"(x.control));
    x.change = x.control == x87_default                 ? X87::kept
               : (x.control & x87_masks) == x87_masks ? X87::control_changed
                                                        : X87::environment_kept;
    if (x.change == X87::control_changed) [[unlikely]] {
        asm volatile("fldcw %0" : : "m"(x87_default) : "memory");
    } else if (x.change == X87::environment_kept) [[unlikely]] {
        asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(x.environment) : "m"(x87_default) : "memory");
    }
}

inline void leave_x87(const X87& x) {
    if (x.change == X87::control_changed) [[unlikely]] {
        asm volatile("fldcw %0" : : "m"(x.control) : "memory");
    } else if (x.change == X87::environment_kept) [[unlikely]] {
        asm volatile("fnclex\n\tfldenv %0" : : "m"(x.environment) : "memory");
    }
}

}  // namespace float_state
