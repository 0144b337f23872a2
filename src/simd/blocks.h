// SPDX-License-Identifier: MIT
// Block loops of the portable build: the per-sample work of the kernels that has no
// recurrence (halving and feed-forward sums of the low cut, its rounding to Q15, the
// harmonic waveshaper, stereo peak magnitudes, the application of per-pair gains), each
// as an SSE2 loop where the compiler targets SSE2 and as plain scalar code otherwise
// and for the tails. Both forms are closed forms of the kernels' primitive chains,
// equal to them for every operand (the derivation is beside each), so they give the
// same bytes. Kernel units use them only when `kFastForms` is set: with the ARMv5TE
// primitives each primitive is one DSP instruction and the primitive chains are the
// fastest form, and the debug arithmetic must see every primitive to count it.
#ifndef ZQ_SIMD_BLOCKS_H
#define ZQ_SIMD_BLOCKS_H

#include <cstdint>

#include "arch/fxp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_SIMD_SSE2 1
#else
#define ZQ_SIMD_SSE2 0
#endif

namespace zq {
namespace simd {

inline constexpr bool kFastForms = ZQ_FXP_IMPL == ZQ_FXP_GENERIC;

inline int16_t clamp16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// ---- Low-cut filter -------------------------------------------------------------

// xs[i] = s[i] >> 1 for n samples: the filter's halved inputs.
inline void halve_scalar(const int16_t* s, int16_t* xs, int n) {
    for (int i = 0; i < n; ++i) xs[i] = static_cast<int16_t>(s[i] >> 1);
}

// Feed-forward part of the five-term sum, both channels: for pair i and channel c,
// ff[2i + c] = b0 x[i] + b1 x[i-1] + b2 x[i-2], wrapping like the sum itself (its
// terms may be added in any order). xs holds the halved inputs interleaved, with the
// two pairs before the block in front: x[i] of channel c is xs[4 + 2i + c].
inline void feedforward_scalar(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                               int16_t b2) {
    for (int i = 0; i < 2 * pairs; ++i) {
        ff[i] = wadd32(wadd32(smul16(xs[i + 4], b0), smul16(xs[i + 2], b1)), smul16(xs[i], b2));
    }
}

// Output of the filter from its state word r: the rounded Q15 result hi16(qdadd(0x8000,
// r)). Doubling r with saturation and rounding the high half equals rounding r / 32768
// to nearest, halves up, and saturating to 16 bits. Taken here from v = r + 32768 when
// r is known not to have saturated: floor((v - 16384) / 32768), saturated.
inline void lowcut_output_biased_scalar(const int32_t* v, int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = clamp16((v[i] - 16384) >> 15);
}

// ---- Harmonic enhancer ----------------------------------------------------------

// The waveshaper of one sample in closed form. With t = s (32768 - |s|) (exact, |t| <=
// 2^28) and h its rounded Q15 result (|h| <= 8192, nothing saturates), the kernel's
// hi16(qdadd(s << 16, qadd(g h, g h))) is s + floor(g h / 16384) saturated to 16 bits:
// the chain of saturating doublings saturates exactly where the final value leaves
// the 16-bit range, and |g h / 16384| <= 16384 never saturates on its own.
inline int16_t shape_scalar(int16_t s, int16_t g) {
    const int32_t a = s < 0 ? -int32_t{s} : int32_t{s};
    const int32_t t = int32_t{s} * (32768 - a);
    const int32_t h = (t + 16384) >> 15;
    return clamp16(int32_t{s} + ((int32_t{g} * h) >> 14));
}

inline void harmonics_scalar(int16_t* buf, int n, int16_t g) {
    for (int i = 0; i < n; ++i) buf[i] = shape_scalar(buf[i], g);
}

// ---- Peak envelope --------------------------------------------------------------

// m[i] = max(|L|, |R|) of pair i, 0..32768.
inline void pair_magnitudes_scalar(const int16_t* buf, uint16_t* m, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        const int32_t l = abs_sample(buf[2 * i]);
        const int32_t r = abs_sample(buf[2 * i + 1]);
        m[i] = static_cast<uint16_t>(l > r ? l : r);
    }
}

// ---- Gain application -----------------------------------------------------------

// Q11 gain: round_q15 after four saturating doublings of x g is x g / 2048 rounded to
// nearest, halves up, saturated once at the end (any intermediate saturation lands on
// the same rail). |x g| <= 2^30, so x g + 1024 fits.
inline int16_t apply_q11(int16_t x, int16_t g) {
    return clamp16((int32_t{x} * int32_t{g} + 1024) >> 11);
}
// Q15 gain: round_q15(x g), x g / 32768 rounded, halves up, saturated (only x = g =
// -32768 reaches 32768).
inline int16_t apply_q15(int16_t x, int16_t g) {
    return clamp16((int32_t{x} * int32_t{g} + 16384) >> 15);
}

inline void apply_gain_q11_scalar(int16_t* buf, const int16_t* g, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        buf[2 * i] = apply_q11(buf[2 * i], g[i]);
        buf[2 * i + 1] = apply_q11(buf[2 * i + 1], g[i]);
    }
}
inline void apply_gain_q15_scalar(int16_t* buf, const int16_t* g, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        buf[2 * i] = apply_q15(buf[2 * i], g[i]);
        buf[2 * i + 1] = apply_q15(buf[2 * i + 1], g[i]);
    }
}

