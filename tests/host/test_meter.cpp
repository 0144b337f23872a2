// SPDX-License-Identifier: MIT
// The host meter: worked figures of tones (loudness, sample and true peak), the same
// figures whatever the block lengths and whichever loops run (SSE2 or plain), an album of
// one stream twice measuring as the stream, and the refused calls. Its agreement with
// ffmpeg on recordings at the eight rates is checked in scripts/test.d/15-limiter.sh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "meter.h"
#include "quelvane_meter.h"

namespace {

struct Meter {
    alignas(16) static unsigned char mem[1 << 18];
    qvh_meter* m = nullptr;
    Meter(int rate, int ch) {
        EXPECT_LE(qvh_meter_size(), sizeof mem);
        EXPECT_EQ(qvh_meter_init(mem, sizeof mem, rate, ch, &m), QVH_OK);
    }
    qvh_meter_levels read() const {
        qvh_meter_levels lv;
        EXPECT_EQ(qvh_meter_read(m, &lv), QVH_OK);
        return lv;
    }
};
alignas(16) unsigned char Meter::mem[1 << 18];

// A tone with 50 ms raised-cosine fades, so that its onset adds no overshoot of its own.
std::vector<int16_t> tone(int rate, int ch, double hz, double amp, double phase, double secs) {
    const size_t n = static_cast<size_t>(rate * secs), fade = static_cast<size_t>(rate / 20);
    std::vector<int16_t> v(n * static_cast<size_t>(ch));
    for (size_t i = 0; i < n; ++i) {
        const size_t edge = std::min(i, n - 1 - i);
        const double g = edge >= fade ? 1
                                      : 0.5 - 0.5 * std::cos(M_PI * static_cast<double>(edge) /
                                                             static_cast<double>(fade));
        const double t = static_cast<double>(i) / rate;
        for (int c = 0; c < ch; ++c)
            v[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] = static_cast<int16_t>(
                std::lround(32768 * amp * g * std::sin(2 * M_PI * hz * t + phase)));
    }
    return v;
}

// Loud, varied stereo: partials with random phases in bursts, the channels apart.
std::vector<int16_t> programme(int rate, double secs) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> u(0, 1);
    const size_t n = static_cast<size_t>(rate * secs);
    std::vector<int16_t> v(2 * n);
    double f[8], p[8];
    for (int k = 0; k < 8; ++k) {
        f[k] = 60 + u(rng) * (0.45 * rate - 60);
        p[k] = 2 * M_PI * u(rng);
    }
    for (size_t i = 0; i < n; ++i) {
        const size_t part = (i / static_cast<size_t>(2 * rate)) % 3;
        const double g = part == 0 ? 0.02 : part == 1 ? 0.12 : 0.05;
        for (int c = 0; c < 2; ++c) {
            double x = 0;
            for (int k = 0; k < 8; ++k)
                x += std::sin(2 * M_PI * f[k] * static_cast<double>(i) / rate + p[k] + c);
            v[2 * i + static_cast<size_t>(c)] = static_cast<int16_t>(std::lround(32767 * g * x));
        }
    }
    return v;
}

