// Calling an operation of a loaded library by its kinds, whatever its name:
// how the host program calls what the user names and how it checks a
// library it did not build.
#pragma once

#include <cstdint>

#include "operations.h"

namespace host {

struct Value {
    Kind kind = Kind::NONE;
    std::int32_t integer = 0;
    double real = 0.0;
    const char* text = nullptr;
};

// What the machine showed of the call.  The checks are made only on 32-bit
// Windows, the one platform with two conventions; elsewhere `measured` is
// false and the rest is left as a correct call would leave it.
struct CallReport {
    bool measured = false;
    int removed = 0;           // bytes of arguments the callee popped
    int fpu_pushed = 0;        // values it left on the x87 stack
    bool exact_binary64 = true;  // the real it left was a binary64
};

// Calls `function`, an export of the operation `op` in the stdcall (`std`)
// or cdecl family, with the arguments args[0..] of the operation's kinds.
Value invoke(const Operation& op, void* function, bool stdcall,
             const Value* args, CallReport* report = nullptr);

// The argument bytes a correct export of this family removes.
inline int expected_removed(const Operation& op, bool stdcall) {
#if defined(_WIN32) && defined(__i386__)
    return stdcall ? argument_bytes(op) : 0;
#else
    (void)op, (void)stdcall;
    return 0;
#endif
}

}  // namespace host
