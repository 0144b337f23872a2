// SPDX-License-Identifier: MIT
// The front end's two shaping kernels: the low-cut biquad and the harmonic waveshaper.
// Both work in place on interleaved stereo pairs.
#include "arch/fxp.h"
#include "engine.h"
#include "simd/blocks.h"
#include "simd/lowcut.h"

using namespace zq;

namespace {

// One channel of the biquad, stride one pair. History is loaded once and stored
// once; the loop keeps it in registers.
//
// Formats: input x is the sample halved (half-scale, one bit of headroom); the
// five-term sum is the new state in half-scale units times 16384 (Q14 weights) and,
// with the table's coefficients, stays below 0.86 * 2^31, so its wrapping adds never
// wrap. Two saturating doublings bring it to the state times 65536, carrying the
// previous rounding residual (first-order error feedback). The state keeps the
// rounded high half, saturating at twice full scale; the output is rounded one bit
// finer from the same word and saturates at full scale.
inline void biquad_channel(int16_t* s, int n, const sEqFilterCoefficients_fixed& c,
                           sEqBuffer_fixed& h) {
    const int16_t b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    int16_t x0 = h.x[0], x1 = h.x[1], y0 = h.y_hi[0], y1 = h.y_hi[1];
    int32_t err = h.roundErr;
    // One sample from the newer (xa, ya) and older (xb, yb) history; the new input and
    // state go to xo and yo. Two samples in a row write them over the older values, so
    // the history changes roles instead of being copied.
    const auto step = [&](int16_t* p, int16_t xa, int16_t xb, int16_t ya, int16_t yb,
                          int16_t& xo, int16_t& yo) {
        const int16_t x = static_cast<int16_t>(*p >> 1);
        int32_t acc = smul16(x, b0);
        acc = smla16(xa, b1, acc);
        acc = smla16(xb, b2, acc);
        acc = smla16(ya, a1, acc);
        acc = smla16(yb, a2, acc);
        ZQ_RANGE("lowcut.sum", acc, -1846835937, 1846835937);  // 0.86 * 2^31
        const int32_t r = qdadd(err, dbl_sat(acc));
        const int16_t y = round_hi(r);
        // In -32768..32767, or up to 65535 when the state saturated.
        err = wsub32(r, y * 65536);
        ZQ_RANGE("lowcut.residual", err, -32768, 65535);
        *p = round_q15(r);
        xo = x;
        yo = y;
    };
    int i = 0;
    for (; i + 2 <= n; i += 2, s += 4) {
        step(s, x0, x1, y0, y1, x1, y1);
        step(s + 2, x1, x0, y1, y0, x0, y0);
    }
    if (i < n) {
        step(s, x0, x1, y0, y1, x1, y1);
        const int16_t xt = x0, yt = y0;
        x0 = x1;
        x1 = xt;
        y0 = y1;
        y1 = yt;
    }
    h.x[0] = x0;
    h.x[1] = x1;
    h.y_hi[0] = y0;
    h.y_hi[1] = y1;
    h.roundErr = err;
}

// Both channels at once in the portable build, block by block (simd/lowcut.h). The
// recurrence runs first in its linear form: while err + 32768 + 4 sum lies in
// INT32_MIN + 65535..INT32_MAX and the residual in -32768..32767, the sum did not wrap,
// neither doubling saturates, the state word r = err + 4 sum needs no clamp, and its
// rounded high half stays at or below 32767. With v = r + 32768 the new state is
// v >> 16 and the new residual plus 32768 is the low half of v, so a step is two
// multiplies and a few adds, and the feed-forward terms and the output rounding have
// no recurrence at all. A block in which some step left the range (a state driven past
// twice full scale), or which starts from a residual above 32767, is filtered from its
// starting state with the primitive steps instead, which saturate exactly.
[[maybe_unused]] void biquad_stereo_fast(int16_t* s, int n, const sEqFilterCoefficients_fixed& c,
                                        sEqBuffer_fixed& hl, sEqBuffer_fixed& hr) {
    simd::LowcutLinear st{{hl.x[1], hr.x[1], hl.x[0], hr.x[0]},
                          {hl.y_hi[0], hr.y_hi[0]},
                          {hl.y_hi[1], hr.y_hi[1]},
                          {hl.roundErr, hr.roundErr}};
    // st.v holds the residuals themselves outside the linear form.
    while (n > 0) {
        const int pairs = n < simd::kLowcutBlock ? n : simd::kLowcutBlock;
        const int32_t el = st.v[0], er = st.v[1];
        bool linear = el >= -32768 && el <= 32767 && er >= -32768 && er <= 32767;
        if (linear) {
            st.v[0] = el + 32768;
            st.v[1] = er + 32768;
            linear = simd::lowcut_linear(s, pairs, c, st);
            st.v[0] -= 32768;
            st.v[1] -= 32768;
        }
        if (!linear) {
            sEqBuffer_fixed bl{{st.x[2], st.x[0]}, {lo16(st.y0[0]), lo16(st.y1[0])}, el};
            sEqBuffer_fixed br{{st.x[3], st.x[1]}, {lo16(st.y0[1]), lo16(st.y1[1])}, er};
            biquad_channel(s, pairs, c, bl);
            biquad_channel(s + 1, pairs, c, br);
            st = simd::LowcutLinear{{bl.x[1], br.x[1], bl.x[0], br.x[0]},
                                    {bl.y_hi[0], br.y_hi[0]},
                                    {bl.y_hi[1], br.y_hi[1]},
                                    {bl.roundErr, br.roundErr}};
        }
        s += 2 * pairs;
        n -= pairs;
    }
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

// x + m(x - x|x|) with m = g / 16384 (Q14). The harmonic term |s|(32768 - |s|) is
// exact in 0..2^28, so its rounding never saturates; the scaled term is added with
// truncation toward minus infinity. For mix factors below 16384 the curve meets full
// scale exactly and nothing saturates; larger factors clamp.
// The signed term 32768 s - s |s| is formed directly, s << 15 minus the square with the
// sign of s, which is |s| (32768 - |s|) negated for negative s without forming |s|.
[[maybe_unused]] inline int16_t shape(int16_t s, int16_t g) {
    int32_t sq = smul16(s, s);
    if (s < 0) sq = -sq;
    const int32_t t = int32_t{s} * 32768 - sq;
    ZQ_RANGE("harmonics.term", s < 0 ? -t : t, 0, 1 << 28);
    const int16_t h = round_q15(t);
    const int32_t p = dbl_sat(smul16(g, h));
    return hi16(qdadd(int32_t{s} * 65536, p));
}

}  // namespace

extern "C" {

ZQ_EXPORT int32_t iir_fixed2_QV(int16_t* buffer, sEqBuffer_fixed history[][8],
                                const sEqFilterCoefficients_fixed* coefficients, int slot,
                                int frameLength) {
    // A slot past the eight history records would index outside the array.
    if (static_cast<unsigned>(slot) >= 8u) return -1;
    int n = frameLength >> 1;
    if (n < 1) n = 1;
    if constexpr (simd::kFastForms) {
        biquad_stereo_fast(buffer, n, *coefficients, history[0][slot], history[1][slot]);
    } else {
        biquad_channel(buffer, n, *coefficients, history[0][slot]);
        biquad_channel(buffer + 1, n, *coefficients, history[1][slot]);
    }
    return 0;
}

ZQ_EXPORT int32_t addHarmonicsFrm(int16_t* buffer, int count, int gain) {
    const int16_t g = arg16(gain);
    const int n = 2 * pair_count(count);
    if constexpr (simd::kFastForms) {
        simd::harmonics(buffer, n, g);
    } else {
        for (int i = 0; i < n; ++i) buffer[i] = shape(buffer[i], g);
    }
    return 0;
}

}  // extern "C"
