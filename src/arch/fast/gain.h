// SPDX-License-Identifier: MIT
// The fast form of both compressors' gain smoothers: the gains of a block of pairs
// first, one serial chain, then their application to the block's samples, a block loop
// with no recurrence (SSE2 where available) in Q11 for the peak compressor and Q15 for
// the RMS compressor.
#ifndef ZQ_FAST_GAIN_H
#define ZQ_FAST_GAIN_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

// ---- Gain application ---------------------------------------------------------------

// Q11 gain, the primitive chain round_q15 after four saturating doublings of x g:
// 1. |x g| <= 2^30, so x g + 1024 fits.
// 2. Sixteen times x g, rounded to Q15, is x g / 2048 rounded halves up.
// 3. Any doubling that saturates lands on the rail that one clamp at the end gives.
// Worked value: x = 1000, g = 2048 (unity): (2048000 + 1024) >> 11 = 1000.
inline int16_t apply_q11(int16_t x, int16_t g) {
    return clamp16((int32_t{x} * int32_t{g} + 1024) >> 11);
}
// Q15 gain, round_q15(x g): x g / 32768 rounded halves up and clamped; only
// x = g = -32768 reaches 32768. Worked value: x = 1000, g = 16384:
// (16384000 + 16384) >> 15 = 500.
inline int16_t apply_q15(int16_t x, int16_t g) {
    return clamp16((int32_t{x} * int32_t{g} + 16384) >> 15);
}

// A run's gains: each pair's own (a pointer to them) or one gain for all (a gain at rest).
inline int16_t gain_of(const int16_t* g, int i) { return g[i]; }
inline int16_t gain_of(int16_t g, int) { return g; }
inline const int16_t* gains_past(const int16_t* g, int i) { return g + i; }
inline int16_t gains_past(int16_t g, int) { return g; }

// Both samples of each pair times the pair's gain by `round` (apply_q11 or apply_q15).
template <class Gains, class Round>
inline void apply_gain_pairs(int16_t* buf, Gains g, int pairs, Round round) {
    for (int i = 0; i < pairs; ++i) {
        buf[2 * i] = round(buf[2 * i], gain_of(g, i));
        buf[2 * i + 1] = round(buf[2 * i + 1], gain_of(g, i));
    }
}
template <class Gains>
inline void apply_gain_q11_scalar(int16_t* buf, Gains g, int pairs) {
    apply_gain_pairs(buf, g, pairs, apply_q11);
}
template <class Gains>
inline void apply_gain_q15_scalar(int16_t* buf, Gains g, int pairs) {
    apply_gain_pairs(buf, g, pairs, apply_q15);
}

#if ZQ_FAST_SSE2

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

#elif ZQ_FAST_NEON

// Eight pairs per step, left and right apart (vld2, vst2), each lane times its pair's
// gain or the one gain: Q11 the exact 32-bit products narrowed by a rounding,
// saturating shift by 11, (p + 1024) >> 11 clamped; Q15 one vqrdmulh, whose doubled,
// rounded and saturated high half is (x g + 16384) >> 15 clamped.
constexpr int kGainStep = 8;
inline int16x8_t gains8(const int16_t* g) { return vld1q_s16(g); }
inline int16x8_t gains8(int16_t g) { return vdupq_n_s16(g); }
inline int16x8_t q11_of_products(int16x8_t x, int16x8_t g) {
    return vcombine_s16(vqrshrn_n_s32(vmull_s16(vget_low_s16(x), vget_low_s16(g)), 11),
                        vqrshrn_n_s32(vmull_s16(vget_high_s16(x), vget_high_s16(g)), 11));
}
inline int16x8_t q15_of_products(int16x8_t x, int16x8_t g) { return vqrdmulhq_s16(x, g); }
template <class Gains, class Of>
inline void gain_step(int16_t* buf, Gains g, Of of) {
    int16x8x2_t lr = vld2q_s16(buf);
    const int16x8_t gg = gains8(g);
    lr.val[0] = of(lr.val[0], gg);
    lr.val[1] = of(lr.val[1], gg);
    vst2q_s16(buf, lr);
}

