// SPDX-License-Identifier: MIT
// Google Benchmark of the host layer, on the programme-like signal of tests/test_signals.h at
// 48000 Hz stereo, 10 ms engine frames, gain +6 dB:
//   BM_ExportedFrame / BM_InstanceFrame   one engine frame through the exported library
//                                         and through an instance (whole_frames), same cost
//   BM_Stream/block:N/limiter:L           the streaming call with host blocks of N frames
//   BM_Limiter/material:X/rate:R          the limiter alone on the engine's output at R Hz:
//                                         0 the programme, 1 the programme at its loudest
//                                         (limiting most of the time), 2 nothing near the
//                                         ceiling (engine gain -9, 48000 Hz only)
//   BM_F32ToI16 / BM_I16ToF32             the converters
//   BM_Meter/rate:R/material:X            the host meter (loudness, range, true peak) on
//                                         the engine's output (material as above) at R Hz
//   BM_Libebur128/rate:R/material:X       libebur128 (integrated loudness and true peak) on
//                                         the same samples, for comparison
// Each reports ns per stereo pair and counts allocation calls in its loop (must be 0).
#include <benchmark/benchmark.h>
#ifdef QVH_BENCH_EBUR128
#include <ebur128.h>
#endif
#include <time.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "../tests/test_signals.h"
#include "alloc_count.h"
#include "limiter.h"
#include "pair_clock.h"
#include "quelvane_host.h"
#include "quelvane_meter.h"
#include "zandrel_quelvane.h"

namespace {

// Used for the 48000 Hz programme only; the limiter and meter runs at other rates take theirs from
// their benchmark arguments.
constexpr double kRate = 48000.0;
// 1048576 stereo pairs, about 21.8 seconds at 48000 Hz. As a power of two it divides evenly into
// the blocks of 64, 512 and 4096 pairs that BM_Stream uses, but not into frames of 480.
constexpr size_t kPairs = size_t{1} << 20;
// Counted in pairs, so an interleaved stereo frame holds 2 * 480 = 960 samples. That makes 10 ms
// at 48000 Hz, but 60 ms where the limiter or the meter runs at 8000 Hz.
constexpr size_t kFrame = 480;

// The first call builds both versions, whichever is asked for, and later calls return the same
// vectors. Callers fetch the reference before they start the clock, so the synthesis stays out of
// the timing.
const std::vector<int16_t>& programme(bool loud = false) {
    static const std::vector<int16_t> v = zq_signals::Programme::make(kPairs, kRate);
    static const std::vector<int16_t> l = zq_signals::Programme::make(kPairs, kRate, true);
    return loud ? l : v;
}

// Sets up an instance in static storage and aborts if the storage is too small or the setup fails.
// All Instance objects share that one buffer, so only one may be in use at a time: constructing a
// second reinitialises the memory under the first.
struct Instance {
    alignas(16) static unsigned char mem[1 << 16];
    qvh_instance* h = nullptr;
    explicit Instance(const qvh_settings& s) {
        if (qvh_size() > sizeof mem || qvh_init(mem, sizeof mem, &s, &h) != QVH_OK) std::abort();
    }
};
alignas(16) unsigned char Instance::mem[1 << 16];

// The defaults are filled in first and then overridden; the other order would lose the values set
// here. Callers may still change the result before building an Instance, as engine_output does
// with the gain.
qvh_settings settings(int whole, int limiter) {
    qvh_settings s;
    qvh_settings_default(&s);
    s.low_cut_hz = 200;
    s.whole_frames = whole;
    s.limiter = limiter;
    return s;
}

void BM_ExportedFrame(benchmark::State& state) {
    const std::vector<int16_t>& in = programme();
    std::vector<int16_t> out(2 * kFrame);
    ZandrelQVInit();
    // The length argument counts samples over both channels, 960 here, where the qvh calls take
    // 480 pairs.
    ZandrelQVConfigAll(const_cast<int16_t*>(in.data()), out.data(), 0, 2 * kFrame, 2, 0, 6, 0);
    const size_t frames = in.size() / (2 * kFrame);
    size_t f = 0;
    // Buffers, configuration and input are all ready by now, so the count covers the loop and not
    // the setup. An allocation added below this line would show up in the total.
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        // The buffers are set before each run of the engine, which is how the input moves on by
        // one frame. This call is part of the measured cost.
        ZandrelQVInOutConfig(const_cast<int16_t*>(in.data() + f * 2 * kFrame), out.data());
        ZandrelQVExe();
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        // Wraps after 1048576 / 480 = 2184 whole frames; the last 256 pairs are left out. The
        // engine is not reset at the wrap, so its state carries on into the first frame again.
        if (++f == frames) f = 0;
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, kFrame);
}

