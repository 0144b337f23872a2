// SPDX-License-Identifier: MIT
// The facts front ends take from the host layer instead of keeping copies: the rate list
// and the nearest rate, the size's alignment, which changes restart the stream, the
// short last block of whole-frame streams (equal to the padding callers did themselves)
// and the gains of every engine frame (equal to the meters read frame by frame).
#include <gtest/gtest.h>

#include <cstdlib>
#include <limits>
#include <random>
#include <string>

#include "host_fixture.h"

using namespace qvh_test;

namespace {

int frame_of(const qvh_settings& s) { return s.frame > 0 ? s.frame : s.sample_rate / 100; }

TEST(HostFacts, RatesInTheEnginesIndexOrderAndTheNearestRate) {
    size_t n = 0;
    const int32_t* r = qvh_rates(&n);
    ASSERT_EQ(n, static_cast<size_t>(QVH_RATE_COUNT));
    EXPECT_EQ(qvh_rates(nullptr), r);
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(r[i]);
        // The index the host hands the engine is the position in this list.
        EXPECT_EQ(rate_index(r[i]), static_cast<int>(i));
        qvh_settings s = settings(r[i], 2);
        EXPECT_EQ(qvh_settings_check(&s), QVH_OK);
        s.sample_rate = r[i] + 1;
        EXPECT_EQ(qvh_settings_check(&s), QVH_ERR_RATE);
        EXPECT_EQ(qvh_nearest_rate(r[i]), r[i]);
        EXPECT_NE(qvh_nearest_rate(r[i] + 1), r[i] + 1);
        EXPECT_NE(qvh_nearest_rate(r[i] - 0.5), r[i] - 0.5);
    }
    const double inf = std::numeric_limits<double>::infinity();
    const struct {
        double hz;
        int32_t want;
    } cases[] = {
        {96000, 48000},  {46050, 48000}, {46049.9, 44100}, {38050, 44100},
        {38049, 32000},  {23025, 24000}, {23024, 22050},   {12000, 11025},
        {9512.5, 11025}, {9512.4, 8000}, {1, 8000},        {0, 8000},
        {-44100, 8000},  {-inf, 8000},   {inf, 48000},     {std::nan(""), 48000},
    };
    for (const auto& c : cases) EXPECT_EQ(qvh_nearest_rate(c.hz), c.want) << c.hz;

    // The refusal's text names the same rates in the same order.
    const std::string text = qvh_strerror(QVH_ERR_RATE);
    size_t at = 0;
    for (size_t i = 0; i < n; ++i) {
        at = text.find(std::to_string(r[i]), at);
        ASSERT_NE(at, std::string::npos) << r[i] << " in " << text;
    }
}

TEST(HostFacts, TheFrameInForce) {
    const struct {
        qvh_settings s;
        size_t want;
    } cases[] = {
        {settings(48000, 2), 480},
        {settings(44100, 1), 441},
        {settings(22050, 2), 220},
        {settings(11025, 2), 110},
        {settings(8000, 2, 6, 250, 0, 1), 1},
        {settings(16000, 2, 6, 250, 0, 4096, 1), 4096},
    };
    for (const auto& c : cases) {
        Inst a(c.s);
        EXPECT_EQ(qvh_frame(a.h), c.want) << c.s.sample_rate;
    }
    EXPECT_EQ(qvh_frame(nullptr), 0u);
}

TEST(HostFacts, SizeIsAMultipleOfTheAlignment) {
    EXPECT_EQ(QVH_ALIGNMENT, 16);
    EXPECT_EQ(qvh_size() % QVH_ALIGNMENT, 0u);
    // So it is a size aligned_alloc takes as it stands.
    void* mem = std::aligned_alloc(QVH_ALIGNMENT, qvh_size());
    ASSERT_NE(mem, nullptr);
    qvh_settings s = settings(48000, 2);
    qvh_instance* h = nullptr;
    EXPECT_EQ(qvh_init(mem, qvh_size(), &s, &h), QVH_OK);
    std::free(mem);
}

