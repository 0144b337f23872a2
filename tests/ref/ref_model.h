// SPDX-License-Identifier: MIT
// Reference model of the engine, written from the definitions in plain int64_t and
// shared with nothing in src/: the primitives, their recurring compositions, the
// per-sample steps of the front end (the low-cut biquad step and the harmonic
// waveshaper), all six kernels with the exported kernels' signatures, and the whole
// frame chain. Values are mathematical integers held in int64_t; results that are int16
// or int32 by definition are returned in range. Every test and fuzzer that compares the
// engine with a reference compares it with this one.
#ifndef ZQ_TESTS_REF_MODEL_H
#define ZQ_TESTS_REF_MODEL_H

#include <cstdint>

#include "zandrel_quelvane.h"

namespace zq_ref {

// Integer floor(v / d) for d > 0, without relying on the shift of a negative value.
int64_t floor_div(int64_t v, int64_t d);
// v reduced modulo 2^32 into -2^31..2^31-1: what a wrapping 32-bit sum leaves.
int64_t wrap32(int64_t v);

int64_t sat32(int64_t v);
int64_t lo16(int64_t x);
int64_t hi16(int64_t x);
int64_t smul16(int64_t a, int64_t b);
int64_t smla16(int64_t a, int64_t b, int64_t acc);
int64_t smulw16(int64_t x, int64_t b);
int64_t qadd(int64_t a, int64_t b);
int64_t qdadd(int64_t a, int64_t b);
int64_t clz32(int64_t x);

int64_t dbl_sat(int64_t x);
int64_t round_q15(int64_t w);
int64_t round_hi(int64_t w);
int64_t abs_sample(int64_t s);
int64_t idx_of(int64_t w);
int64_t frac_of(int64_t w);
int64_t interp2(int64_t t_i, int64_t t_next, int64_t f);
int64_t norm_count(int64_t w);

// History of one low-cut channel, as in the filter's record.
struct BiquadHist {
    int64_t x0, x1, y0, y1, err;
};
struct BiquadCoef {
    int64_t b0, b1, b2, a1, a2;
};
// One sample through the low-cut recurrence; returns the output sample and moves the
// history. *sum_out, when given, receives the five-term sum before any wrap.
int64_t biquad_step(int64_t s, const BiquadCoef& c, BiquadHist& h, int64_t* sum_out = nullptr);

// The harmonic waveshaper for one sample with the 16-bit mix factor g.
int64_t shape(int64_t s, int64_t g);

// Pairs a kernel's pair loop processes for a count n: ceil(n / 2), at least one.
int64_t pair_count(int64_t n);

// ---- The six kernels, defined for every argument a direct caller may pass ----------

// The low-cut filter: max(1, floor(frameLength / 2)) samples of each channel through
// biquad_step with history[channel][slot]; -1 and nothing touched for a slot outside
// 0..7.
int32_t iir_fixed2_QV(int16_t* buffer, sEqBuffer_fixed history[][8],
                      const sEqFilterCoefficients_fixed* coefficients, int slot, int frameLength);
// The waveshaper on every sample of the pairs the count covers, factor lo16(gain).
int32_t addHarmonicsFrm(int16_t* buffer, int count, int gain);

// The extremes of the envelope after each step of one frame, for checks of its range
// promise; the frame maximum of the kernel is max(0, max).
struct EnvelopeTrace {
    int64_t min, max;
};
// The peak envelope over the frame and the curve's gain word for its maximum.
int32_t searchPeakCompGain_QV(const int16_t* pinoutbuf, int Frame_Length, int16_t* pEnv,
                              const int16_t* pCurve, int attFactor, int decFactor,
                              EnvelopeTrace* trace = nullptr);
// The peak compressor's smoother: the gain word stepped per pair, applied as a Q11 gain.
int32_t SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(int16_t* pinoutbuf, int Frame_Length,
                                                  int targetGain, int attFactor, int decFactor,
                                                  int32_t* pGain, int outGainFactor);
// The RMS meter's level in Q16 dB, then the gain law's target word.
int32_t searchRMSGain(const int16_t* frame, int frameLength, int normalized,
                      const int16_t* gainTable, int compTilt, int compThreshold,
                      const int16_t* logTable);
// The RMS compressor's smoother: the same law, applied as a Q15 gain.
int32_t SimplifiedComp_RmsPowerBasedFrameByFrame2(int16_t* pinoutbuf, int Frame_Length,
                                                  int targetGain, int attFactor, int decFactor,
                                                  int32_t* pGain, int outGainFactor);

// ---- The whole frame chain ---------------------------------------------------------

// One engine's worth of state and settings, run frame by frame as the front end runs
// its stages: layout in (modes 1 mono, 2 interleaved, 3 planar), silence test, low cut
// with slot 0, waveshaper when mix is not 0, peak compressor, RMS compressor, silence
// gate, layout out. The settings are taken from the engine after its configuration
// (the filter row, both compressors' parameter records); the tables are the engine's.
struct Chain {
    static constexpr int kWork = 8192;
    sEqBuffer_fixed hist[2][8] = {};
    sEqFilterCoefficients_fixed coef{};
    int16_t work[kWork + 16] = {};
    int16_t env = 0;
    int32_t peak_gain = 0, rms_gain = 0;
    sCompParameter peak{};
    sRMSParameter rms{};
    const int16_t* rms_gain_table = nullptr;  // 13 Q15 gains, 0..12 dB of reduction
    const int16_t* rms_log_table = nullptr;   // 33 Q15 log2 mantissas

    // One frame of fl samples from in to out; mix is the clarity level's Q14 factor.
    void frame(const int16_t* in, int16_t* out, int fl, int mode, int mix);
};

}  // namespace zq_ref

#endif