// Follows the loop of BM_ExportedFrame step by step, with the same frames and the same wrap, so
// that HostReporter can compare the two times directly.
void BM_InstanceFrame(benchmark::State& state) {
    const std::vector<int16_t>& in = programme();
    std::vector<int16_t> out(2 * kFrame);
    Instance inst(settings(1, 0));
    const size_t frames = in.size() / (2 * kFrame);
    size_t f = 0;
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        qvh_process_i16(inst.h, in.data() + f * 2 * kFrame, out.data(), kFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
        if (++f == frames) f = 0;
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, kFrame);
}

void BM_Stream(benchmark::State& state) {
    const size_t block = static_cast<size_t>(state.range(0));
    const bool f32 = state.range(2) != 0;
    const std::vector<int16_t>& in = programme();
    // The float copy is made before the clock starts, even for 16-bit runs, so the f32 variant
    // times the float call alone and not this conversion.
    std::vector<float> inf(in.size());
    qvh_i16_to_f32(in.data(), inf.data(), in.size());
    std::vector<int16_t> out(2 * block);
    std::vector<float> outf(2 * block);
    // Blocks of 64, 512 or 4096 pairs are not multiples of the 480-pair frame, so this instance
    // runs with whole_frames off.
    Instance inst(settings(0, static_cast<int>(state.range(1))));
    // Exact for the registered sizes: 16384, 2048 or 256 blocks, with no pairs left over.
    const size_t blocks = in.size() / (2 * block);
    size_t b = 0;
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        if (f32) {
            qvh_process_f32(inst.h, inf.data() + b * 2 * block, outf.data(), block);
            benchmark::DoNotOptimize(outf.data());
        } else {
            qvh_process_i16(inst.h, in.data() + b * 2 * block, out.data(), block);
            benchmark::DoNotOptimize(out.data());
        }
        benchmark::ClobberMemory();
        if (++b == blocks) b = 0;
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, block);
}

// The engine's output for the limiter to work on: the programme through an instance
// (case 0), the programme at its loudest (1), or the programme with the engine's own
// ceiling at -9 dBFS, where the limiter has nothing to do (2).
const std::vector<int16_t>& engine_output(int which) {
    // One cached result per material, so which must be 0, 1 or 2. An empty vector means not made
    // yet. Google Benchmark may call a benchmark function several times while it settles the
    // iteration count, and the cache spares those calls the work.
    static std::vector<int16_t> v[3];
    std::vector<int16_t>& o = v[which];
    if (o.empty()) {
        const std::vector<int16_t>& in = programme(which == 1);
        o.resize(in.size());
        // The limiter is off here, so peaks reach BM_Limiter as the engine left them.
        qvh_settings s = settings(1, 0);
        if (which == 2) s.gain = -9;
        Instance inst(s);
        // The integer division rounds down to whole frames, as the whole_frames setting calls for:
        // 1048576 / 480 * 480 = 1048320 pairs.
        const size_t n = in.size() / 2 / kFrame * kFrame;
        qvh_process_i16(inst.h, in.data(), o.data(), n);
        // Drops the tail that was not processed, which would otherwise be read as silence.
        o.resize(2 * n);
    }
    return o;
}

// Declared ahead because BM_Limiter uses it before its definition.
const std::vector<int16_t>& engine_output_at(int rate, int which);

void BM_Limiter(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(1));
    const std::vector<int16_t>& y = engine_output_at(rate, static_cast<int>(state.range(0)));
    // Static, so its state outlives the call; the reset on the next line gives each run the same
    // start at its own rate.
    static qvh_impl::Limiter lim;
    qvh_impl::limiter_reset(lim, rate, 2, true, -1.0f);
    std::vector<int16_t> buf(2 * kFrame);
    const size_t frames = y.size() / (2 * kFrame);
    size_t f = 0;
    // Unity gain in Q30, the highest starting point for a search for the minimum. If no frame goes
    // below it, the report shows 0 dB.
    int32_t min_gain = 1 << 30;
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        // The copy stands for the engine's frame buffer, where the limiter works in place.
        std::memcpy(buf.data(), y.data() + f * 2 * kFrame, sizeof(int16_t) * 2 * kFrame);
        // Overwrites buf, so the copy above has to be renewed for each frame; otherwise the
        // limiter would work on its own output. The copy's cost is included in the time.
        qvh_impl::limiter_process(lim, buf.data(), kFrame, true);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
        // Keeps the lowest gain seen over the frames this run reached; a run of few iterations
        // covers only the start of the material.
        if (lim.min_gain_q30 < min_gain) min_gain = lim.min_gain_q30;
        if (++f == frames) f = 0;
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, kFrame);
    // Dividing by 2^30 turns Q30 into a plain ratio: 536870912 gives 0.5, or about -6.0 dB.
    state.counters["min_gain_db"] = 20 * std::log10(min_gain / 1073741824.0);
}

