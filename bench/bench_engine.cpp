// SPDX-License-Identifier: MIT
// Google Benchmark of the engine: each exported kernel alone and the whole chain
// (ZandrelQVExe) in modes 1, 2 and 3 at clarity 0 and 6, 48000 Hz, frame lengths 960
// and 8192, on the programme-like signal of tests/test_signals.h. Every benchmark walks through
// 21.8 s of that signal frame by frame, with the engine state carried from frame to
// frame as in a host, and reports ns per stereo pair and times real time (audio
// seconds per CPU second). The chain benchmarks also count allocation calls made
// during their processing loop (counting allocator of alloc_count.cpp): the figure
// must be 0.
#include <benchmark/benchmark.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "../tests/test_signals.h"
#include "alloc_count.h"
#include "engine.h"
#include "pair_clock.h"
#include "peak_params.h"
#include "volumeControl_fixed.h"

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kPairs = size_t{1} << 20;  // 21.8 s at 48000 Hz

const std::vector<int16_t>& programme() {
    static const std::vector<int16_t> v = zq_signals::Programme::make(kPairs, kRate);
    return v;
}

// Frames of `fl` samples (both channels) laid out for `mode`: 1 mono (left channel,
// fl/2 samples per frame), 2 interleaved, 3 planar per frame.
std::vector<int16_t> layout(int mode, int fl) {
    const std::vector<int16_t>& p = programme();
    const size_t pairs_per_frame = static_cast<size_t>(fl / 2);
    const size_t frames = kPairs / pairs_per_frame;
    std::vector<int16_t> out;
    if (mode == 1) {
        out.resize(frames * pairs_per_frame);
        for (size_t i = 0; i < out.size(); ++i) out[i] = p[2 * i];
    } else if (mode == 2) {
        out.assign(p.begin(), p.begin() + static_cast<long>(2 * frames * pairs_per_frame));
    } else {
        out.resize(2 * frames * pairs_per_frame);
        for (size_t f = 0; f < frames; ++f) {
            const int16_t* src = &p[2 * f * pairs_per_frame];
            int16_t* dst = &out[2 * f * pairs_per_frame];
            for (size_t i = 0; i < pairs_per_frame; ++i) {
                dst[i] = src[2 * i];
                dst[pairs_per_frame + i] = src[2 * i + 1];
            }
        }
    }
    return out;
}

// Whole chain: Init and ConfigAll as a host does, then one ZandrelQVExe per frame.
// Low cut 200 Hz, gain +6 dB.
void run_chain(benchmark::State& state, int mode, int clarity, int fl,
               const std::vector<int16_t>& in) {
    const size_t step = mode == 1 ? static_cast<size_t>(fl / 2) : static_cast<size_t>(fl);
    const size_t frames = in.size() / step;
    std::vector<int16_t> out(static_cast<size_t>(fl));
    ZandrelQVInit();
    ZandrelQVConfigAll(const_cast<int16_t*>(in.data()), out.data(), 0, static_cast<int16_t>(fl),
                       static_cast<int16_t>(mode), 0, 6, static_cast<int16_t>(clarity));
    size_t f = 0;
    uint64_t nonzero = 0;
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        ZandrelQVInOutConfig(const_cast<int16_t*>(in.data() + f * step), out.data());
        ZandrelQVExe();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        nonzero += out[7] != 0;
        if (++f == frames) f = 0;
    }
    const uint64_t allocs = zqbench::alloc_count_stop();
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
    state.counters["allocs"] = static_cast<double>(allocs);
    state.counters["nonzero"] =
        static_cast<double>(nonzero) / static_cast<double>(state.iterations());
}

void BM_Chain(benchmark::State& state) {
    const int mode = static_cast<int>(state.range(0));
    const int clarity = static_cast<int>(state.range(1));
    const int fl = static_cast<int>(state.range(2));
    run_chain(state, mode, clarity, fl, layout(mode, fl));
}

// The gated programme (tests/test_signals.h), interleaved: the smoothers' gains never rest.
void BM_ChainGainsMoving(benchmark::State& state) {
    static const std::vector<int16_t> gated = zq_signals::Programme::make_gated(kPairs, kRate);
    run_chain(state, 2, 6, static_cast<int>(state.range(0)), gated);
}

// A loud master (tests/test_signals.h), interleaved, clarity 6: peaks near full scale on every
// frame, the RMS compressor always above its threshold.
void BM_ChainLoudMaster(benchmark::State& state) {
    static const std::vector<int16_t> master = zq_signals::Programme::make_master(kPairs, kRate);
    run_chain(state, 2, 6, static_cast<int>(state.range(0)), master);
}

