// SPDX-License-Identifier: MIT
// The low-cut filter's fast form: both channels at once, block by block, in the
// recurrence's linear form while the state stays in the range where nothing saturates;
// a block that leaves it is filtered again from its starting state with the primitive
// steps, which saturate exactly. The halving, the feed-forward terms and the output
// rounding are block loops (lowcut_sse2.h, lowcut_neon.h where available, else
// lowcut_scalar.h); what is left per sample is the two serial feedback chains, in the
// form of lowcut_linear.h.
//
// The linear form, step by step (S the five-term sum, err the rounding residual):
// 1. The state word is r = qdadd(err, dbl_sat(S)).
// 2. While the 32-bit sum does not wrap and neither doubling saturates, r = err + 4 S.
// 3. With v = r + 32768, the new state round_hi(r) is v >> 16 and the new residual
//    plus 32768 is v & 0xFFFF: a step is two multiplies and a few adds.
// 4. Step 2 holds, and v cannot saturate, while v lies in INT32_MIN + 65535..INT32_MAX
//    and err in -32768..32767 (then S fits 30 bits).
// 5. The output round_q15(r) is (v - 16384) >> 15, clamped to 16 bits.
// Worked value: err = 0, S = 4096: r = 16384, v = 49152, state 0, next residual
// 16384 (49152 & 0xFFFF = 32768 + 16384), output (49152 - 16384) >> 15 = 1.
#ifndef ZQ_FAST_LOWCUT_H
#define ZQ_FAST_LOWCUT_H

#include <cstdint>
#include <cstring>

#include "arch/fast/common.h"
#include "arch/fast/lowcut_linear.h"
#include "arch/fast/lowcut_scalar.h"
#include "zandrel_quelvane.h"

#if ZQ_FAST_SSE2
#include "arch/fast/lowcut_sse2.h"
#elif ZQ_FAST_NEON
#include "arch/fast/lowcut_neon.h"
#endif

