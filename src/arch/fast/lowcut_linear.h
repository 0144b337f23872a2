// SPDX-License-Identifier: MIT
// The low-cut filter's linear form between blocks (lowcut.h gives the steps): the
// state word form of both channels, and for the vector loops the 32-bit form with its
// bounds and its state in vector lanes.
#ifndef ZQ_FAST_LOWCUT_LINEAR_H
#define ZQ_FAST_LOWCUT_LINEAR_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

// State of both channels between blocks. x holds the last two halved inputs,
// interleaved and oldest first (L[-2], R[-2], L[-1], R[-1]); v is the residual plus
// 32768, 0..65535 in the linear range (the residual itself outside it).
struct LowcutLinear {
    int16_t x[4];
    int32_t y0[2], y1[2], v[2];
};

#if ZQ_FAST_SSE2 || ZQ_FAST_NEON

// The linear form in 32 bits, both channels in two lanes of one vector register.
// With q = v >> 2 and r = v & 3, and Sq = pre + q + a1 y0 (wrapping):
// 1. V = v + 4 S = 4 Sq + r, so the new state V >> 16 is Sq >> 14, and the next v is
//    4 (Sq & 0x3FFF) + r: its low two bits never change, and the next q is Sq & 0x3FFF.
// 2. a1 y0 is one multiply of the state: exact while the state fits 16 bits, which every
//    step before the first one out of range has (SSE2: pmaddwd of its low word with
//    (a1, 0); NEON: a multiply-accumulate in 32-bit lanes).
// 3. The block stayed linear when every Sq >> 14 lies in -32767..32767: then V lies in
//    INT32_MIN + 65536..INT32_MAX, inside the range. A wrapped Sq leaves it, so the first
//    step out of range is always caught; V = INT32_MIN + 65535, also linear, is sent to
//    the primitive steps, which give the same result.
// 4. The output word is V's low word, 4 Sq + r.
// The serial chain per step is a multiply, an add and a shift for both channels at once;
// the range check rides beside it (SSE2) or is a block loop over the stored Sq (NEON),
// and the output is a block loop over them.
// Worked value: v = 32768 (q = 8192, r = 0), pre = 0, y0 = 0: Sq = 8192, state 0, next
// v = 4 * 8192 = 32768, output word 32768: (32768 - 16384) >> 15 = 0.
constexpr int32_t kSqMin = -32767 * 16384;
constexpr int32_t kSqMax = 32768 * 16384 - 1;

// The linear state of both channels between blocks, in vector lanes (SSE2: both
// channels in the low two lanes of a register; NEON: one channel per lane of a two-lane
// one): the last two states y0 and y1, and `carry`, the part of the next step's sum
// already known (a2 y1 + (Sq & 0x3FFF)), which lacks only the next block's first
// feed-forward pair. rl and rr are the residuals' low two bits, which never change while
// the filter stays linear; x the last two halved inputs, as in LowcutLinear.
#if ZQ_FAST_SSE2
using LaneWords = __m128i;
#else
using LaneWords = int32x2_t;
#endif
struct LinearLanes {
    LaneWords y0, y1, carry;
    int32_t rl, rr;
    int16_t x[4];
};

#endif

}  // namespace fast
}  // namespace zq

#endif
