// SPDX-License-Identifier: MIT
// How many samples each kernel processes for a frame length, one table over kernel x
// frame length: the five pair-loop kernels take ceil(n/2) pairs and at least one, the
// low-cut filter n >> 1 samples per channel and at least one. A kernel that rewrites
// its buffer changes every sample it covers and none past it (sentinels after the
// frame); a kernel that only reads shows the last pair it covers in its result and
// nothing past it. Frame lengths: the odd and even ones either side of the first pair,
// zero, negatives and INT32_MIN, where the count must still be at least one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine.h"
#include "frame_check.h"
#include "ref/ref_model.h"
#include "volumeControl_fixed.h"
#include "zandrel_quelvane.h"

namespace {

// Samples of the buffer a frame may cover, then sentinels no frame length reaches.
constexpr int kBody = 16;
constexpr int kLen = kBody + 4;
constexpr int16_t kSentinel = 0x5A5A;

std::vector<int16_t> body_then_sentinels(int16_t v) {
    std::vector<int16_t> buf(kLen, kSentinel);
    for (int i = 0; i < kBody; ++i) buf[static_cast<size_t>(i)] = v;
    return buf;
}

// The buffer after a kernel that turns `in` into `out` on the first `reach` samples.
std::vector<int> rewritten(int reach, int in, int out) {
    std::vector<int> want(kLen, kSentinel);
    for (int i = 0; i < kBody; ++i) want[static_cast<size_t>(i)] = i < reach ? out : in;
    return want;
}

// A kernel that only reads: its result on a silent frame stays the same with full-scale
// samples past the reach, and changes when the last pair inside it is full scale.
template <typename Result>
void expect_reads(int reach, Result (*result_of)(const int16_t* frame, int n), int n) {
    const std::vector<int16_t> silent(kLen, 0);
    std::vector<int16_t> past(kLen, 0), last(kLen, 0);
    for (int i = reach; i < kLen; ++i) past[static_cast<size_t>(i)] = -32768;
    last[static_cast<size_t>(reach - 2)] = last[static_cast<size_t>(reach - 1)] = -32768;
    const Result base = result_of(silent.data(), n);
    EXPECT_EQ(result_of(past.data(), n), base) << "a sample past the reach is read";
    EXPECT_NE(result_of(last.data(), n), base) << "the last pair of the reach is not read";
}

// ---------------------------------------------------------------- the kernels

// A ramp through a history of its own: every filtered position differs from its input.
// The samples and the history the filter leaves are the reference model's.
void low_cut(int n, int reach) {
    const int16_t* r = LowCutTable[3][2];
    const sEqFilterCoefficients_fixed c{r[0], r[1], r[2], r[3], r[4]};
    std::vector<int16_t> buf(kLen);
    for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<int16_t>(2000 * i - 19000);
    const std::vector<int16_t> in(buf);
    EQintStruct eq{};
    eq.psEQ8DataHistory_fixed[0][0] = sEqBuffer_fixed{{1200, -700}, {5000, 4100}, 77};
    eq.psEQ8DataHistory_fixed[1][0] = sEqBuffer_fixed{{-300, 900}, {-2500, -2600}, -5};
    std::vector<int16_t> want(buf);
    sEqBuffer_fixed want_hist[2][8];
    std::memcpy(want_hist, eq.psEQ8DataHistory_fixed, sizeof want_hist);
    zq_ref::iir_fixed2_QV(want.data(), want_hist, &c, 0, n);

    EXPECT_EQ(iir_fixed2_QV(buf.data(), eq.psEQ8DataHistory_fixed, &c, 0, n), 0);
    expect_frame(buf.data(), std::vector<int>(want.begin(), want.end()));
    for (int i = 0; i < kLen; ++i) {
        const size_t k = static_cast<size_t>(i);
        if (i < reach) {
            EXPECT_NE(buf[k], in[k]) << "position " << i << " must be filtered";
        } else {
            EXPECT_EQ(buf[k], in[k]) << "position " << i << " must be left unchanged";
        }
    }
    EXPECT_EQ(std::memcmp(eq.psEQ8DataHistory_fixed, want_hist, sizeof want_hist), 0)
        << "history differs from the reference model's";
}

// 16384 turns into 20480 at level 6.
void harmonics(int n, int reach) {
    std::vector<int16_t> buf = body_then_sentinels(16384);
    addHarmonicsFrm(buf.data(), n, 8192);
    expect_frame(buf.data(), rewritten(reach, 16384, 20480));
}

// Pair 0 onward silent from a resting envelope; full scale moves it.
std::pair<int32_t, int16_t> envelope_of(const int16_t* frame, int n) {
    int16_t env = 0;
    const int32_t gain =
        searchPeakCompGain_QV(frame, n, &env, &gEnvBasedDRCCurve_PeakComp_QV[64 * 9], 1311, 2);
    return {gain, env};
}
void peak_envelope(int n, int reach) { expect_reads(reach, envelope_of, n); }

// With g = 4096 (Q11) held, each sample doubles.
void peak_smoother(int n, int reach) {
    std::vector<int16_t> buf = body_then_sentinels(1000);
    int32_t gain = 4096 * 65536;
    SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(buf.data(), n, gain, 271, 68, &gain, 0x7fff);
    expect_frame(buf.data(), rewritten(reach, 1000, 2000));
}

// Silence reads -90 dB, below the -6 dB threshold; one full-scale pair reads +3 dB.
int32_t rms_target_of(const int16_t* frame, int n) {
    return searchRMSGain(frame, n, 32767, zq::gReferenceLogVal_sRMS, 1, -6, zq::table_sRMS);
}
void rms_meter(int n, int reach) { expect_reads(reach, rms_target_of, n); }

// With g = 16384 (Q15) held, each sample halves.
void rms_smoother(int n, int reach) {
    std::vector<int16_t> buf = body_then_sentinels(1000);
    int32_t gain = 0x40000000;
    SimplifiedComp_RmsPowerBasedFrameByFrame2(buf.data(), n, gain, 271, 68, &gain, 0x7fff);
    expect_frame(buf.data(), rewritten(reach, 1000, 500));
}

// ---------------------------------------------------------------- the table

enum class Rule { kPairLoop, kFilter };

struct Kernel {
    const char* name;
    Rule rule;
    void (*expect_reach)(int n, int reach);
};
const Kernel kKernels[] = {
    {"LowCut", Rule::kFilter, low_cut},
    {"Harmonics", Rule::kPairLoop, harmonics},
    {"PeakEnvelope", Rule::kPairLoop, peak_envelope},
    {"PeakSmoother", Rule::kPairLoop, peak_smoother},
    {"RmsMeter", Rule::kPairLoop, rms_meter},
    {"RmsSmoother", Rule::kPairLoop, rms_smoother},
};

// Samples covered, typed in: 2 * ceil(n/2) and 2 * (n >> 1), each at least 2.
struct FrameLength {
    int n;
    int pair_loop, filter;
};
const FrameLength kFrameLengths[] = {
    {INT32_MIN, 2, 2}, {-5, 2, 2},   {-4, 2, 2},   {-2, 2, 2},   {-1, 2, 2}, {0, 2, 2},
    {1, 2, 2},         {2, 2, 2},    {3, 4, 2},    {4, 4, 4},    {5, 6, 4},  {6, 6, 6},
    {7, 8, 6},         {12, 12, 12}, {15, 16, 14}, {16, 16, 16},
};

void PrintTo(const Kernel& k, std::ostream* os) { *os << k.name; }
void PrintTo(const FrameLength& f, std::ostream* os) { *os << "frame length " << f.n; }

using Case = std::tuple<Kernel, FrameLength>;

class PairCount : public ::testing::TestWithParam<Case> {};

TEST_P(PairCount, KernelCoversItsSamplesAndNoMore) {
    const Kernel& k = std::get<0>(GetParam());
    const FrameLength& f = std::get<1>(GetParam());
    k.expect_reach(f.n, k.rule == Rule::kPairLoop ? f.pair_loop : f.filter);
}

std::string case_name(const ::testing::TestParamInfo<Case>& info) {
    const int n = std::get<1>(info.param).n;
    std::string len = n == INT32_MIN ? "INT32_MIN" : std::to_string(n);
    if (len[0] == '-') len = "minus" + len.substr(1);
    return std::string(std::get<0>(info.param).name) + "_" + len;
}

INSTANTIATE_TEST_SUITE_P(KernelByFrameLength, PairCount,
                         ::testing::Combine(::testing::ValuesIn(kKernels),
                                            ::testing::ValuesIn(kFrameLengths)),
                         case_name);

}  // namespace