#endif

#if ZQ_FAST_SSE2 || ZQ_FAST_NEON

// kGainStep pairs at a time by `of`, the last pairs by `round`.
template <class Gains, class Of, class Round>
inline void apply_gain_blocks(int16_t* buf, Gains g, int pairs, Of of, Round round) {
    int i = 0;
    for (; i + kGainStep <= pairs; i += kGainStep) gain_step(buf + 2 * i, gains_past(g, i), of);
    apply_gain_pairs(buf + 2 * i, gains_past(g, i), pairs - i, round);
}
template <class Gains>
inline void apply_gain_q11(int16_t* buf, Gains g, int pairs) {
    apply_gain_blocks(buf, g, pairs, q11_of_products, apply_q11);
}
template <class Gains>
inline void apply_gain_q15(int16_t* buf, Gains g, int pairs) {
    apply_gain_blocks(buf, g, pairs, q15_of_products, apply_q15);
}

#else

template <class Gains>
inline void apply_gain_q11(int16_t* buf, Gains g, int pairs) {
    apply_gain_pairs(buf, g, pairs, apply_q11);
}
template <class Gains>
inline void apply_gain_q15(int16_t* buf, Gains g, int pairs) {
    apply_gain_pairs(buf, g, pairs, apply_q15);
}

#endif

// ---- Applied gains from the gain words ----------------------------------------------

// round_q15(hi16(G) o) is the Q15 gain application of o to hi16(G) (apply_q15: only
// hi16(G) = o = -32768 saturates). Worked value: G = 17759714 (hi16 270), o = 32767:
// (270 * 32767 + 16384) >> 15 = 270.
inline int16_t applied_gain(int32_t word, int32_t out_gain) {
    return apply_q15(hi16(word), static_cast<int16_t>(out_gain));
}

inline void applied_gains_scalar(const int32_t* words, int16_t* gains, int n, int32_t out_gain) {
    for (int i = 0; i < n; ++i) gains[i] = applied_gain(words[i], out_gain);
}

#if ZQ_FAST_SSE2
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
#elif ZQ_FAST_NEON
// Eight words at a time: their high halves by a narrowing shift (exact, each is in
// int16 range), then the Q15 product by vqrdmulh, as in apply_gain_q15.
inline void applied_gains(const int32_t* words, int16_t* gains, int n, int32_t out_gain) {
    const int16_t o = static_cast<int16_t>(out_gain);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        const int16x8_t h = vcombine_s16(vshrn_n_s32(vld1q_s32(words + i), 16),
                                         vshrn_n_s32(vld1q_s32(words + i + 4), 16));
        vst1q_s16(gains + i, vqrdmulhq_n_s16(h, o));
    }
    applied_gains_scalar(words + i, gains + i, n - i, out_gain);
}
#else
inline void applied_gains(const int32_t* words, int16_t* gains, int n, int32_t out_gain) {
    applied_gains_scalar(words, gains, n, out_gain);
}
#endif

// ---- The smoothing chain --------------------------------------------------------------

// One step of the smoother, G the gain word, h = hi16(target - G), f the factor:
// 1. The primitive step adds qadd(h f, h f) + 2 floor(lo16(target - G) f / 32768).
// 2. qadd(h f, h f) is 2 h f exactly unless h = f = -32768, so the form is taken only
//    when neither factor is -32768 (smooth_and_apply checks).
// 3. The serial chain per pair is G -> d -> lo16(d) f -> >> 15 -> G + 2 h f + 2 lo. The
//    high product takes the doubled factor, chosen beside the plain one, so that G + 2 h f
//    is ready before the low product and the last add is one scaled add (G + 2 h f) +
//    2 lo: one step fewer than doubling the factor's product and adding twice.
// Worked value: G = 0, target 0x7FFF0000, f = 271: the step is 2 * 32767 * 271 =
// 17759714.
struct Step {
    int32_t t, att, dec, att2, dec2;
    int32_t operator()(int32_t g_word) const {
        const bool up = t > g_word;
        const int32_t f = up ? att : dec;
        const int32_t f2 = up ? att2 : dec2;
        const int32_t d = wsub32(t, g_word);
        const int32_t gh = wadd32(g_word, (d >> 16) * f2);
        const int32_t lo = (int32_t{lo16(d)} * f) >> 15;
        return wadd32(gh, 2 * lo);
    }
};

