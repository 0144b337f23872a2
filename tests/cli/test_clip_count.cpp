// SPDX-License-Identifier: MIT
// The clip counter's 16-bit form against its per-sample form (the doubles' path): the
// same saturated samples, flat runs and longest run, on signals with runs planted at and
// around the levels that count, cut into blocks of random lengths so that runs cross
// block edges.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "report.h"

namespace {

using qv::ClipCounter;
using qv::ClipCounts;

std::vector<int16_t> signal_with_runs(size_t samples, size_t channels, uint32_t seed) {
    std::mt19937 rng(seed);
    std::vector<int16_t> s(samples);
    const int16_t levels[] = {32767, 32763, 32762,  -32764, -32763, -32768,
                              16384, 16383, -16384, -16383, 0,      1200};
    std::uniform_int_distribution<int> any(-32768, 32767), pick(0, 11), len(1, 9), gap(0, 40);
    for (size_t i = 0; i < samples;) {
        const size_t g = static_cast<size_t>(gap(rng));
        for (size_t k = 0; k < g && i < samples; ++k) s[i++] = static_cast<int16_t>(any(rng));
        const int16_t v = levels[pick(rng)];
        // Runs of 1..9 samples of one channel, the other channel's samples between them.
        const size_t n = static_cast<size_t>(len(rng));
        for (size_t k = 0; k < n && i < samples; ++k, i += channels) s[i] = v;
    }
    return s;
}

TEST(ClipCount, IntegerFormCountsAsThePerSampleForm) {
    for (int channels : {1, 2}) {
        for (uint32_t seed : {1u, 2u, 3u, 4u}) {
            SCOPED_TRACE(testing::Message() << channels << " channels, seed " << seed);
            const std::vector<int16_t> s =
                signal_with_runs(200000, static_cast<size_t>(channels), seed);
            const size_t frames = s.size() / static_cast<size_t>(channels);
            std::vector<double> x(s.begin(), s.end());
            for (double& v : x) v /= 32768.0;
            ClipCounter by_sample(channels), by_block(channels);
            by_sample.add(x.data(), frames);
            std::mt19937 rng(seed);
            std::uniform_int_distribution<size_t> cut(0, 700);
            for (size_t at = 0; at < frames;) {
                const size_t n = std::min(cut(rng), frames - at);
                by_block.add16(s.data() + at * static_cast<size_t>(channels), n);
                at += n;
            }
            const ClipCounts want = by_sample.finish(), got = by_block.finish();
            EXPECT_GT(want.flat_runs, 0u);
            EXPECT_EQ(got.saturated, want.saturated);
            EXPECT_EQ(got.flat_runs, want.flat_runs);
            EXPECT_EQ(got.longest_run, want.longest_run);
        }
    }
}

}  // namespace
