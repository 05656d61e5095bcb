/*
 * Defines the state the outputs and text forms share; constinit forbids run-time initialisation.
 */
#include "device/state.h"

namespace appareil {

constinit std::int32_t sa_value = 0;
constinit double sad_value = 0.0;
constinit std::uint8_t sb_state[af::relay_count] = {};
constinit char result_text[af::value_text_size] = {};

}  // namespace appareil