// qvh_set's result says whether the stream restarted, and a restart is what it says:
// the meters' frame count starts again from zero.
TEST(HostFacts, SetSaysWhenTheChangeRestartsTheStream) {
    const qvh_settings base = settings(48000, 2);
    const struct {
        const char* what;
        void (*change)(qvh_settings*);
        int want;
    } cases[] = {
        {"nothing", [](qvh_settings*) {}, QVH_OK},
        {"gain", [](qvh_settings* s) { s->gain = -3; }, QVH_OK},
        {"gain 0", [](qvh_settings* s) { s->gain = 0; }, QVH_OK},
        {"low cut", [](qvh_settings* s) { s->low_cut_hz = 500; }, QVH_OK},
        {"clarity", [](qvh_settings* s) { s->clarity = 6; }, QVH_OK},
        {"bypass", [](qvh_settings* s) { s->bypass = 1; }, QVH_OK},
        {"ceiling", [](qvh_settings* s) { s->limiter_ceiling_dbtp = -6.0f; }, QVH_OK},
        {"the default frame spelled out", [](qvh_settings* s) { s->frame = 480; }, QVH_OK},
        {"rate", [](qvh_settings* s) { s->sample_rate = 44100; }, QVH_RESTARTED},
        {"channels", [](qvh_settings* s) { s->channels = 1; }, QVH_RESTARTED},
        {"frame", [](qvh_settings* s) { s->frame = 256; }, QVH_RESTARTED},
        {"whole frames", [](qvh_settings* s) { s->whole_frames = 1; }, QVH_RESTARTED},
        {"limiter on", [](qvh_settings* s) { s->limiter = 1; }, QVH_RESTARTED},
        {"limiter standby", [](qvh_settings* s) { s->limiter = QVH_LIMITER_STANDBY; },
         QVH_RESTARTED},
        {"bad gain", [](qvh_settings* s) { s->gain = 10; }, QVH_ERR_GAIN},
    };
    const auto in = programme(1000, 2, 48000);
    std::vector<int16_t> y(in.size());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Inst a(base);
        ASSERT_EQ(qvh_process_i16(a.h, in.data(), y.data(), 1000), QVH_OK);
        qvh_settings s = base;
        c.change(&s);
        EXPECT_EQ(qvh_set(a.h, &s), c.want);
        qvh_meters m;
        qvh_meters_get(a.h, &m);
        EXPECT_EQ(m.frames, c.want == QVH_RESTARTED ? 0u : 1000u);
    }
    // Between on and standby the limiter's look-ahead stays: no restart.
    qvh_settings on = base;
    on.limiter = 1;
    Inst a(on);
    qvh_settings standby = on;
    standby.limiter = QVH_LIMITER_STANDBY;
    EXPECT_EQ(qvh_set(a.h, &standby), QVH_OK);
    EXPECT_EQ(qvh_set(a.h, &on), QVH_OK);
    EXPECT_STREQ(qvh_strerror(QVH_RESTARTED), "success; the change restarted the stream");
}

// What callers did before the host took a short last block: pad the last frame with
// zeros, run whole frames, flush, and keep the input's length after the look-ahead.
std::vector<int16_t> padded_by_the_caller(const qvh_settings& s, const std::vector<int16_t>& in) {
    Inst w(s);
    EXPECT_EQ(w.err, QVH_OK);
    const size_t F = static_cast<size_t>(frame_of(s)), ch = static_cast<size_t>(s.channels);
    const size_t frames = in.size() / ch, padded = (frames + F - 1) / F * F;
    const size_t L = qvh_latency(w.h);
    std::vector<int16_t> x(in), y((padded + L) * ch);
    x.resize(padded * ch, 0);
    EXPECT_EQ(qvh_process_i16(w.h, x.data(), y.data(), padded), QVH_OK);
    EXPECT_EQ(qvh_flush_i16(w.h, y.data() + padded * ch), static_cast<int64_t>(L));
    return std::vector<int16_t>(y.begin() + static_cast<long>(L * ch),
                                y.begin() + static_cast<long>((L + frames) * ch));
}

