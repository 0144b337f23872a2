// SPDX-License-Identifier: MIT
// The RMS meter's eight-pair power sum in NEON, eight pairs at once.
#ifndef ZQ_FAST_RMS_POWER_NEON_H
#define ZQ_FAST_RMS_POWER_NEON_H

#include <cstdint>

#include "arch/fast/common.h"

#if !ZQ_FAST_NEON
#error "rms_power_neon.h holds the NEON loops; include rms_power.h"
#endif

namespace zq {
namespace fast {

// Eight pairs: left and right apart (vld2), each halved, summed in 16 bits (mid fits),
// squared and doubled with saturation by vqdmull (only mid = -32768 saturates, to
// INT32_MAX, as dbl_sat does), shifted right by k (a shift by -k; the terms are never
// negative), and the lanes summed pairwise into 64 bits.
inline int64_t mid_power8(const int16_t* buf, int k) {
    const int16x8x2_t lr = vld2q_s16(buf);
    const int16x8_t mid = vaddq_s16(vshrq_n_s16(lr.val[0], 1), vshrq_n_s16(lr.val[1], 1));
    const int32x4_t shift = vdupq_n_s32(-k);
    const int16x4_t ml = vget_low_s16(mid), mh = vget_high_s16(mid);
    const uint32x4_t a = vreinterpretq_u32_s32(vshlq_s32(vqdmull_s16(ml, ml), shift));
    const uint32x4_t b = vreinterpretq_u32_s32(vshlq_s32(vqdmull_s16(mh, mh), shift));
    const uint64x2_t s2 = vpadalq_u32(vpaddlq_u32(a), b);
    return static_cast<int64_t>(vgetq_lane_u64(s2, 0) + vgetq_lane_u64(s2, 1));
}

}  // namespace fast
}  // namespace zq

#endif
