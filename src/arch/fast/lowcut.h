// SPDX-License-Identifier: MIT
// The low-cut filter's fast form: both channels at once, block by block, in the
// recurrence's linear form while the state stays in the range where nothing saturates;
// a block that leaves it is filtered again from its starting state with the primitive
// steps, which saturate exactly. The halving, the feed-forward terms and the output
// rounding are block loops (SSE2 where available); what is left per sample is the two
// serial feedback chains.
//
// The linear form, step by step (S the five-term sum, err the rounding residual):
// 1. The state word is r = qdadd(err, dbl_sat(S)).
// 2. While the 32-bit sum does not wrap and neither doubling saturates, r = err + 4 S.
// 3. With v = r + 32768, the new state round_hi(r) is v >> 16 and the new residual
//    plus 32768 is v & 0xFFFF: a step is two multiplies and a few adds.
// 4. Step 2 holds, and v cannot saturate, while v lies in INT32_MIN + 65535..INT32_MAX
//    and err in -32768..32767 (then S fits 30 bits).
// 5. The output round_q15(r) is (v - 16384) >> 15, clamped to 16 bits.
// Worked value: err = 0, S = 4096: r = 16384, v = 49152, state 0, next residual
// 16384 (49152 & 0xFFFF = 32768 + 16384), output (49152 - 16384) >> 15 = 1.
#ifndef ZQ_FAST_LOWCUT_H
#define ZQ_FAST_LOWCUT_H

#include <cstdint>
#include <cstring>

#include "arch/fast/common.h"
#include "zandrel_quelvane.h"

