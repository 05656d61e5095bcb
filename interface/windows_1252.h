// Windows-1252, the code page of every text of the interface: each byte's
// code point, and back.
#pragma once

namespace af {

// The code points of the bytes 0x80 to 0x9F (windows_1252.inc); every other
// byte is its own code point.
inline constexpr char16_t high_block[32] = {
#define AF_HIGH_BLOCK(code) 0x##code,
#include "interface/windows_1252.inc"
#undef AF_HIGH_BLOCK
};

inline constexpr char32_t code_point(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 ? high_block[byte - 0x80] : byte;
}

// The byte of a code point, or -1 when the code page has none.
inline constexpr int byte_of(char32_t c) {
    if (c < 0x80 || (c >= 0xA0 && c < 0x100)) return int(c);
    for (int k = 0; k < 32; ++k)
        if (high_block[k] == c) return 0x80 + k;
    return -1;
}

// The bytes the code page leaves unassigned, which stand for the code point
// of the same number.
inline constexpr bool is_unassigned(unsigned char byte) {
    return byte >= 0x80 && byte < 0xA0 && code_point(byte) == byte;
}

}  // namespace af