// ---- RMS level meter ------------------------------------------------------------

// Sum over 8 pairs of qadd(mid^2, mid^2) >> k, mid = (L >> 1) + (R >> 1): the terms the
// meter adds while its shift count stays k. Each term is below 2^30.
inline int64_t mid_power8_scalar(const int16_t* buf, int k) {
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t mid = (buf[2 * i] >> 1) + (buf[2 * i + 1] >> 1);
        const int32_t sq = mid * mid;
        sum += (sq == (1 << 30) ? INT32_MAX : 2 * sq) >> k;
    }
    return sum;
}

#if ZQ_SIMD_SSE2

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadl(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void storel(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

inline void halve(const int16_t* s, int16_t* xs, int n) {
    int i = 0;
    for (; i + 8 <= n; i += 8) store(xs + i, _mm_srai_epi16(load(s + i), 1));
    halve_scalar(s + i, xs + i, n - i);
}

// Four pairs per step: pmaddwd on (x[i], x[i-1]) with (b0, b1) gives two terms in one
// 32-bit lane; the third term comes from (x[i-2], 0) with (b2, 0). All adds wrap.
inline void feedforward(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                        int16_t b2) {
    const __m128i k01 = _mm_set1_epi32(
        static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(b0)) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(b1)) << 16)));
    const __m128i k2 = _mm_set1_epi32(static_cast<int32_t>(static_cast<uint16_t>(b2)));
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        const __m128i x0 = load(xs + 2 * i + 4);
        const __m128i x1 = load(xs + 2 * i + 2);
        const __m128i x2 = load(xs + 2 * i);
        const __m128i lo = _mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x0, x1), k01),
                                         _mm_madd_epi16(_mm_unpacklo_epi16(x2, zero), k2));
        const __m128i hi = _mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x0, x1), k01),
                                         _mm_madd_epi16(_mm_unpackhi_epi16(x2, zero), k2));
        store(ff + 2 * i, lo);
        store(ff + 2 * i + 4, hi);
    }
    feedforward_scalar(xs + 2 * i, ff + 2 * i, pairs - i, b0, b1, b2);
}

inline void lowcut_output_biased(const int32_t* v, int16_t* s, int n) {
    const __m128i k = _mm_set1_epi32(16384);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_srai_epi32(_mm_sub_epi32(load(v + i), k), 15);
        const __m128i b = _mm_srai_epi32(_mm_sub_epi32(load(v + i + 4), k), 15);
        store(s + i, _mm_packs_epi32(a, b));
    }
    lowcut_output_biased_scalar(v + i, s + i, n - i);
}

// Eight samples: t = s u with u = 32768 - |s| in 16-bit lanes (|-32768| wraps to
// 0x8000, so u = 0 there; u wraps to 0x8000 only for s = 0, where t = 0 anyway), t as
// high and low 16-bit product halves; h = 2 hi + floor((lo + 16384) / 32768), the
// second term taken as ((lo >> 1) + 8192) >> 14 on unsigned lanes. Then floor(g h /
// 16384): with 2g in 16 bits that is the high half of 2g * 2h (|2h| <= 16384);
// otherwise 2 * hi16(g * 2h) plus bit 15 of the low half. The final add saturates.
inline void harmonics(int16_t* buf, int n, int16_t g) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i k8000 = _mm_set1_epi16(static_cast<int16_t>(-32768));
    const __m128i k8192 = _mm_set1_epi16(8192);
    const bool narrow = g >= -16384 && g <= 16383;
    const __m128i g2 = _mm_set1_epi16(static_cast<int16_t>(narrow ? 2 * g : 0));
    const __m128i g1 = _mm_set1_epi16(g);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i s = load(buf + i);
        const __m128i a = _mm_max_epi16(s, _mm_sub_epi16(zero, s));
        const __m128i u = _mm_sub_epi16(k8000, a);
        const __m128i hi = _mm_mulhi_epi16(s, u);
        const __m128i lo = _mm_mullo_epi16(s, u);
        const __m128i c = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 1), k8192), 14);
        const __m128i h2 = _mm_slli_epi16(_mm_add_epi16(_mm_add_epi16(hi, hi), c), 1);
        __m128i q;
        if (narrow) {
            q = _mm_mulhi_epi16(g2, h2);
        } else {
            const __m128i ph = _mm_mulhi_epi16(g1, h2);
            const __m128i pl = _mm_srli_epi16(_mm_mullo_epi16(g1, h2), 15);
            q = _mm_add_epi16(_mm_add_epi16(ph, ph), pl);
        }
        store(buf + i, _mm_adds_epi16(s, q));
    }
    harmonics_scalar(buf + i, n - i, g);
}

