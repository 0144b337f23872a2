// SPDX-License-Identifier: MIT
// The peak compressor, bit for bit: its record and setters (curve selection, per-rate
// factors, low-16-bit arguments, refusals), the envelope detector with its curve
// lookup (worked values, the clamp that keeps a direct caller's wild
// factors or envelope inside the curve), the Q11 gain smoother (first step, applied
// gain, rounding, the step's signed low half), and whole frames
// through ZandrelCompExe_QV with env and l_gain carried, including a gain change
// gliding to its new target.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame_check.h"
#include "zandrel_quelvane.h"

namespace {

const int16_t* curve(int k) { return &gEnvBasedDRCCurve_PeakComp_QV[64 * k]; }

// A configured record as the front end leaves it, on a buffer of the caller's.
CompMemStruct configured(int16_t* buf, int frame_length, int rate, int gain) {
    CompMemStruct c{};
    ZandrelCompInit_QV(&c);
    ZandrelCompConfigALL_QV(&c, buf, frame_length, rate, gain);
    return c;
}

// A Q11 test curve whose entries all differ, so every index and weight shows in the
// result: c[i] = 1000 + 100 i.
struct RampCurve {
    int16_t c[64];
    RampCurve() {
        for (int i = 0; i < 64; ++i) c[i] = static_cast<int16_t>(1000 + 100 * i);
    }
};

// ---------------------------------------------------------------- interface

TEST(PeakInterface, InitClearsTheStreamAndKeepsTheConfiguration) {
    int16_t buf[8] = {};
    CompMemStruct c = configured(buf, 960, 3, -3);
    c.stCompParameter.l_gain = 123456789;
    c.stCompParameter.env = 4321;
    ASSERT_EQ(ZandrelCompInit_QV(&c), 0);
    EXPECT_EQ(c.stCompParameter.l_gain, 0);
    EXPECT_EQ(c.stCompParameter.env, 0);
    EXPECT_EQ(c.CompInOutBuf, nullptr);
    EXPECT_EQ(c.CompFrameLength, -1);
    EXPECT_EQ(c.CompSamplingrate, -1);
    EXPECT_EQ(c.CompOutGain, -1);
    // Curve, factors and the recorded boost stay as configured.
    EXPECT_EQ(c.stCompParameter.spEnvBasedDRCCurve, curve(6));
    EXPECT_EQ(c.stCompParameter.compBoostCut, -3);
    EXPECT_EQ(c.stCompParameter.attEnvDetFactor, 2521);
    EXPECT_EQ(c.stCompParameter.decEnvDetFactor, 5);
    EXPECT_EQ(c.stCompParameter.attCompGainFactor, 537);
    EXPECT_EQ(c.stCompParameter.decCompGainFactor, 136);
}

TEST(PeakInterface, GainSettingSelectsTheCurve) {
    struct Row {
        int gain;        // the int argument
        int16_t stored;  // its low 16 bits
        int curve;
    };
    const Row rows[] = {
        {-10, -10, 9},       {-9, -9, 0},     {-1, -1, 8},        {0, 0, 9},
        {1, 1, 9},           {9, 9, 17},      {10, 10, 9},        {32767, 32767, 9},
        {-32768, -32768, 9}, {-3, -3, 6},     {6, 6, 14},         {65543, 7, 15},
        {0x1FFFD, -3, 6},    {-65531, 5, 13}, {INT32_MAX, -1, 8}, {INT32_MIN, 0, 9},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("gain " + std::to_string(r.gain));
        CompMemStruct c{};
        ASSERT_EQ(ZandrelCompOutGainConfig_QV(&c, r.gain), 0);
        EXPECT_EQ(c.CompOutGain, r.stored);
        EXPECT_EQ(c.stCompParameter.compBoostCut, r.stored);
        EXPECT_EQ(c.stCompParameter.spEnvBasedDRCCurve, curve(r.curve));
    }
    for (int g = -9; g <= 9; ++g) {
        CompMemStruct c{};
        ZandrelCompOutGainConfig_QV(&c, g);
        const int want = g < 0 ? g + 9 : g == 0 ? 9 : g + 8;
        EXPECT_EQ(c.stCompParameter.spEnvBasedDRCCurve, curve(want)) << "gain " << g;
    }
}

TEST(PeakInterface, SampleRateSelectsTheFactors) {
    struct Row {
        int rate;
        int16_t stored;
        int16_t att_env, dec_env, att_gain, dec_gain;
    };
    const Row rows[] = {
        {0, 0, 1311, 2, 271, 68},         {1, 1, 1422, 2, 295, 74},
        {2, 2, 1928, 3, 405, 102},        {3, 3, 2521, 5, 537, 136},
        {4, 4, 2725, 5, 584, 148},        {5, 5, 3641, 7, 799, 204},
        {6, 6, 5032, 10, 1147, 295},      {7, 7, 6554, 14, 1560, 405},
        {-1, -1, 1422, 2, 295, 74},       {8, 8, 1422, 2, 295, 74},
        {32767, 32767, 1422, 2, 295, 74}, {-32768, -32768, 1422, 2, 295, 74},
        {65543, 7, 6554, 14, 1560, 405},  {65536, 0, 1311, 2, 271, 68},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("rate " + std::to_string(r.rate));
        CompMemStruct c{};
        ASSERT_EQ(ZandrelCompSamplingRateConfig_QV(&c, r.rate), 0);
        EXPECT_EQ(c.CompSamplingrate, r.stored);
        EXPECT_EQ(c.stCompParameter.attEnvDetFactor, r.att_env);
        EXPECT_EQ(c.stCompParameter.decEnvDetFactor, r.dec_env);
        EXPECT_EQ(c.stCompParameter.attCompGainFactor, r.att_gain);
        EXPECT_EQ(c.stCompParameter.decCompGainFactor, r.dec_gain);
    }
}

TEST(PeakInterface, FrameLengthAndBufferAreStoredUnchecked) {
    const struct {
        int arg;
        int16_t stored;
    } rows[] = {{960, 960}, {0, 0}, {-1, -1}, {65543, 7}, {70000, 4464}, {-32768, -32768}};
    for (const auto& r : rows) {
        CompMemStruct c{};
        ASSERT_EQ(ZandrelCompFrameLengConfig_QV(&c, r.arg), 0);
        EXPECT_EQ(c.CompFrameLength, r.stored) << "frame length " << r.arg;
    }
    int16_t buf[2];
    CompMemStruct c{};
    ASSERT_EQ(ZandrelCompInoutConfig_QV(&c, buf), 0);
    EXPECT_EQ(c.CompInOutBuf, buf);
    ASSERT_EQ(ZandrelCompInoutConfig_QV(&c, nullptr), 0);
    EXPECT_EQ(c.CompInOutBuf, nullptr);
}

TEST(PeakInterface, ConfigAllSetsAllFourSettings) {
    int16_t buf[4];
    CompMemStruct c{};
    ASSERT_EQ(ZandrelCompConfigALL_QV(&c, buf, 480, 65543, -8), 0);
    EXPECT_EQ(c.CompInOutBuf, buf);
    EXPECT_EQ(c.CompFrameLength, 480);
    EXPECT_EQ(c.CompSamplingrate, 7);
    EXPECT_EQ(c.CompOutGain, -8);
    EXPECT_EQ(c.stCompParameter.compBoostCut, -8);
    EXPECT_EQ(c.stCompParameter.spEnvBasedDRCCurve, curve(1));
    EXPECT_EQ(c.stCompParameter.attEnvDetFactor, 6554);
    EXPECT_EQ(c.stCompParameter.decCompGainFactor, 405);
    EXPECT_EQ(c.stCompParameter.l_gain, 0);
    EXPECT_EQ(c.stCompParameter.env, 0);
}

TEST(PeakInterface, EveryFunctionRefusesANullRecord) {
    int16_t buf[4];
    EXPECT_EQ(ZandrelCompInit_QV(nullptr), -1);
    EXPECT_EQ(ZandrelCompInoutConfig_QV(nullptr, buf), -1);
    EXPECT_EQ(ZandrelCompFrameLengConfig_QV(nullptr, 8), -1);
    EXPECT_EQ(ZandrelCompSamplingRateConfig_QV(nullptr, 0), -1);
    EXPECT_EQ(ZandrelCompOutGainConfig_QV(nullptr, 6), -1);
    EXPECT_EQ(ZandrelCompConfigALL_QV(nullptr, buf, 8, 0, 6), -1);
    EXPECT_EQ(ZandrelCompExe_QV(nullptr), -1);
}

// A record that is not ready for a frame is refused with nothing touched: no sample,
// no envelope, no gain.
TEST(PeakInterface, ExeRefusesAnUnreadyRecordUntouched) {
    int16_t buf[8] = {1000, -1000, 2000, -2000, 3000, -3000, 4000, -4000};
    int16_t other[8] = {};
    struct Row {
        const char* name;
        int16_t* buffer;
        int frame_length;
        bool null_curve;
    };
    const Row rows[] = {
        {"null buffer", nullptr, 8, false},          {"null curve", buf, 8, true},
        {"frame length 0", buf, 0, false},           {"frame length -1", buf, -1, false},
        {"frame length -32768", buf, -32768, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        CompMemStruct c = configured(other, 8, 0, 6);
        c.CompInOutBuf = r.buffer;
        c.CompFrameLength = static_cast<int16_t>(r.frame_length);
        if (r.null_curve) c.stCompParameter.spEnvBasedDRCCurve = nullptr;
        c.stCompParameter.l_gain = 0x04000000;
        c.stCompParameter.env = 777;
        CompMemStruct before;
        std::memcpy(&before, &c, sizeof c);
        int16_t samples[8];
        std::memcpy(samples, buf, sizeof buf);
        EXPECT_EQ(ZandrelCompExe_QV(&c), -1);
        EXPECT_EQ(std::memcmp(&before, &c, sizeof c), 0);
        EXPECT_EQ(std::memcmp(samples, buf, sizeof buf), 0);
    }
    // Right after Init (no buffer, frame length -1) and on a zeroed record.
    CompMemStruct c = configured(other, 8, 0, 6);
    ZandrelCompInit_QV(&c);
    EXPECT_EQ(ZandrelCompExe_QV(&c), -1);
    CompMemStruct zero{};
    EXPECT_EQ(ZandrelCompExe_QV(&zero), -1);
}

// Without a sample rate the factors are 0: neither the envelope nor the gain moves
// from 0, so every frame comes out as silence.
TEST(PeakInterface, NoSampleRateMeansSilence) {
    int16_t buf[8];
    CompMemStruct c{};
    ZandrelCompInoutConfig_QV(&c, buf);
    ZandrelCompFrameLengConfig_QV(&c, 8);
    ZandrelCompOutGainConfig_QV(&c, 6);
    for (int frame = 0; frame < 3; ++frame) {
        const int16_t in[8] = {8000, -8000, 32767, -32768, 1, -1, 20000, 5};
        std::memcpy(buf, in, sizeof in);
        ASSERT_EQ(ZandrelCompExe_QV(&c), 0);
        expect_frame(buf, {0, 0, 0, 0, 0, 0, 0, 0});
        EXPECT_EQ(c.stCompParameter.env, 0);
        EXPECT_EQ(c.stCompParameter.l_gain, 0);
    }
}

// ---------------------------------------------------------------- envelope and curve

TEST(PeakEnvelope, WorkedValues) {
    struct Row {
        const char* name;
        std::vector<int16_t> frame;
        int frame_length;
        int16_t env_in;
        int curve;  // -1: the ramp curve
        int att, dec;
        int32_t want;
        int16_t env_out;
    };
    // Ramp results: mx = 32765 gives i = 62, w = 32579; mx = 32767 gives i = 62,
    // w = 32705, so entry 63 is reached only through the weight.
    const Row rows[] = {
        // i = 0, w = 0: 2 * 32767 * 2298, high half 2297.
        {"all zero, curve 9", {0, 0, 0, 0}, 4, 0, 9, 1311, 2, 150597132, 0},
        // m = 32768: the envelope rises by exactly the rise factor.
        {"-32768 from 0", {-32768, 0}, 2, 0, 17, 1311, 2, 378262248, 1311},
        // A second rise from 1311; the flat start of curve 9 keeps the gain.
        {"-32768 twice after silence",
         {0, 0, -32768, 0, -32768, 0},
         6,
         0,
         9,
         1311,
         2,
         150597132,
         2570},
        // The frame maximum is the envelope after the first update, 32765, not 32767.
        {"falling envelope",
         {0, 0, 0, 0},
         4,
         32767,
         -1,
         1311,
         2,
         2 * (7300 * 32579 + 7200 * 188),
         32763},
        {"mx 32767, ramp",
         {32767, -32768},
         2,
         32767,
         -1,
         1311,
         2,
         2 * (7300 * 32705 + 7200 * 62),
         32767},
        {"mx 32767, curve 14",
         {32767, -32768},
         2,
         32767,
         14,
         1311,
         2,
         2 * (1933 * 32705 + 1956 * 62),
         32767},
        // Only the low 16 bits of the factors count.
        {"factor high bits", {-32768, 0}, 2, 0, 17, 0x10000 + 1311, 0x70000 + 2, 378262248, 1311},
    };
    const RampCurve ramp;
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        int16_t env = r.env_in;
        const int16_t* c = r.curve < 0 ? ramp.c : curve(r.curve);
        EXPECT_EQ(searchPeakCompGain_QV(r.frame.data(), r.frame_length, &env, c, r.att, r.dec),
                  r.want);
        EXPECT_EQ(env, r.env_out);
    }
}

// After a loud passage, fall factor 2 lowers the envelope by 2 per pair above 24576,
// by 1 per pair down to 8192, and then not at all.
TEST(PeakEnvelope, FallFactorTwoComesToRestAt8192) {
    const int16_t silence[2] = {0, 0};
    const RampCurve ramp;
    int16_t env = 32767;
    int pairs = 0;
    for (; pairs < 30000; ++pairs) {
        const int before = env;
        searchPeakCompGain_QV(silence, 2, &env, ramp.c, 1311, 2);
        const int want = before > 24576 ? 2 : before > 8192 ? 1 : 0;
        if (before - env != want) {
            ADD_FAILURE() << "pair " << pairs << " from " << before << ": fell by " << before - env
                          << ", want " << want;
            break;
        }
        if (want == 0) break;
    }
    EXPECT_EQ(pairs, 4096 + 16383);
    EXPECT_EQ(env, 8192);
    // The resting envelope 8192 gives i = 15 and w = 24576.
    EXPECT_EQ(searchPeakCompGain_QV(silence, 2, &env, ramp.c, 1311, 2),
              2 * (2600 * 24576 + 2500 * 8191));
    EXPECT_EQ(searchPeakCompGain_QV(silence, 2, &env, curve(9), 1311, 2), 150597132);
    EXPECT_EQ(env, 8192);

    // The same fall in a single long frame.
    std::vector<int16_t> frame(2 * 21000, 0);
    env = 32767;
    searchPeakCompGain_QV(frame.data(), static_cast<int>(frame.size()), &env, ramp.c, 1311, 2);
    EXPECT_EQ(env, 8192);
}

// The envelope is the only state: one long frame and the same samples cut into
// frames of any length, with env carried, end at the same envelope.
TEST(PeakEnvelope, EnvelopeCarriesAcrossFrames) {
    std::vector<int16_t> signal(2 * 3000);
    uint32_t seed = 12345;
    for (size_t i = 0; i < signal.size(); ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Full-scale bursts and quiet stretches, so the envelope both rises and falls.
        const int32_t v = static_cast<int32_t>(seed) >> 16;
        signal[i] = static_cast<int16_t>((i / 700) % 2 == 0 ? v : v >> 5);
    }
    int16_t whole = 0;
    searchPeakCompGain_QV(signal.data(), static_cast<int>(signal.size()), &whole, curve(14), 1311,
                          2);
    const int cuts[] = {2, 8, 960, 6, 2, 1000, 4, 94};
    int16_t env = 0;
    size_t pos = 0;
    for (int n = 0; pos < signal.size(); ++n) {
        int len = cuts[n % 8];
        if (pos + static_cast<size_t>(len) > signal.size()) {
            len = static_cast<int>(signal.size() - pos);
        }
        searchPeakCompGain_QV(signal.data() + pos, len, &env, curve(14), 1311, 2);
        pos += static_cast<size_t>(len);
    }
    EXPECT_EQ(env, whole);
}

// A direct caller's rise factor of 16384 or more, a fall factor that drives the
// envelope away, or a negative envelope must never index outside the 64 entries: the
// frame maximum is clamped to 0..32767 and the arithmetic wraps. The curve sits
// between sentinel entries that would change the result if read, and a second copy
// lives alone on the heap, where AddressSanitizer sees any read past it.
TEST(PeakEnvelope, WildArgumentsStayInsideTheCurve) {
    struct Guarded {
        int16_t before[64];
        RampCurve ramp;
        int16_t after[64];
    } g;
    for (int i = 0; i < 64; ++i) g.before[i] = g.after[i] = 32767;
    std::unique_ptr<int16_t[]> heap(new int16_t[64]);
    std::memcpy(heap.get(), g.ramp.c, sizeof g.ramp.c);

    const int32_t at_full_scale = 2 * (7300 * 32705 + 7200 * 62);  // mx clamped to 32767
    struct Row {
        const char* name;
        std::vector<int16_t> frame;
        int16_t env_in;
        int att, dec;
        int32_t want;
        int16_t env_out;  // the low 16 bits of the wrapped envelope
    };
    const Row rows[] = {
        // 32767 + round(32767 / 32768) = 32768.
        {"rise 32767", {-32768, 0}, 32767, 32767, 2, at_full_scale, -32768},
        // Half the distance, rounded up, reaches the magnitude 32768 itself.
        {"rise 16384",
         {-32768, -32768, -32768, -32768, -32768, -32768, -32768, -32768},
         32760,
         16384,
         2,
         at_full_scale,
         -32768},
        // A fall factor of -32768 doubles the distance: 65534, 98301, then a wrapped
        // product turns the step to -32768, leaving 65533.
        {"fall -32768", {0, 0, 0, 0, 0, 0}, 32767, 1311, 32768, at_full_scale, -3},
        // From -32768 the envelope rises toward 0 and never counts: i = 0, w = 0.
        {"negative envelope", {0, 0}, -32768, 1311, 2, 2 * 32767 * 1000, -31457},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int n = static_cast<int>(r.frame.size());
        int16_t env = r.env_in;
        EXPECT_EQ(searchPeakCompGain_QV(r.frame.data(), n, &env, g.ramp.c, r.att, r.dec), r.want);
        EXPECT_EQ(env, r.env_out);
        env = r.env_in;
        EXPECT_EQ(searchPeakCompGain_QV(r.frame.data(), n, &env, heap.get(), r.att, r.dec), r.want);
    }
}

// ---------------------------------------------------------------- gain smoother

TEST(PeakSmoother, FirstStepsAfterInit) {
    // d = 150597132: h = 2297, l = -4596, step 2 * 2297 * 271 + 2 * (-39) = 1244896.
    int16_t one[2] = {10000, -10000};
    int32_t gain = 0;
    SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(one, 2, 150597132, 271, 68, &gain, 0x7fff);
    EXPECT_EQ(gain, 1244896);
    expect_frame(one, {88, -88});  // g = 18: 10000 * 18 / 2048 = 87.9

    // Within a frame each pair sees the gain of all earlier pairs: g = 18, 37, 56.
    int16_t three[6] = {10000, -10000, 10000, -10000, 10000, -10000};
    gain = 0;
    SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(three, 6, 150597132, 271, 68, &gain, 0x7fff);
    EXPECT_EQ(gain, 1244896 + 1234604 + 1225022);
    expect_frame(three, {88, -88, 181, -181, 273, -273});
}

// With the gain word at its target the step is 0 and the high half is applied as it
// is (for 0..16384 with out-gain factor 0x7fff): x * g / 2048, rounded halves up and
// saturated.
TEST(PeakSmoother, AppliedGain) {
    struct Row {
        int high_half;
        int16_t x;
        int16_t want;
    };
    const Row rows[] = {
        // unity
        {2048, -32768, -32768},
        {2048, 32767, 32767},
        {2048, 1, 1},
        {2048, -1, -1},
        {2048, 12345, 12345},
        // saturation
        {4096, 32767, 32767},
        {4096, -32768, -32768},
        {4095, 16384, 32760},
        // rounding, halves upward
        {1024, 1, 1},
        {1024, -1, 0},
        {1024, 3, 2},
        {1024, -3, -1},
        // out-gain factor 0x7fff: 2048, 2297 and 16384 pass, 16385 gives 16384;
        // x = 4095 shows g exactly.
        {2297, 4095, 4593},
        {2297, -4095, -4593},
        {16384, 4095, 32760},
        {16385, 4095, 32760},
        {16385, -4095, -32760},
        {16384, 1024, 8192},
        {16385, 1024, 8192},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("high half " + std::to_string(r.high_half) + ", x " + std::to_string(r.x));
        int16_t pair[2] = {r.x, r.x};
        int32_t gain = r.high_half * 65536;
        SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(pair, 2, gain, 271, 68, &gain, 0x7fff);
        EXPECT_EQ(gain, r.high_half * 65536);
        EXPECT_EQ(pair[0], r.want);
        EXPECT_EQ(pair[1], r.want);
    }
}

// The low half of the difference enters signed: a target 40000 above the gain lowers
// it, and every difference from 98304 to 98424 gives no step at all.
TEST(PeakSmoother, StepOfTheSignedLowHalf) {
    const int32_t base = 0x10000000;
    struct Row {
        int32_t d;
        int32_t step;
    };
    std::vector<Row> rows = {{40000, -424}, {98303, 1082}};
    for (int32_t d = 98304; d <= 98424; ++d) rows.push_back({d, 0});
    for (const Row& r : rows) {
        int16_t pair[2] = {0, 0};
        int32_t gain = base;
        SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(pair, 2, base + r.d, 271, 68, &gain, 0x7fff);
        EXPECT_EQ(gain - base, r.step) << "d " << r.d;
    }
}

// ---------------------------------------------------------------- whole frames

// Four frames of eight samples through the frame call at 48000 Hz with gain 6
// (curve 14): each frame's target from its envelope, the gain rising from 0, and env
// and l_gain handed on from frame to frame.
TEST(PeakFrames, ConsecutiveFramesCarryEnvAndGain) {
    struct Frame {
        std::vector<int16_t> in;
        std::vector<int> out;
        int16_t env;
        int32_t l_gain;
    };
    const Frame frames[] = {
        {{8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000},
         {129, -129, 262, -262, 391, -391, 520, -520},
         1205,
         8747774},
        {{-32768, 0, 20000, 20000, -1000, 3000, 0, 0},
         {-2656, 0, 1934, 1934, -112, 337, 0, 0},
         3169,
         17210606},
        {{0, 0, 0, 0, 0, 0, 0, 0}, {0, 0, 0, 0, 0, 0, 0, 0}, 3169, 25396852},
        {{12000, -12000, 11000, -11000, 10000, -10000, 9000, -9000},
         {2449, -2449, 2406, -2406, 2334, -2334, 2232, -2232},
         4265,
         33315902},
    };
    int16_t buf[8];
    CompMemStruct c = configured(buf, 8, 0, 6);
    int n = 0;
    for (const Frame& f : frames) {
        SCOPED_TRACE("frame " + std::to_string(++n));
        std::memcpy(buf, f.in.data(), sizeof buf);
        ASSERT_EQ(ZandrelCompExe_QV(&c), 0);
        expect_frame(buf, f.out);
        EXPECT_EQ(c.stCompParameter.env, f.env);
        EXPECT_EQ(c.stCompParameter.l_gain, f.l_gain);
    }
}

// env and l_gain are the only state: a copy of the record taken between frames goes
// on exactly like the original.
TEST(PeakFrames, RecordCopyContinuesIdentically) {
    std::vector<int16_t> a(960), b(960);
    CompMemStruct c = configured(a.data(), 960, 1, 3);
    uint32_t seed = 99;
    auto fill = [&seed](std::vector<int16_t>& v) {
        for (int16_t& s : v) {
            seed = seed * 1664525u + 1013904223u;
            s = static_cast<int16_t>(static_cast<int32_t>(seed) >> 17);
        }
    };
    for (int i = 0; i < 5; ++i) {
        fill(a);
        ZandrelCompExe_QV(&c);
    }
    CompMemStruct copy = c;
    copy.CompInOutBuf = b.data();
    for (int i = 0; i < 5; ++i) {
        fill(a);
        std::memcpy(b.data(), a.data(), a.size() * sizeof a[0]);
        ZandrelCompExe_QV(&c);
        ZandrelCompExe_QV(&copy);
        ASSERT_EQ(a, b) << "frame " << i;
        EXPECT_EQ(c.stCompParameter.env, copy.stCompParameter.env);
        EXPECT_EQ(c.stCompParameter.l_gain, copy.stCompParameter.l_gain);
    }
}

// A steady (8000, -8000) at 48000 Hz in frames of 960: the envelope rests at 7988,
// inside the flat part of every curve, so the target is 2 * 32767 * entry 0. At gain
// 6 the rising gain comes to rest 98424 below its target; after a change to -3 it
// glides down at the falling factor without a jump or an overshoot and rests 30
// below the new target.
TEST(PeakFrames, GainChangeGlidesToTheNewTarget) {
    const int32_t boost = 2 * 32767 * 4086;  // curve 14, high half 4085
    const int32_t unity = 2 * 32767 * 2048;  // curve 6, high half 2047
    std::vector<int16_t> buf(960);
    CompMemStruct c = configured(buf.data(), 960, 0, 6);
    auto frame = [&]() {
        for (size_t i = 0; i < buf.size(); i += 2) {
            buf[i] = 8000;
            buf[i + 1] = -8000;
        }
        ASSERT_EQ(ZandrelCompExe_QV(&c), 0);
    };
    for (int i = 0; i < 20; ++i) frame();
    EXPECT_EQ(c.stCompParameter.env, 7988);
    EXPECT_EQ(c.stCompParameter.l_gain, boost - 98424);
    const int16_t last = buf[958];
    EXPECT_EQ(last, 15953);  // 8000 * 4084 / 2048

    ZandrelCompOutGainConfig_QV(&c, -3);
    int32_t previous = c.stCompParameter.l_gain;
    for (int i = 0; i < 20; ++i) {
        SCOPED_TRACE("frame " + std::to_string(i) + " after the change");
        frame();
        if (i == 0) {
            // The glide starts from the carried gain: the first pair moves one step.
            EXPECT_EQ(buf[0], 15938);
            EXPECT_EQ(c.stCompParameter.l_gain, 183431298);
        }
        EXPECT_LE(c.stCompParameter.l_gain, previous);
        EXPECT_GE(c.stCompParameter.l_gain, unity - 98424);
        // Within a frame the applied gain only falls.
        for (size_t p = 2; p < buf.size(); p += 2) {
            if (buf[p] > buf[p - 2]) {
                ADD_FAILURE() << "pair " << p / 2 << " rises: " << buf[p - 2] << " -> " << buf[p];
                break;
            }
        }
        previous = c.stCompParameter.l_gain;
    }
    EXPECT_EQ(c.stCompParameter.l_gain, unity - 30);
    EXPECT_EQ(c.stCompParameter.env, 7988);
    EXPECT_EQ(buf[958], 7996);  // 8000 * 2047 / 2048
}

}  // namespace
