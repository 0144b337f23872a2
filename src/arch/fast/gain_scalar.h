// SPDX-License-Identifier: MIT
// The gain application of both compressors' smoothers, pair by pair in Q11 and Q15,
// and the applied gains from the gain words: the tails of the vector loops, and the
// whole of them elsewhere.
#ifndef ZQ_FAST_GAIN_SCALAR_H
#define ZQ_FAST_GAIN_SCALAR_H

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

}  // namespace fast
}  // namespace zq

#endif
