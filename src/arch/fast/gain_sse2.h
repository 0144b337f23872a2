// SPDX-License-Identifier: MIT
// The gain application and the applied gains in SSE2: four pairs, eight gains a step.
#ifndef ZQ_FAST_GAIN_SSE2_H
#define ZQ_FAST_GAIN_SSE2_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/common_sse2.h"
#include "arch/fast/gain_scalar.h"

#if !ZQ_FAST_SSE2
#error "gain_sse2.h holds the SSE2 loops; include gain.h"
#endif

namespace zq {
namespace fast {

// The exact 32-bit products of four pairs' samples with their pair's gain (each gain
// doubled into both lanes of its pair), or with one gain, as high and low 16-bit halves.
inline void gain_products(const int16_t* buf, const int16_t* g, __m128i& hi, __m128i& lo) {
    const __m128i x = load(buf);
    const __m128i gg = loadl(g);
    const __m128i gl = _mm_unpacklo_epi16(gg, gg);
    hi = _mm_mulhi_epi16(x, gl);
    lo = _mm_mullo_epi16(x, gl);
}
inline void gain_products(const int16_t* buf, int16_t g, __m128i& hi, __m128i& lo) {
    const __m128i x = load(buf);
    const __m128i gg = _mm_set1_epi16(g);
    hi = _mm_mulhi_epi16(x, gg);
    lo = _mm_mullo_epi16(x, gg);
}

// Four pairs: the exact 32-bit products from their halves, rounded and shifted, and
// packed with saturation.
inline __m128i q11_of_products(__m128i hi, __m128i lo) {
    const __m128i k1024 = _mm_set1_epi32(1024);
    const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), k1024), 11);
    const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), k1024), 11);
    return _mm_packs_epi32(p0, p1);
}

// Four pairs: floor((x g + 16384) / 32768) = 2 hi + round_carry(lo); the doubling
// saturates, which only x = g = -32768 (hi = 16384) needs.
inline __m128i q15_of_products(__m128i hi, __m128i lo) {
    return _mm_adds_epi16(_mm_adds_epi16(hi, hi), round_carry(lo));
}

// Four pairs per step from the products' halves.
constexpr int kGainStep = 4;
template <class Gains, class Of>
inline void gain_step(int16_t* buf, Gains g, Of of) {
    __m128i hi, lo;
    gain_products(buf, g, hi, lo);
    store(buf, of(hi, lo));
}

// Eight words at a time: their high halves packed exactly (each is already in int16
// range), then the Q15 product rounded as in apply_gain_q15.
inline void applied_gains(const int32_t* words, int16_t* gains, int n, int32_t out_gain) {
    const __m128i o = _mm_set1_epi16(static_cast<int16_t>(out_gain));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i h = _mm_packs_epi32(_mm_srai_epi32(load(words + i), 16),
                                          _mm_srai_epi32(load(words + i + 4), 16));
        store(gains + i, q15_of_products(_mm_mulhi_epi16(h, o), _mm_mullo_epi16(h, o)));
    }
    applied_gains_scalar(words + i, gains + i, n - i, out_gain);
}

}  // namespace fast
}  // namespace zq

#endif
