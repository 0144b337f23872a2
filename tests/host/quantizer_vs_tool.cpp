// SPDX-License-Identifier: MIT
// The host's converters give the samples of the quantiser the tool had before it took
// the host's (kept here as the reference, sample for sample), with and without dither,
// on finite input, NaN and the values around every rounding and clipping edge; and the
// tool's Quantizer is now those converters.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_in.h"
#include "quelvane_host.h"

namespace {

// The tool's quantiser as it was: xorshift64* TPDF dither, clip, round half away.
class Reference {
public:
    Reference(bool dither, uint64_t seed) : dither_(dither), s_(seed) {}
    int16_t operator()(double x) {
        if (x != x) x = 0.0;
        double y = x * 32768.0;
        if (dither_) y += uniform() - uniform();
        if (y >= 32767.0) return 32767;
        if (y <= -32768.0) return -32768;
        const int t = static_cast<int>(y);
        const double frac = y - t;
        const int r = t + (frac >= 0.5) - (frac <= -0.5);
        return static_cast<int16_t>(r > 32767 ? 32767 : r);
    }

private:
    double uniform() {
        s_ ^= s_ >> 12;
        s_ ^= s_ << 25;
        s_ ^= s_ >> 27;
        const uint64_t r = s_ * 0x2545F4914F6CDD1Dull;
        return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
    }
    bool dither_;
    uint64_t s_;
};

std::vector<double> edge_values() {
    std::vector<double> v = {0.0, -0.0, std::nan(""), 1.0, -1.0, 2.0, -2.0, 1e-12, -1e-12};
    for (double k = -32770; k <= 32770; k += 0.25) v.push_back(k / 32768.0);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> u(-1.2, 1.2);
    for (int i = 0; i < 200000; ++i) v.push_back(u(rng));
    for (int i = 0; i < 20000; ++i) v.push_back(u(rng) * 1e-4);  // where dither dominates
    return v;
}

TEST(HostQuantizer, EqualsTheToolsQuantizer) {
    const std::vector<double> x = edge_values();
    for (bool dither : {false, true}) {
        for (uint64_t seed : {static_cast<uint64_t>(QVH_DITHER_SEED),
                              static_cast<uint64_t>(qv::Quantizer::kDefaultSeed ^ 0x9E3779B97F4A7C15ull)}) {
            SCOPED_TRACE(testing::Message() << "dither " << dither << " seed " << seed);
            Reference q(dither, seed);
            std::vector<int16_t> want(x.size()), got(x.size()), got32(x.size()), want32(x.size());
            for (size_t i = 0; i < x.size(); ++i) want[i] = q(x[i]);
            qvh_dither d;
            qvh_dither_init(&d, dither, seed);
            // In two calls: the generator's state carries over.
            qvh_f64_to_i16(x.data(), got.data(), 1000, &d, nullptr);
            qvh_f64_to_i16(x.data() + 1000, got.data() + 1000, x.size() - 1000, &d, nullptr);
            EXPECT_TRUE(got == want);
            // float input: the same as the tool given the float widened to double.
            std::vector<float> xf(x.size());
            for (size_t i = 0; i < x.size(); ++i) xf[i] = static_cast<float>(x[i]);
            Reference q2(dither, seed);
            for (size_t i = 0; i < x.size(); ++i) want32[i] = q2(static_cast<double>(xf[i]));
            qvh_dither_init(&d, dither, seed);
            qvh_f32_to_i16(xf.data(), got32.data(), xf.size(), &d, nullptr);
            EXPECT_TRUE(got32 == want32);
        }
    }
    EXPECT_EQ(static_cast<uint64_t>(QVH_DITHER_SEED), 0x5175656C76616E65ull);
    // The tool's Quantizer, sample by sample and in blocks.
    for (bool dither : {false, true}) {
        Reference ref(dither, QVH_DITHER_SEED);
        qv::Quantizer one(dither), block(dither);
        std::vector<int16_t> a(x.size()), b(x.size());
        for (size_t i = 0; i < x.size(); ++i) a[i] = one(x[i]);
        block.convert(x.data(), b.data(), x.size());
        for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(a[i], ref(x[i])) << i;
        EXPECT_TRUE(a == b);
    }
}

}  // namespace
