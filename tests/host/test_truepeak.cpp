// SPDX-License-Identifier: MIT
// The true-peak detector's fast forms (SIMD, or four points in registers) against its
// plain loops, point by point, at every rate's kernel: full-scale square waves and
// alternating extremes (the largest sums the taps can make, where a wrapped or dropped
// product shows), noise, impulses at each position of a block, every block length and
// both ways of combining channels.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "truepeak.h"

namespace {

using qvh_impl::kTpChunk;
using qvh_impl::kTpHist;

std::vector<std::vector<int16_t>> hostile() {
    const size_t len = kTpHist + kTpChunk;
    std::vector<std::vector<int16_t>> v;
    std::vector<int16_t> x(len);
    for (size_t i = 0; i < len; ++i) x[i] = (i & 1) ? -32768 : 32767;  // Nyquist, full scale
    v.push_back(x);
    for (size_t i = 0; i < len; ++i) x[i] = (i / 2) & 1 ? -32768 : 32767;  // half Nyquist
    v.push_back(x);
    for (size_t i = 0; i < len; ++i) x[i] = (i / 3) & 1 ? 32767 : -32768;
    v.push_back(x);
    std::mt19937 rng(7);
    for (int k = 0; k < 4; ++k) {
        for (int16_t& s : x) s = static_cast<int16_t>(static_cast<int>(rng() % 65536) - 32768);
        v.push_back(x);
    }
    for (size_t at = 0; at < len; at += 5) {  // one extreme sample in silence
        std::fill(x.begin(), x.end(), int16_t{0});
        x[at] = at % 2 ? 32767 : -32768;
        v.push_back(x);
    }
    // The signs of the taps of one phase: each product at its largest and of one sign.
    const qvh_impl::TpKernel k = qvh_impl::tp_kernel(8000);
    for (size_t i = 0; i < len; ++i)
        x[i] = k.phase[11][(i + 5) % qvh_impl::kTpTaps] < 0 ? -32768 : 32767;
    v.push_back(x);
    return v;
}

TEST(TruePeak, FastFormsEqualThePlainLoops) {
    const int rates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
    const auto signals = hostile();
    std::mt19937 rng(3);
    for (int rate : rates) {
        const qvh_impl::TpKernel k = qvh_impl::tp_kernel(rate);
        for (size_t s = 0; s < signals.size(); ++s) {
            for (int n = 1; n <= kTpChunk; ++n) {
                for (int first = 0; first < 2; ++first) {
                    // Starting peaks for the raising call: some above any point, some 0.
                    std::vector<int32_t> a(kTpChunk), b;
                    for (int32_t& p : a) p = static_cast<int32_t>(rng() % (1u << 30));
                    b = a;
                    qvh_impl::tp_detect(k, signals[s].data(), n, a.data(), first != 0);
                    qvh_impl::tp_detect_ref(k, signals[s].data(), n, b.data(), first != 0);
                    ASSERT_EQ(a, b) << rate << " Hz, signal " << s << ", n " << n
                                    << (first ? ", first" : ", raised");
#if defined(__SSE2__)
                    a = b;
                    qvh_impl::tp_detect_sse2(k, signals[s].data(), n, a.data(), first != 0, ~0u);
                    qvh_impl::tp_detect_ref(k, signals[s].data(), n, b.data(), first != 0);
                    ASSERT_EQ(a, b) << "SSE2, " << rate << " Hz, signal " << s << ", n " << n;
#endif
                }
            }
        }
    }
}

// With a limit the search may leave out groups that cannot exceed it: every point the
// plain loops find above the limit must still come out exactly, and no point may come
// out above the limit where they find none. Limits around the signals' own levels, where
// a bound that is too tight would drop a peak.
TEST(TruePeak, SkippedGroupsHoldNoPeakAboveTheLimit) {
    const int rates[3] = {48000, 16000, 8000};
    const auto signals = hostile();
    std::mt19937 rng(5);
    for (int rate : rates) {
        const qvh_impl::TpKernel k = qvh_impl::tp_kernel(rate);
        for (size_t s = 0; s < signals.size(); ++s) {
            std::vector<int32_t> full(kTpChunk);
            qvh_impl::tp_detect_ref(k, signals[s].data(), kTpChunk, full.data(), true);
            const int32_t top = *std::max_element(full.begin(), full.end());
            const int32_t limits[6] = {0, top / 4, top / 2, top - 1, top, top + 1};
            for (int32_t limit : limits) {
                for (int n : {1, 17, 40, kTpChunk}) {
                    for (int first = 0; first < 2; ++first) {
                        std::vector<int32_t> a(kTpChunk), b;
                        for (int32_t& p : a) p = static_cast<int32_t>(rng() % (1u << 29));
                        b = a;
                        qvh_impl::tp_detect(k, signals[s].data(), n, a.data(), first != 0, limit);
                        qvh_impl::tp_detect_ref(k, signals[s].data(), n, b.data(), first != 0);
                        for (size_t j = 0; j < static_cast<size_t>(n); ++j) {
                            if (b[j] > limit)
                                ASSERT_EQ(a[j], b[j])
                                    << rate << " Hz, signal " << s << ", point " << j;
                            else
                                ASSERT_LE(a[j], limit)
                                    << rate << " Hz, signal " << s << ", point " << j;
                        }
                    }
                }
            }
        }
    }
}

// The reach at its bound, to the unit: one sample of magnitude m in silence lets the
// groups whose blocks hold it (the 48 samples from 16 g, within the block's n + 31)
// exceed a limit just under m times the largest sum of |taps|, and no group reach m
// times that sum itself. Full scale both ways (-32768 has no positive twin in 16 bits),
// a limit of -1 (every group) and one no sample can reach.
TEST(TruePeak, ReachHoldsTheGroupsWhereTheBoundExceedsTheLimit) {
    std::vector<int16_t> x(kTpHist + kTpChunk);
    for (int rate : {48000, 16000, 8000}) {
        const qvh_impl::TpKernel k = qvh_impl::tp_kernel(rate);
        for (int32_t v : {1, -1, 1000, -12345, 32767, -32768}) {
            const int32_t m = v < 0 ? -v : v;
            for (int at : {0, 15, 16, 47, 48, 63, 64, 79, 94}) {
                std::fill(x.begin(), x.end(), int16_t{0});
                x[static_cast<size_t>(at)] = static_cast<int16_t>(v);
                for (int n : {1, 16, 17, 40, kTpChunk}) {
                    uint32_t want = 0;
                    for (int g = 0; g * 16 < n; ++g)  // a sample past the block is not read
                        if (at >= 16 * g && at < 16 * g + 48 && at < n + kTpHist) want |= 1u << g;
                    const uint32_t all = (1u << ((n + 15) / 16)) - 1;
                    const int32_t bound = m * k.abs_sum;
                    EXPECT_EQ(qvh_impl::tp_reach(k, x.data(), n, bound - 1), want)
                        << rate << " Hz, " << v << " at " << at << ", n " << n;
                    EXPECT_EQ(qvh_impl::tp_reach(k, x.data(), n, bound), 0u)
                        << rate << " Hz, " << v << " at " << at << ", n " << n;
                    EXPECT_EQ(qvh_impl::tp_reach(k, x.data(), n, -1), all);
                    EXPECT_EQ(qvh_impl::tp_reach(k, x.data(), n, 32768 * k.abs_sum), 0u);
                }
            }
        }
    }
}

}  // namespace

