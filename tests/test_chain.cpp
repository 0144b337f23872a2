// SPDX-License-Identifier: MIT
// The whole chain through the front end: the worked frames after Init in the three
// layouts (with the silent frame and what the stages made of it before the gate), the
// fade-in again after a new Init, and a long stream at 48000 Hz in frames of 960: the
// steady level of a sine at several gain settings against the level the curves and the
// 2:1 law predict, exact zeros for silent frames, one shared buffer against two, and
// the layouts agreeing with each other.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "engine.h"
#include "frame_check.h"
#include "table_rules.h"
#include "zandrel_quelvane.h"

namespace {

// Reports the first differing index of two streams.
void expect_same(const std::vector<int16_t>& got, const std::vector<int16_t>& want) {
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            ADD_FAILURE() << "first differing index " << i << " (frame " << i / 960 << "): got "
                          << got[i] << ", want " << want[i];
            return;
        }
    }
}

// Init, then every setting at once, as a host starts a stream.
void start(int16_t* in, int16_t* out, int16_t rate, int16_t frame_length, int16_t mode,
           int16_t low_cut, int16_t gain, int16_t clarity) {
    ASSERT_EQ(ZandrelQVInit(), 0);
    ASSERT_EQ(ZandrelQVConfigAll(in, out, rate, frame_length, mode, low_cut, gain, clarity), 0);
}

// ---------------------------------------------------------------- worked frames

// Rate index 0, frame length 8, low-cut level 0, gain 6, clarity 6: both compressors
// start from a gain of 0, so the frames fade in, and the silent third frame is gated.
struct Worked {
    int16_t mode;
    std::vector<int16_t> in;
    std::vector<int> out1, out2, out3;
};
const Worked kWorked[] = {
    {2,
     {8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000},
     {1, -1, 6, -6, 12, -12, 21, -21},
     {31, -31, 42, -42, 55, -55, 69, -69},
     {0, 0, 0, 0, 0, 0, 0, 0}},
    {3,
     {8000, 8000, 8000, 8000, -8000, -8000, -8000, -8000},
     {1, 6, 12, 21, -1, -6, -12, -21},
     {31, 42, 55, 69, -31, -42, -55, -69},
     {0, 0, 0, 0, 0, 0, 0, 0}},
    {1, {8000, 8000, 8000, 8000}, {1, 6, 12, 21}, {31, 42, 55, 69}, {0, 0, 0, 0}},
};

// Three frames: the input twice, then zeros. Positions past the layout's samples
// must stay unwritten.
void run_worked(const Worked& w, int16_t* in, int16_t* out) {
    const size_t n = w.in.size();
    for (int frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        for (size_t i = 0; i < n; ++i) in[i] = frame == 3 ? int16_t{0} : w.in[i];
        for (size_t i = 0; i < 8; ++i) out[i] = 0x5A5A;
        ASSERT_EQ(ZandrelQVExe(), 0);
        expect_frame(out, frame == 1 ? w.out1 : frame == 2 ? w.out2 : w.out3);
        for (size_t i = n; i < 8; ++i) EXPECT_EQ(out[i], 0x5A5A) << "written past " << n;
    }
}

TEST(Chain, WorkedFramesInEveryLayout) {
    for (const Worked& w : kWorked) {
        SCOPED_TRACE("mode " + std::to_string(w.mode));
        int16_t in[8], out[8];
        start(in, out, 0, 8, w.mode, 0, 6, 6);
        run_worked(w, in, out);
    }
}

