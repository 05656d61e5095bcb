// The 66 exports of the trace library, from the operation table: each
// records its call, forwards it to the same name of the target, records
// the result and hands it back untouched.
#include <cerrno>
#include <cstdint>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "interface/export_names.h"
#include "interface/float_state.h"
#include "interface/layout.h"
#include "interface/parse.h"
#include "interface/table.h"
#include "interface/truncate.h"
#include "interface/value_text.h"
#include "trace/tracer.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace trace {

namespace {

// The host's error state, kept from the code that records: the target
// sees the errno (and last error) the host called with, the host gets back
// what the target left.  The recording computes nothing in floating point
// (a real is written from its bits), so the host's floating-point state
// goes through it as it is, without the cost of reading it at every call.
struct HostErrors {
    int error_number;
#ifdef _WIN32
    DWORD last_error;
#endif
};

HostErrors set_aside() {
#ifdef _WIN32
    return {errno, GetLastError()};
#else
    return {errno};
#endif
}

void put_back(const HostErrors& saved) {
#ifdef _WIN32
    SetLastError(saved.last_error);
#endif
    errno = saved.error_number;
}

// What the interface answers for a channel that does not exist, the rest of
// the arguments as given: the empty name, the absent values, a relay
// write's own value; the identity texts are empty.  Value texts go to a
// buffer of the trace library's own, as the device has one.
char absent_text[af::value_text_size];

inline std::int32_t relay_value(std::int32_t value) { return value; }
inline std::int32_t relay_value(double value) { return af::truncate(value); }
inline std::int32_t relay_value(const char* value) { return af::truncate(af::parse(value)); }

template <class R, class... A>
R absent_answer(const af::Operation& operation, A... args) {
    if constexpr (sizeof...(A) == 0) {
        return af::empty_name;
    } else {
        double value = af::absent_value(operation);
        if constexpr (sizeof...(A) == 2)
            if (af::writes_relay(operation)) value = relay_value(std::get<1>(std::tuple<A...>(args...)));
        if constexpr (std::is_same_v<R, std::int32_t>) return af::writes_relay(operation) ? std::int32_t(value) : af::absent_int;
        else if constexpr (std::is_same_v<R, double>) return value;
        else return af::names_channel(operation) ? af::empty_name : af::value_text(value, absent_text);
    }
}

// The arguments and the result are appended to the record's line as it is
// made, in the calling thread's buffer, with no string of their own:
// nothing is allocated per call.
template <class... A>
void append_arguments(std::string& out, const void* values) {
    std::apply(
        [&out](auto... a) {
            bool first = true;
            ((first ? void() : void(out += ','), first = false, append_value(out, a)), ...);
        },
        *static_cast<const std::tuple<A...>*>(values));
}

template <class R>
void append_result(std::string& out, const void* value) {
    append_value(out, *static_cast<const R*>(value));
}

// The next value, after a comma but the first, while those before fitted.
template <class V>
char* put_next(char* at, const char* end, bool first, V value) {
    if (!at || (!first && at == end)) return nullptr;
    if (!first) *at++ = ',';
    return put_value(at, end, value);
}

template <class... A>
char* put_arguments(char* at, const char* end, const void* values) {
    std::apply(
        [&](auto... a) {
            [[maybe_unused]] bool first = true;
            ((at = put_next(at, end, std::exchange(first, false), a)), ...);
        },
        *static_cast<const std::tuple<A...>*>(values));
    return at;
}

template <class R>
char* put_result(char* at, const char* end, const void* value) {
    return put_value(at, end, *static_cast<const R*>(value));
}

// One traced call of the exported name in `export_number`, whose target has
// the type F; `absent` answers when there is no target.
template <class F, class Absent>
struct Traced {
    af::Export export_number;
    Absent absent;

    template <class... A>
    auto operator()(A... args) const {
        HostErrors state = set_aside();
        const std::tuple<A...> values{args...};
        const TracedCall call = enter(export_number, {&append_arguments<A...>, &put_arguments<A...>, &values});
        decltype(absent(args...)) result;
        std::uint64_t before, after;
        if (call.function) {
            put_back(state);
            before = ticks();
            result = reinterpret_cast<F>(call.function)(args...);
            after = ticks();
            state = set_aside();
        } else {
            // An answer of the trace library's own is computed in the
            // default state, as the device computes its own.
            const af::float_state::Host floating = af::float_state::enter(true, false);
            before = ticks();
            result = absent(args...);
            after = ticks();
            af::float_state::leave(floating);
        }
        leave(call, before, after, {&append_result<decltype(result)>, &put_result<decltype(result)>, &result});
        put_back(state);
        return result;
    }
};

template <class F, class Absent>
Traced<F, Absent> traced(af::Export export_number, Absent absent) {
    return {export_number, absent};
}

}  // namespace

}  // namespace trace

extern "C" {

#define AF_OPERATION(name, R, params, args, K1, K2)                                                    \
    AF_KIND_##R AF_STDCALL AF_STD_NAME(name) params {                                                  \
        return trace::traced<AF_KIND_##R(AF_STDCALL*) params>(af::std_##name, [](auto... a) {           \
            return trace::absent_answer<AF_KIND_##R>(af::operation_of(af::std_##name), a...);           \
        }) args;                                                                                       \
    }                                                                                                  \
    AF_KIND_##R AF_CDECL AF_C_NAME(name) params {                                                      \
        return trace::traced<AF_KIND_##R(AF_CDECL*) params>(af::c_##name, [](auto... a) {               \
            return trace::absent_answer<AF_KIND_##R>(af::operation_of(af::c_##name), a...);             \
        }) args;                                                                                       \
    }
#include "interface/operations.inc"
#undef AF_OPERATION

}  // extern "C"

// At unload the record is completed and the target released, so that a
// host that loads the trace library again starts from a zero device.  At
// the process's exit (reserved not null) the other threads are gone, maybe
// inside a call: the target stays, and a lock one of them held is left
// alone.  On Linux the tracer's own destructor does the same.  A thread
// that ends lets go of the buffer it made its lines in.
#ifdef _WIN32
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH) reserved ? trace::finish_at_exit() : trace::finish_at_unload();
    if (reason == DLL_THREAD_DETACH) trace::thread_ended();
    return TRUE;
}
#endif
