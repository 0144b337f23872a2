// SPDX-License-Identifier: MIT
// The RMS compressor, bit for bit: its global record and setters (the changed-tests,
// the normalisation per frame length, the per-rate factors, the threshold, the mode,
// refused frames), the level meter and 2:1 gain law (every worked example, the exact
// meter readings, the silence cases, excesses held at the last table entry), and the
// Q15 gain smoother (its rest value, the applied gain, rounding, and the smoothing law
// it shares with the peak compressor).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine.h"
#include "frame_check.h"
#include "zandrel_quelvane.h"

namespace {

constexpr int32_t kUnity = 0x7FFF0000;
constexpr int32_t kAtThreshold = 0x7FFE0002;  // 2 * 32767 * 32767, an excess of 0
constexpr int32_t kHeld = 2 * 32767 * 8231;   // an excess of 12 dB, the last entry

const int16_t* gains() { return zq::gReferenceLogVal_sRMS; }
const int16_t* logs() { return zq::table_sRMS; }

// The record as the library holds it at load.
void load_state() { std::memset(&stRMSMem, 0, sizeof stRMSMem); }

// The meter's level in Q16 dB, read through the gain law alone: with compTilt 0 the
// highest threshold that does not give unity is the level's whole-dB part, and there
// the result is 2 * (32767 * (32767 - w) + 29205 * w) for the fraction w = excess / 2.
int32_t level_q16(const int16_t* frame, int frame_length, int normalized) {
    for (int t = 20; t >= -200; --t) {
        const int32_t r = searchRMSGain(frame, frame_length, normalized, gains(), 0, t, logs());
        if (r == kUnity) continue;
        const int64_t drop = int64_t{32767} * 32767 - r / 2;
        EXPECT_EQ(r % 2, 0);
        EXPECT_EQ(drop % (32767 - 29205), 0) << "not a first-dB interpolation: " << r;
        return t * 65536 + static_cast<int32_t>(2 * (drop / (32767 - 29205)));
    }
    ADD_FAILURE() << "no threshold gives a reduction";
    return 0;
}
double level_db(const std::vector<int16_t>& frame, int frame_length, int normalized) {
    return level_q16(frame.data(), frame_length, normalized) / 65536.0;
}

std::vector<int16_t> constant(int16_t v, size_t n) { return std::vector<int16_t>(n, v); }

// ---------------------------------------------------------------- interface

TEST(RmsInterface, InitWritesItsFieldsAndKeepsTheRest) {
    int16_t buf[2];
    stRMSMem = RMSMemStruct{buf, 77, 3, 9, 1, {555, 0, 7, -12, 11, 22, 33}};
    ASSERT_EQ(ZandrelRMSInit(), 0);
    EXPECT_EQ(stRMSMem.RMSInOutBuf, nullptr);
    EXPECT_EQ(stRMSMem.RMSFrameLength, -1);
    EXPECT_EQ(stRMSMem.RMSSamplingrate, -1);
    EXPECT_EQ(stRMSMem.RMSOutGain, 0);
    EXPECT_EQ(stRMSMem.RMSMode, 0);
    const sRMSParameter& p = stRMSMem.stRMSParameter;
    EXPECT_EQ(p.l_gain, 0);
    EXPECT_EQ(p.compTilt, 1);
    EXPECT_EQ(p.compBoostCut, 100);
    EXPECT_EQ(p.compThreshold, -12);
    EXPECT_EQ(p.attCompGainFactor, 11);
    EXPECT_EQ(p.decCompGainFactor, 22);
    EXPECT_EQ(p.normalized, 33);
}

TEST(RmsInterface, FrameLengthNormalisation) {
    const struct {
        int16_t frame_length;
        int16_t normalized;
    } rows[] = {{2, 32767},
                {3, 32767},
                {4, 16384},
                {5, 16384},
                {6, 10922},
                {7, 10922},
                {64, 1024},
                {160, 409},
                {441, 148},
                {480, 136},
                {882, 74},
                {960, 68},
                {1024, 64},
                {6000, 10},
                {8192, 8},
                {16384, 4},
                {32767, 2},
                // One value holds no whole pair; it is read as one pair, like 2 and 3.
                {1, 32767}};
    ZandrelRMSInit();
    for (const auto& r : rows) {
        SCOPED_TRACE("frame length " + std::to_string(r.frame_length));
        stRMSMem.stRMSParameter.normalized = -5;
        ASSERT_EQ(ZandrelRMSFrameLengConfig(r.frame_length), 0);
        EXPECT_EQ(stRMSMem.RMSFrameLength, r.frame_length);
        EXPECT_EQ(stRMSMem.stRMSParameter.normalized, r.normalized);
    }
}

TEST(RmsInterface, FrameLengthRefusalAndChangedTest) {
    ZandrelRMSInit();
    ASSERT_EQ(ZandrelRMSFrameLengConfig(480), 0);
    for (int16_t bad : {int16_t{0}, int16_t{-1}, int16_t{-32768}}) {
        EXPECT_EQ(ZandrelRMSFrameLengConfig(bad), -1) << bad;
        EXPECT_EQ(stRMSMem.RMSFrameLength, 480);
        EXPECT_EQ(stRMSMem.stRMSParameter.normalized, 136);
    }
    // The same length again is no change: the factor is not recomputed.
    stRMSMem.stRMSParameter.normalized = 999;
    EXPECT_EQ(ZandrelRMSFrameLengConfig(480), 0);
    EXPECT_EQ(stRMSMem.stRMSParameter.normalized, 999);
}

TEST(RmsInterface, SampleRateSelectsTheFactorsOnAChange) {
    ZandrelRMSInit();
    stRMSMem.stRMSParameter.attCompGainFactor = 11;
    stRMSMem.stRMSParameter.decCompGainFactor = 22;
    // -1 is what Init stored: no change, nothing selected.
    EXPECT_EQ(ZandrelRMSSamplingRateConfig(-1), 0);
    EXPECT_EQ(stRMSMem.stRMSParameter.attCompGainFactor, 11);
    EXPECT_EQ(stRMSMem.stRMSParameter.decCompGainFactor, 22);
    const struct {
        int16_t rate, att, dec;
    } rows[] = {{0, 271, 68},  {1, 295, 74},  {2, 405, 102},  {3, 537, 136},
                {4, 584, 148}, {5, 799, 204}, {6, 1147, 295}, {7, 1560, 405},
                {9, 295, 74},  {-2, 295, 74}, {8, 295, 74},   {-32768, 295, 74}};
    for (const auto& r : rows) {
        stRMSMem.stRMSParameter.attCompGainFactor = 11;
        ASSERT_EQ(ZandrelRMSSamplingRateConfig(r.rate), 0);
        EXPECT_EQ(stRMSMem.RMSSamplingrate, r.rate);
        EXPECT_EQ(stRMSMem.stRMSParameter.attCompGainFactor, r.att) << "rate " << r.rate;
        EXPECT_EQ(stRMSMem.stRMSParameter.decCompGainFactor, r.dec) << "rate " << r.rate;
    }
    stRMSMem.stRMSParameter.attCompGainFactor = 11;
    EXPECT_EQ(ZandrelRMSSamplingRateConfig(-32768), 0);
    EXPECT_EQ(stRMSMem.stRMSParameter.attCompGainFactor, 11);
}

TEST(RmsInterface, OutGainSetsTheThresholdOnAChange) {
    ZandrelRMSInit();
    stRMSMem.stRMSParameter.compThreshold = -13;
    EXPECT_EQ(ZandrelRMSOutGainConfig(100), 0);  // what Init stored: no effect
    EXPECT_EQ(stRMSMem.stRMSParameter.compThreshold, -13);
    const struct {
        int16_t out_gain, threshold;
    } rows[] = {{5, 0}, {-6, -6}, {0, 0}, {-1, -1}, {32767, 0}, {-32768, -32768}, {-20, -20}};
    for (const auto& r : rows) {
        ASSERT_EQ(ZandrelRMSOutGainConfig(r.out_gain), 0);
        EXPECT_EQ(stRMSMem.stRMSParameter.compBoostCut, r.out_gain);
        EXPECT_EQ(stRMSMem.stRMSParameter.compThreshold, r.threshold) << r.out_gain;
        EXPECT_EQ(stRMSMem.RMSOutGain, 0);
    }
    stRMSMem.stRMSParameter.compThreshold = -13;
    EXPECT_EQ(ZandrelRMSOutGainConfig(-20), 0);  // unchanged: nothing happens
    EXPECT_EQ(stRMSMem.stRMSParameter.compThreshold, -13);
}

TEST(RmsInterface, ConfigAllAppliesTheRestWhenTheFrameLengthIsRefused) {
    int16_t buf[4];
    ZandrelRMSInit();
    ZandrelRMSFrameLengConfig(960);
    EXPECT_EQ(ZandrelRMSConfigALL(buf, 0, 5, -9, 1), 0);
    EXPECT_EQ(stRMSMem.RMSInOutBuf, buf);
    EXPECT_EQ(stRMSMem.RMSFrameLength, 960);
    EXPECT_EQ(stRMSMem.stRMSParameter.normalized, 68);
    EXPECT_EQ(stRMSMem.RMSSamplingrate, 5);
    EXPECT_EQ(stRMSMem.stRMSParameter.attCompGainFactor, 799);
    EXPECT_EQ(stRMSMem.stRMSParameter.decCompGainFactor, 204);
    EXPECT_EQ(stRMSMem.stRMSParameter.compThreshold, -9);
    EXPECT_EQ(stRMSMem.RMSMode, 1);
}

// Only mode 1 processes; any other mode leaves the frame and the gain alone.
TEST(RmsInterface, ModeOtherThanOneIsOff) {
    int16_t buf[8];
    for (int16_t mode : {int16_t{0}, int16_t{2}, int16_t{-1}, int16_t{32767}}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        ZandrelRMSInit();
        ZandrelRMSConfigALL(buf, 8, 0, -6, mode);
        EXPECT_EQ(stRMSMem.RMSMode, mode);
        stRMSMem.stRMSParameter.l_gain = 0x40000000;
        for (int16_t& v : buf) v = -32768;
        EXPECT_EQ(ZandrelRMSExe(), 0);
        expect_frame(buf, std::vector<int>(8, -32768));
        EXPECT_EQ(stRMSMem.stRMSParameter.l_gain, 0x40000000);
    }
}

// The frame call runs the meter on its record's frame, length, normalisation,
// tilt and threshold, and smooths at its factors from l_gain with out-gain 0x7FFF.
TEST(RmsInterface, FrameCallDrivesBothKernels) {
    int16_t buf[10];
    ZandrelRMSInit();
    ZandrelRMSConfigALL(buf, 8, 0, -6, 1);
    for (int16_t& v : buf) v = -32768;
    buf[8] = buf[9] = 0x5A5A;
    ASSERT_EQ(ZandrelRMSExe(), 0);
    // Target 0x4C5E5E7A (+3 dB, 4.5 dB of reduction); the gain rises from 0 at 271.
    expect_frame(buf, {-161, -161, -322, -322, -481, -481, -638, -638, 0x5A5A, 0x5A5A});
    EXPECT_EQ(stRMSMem.stRMSParameter.l_gain, 41862130);
}

// Until a sample rate selects a pair the factors are 0: the gain never leaves 0 and
// every frame comes out as zeros.
TEST(RmsInterface, NoFactorsMeansSilence) {
    int16_t buf[8];
    load_state();
    ZandrelRMSSamplingRateConfig(0);  // the stored index at load: nothing selected
    ZandrelRMSInoutConfig(buf);
    ZandrelRMSFrameLengConfig(8);
    ZandrelRMSOutGainConfig(-6);
    ZandrelRMSModeConfig(1);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "at load" : "after Init and rate -1");
        for (int frame = 0; frame < 3; ++frame) {
            const int16_t in[8] = {8000, -8000, 32767, -32768, 1, -1, 20000, 5};
            std::memcpy(buf, in, sizeof in);
            ASSERT_EQ(ZandrelRMSExe(), 0);
            expect_frame(buf, std::vector<int>(8, 0));
            EXPECT_EQ(stRMSMem.stRMSParameter.l_gain, 0);
        }
        ZandrelRMSInit();
        ZandrelRMSConfigALL(buf, 8, -1, -6, 1);
    }
}

