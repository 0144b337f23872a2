// SPDX-License-Identifier: MIT
// The front end's two shaping kernels: the low-cut biquad and the harmonic waveshaper.
// Both work in place on interleaved stereo pairs.
#include "arch/fxp.h"
#include "engine.h"
#include "simd/blocks.h"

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
    for (int i = 0; i < n; ++i, s += 2) {
        const int16_t x = static_cast<int16_t>(*s >> 1);
        int32_t acc = smul16(x, b0);
        acc = smla16(x0, b1, acc);
        acc = smla16(x1, b2, acc);
        acc = smla16(y0, a1, acc);
        acc = smla16(y1, a2, acc);
        ZQ_RANGE("lowcut.sum", acc, -1846835937, 1846835937);  // 0.86 * 2^31
        const int32_t r = qdadd(err, dbl_sat(acc));
        const int16_t y = round_hi(r);
        // In -32768..32767, or up to 65535 when the state saturated.
        err = wsub32(r, y * 65536);
        ZQ_RANGE("lowcut.residual", err, -32768, 65535);
        *s = round_q15(r);
        x1 = x0;
        x0 = x;
        y1 = y0;
        y0 = y;
    }
    h.x[0] = x0;
    h.x[1] = x1;
    h.y_hi[0] = y0;
    h.y_hi[1] = y1;
    h.roundErr = err;
}

// Both channels at once in the portable build, block by block. The feed-forward terms
// and the rounding of the output have no recurrence and run as block loops
// (simd/blocks.h); what is left per sample is the feedback, two independent chains.
//
// The feedback runs first in its linear form: while the five-term sum lies in
// kLinearLo..kLinearHi and the residual in -32768..32767, neither doubling saturates,
// the state word r = err + 4 sum needs no clamp, and its rounded high half stays below
// 32767. With v = r + 32768 the new state is v >> 16 and the new residual plus 32768
// is the low half of v, so a step is two multiplies and four adds. Each block checks
// that every sum stayed in range; one that did not (a state driven past twice full
// scale) is filtered again from its starting state with the primitive steps, which
// saturate exactly, and so is a block that starts from a residual above 32767.
constexpr int32_t kLinearLo = -(1 << 29) + 8192;  // err + 4 sum >= INT32_MIN
constexpr int32_t kLinearHi = (1 << 29) - 16384;  // err + 4 sum < 0x7FFF8000

struct LowcutLane {
    int32_t y0, y1;
    int32_t v;  // residual + 32768, 0..65535 in the linear range
};

inline bool lowcut_linear(const int32_t* ff, int32_t* v, int pairs, LowcutLane& zl,
                          LowcutLane& zr, int32_t a1, int32_t a2) {
    int32_t yl0 = zl.y0, yl1 = zl.y1, el = zl.v;
    int32_t yr0 = zr.y0, yr1 = zr.y1, er = zr.v;
    uint32_t worst = 0;  // largest distance above kLinearLo, unsigned
    for (int i = 0; i < pairs; ++i) {
        const int32_t accl = wadd32(wadd32(ff[2 * i], a2 * yl1), a1 * yl0);
        const int32_t accr = wadd32(wadd32(ff[2 * i + 1], a2 * yr1), a1 * yr0);
        ZQ_RANGE("lowcut.sum", accl, -1846835937, 1846835937);  // 0.86 * 2^31
        ZQ_RANGE("lowcut.sum", accr, -1846835937, 1846835937);
        const uint32_t dl = static_cast<uint32_t>(accl) - static_cast<uint32_t>(kLinearLo);
        const uint32_t dr = static_cast<uint32_t>(accr) - static_cast<uint32_t>(kLinearLo);
        worst = dl > worst ? dl : worst;
        worst = dr > worst ? dr : worst;
        const int32_t vl = wadd32(el, wshl32(accl, 2));
        const int32_t vr = wadd32(er, wshl32(accr, 2));
        v[2 * i] = vl;
        v[2 * i + 1] = vr;
        yl1 = yl0;
        yl0 = vl >> 16;
        el = vl & 0xFFFF;
        yr1 = yr0;
        yr0 = vr >> 16;
        er = vr & 0xFFFF;
    }
    zl = LowcutLane{yl0, yl1, el};
    zr = LowcutLane{yr0, yr1, er};
    return worst <= static_cast<uint32_t>(kLinearHi - kLinearLo);
}

