// SPDX-License-Identifier: MIT
// The true-peak limiter on synthetic signals that drive the engine to full scale:
// nothing above the ceiling, the true peak (measured here by 4x oversampling with a
// long interpolator in double) close to it, quiet input passing exactly, the
// look-ahead in the latency, block sizes not mattering, standby, and a smooth release.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#if !defined(__wasm__)
#include <condition_variable>
#include <mutex>
#include <thread>
#endif

#include "host_fixture.h"
#include "limiter.h"

using namespace qvh_test;

namespace {

// Interleaved stream in blocks of `block` frames, flushed; latency dropped.
std::vector<int16_t> run(const qvh_settings& s, const std::vector<int16_t>& in, size_t block,
                         qvh_meters* m = nullptr) {
    Inst a(s);
    EXPECT_EQ(a.err, QVH_OK);
    const size_t ch = static_cast<size_t>(s.channels), frames = in.size() / ch,
                 L = qvh_latency(a.h);
    std::vector<int16_t> out(in.size() + L * ch);
    for (size_t k = 0; k < frames; k += block) {
        const size_t n = std::min(block, frames - k);
        EXPECT_EQ(qvh_process_i16(a.h, &in[k * ch], &out[k * ch], n), QVH_OK);
    }
    EXPECT_EQ(qvh_flush_i16(a.h, &out[frames * ch]), static_cast<int64_t>(L));
    if (m) qvh_meters_get(a.h, m);
    return std::vector<int16_t>(out.begin() + static_cast<long>(L * ch), out.end());
}

// 4x oversampled peak of one channel (as true peak is defined), windowed sinc of 48
// taps a side in double: a far longer interpolator than the limiter's. Interpolated
// only between samples of which one reaches `floor` or more (the rest cannot make
// the peak of a loud stream, and the emulated ARM builds would take minutes).
double true_peak_db(const std::vector<int16_t>& y, int ch, int c, double floor = 8000) {
    const size_t n = y.size() / static_cast<size_t>(ch);
    const int half = 48;
    double peak = 0;
    auto at = [&](size_t i) {
        return std::abs(
            static_cast<double>(y[i * static_cast<size_t>(ch) + static_cast<size_t>(c)]));
    };
    for (size_t i = 0; i < n; ++i) {
        peak = std::max(peak, at(i));
        if (at(i) < floor && (i + 1 == n || at(i + 1) < floor)) continue;
        for (int p = 1; p < 4; ++p) {
            const double f = p / 4.0;
            double acc = 0;
            for (int d = -half + 1; d <= half; ++d) {
                const long j = static_cast<long>(i) + d;
                if (j < 0 || j >= static_cast<long>(n)) continue;
                const double t = d - f;
                const double w = 0.5 + 0.5 * std::cos(M_PI * t / half);
                acc +=
                    y[static_cast<size_t>(j) * static_cast<size_t>(ch) + static_cast<size_t>(c)] *
                    std::sin(M_PI * t) / (M_PI * t) * w;
            }
            peak = std::max(peak, std::abs(acc));
        }
    }
    return 20 * std::log10(peak / 32768.0);
}

// Loud material: a clipped square, a tone close to a quarter of the rate (inter-sample
// peaks well above its samples), and a dense chord of twelve partials up to 0.35 of the
// rate with random phases in loud and soft bursts, which the engine then drives to
// full scale.
std::vector<int16_t> loud(size_t frames, int ch, int rate) {
    std::vector<int16_t> v(frames * static_cast<size_t>(ch));
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> u(0, 1);
    double freq[12], phase[12];
    for (int k = 0; k < 12; ++k) {
        freq[k] = 100 + u(rng) * (0.35 * rate - 100);
        phase[k] = 2 * M_PI * u(rng);
    }
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const size_t part = i * 3 / frames;
        for (int c = 0; c < ch; ++c) {
            double x;
            if (part == 0) {
                x = std::sin(2 * M_PI * 150 * t) > 0 ? 30000 : -30000;
            } else if (part == 1) {
                x = 32000 * std::sin(2 * M_PI * (rate / 4.0 + 37) * t + M_PI / 4 + c);
            } else {
                x = 0;
                for (int k = 0; k < 12; ++k) x += std::sin(2 * M_PI * freq[k] * t + phase[k] + c);
                x *= ((i / 1000) % 2 ? 3000.0 : 800.0);  // at most about -1 dBFS
                x = std::max(-32768.0, std::min(32767.0, x));
            }
            v[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] = static_cast<int16_t>(x);
        }
    }
    return v;
}

