// The text of a value result.
#pragma once

namespace appareil {

// Rounds the value to binary32 and writes its "%f" text (as the C library
// writes it in the C locale) into result_text; a text that would not fit
// is written in the "%e" form instead.  Returns result_text.
const char* value_text(double value);

}  // namespace appareil
