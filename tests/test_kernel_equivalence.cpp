// SPDX-License-Identifier: MIT
// Differential test of the tuned kernels against the reference model's plain,
// loop-per-sample kernels (tests/ref): every exported kernel must give the same
// samples, the same result and the same state as its reference for every input: long
// seeded random frames, full-scale and near-edge values, every frame length from -3 to
// 64 and some large ones, random history, coefficients, envelopes, gains, targets and
// factors, nominal and wild. A whole-chain check runs ZandrelQVExe against the
// reference chain, frame after frame, in modes 1, 2 and 3. Samples past the ones a
// kernel may touch are guarded and must stay unchanged.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "arch/fast/envelope.h"
#include "arch/fast/gain.h"
#include "arch/fast/harmonics.h"
#include "arch/fast/lowcut.h"
#include "arch/fast/rms_power.h"
#include "arch/fast/shaping_pass.h"
#include "arch/fxp.h"
#include "engine.h"
#include "ref/ref_model.h"
#include "rms_meter.h"
#include "volumeControl_fixed.h"

namespace {

using Coef = sEqFilterCoefficients_fixed;
using Hist = sEqBuffer_fixed;

constexpr int kGuard = 16;

// Seeded generator of test material: samples from several distributions, and ints of
// every size for the direct callers' arguments.
struct Gen {
    explicit Gen(uint32_t seed) : rng(seed) {}
    std::mt19937 rng;

    uint32_t u32() { return static_cast<uint32_t>(rng()); }
    int32_t i32() { return static_cast<int32_t>(rng()); }
    int16_t i16() { return static_cast<int16_t>(rng() & 0xFFFF); }
    int range(int lo, int hi) {
        return lo + static_cast<int>(rng() % static_cast<uint32_t>(hi - lo + 1));
    }

    int16_t edge() {
        static const int16_t kEdges[] = {-32768, -32767, -32766, -16385, -16384, -16383,
                                         -2,     -1,     0,      1,      2,      16383,
                                         16384,  16385,  32766,  32767};
        return kEdges[rng() % 16];
    }

