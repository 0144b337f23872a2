// SPDX-License-Identifier: MIT
// The true-peak limiter after the engine: a look-ahead delay line, peak detection
// oversampled to at least 192 kHz (truepeak.h, the meter's detector) and a gain that
// never lets a sample or an inter-sample peak pass the ceiling. All state lives in the record;
// nothing allocates. The detector and the gain are integer arithmetic, so every target gives the
// same samples.
#pragma once

#include <cstddef>
#include <cstdint>

#include "truepeak.h"

namespace qvh_impl {

constexpr int kLimMaxLookahead = 96;  // 2 ms at 48 kHz
constexpr int kLimChunk = kTpChunk;   // frames the detector works on at a time
constexpr int kLimQueue = 128;        // hold queue slots (a power of two above the window)
constexpr int kLimGainRing = 64;      // output gain steps kept (a power of two above the hold)
constexpr int kLimHoldMax = 32;       // gain steps of the longest hold (19 at 48 kHz)

struct Limiter {
    int32_t on;  // the stage exists (its look-ahead is in the latency)
    int32_t channels;
    int32_t lookahead;   // sample frames of delay
    int32_t group;       // frames per gain step: 4 at 32 kHz and up, 2 below
    int32_t ahead;       // frames the gain may look ahead: the look-ahead less the lead
    int32_t window;      // gain steps of the attack ramp
    int32_t hold;        // gain steps of the hold: the ramp plus the interpolator's reach
    int32_t group_peak;  // largest peak of the gain step being filled
    uint32_t unity_run;  // gain steps in a row that came out at unity
    int32_t release_q30;
    int32_t ceil_int;  // largest sample magnitude allowed out
    int64_t ceil_q14;  // the ceiling on the detector's scale (sample * 16384)
    int32_t gain_q30;  // current gain, 1 << 30 = unity
    int32_t min_gain_q30;
    int32_t cached_peak, cached_gain;  // the last peak-to-gain division
    int64_t recip_q26;                 // floor(2^26 / window): the ramp's mean without a division
    double ceil_d;                     // ceil_q14 as a double, for the peak-to-gain division
    TpKernel kernel;                   // the detector's interpolator for the rate
    uint32_t t;                        // detector time, in sample frames (gain steps: t / group)
    int32_t dpos;                      // delay-line position
    int32_t dq_head, dq_size;          // hold: queue of (peak, time), peaks decreasing
    int32_t bpos;                      // attack ramp position
    int64_t box_sum;
    int16_t delay[2 * kLimMaxLookahead];
    // Per channel: the last kTpHist samples, then the chunk being detected.
    int16_t lin[2][kTpHist + kLimChunk];
    int32_t peak[kLimChunk];
    int32_t dq_peak[kLimQueue];
    uint32_t dq_time[kLimQueue];
    int32_t box[kLimMaxLookahead];
    int32_t step_gain[kLimGainRing];  // gain of each output step, by step number
    int32_t held;                     // the hold's peak at the last gain step
    // The hold as a sliding maximum in blocks of `hold` steps, without the queue's
    // data-dependent branches (the form of builds with SSE2): the peaks of the block being
    // filled, the largest of each tail of the block before, the largest of the block so far
    // and the place in it.
    int32_t blk_peak[kLimHoldMax];
    int32_t blk_tail[kLimHoldMax + 1];
    int32_t blk_max, blk_pos;
    int32_t plain;  // the queue and the plain loops in place of the fast forms (for tests)
};

// Sample frames of look-ahead at a rate; 0 when the limiter is off.
int limiter_lookahead(int rate, bool on);
void limiter_reset(Limiter& l, int rate, int channels, bool on, float ceiling_dbtp);
void limiter_set_ceiling(Limiter& l, float ceiling_dbtp);
// In place: buf holds frames * channels interleaved samples, which leave delayed by the
// look-ahead. With apply false the detector and gain run but no gain is applied.
void limiter_process(Limiter& l, int16_t* buf, size_t frames, bool apply);
// 10^(db / 20) in plain double arithmetic (the same bits on every target), for
// db within -40..40.
double db_to_linear(double db);

}  // namespace qvh_impl
