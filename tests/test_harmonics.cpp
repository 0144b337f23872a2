// SPDX-License-Identifier: MIT
// The harmonic enhancer: the clarity mix factors as stored, addHarmonicsFrm on the
// worked samples of each level (full-scale peaks kept, the truncation that moves
// negative samples one further down, the saturation of gain words beyond the table),
// every 16-bit sample at every level against the unsaturated closed form and the
// int64_t reference, and the low 16 bits of the gain argument (the pairs each count
// covers: test_pair_count.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "engine.h"
#include "ref/ref_model.h"
#include "zandrel_quelvane.h"

namespace {

const int kTable[6] = {1365, 2730, 4096, 5461, 6827, 8192};

int16_t shaped(int16_t s, int gain) {
    int16_t pair[2] = {s, s};
    addHarmonicsFrm(pair, 2, gain);
    EXPECT_EQ(pair[0], pair[1]) << "both samples of a pair take the same function";
    return pair[0];
}

// Every sample value once, shaped in one call.
std::vector<int16_t> all_samples_shaped(int gain) {
    std::vector<int16_t> buf(65536);
    for (int i = 0; i < 65536; ++i) buf[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    addHarmonicsFrm(buf.data(), 65536, gain);
    return buf;
}

TEST(Harmonics, ClarityTableAsStored) {
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE("clarity level " + std::to_string(i + 1));
        EXPECT_EQ(zq::ClarityLevel_tab[i], kTable[i]);
    }
}

TEST(Harmonics, WorkedSamples) {
    struct Case {
        const char* name;
        int gain;
        int16_t s, want;
    };
    std::vector<Case> cases = {
        {"level 6, 16384", 8192, 16384, 20480},
        {"level 6, -16384", 8192, -16384, -20480},
        {"level 6, 100", 8192, 100, 150},
        {"level 6, -100", 8192, -100, -150},
        {"level 6, 24576", 8192, 24576, 27648},
        {"level 1, 16384", 1365, 16384, 17066},
        {"level 1, -16384", 1365, -16384, -17067},
        {"level 1, 100", 1365, 100, 108},
        {"level 1, -100", 1365, -100, -109},
        // Gain words beyond the table saturate.
        {"gain 16384, 32767", 16384, 32767, 32767},
        {"gain 16384, 16384", 16384, 16384, 24576},
        {"gain 16384, 100 (h = 100)", 16384, 100, 200},
        {"gain 16384, -32768 (h = 0)", 16384, -32768, -32768},
        {"gain 32767, 24576", 32767, 24576, 32767},
        {"gain 32767, -24576", 32767, -24576, -32768},
        {"gain 0, 12345", 0, 12345, 12345},
    };
    // At every level full-scale peaks stay, 1 stays 1 and -1 goes to -2.
    for (int g : kTable) {
        cases.push_back({"full scale +", g, 32767, 32767});
        cases.push_back({"full scale -", g, -32768, -32768});
        cases.push_back({"+1", g, 1, 1});
        cases.push_back({"-1", g, -1, -2});
        cases.push_back({"zero", g, 0, 0});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", gain " + std::to_string(c.gain));
        EXPECT_EQ(shaped(c.s, c.gain), c.want);
    }
}

TEST(Harmonics, TableLevelsFollowTheClosedFormOnEverySample) {
    // Without saturation y = s + floor(g * h / 16384), h = floor((t + 16384) / 32768),
    // t = 32768 s - s |s|. For every table level this holds on every sample, and the
    // curve never falls.
    for (int level = 0; level <= 6; ++level) {
        const int g = level == 0 ? 0 : kTable[level - 1];
        SCOPED_TRACE("gain " + std::to_string(g));
        const std::vector<int16_t> y = all_samples_shaped(g);
        long bad = 0;
        for (int s = -32768; s <= 32767; ++s) {
            const int64_t t = int64_t{32768} * s - int64_t{s} * (s < 0 ? -s : s);
            const int64_t hh = zq_ref::floor_div(t + 16384, 32768);
            const int64_t want = s + zq_ref::floor_div(g * hh, 16384);
            const int16_t got = y[static_cast<size_t>(s + 32768)];
            if (got != want && bad++ == 0) {
                ADD_FAILURE() << "sample " << s << ": got " << got << ", want " << want;
            }
            if (s > -32768 && got < y[static_cast<size_t>(s + 32767)] && bad++ == 0) {
                ADD_FAILURE() << "falls at sample " << s;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST(Harmonics, AnyGainMatchesReferenceOnEverySample) {
    const int gains[] = {1,      -1,     16383, 16384, 16385, 24000, 32767,
                         -32768, -16384, -8192, -1365, 100,   9999,  -30000};
    for (int g : gains) {
        SCOPED_TRACE("gain " + std::to_string(g));
        const std::vector<int16_t> y = all_samples_shaped(g);
        long bad = 0;
        for (int s = -32768; s <= 32767; ++s) {
            const int64_t want = zq_ref::shape(s, g);
            const int16_t got = y[static_cast<size_t>(s + 32768)];
            if (got != want && bad++ == 0) {
                ADD_FAILURE() << "sample " << s << ": got " << got << ", want " << want;
            }
        }
        EXPECT_EQ(bad, 0);
    }
}

TEST(Harmonics, OnlyTheLow16BitsOfTheGainCount) {
    const struct {
        int gain;
        int as;
    } cases[] = {{65536 + 8192, 8192}, {-65536 + 1365, 1365}, {0x12345678, 0x5678},
                 {65536, 0},           {0x7FFF8000, -32768},  {INT32_MIN + 4096, 4096}};
    for (const auto& c : cases) {
        SCOPED_TRACE("gain " + std::to_string(c.gain));
        const std::vector<int16_t> got = all_samples_shaped(c.gain);
        const std::vector<int16_t> want = all_samples_shaped(c.as);
        size_t i = 0;
        while (i < got.size() && got[i] == want[i]) ++i;
        EXPECT_EQ(i, got.size()) << "first difference at sample " << static_cast<int>(i) - 32768;
    }
}

}  // namespace