// White noise at full scale, the detector's hardest case: its short interpolator
// misses part of the overshoot that long runs of random signs build up. The sample
// ceiling holds all the same.
TEST(HostLimiter, NoSampleAboveTheCeilingOnFullScaleNoise) {
    qvh_settings s = settings(48000, 2, 9);
    s.limiter = 1;
    std::mt19937 rng(5);
    std::vector<int16_t> in(96000);
    for (auto& v : in) v = static_cast<int16_t>(static_cast<int>(rng() % 65536u) - 32768);
    const auto y = run(s, in, 256);
    for (int16_t v : y) ASSERT_LE(std::abs(static_cast<int>(v)), 29204);  // -1 dBTP
}

TEST(HostLimiter, HoldsTheCeilingOnLoudMaterial) {
    struct Row {
        int rate, ch, gain;
        float ceiling;
    };
    const Row rows[] = {{48000, 2, 6, -1.0f}, {44100, 1, 9, -0.1f},  {16000, 2, 3, -3.0f},
                        {8000, 1, 6, -1.0f},  {22050, 2, 0, -20.0f}, {11025, 2, 6, 0.0f}};
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << r.rate << " Hz, ceiling " << r.ceiling);
        qvh_settings s = settings(r.rate, r.ch, r.gain);
        s.limiter = 1;
        s.limiter_ceiling_dbtp = r.ceiling;
        const auto in = loud(static_cast<size_t>(r.rate) / 2, r.ch, r.rate);
        qvh_meters m;
        const auto y = run(s, in, 333, &m);
        const int ceil_int =
            std::min(32767, static_cast<int>(std::floor(32768 * std::pow(10.0, r.ceiling / 20.0))));
        int peak = 0;
        for (int16_t v : y) peak = std::max(peak, std::abs(static_cast<int>(v)));
        EXPECT_LE(peak, ceil_int);
        for (int c = 0; c < r.ch; ++c) {
            const double tp =
                true_peak_db(y, r.ch, c, 0.5 * 32768 * std::pow(10.0, r.ceiling / 20.0));
            // Within 0.1 dB but for the 20 dB of limiting at -20 dBTP, which this
            // long interpolator reads up to 0.2 dB above the limiter's 16-tap one. On
            // recordings, measured by libebur128: 0.1 dB (scripts/test.d/15-limiter.sh).
            EXPECT_LE(tp, r.ceiling + (r.ceiling < -10 ? 0.25 : 0.1));
            EXPECT_GE(tp, r.ceiling - 0.3);  // the ceiling is reached, not undershot
        }
        EXPECT_LT(m.limiter_min_gain_db, -0.5f);
    }
}

TEST(HostLimiter, QuietInputPassesExactlyDelayedByTheLookAhead) {
    const int rate = 44100;
    qvh_settings off = settings(rate, 2, -9);  // the engine's own ceiling at -9 dBFS
    qvh_settings on = off;
    on.limiter = 1;
    Inst a(off), b(on);
    EXPECT_EQ(qvh_latency(b.h), qvh_latency(a.h) + static_cast<size_t>(rate / 500));
    const auto in = programme(44100, 2, rate, 4);
    EXPECT_EQ(run(on, in, 512), run(off, in, 512));
    qvh_meters m;
    run(on, in, 512, &m);
    EXPECT_EQ(m.limiter_min_gain_db, 0.0f);

    // With whole frames only the look-ahead is left.
    on.whole_frames = 1;
    Inst w(on);
    EXPECT_EQ(qvh_latency(w.h), static_cast<size_t>(rate / 500));
    std::vector<int16_t> y(in.size());
    ASSERT_EQ(qvh_process_i16(w.h, in.data(), y.data(), 441 * 100), QVH_OK);
}

