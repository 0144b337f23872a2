// SPDX-License-Identifier: MIT
// Float paths and bad input: float32 interleaved and planar give the 16-bit path's
// samples exactly, rounding, clipping and non-finite samples are counted, and every
// refused call returns its code and leaves the instance as it was.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host_fixture.h"

using namespace qvh_test;

namespace {

// Runs one programme through four instances with equal settings: a takes int16, b interleaved
// float, c planar float and d planar float in place. a's output is the reference; b is compared
// with it, c with b and d with c, so the first comparison that breaks tells which path went off.
// Both channel counts run because the planar pointer setup differs for mono.
TEST(HostFloat, InterleavedAndPlanarEqualTheSixteenBitPath) {
    for (int ch : {1, 2}) {
        SCOPED_TRACE(ch);
        const size_t N = 20000;
        const auto x16 = programme(N, ch, 44100, 9);
        // Float input off the 16-bit grid: the path rounds it to the nearest step.
        std::vector<float> xf(x16.size());
        // The offsets are in int16 steps and stay below half a step, so rounding must give x16
        // back: 100 becomes 100.3 or 99.6, and both round to 100. The index counts samples, not
        // frames. Dividing by 32768, a power of two, adds no rounding error of its own.
        for (size_t i = 0; i < xf.size(); ++i)
            xf[i] = (static_cast<float>(x16[i]) + (i % 3 == 0 ? 0.3f : -0.4f)) / 32768.0f;
        const qvh_settings s = settings(44100, ch, 4, 300, 3);
        Inst a(s), b(s), c(s);
        std::vector<int16_t> y16(x16.size());
        std::vector<float> yf(xf.size());
        ASSERT_EQ(qvh_process_i16(a.h, x16.data(), y16.data(), N), QVH_OK);
        // In place, as the interleaved float path allows.
        yf = xf;
        // Overwrites yf with its own output; xf stays intact because the planar inputs are split
        // from it further down.
        ASSERT_EQ(qvh_process_f32(b.h, yf.data(), yf.data(), N), QVH_OK);
        // Exact equality needs no tolerance: an int16 divided by 32768 fits a float without loss.
        for (size_t i = 0; i < yf.size(); ++i) ASSERT_EQ(yf[i], static_cast<float>(y16[i]) / 32768.0f) << i;

        std::vector<std::vector<float>> pin(static_cast<size_t>(ch), std::vector<float>(N)), pout = pin;
        for (size_t i = 0; i < N; ++i) {
            for (int k = 0; k < ch; ++k) pin[static_cast<size_t>(k)][i] = xf[i * static_cast<size_t>(ch) + static_cast<size_t>(k)];
        }
        // The pointer arrays have two entries for either channel count. In mono back() is the same
        // buffer as [0], so the second entry still points to valid memory when the block offsets
        // are added.
        const float* ip[2] = {pin[0].data(), pin.back().data()};
        float* op[2] = {pout[0].data(), pout.back().data()};
        // Planar in uneven blocks.
        for (size_t k = 0, n = 1; k < N; k += n, n = n * 3 % 1001 + 1) {
            // Block lengths run 1, 4, 13, 40, 121, 364, 92 and so on, between 1 and 1001 frames.
            // The last one is cut to what is left, so k lands exactly on N and no call goes past
            // the buffers.
            if (n > N - k) n = N - k;
            const float* ib[2] = {ip[0] + k, ip[1] + k};
            float* ob[2] = {op[0] + k, op[1] + k};
            ASSERT_EQ(qvh_process_f32_planar(c.h, ib, ob, n), QVH_OK);
        }
        for (size_t i = 0; i < N; ++i) {
            for (int k = 0; k < ch; ++k)
                ASSERT_EQ(pout[static_cast<size_t>(k)][i], yf[i * static_cast<size_t>(ch) + static_cast<size_t>(k)]);
        }
        // Planar in place, one buffer per channel for input and output (plugin hosts).
        Inst d(s);
        std::vector<std::vector<float>> io = pin;
        float* iop[2] = {io[0].data(), io.back().data()};
        for (size_t k = 0, n = 5; k < N; k += n, n = n * 7 % 3001 + 1) {
            // Here the lengths run 5, 36, 253, 1772, 401, so d is split at other places than c.
            // Equal output then also shows that block boundaries leave no trace.
            if (n > N - k) n = N - k;
            // Input and output are the same addresses, advanced by k frames in each channel. io
            // began as a copy of pin, so pin itself is not overwritten.
            const float* ib[2] = {iop[0] + k, iop[1] + k};
            float* ob[2] = {iop[0] + k, iop[1] + k};
            ASSERT_EQ(qvh_process_f32_planar(d.h, ib, ob, n), QVH_OK);
        }
        EXPECT_TRUE(io == pout);
        // Flushes agree too.
        std::vector<int16_t> t16(qvh_latency(a.h) * static_cast<size_t>(ch));
        std::vector<float> tf(t16.size());
        // A flush returns frames, while the interleaved buffers hold latency times ch samples. It
        // has to follow the last process call; a, b and c have each taken N frames by now, so
        // their tails can be compared.
        ASSERT_EQ(qvh_flush_i16(a.h, t16.data()), static_cast<int64_t>(qvh_latency(a.h)));
        ASSERT_EQ(qvh_flush_f32(b.h, tf.data()), static_cast<int64_t>(qvh_latency(b.h)));
        for (size_t i = 0; i < tf.size(); ++i) ASSERT_EQ(tf[i], static_cast<float>(t16[i]) / 32768.0f);
        std::vector<std::vector<float>> pt(static_cast<size_t>(ch), std::vector<float>(qvh_latency(c.h)));
        float* tp[2] = {pt[0].data(), pt.back().data()};
        ASSERT_EQ(qvh_flush_f32_planar(c.h, tp), static_cast<int64_t>(qvh_latency(c.h)));
        // Sample i * ch is the first channel of frame i in the interleaved tail.
        for (size_t i = 0; i < pt[0].size(); ++i) ASSERT_EQ(pt[0][i], tf[i * static_cast<size_t>(ch)]);
    }
}

TEST(HostFloat, RoundingClippingAndNonFiniteSamples) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One input sample with its expected int16 and the counts expected for that single sample, so
    // clipped and non_finite are 0 or 1.
    struct Row {
        float x;
        int16_t want;
        int clipped, non_finite;
    };
    // Most values are written as steps over 32768 to make the limits readable: 32767.4 rounds to
    // 32767 and fits, 1.0 is step 32768 and is cut to 32767 with one clip, while -1.0 is exactly
    // the lowest step. An infinity becomes 0 and goes into the non-finite count, not to full scale
    // as a clip.
    const Row rows[] = {
        {0.0f, 0, 0, 0},
        {0.5f / 32768, 1, 0, 0},           // half a step: away from zero
        {-0.5f / 32768, -1, 0, 0},
        {0.49f / 32768, 0, 0, 0},
        {1.0f, 32767, 1, 0},               // full scale does not fit: a clip
        {32767.0f / 32768, 32767, 0, 0},
        {32767.4f / 32768, 32767, 0, 0},   // rounds to the top step: no clip
        {-1.0f, -32768, 0, 0},
        {-32768.4f / 32768, -32768, 0, 0},
        {-1.5f, -32768, 1, 0},
        {4.0f, 32767, 1, 0},
        {nan, 0, 0, 1},
        {inf, 0, 0, 1},
        {-inf, 0, 0, 1},
    };
    for (const Row& r : rows) {
        // 99 is no row's expected value, so a float conversion that writes nothing is noticed.
        int16_t y = 99;
        uint64_t bad = 0;
        // The return value counts clipped samples; non-finite ones are reported through the last
        // pointer. The null before it means no dither.
        EXPECT_EQ(qvh_f32_to_i16(&r.x, &y, 1, nullptr, &bad), static_cast<uint64_t>(r.clipped)) << r.x;
        EXPECT_EQ(y, r.want) << r.x;
        EXPECT_EQ(bad, static_cast<uint64_t>(r.non_finite)) << r.x;
        // Widening a float to double is exact, NaN and infinities included, so the same row must
        // hold for the double version.
        const double xd = r.x;
        bad = 0;
        EXPECT_EQ(qvh_f64_to_i16(&xd, &y, 1, nullptr, &bad), static_cast<uint64_t>(r.clipped)) << r.x;
        EXPECT_EQ(y, r.want) << r.x;
    }
    // Every int16 survives the round trip.
    std::vector<int16_t> all(65536), back(65536);
    std::vector<float> f(65536);
    // Covers the whole range: i = 0 gives -32768 and i = 65535 gives 32767.
    for (int i = 0; i < 65536; ++i) all[static_cast<size_t>(i)] = static_cast<int16_t>(i - 32768);
    qvh_i16_to_f32(all.data(), f.data(), all.size());
    EXPECT_EQ(qvh_f32_to_i16(f.data(), back.data(), f.size(), nullptr, nullptr), 0u);
    EXPECT_EQ(all, back);