// The gate replaces only the samples: the stages ran over the silent frame all the
// same. Running them by hand on a copy of the state before that frame shows what the
// filter's decay became (-33, 33, -40, 40, -47, 47, -55, 55) and leaves exactly the
// state the engine holds after it.
TEST(Chain, SilentFrameRunsTheStagesBeforeTheGate) {
    int16_t in[8], out[8];
    start(in, out, 0, 8, 2, 0, 6, 6);
    for (int frame = 0; frame < 2; ++frame) {
        for (int i = 0; i < 8; ++i) in[i] = i % 2 ? int16_t{-8000} : int16_t{8000};
        ASSERT_EQ(ZandrelQVExe(), 0);
    }
    zq::Engine e = zq::global_engine();
    EQintStruct eq = e.eq;
    CompMemStruct comp = e.comp;
    sRMSParameter rms = e.rms.stRMSParameter;

    int16_t work[8] = {};
    iir_fixed2_QV(work, eq.psEQ8DataHistory_fixed, &eq.pEQ8FilterCoeff_fixed[0], 0, 8);
    addHarmonicsFrm(work, 8, 8192);  // clarity 6
    comp.CompInOutBuf = work;
    ASSERT_EQ(ZandrelCompExe_QV(&comp), 0);
    const int32_t target = searchRMSGain(work, 8, rms.normalized, zq::gReferenceLogVal_sRMS,
                                         rms.compTilt, rms.compThreshold, zq::table_sRMS);
    SimplifiedComp_RmsPowerBasedFrameByFrame2(work, 8, target, rms.attCompGainFactor,
                                              rms.decCompGainFactor, &rms.l_gain, 0x7FFF);
    expect_frame(work, {-33, 33, -40, 40, -47, 47, -55, 55});

    for (int16_t& v : in) v = 0;
    ASSERT_EQ(ZandrelQVExe(), 0);
    expect_frame(out, {0, 0, 0, 0, 0, 0, 0, 0});
    for (int ch = 0; ch < 2; ++ch) {
        const sEqBuffer_fixed& got = e.eq.psEQ8DataHistory_fixed[ch][0];
        const sEqBuffer_fixed& want = eq.psEQ8DataHistory_fixed[ch][0];
        EXPECT_EQ(got.x[0], want.x[0]);
        EXPECT_EQ(got.x[1], want.x[1]);
        EXPECT_EQ(got.y_hi[0], want.y_hi[0]);
        EXPECT_EQ(got.y_hi[1], want.y_hi[1]);
        EXPECT_EQ(got.roundErr, want.roundErr);
    }
    EXPECT_EQ(e.comp.stCompParameter.env, comp.stCompParameter.env);
    EXPECT_EQ(e.comp.stCompParameter.l_gain, comp.stCompParameter.l_gain);
    EXPECT_EQ(e.rms.stRMSParameter.l_gain, rms.l_gain);
}

// A new Init clears the filter history and both smoothed gains: the same frames fade
// in exactly as they did the first time.
TEST(Chain, FadeInAgainAfterInit) {
    int16_t in[8], out[8];
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        start(in, out, 0, 8, 2, 0, 6, 6);
        for (int frame = 1; frame <= 2; ++frame) {
            for (int i = 0; i < 8; ++i) in[i] = i % 2 ? int16_t{-8000} : int16_t{8000};
            ASSERT_EQ(ZandrelQVExe(), 0);
            expect_frame(out, frame == 1 ? kWorked[0].out1 : kWorked[0].out2);
        }
        // Run on for a while, so that the second Init has real state to clear.
        for (int frame = 0; frame < 50; ++frame) {
            for (int i = 0; i < 8; ++i) in[i] = static_cast<int16_t>(frame * 600 - i * 3000);
            ASSERT_EQ(ZandrelQVExe(), 0);
        }
    }
}

// ---------------------------------------------------------------- streams

constexpr int kFrame = 960;  // 480 pairs, 10 ms at 48000 Hz
constexpr int kPairs = kFrame / 2;
constexpr double kPi = 3.14159265358979323846;

