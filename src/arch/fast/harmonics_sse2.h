// SPDX-License-Identifier: MIT
// The harmonic waveshaper's SSE2 loop, eight samples a step, the tail scalar.
#ifndef ZQ_FAST_HARMONICS_SSE2_H
#define ZQ_FAST_HARMONICS_SSE2_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/common_sse2.h"
#include "arch/fast/harmonics_scalar.h"

#if !ZQ_FAST_SSE2
#error "harmonics_sse2.h holds the SSE2 loops; include harmonics.h"
#endif

namespace zq {
namespace fast {

// Eight samples per step, in 16-bit lanes:
// 1. u = 32768 - |s| (|-32768| wraps to 0x8000, so u = 0 there; u wraps to 0x8000 only
//    for s = 0, where t = 0 anyway).
// 2. t = s u as high and low product halves; h = 2 hi + round_carry(lo).
// 3. floor(g h / 16384): with 2g in 16 bits, the high half of 2g * 2h (|2h| <= 16384);
//    otherwise 2 hi16(g * 2h) plus bit 15 of the low half.
// 4. The final add saturates.
struct Shaper {
    bool narrow;
    __m128i g1, g2;
    explicit Shaper(int16_t g)
        : narrow(g >= -16384 && g <= 16383),
          g1(_mm_set1_epi16(g)),
          g2(_mm_set1_epi16(static_cast<int16_t>(narrow ? 2 * g : 0))) {}
    __m128i operator()(__m128i s) const {
        const __m128i zero = _mm_setzero_si128();
        const __m128i a = _mm_max_epi16(s, _mm_sub_epi16(zero, s));
        const __m128i u = _mm_sub_epi16(_mm_set1_epi16(static_cast<int16_t>(-32768)), a);
        const __m128i hi = _mm_mulhi_epi16(s, u);
        const __m128i lo = _mm_mullo_epi16(s, u);
        const __m128i h2 = _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(hi, hi), round_carry(lo)), 1);
        __m128i q;
        if (narrow) {
            q = _mm_mulhi_epi16(g2, h2);
        } else {
            const __m128i ph = _mm_mulhi_epi16(g1, h2);
            const __m128i pl = _mm_srli_epi16(_mm_mullo_epi16(g1, h2), 15);
            q = _mm_add_epi16(_mm_add_epi16(ph, ph), pl);
        }
        return _mm_adds_epi16(s, q);
    }
};

inline void harmonics(int16_t* buf, int n, int16_t g) {
    const Shaper shape(g);
    int i = 0;
    for (; i + 8 <= n; i += 8) store(buf + i, shape(load(buf + i)));
    harmonics_scalar(buf + i, n - i, g);
}

}  // namespace fast
}  // namespace zq

#endif
