// The operation table as code sees it at run time: each operation's name
// and the kinds of its result and arguments, and a value of any kind.
#pragma once

#include <cstdint>
#include <cstring>

#include "interface/layout.h"
#include "interface/table.h"

namespace af {

enum class Kind { NONE, INT, REAL, TEXT };

// What an operation does with its channel: reads an input's value, names
// the channel, writes an output, reads back what was written; the
// identity texts have no channel.
enum class Role { identity, read, name, write, read_back };

// How an operation takes and gives numbers: an integer channel and value,
// an integer channel and a real value, a real channel and value, texts for
// both; none for the identity texts.
enum class Form { none, integer, real, real_argument, text };

struct Operation {
    const char* name;
    Kind result;
    Kind first;
    Kind second;
    int stack_bytes;     // of its arguments on a 32-bit Windows stack
    const Group* group;  // the channels its first argument counts in; null for the identity texts
    Role role;
    Form form;
};

// Each row expands to AF_OPERATION, which opens its entry, then AF_FACTS,
// which closes it.
#define AF_CHANNELS_none nullptr
#define AF_CHANNELS_analog_inputs &analog_inputs
#define AF_CHANNELS_binary_inputs &binary_inputs
#define AF_CHANNELS_analog_outputs &analog_outputs
#define AF_CHANNELS_relays &relays
inline constexpr Operation operations[] = {
#define AF_OPERATION(name, R, params, args, K1, K2) \
    {#name, Kind::R, Kind::K1, Kind::K2, AF_STACK_BYTES_##K1 + AF_STACK_BYTES_##K2,
#undef AF_FACTS
#define AF_FACTS(G, ROLE, FORM) AF_CHANNELS_##G, Role::ROLE, Form::FORM},
#include "interface/operations.inc"
#undef AF_FACTS
#define AF_FACTS(G, ROLE, FORM)
#undef AF_OPERATION
};
#undef AF_CHANNELS_none
#undef AF_CHANNELS_analog_inputs
#undef AF_CHANNELS_binary_inputs
#undef AF_CHANNELS_analog_outputs
#undef AF_CHANNELS_relays

// An argument or a result of any kind; a text points to bytes someone else
// owns.
struct HostValue {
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

inline constexpr int argument_count(const Operation& op) {
    return (op.first != Kind::NONE) + (op.second != Kind::NONE);
}

// A kind in words: "an integer", "a real", "a text".
inline constexpr const char* kind_name(Kind k) {
    return k == Kind::INT ? "an integer" : k == Kind::REAL ? "a real" : "a text";
}

// What an operation with a channel answers when the device does not have
// that channel (layout.h holds the answers): a write to a relay answers
// its value (sb as passed, its real and text forms truncated); a name is
// the empty name; every other value is the absent value of its integer or
// real form, which the binary inputs' real and text forms widen from 777.
inline constexpr bool writes_relay(const Operation& op) { return op.group == &relays && op.role == Role::write; }
inline constexpr bool names_channel(const Operation& op) { return op.role == Role::name; }
inline constexpr double absent_value(const Operation& op) {
    return op.group == &binary_inputs ? double(absent_int) : absent_real;
}

}  // namespace af
