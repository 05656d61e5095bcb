// The device's layout as the interface fixes it: which channels each group
// has, and what an operation answers for a channel the device does not have.
#pragma once

#include <cstdint>
#include <string_view>

namespace af {

// Channels count from 0 within each group.
inline constexpr int analog_input_count = 3;
inline constexpr int analog_output_count = 1;
inline constexpr int binary_input_count = 2;
inline constexpr int relay_count = 4;

// The answers for a channel that does not exist.
inline constexpr std::int32_t absent_int = 777;
inline constexpr double absent_real = -777.0;
inline constexpr char empty_name[] = "";

struct Group {
    const char* what;  // "analog input"
    int channels;      // 0 to channels - 1
};
inline constexpr Group analog_inputs{"analog input", analog_input_count};
inline constexpr Group analog_outputs{"analog output", analog_output_count};
inline constexpr Group binary_inputs{"binary input", binary_input_count};
inline constexpr Group relays{"relay", relay_count};

// The group an operation belongs to, null for titre and detail.  Every
// operation is named after its group: ea, nea, ead, eadouble, neadstr... are
// the analog inputs; the n (name) and r (read back) prefixes and the double
// and str suffixes are forms of the same group.
inline constexpr const Group* group_of(std::string_view operation) {
    if (operation.starts_with('n') || operation.starts_with('r')) operation.remove_prefix(1);
    if (operation.starts_with("ea")) return &analog_inputs;
    if (operation.starts_with("eb")) return &binary_inputs;
    if (operation.starts_with("sa")) return &analog_outputs;
    if (operation.starts_with("sb")) return &relays;
    return nullptr;
}

inline constexpr bool has_channel(const Group& group, std::int32_t channel) {
    return channel >= 0 && channel < group.channels;
}

// What an operation with a channel answers when the device does not have
// that channel, by the operation's name: a write to a relay answers its
// value (sb as passed, its real and text forms truncated); a name is the
// empty name; every other value is the absent value of its integer or real
// form, which the binary inputs' real and text forms widen from 777.
inline constexpr bool writes_relay(std::string_view operation) {
    return operation == "sb" || operation == "sbdouble" || operation == "sbstr";
}
inline constexpr bool names_channel(std::string_view operation) { return operation.starts_with('n'); }
inline constexpr double absent_value(std::string_view operation) {
    return group_of(operation) == &binary_inputs ? double(absent_int) : absent_real;
}

}  // namespace af
