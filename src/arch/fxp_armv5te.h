// SPDX-License-Identifier: MIT
// ARMv5TE primitives: each one DSP instruction (ARM state, or Thumb-2 on ARMv7-A), in
// non-volatile asm with no memory clobber, so the compiler schedules, hoists and drops
// them like any pure expression. The saturating instructions set the sticky Q flag,
// which no kernel reads, and leave N, Z, C and V alone, hence no "cc" clobber. The
// 16-bit operands sit in the bottom half of their register; the instructions never
// look at the top half, so whatever the compiler leaves there is harmless.
#ifndef ZQ_FXP_ARMV5TE_H
#define ZQ_FXP_ARMV5TE_H

#include "fxp_common.h"

namespace zq {

// sat32: v clamped to int32. No instruction saturates a 64-bit value. sat32(1 << 31)
// == INT32_MAX.
inline int32_t sat32(int64_t v) { return clamp32(v); }
// smul16: a*b, exact; SMULBB. smul16(-32768, -32768) == 1 << 30.
inline int32_t smul16(int16_t a, int16_t b) {
    int32_t r;
    __asm__("smulbb %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}
// smla16: a*b + acc, wrapping; SMLABB (it only sets Q on a wrap). smla16(32767, 32767,
// INT32_MAX) == -1073807360.
inline int32_t smla16(int16_t a, int16_t b, int32_t acc) {
    int32_t r;
    __asm__("smlabb %0, %1, %2, %3" : "=r"(r) : "r"(a), "r"(b), "r"(acc));
    return r;
}
// smulw16: floor(x*b / 65536), the top 32 of the 48-bit product; SMULWB.
// smulw16(-1, 1) == -1.
inline int32_t smulw16(int32_t x, int16_t b) {
    int32_t r;
    __asm__("smulwb %0, %1, %2" : "=r"(r) : "r"(x), "r"(b));
    return r;
}
// qadd: sat32(a + b); QADD. qadd(INT32_MAX, 1) == INT32_MAX.
inline int32_t qadd(int32_t a, int32_t b) {
    int32_t r;
    __asm__("qadd %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}
// qdadd: sat32(a + sat32(2*b)); QDADD doubles its second operand with saturation
// before the saturating add. qdadd(0, 1 << 30) == INT32_MAX.
inline int32_t qdadd(int32_t a, int32_t b) {
    int32_t r;
    __asm__("qdadd %0, %1, %2" : "=r"(r) : "r"(a), "r"(b));
    return r;
}
// clz32: leading zero bits, 32 for 0; CLZ. clz32(INT32_MIN) == 0.
inline int clz32(int32_t x) {
    int r;
    __asm__("clz %0, %1" : "=r"(r) : "r"(x));
    return r;
}

}  // namespace zq

#endif
