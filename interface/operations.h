// The operation table as code sees it at run time: each operation's name
// and the kinds of its result and arguments, and a value of any kind.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>

#include "interface/table.h"

namespace af {

enum class Kind { NONE, INT, REAL, TEXT };

struct Operation {
    const char* name;
    Kind result;
    Kind first;
    Kind second;
    int stack_bytes;  // of its arguments on a 32-bit Windows stack
};

inline constexpr Operation operations[] = {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    {#name, Kind::R, Kind::K1, Kind::K2, AF_STACK_BYTES_##K1 + AF_STACK_BYTES_##K2},
#include "interface/operations.inc"
#undef AF_OPERATION
};

// An argument or a result of any kind; a text points to bytes someone else
// owns.
struct Value {
    Kind kind = Kind::NONE;
    std::int32_t integer = 0;
    double real = 0.0;
    const char* text = nullptr;
};

// The operation of this name (ea, sadstr, ...), or null.
inline const Operation* find_operation(const char* name) {
    for (const Operation& op : operations)
        if (std::strcmp(op.name, name) == 0) return &op;
    return nullptr;
}

// The operation an exported name belongs to (stdea, _csadstr, ...) and
// whether it is the std name; null for a name outside the interface.
inline const Operation* operation_of_export(const char* name, bool* stdcall) {
    for (const char* prefix : {"std", "_c"}) {
        const std::size_t length = std::strlen(prefix);
        if (std::strncmp(name, prefix, length) == 0) {
            *stdcall = prefix[0] == 's';
            return find_operation(name + length);
        }
    }
    return nullptr;
}

inline constexpr int argument_count(const Operation& op) {
    return (op.first != Kind::NONE) + (op.second != Kind::NONE);
}

// A kind in words: "an integer", "a real", "a text".
inline constexpr const char* kind_name(Kind k) {
    return k == Kind::INT ? "an integer" : k == Kind::REAL ? "a real" : "a text";
}

}  // namespace af
