// SPDX-License-Identifier: MIT
// The LV2 plugin's cost: run() of the built module (opened with dlopen, called through
// its descriptor as any host does) beside the host layer's qvh_process_f32_planar on
// the same blocks, stereo at 48000 Hz, block lengths 32, 256 and 1024 frames, limiter
// off and on, on the programme-like signal of tests/test_signals.h. Both walk through 21.8 s
// of it block by block with the state carried on. Reports ns per stereo pair, the
// allocation calls made while processing (must be 0) and, at the end, the plugin's
// overhead over the host layer with the target (under 10 %).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <lv2/core/lv2.h>
#include <time.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "pair_clock.h"
#include "quelvane_host.h"
#include "quelvane_lv2.h"
#include "test_signals.h"

namespace {

constexpr double kRate = 48000.0;
constexpr size_t kPairs = size_t{1} << 20;

const std::vector<std::vector<float>>& programme() {
    static const std::vector<std::vector<float>> v = [] {
        const std::vector<int16_t> p = zq_signals::Programme::make(kPairs, kRate);
        std::vector<std::vector<float>> x(2, std::vector<float>(kPairs));
        for (size_t i = 0; i < kPairs; ++i) {
            x[0][i] = static_cast<float>(p[2 * i]) / 32768.0f;
            x[1][i] = static_cast<float>(p[2 * i + 1]) / 32768.0f;
        }
        return x;
    }();
    return v;
}

const LV2_Descriptor* stereo_descriptor() {
    static const LV2_Descriptor* d = []() -> const LV2_Descriptor* {
        void* lib = dlopen(QV_LV2_BUNDLE "quelvane.so", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            std::fprintf(stderr, "qv_lv2_bench: %s\n", dlerror());
            std::exit(1);
        }
        auto fn = reinterpret_cast<LV2_Descriptor_Function>(dlsym(lib, "lv2_descriptor"));
        return fn ? fn(0) : nullptr;
    }();
    return d;
}

// The timed loop both benchmarks share: `step(pos)` processes the block at `pos`; the
// walk wraps before the programme's end. Counts allocations made meanwhile.
template <class Step>
void walk_blocks(benchmark::State& state, size_t block, Step step) {
    size_t pos = 0;
    zqbench::alloc_count_start();
    const zqbench::PairClock clock;
    for (auto _ : state) {
        step(pos);
        benchmark::ClobberMemory();
        pos += block;
        if (pos + block > kPairs) pos = 0;
    }
    const uint64_t allocs = zqbench::alloc_count_stop();
    clock.report(state, block);
    state.counters["allocs"] = static_cast<double>(allocs);
}

void BM_PluginRun(benchmark::State& state) {
    const auto block = static_cast<size_t>(state.range(0));
    const LV2_Descriptor* d = stereo_descriptor();
    LV2_Handle h = d->instantiate(d, kRate, QV_LV2_BUNDLE, nullptr);
    // Port values a host holds: the tool's defaults, the limiter as asked.
    float ctl[qvlv2::kControlInputs] = {6.0f,  250.0f, 0.0f, static_cast<float>(state.range(1)),
                                        -1.0f, 1.0f};
    float meters[qvlv2::kControlOutputs] = {};
    for (uint32_t i = 0; i < qvlv2::kControlInputs; ++i) d->connect_port(h, 4 + i, &ctl[i]);
    for (uint32_t i = 0; i < qvlv2::kControlOutputs; ++i)
        d->connect_port(h, 4 + qvlv2::kControlInputs + i, &meters[i]);
    d->activate(h);
    const auto& x = programme();
    std::vector<float> out_l(block), out_r(block);
    d->connect_port(h, 2, out_l.data());
    d->connect_port(h, 3, out_r.data());
    walk_blocks(state, block, [&](size_t pos) {
        d->connect_port(h, 0, const_cast<float*>(x[0].data() + pos));
        d->connect_port(h, 1, const_cast<float*>(x[1].data() + pos));
        d->run(h, static_cast<uint32_t>(block));
        benchmark::DoNotOptimize(out_l.data());
    });
    d->deactivate(h);
    d->cleanup(h);
}

void BM_HostLayer(benchmark::State& state) {
    const auto block = static_cast<size_t>(state.range(0));
    qvh_settings s;
    qvh_settings_default(&s);
    // The plugin's "off" is the host layer's standby (look-ahead kept in the latency, so
    // switching never moves the audio): compare like with like.
    s.limiter = state.range(1) ? 1 : QVH_LIMITER_STANDBY;
    const size_t size = qvh_size();
    void* mem = std::aligned_alloc(QVH_ALIGNMENT, size);
    qvh_instance* h = nullptr;
    if (qvh_init(mem, size, &s, &h) != QVH_OK) {
        state.SkipWithError("qvh_init failed");
        std::free(mem);
        return;
    }
    const auto& x = programme();
    std::vector<float> out_l(block), out_r(block);
    float* out[2] = {out_l.data(), out_r.data()};
    walk_blocks(state, block, [&](size_t pos) {
        const float* in[2] = {x[0].data() + pos, x[1].data() + pos};
        qvh_process_f32_planar(h, in, out, block);
        benchmark::DoNotOptimize(out_l.data());
    });
    std::free(mem);
}

double fastest(const std::vector<double>& v) {
    double m = v.empty() ? 0.0 : v[0];
    for (double x : v) m = x < m ? x : m;
    return m;
}

void args(benchmark::internal::Benchmark* b) {
    b->ArgNames({"block", "limiter"})->ComputeStatistics("min", fastest);
    for (int limiter : {0, 1})
        for (int block : {32, 256, 1024}) b->Args({block, limiter});
}

}  // namespace

BENCHMARK(BM_HostLayer)->Apply(args);
BENCHMARK(BM_PluginRun)->Apply(args);

namespace {

// The console table, then per block length and limiter setting the fastest run of the
// plugin beside the host layer's, with the overhead and its target.
class OverheadReporter : public zqbench::FastestRunReporter {
public:
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nStereo, 48000 Hz, fastest run, ns per stereo pair:\n");
        std::printf("  %6s %8s %12s %12s %10s  %s\n", "block", "limiter", "host layer", "plugin",
                    "overhead", "target < 10 %");
        for (int limiter : {0, 1}) {
            for (int block : {32, 256, 1024}) {
                const std::string tail =
                    "/block:" + std::to_string(block) + "/limiter:" + std::to_string(limiter);
                const auto h = best_.find("BM_HostLayer" + tail),
                           p = best_.find("BM_PluginRun" + tail);
                if (h == best_.end() || p == best_.end()) continue;
                const double over = (p->second - h->second) / h->second * 100.0;
                std::printf("  %6d %8s %12.2f %12.2f %+9.1f %%  %s\n", block,
                            limiter ? "on" : "off", h->second, p->second, over,
                            over < 10.0 ? "met" : "not met");
            }
        }
        std::printf("  allocation calls while processing: %llu (must be 0)\n",
                    static_cast<unsigned long long>(allocs_));
    }
};

}  // namespace

int main(int argc, char** argv) {
    programme();
    stereo_descriptor();
    OverheadReporter reporter;
    return zqbench::run_benchmarks(argc, argv, &reporter);
}
