// SPDX-License-Identifier: MIT
// The true-peak limiter after the engine: a look-ahead delay line, 4x oversampled peak
// detection and a gain that never lets a sample or an inter-sample peak pass the
// ceiling. All state lives in the record; nothing allocates.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qvh_impl {

constexpr int kLimMaxLookahead = 96;  // 2 ms at 48 kHz

struct Limiter {
    int32_t on;
    int32_t channels;
    int32_t lookahead;  // sample frames of delay
    float ceiling;      // linear, full scale 1.0
    float gain;         // current gain
    float min_gain;     // deepest gain since reset
    int32_t pos;        // write position in the delay line
    int16_t delay[2 * kLimMaxLookahead];
};

// Sample frames of look-ahead at a rate; 0 when the limiter is off.
int limiter_lookahead(int rate, bool on);
void limiter_reset(Limiter& l, int rate, int channels, bool on, float ceiling_dbtp);
void limiter_set_ceiling(Limiter& l, float ceiling_dbtp);
// In place: buf holds frames * channels interleaved samples, which leave delayed by the
// look-ahead and limited. With active false the delay runs but no gain is applied.
void limiter_process(Limiter& l, int16_t* buf, size_t frames, bool active);

}  // namespace qvh_impl
