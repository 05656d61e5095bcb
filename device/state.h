// The module state: plain zero-initialised file-level storage, one copy per
// process that loads the library, never reset while it stays loaded.
#pragma once

#include <cstdint>

namespace appareil {

inline constexpr int relay_count = 4;
inline constexpr std::int32_t absent_int = 777;
inline constexpr double absent_real = -777.0;

extern constinit std::int32_t sa_value;
extern constinit double sad_value;
extern constinit std::uint8_t sb_state[relay_count];

// The text of the newest value result of any text form, in either family;
// every value text fits with its NUL.
inline constexpr int result_text_size = 40;
extern constinit char result_text[result_text_size];

}  // namespace appareil