TEST(HostFacts, AShortLastBlockGivesTheBytesOfTheCallersPadding) {
    auto with = [](qvh_settings s, int limiter, int bypass) {
        s.whole_frames = 1;
        s.limiter = limiter;
        s.bypass = bypass;
        return s;
    };
    const struct {
        const char* what;
        qvh_settings s;
        size_t frames;  // the stream's length
        size_t block;   // whole frames per block before the last
    } cases[] = {
        {"48 kHz, no limiter", with(settings(48000, 2, 9, 250, 3), 0, 0), 4810, 960},
        {"48 kHz, limiter", with(settings(48000, 2, 9, 250, 3), 1, 0), 4810, 960},
        {"limiter, last frame nearly whole", with(settings(48000, 2, 9), 1, 0), 4799, 480},
        {"look-ahead beyond the padding", with(settings(48000, 2, 9, 250, 0, 64), 1, 0), 6430, 640},
        {"shorter than one frame", with(settings(44100, 1, 6, 300, 2), 1, 0), 300, 441},
        {"standby, mono", with(settings(22050, 1, -4, 450, 0, 100), QVH_LIMITER_STANDBY, 0), 2047,
         300},
        {"bypassed", with(settings(16000, 2, 6), 1, 1), 1601, 160},
    };
    uint32_t seed = 7;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const size_t ch = static_cast<size_t>(c.s.channels);
        const auto in = programme(c.frames, c.s.channels, c.s.sample_rate, seed++);
        const auto want = padded_by_the_caller(c.s, in);

        Inst a(c.s);
        ASSERT_EQ(a.err, QVH_OK);
        const size_t L = qvh_latency(a.h);
        std::vector<int16_t> all(in);  // processed in place, block by block
        size_t k = 0;
        while (k < c.frames) {
            const size_t n = std::min(c.block, c.frames - k);
            ASSERT_EQ(qvh_process_i16(a.h, &all[k * ch], &all[k * ch], n), QVH_OK);
            k += n;
        }
        all.resize((c.frames + L) * ch + 1, 12345);
        ASSERT_EQ(qvh_flush_i16(a.h, &all[c.frames * ch]), static_cast<int64_t>(L));
        EXPECT_EQ(all.back(), 12345) << "flush wrote past its latency";
        std::vector<int16_t> got(all.begin() + static_cast<long>(L * ch),
                                 all.begin() + static_cast<long>((L + c.frames) * ch));
        EXPECT_TRUE(got == want);

        // A stream in blocks of any length, flushed, gives the same: its flush pads the
        // last frame with the same zeros, and the frames of zeros after it come out of
        // the engine as zeros.
        qvh_settings st = c.s;
        st.whole_frames = 0;
        Inst b(st);
        const size_t Ls = qvh_latency(b.h);
        EXPECT_EQ(Ls, L + qvh_frame(b.h) - 1);
        std::vector<int16_t> streamed(in);
        std::mt19937 rng(seed);
        for (k = 0; k < c.frames;) {
            const size_t n =
                std::min<size_t>(std::uniform_int_distribution<size_t>(0, 700)(rng), c.frames - k);
            ASSERT_EQ(qvh_process_i16(b.h, &streamed[k * ch], &streamed[k * ch], n), QVH_OK);
            k += n;
        }
        streamed.resize((c.frames + Ls) * ch);
        ASSERT_EQ(qvh_flush_i16(b.h, &streamed[c.frames * ch]), static_cast<int64_t>(Ls));
        EXPECT_TRUE(
            std::equal(want.begin(), want.end(), streamed.begin() + static_cast<long>(Ls * ch)));
    }

    // The float path pads the same way.
    const qvh_settings s = with(settings(48000, 2, 9, 250, 3), 1, 0);
    const auto in = programme(1000, 2, 48000, 3);
    std::vector<float> fin(in.size()), fout(in.size() + 2 * 96);
    qvh_i16_to_f32(in.data(), fin.data(), in.size());
    Inst f(s);
    ASSERT_EQ(qvh_process_f32(f.h, fin.data(), fout.data(), 1000), QVH_OK);
    ASSERT_EQ(qvh_flush_f32(f.h, fout.data() + 2000), 96);
    const auto want = padded_by_the_caller(s, in);
    for (size_t i = 0; i < want.size(); ++i) ASSERT_EQ(fout[i + 2 * 96], want[i] / 32768.0f) << i;
}

