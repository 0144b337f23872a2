// SPDX-License-Identifier: MIT
// The harmonic waveshaper's NEON loop, eight samples a step, the tail scalar.
#ifndef ZQ_FAST_HARMONICS_NEON_H
#define ZQ_FAST_HARMONICS_NEON_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/harmonics_scalar.h"

#if !ZQ_FAST_NEON
#error "harmonics_neon.h holds the NEON loops; include harmonics.h"
#endif

namespace zq {
namespace fast {

// Eight samples per step:
// 1. u = 32768 - |s| in 16-bit lanes (vabs leaves -32768 as 0x8000, so u = 0 there; u
//    wraps to -32768 only for s = 0, where t = 0 anyway).
// 2. t = s u is exact in 32 bits, and h = (t + 16384) >> 15 one rounding narrowing shift
//    (|h| <= 8192).
// 3. g h is exact in 32 bits, and floor(g h / 16384) fits 16 bits (|g h| <= 2^28): one
//    narrowing shift, which keeps the floor's bits.
// 4. The final add saturates.
inline int16x8_t shape8(int16x8_t s, int16_t g) {
    const int16x8_t u = vsubq_s16(vdupq_n_s16(-32768), vabsq_s16(s));
    const int16x4_t hl = vrshrn_n_s32(vmull_s16(vget_low_s16(s), vget_low_s16(u)), 15);
    const int16x4_t hh = vrshrn_n_s32(vmull_s16(vget_high_s16(s), vget_high_s16(u)), 15);
    const int16x4_t ql = vshrn_n_s32(vmull_n_s16(hl, g), 14);
    const int16x4_t qh = vshrn_n_s32(vmull_n_s16(hh, g), 14);
    return vqaddq_s16(s, vcombine_s16(ql, qh));
}

inline void harmonics(int16_t* buf, int n, int16_t g) {
    int i = 0;
    for (; i + 8 <= n; i += 8) vst1q_s16(buf + i, shape8(vld1q_s16(buf + i), g));
    harmonics_scalar(buf + i, n - i, g);
}

}  // namespace fast
}  // namespace zq

#endif