// In mode 1 without a buffer or a frame length the call is refused untouched.
TEST(RmsInterface, FrameCallRefusedWithoutBufferOrLength) {
    int16_t buf[4] = {100, -100, 200, -200};
    ZandrelRMSInit();
    ZandrelRMSModeConfig(1);
    stRMSMem.stRMSParameter.l_gain = 12345;
    EXPECT_EQ(ZandrelRMSExe(), -1);  // no buffer, frame length -1
    ZandrelRMSInoutConfig(buf);
    EXPECT_EQ(ZandrelRMSExe(), -1);  // frame length -1
    expect_frame(buf, {100, -100, 200, -200});
    EXPECT_EQ(stRMSMem.stRMSParameter.l_gain, 12345);
    ZandrelRMSFrameLengConfig(4);
    ZandrelRMSInoutConfig(nullptr);
    EXPECT_EQ(ZandrelRMSExe(), -1);  // no buffer
    EXPECT_EQ(stRMSMem.stRMSParameter.l_gain, 12345);
    load_state();
    ZandrelRMSInoutConfig(buf);
    ZandrelRMSModeConfig(1);
    EXPECT_EQ(ZandrelRMSExe(), -1);  // frame length 0, as at load
    expect_frame(buf, {100, -100, 200, -200});
}

