// SPDX-License-Identifier: MIT
// The chain's speed in one program built twice, natively and for WebAssembly (run by
// Node.js), so that the two figures come from the same loop over the same signal: the
// benchmarks' programme (tests/test_signals.h), 48000 Hz stereo, gain +6 dB, low cut 200 Hz.
// Prints ns per stereo pair, the fastest of several rounds (the figure to compare on a
// shared machine), for the engine's own frames (ZandrelQVExe, 960-sample frames) and for
// the host layer's streaming path (4096-frame blocks, limiter off and on).
//
// Usage: zq_chain_bench [ROUNDS]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "quelvane_host.h"
#include "tests/test_signals.h"
#include "zandrel_quelvane.h"

namespace {

constexpr size_t kPairs = 48000 * 10;
volatile int16_t g_sink;

using Clock = std::chrono::steady_clock;

double ns_since(Clock::time_point t0) {
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - t0).count());
}

double engine_round(const std::vector<int16_t>& in, int clarity) {
    constexpr int kFl = 960;
    std::vector<int16_t> out(kFl);
    ZandrelQVInit();
    ZandrelQVConfigAll(const_cast<int16_t*>(in.data()), out.data(), 0, kFl, 2, 0, 6,
                       static_cast<int16_t>(clarity));
    const size_t frames = in.size() / kFl;
    const auto t0 = Clock::now();
    for (size_t f = 0; f < frames; ++f) {
        ZandrelQVInOutConfig(const_cast<int16_t*>(in.data() + f * kFl), out.data());
        ZandrelQVExe();
        g_sink = out[7];
    }
    return ns_since(t0) / static_cast<double>(frames * (kFl / 2));
}

double host_round(const std::vector<int16_t>& in, int limiter) {
    constexpr size_t kBlock = 4096;
    qvh_settings s;
    qvh_settings_default(&s);
    s.low_cut_hz = 200;
    s.limiter = limiter;
    static std::vector<unsigned char> mem;
    mem.resize(qvh_size() + 16);
    void* aligned = mem.data() + (16 - reinterpret_cast<uintptr_t>(mem.data()) % 16) % 16;
    qvh_instance* h = nullptr;
    if (qvh_init(aligned, qvh_size(), &s, &h) != QVH_OK) {
        std::fprintf(stderr, "zq_chain_bench: qvh_init failed\n");
        std::exit(1);
    }
    std::vector<int16_t> out(2 * kBlock);
    const size_t pairs = in.size() / 2;
    const auto t0 = Clock::now();
    for (size_t i = 0; i + kBlock <= pairs; i += kBlock) {
        qvh_process_i16(h, in.data() + 2 * i, out.data(), kBlock);
        g_sink = out[7];
    }
    return ns_since(t0) / static_cast<double>(pairs / kBlock * kBlock);
}

template <typename F>
double fastest(int rounds, F f) {
    double best = 1e300;
    for (int r = 0; r < rounds; ++r) {
        const double v = f();
        if (v < best) best = v;
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 7;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: zq_chain_bench [ROUNDS]\n");
        return 1;
    }
    const std::vector<int16_t> in = zq_signals::Programme::make(kPairs);
    std::printf("engine chain, clarity 6, 960-sample frames   %7.2f ns/pair\n",
                fastest(rounds, [&] { return engine_round(in, 6); }));
    std::printf("engine chain, clarity 0, 960-sample frames   %7.2f ns/pair\n",
                fastest(rounds, [&] { return engine_round(in, 0); }));
    std::printf("host layer, 4096-frame blocks, limiter off   %7.2f ns/pair\n",
                fastest(rounds, [&] { return host_round(in, 0); }));
    std::printf("host layer, 4096-frame blocks, limiter on    %7.2f ns/pair\n",
                fastest(rounds, [&] { return host_round(in, 1); }));
    return 0;
}