    // Through an instance: the counts reach the meters, and a non-finite sample is
    // processed as 0 (the instance's output equals the one fed an explicit 0).
    const qvh_settings s = settings(48000, 2);
    Inst a(s), b(s);
    std::vector<float> x(4800, 0.25f), z = x;
    x[100] = nan;
    x[101] = inf;
    x[3000] = -inf;
    x[200] = 2.0f;
    x[201] = -2.0f;
    // z holds what the conversion makes of x's altered samples: 0 for the three non-finite ones,
    // 32767 / 32768 for 2.0 and -1.0 for -2.0. These fit int16, so b receives the same samples as
    // a without a clip.
    z[100] = z[101] = z[3000] = 0.0f;
    z[200] = 32767.0f / 32768;
    z[201] = -1.0f;
    std::vector<float> ya(x.size()), yb(x.size());
    ASSERT_EQ(qvh_process_f32(a.h, x.data(), ya.data(), 2400), QVH_OK);
    ASSERT_EQ(qvh_process_f32(b.h, z.data(), yb.data(), 2400), QVH_OK);
    EXPECT_EQ(ya, yb);
    qvh_meters m;
    qvh_meters_get(a.h, &m);
    // Samples are counted here, not frames: indexes 100 and 101 share stereo frame 50 and still
    // count as two. The frame count below is half of the 4800 samples.
    EXPECT_EQ(m.non_finite, 3u);
    EXPECT_EQ(m.clipped, 2u);
    EXPECT_EQ(m.frames, 2400u);
    EXPECT_EQ(m.limiter_gain_db, 0.0f);
    EXPECT_TRUE(std::isfinite(m.peak_gain_db));
}

