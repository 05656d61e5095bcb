// The x87 half of float_state.h, for 32-bit x86, where the C library's
// sin, exp and the like run on the x87 and round at its precision.
#pragma once

#include <cstdint>

namespace float_state {

inline constexpr std::uint16_t x87_default = 0x027F;  // 53-bit precision, round to nearest, all masked

struct X87 {
    std::uint16_t control;
    bool changed;
    unsigned char environment[28];  // control, status and tag words, as fnstenv keeps them
};

// The host's environment is kept whole, so that the flags the evaluation
// raises go and the host's own come back.  Nothing is on the x87 stack
// here: a call begins and ends with it empty.
inline void enter_x87(X87& x) {
    asm volatile("fnstcw %0" : "=m"(x.control));
    x.changed = x.control != x87_default;
    if (x.changed) [[unlikely]] {
        asm volatile("fnstenv %0\n\tfldcw %1" : "=m"(x.environment) : "m"(x87_default) : "memory");
    }
}

inline void leave_x87(const X87& x) {
    if (x.changed) [[unlikely]] {
        asm volatile("fnclex\n\tfldenv %0" : : "m"(x.environment) : "memory");
    }
}

}  // namespace float_state