    // Fills v with one of the sample distributions: uniform, full-scale signs, edge
    // values, quiet noise, a loud sine with clipping, or runs of constants.
    void samples(std::vector<int16_t>& v, int kind) {
        switch (kind % 6) {
        case 0:
            for (auto& s : v) s = i16();
            break;
        case 1:
            for (auto& s : v) s = (rng() & 1) ? 32767 : -32768;
            break;
        case 2:
            for (auto& s : v) s = edge();
            break;
        case 3:
            for (auto& s : v) s = static_cast<int16_t>(range(-300, 300));
            break;
        case 4: {
            const double w = 0.001 + 0.2 * static_cast<double>(rng() % 1000) / 1000.0;
            const double a = 20000.0 + static_cast<double>(rng() % 30000);
            for (size_t i = 0; i < v.size(); ++i) {
                double x =
                    a * std::sin(w * static_cast<double>(i / 2) + static_cast<double>(i & 1));
                x = x > 32767 ? 32767 : (x < -32768 ? -32768 : x);
                v[i] = static_cast<int16_t>(x);
            }
            break;
        }
        default: {
            int16_t c = edge();
            for (size_t i = 0; i < v.size(); ++i) {
                if (rng() % 97 == 0) c = (rng() & 1) ? edge() : i16();
                v[i] = c;
            }
            break;
        }
        }
    }
};

// Frame lengths every kernel is run with: all small ones (the one-pair minimum, odd
// lengths that touch one sample past the count), lengths around the SIMD block sizes,
// and the engine's typical and largest frames.
std::vector<int> frame_lengths() {
    std::vector<int> v;
    for (int n = -3; n <= 64; ++n) v.push_back(n);
    for (int n :
         {-32768, 65,  66,  95,  96,   97,   127,  128,  129,  255,  256,  257,  479,  480, 481,
          958,    959, 960, 961, 1023, 1024, 1025, 2047, 4095, 4096, 4097, 8190, 8191, 8192}) {
        v.push_back(n);
    }
    return v;
}

// Samples a pair-loop kernel touches: ceil(n/2) pairs, at least one.
size_t touched_pair_loop(int n) { return 2 * static_cast<size_t>(zq::pair_count(n)); }
// Samples the filter touches: n >> 1 per channel, at least one.
size_t touched_filter(int n) { return 2 * static_cast<size_t>(std::max(1, n >> 1)); }

// A frame of `touched` samples plus guard samples on the same random material.
std::vector<int16_t> frame(Gen& g, size_t touched, int kind) {
    std::vector<int16_t> v(touched + kGuard);
    g.samples(v, kind);
    return v;
}

std::string first_difference(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    for (size_t i = 0; i < want.size(); ++i) {
        if (got[i] != want[i]) {
            return "first difference at sample " + std::to_string(i) + ": got " +
                   std::to_string(got[i]) + ", want " + std::to_string(want[i]);
        }
    }
    return "";
}

std::string describe(const Hist& h) {
    return "x={" + std::to_string(h.x[0]) + "," + std::to_string(h.x[1]) + "} y_hi={" +
           std::to_string(h.y_hi[0]) + "," + std::to_string(h.y_hi[1]) +
           "} roundErr=" + std::to_string(h.roundErr);
}

Coef table_row(int rate, int level) {
    const int16_t* r = LowCutTable[rate][level];
    return Coef{r[0], r[1], r[2], r[3], r[4]};
}

// Nominal (what the engine passes) or wild (anything a direct caller may pass).
int wide_factor(Gen& g, bool wild, int lo, int hi) {
    // The kernels use only the low 16 bits of an int factor; wild calls set the rest too.
    return wild ? g.i32() : g.range(lo, hi);
}

TEST(KernelEquivalence, LowCutFilter) {
    Gen g(1);
    const std::vector<int> lengths = frame_lengths();
    for (int round = 0; round < 12; ++round) {
        for (int n : lengths) {
            const bool wild = round % 3 == 2;
            Hist hist[2][8];
            for (auto& ch : hist) {
                for (auto& h : ch) {
                    h = Hist{{g.i16(), g.i16()}, {g.i16(), g.i16()}, g.i32()};
                    if (!wild) {
                        // A history the recurrence can leave: halved inputs, residual in range.
                        h.x[0] = static_cast<int16_t>(h.x[0] >> 1);
                        h.x[1] = static_cast<int16_t>(h.x[1] >> 1);
                        h.roundErr = g.range(-32768, 65535);
                    }
                }
            }
            const Coef c = wild ? Coef{g.i16(), g.i16(), g.i16(), g.i16(), g.i16()}
                                : table_row(g.range(0, 7), g.range(0, 6));
            const int slot = round % 8 == 7 ? g.range(-2, 9) : g.range(0, 7);
            std::vector<int16_t> want = frame(g, touched_filter(n), round + n);
            std::vector<int16_t> got = want;
            Hist hw[2][8], hg[2][8];
            std::memcpy(hw, hist, sizeof hist);
            std::memcpy(hg, hist, sizeof hist);
            const Coef cw = c, cg = c;
            const int32_t rw = zq_ref::iir_fixed2_QV(want.data(), hw, &cw, slot, n);
            const int32_t rg = iir_fixed2_QV(got.data(), hg, &cg, slot, n);
            SCOPED_TRACE("round " + std::to_string(round) + ", frame length " + std::to_string(n) +
                         ", slot " + std::to_string(slot) + (wild ? ", wild" : ""));
            ASSERT_EQ(rg, rw);
            ASSERT_EQ(first_difference(got, want), "");
            for (int ch = 0; ch < 2; ++ch) {
                for (int s = 0; s < 8; ++s) {
                    ASSERT_EQ(describe(hg[ch][s]), describe(hw[ch][s]))
                        << "history [" << ch << "][" << s << "]";
                }
            }
        }
    }
}

TEST(KernelEquivalence, LowCutFilterAcrossFramesOfALongSignal) {
    // Consecutive frames of one signal, so the history is what the recurrence leaves,
    // with the row switched now and then and saturating stretches in between.
    Gen g(2);
    for (int kind = 0; kind < 6; ++kind) {
        Hist hw[2][8] = {}, hg[2][8] = {};
        Coef c = table_row(0, 0);
        for (int f = 0; f < 150; ++f) {
            const int n = f % 5 == 4 ? g.range(1, 8192) : 960;
            if (f % 37 == 0) c = table_row(g.range(0, 7), g.range(0, 6));
            std::vector<int16_t> want = frame(g, touched_filter(n), kind + (f / 50));
            std::vector<int16_t> got = want;
            zq_ref::iir_fixed2_QV(want.data(), hw, &c, 0, n);
            iir_fixed2_QV(got.data(), hg, &c, 0, n);
            SCOPED_TRACE("kind " + std::to_string(kind) + ", frame " + std::to_string(f) +
                         ", length " + std::to_string(n));
            ASSERT_EQ(first_difference(got, want), "");
            ASSERT_EQ(describe(hg[0][0]), describe(hw[0][0]));
            ASSERT_EQ(describe(hg[1][0]), describe(hw[1][0]));
        }
    }
}

TEST(KernelEquivalence, LowCutFilterWhereTheStateStartsToSaturate) {
    // Sums placed on either side of the points where the state word leaves the range in
    // which neither doubling nor the rounding of the state saturates, with every kind of
    // stored residual. The first sum is 32767 * 16384 = 2^29 - 16384 (or its negative)
    // from one stored value, plus the halved first sample (b0 = 1); -2^29 + 8192 is
    // -32767 * 16384 - 8192. Through the feedback (a1) the state then stays high; through
    // a stored input (b1) the next sums are small again.
    struct Start {
        Coef c;
        int16_t x0, y0;
    };
    // The first two: feedback weights that make a state driven out of range grow without
    // bound over the rest of its block, before the block is filtered again.
    const Start starts[] = {
        {{32767, 32767, 32767, 32767, 32767}, 16384, 32767},
        {{-32768, 0, 0, -32768, -32768}, -16384, -32768},
        {{1, 0, 0, 32767, 0}, 0, 16384},
        {{1, 0, 0, 32767, 0}, 0, -16384},
        {{1, 0, 0, 32767, 0}, 0, 16383},
        {{1, 0, 0, 32767, 0}, 0, -16385},
        {{1, 32767, 0, 0, 0}, 16384, 0},
        {{1, 32767, 0, 0, 0}, -16384, 0},
        {{1, 32767, 0, 0, 0}, 16383, 0},
        {{1, 32767, 0, 0, 0}, -16385, 0},
    };
    const int32_t residuals[] = {INT32_MIN, -32769, -32768, -1,    0,     16383, 32765,
                                 32766,     32767,  32768,  40000, 65535, 65536, INT32_MAX};
    for (const Start& st : starts) {
        for (int32_t err : residuals) {
            for (int first :
                 {-32768, -16387, -16386, -16385, -16384, -16383, -16382, -4,    -3,    -2,   -1,
                  0,      1,      2,      3,      4,      16382,  16383,  16384, 16385, 32767}) {
                Hist hw[2][8] = {}, hg[2][8] = {};
                hw[0][0] = hw[1][0] = Hist{{st.x0, 0}, {st.y0, 0}, err};
                std::memcpy(hg, hw, sizeof hw);
                std::vector<int16_t> want(2 * 130 + kGuard);
                Gen g(static_cast<uint32_t>(first + 70000));
                g.samples(want, 3);
                want[0] = static_cast<int16_t>(first);
                want[1] = static_cast<int16_t>(-first);
                std::vector<int16_t> got = want;
                zq_ref::iir_fixed2_QV(want.data(), hw, &st.c, 0, 260);
                iir_fixed2_QV(got.data(), hg, &st.c, 0, 260);
                SCOPED_TRACE("coefficients " + std::to_string(st.c.b1) + "/" +
                             std::to_string(st.c.a1) + ", x0 " + std::to_string(st.x0) + ", y0 " +
                             std::to_string(st.y0) + ", residual " + std::to_string(err) +
                             ", first sample " + std::to_string(first));
                ASSERT_EQ(first_difference(got, want), "");
                ASSERT_EQ(describe(hg[0][0]), describe(hw[0][0]));
                ASSERT_EQ(describe(hg[1][0]), describe(hw[1][0]));
            }
        }
    }
}

TEST(KernelEquivalence, HarmonicEnhancer) {
    Gen g(3);
    const std::vector<int> lengths = frame_lengths();
    // Every sample value once, at the table's factors and at wild ones.
    std::vector<int16_t> all(65536 + kGuard);
    for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    for (int gain : {1365,   2730,   4096,   5461,       6827,       8192,        0,
                     1,      -1,     8191,   16383,      16384,      16385,       32767,
                     -32768, -16384, -16385, 0x12345678, -0x7654321, 65536 + 8192}) {
        std::vector<int16_t> want = all, got = all;
        zq_ref::addHarmonicsFrm(want.data(), 65536, gain);
        addHarmonicsFrm(got.data(), 65536, gain);
        SCOPED_TRACE("every sample value, gain " + std::to_string(gain));
        ASSERT_EQ(first_difference(got, want), "");
    }
    for (int round = 0; round < 12; ++round) {
        for (int n : lengths) {
            const int gain = round % 3 == 2 ? g.i32() : wide_factor(g, false, 0, 8192);
            std::vector<int16_t> want = frame(g, touched_pair_loop(n), round + n);
            std::vector<int16_t> got = want;
            // Unaligned starts as well: the buffer is any int16 pointer.
            const size_t off = static_cast<size_t>(round % 4);
            std::vector<int16_t> w2(want.size() + off), g2(want.size() + off);
            std::copy(want.begin(), want.end(), w2.begin() + static_cast<long>(off));
            std::copy(got.begin(), got.end(), g2.begin() + static_cast<long>(off));
            const int32_t rw = zq_ref::addHarmonicsFrm(w2.data() + off, n, gain);
            const int32_t rg = addHarmonicsFrm(g2.data() + off, n, gain);
            SCOPED_TRACE("round " + std::to_string(round) + ", frame length " + std::to_string(n) +
                         ", gain " + std::to_string(gain));
            ASSERT_EQ(rg, rw);
            ASSERT_EQ(first_difference(g2, w2), "");
        }
    }
}

TEST(KernelEquivalence, PeakEnvelopeAndCurveGain) {
    Gen g(4);
    const std::vector<int> lengths = frame_lengths();
    std::vector<int16_t> random_curve(64);
    for (int round = 0; round < 15; ++round) {
        for (int n : lengths) {
            const bool wild = round % 3 == 2;
            int16_t env_w = wild ? g.i16() : static_cast<int16_t>(g.range(0, 32767));
            int16_t env_g = env_w;
            const int att = wild ? g.i32() : g.range(0, 16383);
            const int dec = wild ? g.i32() : g.range(0, 32767);
            const int16_t* curve;
            if (round % 5 == 4) {
                for (auto& v : random_curve) v = g.i16();
                curve = random_curve.data();
            } else {
                curve = &gEnvBasedDRCCurve_PeakComp_QV[64 * g.range(0, 17)];
            }
            const std::vector<int16_t> buf = frame(g, touched_pair_loop(n), round + n);
            const int32_t rw =
                zq_ref::searchPeakCompGain_QV(buf.data(), n, &env_w, curve, att, dec);
            const int32_t rg = searchPeakCompGain_QV(buf.data(), n, &env_g, curve, att, dec);
            SCOPED_TRACE("round " + std::to_string(round) + ", frame length " + std::to_string(n) +
                         ", att " + std::to_string(att) + ", dec " + std::to_string(dec));
            ASSERT_EQ(rg, rw);
            ASSERT_EQ(env_g, env_w);
        }
    }
    // The engine's own factors on long runs: envelope carried across frames.
    for (int rate = 0; rate < 8; ++rate) {
        const zq::RateFactors& f = zq::kRateFactors[rate];
        int16_t env_w = 0, env_g = 0;
        for (int fr = 0; fr < 80; ++fr) {
            const int n = fr % 7 == 6 ? g.range(1, 8192) : 960;
            const std::vector<int16_t> buf = frame(g, touched_pair_loop(n), fr / 20);
            const int16_t* curve = &gEnvBasedDRCCurve_PeakComp_QV[64 * (fr % 18)];
            const int32_t rw =
                zq_ref::searchPeakCompGain_QV(buf.data(), n, &env_w, curve, f.att_env, f.dec_env);
            const int32_t rg =
                searchPeakCompGain_QV(buf.data(), n, &env_g, curve, f.att_env, f.dec_env);
            SCOPED_TRACE("rate " + std::to_string(rate) + ", frame " + std::to_string(fr));
            ASSERT_EQ(rg, rw);
            ASSERT_EQ(env_g, env_w);
        }
    }
}

using Smoother = int32_t (*)(int16_t*, int, int, int, int, int32_t*, int);

void check_smoother(Smoother tuned, Smoother reference, uint32_t seed) {
    Gen g(seed);
    const std::vector<int> lengths = frame_lengths();
    for (int round = 0; round < 15; ++round) {
        for (int n : lengths) {
            const bool wild = round % 3 == 2;
            const int32_t gain0 = wild ? g.i32() : static_cast<int32_t>(g.u32() >> 1);
            int32_t gw = gain0, gg = gain0;
            const int target = wild || round % 4 == 1 ? g.i32() : static_cast<int>(g.u32() >> 1);
            const int att = wide_factor(g, wild, 0, 32767);
            const int dec = wide_factor(g, wild, 0, 32767);
            const int og = round % 4 == 0 ? 0x7fff : wide_factor(g, wild, -32768, 32767);
            std::vector<int16_t> want = frame(g, touched_pair_loop(n), round + n);
            std::vector<int16_t> got = want;
            const int32_t rw = reference(want.data(), n, target, att, dec, &gw, og);
            const int32_t rg = tuned(got.data(), n, target, att, dec, &gg, og);
            SCOPED_TRACE("round " + std::to_string(round) + ", frame length " + std::to_string(n) +
                         ", gain " + std::to_string(gain0) + ", target " + std::to_string(target) +
                         ", att " + std::to_string(att) + ", dec " + std::to_string(dec) +
                         ", out gain " + std::to_string(og));
            ASSERT_EQ(rg, rw);
            ASSERT_EQ(gg, gw);
            ASSERT_EQ(first_difference(got, want), "");
        }
    }
    // Edge factors and gains: the saturating doubling of -32768 * -32768, a gain word at
    // either end, targets at either end.
    const int32_t words[] = {INT32_MIN, INT32_MIN + 1, -65536,        -1,       0, 1, 65535,
                             65536,     0x7FFF0000,    INT32_MAX - 1, INT32_MAX};
    const int factors[] = {-32768, -32767, -1, 0, 1, 271, 16384, 32767};
    for (int32_t gain0 : words) {
        for (int32_t target : words) {
            for (int att : factors) {
                for (int dec : factors) {
                    for (int og : {0x7fff, -32768, 1}) {
                        int32_t gw = gain0, gg = gain0;
                        // Full-scale and edge samples: the applied gain's own saturation.
                        std::vector<int16_t> want = frame(g, touched_pair_loop(40), 1 + (og & 1));
                        std::vector<int16_t> got = want;
                        reference(want.data(), 40, target, att, dec, &gw, og);
                        tuned(got.data(), 40, target, att, dec, &gg, og);
                        SCOPED_TRACE("gain " + std::to_string(gain0) + ", target " +
                                     std::to_string(target) + ", att " + std::to_string(att) +
                                     ", dec " + std::to_string(dec) + ", out gain " +
                                     std::to_string(og));
                        ASSERT_EQ(gg, gw);
                        ASSERT_EQ(first_difference(got, want), "");
                    }
                }
            }
        }
    }
}

TEST(KernelEquivalence, PeakGainSmoother) {
    check_smoother(SimplifiedDRC_LinEnvBasedFrameByFrame2_QV,
                   zq_ref::SimplifiedDRC_LinEnvBasedFrameByFrame2_QV, 5);
}

TEST(KernelEquivalence, RmsGainSmoother) {
    check_smoother(SimplifiedComp_RmsPowerBasedFrameByFrame2,
                   zq_ref::SimplifiedComp_RmsPowerBasedFrameByFrame2, 6);
}

TEST(KernelEquivalence, RmsLevelAndGain) {
    Gen g(7);
    const std::vector<int> lengths = frame_lengths();
    for (int round = 0; round < 15; ++round) {
        for (int n : lengths) {
            const bool wild = round % 3 == 2;
            const int pairs = zq::pair_count(n);
            const int normalized = wild ? g.i32() : std::min(32767, 32768 / pairs);
            const int tilt = wild ? g.i32() : g.range(0, 1);
            const int threshold = wild ? g.range(-200, 200) : g.range(-20, 3);
            const std::vector<int16_t> buf = frame(g, touched_pair_loop(n), round + n);
            const int32_t rw =
                zq_ref::searchRMSGain(buf.data(), n, normalized, zq::gReferenceLogVal_sRMS, tilt,
                                      threshold, zq::table_sRMS);
            const int32_t rg = searchRMSGain(buf.data(), n, normalized, zq::gReferenceLogVal_sRMS,
                                             tilt, threshold, zq::table_sRMS);
            SCOPED_TRACE("round " + std::to_string(round) + ", frame length " + std::to_string(n) +
                         ", normalized " + std::to_string(normalized));
            ASSERT_EQ(rg, rw);
        }
    }
    // Constant frames of every edge value (the worked levels are of this kind), and
    // frames whose power reaches 2^30 exactly, or one more, at every position, so that
    // the halving of the accumulator falls on every pair of an eight-pair stretch.
    for (int n : {2, 3, 4, 15, 16, 17, 18, 31, 32, 33, 34, 64, 480, 960, 961, 2048, 8190, 8192}) {
        for (int16_t v : {int16_t{-32768}, int16_t{-32767}, int16_t{-1}, int16_t{1}, int16_t{2},
                          int16_t{16384}, int16_t{32766}, int16_t{32767}}) {
            const std::vector<int16_t> buf(touched_pair_loop(n), v);
            for (int normalized : {std::min(32767, 32768 / zq::pair_count(n)), 32767, 1}) {
                SCOPED_TRACE("constant " + std::to_string(v) + ", frame length " +
                             std::to_string(n) + ", normalized " + std::to_string(normalized));
                ASSERT_EQ(searchRMSGain(buf.data(), n, normalized, zq::gReferenceLogVal_sRMS, 1, -6,
                                        zq::table_sRMS),
                          zq_ref::searchRMSGain(buf.data(), n, normalized,
                                                zq::gReferenceLogVal_sRMS, 1, -6, zq::table_sRMS));
            }
        }
    }
    for (int at = 4; at < 24; ++at) {
        for (int extra : {0, 1, 2}) {
            // Pairs 0..3 of mid 16384 bring the sum to 2^30; pair `at` adds `extra`
            // (mid 1 adds 1); the rest alternates quiet pairs and louder ones.
            std::vector<int16_t> buf(2 * 64, 0);
            for (size_t i = 0; i < 4; ++i) buf[2 * i] = buf[2 * i + 1] = 16384;
            if (extra > 0) buf[2 * static_cast<size_t>(at)] = static_cast<int16_t>(2 * extra);
            for (int i = at + 1; i < 64; ++i)
                buf[2 * static_cast<size_t>(i)] = static_cast<int16_t>(i % 3 == 0 ? 3 : 300 * i);
            SCOPED_TRACE("2^30 reached, then +" + std::to_string(extra) + " at pair " +
                         std::to_string(at));
            for (int normalized : {512, 32767}) {
                ASSERT_EQ(searchRMSGain(buf.data(), 128, normalized, zq::gReferenceLogVal_sRMS, 1,
                                        -20, zq::table_sRMS),
                          zq_ref::searchRMSGain(buf.data(), 128, normalized,
                                                zq::gReferenceLogVal_sRMS, 1, -20, zq::table_sRMS));
            }
        }
    }
    // Loud frames of every length up to the largest, where the block-floating-point
    // shift count climbs highest.
    for (int n = 2; n <= 8192; n += g.range(1, 300)) {
        std::vector<int16_t> buf = frame(g, touched_pair_loop(n), 1 + (n % 2) * 3);
        for (int normalized : {std::min(32767, 32768 / zq::pair_count(n)), 32767, 1}) {
            SCOPED_TRACE("frame length " + std::to_string(n) + ", normalized " +
                         std::to_string(normalized));
            ASSERT_EQ(searchRMSGain(buf.data(), n, normalized, zq::gReferenceLogVal_sRMS, 1, -6,
                                    zq::table_sRMS),
                      zq_ref::searchRMSGain(buf.data(), n, normalized, zq::gReferenceLogVal_sRMS, 1,
                                            -6, zq::table_sRMS));
        }
    }
}

TEST(KernelEquivalence, BlockLoopsScalarAndVectorFormsAgree) {
    // The block loops' scalar forms (the build without SIMD, and every tail) against
    // the forms this build uses (SSE2, NEON or the scalar ones), on the same random
    // material, block sizes around the vector width.
    Gen g(9);
    for (int round = 0; round < 40; ++round) {
        const int pairs = g.range(1, 70);
        const int n = 2 * pairs;
        std::vector<int16_t> a(static_cast<size_t>(n) + 8);
        g.samples(a, round);
        std::vector<int16_t> b = a;
        const int16_t gain = round % 2 ? g.i16() : static_cast<int16_t>(g.range(0, 8192));
        SCOPED_TRACE("round " + std::to_string(round) + ", pairs " + std::to_string(pairs) +
                     ", gain " + std::to_string(gain));
        zq::fast::harmonics(a.data(), n, gain);
        zq::fast::harmonics_scalar(b.data(), n, gain);
        ASSERT_EQ(first_difference(a, b), "") << "harmonics";

        std::vector<uint16_t> ma(static_cast<size_t>(pairs)), mb(ma.size());
        zq::fast::pair_magnitudes(a.data(), ma.data(), pairs);
        zq::fast::pair_magnitudes_scalar(a.data(), mb.data(), pairs);
        ASSERT_EQ(ma, mb) << "magnitudes";

        std::vector<int16_t> gains(static_cast<size_t>(pairs));
        for (auto& x : gains)
            x = round % 3 ? g.i16() : static_cast<int16_t>(g.range(-32767, 32767));
        b = a;
        zq::fast::apply_gain_q11(a.data(), gains.data(), pairs);
        zq::fast::apply_gain_q11_scalar(b.data(), gains.data(), pairs);
        ASSERT_EQ(first_difference(a, b), "") << "Q11 gain";
        b = a;
        zq::fast::apply_gain_q15(a.data(), gains.data(), pairs);
        zq::fast::apply_gain_q15_scalar(b.data(), gains.data(), pairs);
        ASSERT_EQ(first_difference(a, b), "") << "Q15 gain";
        // One gain for all (a gain at rest) against that gain in every pair's slot.
        std::fill(gains.begin(), gains.end(), gains.empty() ? int16_t{0} : gains[0]);
        const int16_t g0 = gains.empty() ? int16_t{0} : gains[0];
        b = a;
        zq::fast::apply_gain_q11(a.data(), g0, pairs);
        zq::fast::apply_gain_q11_scalar(b.data(), gains.data(), pairs);
        ASSERT_EQ(first_difference(a, b), "") << "Q11 gain at rest";
        b = a;
        zq::fast::apply_gain_q15(a.data(), g0, pairs);
        zq::fast::apply_gain_q15_scalar(b.data(), gains.data(), pairs);
        ASSERT_EQ(first_difference(a, b), "") << "Q15 gain at rest";

        std::vector<int16_t> xa(static_cast<size_t>(n) + 4), xb(xa.size());
        zq::fast::halve(a.data(), xa.data() + 4, n);
        zq::fast::halve_scalar(a.data(), xb.data() + 4, n);
        ASSERT_EQ(first_difference(xa, xb), "") << "halving";
        for (int k = 0; k < 4; ++k) xa[static_cast<size_t>(k)] = g.i16();
        std::vector<int32_t> fa(static_cast<size_t>(n)), fb(fa.size());
        const int16_t b0 = g.i16(), b1 = g.i16(), b2 = g.i16();
        zq::fast::feedforward(xa.data(), fa.data(), pairs, b0, b1, b2);
        zq::fast::feedforward_scalar(xa.data(), fb.data(), pairs, b0, b1, b2);
        ASSERT_EQ(fa, fb) << "feed-forward";

        // State words plus 32768 as the linear form leaves them, down to INT32_MIN + 32768,
        // with both rounding rails reached.
        for (auto& v : fa) {
            v = g.range(0, 9) == 0 ? (g.u32() & 1 ? INT32_MAX : INT32_MIN + 32768)
                                   : static_cast<int32_t>(g.u32() >> 2) - (1 << 29);
        }
        std::vector<int16_t> oa(static_cast<size_t>(n)), ob(oa.size());
        zq::fast::lowcut_output_biased(fa.data(), oa.data(), n);
        zq::fast::lowcut_output_biased_scalar(fa.data(), ob.data(), n);
        ASSERT_EQ(first_difference(oa, ob), "") << "filter output";
#if ZQ_FAST_SSE2 || ZQ_FAST_NEON
        // The lanes' output from the 32-bit sums, with both residuals' low bits: the same
        // words as sums, both rails reached.
        for (int r = 0; r < 16; r += 5) {
            zq::fast::lowcut_sq_output(fa.data(), r & 3, r >> 2, oa.data(), n);
            zq::fast::lowcut_sq_output_scalar(fa.data(), r & 3, r >> 2, ob.data(), n);
            ASSERT_EQ(first_difference(oa, ob), "") << "filter lanes' output, r " << r;
        }
#endif

        if (pairs >= 8) {
            for (int k = 1; k < 20; k += 3) {
                ASSERT_EQ(zq::fast::mid_power8(a.data(), k),
                          zq::fast::mid_power8_scalar(a.data(), k))
                    << "mid power, shift " << k;
            }
        }
    }
}

// An odd frame runs the work-buffer sample past its last pair through the stages, left
// over from earlier frames. A silent frame of the whole buffer zeroes all of it (the
// gate), so the engine and the reference chain both start from zeros.
void clear_work_buffer() {
    std::vector<int16_t> zeros(8192, 0), sink(8192);
    ZandrelQVInit();
    ZandrelQVConfigAll(zeros.data(), sink.data(), 0, 8192, 2, 0, 6, 0);
    ZandrelQVExe();
}

// The frame call sums the RMS meter's power block by block as the peak smoother leaves
// each block: the sums must be the whole frame's, including a halving of the
// accumulator on the first or last pair of a block.
TEST(KernelEquivalence, RmsPowerSummedBlockByBlock) {
    Gen g(9);
    const auto check = [](const std::vector<int16_t>& buf, int n) {
        const int pairs = zq::pair_count(n);
        zq::RmsPower split;
        for (int at = 0; at < pairs; at += zq::fast::kBlock) {
            zq::rms_power_add(split, buf.data() + 2 * at, std::min(zq::fast::kBlock, pairs - at));
        }
        for (int normalized : {std::min(32767, 32768 / pairs), 32767}) {
            ASSERT_EQ(zq::rms_gain_of_power(split, normalized, zq::gReferenceLogVal_sRMS, 1, -6,
                                            zq::table_sRMS),
                      zq_ref::searchRMSGain(buf.data(), n, normalized, zq::gReferenceLogVal_sRMS, 1,
                                            -6, zq::table_sRMS));
        }
    };
    for (int n : {2, 7, 255, 256, 257, 960, 961, 2048, 8191, 8192}) {
        SCOPED_TRACE("frame length " + std::to_string(n));
        check(frame(g, touched_pair_loop(n), 4), n);
        check(std::vector<int16_t>(touched_pair_loop(n), -32768), n);
    }
    // Four pairs of mid 16384 bring the sum to 2^30; a pair of mid 1 around the block
    // boundary (pair 128) tips it over there.
    for (int at = 124; at < 132; ++at) {
        std::vector<int16_t> buf(2 * 256, 0);
        for (size_t i = 120; i < 124; ++i) buf[2 * i] = buf[2 * i + 1] = 16384;
        buf[2 * static_cast<size_t>(at)] = 2;
        SCOPED_TRACE("tipping pair " + std::to_string(at));
        check(buf, 512);
    }
}

TEST(KernelEquivalence, WholeChainFrameByFrame) {
    Gen g(8);
    for (int mode = 1; mode <= 3; ++mode) {
        for (int clarity : {0, 6}) {
            for (int fl : {2, 7, 961, 960, 8192}) {
                for (int rate : {0, 7}) {
                    SCOPED_TRACE("mode " + std::to_string(mode) + ", clarity " +
                                 std::to_string(clarity) + ", frame length " + std::to_string(fl) +
                                 ", rate " + std::to_string(rate));
                    const size_t in_len = static_cast<size_t>(mode == 1 ? fl / 2 : fl) + 1;
                    std::vector<int16_t> in(in_len), out(in_len, 0x5555), want(in_len, 0x5555);
                    clear_work_buffer();
                    ZandrelQVInit();
                    ZandrelQVConfigAll(in.data(), out.data(), static_cast<int16_t>(rate),
                                       static_cast<int16_t>(fl), static_cast<int16_t>(mode),
                                       static_cast<int16_t>(rate == 0 ? 0 : 6), 6,
                                       static_cast<int16_t>(clarity));
                    zq_ref::Chain p;
                    p.coef = table_row(rate, rate == 0 ? 0 : 6);
                    p.peak = CompMem_QV.stCompParameter;
                    p.rms = stRMSMem.stRMSParameter;
                    p.rms_gain_table = zq::gReferenceLogVal_sRMS;
                    p.rms_log_table = zq::table_sRMS;
                    const int mix = clarity > 0 ? zq::ClarityLevel_tab[clarity - 1] : 0;
                    const int frames = fl >= 960 ? 24 : 160;
                    for (int f = 0; f < frames; ++f) {
                        g.samples(in, f / 10 + mode);
                        if (f % 13 == 12) std::fill(in.begin(), in.end(), 0);
                        ZandrelQVExe();
                        p.frame(in.data(), want.data(), fl, mode, mix);
                        ASSERT_EQ(first_difference(out, want), "") << "frame " << f;
                        ASSERT_EQ(CompMem_QV.stCompParameter.env, p.env) << "frame " << f;
                        ASSERT_EQ(CompMem_QV.stCompParameter.l_gain, p.peak_gain) << "frame " << f;
                        ASSERT_EQ(stRMSMem.stRMSParameter.l_gain, p.rms_gain) << "frame " << f;
                    }
                }
            }
        }
    }
}

TEST(KernelEquivalence, WholeChainFromFilterStatesOutOfTheLinearRange) {
    // The frame's first pass runs the filter, the enhancer and the envelope together in
    // the portable build; a filter block that leaves the linear range, or starts outside
    // it, is filtered again by the primitive steps while the envelope goes on. Filter
    // states at the rails and stored residuals above 32767, with full-scale squares.
    Gen g(10);
    const int32_t residuals[] = {65535, 40000, 32768, -32768, 0};
    for (int fl : {961, 960, 8192, 3}) {
        for (int32_t err : residuals) {
            for (int16_t y0 : {int16_t{32767}, int16_t{-32768}}) {
                SCOPED_TRACE("frame length " + std::to_string(fl) + ", residual " +
                             std::to_string(err) + ", state " + std::to_string(y0));
                const size_t in_len = static_cast<size_t>(fl) + 1;
                std::vector<int16_t> in(in_len), out(in_len, 0x5555), want(in_len, 0x5555);
                clear_work_buffer();
                ZandrelQVInit();
                ZandrelQVConfigAll(in.data(), out.data(), 7, static_cast<int16_t>(fl), 2, 6, 9, 6);
                zq_ref::Chain p;
                p.coef = table_row(7, 6);
                p.peak = CompMem_QV.stCompParameter;
                p.rms = stRMSMem.stRMSParameter;
                p.rms_gain_table = zq::gReferenceLogVal_sRMS;
                p.rms_log_table = zq::table_sRMS;
                zq::Engine e = zq::global_engine();
                for (int ch = 0; ch < 2; ++ch) {
                    const Hist h{{-16384, 16383}, {y0, static_cast<int16_t>(-y0 - 1)}, err};
                    e.eq.psEQ8DataHistory_fixed[ch][0] = h;
                    p.hist[ch][0] = h;
                }
                for (int f = 0; f < 6; ++f) {
                    g.samples(in, f < 3 ? 1 : 4);
                    ZandrelQVExe();
                    p.frame(in.data(), want.data(), fl, 2, zq::ClarityLevel_tab[5]);
                    ASSERT_EQ(first_difference(out, want), "") << "frame " << f;
                    ASSERT_EQ(describe(e.eq.psEQ8DataHistory_fixed[0][0]), describe(p.hist[0][0]))
                        << "frame " << f;
                    ASSERT_EQ(describe(e.eq.psEQ8DataHistory_fixed[1][0]), describe(p.hist[1][0]))
                        << "frame " << f;
                    ASSERT_EQ(CompMem_QV.stCompParameter.env, p.env) << "frame " << f;
                    ASSERT_EQ(CompMem_QV.stCompParameter.l_gain, p.peak_gain) << "frame " << f;
                    ASSERT_EQ(stRMSMem.stRMSParameter.l_gain, p.rms_gain) << "frame " << f;
                }
            }
        }
    }
}

// The primitive steps of one channel of the first pass, the reference's own.
void reference_channel(int16_t* s, int n, const Coef& c, Hist& h) {
    zq_ref::BiquadHist rh{h.x[0], h.x[1], h.y_hi[0], h.y_hi[1], h.roundErr};
    const zq_ref::BiquadCoef rc{c.b0, c.b1, c.b2, c.a1, c.a2};
    for (int i = 0; i < n; ++i)
        s[2 * i] = static_cast<int16_t>(zq_ref::biquad_step(s[2 * i], rc, rh));
    h = Hist{{static_cast<int16_t>(rh.x0), static_cast<int16_t>(rh.x1)},
             {static_cast<int16_t>(rh.y0), static_cast<int16_t>(rh.y1)},
             static_cast<int32_t>(rh.err)};
}

// One frame of the first pass against the three reference kernels in turn, from the
// histories hw (reference) and hg (fast form) and the envelopes env_w and env_g, which
// both sides update; the caller's trace names the case.
void check_shaping_frame(const std::vector<int16_t>& in, int fl, const Coef& c, Hist (&hw)[2][8],
                         Hist (&hg)[2][8], int16_t mix, int32_t att, int32_t dec, int16_t& env_w,
                         int32_t& env_g) {
    const int16_t* curve = &gEnvBasedDRCCurve_PeakComp_QV[64 * 15];
    std::vector<int16_t> want = in, got = in;
    zq_ref::iir_fixed2_QV(want.data(), hw, &c, 0, fl);
    if (mix != 0) zq_ref::addHarmonicsFrm(want.data(), fl, mix);
    zq_ref::EnvelopeTrace trace{};
    zq_ref::searchPeakCompGain_QV(want.data(), fl, &env_w, curve, att, dec, &trace);
    const int32_t mx = zq::fast::shaping_pass(got.data(), fl, c, hg[0][0], hg[1][0],
                                              reference_channel, mix != 0, mix, env_g, att, dec);
    ASSERT_EQ(first_difference(got, want), "");
    ASSERT_EQ(describe(hg[0][0]), describe(hw[0][0]));
    ASSERT_EQ(describe(hg[1][0]), describe(hw[1][0]));
    ASSERT_EQ(env_g, env_w);
    ASSERT_EQ(mx, std::max<int64_t>(0, trace.max));
}

TEST(KernelEquivalence, ShapingPassWhereFilterBlocksLeaveTheLinearRange) {
    // The first pass of the portable build (filter, enhancer and envelope together, the
    // envelope's chain over one block beside the filter's over the next) against the
    // three reference kernels in turn, with coefficients whose state grows without bound
    // (blocks that leave the linear range, and blocks that start outside it with
    // envelope steps still due), over frames of several blocks. The primitive steps the
    // pass falls back to are the reference's own here.
    const Coef coefs[] = {{32767, 32767, 32767, 32767, 32767},
                          {-32768, 0, 0, -32768, -32768},
                          {1, 0, 0, 32767, 0},
                          {16384, -32768, 16384, 32000, -15000},
                          table_row(7, 6)};
    Gen g(11);
    for (const Coef& c : coefs) {
        for (int fl : {3, 256, 257, 258, 259, 700, 961, 8191}) {
            for (int round = 0; round < 4; ++round) {
                const int16_t mix = round % 2 ? int16_t{8192} : int16_t{0};
                const int32_t att = round < 2 ? 1311 : g.range(0, 16383);
                const int32_t dec = round < 2 ? 2 : g.range(0, 32767);
                int16_t env_w = static_cast<int16_t>(g.range(0, 32767));
                int32_t env_g = env_w;
                const std::vector<int16_t> in = frame(g, touched_pair_loop(fl), round + fl);
                Hist hw[2][8] = {}, hg[2][8] = {};
                for (int ch = 0; ch < 2; ++ch) {
                    hw[ch][0] = hg[ch][0] = Hist{
                        {static_cast<int16_t>(g.i16() >> 1), static_cast<int16_t>(g.i16() >> 1)},
                        {g.i16(), g.i16()},
                        g.range(-32768, 65535)};
                }
                SCOPED_TRACE("coefficients " + std::to_string(c.b0) + "/" + std::to_string(c.a1) +
                             ", frame length " + std::to_string(fl) + ", round " +
                             std::to_string(round));
                check_shaping_frame(in, fl, c, hw, hg, mix, att, dec, env_w, env_g);
                if (HasFatalFailure()) return;
            }
        }
    }
}

TEST(KernelEquivalence, ShapingPassFrameAfterFrameFromLinearStates) {
    // The first pass frame after frame from linear states, each frame starting from the
    // state the last one left, in blocks that keep the linear state in registers. Table
    // coefficients stay linear; the growing ones leave the range at some block of a frame,
    // and the rest of that frame goes through the primitive steps. Frame lengths with a
    // short last block and an odd tail pair.
    const Coef coefs[] = {table_row(7, 6), table_row(0, 0), {16000, -32000, 16000, 32000, -15600}};
    Gen g(12);
    for (const Coef& c : coefs) {
        for (int fl : {192, 194, 198, 700, 961, 960, 8192, 8191}) {
            Hist hw[2][8] = {}, hg[2][8] = {};
            int16_t env_w = 0;
            int32_t env_g = 0;
            for (int f = 0; f < 5; ++f) {
                const int16_t mix = f % 2 ? int16_t{8192} : int16_t{0};
                SCOPED_TRACE("coefficients " + std::to_string(c.b0) + "/" + std::to_string(c.a1) +
                             ", frame length " + std::to_string(fl) + ", frame " +
                             std::to_string(f));
                check_shaping_frame(frame(g, touched_pair_loop(fl), f + fl), fl, c, hw, hg, mix,
                                    1311, 2, env_w, env_g);
                if (HasFatalFailure()) return;
            }
        }
    }
}

}  // namespace