// ---------------------------------------------------------------- level meter and law

TEST(RmsMeter, WorkedExamples) {
    struct Row {
        int16_t value;
        int frame_length, normalized, threshold, tilt;
        int32_t want;
    };
    const Row rows[] = {
        {-32768, 2, 32767, -6, 1, 0x4C5E5E7A},  {-32768, 2, 32767, -6, 0, 0x2D6AA52A},
        {-32768, 3, 32767, -6, 1, 0x401F85B2},  {-32768, 2048, 32, 0, 1, 0x6BE01BD6},
        {-32768, 2048, 32, -20, 1, 0x221CB7DA}, {-32768, 2048, 32, 3, 1, 0x7FFE0002},
        {-32768, 2048, 32, 4, 1, 0x7FFF0000},   {16384, 2048, 32, -6, 1, 0x6C0553D6},
        {10000, 480, 136, -20, 1, 0x3DC789B2},  {10000, 480, 136, -6, 1, 0x7FFF0000},
        {0, 480, 136, -6, 1, 0x7FFF0000},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("value " + std::to_string(r.value) + ", length " +
                     std::to_string(r.frame_length) + ", threshold " + std::to_string(r.threshold) +
                     ", tilt " + std::to_string(r.tilt));
        const std::vector<int16_t> f =
            constant(r.value, 2 * static_cast<size_t>((r.frame_length + 1) / 2));
        EXPECT_EQ(searchRMSGain(f.data(), r.frame_length, r.normalized, gains(), r.tilt,
                                r.threshold, logs()),
                  r.want);
    }
}