// Runs an interleaved stereo stream through the engine in the given layout and returns
// the output, converted back to interleaved pairs (mode 1 feeds the left channel and
// returns it on both). `shared` hands the engine one buffer for input and output.
std::vector<int16_t> run_stream(const std::vector<int16_t>& stereo, int16_t mode, bool shared,
                                int16_t gain, int16_t clarity, bool rms_on = true) {
    std::vector<int16_t> in(kFrame), out(kFrame), result(stereo.size());
    int16_t* const out_ptr = shared ? in.data() : out.data();
    start(in.data(), out_ptr, 0, kFrame, mode, 0, gain, clarity);
    if (!rms_on) ZandrelRMSModeConfig(0);
    for (size_t base = 0; base + kFrame <= stereo.size(); base += kFrame) {
        const int16_t* s = &stereo[base];
        for (int i = 0; i < kPairs; ++i) {
            if (mode == 1) {
                in[static_cast<size_t>(i)] = s[2 * i];
            } else if (mode == 2) {
                in[static_cast<size_t>(2 * i)] = s[2 * i];
                in[static_cast<size_t>(2 * i + 1)] = s[2 * i + 1];
            } else {
                in[static_cast<size_t>(i)] = s[2 * i];
                in[static_cast<size_t>(kPairs + i)] = s[2 * i + 1];
            }
        }
        EXPECT_EQ(ZandrelQVExe(), 0);
        int16_t* r = &result[base];
        for (int i = 0; i < kPairs; ++i) {
            if (mode == 1) {
                r[2 * i] = r[2 * i + 1] = out_ptr[i];
            } else if (mode == 2) {
                r[2 * i] = out_ptr[2 * i];
                r[2 * i + 1] = out_ptr[2 * i + 1];
            } else {
                r[2 * i] = out_ptr[i];
                r[2 * i + 1] = out_ptr[kPairs + i];
            }
        }
    }
    return result;
}

// Power of the left channel over whole frames [from, to) as the level of a sine
// peak, in dBFS: 10 log10(2 mean(x^2) / 32768^2).
double sine_level_db(const std::vector<int16_t>& stereo, size_t from, size_t to) {
    double sum = 0;
    for (size_t i = from * kFrame; i < to * kFrame; i += 2) sum += double(stereo[i]) * stereo[i];
    const double mean = sum / double((to - from) * kPairs);
    return 10.0 * std::log10(2.0 * mean / (32768.0 * 32768.0));
}

// The curve a gain setting selects, and the level its rule gives out for a peak
// envelope at L dBFS.
int curve_of(int gain) {
    if (gain >= -9 && gain <= -1) return gain + 9;
    if (gain >= 1 && gain <= 9) return gain + 8;
    return 9;
}

