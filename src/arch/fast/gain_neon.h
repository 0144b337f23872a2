// SPDX-License-Identifier: MIT
// The gain application and the applied gains in NEON: eight pairs, eight gains a step.
#ifndef ZQ_FAST_GAIN_NEON_H
#define ZQ_FAST_GAIN_NEON_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/gain_scalar.h"

#if !ZQ_FAST_NEON
#error "gain_neon.h holds the NEON loops; include gain.h"
#endif

namespace zq {
namespace fast {

// Eight pairs per step, left and right apart (vld2, vst2), each lane times its pair's
// gain or the one gain: Q11 the exact 32-bit products narrowed by a rounding,
// saturating shift by 11, (p + 1024) >> 11 clamped; Q15 one vqrdmulh, whose doubled,
// rounded and saturated high half is (x g + 16384) >> 15 clamped.
constexpr int kGainStep = 8;
inline int16x8_t gains8(const int16_t* g) { return vld1q_s16(g); }
inline int16x8_t gains8(int16_t g) { return vdupq_n_s16(g); }
inline int16x8_t q11_of_products(int16x8_t x, int16x8_t g) {
    return vcombine_s16(vqrshrn_n_s32(vmull_s16(vget_low_s16(x), vget_low_s16(g)), 11),
                        vqrshrn_n_s32(vmull_s16(vget_high_s16(x), vget_high_s16(g)), 11));
}
inline int16x8_t q15_of_products(int16x8_t x, int16x8_t g) { return vqrdmulhq_s16(x, g); }
template <class Gains, class Of>
inline void gain_step(int16_t* buf, Gains g, Of of) {
    int16x8x2_t lr = vld2q_s16(buf);
    const int16x8_t gg = gains8(g);
    lr.val[0] = of(lr.val[0], gg);
    lr.val[1] = of(lr.val[1], gg);
    vst2q_s16(buf, lr);
}

// Eight words at a time: their high halves by a narrowing shift (exact, each is in
// int16 range), then the Q15 product by vqrdmulh, as in apply_gain_q15.
inline void applied_gains(const int32_t* words, int16_t* gains, int n, int32_t out_gain) {
    const int16_t o = static_cast<int16_t>(out_gain);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x8_t h = vcombine_s16(vshrn_n_s32(vld1q_s32(words + i), 16),
                                         vshrn_n_s32(vld1q_s32(words + i + 4), 16));
        vst1q_s16(gains + i, vqrdmulhq_n_s16(h, o));
    }
    applied_gains_scalar(words + i, gains + i, n - i, out_gain);
}

}  // namespace fast
}  // namespace zq

#endif
