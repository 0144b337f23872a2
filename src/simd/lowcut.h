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

constexpr int kLowcutBlock = 128;  // pairs per block, at most

// The part of a step that does not depend on the previous state is summed first, so
// that the serial chain is one multiply and one add: compilers reassociate the sum
// otherwise, putting the add of v after the product.
inline void keep_apart(uint64_t& x) {
#if defined(__GNUC__)
    __asm__("" : "+r"(x));
#else
    (void)x;
#endif
}

// One feedback step of one channel. With the five-term sum S = pre + a1 y0, where pre
// (the feed-forward part and a2 y1) wraps like the sum, the step forms V = v + 4 S =
// err + 32768 + 4 S in 64 bits. While V lies in INT32_MIN + 65535..INT32_MAX, S fits 30
// bits (so the 32-bit sum did not wrap and neither doubling saturates), r = V - 32768
// needs no clamp and its rounded high half V >> 16 stays at or below 32767: V's high
// half is the new state and its low half the next residual plus 32768. The multiply
// by 4 a1 wraps on purpose: a step outside that range gives garbage that the block's
// check throws away, never an overflow.
struct LowcutChain {
    int64_t y0, y1;
    int32_t v;
    inline int32_t step(int32_t ff, int32_t a1x4, int32_t a2, uint64_t& worst) {
        const int32_t pre = wadd32(ff, wmul32(a2, static_cast<int32_t>(y1)));
        uint64_t known = static_cast<uint64_t>(int64_t{v} + 4 * int64_t{pre});
        keep_apart(known);
        const uint64_t w = known + static_cast<uint64_t>(int64_t{a1x4}) * static_cast<uint64_t>(y0);
        const uint64_t dist = w - static_cast<uint64_t>(int64_t{INT32_MIN} + 65535);
        worst = dist > worst ? dist : worst;
        ZQ_RANGE("lowcut.sum",
                 static_cast<int32_t>(static_cast<int64_t>(w - static_cast<uint64_t>(v)) >> 2),
                 -1846835937, 1846835937);  // 0.86 * 2^31
        y1 = y0;
        y0 = static_cast<int64_t>(w) >> 16;
        v = static_cast<int32_t>(w & 0xFFFF);
        ZQ_RANGE("lowcut.residual", v - 32768, -32768, 65535);
        return static_cast<int32_t>(static_cast<uint32_t>(w));
    }
};

inline bool lowcut_in_range(uint64_t worst) {
    return worst <= static_cast<uint64_t>(int64_t{INT32_MAX} - (int64_t{INT32_MIN} + 65535));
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
    const int32_t a1x4 = 4 * c.a1, a2 = c.a2;
    uint64_t worst = 0;
    for (int i = 0; i < pairs; ++i) {
        w[2 * i] = l.step(w[2 * i], a1x4, a2, worst);
        w[2 * i + 1] = r.step(w[2 * i + 1], a1x4, a2, worst);
    }
    if (!lowcut_in_range(worst)) return false;
    lowcut_output_biased(w, s, 2 * pairs);
    std::memcpy(st.x, xs + 2 * pairs, sizeof st.x);
    st.y0[0] = static_cast<int32_t>(l.y0);
    st.y1[0] = static_cast<int32_t>(l.y1);
    st.v[0] = l.v;
    st.y0[1] = static_cast<int32_t>(r.y0);
    st.y1[1] = static_cast<int32_t>(r.y1);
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