// A steady 1 kHz sine on both channels (48 pairs a period, 10 periods a frame), 3 s.
// Expected level: the curve's output level at the sine's peak level, then, with the
// RMS compressor on and that level at or above -6 dB, half of the excess taken away.
// The budget around it, worked out stage by stage:
//  - low-cut, 200 Hz row at 48000 Hz: the rounded coefficients pass 1 kHz within
//    +-0.03 dB;
//  - peak envelope: below the peak magnitude, and at 1 kHz with rise 1311 and fall 2
//    within 2 % (0.18 dB) of it, which raises the gain by at most that times the
//    curve's slope (at most 1 dB per dB, halved again by the 2:1 law when it acts);
//  - curve lookup: the target's high half is up to 1 below the interpolation of two
//    rounded entries, and the rising gain rests up to 98424 (2 steps) below it:
//    -0.01 dB at the smallest gains used;
//  - RMS meter: o = -0.017 dB at 480 pairs plus flooring to 1/128 dB read the level up
//    to 0.025 dB low, which leaves up to 0.0125 dB less reduction; its gain rests
//    1/32768 low.
// Together: from -0.08 dB to +0.16 dB around the expected level. A wrong curve, a
// wrong threshold or ratio, or a missing stage each move the level by 0.5 dB or more.
TEST(ChainStream, SteadyLevelOfASine) {
    struct Row {
        int16_t gain;
        double input_db;
        bool rms_on;
    };
    const Row rows[] = {
        {6, -20.0, true},   // flat boost of curve 14: -14, below the RMS threshold
        {3, -12.0, true},   // flat boost of curve 11: -9
        {6, -3.0, true},    // curve 14 above its knee, then 2:1
        {-3, -1.0, true},   // held at the -3 dB ceiling, then 2:1
        {9, -6.0, true},    // curve 17 limits at -0.5 dB, then 2:1
        {-1, -10.0, true},  // no change anywhere
        {-1, -4.0, true},   // unity peak stage; 2 dB over the threshold gives 1 dB
        {-1, -2.0, true},   // and 4 dB over gives 2 dB: 2:1
        {9, -3.0, false},   // boost curves hold a loud envelope at -0.5 dBFS
        {4, -0.1, false},   // curve 12 near full scale: -0.5 + (5/14) * -0.1
        {1, -0.5, false},   // curve 9 near full scale: -0.5 + (1/4) * -0.5
    };
    const size_t frames = 300;
    std::vector<int16_t> tone(frames * kFrame);
    for (const Row& r : rows) {
        SCOPED_TRACE("gain " + std::to_string(r.gain) + ", input " + std::to_string(r.input_db) +
                     " dB" + (r.rms_on ? "" : ", RMS off"));
        const double amplitude =
            std::fmin(32767.0, std::floor(32768.0 * std::pow(10.0, r.input_db / 20.0) + 0.5));
        int16_t period[48];
        for (int p = 0; p < 48; ++p) {
            period[p] = static_cast<int16_t>(std::lround(amplitude * std::sin(2 * kPi * p / 48)));
        }
        for (size_t p = 0; p < tone.size() / 2; ++p) tone[2 * p] = tone[2 * p + 1] = period[p % 48];
        const double in_db = 20.0 * std::log10(amplitude / 32768.0);
        double want = zq_rules::curve_out_db(curve_of(r.gain), in_db);
        if (r.rms_on && want >= -6.0) want -= (want + 6.0) / 2.0;

        const std::vector<int16_t> out = run_stream(tone, 2, false, r.gain, 0, r.rms_on);
        const double got = sine_level_db(out, frames - 100, frames);
        EXPECT_GE(got, want - 0.08) << "want " << want;
        EXPECT_LE(got, want + 0.16) << "want " << want;
        // Equal channels stay equal: the chain treats both alike.
        for (size_t i = 0; i < out.size(); i += 2) {
            if (out[i] != out[i + 1]) {
                ADD_FAILURE() << "channels differ at pair " << i / 2;
                break;
            }
        }
    }
}

// Seeded programme-like material, 5 s: noise bursts, sines, music-like mixes with
// full-scale peaks, quiet stretches, and whole silent frames between them.
struct Programme {
    std::vector<int16_t> stereo;
    std::vector<bool> silent;  // per frame: every input sample zero
};

