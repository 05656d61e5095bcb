// The module state: plain zero-initialised file-level storage, one copy per
// process that loads the library, never reset while it stays loaded.
#pragma once

#include <cstdint>

#include "interface/layout.h"
#include "interface/value_text.h"

namespace appareil {

extern constinit std::int32_t sa_value;
extern constinit double sad_value;
extern constinit std::uint8_t sb_state[af::relay_count];

// The text of the newest value result of any text form, in either family.
extern constinit char result_text[af::value_text_size];

}  // namespace appareil