// Four pairs: |s| in 16-bit lanes (-32768 gives the bit pattern of 32768), then the
// unsigned maximum of the left and right lane of each pair, max(a, b) = (a -sat b) + b.
inline void pair_magnitudes(const int16_t* buf, uint16_t* m, int pairs) {
    const __m128i zero = _mm_setzero_si128();
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        const __m128i s = load(buf + 2 * i);
        const __m128i a = _mm_max_epi16(s, _mm_sub_epi16(zero, s));
        const __m128i b = _mm_srli_epi32(a, 16);
        __m128i mx = _mm_add_epi16(_mm_subs_epu16(a, b), b);
        // Keep the low half of each 32-bit lane and pack to 16 bits (values <= 32768
        // are non-negative in 32 bits; packs would clamp 32768, so narrow by shuffles).
        mx = _mm_shufflelo_epi16(mx, 0x08);
        mx = _mm_shufflehi_epi16(mx, 0x08);
        mx = _mm_shuffle_epi32(mx, 0x08);
        storel(m + i, mx);
    }
    pair_magnitudes_scalar(buf + 2 * i, m + i, pairs - i);
}

// The exact 32-bit products of four pairs' samples with their pair's gain (each gain
// doubled into both lanes of its pair), as high and low 16-bit halves.
inline void gain_products(const int16_t* buf, const int16_t* g, __m128i& hi, __m128i& lo) {
    const __m128i x = load(buf);
    const __m128i gg = loadl(g);
    const __m128i gl = _mm_unpacklo_epi16(gg, gg);
    hi = _mm_mulhi_epi16(x, gl);
    lo = _mm_mullo_epi16(x, gl);
}

// Four pairs: the gain of each pair doubled into both lanes, the exact 32-bit products
// from their halves, rounded and shifted, and packed with saturation.
inline void apply_gain_q11(int16_t* buf, const int16_t* g, int pairs) {
    const __m128i k1024 = _mm_set1_epi32(1024);
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        __m128i hi, lo;
        gain_products(buf + 2 * i, g + i, hi, lo);
        const __m128i p0 = _mm_srai_epi32(_mm_add_epi32(_mm_unpacklo_epi16(lo, hi), k1024), 11);
        const __m128i p1 = _mm_srai_epi32(_mm_add_epi32(_mm_unpackhi_epi16(lo, hi), k1024), 11);
        store(buf + 2 * i, _mm_packs_epi32(p0, p1));
    }
    apply_gain_q11_scalar(buf + 2 * i, g + i, pairs - i);
}

// Four pairs: floor((x g + 16384) / 32768) = 2 hi + floor((lo + 16384) / 32768) as for
// the waveshaper; the doubling saturates, which only x = g = -32768 (hi = 16384) needs.
inline void apply_gain_q15(int16_t* buf, const int16_t* g, int pairs) {
    const __m128i k8192 = _mm_set1_epi16(8192);
    int i = 0;
    for (; i + 4 <= pairs; i += 4) {
        __m128i hi, lo;
        gain_products(buf + 2 * i, g + i, hi, lo);
        const __m128i c = _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 1), k8192), 14);
        store(buf + 2 * i, _mm_adds_epi16(_mm_adds_epi16(hi, hi), c));
    }
    apply_gain_q15_scalar(buf + 2 * i, g + i, pairs - i);
}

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

#else  // no SIMD: the scalar forms

inline int64_t mid_power8(const int16_t* buf, int k) { return mid_power8_scalar(buf, k); }

inline void halve(const int16_t* s, int16_t* xs, int n) { halve_scalar(s, xs, n); }
inline void feedforward(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                        int16_t b2) {
    feedforward_scalar(xs, ff, pairs, b0, b1, b2);
}
inline void lowcut_output_biased(const int32_t* v, int16_t* s, int n) {
    lowcut_output_biased_scalar(v, s, n);
}
inline void harmonics(int16_t* buf, int n, int16_t g) { harmonics_scalar(buf, n, g); }
inline void pair_magnitudes(const int16_t* buf, uint16_t* m, int pairs) {
    pair_magnitudes_scalar(buf, m, pairs);
}
inline void apply_gain_q11(int16_t* buf, const int16_t* g, int pairs) {
    apply_gain_q11_scalar(buf, g, pairs);
}
inline void apply_gain_q15(int16_t* buf, const int16_t* g, int pairs) {
    apply_gain_q15_scalar(buf, g, pairs);
}

#endif

}  // namespace simd
}  // namespace zq

#endif
