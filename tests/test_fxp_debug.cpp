// SPDX-License-Identifier: MIT
// The debug arithmetic build: the counters of the saturating primitives and of smla16's
// wraps, the range-promise records, and where the kernels saturate. Known values say
// exactly how often each primitive clamps; the low-cut filter saturates its state on the
// full-scale square wave and never wraps its five-term sum with the table's rows, not
// even on full-scale input; programme material at moderate level leaves the filter
// linear; the waveshaper never saturates with its table's mix factors; and a long
// programme-like stream through the whole engine keeps every range promise of the
// kernels. In the other builds the counters do not exist and the tests skip.
#include <gtest/gtest.h>

#include "arch/fxp.h"

#if ZQ_FXP_IMPL == ZQ_FXP_DEBUG

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "test_signals.h"
#include "volumeControl_fixed.h"
#include "zandrel_quelvane.h"

namespace {

using Coef = sEqFilterCoefficients_fixed;
using Hist = sEqBuffer_fixed;

constexpr int32_t kMax = INT32_MAX;
constexpr int32_t kMin = INT32_MIN;

// The clamp and wrap counters of one measured stretch.
struct Clamps {
    uint64_t sat32, qadd, qdadd_double, qdadd_add, smla16_wrap;
    uint64_t total() const { return sat32 + qadd + qdadd_double + qdadd_add + smla16_wrap; }
};
Clamps clamps() {
    const zq::FxpStats& s = zq::fxp_stats();
    return {s.sat32_clamped, s.qadd_clamped, s.qdadd_double_clamped, s.qdadd_add_clamped,
            s.smla16_wrapped};
}
Clamps operator-(const Clamps& a, const Clamps& b) {
    return {a.sat32 - b.sat32, a.qadd - b.qadd, a.qdadd_double - b.qdadd_double,
            a.qdadd_add - b.qdadd_add, a.smla16_wrap - b.smla16_wrap};
}
std::string describe(const Clamps& c) {
    return "sat32 " + std::to_string(c.sat32) + ", qadd " + std::to_string(c.qadd) +
           ", qdadd doubling " + std::to_string(c.qdadd_double) + ", qdadd addition " +
           std::to_string(c.qdadd_add) + ", smla16 wraps " + std::to_string(c.smla16_wrap);
}

// Every range record with a breach, one line each; empty when all promises held.
std::string breaches() {
    std::string out;
    const zq::FxpStats& s = zq::fxp_stats();
    for (int i = 0; i < s.range_count; ++i) {
        const zq::FxpRange& r = s.ranges[i];
        if (r.breaches == 0) continue;
        out += std::string(r.what) + ": " + std::to_string(r.breaches) + " of " +
               std::to_string(r.checks) + " outside " + std::to_string(r.lo) + ".." +
               std::to_string(r.hi) + ", first " + std::to_string(r.first_breach) + ", seen " +
               std::to_string(r.min_seen) + ".." + std::to_string(r.max_seen) + "\n";
    }
    if (s.ranges_dropped != 0) out += "range table full\n";
    return out;
}
uint64_t checks_of(const char* what) {
    const zq::FxpRange* r = zq::fxp_range(what);
    return r == nullptr ? 0 : r->checks;
}

Coef row(int rate, int level) {
    const int16_t* r = LowCutTable[rate][level];
    return Coef{r[0], r[1], r[2], r[3], r[4]};
}

TEST(FxpDebugPrimitives, ClampsAndWrapsCountedPerCall) {
    const struct {
        const char* name;
        std::function<int64_t()> call;
        int64_t want;
        Clamps clamps;
    } cases[] = {
        {"sat32(2^31)", [] { return zq::sat32(int64_t{1} << 31); }, kMax, {1, 0, 0, 0, 0}},
        {"sat32(-2^31-1)", [] { return zq::sat32(int64_t{kMin} - 1); }, kMin, {1, 0, 0, 0, 0}},
        {"sat32(-2^31)", [] { return zq::sat32(kMin); }, kMin, {0, 0, 0, 0, 0}},
        {"qadd(MAX, 1)", [] { return zq::qadd(kMax, 1); }, kMax, {0, 1, 0, 0, 0}},
        {"qadd(MIN, -1)", [] { return zq::qadd(kMin, -1); }, kMin, {0, 1, 0, 0, 0}},
        {"qadd(MAX, 0)", [] { return zq::qadd(kMax, 0); }, kMax, {0, 0, 0, 0, 0}},
        // The one product of two samples whose doubling saturates, exactly once.
        {"dbl_sat(smul16(-32768, -32768))",
         [] { return zq::dbl_sat(zq::smul16(-32768, -32768)); },
         kMax,
         {0, 1, 0, 0, 0}},
        {"dbl_sat(smul16(-32768, 32767))",
         [] { return zq::dbl_sat(zq::smul16(-32768, 32767)); },
         -2147418112,
         {0, 0, 0, 0, 0}},
        {"qdadd(0, 2^30)", [] { return zq::qdadd(0, 1 << 30); }, kMax, {0, 0, 1, 0, 0}},
        {"qdadd(-2^28, 2^30)",
         [] { return zq::qdadd(-(1 << 28), 1 << 30); },
         kMax - (1 << 28),
         {0, 0, 1, 0, 0}},
        {"qdadd(MAX, 1)", [] { return zq::qdadd(kMax, 1); }, kMax, {0, 0, 0, 1, 0}},
        {"qdadd(MAX, 2^30)", [] { return zq::qdadd(kMax, 1 << 30); }, kMax, {0, 0, 1, 1, 0}},
        {"qdadd(MIN, -2^30-1)",
         [] { return zq::qdadd(kMin, -(1 << 30) - 1); },
         kMin,
         {0, 0, 1, 1, 0}},
        {"qdadd(2^29, 2^29)", [] { return zq::qdadd(1 << 29, 1 << 29); }, 3 << 29, {0, 0, 0, 0, 0}},
        // The rounded Q15 product of -32768 and -32768: doubling and tie-up both clamp.
        {"round_q15(smul16(-32768, -32768))",
         [] { return zq::round_q15(zq::smul16(-32768, -32768)); },
         32767,
         {0, 0, 1, 1, 0}},
        {"round_q15(smul16(-32768, 32767))",
         [] { return zq::round_q15(zq::smul16(-32768, 32767)); },
         -32767,
         {0, 0, 0, 0, 0}},
        {"smla16(32767, 32767, MAX)",
         [] { return zq::smla16(32767, 32767, kMax); },
         -1073807360,
         {0, 0, 0, 0, 1}},
        {"smla16(-32768, 32767, MIN)",
         [] { return zq::smla16(-32768, 32767, kMin); },
         int64_t{kMin} - int64_t{32768} * 32767 + (int64_t{1} << 32),
         {0, 0, 0, 0, 1}},
        {"smla16(-32768, -32768, MAX-2^30)",
         [] { return zq::smla16(-32768, -32768, kMax - (1 << 30)); },
         kMax,
         {0, 0, 0, 0, 0}},
        {"smulw16(-1, 1)", [] { return zq::smulw16(-1, 1); }, -1, {0, 0, 0, 0, 0}},
        {"clz32(0)", [] { return zq::clz32(0); }, 32, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zq::fxp_stats_reset();
        EXPECT_EQ(c.call(), c.want);
        EXPECT_EQ(describe(clamps()), describe(c.clamps));
    }
}

TEST(FxpDebugPrimitives, CallsAreCountedAndResetClearsEverything) {
    zq::fxp_stats_reset();
    (void)zq::smul16(3, 4);
    (void)zq::smulw16(1 << 20, 3);
    (void)zq::clz32(5);
    (void)zq::qadd(1, 2);
    (void)zq::qdadd(1, 2);
    (void)zq::smla16(1, 2, 3);
    (void)zq::sat32(7);
    const zq::FxpStats& s = zq::fxp_stats();
    EXPECT_EQ(s.smul16_calls, 1u);
    EXPECT_EQ(s.smulw16_calls, 1u);
    EXPECT_EQ(s.clz32_calls, 1u);
    EXPECT_EQ(s.qadd_calls, 1u);
    EXPECT_EQ(s.qdadd_calls, 1u);
    EXPECT_EQ(s.smla16_calls, 1u);
    EXPECT_EQ(s.sat32_calls, 1u);
    EXPECT_EQ(clamps().total(), 0u);
    zq::fxp_check_range("test.reset", 5, 0, 1);
    zq::fxp_stats_reset();
    EXPECT_EQ(s.smul16_calls, 0u);
    EXPECT_EQ(s.range_count, 0);
    EXPECT_EQ(zq::fxp_range("test.reset"), nullptr);
}

TEST(FxpDebugRanges, BreachesRecordedPerNameWhateverTheLiteralsAddress) {
    zq::fxp_stats_reset();
    // Two copies of one name, as two translation units may hold them.
    static const char name_a[] = "test.env";
    static const char name_b[] = "test.env";
    ASSERT_NE(static_cast<const void*>(name_a), static_cast<const void*>(name_b));
    zq::fxp_check_range(name_a, 100, 0, 32767);
    zq::fxp_check_range(name_b, 32768, 0, 32767);
    zq::fxp_check_range(name_a, -3, 0, 32767);
    zq::fxp_check_range(name_b, 32767, 0, 32767);
    zq::fxp_check_range("test.other", 0, 0, 0);

    const zq::FxpRange* r = zq::fxp_range("test.env");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->checks, 4u);
    EXPECT_EQ(r->breaches, 2u);
    EXPECT_EQ(r->first_breach, 32768);
    EXPECT_EQ(r->min_seen, -3);
    EXPECT_EQ(r->max_seen, 32768);
    EXPECT_EQ(r->lo, 0);
    EXPECT_EQ(r->hi, 32767);
    const zq::FxpRange* o = zq::fxp_range("test.other");
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(o->checks, 1u);
    EXPECT_EQ(o->breaches, 0u);
    EXPECT_EQ(zq::fxp_stats().range_count, 2);
    EXPECT_EQ(zq::fxp_range("test.never"), nullptr);

    // A full table drops new names but keeps counting the known ones.
    static char names[zq::kFxpMaxRanges][16];
    for (int i = 0; i < zq::kFxpMaxRanges; ++i) {
        std::snprintf(names[i], sizeof names[i], "test.n%d", i);
        zq::fxp_check_range(names[i], 1, 0, 0);
    }
    EXPECT_EQ(zq::fxp_stats().range_count, zq::kFxpMaxRanges);
    EXPECT_EQ(zq::fxp_stats().ranges_dropped, 2u);
    zq::fxp_check_range(name_b, 1, 0, 32767);
    EXPECT_EQ(zq::fxp_range("test.env")->checks, 5u);
    zq::fxp_stats_reset();
}

// The low-cut filter one left-channel sample per call (right channel zero, which stays
// zero), with each sample's clamps split by step. From the history the call leaves,
// r = yNew * 65536 + roundErr' is the state word, and the clamps of the rounding steps
// follow from r alone: the state's rounding qadd(r, 0x8000) and the output's
// qdadd(0x8000, r). The remaining qdadd clamps are the state's own (the doubling and
// error-feedback step), the remaining qadd clamps the first doubling of the sum.
struct LowCutTrace {
    std::vector<int16_t> out;
    std::vector<int16_t> state;
    std::vector<uint64_t> state_clamps;   // per sample: clamps of the state step
    std::vector<uint64_t> output_clamps;  // per sample: clamps of the output rounding
    uint64_t first_doubling_clamps = 0;
    uint64_t wraps = 0;
};
LowCutTrace lowcut_trace(const std::vector<int16_t>& left, const Coef& c) {
    LowCutTrace t;
    Hist hist[2][8] = {};
    for (int16_t s : left) {
        int16_t pair[2] = {s, 0};
        const Clamps before = clamps();
        EXPECT_EQ(iir_fixed2_QV(pair, hist, &c, 0, 2), 0);
        const Clamps d = clamps() - before;
        const Hist& h = hist[0][0];
        const int32_t r = zq::wadd32(zq::wshl32(h.y_hi[0], 16), h.roundErr);
        const int64_t twice = 2 * int64_t{r};
        const int64_t twice_sat = twice > kMax ? kMax : (twice < kMin ? kMin : twice);
        const uint64_t round_state = int64_t{r} + 0x8000 > kMax ? 1 : 0;
        const uint64_t round_out =
            (twice != twice_sat ? 1u : 0u) + (twice_sat + 0x8000 > kMax ? 1u : 0u);
        t.out.push_back(pair[0]);
        t.state.push_back(h.y_hi[0]);
        t.output_clamps.push_back(round_out);
        t.state_clamps.push_back(d.qdadd_double + d.qdadd_add - round_out);
        t.first_doubling_clamps += d.qadd - round_state;
        t.wraps += d.smla16_wrap;
    }
    return t;
}

std::vector<int16_t> square(size_t n, size_t half_period) {
    std::vector<int16_t> v(n);
    for (size_t i = 0; i < n; ++i) v[i] = (i / half_period) % 2 == 0 ? 32767 : -32768;
    return v;
}

TEST(FxpDebugLowCut, FullScaleSquareWaveSaturatesTheStateNotTheSum) {
    zq::fxp_stats_reset();
    const LowCutTrace t = lowcut_trace(square(600, 54), row(0, 0));
    // The worked outputs of this run.
    EXPECT_EQ(t.out[0], 32164);
    EXPECT_EQ(t.out[53], -4935);
    EXPECT_EQ(t.out[60], -32246);
    EXPECT_EQ(t.out[109], 2480);
    // The first half period is linear: the filtered value stays within full scale.
    for (size_t i = 0; i < 54; ++i) {
        SCOPED_TRACE("pair " + std::to_string(i));
        EXPECT_EQ(t.state_clamps[i] + t.output_clamps[i], 0u);
    }
    // The first falling edge takes the filtered value past twice full scale: the state
    // clamps at once, and it keeps clamping in the locked oscillation.
    EXPECT_GT(t.state_clamps[54], 0u);
    uint64_t state_clamped = 0;
    for (size_t i = 0; i < t.out.size(); ++i) {
        if (t.state_clamps[i] == 0) continue;
        ++state_clamped;
        SCOPED_TRACE("pair " + std::to_string(i));
        // A clamped state word rounds to the rail (or one above the negative rail, from
        // the residual carried into it).
        EXPECT_TRUE(t.state[i] == 32767 || t.state[i] <= -32767) << t.state[i];
        // The output saturates with it.
        EXPECT_TRUE(t.out[i] == 32767 || t.out[i] == -32768) << t.out[i];
    }
    // The locked oscillation is held up by the clamps: every half period from pair 108
    // on takes the state to the rails again.
    for (size_t start = 108; start + 54 <= t.out.size(); start += 54) {
        uint64_t n = 0;
        for (size_t i = start; i < start + 54; ++i) n += t.state_clamps[i];
        EXPECT_GT(n, 0u) << "no state clamp in pairs " << start << ".." << start + 53;
    }
    EXPECT_GT(state_clamped, 0u);
    EXPECT_EQ(t.first_doubling_clamps, 0u) << "the sum never reaches 2^30";
    EXPECT_EQ(t.wraps, 0u);
    EXPECT_EQ(breaches(), "");
}

TEST(FxpDebugLowCut, ConstantFullScaleInputCycleStaysLinear) {
    // The never-settling residual of a constant full-scale input comes from the rounding
    // of the coefficients, not from saturation: after the onset the state stays far
    // below the rails and nothing clamps.
    for (int16_t v : {int16_t{32767}, int16_t{-32768}}) {
        SCOPED_TRACE("constant " + std::to_string(v));
        zq::fxp_stats_reset();
        const LowCutTrace t = lowcut_trace(std::vector<int16_t>(20000, v), row(0, 0));
        uint64_t state = 0, output = 0;
        for (size_t i = 0; i < t.out.size(); ++i) {
            state += t.state_clamps[i];
            output += t.output_clamps[i];
        }
        EXPECT_EQ(state, 0u);
        EXPECT_EQ(output, 0u);
        EXPECT_EQ(t.wraps, 0u);
        // The residual cycle's outputs.
        int16_t lo = 32767, hi = -32768;
        for (size_t i = 1000; i < t.out.size(); ++i) {
            lo = std::min(lo, t.out[i]);
            hi = std::max(hi, t.out[i]);
        }
        if (v > 0) {
            EXPECT_EQ(lo, -2981);
            EXPECT_EQ(hi, -2977);
        } else {
            EXPECT_EQ(lo, 2977);
            EXPECT_EQ(hi, 2981);
        }
        EXPECT_EQ(breaches(), "");
    }
}

TEST(FxpDebugLowCut, ModerateProgrammeNeverSaturatesAnyRow) {
    const std::vector<int16_t> prog = zq_signals::drifting_programme(48000 * 4, 48000, 16384.0, 11);
    for (int rate = 0; rate < 8; ++rate) {
        for (int level = 0; level < 7; ++level) {
            SCOPED_TRACE("row [" + std::to_string(rate) + "][" + std::to_string(level) + "]");
            zq::fxp_stats_reset();
            std::vector<int16_t> buf(prog);
            Hist hist[2][8] = {};
            const Coef c = row(rate, level);
            for (size_t at = 0; at < buf.size(); at += 960) {
                iir_fixed2_QV(buf.data() + at, hist, &c, 0, 960);
            }
            EXPECT_EQ(describe(clamps()), describe(Clamps{}));
            EXPECT_EQ(breaches(), "");
        }
    }
}

TEST(FxpDebugLowCut, FiveTermSumNeverWrapsWithTableRowsOnFullScaleInput) {
    // Full-scale squares of many periods, full-scale random signs and the alternating
    // Nyquist pattern, through every row, and once more with the row changed between
    // frames: the sum stays within its promised 0.86 * 2^31 and never wraps.
    std::vector<std::vector<int16_t>> inputs;
    for (size_t half : {1u, 2u, 3u, 5u, 8u, 13u, 27u, 54u, 101u, 400u}) {
        inputs.push_back(square(4096, half));
    }
    std::mt19937 rng(5);
    for (int k = 0; k < 4; ++k) {
        std::vector<int16_t> v(8192);
        for (auto& s : v) s = (rng() & 1) ? 32767 : -32768;
        inputs.push_back(v);
    }
    for (int rate = 0; rate < 8; ++rate) {
        for (int level = 0; level < 7; ++level) {
            SCOPED_TRACE("row [" + std::to_string(rate) + "][" + std::to_string(level) + "]");
            zq::fxp_stats_reset();
            const Coef c = row(rate, level);
            for (const auto& in : inputs) {
                // Both channels: the left as given, the right inverted.
                std::vector<int16_t> buf(2 * in.size());
                for (size_t i = 0; i < in.size(); ++i) {
                    buf[2 * i] = in[i];
                    buf[2 * i + 1] = static_cast<int16_t>(-1 - in[i]);
                }
                Hist hist[2][8] = {};
                iir_fixed2_QV(buf.data(), hist, &c, 0, static_cast<int>(buf.size()));
            }
            EXPECT_EQ(zq::fxp_stats().smla16_wrapped, 0u);
            EXPECT_EQ(breaches(), "");
            EXPECT_GT(checks_of("lowcut.sum"), 0u);
        }
    }
    // Rows switched at random between frames of random full-scale input.
    zq::fxp_stats_reset();
    Hist hist[2][8] = {};
    std::vector<int16_t> buf(512);
    for (int frame = 0; frame < 4000; ++frame) {
        const Coef c = row(static_cast<int>(rng() % 8), static_cast<int>(rng() % 7));
        const unsigned pattern = static_cast<unsigned>(rng() % 3);
        for (size_t i = 0; i < buf.size(); ++i) {
            const bool up = pattern == 0 ? (rng() & 1) : pattern == 1 ? (i / 2) % 2 : i < 256;
            buf[i] = up ? 32767 : -32768;
        }
        iir_fixed2_QV(buf.data(), hist, &c, 0, static_cast<int>(buf.size()));
    }
    EXPECT_EQ(zq::fxp_stats().smla16_wrapped, 0u);
    EXPECT_EQ(breaches(), "");
}

TEST(FxpDebugHarmonics, TableMixFactorsNeverSaturate) {
    // Every sample value at every table entry, and at negative mix factors.
    std::vector<int16_t> all(65536);
    for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    for (int g : {1365, 2730, 4096, 5461, 6827, 8192, 0, -1, -8192, -16384, -32768}) {
        SCOPED_TRACE("mix factor " + std::to_string(g));
        zq::fxp_stats_reset();
        std::vector<int16_t> buf(all);
        addHarmonicsFrm(buf.data(), static_cast<int>(buf.size()), g);
        EXPECT_EQ(describe(clamps()), describe(Clamps{}));
        EXPECT_EQ(breaches(), "");
        EXPECT_EQ(checks_of("harmonics.term"), 65536u);
    }
    // Mix factors of 16384 and above make the final addition clamp.
    const struct {
        int g;
        int16_t in, want;
    } sat[] = {{16384, 32767, 32767}, {32767, 24576, 32767}, {32767, -24576, -32768}};
    for (const auto& c : sat) {
        SCOPED_TRACE("mix factor " + std::to_string(c.g) + ", sample " + std::to_string(c.in));
        zq::fxp_stats_reset();
        int16_t pair[2] = {c.in, 0};
        addHarmonicsFrm(pair, 2, c.g);
        EXPECT_EQ(pair[0], c.want);
        EXPECT_EQ(zq::fxp_stats().qdadd_add_clamped, 1u);
    }
    // 16384 with a mix factor of 16384 gives 24576 without any clamp.
    zq::fxp_stats_reset();
    int16_t pair[2] = {16384, 0};
    addHarmonicsFrm(pair, 2, 16384);
    EXPECT_EQ(pair[0], 24576);
    EXPECT_EQ(clamps().total(), 0u);
}

TEST(FxpDebugPeak, EnvelopeAndCurveLookupNeverSaturate) {
    // Factors anywhere in 0..32767 and any envelope in range: the rounded step and the
    // curve interpolation never clamp, for every curve of the table.
    std::mt19937 rng(17);
    for (int curve = 0; curve < 18; ++curve) {
        SCOPED_TRACE("curve " + std::to_string(curve));
        zq::fxp_stats_reset();
        for (int frame = 0; frame < 60; ++frame) {
            std::vector<int16_t> buf(64);
            for (auto& s : buf) s = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
            int16_t env = static_cast<int16_t>(rng() % 32768);
            searchPeakCompGain_QV(buf.data(), 64, &env, &gEnvBasedDRCCurve_PeakComp_QV[64 * curve],
                                  static_cast<int>(rng() % 16384), static_cast<int>(rng() % 32768));
        }
        EXPECT_EQ(describe(clamps()), describe(Clamps{}));
    }
    // The worked first pair: (-32768, 0) from env 0 at rise 1311 gives 1311.
    zq::fxp_stats_reset();
    int16_t pair[2] = {-32768, 0};
    int16_t env = 0;
    searchPeakCompGain_QV(pair, 2, &env, &gEnvBasedDRCCurve_PeakComp_QV[64 * 9], 1311, 2);
    EXPECT_EQ(env, 1311);
    EXPECT_EQ(clamps().total(), 0u);
    EXPECT_EQ(breaches(), "");
}

TEST(FxpDebugPeak, AppliedGainSaturatesOnlyPastFullScale) {
    const struct {
        const char* name;
        int16_t g, in, want;
        bool clamps;
    } cases[] = {
        {"g 4096, 32767", 4096, 32767, 32767, true},
        {"g 4096, -32768", 4096, -32768, -32768, true},
        {"g 4095, 16384", 4095, 16384, 32760, false},
        {"g 2048, 32767", 2048, 32767, 32767, false},
        {"g 2048, -32768", 2048, -32768, -32768, false},
        {"g 1024, -3", 1024, -3, -1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int16_t pair[2] = {c.in, c.in};
        // Gain word at the target: the step is 0 and the applied gain is its high half.
        int32_t gain = c.g * 65536;
        zq::fxp_stats_reset();
        SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(pair, 2, gain, 271, 68, &gain, 0x7fff);
        EXPECT_EQ(pair[0], c.want);
        EXPECT_EQ(pair[1], c.want);
        EXPECT_EQ(clamps().total() > 0, c.clamps) << describe(clamps());
    }
}

TEST(FxpDebugRms, WorkedLevelsClampOnlyOnTheFullScaleMid) {
    // Constant frames: the mid of two -32768 samples is -32768, the one square whose
    // doubling saturates, once per pair; the power word's doubling clamps only when the
    // accumulator is exactly 2^30; no other step of the meter or the gain law clamps.
    const struct {
        int16_t value;
        int fl, normalized, threshold, tilt;
        int32_t want;
        uint64_t qadd_clamps;
    } cases[] = {
        {-32768, 2, 32767, -6, 1, 0x4C5E5E7A, 1},
        {-32768, 2, 32767, -6, 0, 0x2D6AA52A, 1},
        {-32768, 3, 32767, -6, 1, 0x401F85B2, 2},
        // 1024 squares of 16384 sum to exactly 2^30 in the accumulator, whose doubling
        // is held at 0x7FFFFFFF.
        {16384, 2048, 32, -6, 1, 0x6C0553D6, 1},
        {10000, 480, 136, -20, 1, 0x3DC789B2, 0},
        {10000, 480, 136, -6, 1, 0x7FFF0000, 0},
        {0, 480, 136, -6, 1, 0x7FFF0000, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("value " + std::to_string(c.value) + ", frame length " + std::to_string(c.fl) +
                     ", threshold " + std::to_string(c.threshold) + ", tilt " +
                     std::to_string(c.tilt));
        std::vector<int16_t> frame(static_cast<size_t>(c.fl + 1), c.value);
        zq::fxp_stats_reset();
        EXPECT_EQ(searchRMSGain(frame.data(), c.fl, c.normalized, zq::gReferenceLogVal_sRMS, c.tilt,
                                c.threshold, zq::table_sRMS),
                  c.want);
        EXPECT_EQ(describe(clamps()), describe(Clamps{0, c.qadd_clamps, 0, 0, 0}));
        EXPECT_EQ(breaches(), "");
    }
}

// The engine configured as a host does it, on the library's own records.
void configure(int16_t* in, int16_t* out, int rate, int fl, int mode, int low_cut, int gain,
               int clarity) {
    ZandrelQVInit();
    ZandrelQVConfigAll(in, out, static_cast<int16_t>(rate), static_cast<int16_t>(fl),
                       static_cast<int16_t>(mode), static_cast<int16_t>(low_cut),
                       static_cast<int16_t>(gain), static_cast<int16_t>(clarity));
}

TEST(FxpDebugEngine, WorkedFramesThroughTheChainClampNothing) {
    int16_t in[8], out[8];
    configure(in, out, 0, 8, 2, 0, 6, 6);
    const struct {
        int16_t in[8];
        int16_t want[8];
    } frames[] = {
        {{8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000}, {1, -1, 6, -6, 12, -12, 21, -21}},
        {{8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000},
         {31, -31, 42, -42, 55, -55, 69, -69}},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    zq::fxp_stats_reset();
    for (size_t f = 0; f < 3; ++f) {
        SCOPED_TRACE("frame " + std::to_string(f + 1));
        std::memcpy(in, frames[f].in, sizeof in);
        ASSERT_EQ(ZandrelQVExe(), 0);
        for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], frames[f].want[i]) << "index " << i;
    }
    EXPECT_EQ(describe(clamps()), describe(Clamps{}));
    EXPECT_EQ(breaches(), "");
}

TEST(FxpDebugEngine, LongProgrammeKeepsEveryRangePromise) {
    // A minute of programme in several settings, frames of host-like lengths, with
    // settings changed between frames: no kernel's range promise breaks, and the filter's
    // five-term sum never wraps. Every hook on the path runs.
    const struct {
        int rate_index, rate_hz, fl, mode, low_cut, gain, clarity;
        double peak;
    } runs[] = {
        {0, 48000, 960, 2, 1, 6, 0, 16384.0},   {1, 44100, 882, 3, 0, 9, 6, 32767.0},
        {7, 8000, 160, 1, 6, -9, 3, 32767.0},   {5, 16000, 640, 2, 3, 1, 1, 8192.0},
        {2, 32000, 8192, 2, 2, -1, 4, 32767.0}, {4, 22050, 441, 2, 5, 0, 2, 24000.0},
    };
    const char* hooks[] = {"lowcut.sum",    "lowcut.residual", "harmonics.term", "peak.env",
                           "peak.rise",     "rms.power",       "rms.log2",       "rms.excess_db",
                           "smoother.gain", "smoother.target"};
    zq::fxp_stats_reset();
    uint32_t seed = 100;
    for (const auto& r : runs) {
        SCOPED_TRACE("rate index " + std::to_string(r.rate_index) + ", frame length " +
                     std::to_string(r.fl) + ", mode " + std::to_string(r.mode));
        const std::vector<int16_t> prog = zq_signals::drifting_programme(
            static_cast<size_t>(r.rate_hz) * 10, r.rate_hz, r.peak, seed++);
        std::vector<int16_t> in(8192), out(8192);
        configure(in.data(), out.data(), r.rate_index, r.fl, r.mode, r.low_cut, r.gain, r.clarity);
        const size_t pairs = static_cast<size_t>(r.fl / 2);
        size_t frame = 0;
        for (size_t at = 0; at + 2 * pairs <= prog.size(); at += 2 * pairs, ++frame) {
            for (size_t i = 0; i < pairs; ++i) {
                const int16_t l = prog[at + 2 * i], rr = prog[at + 2 * i + 1];
                if (r.mode == 1) {
                    in[i] = l;
                } else if (r.mode == 2) {
                    in[2 * i] = l;
                    in[2 * i + 1] = rr;
                } else {
                    in[i] = l;
                    in[pairs + i] = rr;
                }
            }
            ASSERT_EQ(ZandrelQVExe(), 0);
            // Now and then a setting changes between frames, as a host's user would.
            if (frame % 97 == 96) ZandrelQVGainConfig(static_cast<int16_t>(frame % 19) - 9);
            if (frame % 131 == 130) ZandrelQVClarityLevelConfig(static_cast<int16_t>(frame % 7));
            if (frame % 173 == 172) ZandrelQVLowCutConfig(static_cast<int16_t>(frame % 7));
        }
    }
    EXPECT_EQ(breaches(), "");
    EXPECT_EQ(zq::fxp_stats().smla16_wrapped, 0u);
    for (const char* h : hooks) {
        SCOPED_TRACE(h);
        EXPECT_GT(checks_of(h), 0u) << "the hook never ran";
    }
}

}  // namespace

#else

TEST(FxpDebug, NeedsTheDebugArithmeticBuild) {
    GTEST_SKIP() << "the counters exist only in the fxp-debug build (ZQ_FXP_DEBUG=ON)";
}

#endif
