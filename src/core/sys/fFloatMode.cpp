#include "core/sys/fFloatMode.h"
#include <cstdint>
#include <xmmintrin.h>

void SetFloatingPointModes() {
    // SSE: rounding bits (13-14) cleared = round to nearest; flush-to-zero
    // (0x8000) and denormals-are-zero (0x0040) set.
    uint32_t csr = _mm_getcsr();
    csr &= ~0x6000u;
    csr |= 0x8000u | 0x0040u;
    _mm_setcsr(csr);
    // x87: precision control (bits 8-9) = 00, 24-bit mantissa. The x87 unit
    // has no flush mode of its own; its denormals follow the precision rules.
    uint16_t cw;
    __asm__ volatile("fnstcw %0" : "=m"(cw));
    cw = (uint16_t)(cw & ~0x0300u);
    __asm__ volatile("fldcw %0" : : "m"(cw));
}
