// SPDX-License-Identifier: MIT
// The low-cut filter's block loops without a recurrence, scalar: the halving, the
// feed-forward terms and the output rounding (lowcut.h gives the steps). The tails of the
// vector loops, and the whole of them elsewhere.
#ifndef ZQ_FAST_LOWCUT_SCALAR_H
#define ZQ_FAST_LOWCUT_SCALAR_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

// ---- Block loops without a recurrence -------------------------------------------

// xs[i] = s[i] >> 1 for n samples: the filter's halved inputs.
inline void halve_scalar(const int16_t* s, int16_t* xs, int n) {
    for (int i = 0; i < n; ++i) xs[i] = static_cast<int16_t>(s[i] >> 1);
}

// Feed-forward part of the five-term sum, both channels: for pair i and channel c,
// ff[2i + c] = b0 x[i] + b1 x[i-1] + b2 x[i-2], wrapping like the sum itself (its
// terms may be added in any order). xs holds the halved inputs interleaved, with the
// two pairs before the block in front: x[i] of channel c is xs[4 + 2i + c].
inline void feedforward_scalar(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                               int16_t b2) {
    for (int i = 0; i < 2 * pairs; ++i) {
        ff[i] = wadd32(wadd32(smul16(xs[i + 4], b0), smul16(xs[i + 2], b1)), smul16(xs[i], b2));
    }
}

// The output from v = r + 32768 (step 5 above): round_q15(r) doubles r with saturation
// and rounds the high half, which is r / 32768 rounded halves up and clamped.
// v = 49152 gives 1; v = INT32_MAX gives 32767.
inline void lowcut_output_biased_scalar(const int32_t* v, int16_t* s, int n) {
    for (int i = 0; i < n; ++i) s[i] = clamp16((v[i] - 16384) >> 15);
}

// Output samples of n words (left and right interleaved, n even) from Sq and the two
// channels' r: clamp16((4 Sq + r - 16384) >> 15), as lowcut_output_biased of V.
inline void lowcut_sq_output_scalar(const int32_t* sq, int32_t rl, int32_t rr, int16_t* s, int n) {
    for (int i = 0; i < n; ++i) {
        const uint32_t v =
            4u * static_cast<uint32_t>(sq[i]) + static_cast<uint32_t>(i & 1 ? rr : rl);
        s[i] = clamp16((static_cast<int32_t>(v) - 16384) >> 15);
    }
}

}  // namespace fast
}  // namespace zq

#endif
