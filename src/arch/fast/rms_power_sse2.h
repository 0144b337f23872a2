// SPDX-License-Identifier: MIT
// The RMS meter's eight-pair power sum in SSE2, four pairs a vector.
#ifndef ZQ_FAST_RMS_POWER_SSE2_H
#define ZQ_FAST_RMS_POWER_SSE2_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/common_sse2.h"

#if !ZQ_FAST_SSE2
#error "rms_power_sse2.h holds the SSE2 loops; include rms_power.h"
#endif

namespace zq {
namespace fast {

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

}  // namespace fast
}  // namespace zq

#endif