// The capture against the meters read after every engine frame, which is how the tool
// and the package got each frame's gains before.
TEST(HostFacts, CapturedGainsAreTheMetersAfterEachFrame) {
    qvh_settings s = settings(44100, 2, 9, 250, 4, 0, 1);
    s.limiter = 1;
    s.limiter_ceiling_dbtp = -6.0f;
    const size_t F = 441, frames = 100 * F + 400;
    const auto in = programme(frames, 2, 44100, 11);

    std::vector<qvh_frame_gains> want;
    {
        Inst ref(s);
        std::vector<int16_t> y(2 * F);
        for (size_t k = 0; k < frames; k += F) {
            const size_t n = std::min(F, frames - k);
            ASSERT_EQ(qvh_process_i16(ref.h, &in[2 * k], y.data(), n), QVH_OK);
            qvh_meters m;
            qvh_meters_get(ref.h, &m);
            want.push_back({m.peak_gain_q11, m.rms_gain_q15, 0, static_cast<int32_t>(n)});
        }
    }
    ASSERT_EQ(want.size(), 101u);

    // Whole frames in large blocks, the last short.
    Inst a(s);
    std::vector<qvh_frame_gains> got(want.size() + 1);
    got.back().frames = -7;
    ASSERT_EQ(qvh_capture_gains(a.h, got.data(), got.size()), QVH_OK);
    std::vector<int16_t> y(in.size());
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), y.data(), 50 * F), QVH_OK);
    ASSERT_EQ(qvh_gains_captured(a.h), 50u);
    ASSERT_EQ(qvh_process_i16(a.h, &in[100 * F], &y[100 * F], frames - 50 * F), QVH_OK);
    qvh_meters m;
    qvh_meters_get(a.h, &m);
    EXPECT_FLOAT_EQ(
        m.limiter_gain_db,
        static_cast<float>(20.0 * std::log10(got[100].limiter_gain_q30 / 1073741824.0)));
    std::vector<int16_t> tail(2 * qvh_latency(a.h));
    ASSERT_EQ(qvh_flush_i16(a.h, tail.data()), static_cast<int64_t>(qvh_latency(a.h)));
    ASSERT_EQ(qvh_gains_captured(a.h), want.size());
    EXPECT_EQ(got.back().frames, -7) << "wrote past the engine frames run";
    bool limited = false;
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].peak_gain_q11, want[i].peak_gain_q11);
        EXPECT_EQ(got[i].rms_gain_q15, want[i].rms_gain_q15);
        EXPECT_EQ(got[i].frames, want[i].frames);
        EXPECT_GT(got[i].limiter_gain_q30, 0);
        EXPECT_LE(got[i].limiter_gain_q30, 1 << 30);
        limited = limited || got[i].limiter_gain_q30 < (1 << 30);
    }
    EXPECT_TRUE(limited) << "the case should make the limiter work";

    // A stream in blocks of any length runs the same engine frames; the flush's frames
    // carry the rest of the input, then only padding.
    qvh_settings st = s;
    st.whole_frames = 0;
    Inst b(st);
    std::vector<qvh_frame_gains> sg(want.size() + 1);
    ASSERT_EQ(qvh_capture_gains(b.h, sg.data(), sg.size()), QVH_OK);
    std::mt19937 rng(3);
    for (size_t k = 0; k < frames;) {
        const size_t n =
            std::min<size_t>(std::uniform_int_distribution<size_t>(0, 900)(rng), frames - k);
        ASSERT_EQ(qvh_process_i16(b.h, &in[2 * k], &y[2 * k], n), QVH_OK);
        k += n;
    }
    ASSERT_EQ(qvh_gains_captured(b.h), 100u);
    tail.resize(2 * qvh_latency(b.h));
    ASSERT_EQ(qvh_flush_i16(b.h, tail.data()), static_cast<int64_t>(qvh_latency(b.h)));
    // 400 pending and 440 + 88 frames of flush: the padded frame and one of zeros only.
    ASSERT_EQ(qvh_gains_captured(b.h), 102u);
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(sg[i].peak_gain_q11, want[i].peak_gain_q11);
        EXPECT_EQ(sg[i].rms_gain_q15, want[i].rms_gain_q15);
        EXPECT_EQ(sg[i].frames, want[i].frames);
    }
    EXPECT_EQ(sg[101].frames, 0);

    // A buffer that runs out keeps counting and writes nothing beyond it; null stops.
    Inst c(s);
    std::vector<qvh_frame_gains> small(4);
    small[3].frames = -7;
    ASSERT_EQ(qvh_capture_gains(c.h, small.data(), 3), QVH_OK);
    ASSERT_EQ(qvh_process_i16(c.h, in.data(), y.data(), 10 * F), QVH_OK);
    EXPECT_EQ(qvh_gains_captured(c.h), 10u);
    EXPECT_EQ(small[2].peak_gain_q11, want[2].peak_gain_q11);
    EXPECT_EQ(small[3].frames, -7);
    ASSERT_EQ(qvh_capture_gains(c.h, nullptr, 3), QVH_OK);
    ASSERT_EQ(qvh_process_i16(c.h, in.data(), y.data(), F), QVH_OK);
    EXPECT_EQ(qvh_gains_captured(c.h), 0u);
    EXPECT_EQ(qvh_capture_gains(nullptr, small.data(), 3), QVH_ERR_NULL);
    EXPECT_EQ(qvh_gains_captured(nullptr), 0u);
}

}  // namespace