// The limiter's form: per gain step (of 2 or 4 frames, starting anywhere in the block)
// the largest point over both channels must come out exactly where the plain loops put
// it above the limit, and 0 where they do not; each frame's value is 0 or one its own
// points reach. Limits around the signals' levels, one channel or two (a quiet one
// beside a loud one), every start within a step and block lengths with partial steps.
TEST(TruePeak, StepPeaksEqualThePlainLoopsPerStep) {
    const int rates[4] = {48000, 44100, 16000, 8000};
    const auto signals = hostile();
    std::mt19937 rng(11);
    std::vector<int16_t> soft(signals[3].size());
    for (size_t i = 0; i < soft.size(); ++i) soft[i] = static_cast<int16_t>(signals[3][i] / 8);
    for (int rate : rates) {
        const qvh_impl::TpKernel k = qvh_impl::tp_kernel(rate);
        for (size_t s = 0; s < signals.size(); s += (rate == 48000 ? 1 : 3)) {
            const size_t other = (s * 7 + 3) % signals.size();
            for (int ch = 1; ch <= 2; ++ch) {
                const int16_t* x[2] = {signals[s].data(),
                                       (s & 1) ? soft.data() : signals[other].data()};
                int32_t ref[kTpChunk], ref1[kTpChunk];
                qvh_impl::tp_detect_ref(k, x[0], kTpChunk, ref, true);
                if (ch == 2) {
                    qvh_impl::tp_detect_ref(k, x[1], kTpChunk, ref1, true);
                    for (int j = 0; j < kTpChunk; ++j) ref[j] = std::max(ref[j], ref1[j]);
                }
                const int32_t top = *std::max_element(ref, ref + kTpChunk);
                const int32_t limits[5] = {0, top / 3, top - top / 8, top - 1, top};
                for (int32_t limit : limits) {
                    for (int group : {2, 4}) {
                        for (int pos = 0; pos < group; ++pos) {
                            for (int n : {1, 3, 16, 41, kTpChunk}) {
                                int32_t got[kTpChunk];
                                std::fill(got, got + kTpChunk, -7);
                                const bool any =
                                    qvh_impl::tp_step_peaks(k, x, ch, n, pos, group, limit, got);
                                bool want_any = false;
                                for (int s0 = -pos; s0 < n; s0 += group) {
                                    int32_t want = 0, have = 0;
                                    for (int j = std::max(s0, 0); j < std::min(s0 + group, n);
                                         ++j) {
                                        want = std::max(want, ref[j] > limit ? ref[j] : 0);
                                        if (any) {
                                            ASSERT_TRUE(got[j] == 0 ||
                                                        (got[j] > limit && got[j] <= ref[j]))
                                                << rate << " Hz, signal " << s << ", frame " << j;
                                            have = std::max(have, got[j]);
                                        }
                                    }
                                    want_any = want_any || want != 0;
                                    ASSERT_EQ(any ? have : 0, want)
                                        << rate << " Hz, signal " << s << ", " << ch
                                        << " channels, limit " << limit << ", group " << group
                                        << ", pos " << pos << ", n " << n << ", step at " << s0;
                                }
                                ASSERT_EQ(any, want_any);
                                for (int j = 0; j < kTpChunk; ++j)  // nothing past the block
                                    ASSERT_TRUE(got[j] == -7 || (j < n && (any || got[j] == 0)));
                            }
                        }
                    }
                }
            }
        }
    }
}
