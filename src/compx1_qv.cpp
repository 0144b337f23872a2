// SPDX-License-Identifier: MIT
// The peak compressor's kernels: the stereo peak envelope with its curve gain, and the
// per-pair gain smoother that applies the Q11 gain in place. Their fast forms, used in
// the portable build, are in src/arch/fast/ (envelope.h, gain.h).
#include "arch/fast/envelope.h"
#include "arch/fxp.h"
#include "smoother_kernel.h"
#include "zandrelcomp_qv.h"

using namespace zq;

namespace {

// The compressor's own ranges, which its setters keep: an envelope in 0..32767 and a
// rise factor below 16384 (the fast form needs both; see arch/fast/envelope.h).
constexpr int32_t kEnvMax = 32767;
constexpr int32_t kRiseMax = 16383;

}  // namespace

namespace zq {

int32_t curve_gain(int32_t peak_max, const int16_t* curve) {
    const int32_t t = dbl_sat(smul16(lo16(peak_max), 63));  // 126 * peak: index 0..62, Q15 weight
    return interp2(curve, idx_of(t), frac_of(t));
}

}  // namespace zq

extern "C" {

// A one-pole envelope of max(|L|, |R|) per pair, rising by the rise factor and falling
// by the fall factor (Q15 fractions of the distance, rounded halves up), and the curve
// gain for its highest value in the frame. With the factors the compressor sets
// (rise below 16384) an envelope in 0..32767 stays there; for direct callers the
// products and sums wrap instead of overflowing, and the frame maximum is clamped to
// 0..32767 so the curve index stays in 0..62.
//
// Result: 2 * (c[i+1]*w + c[i]*(32767 - w)), the Q11 gain in the high half, just
// below the exact interpolation because the weights sum to 32767.
ZQ_EXPORT int32_t searchPeakCompGain_QV(const int16_t* pinoutbuf, int Frame_Length, int16_t* pEnv,
                                        const int16_t* pCurve, int attFactor, int decFactor) {
    const int32_t att = arg16(attFactor);
    const int32_t dec = arg16(decFactor);
    int32_t e = *pEnv;
    int32_t mx = 0;
    ZQ_RANGE("peak.env", e, 0, kEnvMax);
    ZQ_RANGE("peak.rise", att, 0, kRiseMax);
    const int pairs = pair_count(Frame_Length);
    if constexpr (kFastForms) {
        if (fast::envelope_in_domain(e, att, dec)) {
            mx = fast::envelope(pinoutbuf, pairs, e, att, dec);
            *pEnv = lo16(e);
            return curve_gain(mx, pCurve);
        }
    }
    for (int i = 0; i < pairs; ++i) {
        const int32_t l = abs_sample(pinoutbuf[2 * i]);
        const int32_t r = abs_sample(pinoutbuf[2 * i + 1]);
        const int32_t d = wsub32(l > r ? l : r, e);
        const int32_t f = d > 0 ? att : dec;
        // |f| <= 32768 and |d| <= 32768 for every envelope in range: exact.
        e = wadd32(e, round_q15(wmul32(f, d)));
        ZQ_RANGE("peak.env", e, 0, kEnvMax);
        mx = e > mx ? e : mx;
    }
    *pEnv = lo16(e);
    return curve_gain(mx > kEnvMax ? kEnvMax : mx, pCurve);
}

// Smooths the gain toward the target per pair and applies its high half as a Q11
// gain: x * g / 2048 rounded halves up, through four saturating doublings, so any
// saturation along the way ends where saturating once at the end would.
ZQ_EXPORT int32_t SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(int16_t* pinoutbuf, int Frame_Length,
                                                            int targetGain, int attFactor,
                                                            int decFactor, int32_t* pGain,
                                                            int outGainFactor) {
    smoother_kernel(
        pinoutbuf, Frame_Length, targetGain, attFactor, decFactor, pGain, outGainFactor,
        [](int16_t* s, auto g, int n) { fast::apply_gain_q11(s, g, n); },
        [](int16_t x, int16_t g) {
            int32_t p = smul16(x, g);
            p = dbl_sat(p);
            p = dbl_sat(p);
            p = dbl_sat(p);
            p = dbl_sat(p);
            return round_q15(p);
        });
    return 0;
}

}  // extern "C"