namespace zq {
namespace fast {

// Block length, in pairs, of the filter and of what rides along with it. Short blocks
// keep the steps that cannot overlap (the first block's filter chain, the last block's
// co-chain) few; the linear state stays in registers from block to block, so a block
// costs little more than its loops.
constexpr int kFilterBlock = 48;

// ---- Block loops without a recurrence -------------------------------------------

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

// The output from v = r + 32768 (step 5 above): round_q15(r) doubles r with saturation
// and rounds the high half, which is r / 32768 rounded halves up and clamped.
// v = 49152 gives 1; v = INT32_MAX gives 32767.
inline void lowcut_output_biased_scalar(const int32_t* v, int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = clamp16((v[i] - 16384) >> 15);
}

#if ZQ_FAST_SSE2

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

#elif ZQ_FAST_NEON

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

#else

inline void halve(const int16_t* s, int16_t* xs, int n) { halve_scalar(s, xs, n); }
inline void feedforward(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                        int16_t b2) {
    feedforward_scalar(xs, ff, pairs, b0, b1, b2);
}
inline void lowcut_output_biased(const int32_t* v, int16_t* s, int n) {
    lowcut_output_biased_scalar(v, s, n);
}

#endif

// ---- The feedback chains ----------------------------------------------------------

// State of both channels between blocks. x holds the last two halved inputs,
// interleaved and oldest first (L[-2], R[-2], L[-1], R[-1]); v is the residual plus
// 32768, 0..65535 in the linear range (the residual itself outside it).
struct LowcutLinear {
    int16_t x[4];
    int32_t y0[2], y1[2], v[2];
};

// One feedback step of one channel: S = pre + a1 y0, where pre (the feed-forward part
// and a2 y1) wraps like the sum, and V = v + 4 S in 64 bits (steps 2 to 4 above). V's
// high half is the new state and its low half the next v. The multiply by 4 a1 wraps on
// purpose: a step outside the range gives garbage that the block's check throws away,
// never an overflow. `worst` collects how far V got above INT32_MIN + 65535.
struct LowcutChain {
    int64_t y0, y1;
    int32_t v;
    inline int32_t step(int32_t ff, int32_t a1x4, int32_t a2, uint64_t& worst) {
        const int32_t pre = wadd32(ff, wmul32(a2, static_cast<int32_t>(y1)));
        uint64_t known = static_cast<uint64_t>(int64_t{v} + 4 * int64_t{pre});
        // Summed first, apart from the product, so that the serial chain is one multiply
        // and one add: compilers reassociate the sum otherwise, putting the add of v
        // after the product.
        keep_word(known);
        const uint64_t w = known + static_cast<uint64_t>(int64_t{a1x4}) * static_cast<uint64_t>(y0);
        const uint64_t dist = w - static_cast<uint64_t>(int64_t{INT32_MIN} + 65535);
        worst = dist > worst ? dist : worst;
        y1 = y0;
        y0 = static_cast<int64_t>(w) >> 16;
        v = static_cast<int32_t>(w & 0xFFFF);
        return static_cast<int32_t>(static_cast<uint32_t>(w));
    }
};

inline bool lowcut_in_range(uint64_t worst) {
    return worst <= static_cast<uint64_t>(int64_t{INT32_MAX} - (int64_t{INT32_MIN} + 65535));
}

// A chain that runs beside the filter's chains, in the same loop, so that their
// latencies overlap: `pending()` steps are due, each `step(j)` for j in order, and
// `block_done(samples, pairs)` follows every filtered block (it may leave new steps
// due, which the next block's loop runs). The filter alone has none.
struct NoCoChain {
    int pending() const { return 0; }
    void step(int) {}
    void block_done(int16_t*, int) {}
};

// One block of up to kFilterBlock pairs in the linear form: halve, feed-forward, the chains,
// then the output. The samples and the state are written only when the whole block
// stayed linear; false otherwise, with nothing written. The co-chain's due steps run in
// the same loop either way.
template <class CoChain>
inline bool lowcut_linear_scalar_chains(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                        LowcutLinear& st, CoChain& co) {
    int16_t xs[2 * kFilterBlock + 4];
    int32_t w[2 * kFilterBlock];
    std::memcpy(xs, st.x, sizeof st.x);
    halve(s, xs + 4, 2 * pairs);
    feedforward(xs, w, pairs, c.b0, c.b1, c.b2);
    LowcutChain l{st.y0[0], st.y1[0], st.v[0]}, r{st.y0[1], st.y1[1], st.v[1]};
    const int32_t a1x4 = 4 * c.a1, a2 = c.a2;
    uint64_t worst = 0;
    const int due = co.pending();
    const int both = pairs < due ? pairs : due;
    int i = 0;
    for (; i < both; ++i) {
        w[2 * i] = l.step(w[2 * i], a1x4, a2, worst);
        w[2 * i + 1] = r.step(w[2 * i + 1], a1x4, a2, worst);
        co.step(i);
    }
    for (; i < pairs; ++i) {
        w[2 * i] = l.step(w[2 * i], a1x4, a2, worst);
        w[2 * i + 1] = r.step(w[2 * i + 1], a1x4, a2, worst);
    }
    for (int j = both; j < due; ++j) co.step(j);
    if (!lowcut_in_range(worst)) return false;
    lowcut_output_biased(w, s, 2 * pairs);
    std::memcpy(st.x, xs + 2 * pairs, sizeof st.x);
    st.y0[0] = static_cast<int32_t>(l.y0);
    st.y1[0] = static_cast<int32_t>(l.y1);
    st.v[0] = l.v;
    st.y0[1] = static_cast<int32_t>(r.y0);
    st.y1[1] = static_cast<int32_t>(r.y1);
    st.v[1] = r.v;
    return true;
}

#if ZQ_FAST_SSE2 || ZQ_FAST_NEON

// The linear form in 32 bits, both channels in two lanes of one vector register.
// With q = v >> 2 and r = v & 3, and Sq = pre + q + a1 y0 (wrapping):
// 1. V = v + 4 S = 4 Sq + r, so the new state V >> 16 is Sq >> 14, and the next v is
//    4 (Sq & 0x3FFF) + r: its low two bits never change, and the next q is Sq & 0x3FFF.
// 2. a1 y0 is one multiply of the state: exact while the state fits 16 bits, which every
//    step before the first one out of range has (SSE2: pmaddwd of its low word with
//    (a1, 0); NEON: a multiply-accumulate in 32-bit lanes).
// 3. The block stayed linear when every Sq >> 14 lies in -32767..32767: then V lies in
//    INT32_MIN + 65536..INT32_MAX, inside the range. A wrapped Sq leaves it, so the first
//    step out of range is always caught; V = INT32_MIN + 65535, also linear, is sent to
//    the primitive steps, which give the same result.
// 4. The output word is V's low word, 4 Sq + r.
// The serial chain per step is a multiply, an add and a shift for both channels at once;
// the range check rides beside it (SSE2) or is a block loop over the stored Sq (NEON),
// and the output is a block loop over them.
// Worked value: v = 32768 (q = 8192, r = 0), pre = 0, y0 = 0: Sq = 8192, state 0, next
// v = 4 * 8192 = 32768, output word 32768: (32768 - 16384) >> 15 = 0.
constexpr int32_t kSqMin = -32767 * 16384;
constexpr int32_t kSqMax = 32768 * 16384 - 1;

// Output samples of n words (left and right interleaved, n even) from Sq and the two
// channels' r: clamp16((4 Sq + r - 16384) >> 15), as lowcut_output_biased of V.
inline void lowcut_sq_output_scalar(const int32_t* sq, int32_t rl, int32_t rr, int16_t* s, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t v =
            4u * static_cast<uint32_t>(sq[i]) + static_cast<uint32_t>(i & 1 ? rr : rl);
        s[i] = clamp16((static_cast<int32_t>(v) - 16384) >> 15);
    }
}

// The linear state of both channels between blocks, in vector lanes (SSE2: both
// channels in the low two lanes of a register; NEON: one channel per lane of a two-lane
// one): the last two states y0 and y1, and `carry`, the part of the next step's sum
// already known (a2 y1 + (Sq & 0x3FFF)), which lacks only the next block's first
// feed-forward pair. rl and rr are the residuals' low two bits, which never change while
// the filter stays linear; x the last two halved inputs, as in LowcutLinear.
#if ZQ_FAST_SSE2
using LaneWords = __m128i;
#else
using LaneWords = int32x2_t;
#endif
struct LinearLanes {
    LaneWords y0, y1, carry;
    int32_t rl, rr;
    int16_t x[4];
};

#endif

#if ZQ_FAST_SSE2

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

#elif ZQ_FAST_NEON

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

#endif

#if ZQ_FAST_SSE2 || ZQ_FAST_NEON

// The halved inputs and feed-forward words of a block of `pairs` pairs of s, with the
// two halved pairs before it in x (oldest first); ff gets two words of zeros past the
// block, for the last step's load.
inline void lowcut_prepare(const int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                           const int16_t* x, int16_t* xs, int32_t* ff) {
    std::memcpy(xs, x, 4 * sizeof(int16_t));
    halve(s, xs + 4, 2 * pairs);
    feedforward(xs, ff, pairs, c.b0, c.b1, c.b2);
    ff[2 * pairs] = ff[2 * pairs + 1] = 0;
}

template <class CoChain>
inline bool lowcut_linear_block(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                LinearLanes& l, CoChain& co) {
    int16_t xs[2 * kFilterBlock + 4];
    int32_t ff[2 * kFilterBlock + 2];
    int32_t sq[2 * kFilterBlock];
    lowcut_prepare(s, pairs, c, l.x, xs, ff);
    LaneChain ch(c, l, ff);
    const int due = co.pending();
    const int both = pairs < due ? pairs : due;
    int i = 0;
    for (; i < both; ++i) {
        ch.step(ff + 2 * i + 2, sq + 2 * i);
        co.step(i);
    }
    for (; i < pairs; ++i) ch.step(ff + 2 * i + 2, sq + 2 * i);
    for (int j = both; j < due; ++j) co.step(j);
    if (!ch.linear(sq, 2 * pairs)) return false;
    lowcut_sq_output(sq, l.rl, l.rr, s, 2 * pairs);
    std::memcpy(l.x, xs + 2 * pairs, sizeof l.x);
    ch.leave(l);
    return true;
}

#else

// Without vector lanes the linear state between blocks is the state word form itself, with v
// the residual plus 32768.
using LinearLanes = LowcutLinear;
inline LinearLanes linear_from(const LowcutLinear& st, const sEqFilterCoefficients_fixed&) {
    LinearLanes l = st;
    l.v[0] += 32768;
    l.v[1] += 32768;
    return l;
}
inline LowcutLinear linear_to(const LinearLanes& l, const sEqFilterCoefficients_fixed&) {
    LowcutLinear st = l;
    st.v[0] -= 32768;
    st.v[1] -= 32768;
    return st;
}
template <class CoChain>
inline bool lowcut_linear_block(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                LinearLanes& l, CoChain& co) {
    return lowcut_linear_scalar_chains(s, pairs, c, l, co);
}

#endif

// ---- The filter ---------------------------------------------------------------------

// Both channels of n samples each, with the channels' histories hl and hr. A block runs
// in the linear form when it starts from residuals in -32768..32767; a block that left
// the range, or starts from a residual above 32767 (a state that saturated), goes through
// `primitive_channel(samples, n, coefficients, history)` for each channel instead. The
// co-chain (see NoCoChain) rides along; its steps still due at the end are the caller's.
template <class PrimitiveChannel, class CoChain>
inline void lowcut_stereo(int16_t* s, int n, const sEqFilterCoefficients_fixed& c,
                          sEqBuffer_fixed& hl, sEqBuffer_fixed& hr,
                          PrimitiveChannel primitive_channel, CoChain& co) {
    LowcutLinear st{{hl.x[1], hr.x[1], hl.x[0], hr.x[0]},
                    {hl.y_hi[0], hr.y_hi[0]},
                    {hl.y_hi[1], hr.y_hi[1]},
                    {hl.roundErr, hr.roundErr}};
    // While blocks stay linear the state stays in the linear form (`lin`); st is brought
    // up to date only for a block the primitive steps take over, and at the end.
    LinearLanes lin{};
    bool in_lin = false;
    while (n > 0) {
        const int pairs = n < kFilterBlock ? n : kFilterBlock;
        if (!in_lin && st.v[0] >= -32768 && st.v[0] <= 32767 && st.v[1] >= -32768 &&
            st.v[1] <= 32767) {
            lin = linear_from(st, c);
            in_lin = true;
        }
        bool linear = false;
        if (in_lin) {
            linear = lowcut_linear_block(s, pairs, c, lin, co);
            if (!linear) {
                st = linear_to(lin, c);
                in_lin = false;
            }
        } else {
            for (int j = 0, due = co.pending(); j < due; ++j) co.step(j);
        }
        if (!linear) {
            sEqBuffer_fixed bl{{st.x[2], st.x[0]}, {lo16(st.y0[0]), lo16(st.y1[0])}, st.v[0]};
            sEqBuffer_fixed br{{st.x[3], st.x[1]}, {lo16(st.y0[1]), lo16(st.y1[1])}, st.v[1]};
            primitive_channel(s, pairs, c, bl);
            primitive_channel(s + 1, pairs, c, br);
            st = LowcutLinear{{bl.x[1], br.x[1], bl.x[0], br.x[0]},
                              {bl.y_hi[0], br.y_hi[0]},
                              {bl.y_hi[1], br.y_hi[1]},
                              {bl.roundErr, br.roundErr}};
        }
        co.block_done(s, pairs);
        s += 2 * pairs;
        n -= pairs;
    }
    if (in_lin) st = linear_to(lin, c);
    hl.x[0] = st.x[2];
    hl.x[1] = st.x[0];
    hr.x[0] = st.x[3];
    hr.x[1] = st.x[1];
    hl.y_hi[0] = lo16(st.y0[0]);
    hl.y_hi[1] = lo16(st.y1[0]);
    hr.y_hi[0] = lo16(st.y0[1]);
    hr.y_hi[1] = lo16(st.y1[1]);
    hl.roundErr = st.v[0];
    hr.roundErr = st.v[1];
}

}  // namespace fast
}  // namespace zq

#endif