// The engine's output at another rate: the programme made at that rate, through an
// instance at it.
const std::vector<int16_t>& engine_output_at(int rate, int which) {
    // Material 2 exists only on this path. The cache below has two entries per rate, so at other
    // rates which must be 0 or 1.
    if (rate == 48000) return engine_output(which);
    static std::vector<int16_t> v[8][2];
    // A rate must be listed here to get its own cache slot, because the search stops at the last
    // slot even without a match. A new rate needs an entry here and matching sizes in both arrays
    // and the loop limit.
    static const int rates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
    int slot = 0;
    while (slot < 7 && rates[slot] != rate) ++slot;
    std::vector<int16_t>& o = v[slot][which];
    if (o.empty()) {
        // Made afresh for this rate, since programme() holds only the 48000 Hz signal; the local
        // copy is dropped once the output is cached.
        const std::vector<int16_t> in = zq_signals::Programme::make(kPairs, rate, which == 1);
        o.resize(in.size());
        qvh_settings s = settings(1, 0);
        s.sample_rate = rate;
        Instance inst(s);
        // A 10 ms frame at this rate, rounded down to whole pairs. At 44100 Hz it is 441 pairs, so
        // n becomes 2377 * 441 = 1048257.
        const size_t frame = static_cast<size_t>(rate / 100);
        const size_t n = in.size() / 2 / frame * frame;
        qvh_process_i16(inst.h, in.data(), o.data(), n);
        o.resize(2 * n);
    }
    return o;
}

void BM_Meter(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const std::vector<int16_t>& y = engine_output_at(rate, static_cast<int>(state.range(1)));
    // Reused by each run; the init call below starts the meter afresh in it, so levels from an
    // earlier rate or material do not carry over.
    alignas(16) static unsigned char mem[1 << 18];
    qvh_meter* m = nullptr;
    if (qvh_meter_size() > sizeof mem || qvh_meter_init(mem, sizeof mem, rate, 2, &m) != QVH_OK)
        std::abort();
    const size_t frames = y.size() / (2 * kFrame);
    size_t f = 0;
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        // The result builds up inside the meter, so there is no output buffer to protect. After a
        // wrap the same material is added again to the same measurement.
        qvh_meter_add_i16(m, y.data() + f * 2 * kFrame, kFrame);
        benchmark::ClobberMemory();
        if (++f == frames) f = 0;
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, kFrame);
    qvh_meter_levels lv;
    // Read after the clock has reported, so working out the final levels is not part of the time
    // per pair.
    qvh_meter_read(m, &lv);
    state.counters["true_peak_dbtp"] = lv.true_peak_dbtp;
}

#ifdef QVH_BENCH_EBUR128
// Takes the same cached samples in the same 480-pair steps as BM_Meter, so the times can be set
// side by side. No allocation count is taken for this run.
void BM_Libebur128(benchmark::State& state) {
    const int rate = static_cast<int>(state.range(0));
    const std::vector<int16_t>& y = engine_output_at(rate, static_cast<int>(state.range(1)));
    ebur128_state* st =
        ebur128_init(2, static_cast<unsigned long>(rate), EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    const size_t frames = y.size() / (2 * kFrame);
    size_t f = 0;
    const zqbench::PairClock clock;
    for (auto _ : state) {
        ebur128_add_frames_short(st, y.data() + f * 2 * kFrame, kFrame);
        benchmark::ClobberMemory();
        if (++f == frames) f = 0;
    }
    clock.report(state, kFrame);
    // The state belongs to this function; this call frees it and clears the pointer.
    ebur128_destroy(&st);
}
#endif

void BM_F32ToI16(benchmark::State& state) {
    const bool dither = state.range(0) != 0;
    const std::vector<int16_t>& in = programme();
    std::vector<float> x(2 * 4096);
    qvh_i16_to_f32(in.data(), x.data(), x.size());
    // Samples straight from 16 bits would sit on exact steps. Scaled, a sample of 1234 becomes
    // about 1232.77 steps, so the conversion has real rounding to do.
    for (float& v : x) v *= 0.999f;  // off the 16-bit grid
    std::vector<int16_t> y(x.size());
    qvh_dither d;
    // Set up once, outside the loop, so the dither state runs on from one iteration to the next
    // while the input block stays the same.
    qvh_dither_init(&d, dither, QVH_DITHER_SEED);
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        benchmark::DoNotOptimize(qvh_f32_to_i16(x.data(), y.data(), x.size(), &d, nullptr));
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, 4096);
}