// While the gain moves, the frame goes in groups of kGroup pairs: the chain of a group's
// words, a look at whether the gain has come to rest, and the application of the group
// chained kLag groups before, whose words have long left the store queue (a vector load
// of words still in flight there would wait for them). Chain and application then reach
// the out-of-order core interleaved, and the application runs in the chain's shadow.
constexpr int kGroup = 8;
constexpr int kLag = 4;
constexpr int kRing = 8;  // groups of words kept: more than kLag
static_assert((kRing & (kRing - 1)) == 0 && kRing > kLag, "ring of whole groups");

// The smoother over a frame. A step of 0 leaves G, and so every later step, unchanged:
// the gain is at rest for the rest of the frame, and the chain stops; the steps a group
// takes past the point of rest are steps of 0, so the words are the same either way.
// `apply_block(samples, gains, pairs)` applies a run of pairs' gains, in frame order, and
// `apply_block(samples, gain, pairs)` one gain to all of a run (a gain at rest).
// Returns false, having done nothing, when a factor is -32768.
template <class ApplyBlock>
inline bool smooth_and_apply(int16_t* buf, int frame_length, int target, int att_factor,
                             int dec_factor, int32_t* p_gain, int out_gain_factor,
                             ApplyBlock apply_block) {
    const int32_t att = arg16(att_factor);
    const int32_t dec = arg16(dec_factor);
    if (att == -32768 || dec == -32768) return false;
    // |2 f| <= 65534 and |hi16(d)| <= 32768: 2 h f fits 32 bits.
    int32_t att2 = 2 * att, dec2 = 2 * dec;
    keep_word(att2);
    keep_word(dec2);
    const Step step{target, att, dec, att2, dec2};
    const int32_t out_gain = arg16(out_gain_factor);
    int32_t g_word = *p_gain;
    int16_t gains[kGroup];
    // A gain already at rest (the usual case on programme) takes no group at all.
    bool at_rest = step(g_word) == g_word;
    int left = pair_count(frame_length);

    int32_t ring[kRing * kGroup];
    unsigned chained = 0, applied = 0;
    const auto apply_group = [&] {
        applied_gains(ring + (applied % kRing) * kGroup, gains, kGroup, out_gain);
        apply_block(buf, static_cast<const int16_t*>(gains), kGroup);
        buf += 2 * kGroup;
        ++applied;
    };
    while (!at_rest && left >= kGroup) {
        int32_t* w = ring + (chained % kRing) * kGroup;
        int32_t before = g_word;
        for (int k = 0; k < kGroup; ++k) {
            before = g_word;
            g_word = step(g_word);
            w[k] = g_word;
        }
        at_rest = g_word == before;
        ++chained;
        left -= kGroup;
        if (chained - applied > kLag) apply_group();
    }
    while (applied < chained) apply_group();

    // The frame's last pairs (fewer than a group) step by step, and from the point of rest
    // one gain for all the rest.
    if (!at_rest && left > 0) {
        int32_t words[kGroup];
        int i = 0;
        for (; !at_rest && i < left; ++i) {
            const int32_t before = g_word;
            g_word = step(g_word);
            words[i] = g_word;
            at_rest = g_word == before;
        }
        applied_gains(words, gains, i, out_gain);
        apply_block(buf, static_cast<const int16_t*>(gains), i);
        buf += 2 * i;
        left -= i;
    }
    if (left > 0) apply_block(buf, applied_gain(g_word, out_gain), left);
    *p_gain = g_word;
    return true;
}

}  // namespace fast
}  // namespace zq

#endif
