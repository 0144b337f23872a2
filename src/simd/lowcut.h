// SPDX-License-Identifier: MIT
// The low-cut recurrence of the portable build in its linear form, for both channels
// at once: one block of pairs, filtered in place while every five-term sum stays in the
// range where nothing saturates (the kernel unit explains the range and falls back to
// the primitive steps when this reports that it was left). The halving, the
// feed-forward terms and the output rounding are block loops of blocks.h (SSE2 where
// available); what is left per sample is the two serial feedback chains.
#ifndef ZQ_SIMD_LOWCUT_H
#define ZQ_SIMD_LOWCUT_H

#include <cstdint>
#include <cstring>

#include "simd/blocks.h"

namespace zq {
namespace simd {

// State of both channels between blocks. x holds the last two halved inputs,
// interleaved and oldest first (L[-2], R[-2], L[-1], R[-1]); v is the residual plus
// 32768, 0..65535 in the linear range.
struct LowcutLinear {
    int16_t x[4];
    int32_t y0[2], y1[2], v[2];
};

constexpr int32_t kLowcutLinearLo = -(1 << 29) + 8192;  // err + 4 sum >= INT32_MIN
constexpr int32_t kLowcutLinearHi = (1 << 29) - 16384;  // err + 4 sum < 0x7FFF8000
constexpr int kLowcutBlock = 128;                       // pairs per block, at most

// One feedback step of one channel: the sum from its feed-forward part, the range
// check, and the new state and residual from v = err + 32768 + 4 sum, whose high half
// is the state and whose low half is the next residual plus 32768.
struct LowcutChain {
    int32_t y0, y1, v;
    inline int32_t step(int32_t ff, int32_t a1, int32_t a2, uint32_t& worst) {
        const int32_t acc = wadd32(wadd32(ff, a2 * y1), a1 * y0);
        ZQ_RANGE("lowcut.sum", acc, -1846835937, 1846835937);  // 0.86 * 2^31
        const uint32_t dist = static_cast<uint32_t>(acc) - static_cast<uint32_t>(kLowcutLinearLo);
        worst = dist > worst ? dist : worst;
        const int32_t w = wadd32(v, wshl32(acc, 2));
        y1 = y0;
        y0 = w >> 16;
        v = w & 0xFFFF;
        return w;
    }
};

inline bool lowcut_in_range(uint32_t worst) {
    return worst <= static_cast<uint32_t>(kLowcutLinearHi - kLowcutLinearLo);
}

// Portable form: halve, feed-forward, the chains, then the output, each a block loop.
// The output is written only when the whole block stayed linear.
inline bool lowcut_linear_blocks(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                 LowcutLinear& st) {
    int16_t xs[2 * kLowcutBlock + 4];
    int32_t w[2 * kLowcutBlock];
    std::memcpy(xs, st.x, sizeof st.x);
    halve(s, xs + 4, 2 * pairs);
    feedforward(xs, w, pairs, c.b0, c.b1, c.b2);
    LowcutChain l{st.y0[0], st.y1[0], st.v[0]}, r{st.y0[1], st.y1[1], st.v[1]};
    const int32_t a1 = c.a1, a2 = c.a2;
    uint32_t worst = 0;
    for (int i = 0; i < pairs; ++i) {
        w[2 * i] = l.step(w[2 * i], a1, a2, worst);
        w[2 * i + 1] = r.step(w[2 * i + 1], a1, a2, worst);
    }
    if (!lowcut_in_range(worst)) return false;
    lowcut_output_biased(w, s, 2 * pairs);
    std::memcpy(st.x, xs + 2 * pairs, sizeof st.x);
    st.y0[0] = l.y0;
    st.y1[0] = l.y1;
    st.v[0] = l.v;
    st.y0[1] = r.y0;
    st.y1[1] = r.y1;
    st.v[1] = r.v;
    return true;
}

inline bool lowcut_linear(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                          LowcutLinear& st) {
    return lowcut_linear_blocks(s, pairs, c, st);
}

}  // namespace simd
}  // namespace zq

#endif
