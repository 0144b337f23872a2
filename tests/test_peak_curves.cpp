// SPDX-License-Identifier: MIT
// The peak compressor's 18 gain curves: every entry re-derived from the design rule
// in double precision, four curves typed out in full, the entries on the 2:1 segment
// of the limiting curves, and the facts per curve (entry 0, how many entries hold the
// silence gain, entry 63, the overall range) that a wrong rule or a shifted row breaks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "table_rules.h"
#include "zandrel_quelvane.h"

namespace {

const int16_t* curve(int k) { return &gEnvBasedDRCCurve_PeakComp_QV[64 * k]; }

// Compares a run of entries of curve k from entry `first` on; reports the first mismatch.
void expect_entries(int k, int first, const std::vector<int>& want) {
    SCOPED_TRACE("curve " + std::to_string(k));
    for (size_t j = 0; j < want.size(); ++j) {
        const int i = first + static_cast<int>(j);
        if (curve(k)[i] != want[j]) {
            ADD_FAILURE() << "first differing entry " << i << ": got " << curve(k)[i] << ", want "
                          << want[j];
            return;
        }
    }
}

std::vector<int> run_of(int value, int count) {
    return std::vector<int>(static_cast<size_t>(count), value);
}
std::vector<int> cat(std::vector<int> a, const std::vector<int>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(PeakCurves, EveryEntryFollowsTheRule) {
    for (int k = 0; k < zq_rules::kCurves; ++k) {
        for (int i = 0; i < zq_rules::kCurveLen; ++i) {
            const int want = zq_rules::curve_entry(k, i);
            if (curve(k)[i] != want) {
                ADD_FAILURE() << "curve " << k << ", first differing entry " << i << ": got "
                              << curve(k)[i] << ", want " << want;
                break;
            }
        }
    }
}

// The rounding of the rule is stable: no exact value lies within 0.0003 of a tie, so
// a different libm cannot flip an entry.
TEST(PeakCurves, RuleValuesStayClearOfRoundingTies) {
    for (int k = 0; k < zq_rules::kCurves; ++k) {
        for (int i = 1; i < zq_rules::kCurveLen; ++i) {
            const double L = 20.0 * std::log10(i / 63.0);
            const double v = 2048.0 * std::pow(10.0, (zq_rules::curve_out_db(k, L) - L) / 20.0);
            const double frac = v - std::floor(v);
            EXPECT_GT(std::fabs(frac - 0.5), 0.0003)
                << "curve " << k << " entry " << i << ": " << v;
        }
    }
}

TEST(PeakCurves, CheckRowsTypedOut) {
    expect_entries(
        0, 0,
        cat(run_of(2048, 23),
            {1990, 1907, 1831, 1761, 1696, 1635, 1579, 1526, 1477, 1431, 1387, 1346, 1308, 1272,
             1237, 1205, 1174, 1144, 1117, 1090, 1065, 1040, 1017, 995,  974,  954,  934,  916,
             898,  880,  864,  848,  832,  817,  803,  789,  776,  763,  750,  738,  727}));
    expect_entries(9, 0,
                   cat(run_of(2298, 51), {2265, 2233, 2201, 2170, 2141, 2112, 2084, 2057, 2031,
                                          2005, 1981, 1957, 1933}));
    expect_entries(
        14, 0,
        cat(run_of(4086, 23),
            {4003, 3882, 3769, 3664, 3565, 3473, 3386, 3304, 3227, 3154, 3084, 3018, 2956, 2896,
             2840, 2785, 2734, 2684, 2637, 2591, 2548, 2506, 2465, 2426, 2389, 2353, 2318, 2285,
             2252, 2221, 2191, 2161, 2133, 2105, 2078, 2052, 2027, 2003, 1979, 1956, 1933}));
    expect_entries(
        17, 0,
        cat(run_of(5772, 20), {5761, 5622, 5493, 5296, 5075, 4872, 4685, 4511, 4350, 4200, 4060,
                               3929, 3806, 3691, 3583, 3480, 3384, 3292, 3205, 3123, 3045, 2971,
                               2900, 2833, 2768, 2707, 2648, 2592, 2538, 2486, 2436, 2388, 2342,
                               2298, 2256, 2215, 2175, 2137, 2100, 2065, 2030, 1997, 1965, 1933}));
}

// Between -G-1 and -G dB the limiting curves run 2:1; a hard knee at -0.5 dB would
// give other values (4511 instead of 4419 at curve 15, entry 27).
TEST(PeakCurves, TwoToOneSegmentOfTheLimitingCurves) {
    expect_entries(15, 26, {4503, 4419, 4339});
    expect_entries(16, 23, {5071, 4965, 4864});
    expect_entries(17, 20, {5761, 5622, 5493});
}

TEST(PeakCurves, FactsPerCurve) {
    struct Row {
        int entry0, equal_to_entry0, entry63;
    };
    const Row rows[18] = {
        {2048, 23, 727},  {2048, 26, 815},  {2048, 29, 915},  {2048, 32, 1026}, {2048, 36, 1152},
        {2048, 40, 1292}, {2048, 45, 1450}, {2048, 51, 1627}, {2048, 57, 1825}, {2298, 51, 1933},
        {2578, 40, 1933}, {2893, 32, 1933}, {3246, 29, 1933}, {3642, 26, 1933}, {4086, 23, 1933},
        {4585, 26, 1933}, {5144, 23, 1933}, {5772, 20, 1933},
    };
    for (int k = 0; k < 18; ++k) {
        SCOPED_TRACE("curve " + std::to_string(k));
        const int16_t* c = curve(k);
        EXPECT_EQ(c[0], rows[k].entry0);
        EXPECT_EQ(c[63], rows[k].entry63);
        int equal = 0, leading = 0;
        for (int i = 0; i < 64; ++i) equal += c[i] == c[0];
        while (leading < 64 && c[leading] == c[0]) ++leading;
        EXPECT_EQ(equal, rows[k].equal_to_entry0);
        // The silence gain holds from entry 0 up to the knee and never returns.
        EXPECT_EQ(leading, rows[k].equal_to_entry0);
        // A gain that rises with the envelope would pump: every curve is non-increasing.
        for (int i = 1; i < 64; ++i) {
            if (c[i] > c[i - 1]) {
                ADD_FAILURE() << "entry " << i << " rises: " << c[i - 1] << " -> " << c[i];
                break;
            }
        }
    }
    int lo = 32767, hi = -32768;
    for (int v : gEnvBasedDRCCurve_PeakComp_QV) {
        lo = v < lo ? v : lo;
        hi = v > hi ? v : hi;
    }
    EXPECT_EQ(lo, 727);
    EXPECT_EQ(hi, 5772);
}

}  // namespace