TEST(HostLimiter, BlockSizesDoNotMatter) {
    qvh_settings s = settings(48000, 2, 9);
    s.limiter = 1;
    const auto in = loud(48000, 2, 48000);
    const auto want = run(s, in, 480);
    for (size_t block : {size_t{1}, size_t{7}, size_t{64}, size_t{1000}, size_t{4096}})
        EXPECT_TRUE(run(s, in, block) == want) << block;
    // Whole frames: the same samples with only the look-ahead's latency.
    s.whole_frames = 1;
    EXPECT_TRUE(run(s, in, 480) == want);
}

// Ends the test binary with a failure when the guarded code has not finished in time:
// a hang must fail the run, not stall it until an outer limit. WebAssembly has no
// threads here: there the runner's own limit (Node.js under the web suite) stands in.
#if defined(__wasm__)
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds) {}
    void at(const std::string&) {}
};
#else
class Watchdog {
public:
    explicit Watchdog(std::chrono::seconds limit)
        : t_([this, limit] {
              std::unique_lock<std::mutex> lk(mu_);
              if (cv_.wait_for(lk, limit, [this] { return done_; })) return;
              std::fprintf(stderr, "FAILED: not finished after %lld s: %s\n",
                           static_cast<long long>(limit.count()), what_.c_str());
              std::_Exit(1);
          }) {}
    ~Watchdog() {
        {
            std::lock_guard<std::mutex> lk(mu_);
            done_ = true;
        }
        cv_.notify_one();
        t_.join();
    }
    void at(const std::string& what) {
        std::lock_guard<std::mutex> lk(mu_);
        what_ = what;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    bool done_ = false;
    std::string what_;
    std::thread t_;  // last: starts once the members it uses exist
};
#endif

// Every engine frame from one sample frame to a little past the look-ahead (beyond it
// the flush takes the whole tail in one step), with and without the limiter, in whole
// frames and re-framed: the flush ends, gives exactly the latency's frames and writes
// no further; and both forms carry the same limited audio, tail included.
TEST(HostLimiter, FlushEndsAndGivesTheLatencyForEveryFrameLength) {
    Watchdog dog(std::chrono::seconds(120));
    for (int rate : {48000, 8000}) {
        const int look = std::max(rate / 500, 48);  // 2 ms, at least 48 frames
        for (int frame = 1; frame <= look + 2; ++frame) {
            const int ch = 1 + frame % 2;
            const size_t F = static_cast<size_t>(frame), C = static_cast<size_t>(ch);
            const size_t n = (480 + F - 1) / F * F;  // whole frames, about 10 ms at 48 kHz
            const auto in = loud(n, ch, rate);
            for (int limiter : {0, 1}) {
                const std::string what = std::to_string(rate) + " Hz, " + std::to_string(ch) +
                                         " ch, frame " + std::to_string(frame) + ", limiter " +
                                         std::to_string(limiter);
                SCOPED_TRACE(what);
                dog.at(what);
                std::vector<int16_t> out[2];
                for (int whole : {0, 1}) {
                    qvh_settings s = settings(rate, ch, 9, 250, 0, frame, whole);
                    s.limiter = limiter;
                    Inst a(s);
                    ASSERT_EQ(a.err, QVH_OK);
                    const size_t L = qvh_latency(a.h);
                    EXPECT_EQ(L, (whole ? 0 : F - 1) + (limiter ? static_cast<size_t>(look) : 0));
                    std::vector<int16_t>& y = out[whole];
                    y.assign((n + L) * C + 1, 12345);
                    ASSERT_EQ(qvh_process_i16(a.h, in.data(), y.data(), n), QVH_OK);
                    ASSERT_EQ(qvh_flush_i16(a.h, &y[n * C]), static_cast<int64_t>(L));
                    EXPECT_EQ(y.back(), 12345) << "flush wrote past its latency";
                    y.pop_back();
                    y.erase(y.begin(), y.begin() + static_cast<long>(L * C));
                }
                EXPECT_TRUE(out[0] == out[1]);
            }
        }
    }
}

TEST(HostLimiter, StandbyKeepsTheLatencyAndPassesTheEngine) {
    qvh_settings off = settings(32000, 2, 9), standby = off;
    standby.limiter = QVH_LIMITER_STANDBY;
    const auto in = loud(32000, 2, 32000);
    // Standby is the engine's output exactly, delayed by the look-ahead.
    EXPECT_TRUE(run(standby, in, 500) == run(off, in, 500));

    // Switching between standby and on neither restarts nor moves the stream.
    qvh_settings on = standby;
    on.limiter = 1;
    Inst a(standby), ref(on);
    const size_t L = qvh_latency(a.h);
    std::vector<int16_t> ya(in.size()), yr(in.size());
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), ya.data(), 8000), QVH_OK);
    ASSERT_EQ(qvh_set(a.h, &on), QVH_OK);
    EXPECT_EQ(qvh_latency(a.h), L);
    ASSERT_EQ(qvh_process_i16(a.h, &in[16000], &ya[16000], 24000), QVH_OK);
    ASSERT_EQ(qvh_process_i16(ref.h, in.data(), yr.data(), 32000), QVH_OK);
    // Once the change reached the output, the limited stream is the one that was
    // limited all along: the detector ran during standby.
    for (size_t i = (8000 / 320 + 1) * 320 * 2 + L * 2; i < yr.size(); ++i)
        ASSERT_EQ(ya[i], yr[i]) << i;
}