// Copies a frame of the programme into the work buffer: the in-place kernels run on
// fresh programme material every time, and this is what the copy alone costs.
struct FrameSource {
    explicit FrameSource(int fl) : fl_(fl), buf_(8194) {}
    int16_t* next() {
        const std::vector<int16_t>& p = programme();
        std::memcpy(buf_.data(), p.data() + pos_, sizeof(int16_t) * static_cast<size_t>(fl_));
        pos_ += static_cast<size_t>(fl_);
        if (pos_ + static_cast<size_t>(fl_) > p.size()) pos_ = 0;
        return buf_.data();
    }
    int fl_;
    size_t pos_ = 0;
    std::vector<int16_t> buf_;
};

void BM_FrameCopy(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    const zqbench::PairClock clock;
    for (auto _ : state) {
        int16_t* b = src.next();
        benchmark::DoNotOptimize(b);
        benchmark::ClobberMemory();
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

void BM_LowCut(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    sEqBuffer_fixed history[2][8] = {};
    sEqFilterCoefficients_fixed c{};
    const int16_t* row = LowCutTable[0][0];
    c.b0 = row[0];
    c.b1 = row[1];
    c.b2 = row[2];
    c.a1 = row[3];
    c.a2 = row[4];
    const zqbench::PairClock clock;
    for (auto _ : state) {
        int16_t* b = src.next();
        iir_fixed2_QV(b, history, &c, 0, fl);
        benchmark::ClobberMemory();
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

void BM_Harmonics(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    const zqbench::PairClock clock;
    for (auto _ : state) {
        int16_t* b = src.next();
        addHarmonicsFrm(b, fl, 8192);
        benchmark::ClobberMemory();
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

void BM_PeakEnvelope(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    sCompParameter p = peak_params(fl);
    int32_t sink = 0;
    const zqbench::PairClock clock;
    for (auto _ : state) {
        const int16_t* b = src.next();
        sink += searchPeakCompGain_QV(b, fl, &p.env, p.spEnvBasedDRCCurve, p.attEnvDetFactor,
                                      p.decEnvDetFactor);
        benchmark::DoNotOptimize(sink);
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

// Targets as the envelope detector gives them for successive programme frames, so
// the gain keeps moving as it does in the chain.
std::vector<int32_t> peak_targets(int fl) {
    sCompParameter p = peak_params(fl);
    const std::vector<int16_t>& prog = programme();
    std::vector<int32_t> t;
    for (size_t pos = 0; pos + static_cast<size_t>(fl) <= prog.size();
         pos += static_cast<size_t>(fl)) {
        t.push_back(searchPeakCompGain_QV(prog.data() + pos, fl, &p.env, p.spEnvBasedDRCCurve,
                                          p.attEnvDetFactor, p.decEnvDetFactor));
    }
    return t;
}

// Targets far apart from frame to frame: the gain is moving at every pair.
std::vector<int32_t> alternating(int32_t a, int32_t b) { return {a, b}; }

void BM_PeakSmoother(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    sCompParameter p = peak_params(fl);
    const std::vector<int32_t> targets =
        state.range(1) ? alternating(2048 << 16, 5000 << 16) : peak_targets(fl);
    size_t f = 0;
    const zqbench::PairClock clock;
    for (auto _ : state) {
        int16_t* b = src.next();
        SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(b, fl, targets[f], p.attCompGainFactor,
                                                  p.decCompGainFactor, &p.l_gain, 0x7fff);
        benchmark::ClobberMemory();
        if (++f == targets.size()) f = 0;
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

int16_t rms_normalized(int fl) {
    const int pairs = fl / 2;
    const int n = 32768 / pairs;
    return static_cast<int16_t>(n > 32767 ? 32767 : n);
}

void BM_RmsMeter(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    const int16_t normalized = rms_normalized(fl);
    int32_t sink = 0;
    const zqbench::PairClock clock;
    for (auto _ : state) {
        const int16_t* b = src.next();
        sink += searchRMSGain(b, fl, normalized, zq::gReferenceLogVal_sRMS, 1, -6, zq::table_sRMS);
        benchmark::DoNotOptimize(sink);
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

std::vector<int32_t> rms_targets(int fl) {
    const std::vector<int16_t>& prog = programme();
    const int16_t normalized = rms_normalized(fl);
    std::vector<int32_t> t;
    for (size_t pos = 0; pos + static_cast<size_t>(fl) <= prog.size();
         pos += static_cast<size_t>(fl)) {
        t.push_back(searchRMSGain(prog.data() + pos, fl, normalized, zq::gReferenceLogVal_sRMS, 1,
                                  -6, zq::table_sRMS));
    }
    return t;
}

void BM_RmsSmoother(benchmark::State& state) {
    const int fl = static_cast<int>(state.range(0));
    FrameSource src(fl);
    const std::vector<int32_t> targets =
        state.range(1) ? alternating(0x7FFF0000, 0x20000000) : rms_targets(fl);
    int32_t gain = 0;
    size_t f = 0;
    const zqbench::PairClock clock;
    for (auto _ : state) {
        int16_t* b = src.next();
        SimplifiedComp_RmsPowerBasedFrameByFrame2(b, fl, targets[f], 271, 68, &gain, 0x7fff);
        benchmark::ClobberMemory();
        if (++f == targets.size()) f = 0;
    }
    clock.report(state, static_cast<size_t>(fl / 2), kRate);
}

// On a shared machine other work only ever slows a run down: with repetitions, the
// fastest one is the figure to compare.
double fastest(const std::vector<double>& v) {
    double m = v.empty() ? 0.0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

void frame_lengths(benchmark::internal::Benchmark* b) {
    b->Arg(960)->Arg(8192)->ComputeStatistics("min", fastest);
}

// Targets of the programme (the gain at rest much of the time) or alternating ones.
void smoother_args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"fl", "moving"})->ComputeStatistics("min", fastest);
    for (int moving : {0, 1}) {
        for (int fl : {960, 8192}) b->Args({fl, moving});
    }
}

void chain_args(benchmark::internal::Benchmark* b) {
    b->ComputeStatistics("min", fastest);
    b->ArgNames({"mode", "clarity", "fl"});
    for (int mode : {1, 2, 3}) {
        for (int clarity : {0, 6}) {
            for (int fl : {960, 8192}) b->Args({mode, clarity, fl});
        }
    }
}

}  // namespace

BENCHMARK(BM_FrameCopy)->Apply(frame_lengths);
BENCHMARK(BM_LowCut)->Apply(frame_lengths);
BENCHMARK(BM_Harmonics)->Apply(frame_lengths);
BENCHMARK(BM_PeakEnvelope)->Apply(frame_lengths);
BENCHMARK(BM_PeakSmoother)->Apply(smoother_args);
BENCHMARK(BM_RmsMeter)->Apply(frame_lengths);
BENCHMARK(BM_RmsSmoother)->Apply(smoother_args);
BENCHMARK(BM_Chain)->Apply(chain_args);
BENCHMARK(BM_ChainGainsMoving)->Apply(frame_lengths);
BENCHMARK(BM_ChainLoudMaster)->Apply(frame_lengths);

// The console table, then the targets with met / not met, from the fastest run of
// each benchmark (with --benchmark_repetitions the fastest repetition).
class TargetReporter : public zqbench::FastestRunReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_fastest(kRate);
        std::printf("\nTargets:\n");
        const auto chain = [&](int mode, int clarity, int fl) {
            const auto it = best_.find("BM_Chain/mode:" + std::to_string(mode) + "/clarity:" +
                                       std::to_string(clarity) + "/fl:" + std::to_string(fl));
            return it == best_.end() ? -1.0 : it->second;
        };
        const double main_ns = chain(2, 6, 960);
        if (main_ns > 0) {
            std::printf(
                "  whole chain, mode 2, clarity 6, FL 960: %.2f ns per pair, target <= 10: %s\n",
                main_ns, main_ns <= 10.0 ? "met" : "not met");
            std::printf("  programme at 10 ms frames (the same run): %.2f ns, target <= 5: %s\n",
                        main_ns, main_ns <= 5.0 ? "met" : "not met");
        }
        const auto loud = best_.find("BM_ChainLoudMaster/960");
        if (loud != best_.end()) {
            std::printf("  loud master at 10 ms frames: %.2f ns per pair, target <= 8: %s\n",
                        loud->second, loud->second <= 8.0 ? "met" : "not met");
        }
        for (int mode : {1, 2, 3}) {
            for (int clarity : {0, 6}) {
                const double a = chain(mode, clarity, 960), b = chain(mode, clarity, 8192);
                if (a <= 0 || b <= 0) continue;
                const double d = (b - a) / a * 100.0;
                std::printf(
                    "  linear in frame length, mode %d, clarity %d: 960 %.2f ns, 8192 %.2f ns, "
                    "%+.1f %%, target within 10 %%: %s\n",
                    mode, clarity, a, b, d, d <= 10.0 && d >= -10.0 ? "met" : "not met");
            }
        }
        if (counted_) {
            std::printf("  allocations during processing, all chain runs: %llu, target 0: %s\n",
                        static_cast<unsigned long long>(allocs_), allocs_ == 0 ? "met" : "not met");
        }
    }
};

int main(int argc, char** argv) {
    programme();  // generated once, before any timing
    TargetReporter reporter;
    return zqbench::run_benchmarks(argc, argv, &reporter);
}
