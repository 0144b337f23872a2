// SPDX-License-Identifier: MIT
// The low-cut filter's SSE2 loops: the halving, feed-forward and output block loops,
// and both channels' feedback chains in the low two lanes of one register, in the
// 32-bit linear form (lowcut_linear.h).
#ifndef ZQ_FAST_LOWCUT_SSE2_H
#define ZQ_FAST_LOWCUT_SSE2_H

#include <cstdint>
#include <cstring>

#include "arch/fast/common.h"
#include "arch/fast/common_sse2.h"
#include "arch/fast/lowcut_linear.h"
#include "arch/fast/lowcut_scalar.h"
#include "zandrel_quelvane.h"

#if !ZQ_FAST_SSE2
#error "lowcut_sse2.h holds the SSE2 loops; include lowcut.h"
#endif

namespace zq {
namespace fast {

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

inline void lowcut_sq_output(const int32_t* sq, int32_t rl, int32_t rr, int16_t* s, int n) {
    const __m128i r = _mm_sub_epi32(_mm_setr_epi32(rl, rr, rl, rr), _mm_set1_epi32(16384));
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const __m128i a = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(load(sq + i), 2), r), 15);
        const __m128i b = _mm_srai_epi32(_mm_add_epi32(_mm_slli_epi32(load(sq + i + 4), 2), r), 15);
        store(s + i, _mm_packs_epi32(a, b));
    }
    lowcut_sq_output_scalar(sq + i, rl, rr, s + i, n - i);
}

inline __m128i lowcut_a2(const sEqFilterCoefficients_fixed& c) {
    return _mm_set1_epi32(static_cast<uint16_t>(c.a2));
}

// From the state word form, residuals in -32768..32767 (v = residual + 32768 in
// 0..65535).
inline LinearLanes linear_from(const LowcutLinear& st, const sEqFilterCoefficients_fixed& c) {
    const int32_t vl = st.v[0] + 32768, vr = st.v[1] + 32768;
    LinearLanes l;
    l.y0 = _mm_setr_epi32(st.y0[0], st.y0[1], 0, 0);
    l.y1 = _mm_setr_epi32(st.y1[0], st.y1[1], 0, 0);
    l.carry =
        _mm_add_epi32(_mm_madd_epi16(l.y1, lowcut_a2(c)), _mm_setr_epi32(vl >> 2, vr >> 2, 0, 0));
    l.rl = vl & 3;
    l.rr = vr & 3;
    std::memcpy(l.x, st.x, sizeof l.x);
    return l;
}

// Back to the state word form: residual = 4 (carry - a2 y1) + r - 32768.
inline LowcutLinear linear_to(const LinearLanes& l, const sEqFilterCoefficients_fixed& c) {
    alignas(16) int32_t y0[4], y1[4], q[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(y0), l.y0);
    _mm_store_si128(reinterpret_cast<__m128i*>(y1), l.y1);
    _mm_store_si128(reinterpret_cast<__m128i*>(q),
                    _mm_sub_epi32(l.carry, _mm_madd_epi16(l.y1, lowcut_a2(c))));
    LowcutLinear st{{l.x[0], l.x[1], l.x[2], l.x[3]},
                    {y0[0], y0[1]},
                    {y1[0], y1[1]},
                    {4 * q[0] + l.rl - 32768, 4 * q[1] + l.rr - 32768}};
    return st;
}

// The range check of step 3 per step, off the chain: Sq - kSqMin, moved down by 2^31,
// lies at or below kSqLimit exactly when Sq lies in kSqMin..kSqMax (the shift turns the
// unsigned comparison SSE2 lacks into a signed one).
constexpr int32_t kSqOffset = static_cast<int32_t>(0x80000000u - static_cast<uint32_t>(kSqMin));
constexpr int32_t kSqLimit = INT32_MIN + (kSqMax - kSqMin);

// Both channels' feedback chains in the linear form, from and back to LinearLanes: one
// step takes p and y0 to Sq (stored), then the next p from the next feed-forward pair;
// `bad` collects the lanes whose Sq left the range.
struct LaneChain {
    __m128i a1, a2, low14, y0, y1, p, offset, limit, bad;
    LaneChain(const sEqFilterCoefficients_fixed& c, const LinearLanes& l, const int32_t* ff)
        : a1(_mm_set1_epi32(static_cast<uint16_t>(c.a1))),
          a2(lowcut_a2(c)),
          low14(_mm_set1_epi32(0x3FFF)),
          y0(l.y0),
          y1(l.y1),
          p(_mm_add_epi32(l.carry, loadl(ff))),
          offset(_mm_set1_epi32(kSqOffset)),
          limit(_mm_set1_epi32(kSqLimit)),
          bad(_mm_setzero_si128()) {}
    void step(const int32_t* next_ff, int32_t* sq) {
        const __m128i q = _mm_add_epi32(p, _mm_madd_epi16(y0, a1));
        storel(sq, q);
        bad = _mm_or_si128(bad, _mm_cmpgt_epi32(_mm_add_epi32(q, offset), limit));
        y1 = y0;
        y0 = _mm_srai_epi32(q, 14);
        p = _mm_add_epi32(_mm_add_epi32(loadl(next_ff), _mm_madd_epi16(y1, a2)),
                          _mm_and_si128(q, low14));
    }
    // Whether every step of the block (its n stored sums) stayed linear; the two upper
    // lanes stay 0, in range.
    bool linear(const int32_t*, int) const { return _mm_movemask_epi8(bad) == 0; }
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
