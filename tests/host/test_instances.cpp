// SPDX-License-Identifier: MIT
// Instances against the exported library: several instances with different settings,
// interleaved frame by frame with setting changes between frames, each equal byte for
// byte to the global engine driven alone with the same calls; blocks of random length
// equal to whole-frame processing delayed by the reported latency; reset and restarts.
#include <gtest/gtest.h>

#include <random>

#include "host_fixture.h"

using namespace qvh_test;

namespace {

// A setting change before a given frame: field 'g' gain, 'l' low cut (Hz), 'c' clarity.
struct Change {
    int frame;
    char what;
    int value;
};

struct Case {
    qvh_settings s;
    std::vector<Change> changes;
};

void apply(qvh_settings* s, const Change& c) {
    if (c.what == 'g') s->gain = c.value;
    if (c.what == 'l') s->low_cut_hz = c.value;
    if (c.what == 'c') s->clarity = c.value;
}

void apply_global(const Change& c) {
    if (c.what == 'g') ZandrelQVGainConfig(static_cast<int16_t>(c.value));
    if (c.what == 'l') ZandrelQVLowCutConfig(static_cast<int16_t>((c.value - 200) / 50));
    if (c.what == 'c') ZandrelQVClarityLevelConfig(static_cast<int16_t>(c.value));
}

int frame_of(const qvh_settings& s) { return s.frame > 0 ? s.frame : s.sample_rate / 100; }

TEST(HostInstances, InterleavedInstancesEqualTheExportedLibrary) {
    const int kFrames = 120;
    std::vector<Case> cases = {
        {settings(48000, 2, 6, 250, 0, 0, 1),
         {{10, 'g', 9}, {40, 'g', 0}, {41, 'l', 500}, {80, 'c', 6}}},
        {settings(44100, 1, 0, 500, 3, 0, 1), {{5, 'c', 0}, {20, 'g', -9}, {60, 'l', 200}}},
        {settings(16000, 2, -3, 200, 6, 64, 1),
         {{1, 'g', 3}, {2, 'g', 0}, {3, 'g', 6}, {90, 'c', 1}}},
        {settings(8000, 2, 9, 350, 2, 0, 1), {{30, 'l', 250}, {31, 'c', 5}, {70, 'g', -1}}},
        {settings(22050, 1, 1, 300, 0, 1, 1), {{50, 'g', 0}, {100, 'c', 4}}},
    };
    std::vector<std::vector<int16_t>> input, want, got;
    std::vector<std::vector<int32_t>> want_gains;
    for (size_t k = 0; k < cases.size(); ++k) {
        const qvh_settings& s = cases[k].s;
        const size_t F = static_cast<size_t>(frame_of(s)), ch = static_cast<size_t>(s.channels);
        input.push_back(
            programme(F * kFrames, s.channels, s.sample_rate, static_cast<uint32_t>(k + 1)));
        // The reference: the global engine alone over the whole stream.
        std::vector<int16_t> ref(input[k].size());
        std::vector<int32_t> gains;
        Global g(s);
        size_t next = 0;
        for (int f = 0; f < kFrames; ++f) {
            while (next < cases[k].changes.size() && cases[k].changes[next].frame == f)
                apply_global(cases[k].changes[next++]);
            ASSERT_TRUE(g.run(&input[k][static_cast<size_t>(f) * F * ch],
                              &ref[static_cast<size_t>(f) * F * ch]));
            gains.push_back(CompMem_QV.stCompParameter.l_gain >> 16);
            gains.push_back(stRMSMem.stRMSParameter.l_gain >> 16);
        }
        want.push_back(ref);
        want_gains.push_back(gains);
        got.emplace_back(input[k].size());
    }

    std::vector<std::unique_ptr<Inst>> inst;
    std::vector<qvh_settings> now;
    for (const Case& c : cases) {
        inst.emplace_back(new Inst(c.s));
        ASSERT_EQ(inst.back()->err, QVH_OK);
        ASSERT_EQ(qvh_latency(inst.back()->h), 0u);
        now.push_back(c.s);
    }
    std::vector<size_t> next(cases.size(), 0);
    for (int f = 0; f < kFrames; ++f) {
        for (size_t k = 0; k < cases.size(); ++k) {
            while (next[k] < cases[k].changes.size() && cases[k].changes[next[k]].frame == f) {
                apply(&now[k], cases[k].changes[next[k]++]);
                ASSERT_EQ(qvh_set(inst[k]->h, &now[k]), QVH_OK);
            }
            const size_t n = static_cast<size_t>(frame_of(cases[k].s)) *
                             static_cast<size_t>(cases[k].s.channels);
            ASSERT_EQ(qvh_process_i16(inst[k]->h, &input[k][static_cast<size_t>(f) * n],
                                      &got[k][static_cast<size_t>(f) * n],
                                      n / static_cast<size_t>(cases[k].s.channels)),
                      QVH_OK);
            qvh_meters m;
            qvh_meters_get(inst[k]->h, &m);
            ASSERT_EQ(m.peak_gain_q11, want_gains[k][2 * static_cast<size_t>(f)])
                << "case " << k << " frame " << f;
            ASSERT_EQ(m.rms_gain_q15, want_gains[k][2 * static_cast<size_t>(f) + 1])
                << "case " << k << " frame " << f;
        }
    }
    for (size_t k = 0; k < cases.size(); ++k) {
        EXPECT_EQ(got[k], want[k]) << "case " << k;
        // The fixture really exercises the engine: output differs from input.
        EXPECT_NE(got[k], input[k]) << "case " << k;
    }
}

// Whole-frame output of a whole_frames instance, input padded with zeros to whole frames.
std::vector<int16_t> whole_frame_output(qvh_settings s, const std::vector<int16_t>& in) {
    s.whole_frames = 1;
    Inst w(s);
    EXPECT_EQ(w.err, QVH_OK);
    const size_t F = static_cast<size_t>(frame_of(s)), ch = static_cast<size_t>(s.channels);
    const size_t frames = in.size() / ch, padded = (frames + F - 1) / F * F;
    std::vector<int16_t> x(in), y(padded * ch);
    x.resize(padded * ch, 0);
    EXPECT_EQ(qvh_process_i16(w.h, x.data(), y.data(), padded), QVH_OK);
    y.resize(frames * ch);
    return y;
}

// Streams in through random block sizes (zero-length blocks included), then flushes:
// the output with the first latency frames dropped is exactly the input's length.
std::vector<int16_t> streamed_output(const qvh_settings& s, const std::vector<int16_t>& in,
                                     uint32_t seed, size_t max_block, bool in_place) {
    Inst st(s);
    EXPECT_EQ(st.err, QVH_OK);
    const size_t ch = static_cast<size_t>(s.channels), frames = in.size() / ch;
    const size_t L = qvh_latency(st.h);
    EXPECT_EQ(L, static_cast<size_t>(frame_of(s) - 1));
    std::mt19937 rng(seed);
    std::vector<int16_t> all;
    size_t k = 0;
    while (k < frames) {
        size_t n = std::uniform_int_distribution<size_t>(0, max_block)(rng);
        if (n > frames - k) n = frames - k;
        std::vector<int16_t> buf(in.begin() + static_cast<long>(k * ch),
                                 in.begin() + static_cast<long>((k + n) * ch));
        std::vector<int16_t> out(buf.size());
        EXPECT_EQ(qvh_process_i16(st.h, buf.data(), in_place ? buf.data() : out.data(), n), QVH_OK);
        const std::vector<int16_t>& o = in_place ? buf : out;
        all.insert(all.end(), o.begin(), o.end());
        k += n;
    }
    std::vector<int16_t> tail(L * ch + 1, 12345);
    EXPECT_EQ(qvh_flush_i16(st.h, tail.data()), static_cast<int64_t>(L));
    EXPECT_EQ(tail[L * ch], 12345) << "flush wrote past its latency";
    all.insert(all.end(), tail.begin(), tail.begin() + static_cast<long>(L * ch));
    EXPECT_EQ(all.size(), (frames + L) * ch);
    // The first L frames are the silence before the first processed frame.
    for (size_t i = 0; i < L * ch; ++i) EXPECT_EQ(all[i], 0) << i;
    return std::vector<int16_t>(all.begin() + static_cast<long>(L * ch), all.end());
}

TEST(HostInstances, RandomBlocksEqualWholeFramesShiftedByTheLatency) {
    struct Row {
        qvh_settings s;
        size_t frames, max_block;
        bool in_place;
    };
    const Row rows[] = {
        {settings(48000, 2), 48000 + 123, 3000, false},            // 10 ms frames, long blocks
        {settings(44100, 2, 0, 400, 5), 30000, 700, true},         // 441-frame frames, in place
        {settings(16000, 1, -6, 200, 2), 20011, 50, false},        // mono, short blocks
        {settings(8000, 2, 9, 500, 0, 7), 5003, 20, true},         // odd frame of 7
        {settings(32000, 1, 3, 300, 1, 1), 3000, 5, false},        // one-frame frames: no latency
        {settings(24000, 2, 6, 250, 0, 4096), 9000, 5000, false},  // the largest frame
    };
    uint32_t seed = 7;
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.s.sample_rate << " Hz, " << r.s.channels
                                        << " ch, frame " << frame_of(r.s));
        const auto in = programme(r.frames, r.s.channels, r.s.sample_rate, seed);
        const auto want = whole_frame_output(r.s, in);
        const auto got = streamed_output(r.s, in, seed++, r.max_block, r.in_place);
        ASSERT_EQ(got.size(), want.size());
        EXPECT_TRUE(got == want);
    }
}