TEST(RmsMeter, ExactReadings) {
    std::vector<int16_t> square;
    for (int i = 0; i < 1024; ++i) {
        const int16_t v = i % 2 ? int16_t{-32768} : int16_t{32767};
        square.push_back(v);
        square.push_back(v);
    }
    std::vector<int16_t> mids_pm1 = {2, 0, -1, 0};  // mids 1 and -1
    struct Row {
        const char* name;
        std::vector<int16_t> frame;
        int frame_length, normalized;
        double want_db;
    };
    const Row rows[] = {
        // Full scale reads +3.0 dB exactly when the pair count is a power of two.
        {"constant -32768, 1024 pairs", constant(-32768, 2048), 2048, 32, 3.0},
        {"constant 32767, 1024 pairs", constant(32767, 2048), 2048, 32, 3.0},
        {"square 32767/-32768, 1024 pairs", square, 2048, 32, 3.0},
        {"constant 16384, 1024 pairs", constant(16384, 2048), 2048, 32, -3.0234375},
        {"constant 10000, 240 pairs", constant(10000, 480), 480, 136, -7.3203125},
        // Silence: all zero, +1 on both channels (mid 0), no normalisation.
        {"all zero", constant(0, 480), 480, 136, -90.0},
        {"+1 on both", constant(1, 480), 480, 136, -90.0},
        {"normalized 0", constant(-32768, 2048), 2048, 0, -90.0},
        // The quietest frame that registers; -1 on both is a mid of -2, 6 dB louder.
        {"mids +-1, length 4", mids_pm1, 4, 16384, -87.3046875},
        {"-1 on both, length 4", constant(-1, 4), 4, 16384, -81.28125},
        // Three values read as two pairs but normalised as one.
        {"length 3", constant(-32768, 4), 3, 32767, 6.0078125},
        // 32766 and 32767 values both end with k = 14 (16383 or 16384 pairs, by 2).
        {"32766 values of -32768", constant(-32768, 32766), 32766, 2, 3.0},
        {"32767 values of -32768", constant(-32768, 32768), 32767, 2, 3.0},
        {"32766 values of 32767", constant(32767, 32766), 32766, 2, 3.0},
        {"32767 values of 32767", constant(32767, 32768), 32767, 2, 3.0},
        // 23170 is just below full scale / sqrt 2: -0.0003 dB floors to -1/128.
        {"constant -23170", constant(-23170, 2), 2, 32767, -0.0078125},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(level_db(r.frame, r.frame_length, r.normalized), r.want_db);
    }
}

