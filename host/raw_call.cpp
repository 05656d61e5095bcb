#include "host/raw_call.h"

#include <bit>
#include <cstddef>
#include <cstring>

namespace host {

#if defined(_WIN32) && defined(__i386__)

static_assert(offsetof(RawCall, function) == 0);
static_assert(offsetof(RawCall, words) == 4);
static_assert(offsetof(RawCall, word_count) == 8);
static_assert(offsetof(RawCall, misalign) == 12);
static_assert(offsetof(RawCall, x87_control) == 16);
static_assert(offsetof(RawCall, mxcsr) == 20);
static_assert(offsetof(RawCall, x87_status) == 24);
static_assert(offsetof(RawCall, mxcsr_after) == 28);
static_assert(offsetof(RawCall, eax) == 32);
static_assert(offsetof(RawCall, removed) == 36);
static_assert(offsetof(RawCall, fpu_pushed) == 40);
static_assert(offsetof(RawCall, st0) == 44);
static_assert(offsetof(RawCall, saved_control) == 60);
static_assert(offsetof(RawCall, saved_mxcsr) == 64);
static_assert(offsetof(RawCall, top_before) == 68);

// Exceptions are cleared before the call, so the status words afterwards
// show only what the callee raised; they are cleared again before the
// host's own control words come back, so nothing the callee raised can trap
// in the host.
asm(R"(
    .text
    .globl _af_raw_call
_af_raw_call:
    .intel_syntax noprefix
    push ebp
    mov ebp, esp
    push ebx
    push esi
    push edi
    mov ebx, [ebp+8]
    fnstcw [ebx+60]
    stmxcsr [ebx+64]
    fnstsw ax
    movzx eax, ax
    shr eax, 11
    and eax, 7
    mov [ebx+68], eax

    mov ecx, [ebx+8]
    lea eax, [ecx*4]
    mov edx, esp
    sub edx, eax
    and edx, -16
    sub edx, [ebx+12]
    add edx, eax
    mov esp, edx
    mov esi, [ebx+4]
1:  test ecx, ecx
    jz 2f
    push dword ptr [esi+ecx*4-4]
    dec ecx
    jmp 1b
2:  mov edi, esp
    fnclex
    fldcw [ebx+16]
    ldmxcsr [ebx+20]
    call dword ptr [ebx]

    mov ebx, [ebp+8]
    mov [ebx+32], eax
    mov eax, esp
    sub eax, edi
    mov [ebx+36], eax
    fnstsw ax
    movzx eax, ax
    mov [ebx+24], eax
    stmxcsr [ebx+28]
    fnclex
    fldcw [ebx+60]
    ldmxcsr [ebx+64]

    shr eax, 11
    and eax, 7
    mov ecx, [ebx+68]
    sub ecx, eax
    and ecx, 7
    mov [ebx+40], ecx
    cmp ecx, 4
    ja 4f
    test ecx, ecx
    jz 4f
    fstp tbyte ptr [ebx+44]
3:  dec ecx
    jz 4f
    fstp st(0)
    jmp 3b
4:  lea esp, [ebp-12]
    pop edi
    pop esi
    pop ebx
    pop ebp
    ret
    .att_syntax prefix
)");

#endif

bool st0_as_binary64(const RawCall& c, double* value) {
    std::uint64_t mantissa;
    std::uint16_t sign_exponent;
    std::memcpy(&mantissa, c.st0, 8);
    std::memcpy(&sign_exponent, c.st0 + 8, 2);
    const int exponent = sign_exponent & 0x7FFF;
    const std::uint64_t sign = std::uint64_t(sign_exponent >> 15) << 63;
    if (exponent == 0 && mantissa == 0) {
        *value = std::bit_cast<double>(sign);
        return true;
    }
    if (exponent == 0x7FFF) {  // infinity or NaN: the payload's top 52 bits
        *value = std::bit_cast<double>(sign | 0x7FF0000000000000ull |
                                       ((mantissa << 1) >> 12));
        return (mantissa & 0x7FF) == 0;
    }
    // A normal binary64 has its integer bit set and nothing below 53 bits.
    const int biased = exponent - 16383 + 1023;
    if (biased < 1 || biased > 2046 || (mantissa >> 63) == 0 ||
        (mantissa & 0x7FF) != 0) {
        // Subnormal binary64 values: shift into place if nothing is lost.
        if (biased <= 0 && biased > -52 && (mantissa >> 63) != 0) {
            const int shift = 11 + 1 - biased;
            if ((mantissa & ((std::uint64_t{1} << shift) - 1)) != 0) return false;
            *value = std::bit_cast<double>(sign | (mantissa >> shift));
            return true;
        }
        return false;
    }
    *value = std::bit_cast<double>(sign | (std::uint64_t(biased) << 52) |
                                   ((mantissa << 1) >> 12));
    return true;
}

}  // namespace host