TEST(HostInstances, WholeFramesEndTheStreamAfterAShortBlock) {
    qvh_settings s = settings(48000, 2, 6, 250, 0, 0, 1);
    Inst a(s), b(s);
    const auto in = programme(960, 2, 48000);
    std::vector<int16_t> ya(in.size()), yb(in.size());
    EXPECT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 0), QVH_OK);
    qvh_meters m;
    qvh_meters_get(a.h, &m);
    EXPECT_EQ(m.frames, 0u);
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 960), QVH_OK);
    ASSERT_EQ(qvh_process_i16(b.h, in.data(), yb.data(), 960), QVH_OK);
    EXPECT_EQ(ya, yb);
    // 481 frames: one whole frame and a short last one; then the stream has ended.
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 481), QVH_OK);
    qvh_meters_get(a.h, &m);
    EXPECT_EQ(m.frames, 960u + 481u);
    EXPECT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 480), QVH_ERR_STATE);
    EXPECT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 0), QVH_ERR_STATE);
    EXPECT_EQ(qvh_flush_i16(a.h, ya.data()), 0);
    ASSERT_EQ(qvh_reset(a.h), QVH_OK);
    EXPECT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 480), QVH_OK);
}

TEST(HostInstances, ResetAndRestartingChangesEqualAFreshInstance) {
    const auto in = programme(9600, 2, 48000);
    const auto in32 = programme(6400, 2, 32000, 3);
    qvh_settings s = settings(48000, 2, 3, 250, 2);
    Inst a(s);
    std::vector<int16_t> y1(in.size()), y2(in.size());
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), y1.data(), 9600), QVH_OK);
    ASSERT_EQ(qvh_reset(a.h), QVH_OK);
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), y2.data(), 9600), QVH_OK);
    EXPECT_EQ(y1, y2);

    // A rate change restarts the stream with the new rate's filter and smoothing.
    qvh_settings s32 = settings(32000, 2, 0, 450, 4);
    ASSERT_EQ(qvh_set(a.h, &s32), QVH_RESTARTED);
    Inst fresh(s32);
    EXPECT_EQ(qvh_latency(a.h), qvh_latency(fresh.h));
    std::vector<int16_t> z1(in32.size()), z2(in32.size());
    ASSERT_EQ(qvh_process_i16(a.h, in32.data(), z1.data(), 6400), QVH_OK);
    ASSERT_EQ(qvh_process_i16(fresh.h, in32.data(), z2.data(), 6400), QVH_OK);
    EXPECT_EQ(z1, z2);
    qvh_settings back;
    qvh_get(a.h, &back);
    EXPECT_EQ(std::memcmp(&back, &s32, sizeof back), 0);

    // Flushed: refused until a reset.
    std::vector<int16_t> tail(qvh_latency(a.h) * 2);
    ASSERT_GE(qvh_flush_i16(a.h, tail.data()), 0);
    EXPECT_EQ(qvh_process_i16(a.h, in32.data(), z1.data(), 10), QVH_ERR_STATE);
    EXPECT_EQ(qvh_flush_i16(a.h, tail.data()), QVH_ERR_STATE);
    ASSERT_EQ(qvh_reset(a.h), QVH_OK);
    EXPECT_EQ(qvh_process_i16(a.h, in32.data(), z1.data(), 10), QVH_OK);
}

