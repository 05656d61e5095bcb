// The texts the text forms are measured on, as hosts write them: ten
// values and the channels they go to, taken in turn.
#pragma once

namespace bench {

inline const char* const values[] = {"0.25", "1.5", "-123.456", "16777217", "3.14159", "-0.001",
                                     "2.5e3", "42", "-7.75", "1234567.125"};
inline const char* const channels[] = {"0", "1", "2", "0", "1", "2", "0", "1", "2", "0"};

}  // namespace bench
