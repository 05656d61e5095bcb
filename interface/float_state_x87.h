// The x87 half of float_state.h, for 32-bit x86, where the C library's
// sin, exp and the like run on the x87 and round at its precision.
#pragma once

#include <cstdint>
#include <cstring>

namespace af::float_state {

struct X87 {
    std::uint16_t control;
    enum { kept, control_changed, environment_kept } change = kept;
    unsigned char environment[28];  // control, status and tag words, as fnstenv keeps them
};

inline constexpr std::size_t x87_status_at = 4;  // the status word's place in the environment

// A host whose x87 masks every exception (MinGW's programs run at 64-bit
// precision so) gets its control word back, and the flags the work raised
// stay beside its own.  A host that unmasked some gets its whole
// environment back, with only the raised flags it masks added, so that
// none can trap in it: slower, and rarer.  Nothing is on the x87 stack
// here: a call begins and ends with it empty.
inline void enter_x87(X87& x) {
    asm volatile("fnstcw %0" : "=m"(x.control));
    x.change = x.control == x87_default                             ? X87::kept
               : (x.control & exception_flags) == exception_flags ? X87::control_changed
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
        std::uint16_t raised, status;
        asm volatile("fnstsw %0" : "=m"(raised));
        unsigned char environment[sizeof x.environment];
        std::memcpy(environment, x.environment, sizeof environment);
        std::memcpy(&status, environment + x87_status_at, sizeof status);
        status |= std::uint16_t(raised & x.control & exception_flags);
        std::memcpy(environment + x87_status_at, &status, sizeof status);
        asm volatile("fnclex\n\tfldenv %0" : : "m"(environment) : "memory");
    }
}

}  // namespace af::float_state
