// The 66 exported names, in the order of the table: the std and _c names of
// each operation, numbered, for code that keeps something per export.
#pragma once

#include "interface/table.h"

namespace af {

enum Export : int {
#define AF_OPERATION(name, R, params, args, K1, K2) std_##name, c_##name,
#include "interface/operations.inc"
#undef AF_OPERATION
    export_count
};

inline constexpr const char* export_names[export_count] = {
#define AF_OPERATION(name, R, params, args, K1, K2) "std" #name, "_c" #name,
#include "interface/operations.inc"
#undef AF_OPERATION
};

}  // namespace af
