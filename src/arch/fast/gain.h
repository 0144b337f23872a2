// SPDX-License-Identifier: MIT
// The fast form of both compressors' gain smoothers: the gains of a block of pairs
// first, one serial chain, then their application to the block's samples, a block loop
// with no recurrence (gain_sse2.h, gain_neon.h where available, else gain_scalar.h) in
// Q11 for the peak compressor and Q15 for the RMS compressor.
#ifndef ZQ_FAST_GAIN_H
#define ZQ_FAST_GAIN_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/gain_scalar.h"

#if ZQ_FAST_SSE2
#include "arch/fast/gain_sse2.h"
#elif ZQ_FAST_NEON
#include "arch/fast/gain_neon.h"
#endif

namespace zq {
namespace fast {

#if ZQ_FAST_SSE2 || ZQ_FAST_NEON
// kGainStep pairs at a time by `of`, the last pairs by `round`.
template <class Gains, class Of, class Round>
inline void apply_gain_blocks(int16_t* buf, Gains g, int pairs, Of of, Round round) {
    int i = 0;
    for (; i + kGainStep <= pairs; i += kGainStep) gain_step(buf + 2 * i, gains_past(g, i), of);
    apply_gain_pairs(buf + 2 * i, gains_past(g, i), pairs - i, round);
}
#else
// Without vector loops the scalar ones are the whole application.
inline void applied_gains(const int32_t* words, int16_t* gains, int n, int32_t out_gain) {
    applied_gains_scalar(words, gains, n, out_gain);
}
#endif

template <class Gains>
inline void apply_gain_q11(int16_t* buf, Gains g, int pairs) {
#if ZQ_FAST_SSE2 || ZQ_FAST_NEON
    apply_gain_blocks(buf, g, pairs, q11_of_products, apply_q11);
#else
    apply_gain_q11_scalar(buf, g, pairs);
#endif
}
template <class Gains>
inline void apply_gain_q15(int16_t* buf, Gains g, int pairs) {
#if ZQ_FAST_SSE2 || ZQ_FAST_NEON
    apply_gain_blocks(buf, g, pairs, q15_of_products, apply_q15);
#else
    apply_gain_q15_scalar(buf, g, pairs);
#endif
}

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
