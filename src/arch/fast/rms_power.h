// SPDX-License-Identifier: MIT
// The RMS level meter's fast form: the power terms of eight pairs at once (SSE2 where
// available), for the stretches in which the meter's shift count cannot change.
// Step by step, with mid = (L >> 1) + (R >> 1) and k the shift count:
// 1. The meter adds dbl_sat(mid^2) >> k per pair; mid^2 <= 2^30, and only mid = -32768
//    reaches it, where the doubling saturates to INT32_MAX.
// 2. The terms are never negative, so while acc plus the eight terms stays at or below
//    2^30 no halving falls inside them and all eight use the same k.
// Worked value: mid = 16384 (L = R = 16384), k = 1: each term is 2^29 >> 1 = 2^28.
#ifndef ZQ_FAST_RMS_POWER_H
#define ZQ_FAST_RMS_POWER_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

// Sum of the eight terms of pairs 0..7 of buf, each shifted by k.
inline int64_t mid_power8_scalar(const int16_t* buf, int k) {
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t mid = (buf[2 * i] >> 1) + (buf[2 * i + 1] >> 1);
        const int32_t sq = mid * mid;
        sum += (sq == (1 << 30) ? INT32_MAX : 2 * sq) >> k;
    }
    return sum;
}

#if ZQ_FAST_SSE2

// Four pairs per vector: the halves of each pair summed by pmaddwd with ones, squared
// by pmaddwd with a zero partner (mid fits 16 bits), doubled with the one saturating
// case (mid = -32768, square 2^30) mended, shifted by k; the lanes are summed in 64
// bits.
inline __m128i mid_terms4(const int16_t* buf, __m128i k) {
    const __m128i ones = _mm_set1_epi16(1);
    const __m128i low16 = _mm_set1_epi32(0xFFFF);
    const __m128i sat_case = _mm_set1_epi32(1 << 30);
    const __m128i mid = _mm_madd_epi16(_mm_srai_epi16(load(buf), 1), ones);
    const __m128i m16 = _mm_and_si128(mid, low16);
    const __m128i sq = _mm_madd_epi16(m16, m16);
    const __m128i p = _mm_add_epi32(_mm_slli_epi32(sq, 1), _mm_cmpeq_epi32(sq, sat_case));
    return _mm_srl_epi32(p, k);
}

inline int64_t mid_power8(const int16_t* buf, int k) {
    const __m128i kk = _mm_cvtsi32_si128(k);
    const __m128i zero = _mm_setzero_si128();
    const __m128i t = _mm_add_epi32(mid_terms4(buf, kk), mid_terms4(buf + 8, kk));
    const __m128i s2 = _mm_add_epi64(_mm_unpacklo_epi32(t, zero), _mm_unpackhi_epi32(t, zero));
    alignas(16) int64_t lanes[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), s2);
    return lanes[0] + lanes[1];
}

#elif ZQ_FAST_NEON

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

#else

inline int64_t mid_power8(const int16_t* buf, int k) { return mid_power8_scalar(buf, k); }

#endif

}  // namespace fast
}  // namespace zq

#endif
