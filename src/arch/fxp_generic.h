// SPDX-License-Identifier: MIT
// Portable primitives: exact 64-bit intermediates, clamped where the operation
// saturates. Bit for bit the ARMv5TE DSP instruction each one is named after.
#ifndef ZQ_FXP_GENERIC_H
#define ZQ_FXP_GENERIC_H

#include "fxp_common.h"

namespace zq {

// sat32: v clamped to int32. sat32(1 << 31) == INT32_MAX.
inline int32_t sat32(int64_t v) { return clamp32(v); }
// smul16: a*b, exact; SMULxy. smul16(-32768, -32768) == 1 << 30.
inline int32_t smul16(int16_t a, int16_t b) { return int32_t{a} * int32_t{b}; }
// smla16: a*b + acc, wrapping; SMLAxy. smla16(32767, 32767, INT32_MAX) == -1073807360.
inline int32_t smla16(int16_t a, int16_t b, int32_t acc) { return wadd32(smul16(a, b), acc); }
// smulw16: floor(x*b / 65536); SMULWB. smulw16(-1, 1) == -1.
inline int32_t smulw16(int32_t x, int16_t b) {
    return static_cast<int32_t>((int64_t{x} * int64_t{b}) >> 16);
}
// qadd: sat32(a + b); QADD. qadd(INT32_MAX, 1) == INT32_MAX.
inline int32_t qadd(int32_t a, int32_t b) { return clamp32(int64_t{a} + int64_t{b}); }
// qdadd: sat32(a + sat32(2*b)); QDADD. qdadd(0, 1 << 30) == INT32_MAX.
inline int32_t qdadd(int32_t a, int32_t b) {
    return clamp32(int64_t{a} + int64_t{clamp32(2 * int64_t{b})});
}
// clz32: leading zero bits, 32 for 0; CLZ. clz32(INT32_MIN) == 0.
inline int clz32(int32_t x) { return x == 0 ? 32 : __builtin_clz(static_cast<uint32_t>(x)); }

}  // namespace zq

#endif