// A 997 Hz tone at -20 dBFS peak in both channels reads -20.0 LUFS momentary, short-term
// and integrated (the K-weighting is +0.69 dB there, the sine's mean square -3.01 dB,
// two channels +3.01 dB), and a steady tone has no range.
// A tone at a quarter of the rate with its samples at 45 degrees: the samples peak 3 dB
// under the waveform, which the true peak recovers, at every engine rate.
TEST(HostMeter, WorkedTones) {
    const struct {
        int rate, factor;
    } rows[] = {{48000, 4}, {44100, 5},  {32000, 6},  {24000, 8},
                {22050, 9}, {16000, 12}, {11025, 18}, {8000, 24}};
    for (const auto& r : rows) {
        const int rate = r.rate;
        SCOPED_TRACE(rate);
        Meter a(rate, 2);
        const auto x = tone(rate, 2, 997, 0.1, 0, 5);
        // The first 2.5 s: momentary and short-term (of what there is) in the tone.
        const size_t half = static_cast<size_t>(rate) * 5 / 2;  // frames
        ASSERT_EQ(qvh_meter_add_i16(a.m, x.data(), half), QVH_OK);
        const auto mid = a.read();
        EXPECT_NEAR(mid.momentary_lufs, -20.0, 0.05);
        EXPECT_NEAR(mid.shortterm_lufs, -20.0, 0.15);  // the fade-in is 2% of it
        ASSERT_EQ(qvh_meter_add_i16(a.m, x.data() + 2 * half, x.size() / 2 - half), QVH_OK);
        const auto lv = a.read();
        EXPECT_NEAR(lv.integrated_lufs, -20.0, 0.04);  // the K-weighting warps at low rates
        EXPECT_NEAR(lv.range_lu, 0.0, 0.05);
        EXPECT_NEAR(lv.sample_peak_dbfs, -20.0, 0.01);
        EXPECT_EQ(lv.steps, 50u);

        // The waveform peaks half-way between samples; the detector reads the nearest
        // of its points, d samples away: 0.5 cos(pi d / 2) (d = 0.1 at 5x: -0.11 dB).
        Meter b(rate, 1);
        const auto q = tone(rate, 1, rate / 4.0, 0.5, M_PI / 4, 1);
        ASSERT_EQ(qvh_meter_add_i16(b.m, q.data(), q.size()), QVH_OK);
        const auto lq = b.read();
        const double d = std::fabs(0.5 - std::round(0.5 * r.factor) / r.factor);
        EXPECT_NEAR(lq.sample_peak_dbfs, 20 * std::log10(0.5 * std::sqrt(0.5)), 0.01);
        EXPECT_NEAR(lq.true_peak_dbtp, 20 * std::log10(0.5 * std::cos(M_PI * d / 2)), 0.01);
    }
}

TEST(HostMeter, SilenceHasNoFigures) {
    Meter a(44100, 2);
    std::vector<int16_t> z(2 * 44100 * 4, 0);
    ASSERT_EQ(qvh_meter_add_i16(a.m, z.data(), z.size() / 2), QVH_OK);
    const auto lv = a.read();
    EXPECT_EQ(lv.integrated_lufs, -HUGE_VAL);
    EXPECT_TRUE(std::isnan(lv.range_lu));
    EXPECT_EQ(lv.true_peak_dbtp, -HUGE_VAL);
    EXPECT_EQ(lv.sample_peak_dbfs, -HUGE_VAL);
    EXPECT_EQ(lv.frames, 44100u * 4);
}

// The plain loops in place of the vector ones give the same bits for the same blocks;
// blocks of whole 64-frame chunks (the tool's) the same bits as one block; blocks cut
// anywhere sum the K-weighted squares in other groups, so their loudness may differ in
// the last bits. Also on the programme clipped, where both channels sit at -32768
// together (a pair's squares pass 2^31) and the full-scale count runs.
TEST(HostMeter, BlocksAndLoopsGiveTheSameBits) {
    for (int rate : {48000, 11025}) {
        for (bool clipped : {false, true}) {
            SCOPED_TRACE(rate);
            SCOPED_TRACE(clipped);
            auto x = programme(rate, 8);
            if (clipped) {
                size_t both = 0;
                for (int16_t& v : x)
                    v = static_cast<int16_t>(std::max(-32768, std::min(32767, 4 * v)));
                for (size_t i = 0; i < x.size(); i += 2)
                    both += x[i] == -32768 && x[i + 1] == -32768;
                EXPECT_GT(both, 1000u);
            }
            std::vector<float> xf(x.size());
            for (size_t i = 0; i < x.size(); ++i) xf[i] = static_cast<float>(x[i] / 32768.0);
            for (bool f32 : {false, true}) {
                SCOPED_TRACE(f32);
                qvh_meter_levels want{}, cut{};
                // Blocks: 0 one, 1 whole chunks, 2 cut anywhere; odd ways the plain loops.
                for (int way = 0; way < 6; ++way) {
                    Meter a(rate, 2);
                    qvh_impl::meter_use_scalar(a.m, way % 2 == 1);
                    const size_t n = x.size() / 2;
                    size_t k = 0, len = 1;
                    while (k < n) {
                        len = way / 2 == 0   ? n
                              : way / 2 == 1 ? std::min(64 * (len * 7 % 37 + 1), n - k)
                                             : std::min(len * 7 % 4093 + 1, n - k);
                        ASSERT_EQ(f32 ? qvh_meter_add_f32(a.m, &xf[2 * k], len)
                                      : qvh_meter_add_i16(a.m, &x[2 * k], len),
                                  QVH_OK);
                        k += len;
                    }
                    const auto lv = a.read();
                    if (way == 0) {
                        want = lv;
                        EXPECT_GT(lv.range_lu, 1.0);
                        EXPECT_EQ(lv.full_scale > 1000, clipped);
                        continue;
                    }
                    if (way == 4) {
                        cut = lv;
                        EXPECT_NEAR(lv.integrated_lufs, want.integrated_lufs, 1e-12);
                        EXPECT_NEAR(lv.range_lu, want.range_lu, 1e-12);
                        EXPECT_NEAR(lv.momentary_lufs, want.momentary_lufs, 1e-12);
                        EXPECT_NEAR(lv.shortterm_lufs, want.shortterm_lufs, 1e-12);
                        EXPECT_NEAR(lv.rms_dbfs, want.rms_dbfs, 1e-12);
                        EXPECT_EQ(lv.sample_peak_dbfs, want.sample_peak_dbfs);
                        EXPECT_EQ(lv.true_peak_dbtp, want.true_peak_dbtp);
                        EXPECT_EQ(lv.full_scale, want.full_scale);
                        continue;
                    }
                    EXPECT_EQ(std::memcmp(&lv, way == 5 ? &cut : &want, sizeof lv), 0)
                        << "way " << way << ": " << lv.integrated_lufs << " "
                        << want.integrated_lufs;
                }
            }
        }
    }
}