// d1 and d2 start from one seed. d1 converts in two calls and carries its state from the first
// 6000 samples into the next 4000; d2 does all 10000 at once. An amplitude of 0.3 is about 9830
// steps, far from the clipping range.
TEST(HostFloat, DitherFollowsTheSeed) {
    std::vector<double> x(10000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = std::sin(static_cast<double>(i) * 0.01) * 0.3 + 1e-6;
    std::vector<int16_t> a(x.size()), b(x.size()), plain(x.size());
    qvh_dither d1, d2;
    qvh_dither_init(&d1, 1, QVH_DITHER_SEED);
    qvh_dither_init(&d2, 1, QVH_DITHER_SEED);
    qvh_f64_to_i16(x.data(), a.data(), 6000, &d1, nullptr);
    qvh_f64_to_i16(x.data() + 6000, a.data() + 6000, 4000, &d1, nullptr);
    qvh_f64_to_i16(x.data(), b.data(), x.size(), &d2, nullptr);
    EXPECT_EQ(a, b);  // blocks do not matter, only the sample order
    qvh_f64_to_i16(x.data(), plain.data(), x.size(), nullptr, nullptr);
    size_t differ = 0;
    for (size_t i = 0; i < x.size(); ++i) {
        // Dither of at most one step either way can move a rounded sample to the neighbouring step
        // but no further.
        EXPECT_LE(std::abs(a[i] - plain[i]), 1);
        differ += a[i] != plain[i];
    }
    EXPECT_GT(differ, 3000u);  // TPDF over +-1 LSB moves about half the samples
}

TEST(HostErrors, InitRefusesBadMemoryAndSettings) {
    Mem mem;
    // A marker address, compared but never followed: if a refused init wrote to h, the check after
    // these calls would see it.
    qvh_instance* h = reinterpret_cast<qvh_instance*>(0x1);
    qvh_settings s = settings(48000, 2);
    EXPECT_EQ(qvh_init(nullptr, qvh_size(), &s, &h), QVH_ERR_NULL);
    EXPECT_EQ(qvh_init(mem.get(), qvh_size(), nullptr, &h), QVH_ERR_NULL);
    EXPECT_EQ(qvh_init(mem.get(), qvh_size(), &s, nullptr), QVH_ERR_NULL);
    EXPECT_EQ(qvh_init(mem.get(), qvh_size() - 1, &s, &h), QVH_ERR_MEMORY);
    EXPECT_EQ(qvh_init(static_cast<char*>(mem.get()) + 8, qvh_size() - 16, &s, &h), QVH_ERR_MEMORY);
    EXPECT_EQ(h, reinterpret_cast<qvh_instance*>(0x1)) << "nothing written on an error";

    // bad changes one field of otherwise valid settings, so the code that comes back belongs to
    // that field. The lambdas capture nothing and therefore convert to plain function pointers.
    struct Row {
        const char* what;
        void (*bad)(qvh_settings*);
        int code;
    };
    // 44000 is refused although 44100 works, so being close is not enough. NaN has its own row
    // because it compares false with any bound: a check that just asks whether the value is too
    // low or too high would let it pass.
    const Row rows[] = {
        {"rate 44000", [](qvh_settings* t) { t->sample_rate = 44000; }, QVH_ERR_RATE},
        {"rate 0", [](qvh_settings* t) { t->sample_rate = 0; }, QVH_ERR_RATE},
        {"rate 96000", [](qvh_settings* t) { t->sample_rate = 96000; }, QVH_ERR_RATE},
        {"channels 0", [](qvh_settings* t) { t->channels = 0; }, QVH_ERR_CHANNELS},
        {"channels 3", [](qvh_settings* t) { t->channels = 3; }, QVH_ERR_CHANNELS},
        {"gain 10", [](qvh_settings* t) { t->gain = 10; }, QVH_ERR_GAIN},
        {"gain -10", [](qvh_settings* t) { t->gain = -10; }, QVH_ERR_GAIN},
        {"low cut 150", [](qvh_settings* t) { t->low_cut_hz = 150; }, QVH_ERR_LOW_CUT},
        {"low cut 225", [](qvh_settings* t) { t->low_cut_hz = 225; }, QVH_ERR_LOW_CUT},
        {"low cut 550", [](qvh_settings* t) { t->low_cut_hz = 550; }, QVH_ERR_LOW_CUT},
        {"clarity 7", [](qvh_settings* t) { t->clarity = 7; }, QVH_ERR_CLARITY},
        {"clarity -1", [](qvh_settings* t) { t->clarity = -1; }, QVH_ERR_CLARITY},
        {"frame -1", [](qvh_settings* t) { t->frame = -1; }, QVH_ERR_FRAME},
        {"frame 4097", [](qvh_settings* t) { t->frame = 4097; }, QVH_ERR_FRAME},
        {"ceiling 0.5", [](qvh_settings* t) { t->limiter_ceiling_dbtp = 0.5f; }, QVH_ERR_LIMITER},
        {"ceiling -21", [](qvh_settings* t) { t->limiter_ceiling_dbtp = -21.0f; }, QVH_ERR_LIMITER},
        {"ceiling NaN", [](qvh_settings* t) { t->limiter_ceiling_dbtp = std::nanf(""); }, QVH_ERR_LIMITER},
        {"ceiling -inf", [](qvh_settings* t) { t->limiter_ceiling_dbtp = -INFINITY; }, QVH_ERR_LIMITER},
    };
    const auto in = programme(4800, 2, 48000);
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        qvh_settings b = s;
        r.bad(&b);
        // The same code must come from all three ways in: the bare check, init, and qvh_set on a
        // running instance.
        EXPECT_EQ(qvh_settings_check(&b), r.code);
        qvh_instance* out = nullptr;
        EXPECT_EQ(qvh_init(mem.get(), qvh_size(), &b, &out), r.code);
        EXPECT_EQ(out, nullptr);
        // On a live instance: refused, settings and stream untouched (it continues
        // exactly like a twin that never saw the call).
        Inst a(s), twin(s);
        std::vector<int16_t> ya(in.size()), yt(in.size());
        ASSERT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 1000), QVH_OK);
        ASSERT_EQ(qvh_process_i16(twin.h, in.data(), yt.data(), 1000), QVH_OK);
        EXPECT_EQ(qvh_set(a.h, &b), r.code);
        qvh_settings got;
        qvh_get(a.h, &got);
        EXPECT_EQ(std::memcmp(&got, &s, sizeof s), 0);
        // Index 2000 is frame 1000 in stereo, where the first calls stopped. The refused qvh_set
        // falls between the two calls on a, so a disturbed stream state would show in these 1400
        // frames.
        ASSERT_EQ(qvh_process_i16(a.h, &in[2000], &ya[2000], 1400), QVH_OK);
        ASSERT_EQ(qvh_process_i16(twin.h, &in[2000], &yt[2000], 1400), QVH_OK);
        EXPECT_EQ(ya, yt);
    }
    // Each code has its own message; unknown codes still get one.
    std::vector<std::string> seen;
    // Codes count down from QVH_OK to QVH_ERR_ENGINE, both included, so the loop relies on them
    // being consecutive. A code added below QVH_ERR_ENGINE needs this bound moved.
    for (int code = QVH_OK; code >= QVH_ERR_ENGINE; --code) {
        const char* m = qvh_strerror(code);
        ASSERT_NE(m, nullptr);
        // p is a std::string, so the texts are compared, not their addresses.
        for (const auto& p : seen) EXPECT_NE(p, m);
        seen.emplace_back(m);
    }
    EXPECT_NE(qvh_strerror(-99), nullptr);
    EXPECT_NE(qvh_strerror(5), nullptr);
}