TEST(HostInstances, BypassPassesTheInputDelayedAndRejoinsTheRunningEngine) {
    const int rate = 48000;
    const size_t N = 48000;
    const auto in = programme(N, 2, rate, 5);
    qvh_settings s = settings(rate, 2);
    Inst ref(s), byp(s);
    const size_t L = qvh_latency(ref.h);
    std::vector<int16_t> yr(in.size()), yb(in.size());
    ASSERT_EQ(qvh_process_i16(ref.h, in.data(), yr.data(), N), QVH_OK);
    // Bypass from sample frame 10000 to 30000, set between blocks of odd sizes.
    const size_t on = 10000, off = 30000;
    qvh_settings sb = s;
    ASSERT_EQ(qvh_process_i16(byp.h, in.data(), yb.data(), on), QVH_OK);
    sb.bypass = 1;
    ASSERT_EQ(qvh_set(byp.h, &sb), QVH_OK);
    EXPECT_EQ(qvh_latency(byp.h), L);
    ASSERT_EQ(qvh_process_i16(byp.h, &in[on * 2], &yb[on * 2], off - on), QVH_OK);
    sb.bypass = 0;
    ASSERT_EQ(qvh_set(byp.h, &sb), QVH_OK);
    ASSERT_EQ(qvh_process_i16(byp.h, &in[off * 2], &yb[off * 2], N - off), QVH_OK);

    const size_t F = 480, fade = static_cast<size_t>(rate / 200);
    // The change takes effect with the next engine frame to run: the one already being
    // filled when it came, which starts at the frame boundary before it.
    const size_t b_on = on / F * F, b_off = off / F * F;
    for (size_t i = 0; i < (b_on + L) * 2; ++i) ASSERT_EQ(yb[i], yr[i]) << i;
    for (size_t i = (b_on + fade + L) * 2; i < (b_off + L) * 2; ++i)
        ASSERT_EQ(yb[i], in[i - 2 * L]) << i;
    // After the fade back the engine's output is the never-bypassed one exactly.
    for (size_t i = (b_off + fade + L) * 2; i < N * 2; ++i) ASSERT_EQ(yb[i], yr[i]) << i;
    // No jump inside the fades larger than the larger of the two signals' own steps.
    for (size_t base : {b_on, b_off}) {
        for (size_t i = (base + L) * 2; i < (base + L + fade) * 2; ++i) {
            const int step = std::abs(yb[i + 2] - yb[i]);
            const int own =
                std::max(std::abs(yr[i + 2] - yr[i]), std::abs(in[i + 2 - 2 * L] - in[i - 2 * L]));
            EXPECT_LE(step, own + 800) << i;
        }
    }
}

TEST(HostInstances, CppOwnerRunsAnInstance) {
    qvh_settings s = settings(44100, 2);
    qvh::Engine e(s);
    ASSERT_EQ(e.error(), QVH_OK);
    const auto in = programme(4410, 2, 44100);
    std::vector<int16_t> y(in.size());
    EXPECT_EQ(e.process(in.data(), y.data(), 4410), QVH_OK);
    EXPECT_EQ(e.latency(), 440u);
    EXPECT_EQ(e.frame(), 441u);
    EXPECT_EQ(e.meters().frames, 4410u);
    qvh_settings bad = s;
    bad.sample_rate = 12345;
    qvh::Engine refused(bad);
    EXPECT_EQ(refused.error(), QVH_ERR_RATE);
    EXPECT_EQ(refused.get(), nullptr);
}

}  // namespace