namespace zq {
namespace fast {

// Block length, in pairs, of the filter and of what rides along with it. Short blocks
// keep the steps that cannot overlap (the first block's filter chain, the last block's
// co-chain) few; the linear state stays in registers from block to block, so a block
// costs little more than its loops.
constexpr int kFilterBlock = 48;

#if !ZQ_FAST_SSE2 && !ZQ_FAST_NEON
inline void halve(const int16_t* s, int16_t* xs, int n) { halve_scalar(s, xs, n); }
inline void feedforward(const int16_t* xs, int32_t* ff, int pairs, int16_t b0, int16_t b1,
                        int16_t b2) {
    feedforward_scalar(xs, ff, pairs, b0, b1, b2);
}
inline void lowcut_output_biased(const int32_t* v, int16_t* s, int n) {
    lowcut_output_biased_scalar(v, s, n);
}
#endif

// ---- The feedback chains ----------------------------------------------------------

// One feedback step of one channel: S = pre + a1 y0, where pre (the feed-forward part
// and a2 y1) wraps like the sum, and V = v + 4 S in 64 bits (steps 2 to 4 above). V's
// high half is the new state and its low half the next v. The multiply by 4 a1 wraps on
// purpose: a step outside the range gives garbage that the block's check throws away,
// never an overflow. `worst` collects how far V got above INT32_MIN + 65535.
struct LowcutChain {
    int64_t y0, y1;
    int32_t v;
    inline int32_t step(int32_t ff, int32_t a1x4, int32_t a2, uint64_t& worst) {
        const int32_t pre = wadd32(ff, wmul32(a2, static_cast<int32_t>(y1)));
        uint64_t known = static_cast<uint64_t>(int64_t{v} + 4 * int64_t{pre});
        // Summed first, apart from the product, so that the serial chain is one multiply
        // and one add: compilers reassociate the sum otherwise, putting the add of v
        // after the product.
        keep_word(known);
        const uint64_t w = known + static_cast<uint64_t>(int64_t{a1x4}) * static_cast<uint64_t>(y0);
        const uint64_t dist = w - static_cast<uint64_t>(int64_t{INT32_MIN} + 65535);
        worst = dist > worst ? dist : worst;
        y1 = y0;
        y0 = static_cast<int64_t>(w) >> 16;
        v = static_cast<int32_t>(w & 0xFFFF);
        return static_cast<int32_t>(static_cast<uint32_t>(w));
    }
};

inline bool lowcut_in_range(uint64_t worst) {
    return worst <= static_cast<uint64_t>(int64_t{INT32_MAX} - (int64_t{INT32_MIN} + 65535));
}

// A chain that runs beside the filter's chains, in the same loop, so that their
// latencies overlap: `pending()` steps are due, each `step(j)` for j in order, and
// `block_done(samples, pairs)` follows every filtered block (it may leave new steps
// due, which the next block's loop runs). The filter alone has none.
struct NoCoChain {
    int pending() const { return 0; }
    void step(int) {}
    void block_done(int16_t*, int) {}
};

// One block of up to kFilterBlock pairs in the linear form: halve, feed-forward, the chains,
// then the output. The samples and the state are written only when the whole block
// stayed linear; false otherwise, with nothing written. The co-chain's due steps run in
// the same loop either way.
template <class CoChain>
inline bool lowcut_linear_scalar_chains(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                        LowcutLinear& st, CoChain& co) {
    int16_t xs[2 * kFilterBlock + 4];
    int32_t w[2 * kFilterBlock];
    std::memcpy(xs, st.x, sizeof st.x);
    halve(s, xs + 4, 2 * pairs);
    feedforward(xs, w, pairs, c.b0, c.b1, c.b2);
    LowcutChain l{st.y0[0], st.y1[0], st.v[0]}, r{st.y0[1], st.y1[1], st.v[1]};
    const int32_t a1x4 = 4 * c.a1, a2 = c.a2;
    uint64_t worst = 0;
    const int due = co.pending();
    const int both = pairs < due ? pairs : due;
    int i = 0;
    for (; i < both; ++i) {
        w[2 * i] = l.step(w[2 * i], a1x4, a2, worst);
        w[2 * i + 1] = r.step(w[2 * i + 1], a1x4, a2, worst);
        co.step(i);
    }
    for (; i < pairs; ++i) {
        w[2 * i] = l.step(w[2 * i], a1x4, a2, worst);
        w[2 * i + 1] = r.step(w[2 * i + 1], a1x4, a2, worst);
    }
    for (int j = both; j < due; ++j) co.step(j);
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

#if ZQ_FAST_SSE2 || ZQ_FAST_NEON

// The halved inputs and feed-forward words of a block of `pairs` pairs of s, with the
// two halved pairs before it in x (oldest first); ff gets two words of zeros past the
// block, for the last step's load.
inline void lowcut_prepare(const int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                           const int16_t* x, int16_t* xs, int32_t* ff) {
    std::memcpy(xs, x, 4 * sizeof(int16_t));
    halve(s, xs + 4, 2 * pairs);
    feedforward(xs, ff, pairs, c.b0, c.b1, c.b2);
    ff[2 * pairs] = ff[2 * pairs + 1] = 0;
}

template <class CoChain>
inline bool lowcut_linear_block(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                LinearLanes& l, CoChain& co) {
    int16_t xs[2 * kFilterBlock + 4];
    int32_t ff[2 * kFilterBlock + 2];
    int32_t sq[2 * kFilterBlock];
    lowcut_prepare(s, pairs, c, l.x, xs, ff);
    LaneChain ch(c, l, ff);
    const int due = co.pending();
    const int both = pairs < due ? pairs : due;
    int i = 0;
    for (; i < both; ++i) {
        ch.step(ff + 2 * i + 2, sq + 2 * i);
        co.step(i);
    }
    for (; i < pairs; ++i) ch.step(ff + 2 * i + 2, sq + 2 * i);
    for (int j = both; j < due; ++j) co.step(j);
    if (!ch.linear(sq, 2 * pairs)) return false;
    lowcut_sq_output(sq, l.rl, l.rr, s, 2 * pairs);
    std::memcpy(l.x, xs + 2 * pairs, sizeof l.x);
    ch.leave(l);
    return true;
}

#else

// Without vector lanes the linear state between blocks is the state word form itself, with v
// the residual plus 32768.
using LinearLanes = LowcutLinear;
inline LinearLanes linear_from(const LowcutLinear& st, const sEqFilterCoefficients_fixed&) {
    LinearLanes l = st;
    l.v[0] += 32768;
    l.v[1] += 32768;
    return l;
}
inline LowcutLinear linear_to(const LinearLanes& l, const sEqFilterCoefficients_fixed&) {
    LowcutLinear st = l;
    st.v[0] -= 32768;
    st.v[1] -= 32768;
    return st;
}
template <class CoChain>
inline bool lowcut_linear_block(int16_t* s, int pairs, const sEqFilterCoefficients_fixed& c,
                                LinearLanes& l, CoChain& co) {
    return lowcut_linear_scalar_chains(s, pairs, c, l, co);
}

#endif

// ---- The filter ---------------------------------------------------------------------

// Both channels of n samples each, with the channels' histories hl and hr. A block runs
// in the linear form when it starts from residuals in -32768..32767; a block that left
// the range, or starts from a residual above 32767 (a state that saturated), goes through
// `primitive_channel(samples, n, coefficients, history)` for each channel instead. The
// co-chain (see NoCoChain) rides along; its steps still due at the end are the caller's.
template <class PrimitiveChannel, class CoChain>
inline void lowcut_stereo(int16_t* s, int n, const sEqFilterCoefficients_fixed& c,
                          sEqBuffer_fixed& hl, sEqBuffer_fixed& hr,
                          PrimitiveChannel primitive_channel, CoChain& co) {
    LowcutLinear st{{hl.x[1], hr.x[1], hl.x[0], hr.x[0]},
                    {hl.y_hi[0], hr.y_hi[0]},
                    {hl.y_hi[1], hr.y_hi[1]},
                    {hl.roundErr, hr.roundErr}};
    // While blocks stay linear the state stays in the linear form (`lin`); st is brought
    // up to date only for a block the primitive steps take over, and at the end.
    LinearLanes lin{};
    bool in_lin = false;
    while (n > 0) {
        const int pairs = n < kFilterBlock ? n : kFilterBlock;
        if (!in_lin && st.v[0] >= -32768 && st.v[0] <= 32767 && st.v[1] >= -32768 &&
            st.v[1] <= 32767) {
            lin = linear_from(st, c);
            in_lin = true;
        }
        bool linear = false;
        if (in_lin) {
            linear = lowcut_linear_block(s, pairs, c, lin, co);
            if (!linear) {
                st = linear_to(lin, c);
                in_lin = false;
            }
        } else {
            for (int j = 0, due = co.pending(); j < due; ++j) co.step(j);
        }
        if (!linear) {
            sEqBuffer_fixed bl{{st.x[2], st.x[0]}, {lo16(st.y0[0]), lo16(st.y1[0])}, st.v[0]};
            sEqBuffer_fixed br{{st.x[3], st.x[1]}, {lo16(st.y0[1]), lo16(st.y1[1])}, st.v[1]};
            primitive_channel(s, pairs, c, bl);
            primitive_channel(s + 1, pairs, c, br);
            st = LowcutLinear{{bl.x[1], br.x[1], bl.x[0], br.x[0]},
                              {bl.y_hi[0], br.y_hi[0]},
                              {bl.y_hi[1], br.y_hi[1]},
                              {bl.roundErr, br.roundErr}};
        }
        co.block_done(s, pairs);
        s += 2 * pairs;
        n -= pairs;
    }
    if (in_lin) st = linear_to(lin, c);
    hl.x[0] = st.x[2];
    hl.x[1] = st.x[0];
    hr.x[0] = st.x[3];
    hr.x[1] = st.x[1];
    hl.y_hi[0] = lo16(st.y0[0]);
    hl.y_hi[1] = lo16(st.y1[0]);
    hr.y_hi[0] = lo16(st.y0[1]);
    hr.y_hi[1] = lo16(st.y1[1]);
    hl.roundErr = st.v[0];
    hr.roundErr = st.v[1];
}

}  // namespace fast
}  // namespace zq

#endif