TEST(HostLimiter, ReleaseRisesSmoothly) {
    // A loud second, then a steady tone well under the ceiling: the gain climbs back
    // frame by frame without a step, to unity.
    const int rate = 48000;
    qvh_settings s = settings(rate, 2, 9, 250, 0, 0, 1);
    s.limiter = 1;
    Inst a(s);
    auto in = loud(rate, 2, rate);
    for (size_t i = 0; i < static_cast<size_t>(rate); ++i) {
        const int16_t v =
            static_cast<int16_t>(3000 * std::sin(2 * M_PI * 440 * static_cast<double>(i) / rate));
        in.push_back(v);
        in.push_back(v);
    }
    std::vector<int16_t> y(480 * 2);
    float last = -100;
    int rising = 0;
    for (size_t f = 0; f < in.size() / 960; ++f) {
        ASSERT_EQ(qvh_process_i16(a.h, &in[f * 960], y.data(), 480), QVH_OK);
        qvh_meters m;
        qvh_meters_get(a.h, &m);
        if (f > 100 + 5) {  // in the tone, after the last burst left the look-ahead
            EXPECT_GE(m.limiter_gain_db, last);
            EXPECT_LE(m.limiter_gain_db - last, 1.0f);  // at most 1 dB per 10 ms
            rising += m.limiter_gain_db > last;
        }
        last = m.limiter_gain_db;
    }
    EXPECT_GT(rising, 5);
    EXPECT_GT(last, -0.001f);  // a 100 ms release: ten time constants in
}

TEST(HostLimiter, CeilingConversionIsExactEnough) {
    for (double db = -40; db <= 40; db += 0.37)
        EXPECT_NEAR(qvh_impl::db_to_linear(db) / std::pow(10.0, db / 20), 1.0, 1e-13) << db;
    EXPECT_EQ(qvh_impl::db_to_linear(0), 1.0);
}

}  // namespace