void biquad_stereo_fast(int16_t* s, int n, const sEqFilterCoefficients_fixed& c,
                        sEqBuffer_fixed& hl, sEqBuffer_fixed& hr) {
    constexpr int kBlock = 128;
    int16_t xs[2 * kBlock + 4];
    int32_t ff[2 * kBlock];
    int32_t v[2 * kBlock];
    // The two halved inputs before the block, interleaved, oldest first.
    xs[0] = hl.x[1];
    xs[1] = hr.x[1];
    xs[2] = hl.x[0];
    xs[3] = hr.x[0];
    int32_t yl0 = hl.y_hi[0], yl1 = hl.y_hi[1], errl = hl.roundErr;
    int32_t yr0 = hr.y_hi[0], yr1 = hr.y_hi[1], errr = hr.roundErr;
    while (n > 0) {
        const int pairs = n < kBlock ? n : kBlock;
        simd::halve(s, xs + 4, 2 * pairs);
        bool linear = errl >= -32768 && errl <= 32767 && errr >= -32768 && errr <= 32767;
        if (linear) {
            LowcutLane zl{yl0, yl1, errl + 32768}, zr{yr0, yr1, errr + 32768};
            simd::feedforward(xs, ff, pairs, c.b0, c.b1, c.b2);
            linear = lowcut_linear(ff, v, pairs, zl, zr, c.a1, c.a2);
            if (linear) {
                simd::lowcut_output_biased(v, s, 2 * pairs);
                yl0 = zl.y0;
                yl1 = zl.y1;
                errl = zl.v - 32768;
                yr0 = zr.y0;
                yr1 = zr.y1;
                errr = zr.v - 32768;
            }
        }
        if (!linear) {
            sEqBuffer_fixed bl{{xs[2], xs[0]}, {lo16(yl0), lo16(yl1)}, errl};
            sEqBuffer_fixed br{{xs[3], xs[1]}, {lo16(yr0), lo16(yr1)}, errr};
            biquad_channel(s, pairs, c, bl);
            biquad_channel(s + 1, pairs, c, br);
            yl0 = bl.y_hi[0];
            yl1 = bl.y_hi[1];
            errl = bl.roundErr;
            yr0 = br.y_hi[0];
            yr1 = br.y_hi[1];
            errr = br.roundErr;
        }
        for (int k = 0; k < 4; ++k) xs[k] = xs[2 * pairs + k];
        s += 2 * pairs;
        n -= pairs;
    }
    hl.x[0] = xs[2];
    hl.x[1] = xs[0];
    hr.x[0] = xs[3];
    hr.x[1] = xs[1];
    hl.y_hi[0] = lo16(yl0);
    hl.y_hi[1] = lo16(yl1);
    hr.y_hi[0] = lo16(yr0);
    hr.y_hi[1] = lo16(yr1);
    hl.roundErr = errl;
    hr.roundErr = errr;
}

// x + m(x - x|x|) with m = g / 16384 (Q14). The harmonic term |s|(32768 - |s|) is
// exact in 0..2^28, so its rounding never saturates; the scaled term is added with
// truncation toward minus infinity. For mix factors below 16384 the curve meets full
// scale exactly and nothing saturates; larger factors clamp.
[[maybe_unused]] inline int16_t shape(int16_t s, int16_t g) {
    int32_t t = abs_sample(s) * 32768 - smul16(s, s);
    ZQ_RANGE("harmonics.term", t, 0, 1 << 28);
    if (s < 0) t = -t;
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
