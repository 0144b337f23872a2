// SPDX-License-Identifier: MIT
// The front end's two shaping kernels: the low-cut biquad and the harmonic waveshaper,
// both in place on interleaved stereo pairs. Portable C++ that builds for every target:
// the code that depends on the architecture (the primitives' instructions, the SSE2
// loops of the fast forms) lives only in src/arch/. Each kernel's primitive form is
// here; its fast form, used in the portable build, is in src/arch/fast/.
#include "arch/fast/harmonics.h"
#include "arch/fast/lowcut.h"
#include "arch/fast/shaping_pass.h"
#include "arch/fxp.h"
#include "fused_pass.h"

using namespace zq;

namespace {

// With the table's coefficients the five-term sum stays below 0.86 * 2^31 in
// magnitude, so its wrapping adds never wrap.
constexpr int32_t kLowcutSumBound = 1846835937;  // 0.86 * 2^31
// The residual a step leaves: -32768..32767, or up to 65535 once the state saturated.
constexpr int32_t kResidualMin = -32768;
constexpr int32_t kResidualMax = 65535;

// One channel of the biquad, stride one pair. History is loaded once and stored
// once; the loop keeps it in registers. Formats, step by step:
// 1. The input x is the sample halved: half-scale, one bit of headroom.
// 2. The five-term sum S (Q14 weights) is the new state in half-scale units times 16384.
// 3. r = qdadd(err, dbl_sat(S)): two saturating doublings give the state times 65536,
//    plus the previous rounding residual (first-order error feedback).
// 4. The state keeps round_hi(r), saturating at twice full scale; err = r - 65536 state.
// 5. The output is round_q15(r), rounded one bit finer, saturating at full scale.
// Worked value: x = 8192 (sample 16384), b0 = 16384, all else 0: S = 2^27, r = 2^29,
// state 8192, err 0, output 16384.
inline void biquad_channel(int16_t* s, int n, const sEqFilterCoefficients_fixed& c,
                           sEqBuffer_fixed& h) {
    const int16_t b0 = c.b0, b1 = c.b1, b2 = c.b2, a1 = c.a1, a2 = c.a2;
    int16_t x0 = h.x[0], x1 = h.x[1], y0 = h.y_hi[0], y1 = h.y_hi[1];
    int32_t err = h.roundErr;
    // One sample from the newer (xa, ya) and older (xb, yb) history; the new input and
    // state go to xo and yo. Two samples in a row write them over the older values, so
    // the history changes roles instead of being copied.
    const auto step = [&](int16_t* p, int16_t xa, int16_t xb, int16_t ya, int16_t yb, int16_t& xo,
                          int16_t& yo) {
        const int16_t x = static_cast<int16_t>(*p >> 1);
        int32_t acc = smul16(x, b0);
        acc = smla16(xa, b1, acc);
        acc = smla16(xb, b2, acc);
        acc = smla16(ya, a1, acc);
        acc = smla16(yb, a2, acc);
        ZQ_RANGE("lowcut.sum", acc, -kLowcutSumBound, kLowcutSumBound);
        const int32_t r = qdadd(err, dbl_sat(acc));
        const int16_t y = round_hi(r);
        err = wsub32(r, y * 65536);
        ZQ_RANGE("lowcut.residual", err, kResidualMin, kResidualMax);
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

// The harmonic term's magnitude |s| (32768 - |s|) is at most 2^28 (at |s| = 16384).
constexpr int32_t kHarmonicTermMax = 1 << 28;

// x + m(x - x|x|) with m = g / 16384 (Q14), step by step:
// 1. The signed term t = 32768 s - s |s| is s << 15 minus the square with the sign of
//    s: |s| (32768 - |s|) with the sign of s, formed without |s|. It is exact.
// 2. Its rounding h = round_q15(t) never saturates: |t| <= 2^28.
// 3. The scaled term dbl_sat(g h) enters the high half, truncated toward minus infinity.
// 4. For mix factors below 16384 the curve meets full scale exactly and nothing
//    saturates; larger factors clamp.
// Worked value: s = 16384, g = 8192 (clarity 6): t = 2^28, h = 8192, 20480.
[[maybe_unused]] inline int16_t shape(int16_t s, int16_t g) {
    int32_t sq = smul16(s, s);
    if (s < 0) sq = -sq;
    const int32_t t = int32_t{s} * 32768 - sq;
    ZQ_RANGE("harmonics.term", s < 0 ? -t : t, 0, kHarmonicTermMax);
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
    if constexpr (kFastForms) {
        fast::NoCoChain none;
        fast::lowcut_stereo(buffer, n, *coefficients, history[0][slot], history[1][slot],
                            biquad_channel, none);
    } else {
        biquad_channel(buffer, n, *coefficients, history[0][slot]);
        biquad_channel(buffer + 1, n, *coefficients, history[1][slot]);
    }
    return 0;
}

ZQ_EXPORT int32_t addHarmonicsFrm(int16_t* buffer, int count, int gain) {
    const int16_t g = arg16(gain);
    const int n = 2 * pair_count(count);
    if constexpr (kFastForms) {
        fast::harmonics(buffer, n, g);
    } else {
        for (int i = 0; i < n; ++i) buffer[i] = shape(buffer[i], g);
    }
    return 0;
}

}  // extern "C"

namespace zq {

bool shaping_pass(int16_t* w, int fl, EQintStruct& eq, int16_t mix, int16_t& env, int att, int dec,
                  int32_t& peak_max) {
    if constexpr (kFastForms) {
        const int32_t rise = arg16(att), fall = arg16(dec);
        int32_t e = env;
        if (!fast::envelope_in_domain(e, rise, fall)) return false;
        peak_max = fast::shaping_pass(
            w, fl, eq.pEQ8FilterCoeff_fixed[0], eq.psEQ8DataHistory_fixed[0][0],
            eq.psEQ8DataHistory_fixed[1][0], biquad_channel, mix != 0, mix, e, rise, fall);
        env = lo16(e);
        return true;
    } else {
        (void)w, (void)fl, (void)eq, (void)mix, (void)env, (void)att, (void)dec, (void)peak_max;
        return false;
    }
}

}  // namespace zq