namespace {

// One long scene through every stage (float in and out, re-framing, limiter, bypass
// fades, setting changes): its output bytes hash to the same value on every target.
TEST(HostLimiter, SameBytesOnEveryTarget) {
    qvh_settings s = settings(44100, 2, 6, 300, 3);
    s.limiter = 1;
    s.limiter_ceiling_dbtp = -1.5f;
    Inst a(s);
    const auto in16 = loud(44100 * 2, 2, 44100);
    std::vector<float> in(in16.size()), out(in16.size());
    qvh_i16_to_f32(in16.data(), in.data(), in.size());
    for (size_t i = 0; i < in.size(); ++i) in[i] *= 1.0f + 1e-4f * static_cast<float>(i % 7);
    uint64_t h = 1469598103934665603ull;
    size_t k = 0, n = 1;
    for (int block = 0; k < in.size() / 2; ++block) {
        n = std::min(n * 5 % 2999 + 1, in.size() / 2 - k);
        ASSERT_EQ(qvh_process_f32(a.h, &in[2 * k], &out[2 * k], n), QVH_OK);
        k += n;
        if (block % 40 == 39) {
            s.bypass = !s.bypass;
            s.gain = s.gain == 6 ? -2 : 6;
            s.limiter_ceiling_dbtp = s.limiter_ceiling_dbtp == -1.5f ? -4.0f : -1.5f;
            ASSERT_EQ(qvh_set(a.h, &s), QVH_OK);
        }
    }
    for (float v : out) {
        uint32_t bits;
        std::memcpy(&bits, &v, sizeof bits);
        for (int b = 0; b < 4; ++b) h = (h ^ ((bits >> (8 * b)) & 0xFF)) * 1099511628211ull;
    }
    qvh_meters m;
    qvh_meters_get(a.h, &m);
    EXPECT_LT(m.limiter_min_gain_db, -1.0f);
    EXPECT_EQ(h, 13648925847093567182ull);
}

// The same at the rates whose gain steps are 2 frames (24 kHz and below, where the
// detector oversamples 8x to 24x), mono and stereo, shallow and deep limiting, in
// blocks of an odd length so that the steps start anywhere in the detector's blocks.
TEST(HostLimiter, SameBytesOnEveryTargetAtTheLowRates) {
    struct Row {
        int rate, ch, gain;
        float ceiling;
        uint64_t hash;
    };
    const Row rows[] = {{24000, 2, 6, -1.0f, 8798578687747066088ull},
                        {16000, 2, 3, -0.5f, 8469662839585117318ull},
                        {8000, 1, 9, -6.0f, 7120756758546084600ull}};
    for (const Row& r : rows) {
        qvh_settings s = settings(r.rate, r.ch, r.gain);
        s.limiter = 1;
        s.limiter_ceiling_dbtp = r.ceiling;
        qvh_meters m;
        const auto y = run(s, loud(static_cast<size_t>(r.rate), r.ch, r.rate), 333, &m);
        EXPECT_LT(m.limiter_min_gain_db, -1.0f) << r.rate << " Hz";
        uint64_t h = 1469598103934665603ull;
        for (int16_t v : y)
            for (int b = 0; b < 2; ++b)
                h = (h ^ ((static_cast<uint16_t>(v) >> (8 * b)) & 0xFF)) * 1099511628211ull;
        EXPECT_EQ(h, r.hash) << r.rate << " Hz";
    }
}

}  // namespace

// A ceiling raised live while peaks found under the old one are still held: those peaks
// may lie under the new ceiling, and the step then needs no reduction (the ratio of the
// ceiling to such a peak is above unity and must not reach the Q30 gain word).
TEST(HostLimiter, CeilingRaisedWhilePeaksAreHeld) {
    qvh_settings s = settings(44100, 1, 6);
    s.limiter = 1;
    s.limiter_ceiling_dbtp = -20.0f;
    const auto in = loud(22050, 1, 44100);
    Inst a(s);
    ASSERT_EQ(a.err, QVH_OK);
    std::vector<int16_t> out(in.size());
    const size_t half = in.size() / 2;
    ASSERT_EQ(qvh_process_i16(a.h, in.data(), out.data(), half), QVH_OK);
    s.limiter_ceiling_dbtp = 0.0f;
    ASSERT_EQ(qvh_set(a.h, &s), QVH_OK);
    ASSERT_EQ(qvh_process_i16(a.h, in.data() + half, out.data() + half, in.size() - half), QVH_OK);
    const int ceil_int = 32767;
    for (size_t i = half; i < out.size(); ++i)
        ASSERT_LE(std::abs(static_cast<int>(out[i])), ceil_int);
}