Programme make_programme() {
    const size_t frames = 500;
    Programme p;
    p.stereo.assign(frames * kFrame, 0);
    p.silent.assign(frames, false);
    uint32_t seed = 20240607u;
    auto noise = [&seed]() {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<double>(static_cast<int32_t>(seed) >> 16) / 32768.0;
    };
    auto put = [](double v) {
        const double c = std::floor(v * 32768.0 + 0.5);
        return static_cast<int16_t>(c > 32767 ? 32767 : c < -32768 ? -32768 : c);
    };
    // Sines from one table, by an integer phase: cheap also where floating point is
    // emulated.
    std::vector<double> table(4096);
    for (size_t i = 0; i < table.size(); ++i) table[i] = std::sin(2 * kPi * double(i) / 4096);
    auto sine = [&table](uint64_t hz, uint64_t n, uint64_t offset = 0) {
        return table[(hz * n * 4096 / 48000 + offset) % 4096];
    };
    for (size_t f = 0; f < frames; ++f) {
        const bool gap = (f >= 80 && f < 100) || (f >= 201 && f < 210) || (f >= 300 && f < 305) ||
                         f == 410 || f == 411;
        p.silent[f] = gap;
        if (gap) continue;
        // Noise bursts stepping down 10 dB at a time; sines swelling from -40 dBFS.
        const double burst = std::pow(10.0, -double((f / 10) % 4) * 10.0 / 20.0);
        const double swell = std::pow(10.0, (-40.0 + 40.0 * (double(f) - 100.0) / 100.0) / 20.0);
        for (size_t i = 0; i < kPairs; ++i) {
            const uint64_t n = f * kPairs + i;
            double l = 0, r = 0;
            if (f < 80) {
                l = burst * noise();
                r = burst * noise();
            } else if (f < 200) {
                l = swell * sine(440, n);
                r = swell * sine(1000, n);
            } else if (f == 200) {  // sound in the first half only: not a silent frame
                l = i < kPairs / 2 ? 0.5 * sine(440, n) : 0.0;
            } else if (f < 300) {  // a loud mix that clips now and then
                l = 0.7 * sine(110, n) + 0.4 * noise() + 0.3 * sine(2500, n);
                r = 0.6 * sine(165, n) + 0.5 * noise();
            } else if (f < 400) {  // quiet noise around -50 dBFS
                l = 0.003 * noise();
                r = 0.003 * noise();
            } else {  // a sine with a low bass under it
                l = 0.5 * sine(700, n) + 0.3 * sine(60, n);
                r = 0.5 * sine(700, n, 652);  // a radian later
            }
            const size_t at = 2 * (f * kPairs + i);
            p.stereo[at] = put(l);
            p.stereo[at + 1] = put(r);
        }
        if (f == 405) {  // one single non-zero sample still makes a frame with sound
            for (size_t i = 0; i < kFrame; ++i) p.stereo[f * kFrame + i] = 0;
            p.stereo[f * kFrame + 900] = 20000;  // left: mono reads it too
        }
    }
    return p;
}

// Made once: the tests only read it.
const Programme& programme() {
    static const Programme p = make_programme();
    return p;
}

// Silent input frames come out as exact zeros in every layout, wherever they fall in
// the stream; frames with sound around them are processed.
TEST(ChainStream, SilentFramesComeOutAsZeros) {
    const Programme& p = programme();
    for (int16_t mode : {int16_t{1}, int16_t{2}, int16_t{3}}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        const std::vector<int16_t> out = run_stream(p.stereo, mode, false, 6, 3);
        for (size_t f = 0; f < p.silent.size(); ++f) {
            int peak = 0;
            for (size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) {
                peak = std::max(peak, std::abs(int{out[i]}));
            }
            if (p.silent[f]) {
                EXPECT_EQ(peak, 0) << "silent frame " << f;
            } else if (f == 100 || f == 200 || f == 210 || f == 305 || f == 405 || f == 412) {
                EXPECT_GT(peak, 0) << "frame " << f << " after a gap";
            }
        }
    }
}

// The whole input is read before any output is written: one buffer for both gives
// the same stream as two.
TEST(ChainStream, SharedBufferEqualsSeparateBuffers) {
    const Programme& p = programme();
    for (int16_t mode : {int16_t{1}, int16_t{2}, int16_t{3}}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        expect_same(run_stream(p.stereo, mode, true, 9, 6),
                    run_stream(p.stereo, mode, false, 9, 6));
    }
}

// The layouts are only conversions around one interleaved chain: planar input gives
// the interleaved result, and mono input is the interleaved chain with L = R.
TEST(ChainStream, LayoutsAgree) {
    const Programme& p = programme();
    expect_same(run_stream(p.stereo, 3, false, -2, 1), run_stream(p.stereo, 2, false, -2, 1));

    std::vector<int16_t> both_left = p.stereo;
    for (size_t i = 0; i < both_left.size(); i += 2) both_left[i + 1] = both_left[i];
    const std::vector<int16_t> mono = run_stream(both_left, 1, false, 5, 4);
    const std::vector<int16_t> stereo = run_stream(both_left, 2, false, 5, 4);
    expect_same(mono, stereo);  // mode 1 returns its left channel on both
}

}  // namespace
