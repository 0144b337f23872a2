// SPDX-License-Identifier: MIT
// The smoothing law both compressors share: per pair, the gain word moves a Q15
// fraction of the way to the frame's target, with one factor while the target lies
// above it and another otherwise; the applied gain is its high half scaled by the
// out-gain factor. Only the way that gain multiplies the samples differs, so it is
// a parameter.
#ifndef ZQ_GAIN_SMOOTHER_H
#define ZQ_GAIN_SMOOTHER_H

#include "arch/fxp.h"
#include "engine.h"
#include "simd/blocks.h"

namespace zq {

// One smoothing step toward the target. The difference wraps; its high half is
// doubled with saturation and its low half enters signed (-32768..32767), so the
// step is close to but not exactly f * d / 32768: a rising gain can come to rest up
// to 98424 below its target.
inline int32_t smooth_step(int32_t gain, int32_t target, int16_t att, int16_t dec) {
    const int16_t f = target > gain ? att : dec;
    const int32_t d = wsub32(target, gain);
    const int32_t hi = dbl_sat(smul16(hi16(d), f));
    const int32_t lo = (smul16(lo16(d), f) >> 15) * 2;
    return wadd32(gain, wadd32(hi, lo));
}

// Whether the primitive form may stop the chain at a gain at rest (below): not with the
// debug arithmetic, whose counters observe every primitive of every pair.
inline constexpr bool kStopAtRest = ZQ_FXP_IMPL != ZQ_FXP_DEBUG;

// Applies `gain_of(sample, g)` to every pair with the gain updated pair by pair; the
// gain word is read once and stored once. A step that leaves the gain word unchanged
// leaves the next step the same: the gain is then at rest for the rest of the frame,
// and only the application goes on.
template <class Apply>
inline void smooth_and_apply(int16_t* buf, int frame_length, int target, int att_factor,
                             int dec_factor, int32_t* p_gain, int out_gain_factor, Apply apply) {
    const int16_t att = arg16(att_factor);
    const int16_t dec = arg16(dec_factor);
    const int16_t out_gain = arg16(out_gain_factor);
    const int32_t t = target;
    int32_t g_word = *p_gain;
    ZQ_RANGE("smoother.gain", g_word, 0, INT32_MAX);
    ZQ_RANGE("smoother.target", t, 0, INT32_MAX);
    const int pairs = pair_count(frame_length);
    int i = 0;
    for (; i < pairs; ++i) {
        const int32_t before = g_word;
        g_word = smooth_step(g_word, t, att, dec);
        const int16_t g = round_q15(smul16(hi16(g_word), out_gain));
        buf[2 * i] = apply(buf[2 * i], g);
        buf[2 * i + 1] = apply(buf[2 * i + 1], g);
        if (kStopAtRest && g_word == before) {
            ++i;
            for (; i < pairs; ++i) {
                buf[2 * i] = apply(buf[2 * i], g);
                buf[2 * i + 1] = apply(buf[2 * i + 1], g);
            }
        }
    }
    *p_gain = g_word;
}

// The portable build's form of the same loop: the gains of up to kBlock pairs are
// computed first, one serial chain, and then applied to the block's samples by
// `apply_block` (a block loop of simd/blocks.h), which has no recurrence. In the step,
// qadd(h f, h f) is 2 h f exactly unless h = f = -32768, so the form is taken only
// when neither factor is -32768; it returns false, having done nothing, otherwise.
// The applied gain is min(32767, (hi16(G) o + 16384) >> 15), the rounded Q15 product,
// whose only saturating case is hi16(G) = o = -32768. A step of 0 leaves the gain word,
// and so the next step, unchanged: from there on the gain is constant for the rest of
// the frame (a gain at rest below a steady target), and the chain stops.
template <class ApplyBlock>
inline bool smooth_and_apply_blocks(int16_t* buf, int frame_length, int target, int att_factor,
                                    int dec_factor, int32_t* p_gain, int out_gain_factor,
                                    ApplyBlock apply_block) {
    const int32_t att = arg16(att_factor);
    const int32_t dec = arg16(dec_factor);
    if (att == -32768 || dec == -32768) return false;
    const int32_t out_gain = arg16(out_gain_factor);
    const int32_t t = target;
    int32_t g_word = *p_gain;
    ZQ_RANGE("smoother.gain", g_word, 0, INT32_MAX);
    ZQ_RANGE("smoother.target", t, 0, INT32_MAX);
    constexpr int kBlock = 128;
    int16_t gains[kBlock];
    const auto applied = [out_gain](int32_t word) {
        const int32_t g = ((word >> 16) * out_gain + 16384) >> 15;
        return static_cast<int16_t>(g > 32767 ? 32767 : g);
    };
    bool at_rest = false;
    int left = pair_count(frame_length);
    while (left > 0) {
        const int pairs = left < kBlock ? left : kBlock;
        int i = 0;
        for (; i < pairs && !at_rest; ++i) {
            const bool up = t > g_word;
            const int32_t f = up ? att : dec;
            const int32_t d = wsub32(t, g_word);
            const int32_t hi = (d >> 16) * (2 * f);
            const int32_t lo = (int32_t{lo16(d)} * f) >> 15;
            at_rest = wadd32(hi, 2 * lo) == 0;
            g_word = wadd32(wadd32(g_word, hi), 2 * lo);
            gains[i] = applied(g_word);
        }
        if (at_rest) {
            const int16_t g = applied(g_word);
            for (; i < pairs; ++i) gains[i] = g;
        }
        apply_block(buf, gains, pairs);
        buf += 2 * pairs;
        left -= pairs;
    }
    *p_gain = g_word;
    return true;
}

}  // namespace zq

#endif
