// The device's layout as the interface fixes it: which channels each group
// has, and the answers for a channel the device does not have (which
// operation answers which: interface/operations.h).
#pragma once

#include <cstdint>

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

inline constexpr bool has_channel(const Group& group, std::int32_t channel) {
    return channel >= 0 && channel < group.channels;
}

}  // namespace af
