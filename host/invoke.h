// Calling an operation of a loaded library by its kinds, whatever its name:
// how the host program calls what the user names and how it checks a
// library it did not build.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "host/raw_call.h"
#include "interface/operations.h"

namespace host {

using af::Kind;
using af::Operation;
using af::HostValue;

// The stack alignment and floating-point settings of the host making the
// call.  They take effect on 32-bit Windows, where the call is made at the
// machine's level; elsewhere the call is an ordinary one, made with the
// setting's MXCSR.
struct CallSetting {
    std::uint32_t misalign = 0;  // 0, 4, 8 or 12: esp at the call, mod 16
    std::uint32_t x87_control = x87_default;
    std::uint32_t mxcsr = mxcsr_default;
};

// What the machine showed of the call.  The checks are made only on 32-bit
// Windows, the one platform with two conventions; elsewhere `measured` is
// false and the rest is left as a correct call would leave it.
struct CallReport {
    bool measured = false;
    int removed = 0;             // bytes of arguments the callee popped
    int fpu_pushed = 0;          // values it left on the x87 stack
    bool exact_binary64 = true;  // the real it left was a binary64
    std::uint32_t x87_exceptions = 0;  // raised, of those the setting unmasked
    std::uint32_t sse_exceptions = 0;
    std::uint32_t mxcsr_after = mxcsr_default;  // the SSE state the callee left (on x86-64 too)
    std::uint32_t x87_status = 0;               // the x87's status word it left, from clear flags
};

// Calls `function`, an export of the operation `op` in either family, with
// the arguments args[0..] of the operation's kinds.
HostValue invoke(const Operation& op, void* function, const HostValue* args,
                 CallReport* report = nullptr, const CallSetting& setting = {});

// What a 32-bit Windows call showed wrong about the export's convention,
// in words; empty when it was right or not measured.
std::string convention_fault(const Operation& op, bool stdcall, const CallReport& report);

// Arguments every operation accepts: channel and value 1, as an integer, a
// real or the text "1".
inline void sample_arguments(const Operation& op, HostValue (&args)[2]) {
    for (int i = 0; i < 2; ++i) args[i] = {i == 0 ? op.first : op.second, 1, 1.0, "1"};
}

// The argument bytes a correct export of this family removes.
inline int expected_removed(const Operation& op, bool stdcall) {
#if defined(_WIN32) && defined(__i386__)
    return stdcall ? op.stack_bytes : 0;
#else
    (void)op, (void)stdcall;
    return 0;
#endif
}

}  // namespace host