// Readings the meter gives up to its truncations: bounds, not bits.
TEST(RmsMeter, CalibrationReadings) {
    const double pi = 3.14159265358979323846;
    std::vector<int16_t> sine, one_side;
    for (int i = 0; i < 1024; ++i) {  // 16 whole periods of 64 pairs
        const auto v = static_cast<int16_t>(std::lround(32767 * std::sin(2 * pi * i / 64)));
        sine.insert(sine.end(), {v, v});
        one_side.insert(one_side.end(), {v, 0});
    }
    const double sine_db = level_db(sine, 2048, 32);
    EXPECT_GE(sine_db, -0.02 - 1 / 128.0);
    EXPECT_LE(sine_db, 0.02);
    const double one_side_db = level_db(one_side, 2048, 32);
    EXPECT_GT(one_side_db, -6.1);
    EXPECT_LT(one_side_db, -5.95);
    // 240 pairs: o = 10 log10(136 * 240 / 32768) = -0.017 dB, never above +3.0 dB.
    std::vector<int16_t> square;
    for (int i = 0; i < 240; ++i) {
        const int16_t v = i % 2 ? int16_t{-32768} : int16_t{32767};
        square.insert(square.end(), {v, v});
    }
    const double square_db = level_db(square, 480, 136);
    EXPECT_LE(square_db, 3.0);
    EXPECT_GE(square_db, 3.0 - 0.017 - 2 / 128.0);
    const double half_db = level_db(constant(16384, 480), 480, 136);
    EXPECT_GE(half_db, -3.02 - 0.017 - 2 / 128.0);
    EXPECT_LE(half_db, -3.0);
}

