// SPDX-License-Identifier: MIT
// The harmonic waveshaper's fast form, a closed form of the kernel's primitive chain
// hi16(qdadd(s << 16, dbl_sat(g h))), h = round_q15(s (32768 - |s|)), step by step:
// 1. t = s (32768 - |s|) is exact, |t| <= 2^28.
// 2. h = round_q15(t) = floor((t + 16384) / 32768): 2 t never saturates, |h| <= 8192.
// 3. |g h| <= 2^28, so its doubling is exact too.
// 4. The final qdadd saturates exactly where s + floor(g h / 16384) leaves 16 bits, so
//    the result is that sum clamped.
// Worked value: s = 16384, g = 8192: t = 2^28, h = 8192, 16384 + 4096 = 20480.
#ifndef ZQ_FAST_HARMONICS_H
#define ZQ_FAST_HARMONICS_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

inline int16_t shape_scalar(int16_t s, int16_t g) {
    const int32_t a = s < 0 ? -int32_t{s} : int32_t{s};
    const int32_t t = int32_t{s} * (32768 - a);
    const int32_t h = (t + 16384) >> 15;
    return clamp16(int32_t{s} + ((int32_t{g} * h) >> 14));
}

inline void harmonics_scalar(int16_t* buf, int n, int16_t g) {
    for (int i = 0; i < n; ++i) buf[i] = shape_scalar(buf[i], g);
}

#if ZQ_FAST_SSE2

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

#elif ZQ_FAST_NEON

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

#else

inline void harmonics(int16_t* buf, int n, int16_t g) { harmonics_scalar(buf, n, g); }

#endif

}  // namespace fast
}  // namespace zq

#endif