TEST(HostMeter, AlbumOfOneStreamTwiceIsTheStream) {
    Meter a(32000, 2);
    const auto x = programme(32000, 6);
    ASSERT_EQ(qvh_meter_add_i16(a.m, x.data(), x.size() / 2), QVH_OK);
    const qvh_meter* two[2] = {a.m, a.m};
    EXPECT_DOUBLE_EQ(qvh_meter_integrated_multiple(two, 2), a.read().integrated_lufs);
    EXPECT_EQ(qvh_meter_integrated_multiple(nullptr, 2), -HUGE_VAL);
}

TEST(HostMeter, RefusedCalls) {
    alignas(16) static unsigned char mem[1 << 18];
    qvh_meter* m = nullptr;
    EXPECT_EQ(qvh_meter_init(nullptr, sizeof mem, 48000, 2, &m), QVH_ERR_NULL);
    EXPECT_EQ(qvh_meter_init(mem, qvh_meter_size() - 1, 48000, 2, &m), QVH_ERR_MEMORY);
    EXPECT_EQ(qvh_meter_init(mem + 8, sizeof mem - 8, 48000, 2, &m), QVH_ERR_MEMORY);
    EXPECT_EQ(qvh_meter_init(mem, sizeof mem, 15, 2, &m), QVH_ERR_RATE);
    EXPECT_EQ(qvh_meter_init(mem, sizeof mem, 48000, 3, &m), QVH_ERR_CHANNELS);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(qvh_meter_init(mem, sizeof mem, 96000, 1, &m), QVH_OK);
    EXPECT_EQ(qvh_meter_step_frames(m), 9600u);
    const int16_t s[4] = {1, 2, 3, 4};
    const float f[4] = {0, 0, 0, 0};
    EXPECT_EQ(qvh_meter_add_i16(m, s, 4), QVH_OK);
    EXPECT_EQ(qvh_meter_add_f32(m, f, 4), QVH_ERR_STATE);  // one sample type a stream
    EXPECT_EQ(qvh_meter_add_i16(m, nullptr, 1), QVH_ERR_NULL);
    EXPECT_EQ(qvh_meter_reset(m), QVH_OK);
    EXPECT_EQ(qvh_meter_add_f32(m, f, 4), QVH_OK);
    EXPECT_EQ(qvh_meter_read(m, nullptr), QVH_ERR_NULL);
    EXPECT_EQ(qvh_meter_add_i16(nullptr, s, 1), QVH_ERR_STATE);
}

}  // namespace