TEST(RmsMeter, SilenceAndThresholdEdges) {
    const std::vector<int16_t> full = constant(-32768, 2048);
    // The meter sees only the mid signal: R = -L gives mids of 0 and -1, too quiet to
    // register at 240 pairs, even for odd full-scale values.
    std::vector<int16_t> opposite;
    uint32_t seed = 7;
    for (int i = 0; i < 240; ++i) {
        seed = seed * 1664525u + 1013904223u;
        // Odd values, so every mid is -1; | 1 also keeps -32768 out.
        const auto l = static_cast<int16_t>((static_cast<int32_t>(seed) >> 16) | 1);
        opposite.insert(opposite.end(), {l, static_cast<int16_t>(-l)});
    }
    opposite[0] = 32767;
    opposite[1] = -32767;
    EXPECT_EQ(level_db(opposite, 480, 136), -90.0);
    // -1 on both channels registers at 240 pairs.
    EXPECT_GT(level_db(constant(-1, 480), 480, 136), -90.0);
    struct Row {
        const char* name;
        std::vector<int16_t> frame;
        int frame_length, normalized, tilt, threshold;
        int32_t want;
    };
    const Row rows[] = {
        {"+1 on both, threshold -89", constant(1, 480), 480, 136, 1, -89, kUnity},
        {"-1 on both, threshold -89", constant(-1, 480), 480, 136, 0, -89, 0},
        {"silence at threshold -90", constant(0, 480), 480, 136, 1, -90, kAtThreshold},
        {"exactly at the threshold", full, 2048, 32, 1, 3, kAtThreshold},
        {"whole dB below the threshold", full, 2048, 32, 1, 4, kUnity},
        // -1/128 dB has the whole-dB part -1.
        {"-0.0078125 dB, threshold 0", constant(-23170, 2), 2, 32767, 1, 0, kUnity},
        // Any non-zero tilt halves the excess: 4.5 dB of reduction, 9 dB without.
        {"tilt 1", constant(-32768, 2), 2, 32767, 1, -6, 0x4C5E5E7A},
        {"tilt -1", constant(-32768, 2), 2, 32767, -1, -6, 0x4C5E5E7A},
        {"tilt 0x10000", constant(-32768, 2), 2, 32767, 0x10000, -6, 0x4C5E5E7A},
        {"tilt 0", constant(-32768, 2), 2, 32767, 0, -6, 0x2D6AA52A},
        // Only the low 16 bits of the normalisation count.
        {"normalized 0x10020", full, 2048, 0x10020, 1, 0, 0x6BE01BD6},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const int32_t got = searchRMSGain(r.frame.data(), r.frame_length, r.normalized, gains(),
                                          r.tilt, r.threshold, logs());
        if (r.want == 0) {
            EXPECT_NE(got, kUnity);
        } else {
            EXPECT_EQ(got, r.want);
        }
    }
}

// An excess of 12 dB or more is held at the last table entry, whatever the threshold,
// a direct caller's int included; every excess below 12 dB is interpolated as usual.
TEST(RmsMeter, ExcessBeyondTheTableIsHeld) {
    const std::vector<int16_t> full = constant(-32768, 2048);  // +3.0 dB
    const std::vector<int16_t> zero = constant(0, 2048);       // -90 dB
    struct Row {
        const char* name;
        const std::vector<int16_t>* frame;
        int tilt, threshold;
        int32_t want;
    };
    const Row rows[] = {
        {"(3 + 21) / 2 = 12 dB", &full, 1, -21, kHeld},
        {"(3 + 40) / 2", &full, 1, -40, kHeld},
        {"threshold -32768", &full, 1, -32768, kHeld},
        {"threshold INT32_MIN", &full, 1, INT32_MIN, kHeld},
        {"threshold INT32_MIN + 1", &full, 1, INT32_MIN + 1, kHeld},
        {"threshold -100000", &full, 1, -100000, kHeld},
        {"threshold INT32_MIN, no tilt", &full, 0, INT32_MIN, kHeld},
        {"3 + 9 dB, no tilt", &full, 0, -9, kHeld},
        {"3 + 8 dB, no tilt: i = 11, w = 0", &full, 0, -8, 2 * 32767 * 9235},
        {"silence, (114 - 90) / 2", &zero, 1, -114, kHeld},
        {"silence, (113 - 90) / 2: i = 11, w = 16384", &zero, 1, -113, 0x221CB7DA},
        {"threshold INT32_MAX", &full, 1, INT32_MAX, kUnity},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(searchRMSGain(r.frame->data(), 2048, 32, gains(), r.tilt, r.threshold, logs()),
                  r.want);
    }
}

// Only a direct caller's negative normalisation makes the power word negative; it
// reads as silence, exactly -90 dB.
TEST(RmsMeter, NegativeNormalisationReadsSilence) {
    const std::vector<int16_t> full = constant(-32768, 2);
    for (int normalized : {-1, -32768, 0xFFFF, 0x8000}) {
        EXPECT_EQ(level_db(full, 2, normalized), -90.0) << "normalized " << normalized;
    }
}

// ---------------------------------------------------------------- gain smoother