// Converts the same first 4096 pairs each time. The length passed is the size of y, 8192 samples,
// as the converter counts samples and not pairs.
void BM_I16ToF32(benchmark::State& state) {
    const std::vector<int16_t>& in = programme();
    std::vector<float> y(2 * 4096);
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        qvh_i16_to_f32(in.data(), y.data(), y.size());
        benchmark::DoNotOptimize(y.data());
        benchmark::ClobberMemory();
    }
    state.counters["allocs"] = static_cast<double>(zqbench::alloc_count_stop());
    clock.report(state, 4096);
}

// Summary function for ComputeStatistics: the smallest value over the repetitions, or 0 for an
// empty list. With 3, 2 and 5 it gives 2.
double fastest(const std::vector<double>& v) {
    double m = v.empty() ? 0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

}  // namespace

BENCHMARK(BM_ExportedFrame)->ComputeStatistics("min", fastest);
BENCHMARK(BM_InstanceFrame)->ComputeStatistics("min", fastest);
// The values follow the order in which BM_Stream reads state.range: {512, 1, 1} is 512-pair
// blocks, limiter on, float samples.
BENCHMARK(BM_Stream)
    ->ArgNames({"block", "limiter", "f32"})
    ->Args({64, 0, 0})
    ->Args({512, 0, 0})
    ->Args({4096, 0, 0})
    ->Args({64, 1, 0})
    ->Args({512, 1, 0})
    ->Args({4096, 1, 0})
    ->Args({512, 0, 1})
    ->Args({512, 1, 1})
    ->ComputeStatistics("min", fastest);
// Material comes first here and rate second, the reverse of BM_Meter. Material 2 may be paired
// only with 48000.
BENCHMARK(BM_Limiter)
    ->ArgNames({"material", "rate"})
    ->Args({0, 48000})
    ->Args({1, 48000})
    ->Args({2, 48000})
    ->Args({0, 16000})
    ->Args({1, 16000})
    ->Args({0, 8000})
    ->Args({1, 8000})
    ->ComputeStatistics("min", fastest);
BENCHMARK(BM_Meter)
    ->ArgNames({"rate", "material"})
    ->Args({48000, 0})
    ->Args({48000, 1})
    ->Args({44100, 0})
    ->Args({32000, 0})
    ->Args({24000, 0})
    ->Args({22050, 0})
    ->Args({16000, 0})
    ->Args({11025, 0})
    ->Args({8000, 0})
    ->ComputeStatistics("min", fastest);
#ifdef QVH_BENCH_EBUR128
// Both argument pairs are also registered for BM_Meter, so each result here has a counterpart
// there.
BENCHMARK(BM_Libebur128)
    ->ArgNames({"rate", "material"})
    ->Args({48000, 0})
    ->Args({16000, 0})
    ->ComputeStatistics("min", fastest);
#endif
BENCHMARK(BM_F32ToI16)->ArgNames({"dither"})->Arg(0)->Arg(1)->ComputeStatistics("min", fastest);
BENCHMARK(BM_I16ToF32)->ComputeStatistics("min", fastest);

// The console table, then the fastest run of each benchmark and the allocation calls.
class HostReporter : public zqbench::FastestRunReporter {
public:
    // Prints the summary after the console table is finished. These lines inform only; they do not
    // change the exit code themselves.
    void Finalize() override {
        ConsoleReporter::Finalize();
        print_fastest(0);
        // Both names must match the registered ones exactly. If a filter leaves either benchmark
        // out, the comparison is skipped, which also keeps end() from being dereferenced.
        const auto lib = best_.find("BM_ExportedFrame"), inst = best_.find("BM_InstanceFrame");
        if (lib != best_.end() && inst != best_.end()) {
            // Positive means the instance is slower: 21 against 20 gives +5.0 %, which still meets
            // the target. A faster instance gives a negative value and also passes.
            const double d = (inst->second - lib->second) / lib->second * 100.0;
            // The verdict uses the unrounded value, so 5.04 prints as +5.0 with "not met".
            std::printf(
                "  instance frame vs the exported library's: %+.1f %%, target within 5 %%: %s\n", d,
                d <= 5.0 ? "met" : "not met");
        }
        // Without this check, a run in which nothing was counted would print a total of 0 as if it
        // had been measured.
        if (counted_) {
            std::printf("  allocation calls in the timed loops: %llu (must be 0)\n",
                        static_cast<unsigned long long>(allocs_));
        }
    }
};

// The reporter lives on this stack frame for the whole run, and the exit code is what
// run_benchmarks returns.
int main(int argc, char** argv) {
    HostReporter reporter;
    return zqbench::run_benchmarks(argc, argv, &reporter);
}