TEST(HostErrors, CallsRefuseNullsAndUninitialisedMemory) {
    const qvh_settings s = settings(48000, 2);
    Inst a(s), twin(s);
    const auto in = programme(2000, 2, 48000);
    std::vector<int16_t> y(in.size()), yt(in.size());
    std::vector<float> f(in.size());
    // The array and its first channel are valid; just the second entry is null. On a stereo
    // instance both entries have to be looked at, not the array pointer alone.
    const float* nullp[2] = {f.data(), nullptr};
    float* outp[2] = {f.data(), nullptr};
    EXPECT_EQ(qvh_process_i16(nullptr, in.data(), y.data(), 10), QVH_ERR_NULL);
    EXPECT_EQ(qvh_process_i16(a.h, nullptr, y.data(), 10), QVH_ERR_NULL);
    EXPECT_EQ(qvh_process_i16(a.h, in.data(), nullptr, 10), QVH_ERR_NULL);
    EXPECT_EQ(qvh_process_f32(a.h, nullptr, f.data(), 10), QVH_ERR_NULL);
    EXPECT_EQ(qvh_process_f32_planar(a.h, nullp, outp, 10), QVH_ERR_NULL);
    EXPECT_EQ(qvh_process_f32_planar(a.h, nullptr, outp, 10), QVH_ERR_NULL);
    EXPECT_EQ(qvh_flush_i16(a.h, nullptr), QVH_ERR_NULL);
    EXPECT_EQ(qvh_flush_f32_planar(a.h, outp), QVH_ERR_NULL);
    EXPECT_EQ(qvh_set(a.h, nullptr), QVH_ERR_NULL);
    EXPECT_EQ(qvh_set(nullptr, &s), QVH_ERR_NULL);
    EXPECT_EQ(qvh_reset(nullptr), QVH_ERR_NULL);
    // a has been through the refused calls and twin has not. Had one of them consumed input or
    // flushed the stream, y would differ from yt.
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), y.data(), 1000), QVH_OK);
    ASSERT_EQ(qvh_process_i16(twin.h, in.data(), yt.data(), 1000), QVH_OK);
    EXPECT_EQ(y, yt);
    qvh_meters m;
    qvh_meters_get(a.h, &m);
    EXPECT_EQ(m.frames, 1000u);

    // Memory that never went through init is refused, not run.
    Mem raw;
    // Zeros make the content definite, so the result does not hang on what the memory held before.
    // The pointer is not null, which leaves the skipped init as the reason for QVH_ERR_STATE.
    std::memset(raw.get(), 0, qvh_size());
    auto* h = static_cast<qvh_instance*>(raw.get());
    EXPECT_EQ(qvh_process_i16(h, in.data(), y.data(), 10), QVH_ERR_STATE);
    EXPECT_EQ(qvh_set(h, &s), QVH_ERR_STATE);
    EXPECT_EQ(qvh_reset(h), QVH_ERR_STATE);
    // The result is a frame count, so 0 takes the place of an error code.
    EXPECT_EQ(qvh_latency(h), 0u);
    EXPECT_EQ(qvh_settings_check(nullptr), QVH_ERR_NULL);
}

}  // namespace
