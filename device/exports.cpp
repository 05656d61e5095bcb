// The two exported families.  Both names of an operation run the same
// function of the device, so the two can never answer differently, and
// neither goes through the other's exported symbol.
#include <type_traits>

#include <xmmintrin.h>

#include "device/device_operations.h"
#include "interface/table.h"

namespace {

// The operations that read a text compute with reals in ways the SSE
// state changes: the parse, the truncation of what it read to a channel,
// the rounding to binary32 of the value text.  The rest either compute
// nothing (a real is stored, returned or truncated exactly) or, as ead
// does, round in integer arithmetic.
template <class... P>
constexpr bool reads_texts = (std::is_same_v<P, const char*> || ...);

constexpr unsigned nearest_masked = 0x1F80;  // round to nearest, every exception masked
constexpr unsigned sse_flags = 0x3F;

// An operation that reads texts runs under the default SSE state,
// whatever rounding mode, exception masks or denormal modes the host set,
// and the host gets its own state back.  Reading MXCSR is cheap next to
// writing it: it is written only when the host's differs, sticky flags
// aside.
template <class R, class... P, class... A>
inline R run(R (*operation)(P...), A... args) {
    if constexpr (reads_texts<P...>) {
        const unsigned host = _mm_getcsr();
        if ((host & ~sse_flags) != nearest_masked) [[unlikely]] {
            _mm_setcsr(nearest_masked);
            const R result = operation(args...);
            _mm_setcsr(host);
            return result;
        }
    }
    return operation(args...);
}

}  // namespace

extern "C" {

#define AF_OPERATION(name, R, params, args, K1, K2)                                      \
    AF_KIND_##R AF_STDCALL std##name params { return run(&appareil::name AF_ARGS args); } \
    AF_KIND_##R AF_CDECL _c##name params { return run(&appareil::name AF_ARGS args); }
#define AF_ARGS(...) __VA_OPT__(, ) __VA_ARGS__
#include "interface/operations.inc"
#undef AF_ARGS
#undef AF_OPERATION

}  // extern "C"
