// SPDX-License-Identifier: MIT
// The one true-peak detector of the host layer, shared by the limiter and the meter: a
// polyphase interpolator that oversamples every engine rate to at least 192 kHz (4x at
// 48 kHz, 5x at 44.1 kHz, 6x at 32 kHz, 8x at 24 kHz, 9x at 22.05 kHz, 12x at 16 kHz,
// 18x at 11.025 kHz, 24x at 8 kHz). Each phase is 32 taps of a Kaiser-windowed sinc
// (beta 7) in Q14, each phase summing to exactly 16384 (unit gain at DC). Passband:
// within 0.001 dB to 0.8 of the Nyquist frequency, -0.4 dB at 0.9 (the half-sample
// phase; the others droop less). Integer arithmetic: the same peaks on every target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvh_impl {

constexpr int kTpTaps = 32;           // per phase
constexpr int kTpHist = kTpTaps - 1;  // samples a block needs before its first point
constexpr int kTpLead = kTpTaps / 2;  // samples the interpolator needs after its point
constexpr int kTpMaxFactor = 24;

struct TpKernel {
    int32_t factor;   // oversampling: factor - 1 interpolated phases between samples
    int32_t abs_sum;  // largest sum of |taps| of a phase: no point exceeds it times the
                      // largest magnitude of its 32 samples (Q14)
    const int16_t (*phase)[kTpTaps];  // factor - 1 phases, offsets 1/factor .. (factor-1)/factor
    // The same taps two by two, tap 2k in the low half and 2k + 1 in the high half of
    // word k: the operand of a 16-bit multiply-add of two neighbouring samples.
    const int32_t (*pair)[kTpTaps / 2];
};

// The kernel for an engine rate (48000 for any other).
TpKernel tp_kernel(int rate);
// For any rate: the least of the eight factors that reaches 192 kHz (24 below 8 kHz).
TpKernel tp_kernel_for(int rate);

// The detector's peak (sample * 16384) at every point of a block of n (at most
// kTpChunk) points: x holds kTpHist samples of history, then n new ones; point j lies
// between x[j + kTpHist - kTpLead] and the sample after it and covers that sample and
// the interpolated values that follow it. With first, peak[j] is set; else raised.
constexpr int kTpChunk = 64;
// Where no point of a group of 16 can exceed limit (by the samples' magnitudes and
// abs_sum), the group is not searched: its points get their sample's value, which is
// under limit too. With limit -1 every point is searched. The SIMD form where the build
// has one (SSE2, also through the WebAssembly shim; AVX2 where an x86-64 processor has
// it), else a form that keeps four points' sums in registers; every form gives the
// reference's integers at every point it searches.
void tp_detect(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
               int32_t limit = -1);
// The groups that may exceed limit, bit g for points 16 g .. 16 g + 15: none when no
// point of the block can. The two steps of tp_detect, for callers that decide on the
// whole block first.
uint32_t tp_reach(const TpKernel& k, const int16_t* x, int n, int32_t limit);
void tp_detect_groups(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
                      uint32_t reach);
#if defined(__SSE2__)
// The 128-bit form alone (what tp_detect runs where the processor has no AVX2).
void tp_detect_sse2(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
                    uint32_t reach);
#endif
// The limiter's use: only the largest value of each gain step of `group` frames over
// the channels counts, and only above limit. x[c] as for tp_detect for each of the
// channels (1 or 2); the block's first frame is frame pos of its step. Sets peak[j] to
// 0 or to a value above limit that some point of frame j reaches, such that the largest
// of a step's peak[j] is the largest of its points' values where that lies above limit,
// else 0; returns whether any does. Where no point of the block can pass limit, returns
// false and leaves peak as it is. Points that cannot pass the largest value already
// known in their step are not searched.
bool tp_step_peaks(const TpKernel& k, const int16_t* const* x, int channels, int n, int pos,
                   int group, int32_t limit, int32_t* peak);
// The largest magnitude of n samples (32768 for -32768).
int32_t tp_magnitude(const int16_t* x, int n);
// The plain loops: the reference the other forms must equal.
void tp_detect_ref(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first);

// The largest |value| of a float stream at the same points (full scale 1.0), for
// input deeper than 16 bits; the same taps, in float.
float tp_detect_max_f32(const TpKernel& k, const float* x, int n);

}  // namespace qvh_impl
