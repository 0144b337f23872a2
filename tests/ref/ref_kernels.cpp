// SPDX-License-Identifier: MIT
// The reference kernels and the whole chain, one plain loop per kernel on the reference
// primitives: every wrap, clamp and floor spelled out on exact 64-bit values, per sample
// and per pair, in the order the definitions give, with no block forms and no early
// stops. Defined for every argument a direct caller may pass, wild ones included.
#include <cstring>

#include "ref/ref_model.h"

namespace zq_ref {

namespace {

constexpr int64_t k2p16 = 65536;

int16_t s16(int64_t v) { return static_cast<int16_t>(v); }
int32_t s32(int64_t v) { return static_cast<int32_t>(v); }

// The smoothing law shared by both smoothers: one step of the gain word toward the
// target with the rise factor while the target lies above it, the fall factor otherwise.
int64_t smooth_step(int64_t g_word, int64_t target, int64_t att, int64_t dec) {
    const int64_t f = target > g_word ? att : dec;
    const int64_t d = wrap32(target - g_word);
    const int64_t hi = qadd(hi16(d) * f, hi16(d) * f);
    const int64_t lo = 2 * floor_div(lo16(d) * f, 32768);
    return wrap32(g_word + wrap32(hi + lo));
}

// Both smoothers: the gain word stepped per pair, its high half scaled by the out-gain
// factor and rounded to Q15, then applied to both samples of the pair by `apply`.
template <class Apply>
void smooth_and_apply(int16_t* buf, int frame_length, int target, int att_factor, int dec_factor,
                      int32_t* p_gain, int out_gain_factor, Apply apply) {
    const int64_t att = lo16(att_factor), dec = lo16(dec_factor), og = lo16(out_gain_factor);
    int64_t g_word = *p_gain;
    const int64_t pairs = pair_count(frame_length);
    for (int64_t i = 0; i < pairs; ++i) {
        g_word = smooth_step(g_word, target, att, dec);
        const int64_t g = round_q15(hi16(g_word) * og);
        buf[2 * i] = s16(apply(buf[2 * i], g));
        buf[2 * i + 1] = s16(apply(buf[2 * i + 1], g));
    }
    *p_gain = s32(g_word);
}

// Level in Q16 dB (multiples of 1/128 dB) of 2 * mean(mid^2), in block floating point:
// acc * 2^k is about the sum of 2 * mid^2 over the pairs.
int64_t rms_level(const int16_t* f, int frame_length, int64_t normalized,
                  const int16_t* log_table) {
    int64_t acc = 0, k = 1;
    const int64_t pairs = pair_count(frame_length);
    for (int64_t i = 0; i < pairs; ++i) {
        const int64_t mid = floor_div(f[2 * i], 2) + floor_div(f[2 * i + 1], 2);
        acc += floor_div(dbl_sat(mid * mid), int64_t{1} << k);
        if (acc > 0x40000000) {
            acc = floor_div(acc, 2);
            ++k;
        }
    }
    k -= 1;
    const int64_t x = dbl_sat(smulw16(dbl_sat(acc), normalized));
    if (x <= 0) return -90 * k2p16;
    const int64_t z = norm_count(x);
    const int64_t xn = x * (int64_t{1} << z);  // highest set bit at bit 30
    const int64_t e = 30 - z;
    const int64_t j = floor_div(xn, int64_t{1} << 25) - 32;
    const int64_t fr = floor_div(xn, 1024) % 32768;
    const int64_t a = log_table[j], b = log_table[j + 1];
    const int64_t m = floor_div(a * k2p16 - 2 * fr * (a - b), k2p16);
    const int64_t l2 = lo16((e + k - 30) * 512 + floor_div(m, 64));
    const int64_t t = dbl_sat(l2 * 24660);
    return floor_div(t, k2p16) * 512;
}

}  // namespace

int64_t pair_count(int64_t n) { return n <= 2 ? 1 : floor_div(n + 1, 2); }

int32_t iir_fixed2_QV(int16_t* buffer, sEqBuffer_fixed history[][8],
                      const sEqFilterCoefficients_fixed* coefficients, int slot, int frameLength) {
    if (slot < 0 || slot > 7) return -1;
    const int64_t half = floor_div(frameLength, 2);
    const int64_t n = half < 1 ? 1 : half;
    const sEqFilterCoefficients_fixed& c = *coefficients;
    const BiquadCoef rc{c.b0, c.b1, c.b2, c.a1, c.a2};
    for (int ch = 0; ch < 2; ++ch) {
        sEqBuffer_fixed& h = history[ch][slot];
        BiquadHist rh{h.x[0], h.x[1], h.y_hi[0], h.y_hi[1], h.roundErr};
        for (int64_t i = 0; i < n; ++i) {
            int16_t& s = buffer[2 * i + ch];
            s = s16(biquad_step(s, rc, rh));
        }
        h.x[0] = s16(rh.x0);
        h.x[1] = s16(rh.x1);
        h.y_hi[0] = s16(rh.y0);
        h.y_hi[1] = s16(rh.y1);
        h.roundErr = s32(rh.err);
    }
    return 0;
}

int32_t addHarmonicsFrm(int16_t* buffer, int count, int gain) {
    const int64_t g = lo16(gain);
    const int64_t n = 2 * pair_count(count);
    for (int64_t i = 0; i < n; ++i) buffer[i] = s16(shape(buffer[i], g));
    return 0;
}

int32_t searchPeakCompGain_QV(const int16_t* pinoutbuf, int Frame_Length, int16_t* pEnv,
                              const int16_t* pCurve, int attFactor, int decFactor,
                              EnvelopeTrace* trace) {
    const int64_t att = lo16(attFactor), dec = lo16(decFactor);
    int64_t e = *pEnv, mx = 0, lo = INT64_MAX, hi = INT64_MIN;  // every frame has a pair
    const int64_t pairs = pair_count(Frame_Length);
    for (int64_t i = 0; i < pairs; ++i) {
        const int64_t l = abs_sample(pinoutbuf[2 * i]);
        const int64_t r = abs_sample(pinoutbuf[2 * i + 1]);
        const int64_t d = wrap32((l > r ? l : r) - e);
        const int64_t f = d > 0 ? att : dec;
        e = wrap32(e + round_q15(wrap32(f * d)));
        mx = e > mx ? e : mx;
        lo = e < lo ? e : lo;
        hi = e > hi ? e : hi;
    }
    if (trace != nullptr) *trace = EnvelopeTrace{lo, hi};
    *pEnv = s16(lo16(e));
    const int64_t peak = mx > 32767 ? 32767 : mx;
    const int64_t t = dbl_sat(peak * 63);  // index 0..62 in the high half, Q15 weight below
    const int64_t i = idx_of(t);
    return s32(interp2(pCurve[i], pCurve[i + 1], frac_of(t)));
}

int32_t SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(int16_t* pinoutbuf, int Frame_Length,
                                                  int targetGain, int attFactor, int decFactor,
                                                  int32_t* pGain, int outGainFactor) {
    smooth_and_apply(pinoutbuf, Frame_Length, targetGain, attFactor, decFactor, pGain,
                     outGainFactor, [](int64_t x, int64_t g) {
                         int64_t p = x * g;
                         for (int k = 0; k < 4; ++k) p = dbl_sat(p);
                         return round_q15(p);
                     });
    return 0;
}

int32_t SimplifiedComp_RmsPowerBasedFrameByFrame2(int16_t* pinoutbuf, int Frame_Length,
                                                  int targetGain, int attFactor, int decFactor,
                                                  int32_t* pGain, int outGainFactor) {
    smooth_and_apply(pinoutbuf, Frame_Length, targetGain, attFactor, decFactor, pGain,
                     outGainFactor, [](int64_t x, int64_t g) { return round_q15(x * g); });
    return 0;
}

int32_t searchRMSGain(const int16_t* frame, int frameLength, int normalized,
                      const int16_t* gainTable, int compTilt, int compThreshold,
                      const int16_t* logTable) {
    const int64_t level = rms_level(frame, frameLength, lo16(normalized), logTable);
    if (floor_div(level, k2p16) < compThreshold) return 0x7FFF0000;
    int64_t excess = level - int64_t{compThreshold} * k2p16;
    if (compTilt != 0) excess = floor_div(excess, 2);
    if (excess >= 12 * k2p16) return s32(dbl_sat(gainTable[12] * 32767));
    const int64_t i = idx_of(excess);
    return s32(interp2(gainTable[i], gainTable[i + 1], frac_of(excess)));
}

// Calls name the reference kernels in full: the engine's exported ones take the same
// record types, so argument-dependent lookup sees both.
void Chain::frame(const int16_t* in, int16_t* out, int fl, int mode, int mix) {
    const int pairs = fl >> 1;
    for (int i = 0; i < pairs; ++i) {
        if (mode == 1) {
            work[2 * i] = work[2 * i + 1] = in[i];
        } else if (mode == 2) {
            work[2 * i] = in[2 * i];
            work[2 * i + 1] = in[2 * i + 1];
        } else {
            work[2 * i] = in[i];
            work[2 * i + 1] = in[pairs + i];
        }
    }
    bool silent = true;
    for (int i = 0; i < fl; ++i) silent = silent && work[i] == 0;
    zq_ref::iir_fixed2_QV(work, hist, &coef, 0, fl);
    if (mix != 0) zq_ref::addHarmonicsFrm(work, fl, mix);
    const int32_t pt = zq_ref::searchPeakCompGain_QV(work, fl, &env, peak.spEnvBasedDRCCurve,
                                                     peak.attEnvDetFactor, peak.decEnvDetFactor);
    zq_ref::SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(work, fl, pt, peak.attCompGainFactor,
                                                      peak.decCompGainFactor, &peak_gain, 0x7fff);
    const int32_t rt = zq_ref::searchRMSGain(work, fl, rms.normalized, rms_gain_table, rms.compTilt,
                                             rms.compThreshold, rms_log_table);
    zq_ref::SimplifiedComp_RmsPowerBasedFrameByFrame2(work, fl, rt, rms.attCompGainFactor,
                                                      rms.decCompGainFactor, &rms_gain, 0x7fff);
    if (silent) std::memset(work, 0, sizeof(int16_t) * static_cast<size_t>(fl));
    for (int i = 0; i < pairs; ++i) {
        if (mode == 1) {
            out[i] = work[2 * i];
        } else if (mode == 2) {
            out[2 * i] = work[2 * i];
            out[2 * i + 1] = work[2 * i + 1];
        } else {
            out[i] = work[2 * i];
            out[pairs + i] = work[2 * i + 1];
        }
    }
}

}  // namespace zq_ref
