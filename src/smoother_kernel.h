// SPDX-License-Identifier: MIT
// The smoothing law both compressors share: per pair, the gain word moves a Q15
// fraction of the way to the frame's target, with one factor while the target lies
// above it and another otherwise; the applied gain is its high half scaled by the
// out-gain factor. Only the way that gain multiplies the samples differs, so it is
// a parameter. This is the primitive form; the fast form of the portable build is in
// arch/fast/gain.h.
#ifndef ZQ_SMOOTHER_KERNEL_H
#define ZQ_SMOOTHER_KERNEL_H

#include "arch/fast/gain.h"
#include "arch/fxp.h"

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

// Applies `gain_of(sample, g)` to every pair with the gain updated pair by pair; the
// gain word is read once and stored once. A step that leaves the gain word unchanged
// leaves the next step the same: the gain is then at rest for the rest of the frame,
// and only the application goes on (kStopAtRest: not in the debug build).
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

// Either compressor's smoother kernel: the fast form where the build has one and it
// applies (arch/fast/gain.h, with `apply_block` per run of pairs, given their gains or
// one gain for all), else the primitive form above with `apply` per sample.
template <class ApplyBlock, class Apply>
inline void smoother_kernel(int16_t* buf, int frame_length, int target, int att_factor,
                            int dec_factor, int32_t* p_gain, int out_gain_factor,
                            ApplyBlock apply_block, Apply apply) {
    if constexpr (kFastForms) {
        if (fast::smooth_and_apply(buf, frame_length, target, att_factor, dec_factor, p_gain,
                                   out_gain_factor, apply_block)) {
            return;
        }
    }
    smooth_and_apply(buf, frame_length, target, att_factor, dec_factor, p_gain, out_gain_factor,
                     apply);
}

}  // namespace zq

#endif
