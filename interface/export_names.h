// The 66 exported names, in the order of the table: the std and _c names of
// each operation, numbered, for code that keeps something per export.
#pragma once

#include <cstring>

#include "interface/operations.h"
#include "interface/table.h"

namespace af {

enum Export : int {
#define AF_OPERATION(name, R, params, args, K1, K2) std_##name, c_##name,
#include "interface/operations.inc"
#undef AF_OPERATION
    export_count
};

inline constexpr const char* export_names[export_count] = {
#define AF_OPERATION(name, R, params, args, K1, K2) AF_STD_NAME_TEXT(name), AF_C_NAME_TEXT(name),
#include "interface/operations.inc"
#undef AF_OPERATION
};

// An operation's export in one family (stdcall: the std name), and back:
// the std and _c names of each operation are next to each other.
inline constexpr Export export_of(const Operation& op, bool stdcall) {
    return Export(2 * int(&op - operations) + (stdcall ? 0 : 1));
}
inline constexpr const Operation& operation_of(int e) { return operations[e / 2]; }
inline constexpr bool is_stdcall(int e) { return e % 2 == 0; }

// The operation an exported name belongs to (stdea, _csadstr, ...) and
// whether it is the std name; null for a name outside the interface.
inline const Operation* operation_of_export(const char* name, bool* stdcall) {
    for (int e = 0; e < export_count; ++e)
        if (std::strcmp(export_names[e], name) == 0) {
            *stdcall = is_stdcall(e);
            return &operation_of(e);
        }
    return nullptr;
}

}  // namespace af