TEST(RmsSmoother, RisesFromZeroToItsRestValue) {
    // First step: d = 0x7fff0000, 2 * 32767 * 271 = 17759714, high half 270.
    int16_t first[2] = {32767, -32768};
    int32_t gain = 0;
    SimplifiedComp_RmsPowerBasedFrameByFrame2(first, 2, kUnity, 271, 68, &gain, 0x7fff);
    EXPECT_EQ(gain, 17759714);
    expect_frame(first, {270, -270});

    // At rest 98424 below the target: high half 32765, g = 32764.
    std::vector<int16_t> frame(8000);
    for (size_t i = 0; i < frame.size(); i += 2) {
        frame[i] = 32767;
        frame[i + 1] = -32768;
    }
    gain = 0;
    SimplifiedComp_RmsPowerBasedFrameByFrame2(frame.data(), 8000, kUnity, 271, 68, &gain, 0x7fff);
    EXPECT_EQ(gain, 2147319688);
    EXPECT_EQ(frame[7998], 32763);
    EXPECT_EQ(frame[7999], -32764);
}

// The high half h gives g = h for 0..16384 and h - 1 above; another out-gain factor
// reaches g = 32767. Applied once, rounded halves up, saturated.
TEST(RmsSmoother, AppliedGain) {
    struct Row {
        int32_t gain;  // target and smoothed gain alike: no step
        int out_gain;
        int16_t x, want;
    };
    const Row rows[] = {
        // g = 32767
        {INT32_MIN, -32768, 32767, 32766},
        {INT32_MIN, -32768, -32768, -32767},
        // g = 32766: the unity target once reached
        {kUnity, 0x7fff, 32767, 32765},
        {kUnity, 0x7fff, -32768, -32766},
        // h = 16385 gives 16384, h = 16384 stays
        {16385 * 65536, 0x7fff, -32768, -16384},
        {16384 * 65536, 0x7fff, -32768, -16384},
        {16386 * 65536, 0x7fff, -32768, -16385},
        // g = 16384: halves round upward
        {0x40000000, 0x7fff, 1, 1},
        {0x40000000, 0x7fff, -1, 0},
        {0x40000000, 0x7fff, 3, 2},
        {0x40000000, 0x7fff, -3, -1},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE("gain " + std::to_string(r.gain) + ", x " + std::to_string(r.x));
        int16_t pair[2] = {r.x, r.x};
        int32_t gain = r.gain;
        SimplifiedComp_RmsPowerBasedFrameByFrame2(pair, 2, r.gain, 271, 68, &gain, r.out_gain);
        EXPECT_EQ(gain, r.gain);
        EXPECT_EQ(pair[0], r.want);
        EXPECT_EQ(pair[1], r.want);
    }
}

// Both smoothers share the smoothing law: the same inputs leave the same l_gain,
// also where the difference wraps or the doubled high half saturates. Only the
// samples differ.
TEST(RmsSmoother, SameGainAsThePeakSmoother) {
    struct Row {
        const char* name;
        int32_t target, start;
        int att, dec, frame_length, out_gain;
    };
    const Row rows[] = {
        {"rising from 0", kUnity, 0, 271, 68, 960, 0x7fff},
        {"falling", 0x10000000, kUnity, 271, 68, 960, 0x7fff},
        {"odd length", 150597132, 12345, 1560, 405, 7, 0x7fff},
        {"difference wraps", INT32_MIN, INT32_MAX, 271, 68, 40, 0x7fff},
        {"h = f = -32768 saturates", INT32_MIN, 0, 271, 32768, 6, 0x7fff},
        {"negative factors", 5000000, -5000000, -300, -70, 100, 0x7fff},
        {"factor high bits, out-gain", 0x20000000, 0x1000, 0x30000 + 799, 0x10000 + 204, 50,
         0x12345},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        const size_t n = 2 * static_cast<size_t>((r.frame_length + 1) / 2);
        std::vector<int16_t> a(n), b(n);
        for (size_t i = 0; i < n; ++i) {
            const uint32_t h = static_cast<uint32_t>(i) * 2654435761u;
            a[i] = b[i] = static_cast<int16_t>(static_cast<int32_t>(h >> 16) - 32768);
        }
        int32_t peak = r.start, rms = r.start;
        SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(a.data(), r.frame_length, r.target, r.att, r.dec,
                                                  &peak, r.out_gain);
        SimplifiedComp_RmsPowerBasedFrameByFrame2(b.data(), r.frame_length, r.target, r.att, r.dec,
                                                  &rms, r.out_gain);
        EXPECT_EQ(peak, rms);
    }
}

}  // namespace
