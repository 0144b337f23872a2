// SPDX-License-Identifier: MIT
// The low-cut filter: every entry of LowCutTable against the Butterworth design rule in
// double precision and the telling rows typed in, and iir_fixed2_QV bit for bit on
// the worked numbers (three full-scale samples with the history they leave, the slot
// it may touch, the never-settling residual of a constant full-scale input, the locked
// oscillation of a full-scale square wave) and against the int64_t reference
// recurrence on random input, coefficients and history. The samples each frame length
// covers are in test_pair_count.cpp, with the other kernels'.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ref/ref_model.h"
#include "table_rules.h"
#include "volumeControl_fixed.h"
#include "zandrel_quelvane.h"

namespace {

using Coef = sEqFilterCoefficients_fixed;
using Hist = sEqBuffer_fixed;

Coef row(int rate, int level) {
    const int16_t* r = LowCutTable[rate][level];
    return Coef{r[0], r[1], r[2], r[3], r[4]};
}

std::string describe(const Hist& h) {
    return "x={" + std::to_string(h.x[0]) + "," + std::to_string(h.x[1]) + "} y_hi={" +
           std::to_string(h.y_hi[0]) + "," + std::to_string(h.y_hi[1]) +
           "} roundErr=" + std::to_string(h.roundErr);
}
std::string describe(const Coef& c) {
    return std::to_string(c.b0) + " " + std::to_string(c.b1) + " " + std::to_string(c.b2) + " " +
           std::to_string(c.a1) + " " + std::to_string(c.a2);
}

zq_ref::BiquadCoef to_ref(const Coef& c) { return {c.b0, c.b1, c.b2, c.a1, c.a2}; }

// Reports the first differing sample of two buffers.
::testing::AssertionResult same_samples(const std::vector<int16_t>& got,
                                        const std::vector<int16_t>& want) {
    if (got.size() != want.size()) {
        return ::testing::AssertionFailure() << "sizes " << got.size() << " vs " << want.size();
    }
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure() << "first difference at index " << i << ": got "
                                                 << got[i] << ", want " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// The filter as the reference model runs it (zq_ref::iir_fixed2_QV).
void ref_filter(std::vector<int16_t>& buf, Hist (&hist)[2][8], const Coef& c, int slot, int fl) {
    zq_ref::iir_fixed2_QV(buf.data(), hist, &c, slot, fl);
}

TEST(LowCutTable, EveryEntryFollowsTheDesignRule) {
    for (int rate = 0; rate < 8; ++rate) {
        for (int level = 0; level < 7; ++level) {
            const zq_rules::Biquad b = zq_rules::lowcut_row(rate, level);
            const Coef want{b.b0, b.b1, b.b2, b.a1, b.a2};
            SCOPED_TRACE("rate index " + std::to_string(rate) + ", level " + std::to_string(level));
            EXPECT_EQ(describe(row(rate, level)), describe(want));
        }
    }
}

TEST(LowCutTable, TellingRows) {
    const struct {
        int rate, level;
        Coef want;
    } rows[] = {
        {0, 0, {16083, -32167, 16083, 32161, -15788}},
        {0, 1, {16009, -32018, 16009, 32010, -15643}},
        {1, 0, {16057, -32114, 16057, 32108, -15737}},
        {5, 3, {14866, -29733, 14866, 29592, -13490}},
        {7, 6, {12404, -24808, 12404, 23826, -9405}},
        {7, 0, {14661, -29323, 14661, 29141, -13120}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE("rate index " + std::to_string(r.rate) + ", level " + std::to_string(r.level));
        EXPECT_EQ(describe(row(r.rate, r.level)), describe(r.want));
    }
    // Same fc/fs, same row: 300 Hz at 48000 Hz and 200 Hz at 32000 Hz.
    EXPECT_EQ(describe(row(0, 2)), describe(row(2, 0)));
    // The first row passes -1/11 of a constant input; the second cancels it.
    const Coef a = row(0, 0);
    EXPECT_EQ(a.b0 + a.b1 + a.b2, -1);
    EXPECT_EQ(16384 - a.a1 - a.a2, 11);
    const Coef b = row(0, 1);
    EXPECT_EQ(b.b1, -2 * b.b0);
}

TEST(LowCutFilter, ThreeFullScaleSamplesFromClearedHistory) {
    EQintStruct eq{};
    const Coef c = row(0, 0);
    int16_t buf[6] = {32767, -32768, 32767, -32768, 32767, -32768};
    EXPECT_EQ(iir_fixed2_QV(buf, eq.psEQ8DataHistory_fixed, &c, 0, 6), 0);
    const std::vector<int16_t> want = {32164, -32166, 30970, -30972, 29797, -29799};
    EXPECT_TRUE(same_samples(std::vector<int16_t>(buf, buf + 6), want));

    Hist left{{16383, 16383}, {14899, 15485}, -32156};
    Hist right{{-16384, -16384}, {-14899, -15486}, -30900};
    EXPECT_EQ(describe(eq.psEQ8DataHistory_fixed[0][0]), describe(left));
    EXPECT_EQ(describe(eq.psEQ8DataHistory_fixed[1][0]), describe(right));
}

// Fills every history record with values of its own.
void fill_distinct(Hist (&hist)[2][8]) {
    for (int ch = 0; ch < 2; ++ch) {
        for (int s = 0; s < 8; ++s) {
            const int k = 16 * ch + s;
            hist[ch][s] =
                Hist{{static_cast<int16_t>(100 * k + 1), static_cast<int16_t>(-37 * k)},
                     {static_cast<int16_t>(250 * k - 3000), static_cast<int16_t>(211 * k - 2500)},
                     13 * k - 100};
        }
    }
}

TEST(LowCutFilter, OnlyTheSlotsRecordsChange) {
    const Coef c = row(6, 4);
    for (int slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        EQintStruct eq{};
        fill_distinct(eq.psEQ8DataHistory_fixed);
        Hist before[2][8];
        std::memcpy(before, eq.psEQ8DataHistory_fixed, sizeof before);
        Hist want[2][8];
        std::memcpy(want, before, sizeof want);
        std::vector<int16_t> buf = {9000, -9000, 12000, 3000, -15000, 700, 4, -4};
        std::vector<int16_t> want_buf(buf);
        ref_filter(want_buf, want, c, slot, 8);
        const Coef c_copy = c;

        EXPECT_EQ(iir_fixed2_QV(buf.data(), eq.psEQ8DataHistory_fixed, &c_copy, slot, 8), 0);
        EXPECT_TRUE(same_samples(buf, want_buf));
        EXPECT_EQ(describe(c_copy), describe(c)) << "the coefficient record is read only";
        for (int ch = 0; ch < 2; ++ch) {
            for (int s = 0; s < 8; ++s) {
                SCOPED_TRACE("record [" + std::to_string(ch) + "][" + std::to_string(s) + "]");
                EXPECT_EQ(describe(eq.psEQ8DataHistory_fixed[ch][s]), describe(want[ch][s]));
                if (s != slot) {
                    EXPECT_EQ(describe(eq.psEQ8DataHistory_fixed[ch][s]), describe(before[ch][s]));
                }
            }
        }
    }
}

TEST(LowCutFilter, SlotOutsideTheHistoryIsRefused) {
    // Guards on both sides catch a write just outside the history array.
    struct Guarded {
        Hist before[2][8];
        Hist hist[2][8];
        Hist after[2][8];
    };
    const Coef c = row(0, 0);
    for (int slot : {-1, 8, 9, -8, 16, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE("slot " + std::to_string(slot));
        Guarded g;
        fill_distinct(g.before);
        fill_distinct(g.hist);
        fill_distinct(g.after);
        Guarded untouched;
        std::memcpy(&untouched, &g, sizeof g);
        int16_t buf[4] = {1000, -1000, 2000, -2000};
        EXPECT_EQ(iir_fixed2_QV(buf, g.hist, &c, slot, 4), -1);
        EXPECT_EQ(std::memcmp(&g, &untouched, sizeof g), 0) << "history touched";
        EXPECT_EQ(buf[0], 1000);
        EXPECT_EQ(buf[1], -1000);
        EXPECT_EQ(buf[2], 2000);
        EXPECT_EQ(buf[3], -2000);
    }
}

struct State {
    int16_t x0, x1, y0, y1;
    int32_t err;
    bool operator==(const State& o) const {
        return x0 == o.x0 && x1 == o.x1 && y0 == o.y0 && y1 == o.y1 && err == o.err;
    }
};
State state_of(const Hist& h) { return State{h.x[0], h.x[1], h.y_hi[0], h.y_hi[1], h.roundErr}; }

// Runs a constant on each channel one sample at a time, recording the state after
// every sample and every output.
struct ConstantRun {
    std::vector<State> state[2];
    std::vector<int16_t> out[2];
};
ConstantRun run_constant(const Coef& c, int16_t left, int16_t right, int samples) {
    ConstantRun r;
    EQintStruct eq{};
    for (int n = 0; n < samples; ++n) {
        int16_t pair[2] = {left, right};
        iir_fixed2_QV(pair, eq.psEQ8DataHistory_fixed, &c, 0, 2);
        for (int ch = 0; ch < 2; ++ch) {
            r.out[ch].push_back(pair[ch]);
            r.state[ch].push_back(state_of(eq.psEQ8DataHistory_fixed[ch][0]));
        }
    }
    return r;
}

TEST(LowCutFilter, ConstantFullScaleNeverSettlesWhenTapsDoNotCancel) {
    const ConstantRun r = run_constant(row(0, 0), 32767, -32768, 27000);
    const struct {
        const char* name;
        int ch;
        size_t from;  // a sample inside the cycle
        size_t period;
        int16_t lo, hi;
    } cycles[] = {{"32767", 0, 400, 6204, -2981, -2977}, {"-32768", 1, 15000, 11583, 2977, 2981}};
    for (const auto& k : cycles) {
        SCOPED_TRACE(std::string("constant ") + k.name);
        const std::vector<State>& s = r.state[k.ch];
        ASSERT_GT(s.size(), k.from + k.period);
        // The state comes back after exactly one period and at no earlier sample.
        EXPECT_TRUE(s[k.from + k.period] == s[k.from]);
        size_t earlier = 0;
        for (size_t p = 1; p < k.period; ++p) {
            if (s[k.from + p] == s[k.from]) {
                earlier = p;
                break;
            }
        }
        EXPECT_EQ(earlier, 0u) << "state repeats after " << earlier << " samples";
        int16_t lo = 32767, hi = -32768;
        for (size_t n = k.from; n < k.from + k.period; ++n) {
            lo = std::min(lo, r.out[k.ch][n]);
            hi = std::max(hi, r.out[k.ch][n]);
        }
        EXPECT_EQ(lo, k.lo);
        EXPECT_EQ(hi, k.hi);
    }
}

TEST(LowCutFilter, ConstantFullScaleSettlesWhenTapsCancel) {
    const ConstantRun r = run_constant(row(0, 1), 32767, -32768, 3000);
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch == 0 ? "constant 32767" : "constant -32768");
        const int16_t want = ch == 0 ? -1 : 1;
        for (size_t n = 1000; n < 3000; ++n) {
            ASSERT_EQ(r.out[ch][n], want) << "sample " << n;
            ASSERT_TRUE(r.state[ch][n] == r.state[ch][999]) << "state moves at sample " << n;
        }
    }
}

// Left channel: 54 pairs of 32767, 54 of -32768, and so on; right channel zero.
std::vector<int16_t> square_wave(int pairs) {
    std::vector<int16_t> buf(static_cast<size_t>(2 * pairs), 0);
    for (int i = 0; i < pairs; ++i) {
        buf[static_cast<size_t>(2 * i)] = (i / 54) % 2 == 0 ? 32767 : -32768;
    }
    return buf;
}

TEST(LowCutFilter, FullScaleSquareWaveLocksIntoOppositeSign) {
    const std::vector<int16_t> in = square_wave(600);
    std::vector<int16_t> buf(in);
    EQintStruct eq{};
    const Coef c = row(0, 0);
    ASSERT_EQ(iir_fixed2_QV(buf.data(), eq.psEQ8DataHistory_fixed, &c, 0, 1200), 0);
    auto L = [&](int pair) { return buf[static_cast<size_t>(2 * pair)]; };

    EXPECT_EQ(L(0), 32164);
    EXPECT_EQ(L(53), -4935);
    for (int p = 54; p <= 59; ++p) EXPECT_EQ(L(p), -32768) << "pair " << p;
    EXPECT_EQ(L(60), -32246);
    EXPECT_LE(L(67), 0) << "the sign turns at pair 68";
    for (int p = 68; p <= 107; ++p) EXPECT_GT(L(p), 0) << "pair " << p;
    for (int p = 88; p <= 108; ++p) EXPECT_EQ(L(p), 32767) << "pair " << p;
    EXPECT_EQ(L(109), 2480);
    for (int p = 110; p <= 161; ++p) EXPECT_EQ(L(p), -32768) << "pair " << p;
    for (int p = 165; p <= 216; ++p) EXPECT_EQ(L(p), 32767) << "pair " << p;
    int opposite = 0;
    for (int p = 108; p < 600; ++p) {
        const int16_t x = in[static_cast<size_t>(2 * p)];
        if ((L(p) > 0 && x < 0) || (L(p) < 0 && x > 0)) ++opposite;
    }
    EXPECT_EQ(opposite, 472);
    for (int p = 0; p < 600; ++p) {
        ASSERT_EQ(buf[static_cast<size_t>(2 * p + 1)], 0) << "right channel, pair " << p;
    }

    // The same signal cut into frames of varying even length, history carried.
    std::vector<int16_t> framed(in);
    EQintStruct eq2{};
    std::mt19937 gen(7);
    for (size_t at = 0; at < framed.size();) {
        size_t len = 2 * (1 + gen() % 40);
        if (at + len > framed.size()) len = framed.size() - at;
        iir_fixed2_QV(framed.data() + at, eq2.psEQ8DataHistory_fixed, &c, 0, static_cast<int>(len));
        at += len;
    }
    EXPECT_TRUE(same_samples(framed, buf));
    EXPECT_EQ(describe(eq2.psEQ8DataHistory_fixed[0][0]),
              describe(eq.psEQ8DataHistory_fixed[0][0]));
}

TEST(LowCutFilter, FiveTermSumWrapsWithArbitraryCoefficients) {
    // All five weights 32767 on a history of 32767s and the input 32767 (halved to
    // 16383): the sum 4831526917 leaves the 32-bit range and wraps to 536559621.
    // Doubled twice that is r = 2146238484: the state rounds to 32749 with residual 20,
    // and the output saturates at 32767. A saturating sum would give the state 32767.
    EQintStruct eq{};
    eq.psEQ8DataHistory_fixed[0][0] = Hist{{32767, 32767}, {32767, 32767}, 0};
    const Coef c{32767, 32767, 32767, 32767, 32767};
    int16_t buf[2] = {32767, 0};
    ASSERT_EQ(iir_fixed2_QV(buf, eq.psEQ8DataHistory_fixed, &c, 0, 2), 0);
    EXPECT_EQ(buf[0], 32767);
    EXPECT_EQ(describe(eq.psEQ8DataHistory_fixed[0][0]),
              describe(Hist{{16383, 32767}, {32749, 32767}, 20}));
}

TEST(LowCutFilter, MatchesReferenceOnRandomInputAndHistory) {
    std::mt19937 gen(99);
    auto any16 = [&] { return static_cast<int16_t>(static_cast<uint16_t>(gen())); };
    for (int round = 0; round < 400; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Table rows with any history the recurrence can leave, and arbitrary
        // coefficients with arbitrary history, where the sum wraps.
        const bool table = round % 2 == 0;
        const Coef c = table ? row(static_cast<int>(gen() % 8), static_cast<int>(gen() % 7))
                             : Coef{any16(), any16(), any16(), any16(), any16()};
        EQintStruct eq{};
        const int slot = static_cast<int>(gen() % 8);
        for (int ch = 0; ch < 2; ++ch) {
            Hist& h = eq.psEQ8DataHistory_fixed[ch][slot];
            h.x[0] = static_cast<int16_t>(any16() >> 1);
            h.x[1] = static_cast<int16_t>(any16() >> 1);
            h.y_hi[0] = any16();
            h.y_hi[1] = any16();
            h.roundErr =
                table ? static_cast<int32_t>(gen() % 98304) - 32768 : static_cast<int32_t>(gen());
        }
        const int fl = static_cast<int>(gen() % 300) - 10;
        std::vector<int16_t> buf(600);
        const int shape = static_cast<int>(gen() % 3);
        for (auto& s : buf) {
            s = shape == 0   ? any16()
                : shape == 1 ? (gen() % 2 ? 32767 : -32768)
                             : static_cast<int16_t>(any16() >> 6);
        }
        std::vector<int16_t> want(buf);
        Hist want_hist[2][8];
        std::memcpy(want_hist, eq.psEQ8DataHistory_fixed, sizeof want_hist);
        ref_filter(want, want_hist, c, slot, fl);
        ASSERT_EQ(iir_fixed2_QV(buf.data(), eq.psEQ8DataHistory_fixed, &c, slot, fl), 0);
        ASSERT_TRUE(same_samples(buf, want));
        for (int ch = 0; ch < 2; ++ch) {
            ASSERT_EQ(describe(eq.psEQ8DataHistory_fixed[ch][slot]), describe(want_hist[ch][slot]));
        }
    }
}

// With the table's coefficients the five-term sum stays below 0.86 * 2^31 in
// magnitude, so the kernel's wrapping adds never wrap: checked on the signals that
// drive the state hardest (full-scale constants, square waves of several periods,
// random full-scale signs), with coefficients changed midway.
TEST(LowCutFilter, TableRowsKeepTheSumInRange) {
    const double limit = 0.86 * 2147483648.0;
    std::mt19937 gen(5);
    for (int rate = 0; rate < 8; ++rate) {
        for (int level = 0; level < 7; ++level) {
            SCOPED_TRACE("rate index " + std::to_string(rate) + ", level " + std::to_string(level));
            double worst = 0;
            for (int kind = 0; kind < 5; ++kind) {
                zq_ref::BiquadHist h{0, 0, 0, 0, 0};
                for (int n = 0; n < 4000; ++n) {
                    const int half = kind == 0 ? 1 << 30 : kind == 1 ? 54 : kind == 2 ? 7 : 200;
                    int64_t s = (n / half) % 2 == 0 ? 32767 : -32768;
                    if (kind == 4) s = gen() % 2 ? 32767 : -32768;
                    const Coef c = n < 2000 ? row(rate, level) : row((rate + 3) % 8, 6 - level);
                    int64_t sum = 0;
                    zq_ref::biquad_step(s, to_ref(c), h, &sum);
                    worst = std::max(worst, static_cast<double>(sum < 0 ? -sum : sum));
                }
            }
            EXPECT_LT(worst, limit);
        }
    }
}

}  // namespace
