/*
 * Calls a function whose argument and result kinds are known only at run time, and puts into words
 * what a measured call showed wrong. On 32-bit Windows the arguments are flattened into words for
 * af_raw_call, and the result is read back from eax or the x87 stack. Elsewhere the operation's
 * name picks a template instance with the matching function type, run under the setting's MXCSR.
 */
#include "host/invoke.h"

#include <xmmintrin.h>

#include <cstring>
#include <type_traits>

#ifdef _WIN32
#include <windows.h>
#endif

namespace host {

// Returns the first fault found, the stack before the x87 and that before the real's format. With
// stack_bytes 12, a stdcall export that removed 0 gives "a std name removed 0 bytes of arguments,
// not 12: it is not stdcall".
std::string convention_fault(const Operation& op, bool stdcall, const CallReport& r) {
    if (!r.measured) return {};
    const int expected = expected_removed(op, stdcall);
    // In both 32-bit conventions a real comes back in st(0), so one value is due there, and none
    // for other kinds.
    const int pushed = op.result == Kind::REAL ? 1 : 0;
    if (r.removed != expected)
        return std::string(stdcall ? "a std name" : "a _c name") + " removed " + std::to_string(r.removed) +
               " bytes of arguments, not " + std::to_string(expected) + ": it is not " +
               (stdcall ? "stdcall" : "cdecl");
    if (r.fpu_pushed != pushed)
        return "left " + std::to_string(r.fpu_pushed) + " values on the x87 stack, not " + std::to_string(pushed);
    if (!r.exact_binary64) return "returned a real that is not a binary64";
    return {};
}

#if defined(_WIN32) && defined(__i386__)

HostValue invoke(const Operation& op, void* function, const HostValue* args,
                 CallReport* report, const CallSetting& setting) {
    std::uint32_t words[4] = {};
    std::uint32_t count = 0;
    for (int i = 0; i < argument_count(op); ++i) {
        const Kind kind = i == 0 ? op.first : op.second;
        if (kind == Kind::REAL) {
            // A real takes two words: an integer followed by a real fills words[0], then words[1]
            // and words[2], and count ends at 3.
            std::memcpy(&words[count], &args[i].real, 8);
            count += 2;
        } else if (kind == Kind::TEXT) {
            words[count++] = std::uint32_t(reinterpret_cast<std::uintptr_t>(args[i].text));
        } else {
            words[count++] = std::uint32_t(args[i].integer);
        }
    }
    RawCall call{};
    call.function = function;
    call.words = words;
    call.word_count = count;
    call.misalign = setting.misalign;
    call.x87_control = setting.x87_control;
    call.mxcsr = setting.mxcsr;
    af_raw_call(&call);

    HostValue result;
    result.kind = op.result;
    bool exact = true;
    // st0 is stored only when the callee left something on the x87 stack, so the count is tested
    // first.
    if (op.result == Kind::REAL) exact = call.fpu_pushed >= 1 && st0_as_binary64(call, &result.real);
    else if (op.result == Kind::TEXT) result.text = reinterpret_cast<const char*>(std::uintptr_t{call.eax});
    else result.integer = std::int32_t(call.eax);
    // The values follow the order of CallReport's fields, so a change of order there must be made
    // here too.
    if (report)
        *report = {true, call.removed, call.fpu_pushed, exact, unmasked_x87_exceptions(call),
                   unmasked_sse_exceptions(call), call.mxcsr_after, call.x87_status};
    return result;
}

#else

namespace {

struct None {};
// None lets typed_call name a type for an argument the operation lacks.
template <Kind K> struct KindType { using type = None; };
template <> struct KindType<Kind::INT> { using type = std::int32_t; };
template <> struct KindType<Kind::REAL> { using type = double; };
template <> struct KindType<Kind::TEXT> { using type = const char*; };

template <class T> T argument(const HostValue& v) {
    if constexpr (std::is_same_v<T, double>) return v.real;
    else if constexpr (std::is_same_v<T, const char*>) return v.text;
    else return v.integer;
}

// The cast gives the function its real signature, so the compiler passes each argument where the
// ABI wants that type. An argument of kind NONE is never read from args.
template <Kind R, Kind K1, Kind K2>
HostValue typed_call(void* function, const HostValue* args) {
    using Result = typename KindType<R>::type;
    using A1 = typename KindType<K1>::type;
    using A2 = typename KindType<K2>::type;
    Result r;
    if constexpr (K1 == Kind::NONE)
        r = reinterpret_cast<Result (*)()>(function)();
    else if constexpr (K2 == Kind::NONE)
        r = reinterpret_cast<Result (*)(A1)>(function)(argument<A1>(args[0]));
    else
        r = reinterpret_cast<Result (*)(A1, A2)>(function)(argument<A1>(args[0]),
                                                         argument<A2>(args[1]));
    HostValue v;
    v.kind = R;
    if constexpr (R == Kind::REAL) v.real = r;
    else if constexpr (R == Kind::TEXT) v.text = r;
    else v.integer = r;
    return v;
}

// Each entry of operations.inc expands to one name test and return; a name matching none calls
// nothing and yields a default HostValue.
HostValue typed_call(const Operation& op, void* function, const HostValue* args) {
#define AF_OPERATION(table_name, R, params, args_, K1, K2)                   \
    if (std::strcmp(op.name, #table_name) == 0)                              \
        return typed_call<Kind::R, Kind::K1, Kind::K2>(function, args);
#include "interface/operations.inc"
#undef AF_OPERATION
    return {};
}

}  // namespace

HostValue invoke(const Operation& op, void* function, const HostValue* args,
                 CallReport* report, const CallSetting& setting) {
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(setting.mxcsr);
    const HostValue result = typed_call(op, function, args);
    // Read before the restore below, which would replace the flags the callee raised.
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    // The reset leaves `measured` false, so convention_fault finds nothing to say.
    if (report) {
        *report = {};
        report->mxcsr_after = after;
        report->sse_exceptions = unmasked_sse_exceptions(setting.mxcsr, after);
    }
    return result;
}

#endif

}  // namespace host
