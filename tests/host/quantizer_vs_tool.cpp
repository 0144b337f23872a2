// SPDX-License-Identifier: MIT
// The host's converters give the tool's quantiser's samples exactly, with and without
// dither, on finite input, NaN and the values around every rounding and clipping edge.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "audio_in.h"
#include "quelvane_host.h"

namespace {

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
            qv::Quantizer q(dither, seed);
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
            qv::Quantizer q2(dither, seed);
            for (size_t i = 0; i < x.size(); ++i) want32[i] = q2(static_cast<double>(xf[i]));
            qvh_dither_init(&d, dither, seed);
            qvh_f32_to_i16(xf.data(), got32.data(), xf.size(), &d, nullptr);
            EXPECT_TRUE(got32 == want32);
        }
    }
    EXPECT_EQ(static_cast<uint64_t>(QVH_DITHER_SEED), qv::Quantizer::kDefaultSeed);
}

}  // namespace
