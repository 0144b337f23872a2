// SPDX-License-Identifier: MIT
// The low-cut filter's NEON loops: the halving, feed-forward and output block loops,
// and both channels' feedback chains, one per lane of a two-lane register, in the
// 32-bit linear form (lowcut_linear.h).
#ifndef ZQ_FAST_LOWCUT_NEON_H
#define ZQ_FAST_LOWCUT_NEON_H

#include <cstdint>
#include <cstring>

#include "arch/fast/common.h"
#include "arch/fast/lowcut_linear.h"
#include "arch/fast/lowcut_scalar.h"
#include "zandrel_quelvane.h"

#if !ZQ_FAST_NEON
#error "lowcut_neon.h holds the NEON loops; include lowcut.h"
#endif

namespace zq {
namespace fast {

inline void halve(const int16_t* s, int16_t* xs, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) vst1q_s16(xs + i, vshrq_n_s16(vld1q_s16(s + i), 1));
    halve_scalar(s + i, xs + i, n - i);
}

// Four pairs per step: the three terms by a widening multiply and two widening
// multiply-adds per four lanes. All adds wrap.
inline void feedforward(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                        int16_t b2) {
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        const int16x8_t x0 = vld1q_s16(xs + 2 * i + 4);
        const int16x8_t x1 = vld1q_s16(xs + 2 * i + 2);
        const int16x8_t x2 = vld1q_s16(xs + 2 * i);
        int32x4_t lo = vmull_n_s16(vget_low_s16(x0), b0);
        int32x4_t hi = vmull_n_s16(vget_high_s16(x0), b0);
        lo = vmlal_n_s16(lo, vget_low_s16(x1), b1);
        hi = vmlal_n_s16(hi, vget_high_s16(x1), b1);
        lo = vmlal_n_s16(lo, vget_low_s16(x2), b2);
        hi = vmlal_n_s16(hi, vget_high_s16(x2), b2);
        vst1q_s32(ff + 2 * i, lo);
        vst1q_s32(ff + 2 * i + 4, hi);
    }
    feedforward_scalar(xs + 2 * i, ff + 2 * i, pairs - i, b0, b1, b2);
}

// The lanes' filter forms its output from the 32-bit sums (lowcut_sq_output).
inline void lowcut_output_biased(const int32_t* v, int16_t* s, int n) {
    lowcut_output_biased_scalar(v, s, n);
}

// Four words a step; the residuals' low bits r alternate left and right.
inline void lowcut_sq_output(const int32_t* sq, int32_t rl, int32_t rr, int16_t* s, int n) {
    const int32x2_t r2 = vsub_s32(vset_lane_s32(rr, vdup_n_s32(rl), 1), vdup_n_s32(16384));
    const int32x4_t r = vcombine_s32(r2, r2);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x4_t a = vqshrn_n_s32(vaddq_s32(vshlq_n_s32(vld1q_s32(sq + i), 2), r), 15);
        const int16x4_t b = vqshrn_n_s32(vaddq_s32(vshlq_n_s32(vld1q_s32(sq + i + 4), 2), r), 15);
        vst1q_s16(s + i, vcombine_s16(a, b));
    }
    lowcut_sq_output_scalar(sq + i, rl, rr, s + i, n - i);
}

// From the state word form, residuals in -32768..32767 (v = residual + 32768 in
// 0..65535).
inline LinearLanes linear_from(const LowcutLinear& st, const sEqFilterCoefficients_fixed& c) {
    const int32_t vl = st.v[0] + 32768, vr = st.v[1] + 32768;
    const int32_t q[2] = {vl >> 2, vr >> 2};
    LinearLanes l;
    l.y0 = vld1_s32(st.y0);
    l.y1 = vld1_s32(st.y1);
    l.carry = vmla_n_s32(vld1_s32(q), l.y1, c.a2);
    l.rl = vl & 3;
    l.rr = vr & 3;
    std::memcpy(l.x, st.x, sizeof l.x);
    return l;
}

// Back to the state word form: residual = 4 (carry - a2 y1) + r - 32768.
inline LowcutLinear linear_to(const LinearLanes& l, const sEqFilterCoefficients_fixed& c) {
    int32_t q[2];
    vst1_s32(q, vmls_n_s32(l.carry, l.y1, c.a2));
    LowcutLinear st{{l.x[0], l.x[1], l.x[2], l.x[3]},
                    {vget_lane_s32(l.y0, 0), vget_lane_s32(l.y0, 1)},
                    {vget_lane_s32(l.y1, 0), vget_lane_s32(l.y1, 1)},
                    {4 * q[0] + l.rl - 32768, 4 * q[1] + l.rr - 32768}};
    return st;
}

// Both channels' feedback chains in the linear form, from and back to LinearLanes: one
// step takes p and y0 to Sq (stored) by one multiply-accumulate, then the next p from
// the next feed-forward pair. The range check is a block loop over the stored sums.
// The coefficients stay in vector registers (a multiply by a scalar operand would move
// it into a lane at every step), and the sums leave by a plain copy, which the compiler
// knows writes only sq, so a co-chain's state can stay in registers.
struct LaneChain {
    int32x2_t a1, a2, low14, y0, y1, p;
    LaneChain(const sEqFilterCoefficients_fixed& c, const LinearLanes& l, const int32_t* ff)
        : a1(vdup_n_s32(c.a1)),
          a2(vdup_n_s32(c.a2)),
          low14(vdup_n_s32(0x3FFF)),
          y0(l.y0),
          y1(l.y1),
          p(vadd_s32(l.carry, vld1_s32(ff))) {}
    void step(const int32_t* next_ff, int32_t* sq) {
        const int32x2_t q = vmla_s32(p, y0, a1);
        std::memcpy(sq, &q, sizeof q);
        y1 = y0;
        y0 = vshr_n_s32(q, 14);
        p = vadd_s32(vmla_s32(vld1_s32(next_ff), y1, a2), vand_s32(q, low14));
    }
    // Whether all n stored sums (n even) lie in kSqMin..kSqMax.
    bool linear(const int32_t* sq, int n) const {
        int32x4_t lo = vdupq_n_s32(0), hi = lo;
        int i = 0;
        for (; i + 4 <= n; i += 4) {
            const int32x4_t v = vld1q_s32(sq + i);
            lo = vminq_s32(lo, v);
            hi = vmaxq_s32(hi, v);
        }
        int32x2_t lo2 = vmin_s32(vget_low_s32(lo), vget_high_s32(lo));
        int32x2_t hi2 = vmax_s32(vget_low_s32(hi), vget_high_s32(hi));
        if (i < n) {
            const int32x2_t v = vld1_s32(sq + i);
            lo2 = vmin_s32(lo2, v);
            hi2 = vmax_s32(hi2, v);
        }
        lo2 = vpmin_s32(lo2, lo2);
        hi2 = vpmax_s32(hi2, hi2);
        return vget_lane_s32(lo2, 0) >= kSqMin && vget_lane_s32(hi2, 0) <= kSqMax;
    }
    // The state after the last step, whose feed-forward load was the padding's zeros.
    void leave(LinearLanes& l) const {
        l.y0 = y0;
        l.y1 = y1;
        l.carry = p;
    }
};

}  // namespace fast
}  // namespace zq

#endif