// The fast forms (the hold as a sliding maximum in blocks, the frames' gains in SIMD)
// against the queue and the plain loops, on the limiter alone: the same samples and the
// same lowest gain after every call, at every rate, mono and stereo, with calls of every
// length from one frame, bursts that start anywhere in a hold block after silences long
// enough to rest, ceilings moved both ways while peaks are held (held peaks then under
// the ceiling), and a frame count from a day of audio on.
TEST(HostLimiter, FastFormsEqualThePlainLoops) {
#if !defined(__SSE2__)
    GTEST_SKIP() << "one form on this target";
#else
    const int rates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
    const float ceilings[4] = {-1.0f, -6.0f, 0.0f, -0.3f};
    std::mt19937 rng(11);
    static qvh_impl::Limiter fast, plain;
    for (int rate : rates) {
        for (int channels = 1; channels <= 2; ++channels) {
            const size_t ch = static_cast<size_t>(channels);
            // Short silences and bursts, then two silences long enough for the gain to
            // come to rest (about 1.3 s from a deep reduction), ending anywhere in a block.
            const size_t r = static_cast<size_t>(rate);
            std::vector<int16_t> x = loud(9 * r / 2, channels, rate);
            const size_t frames = x.size() / ch;
            auto silence = [&](size_t from, size_t len) {
                std::fill(x.begin() + static_cast<long>(from * ch),
                          x.begin() + static_cast<long>((from + len) * ch), int16_t{0});
            };
            for (size_t f = 0; f < frames;) {
                const size_t len = std::min<size_t>(frames - f, 1 + rng() % 3000);
                if (rng() % 3 == 0) silence(f, len);
                f += len;
            }
            silence(r / 3 + rng() % (r / 5), 8 * r / 5);
            silence(12 * r / 5 + rng() % (r / 10), 8 * r / 5);
            qvh_impl::limiter_reset(fast, rate, channels, true, -1.0f);
            qvh_impl::limiter_reset(plain, rate, channels, true, -1.0f);
            plain.plain = 1;
            // Half the runs from a day of audio on (a frame count near 2^32), where the
            // count moves back in the middle of the first burst.
            if (channels == 2) fast.t = plain.t = 0u - static_cast<uint32_t>(r / 5);
            std::vector<int16_t> a = x, b = x;
            for (size_t f = 0, call = 0; f < frames; ++call) {
                const size_t n = std::min<size_t>(frames - f, 1 + rng() % (call % 2 ? 700 : 9));
                if (call % 25 == 24) {
                    const float c = ceilings[rng() % 4];
                    qvh_impl::limiter_set_ceiling(fast, c);
                    qvh_impl::limiter_set_ceiling(plain, c);
                }
                qvh_impl::limiter_process(fast, &a[f * ch], n, true);
                qvh_impl::limiter_process(plain, &b[f * ch], n, true);
                ASSERT_EQ(fast.min_gain_q30, plain.min_gain_q30) << rate << " Hz, frame " << f;
                f += n;
            }
            ASSERT_TRUE(a == b) << rate << " Hz, " << ch << " channels";
            EXPECT_LT(plain.min_gain_q30, 15 << 26) << rate << " Hz: the limiter must work";
        }
    }
#endif
}

// A stream that has run for a day: the frame count passes 2^32 (24.9 hours at 48 kHz,
// 6.2 days at 8 kHz) in a burst and while the limiter rests. The output must be what it
// is at the stream's start (the gain reads time only through differences), with no frames
// let through at unity after the wrap and no billion-step catch-up while resting.
TEST(HostLimiter, ADayLongStreamLimitsAsItsStart) {
    for (int rate : {48000, 8000}) {
        const size_t r = static_cast<size_t>(rate);
        // A burst, a silence long enough to rest, a second burst.
        std::vector<int16_t> x = loud(6 * r, 2, rate);
        std::fill(x.begin() + static_cast<long>(4 * r), x.begin() + static_cast<long>(10 * r),
                  int16_t{0});
        for (int plain = 0; plain <= 1; ++plain) {
            // The count wraps 1 s in (in the burst), then 4 s in (at rest).
            for (size_t wrap_at : {r, 4 * r}) {
                static qvh_impl::Limiter start, later;
                qvh_impl::limiter_reset(start, rate, 2, true, -1.0f);
                qvh_impl::limiter_reset(later, rate, 2, true, -1.0f);
                start.plain = later.plain = plain;
                // Whole gain-ring turns of whole steps, so every residue stays.
                later.t = 0u - static_cast<uint32_t>((wrap_at + 255) / 256 * 256);
                std::vector<int16_t> a = x, b = x;
                std::mt19937 rng(5);
                for (size_t f = 0; f < x.size() / 2;) {
                    const size_t n = std::min<size_t>(x.size() / 2 - f, 1 + rng() % 700);
                    qvh_impl::limiter_process(start, &a[2 * f], n, true);
                    qvh_impl::limiter_process(later, &b[2 * f], n, true);
                    f += n;
                }
                // The first frames out are the delay line's silence either way.
                ASSERT_TRUE(a == b) << rate << " Hz, plain " << plain << ", wrap at " << wrap_at;
                EXPECT_EQ(later.unity_run, start.unity_run) << rate << " Hz";
                EXPECT_LT(start.min_gain_q30, 15 << 26) << "the limiter must work";
            }
        }
    }
}
