// SPDX-License-Identifier: MIT
// Writes the benchmarks' programme-like signal as a 16-bit stereo 48000 Hz WAV file,
// the input of bench/compare and bench/qemu-count: zq_bench_wav [--gated] SECONDS
// OUT.wav. --gated writes the loud, gated programme of tests/test_signals.h instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/test_signals.h"
#include "wav_header.h"

int main(int argc, char** argv) {
    const bool gated = argc > 1 && std::strcmp(argv[1], "--gated") == 0;
    if (gated) {
        --argc;
        ++argv;
    }
    if (argc != 3 || std::atof(argv[1]) <= 0.0 || std::atof(argv[1]) > 3600.0) {
        std::fprintf(stderr, "usage: zq_bench_wav [--gated] SECONDS(0..3600] OUT.wav\n");
        return 1;
    }
    const uint32_t rate = 48000;
    const uint32_t pairs = static_cast<uint32_t>(std::atof(argv[1]) * rate);
    std::FILE* f = std::fopen(argv[2], "wb");
    if (f == nullptr) {
        std::perror(argv[2]);
        return 1;
    }
    const uint32_t data_bytes = pairs * 4;
    unsigned char h[qv::kWavHeaderBytes];
    qv::pcm16_wav_header(h, rate, 2, 36 + data_bytes, data_bytes);
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    zq_signals::Programme p(rate);
    // The gated programme is made whole (it is short in practice), the other one pair
    // by pair.
    const std::vector<int16_t> all =
        gated ? zq_signals::Programme::make_gated(pairs, rate) : std::vector<int16_t>{};
    std::vector<unsigned char> block;
    block.reserve(4 * 4800);
    for (uint32_t i = 0; i < pairs && ok; ++i) {
        int16_t s[2];
        if (gated) {
            s[0] = all[2 * static_cast<size_t>(i)];
            s[1] = all[2 * static_cast<size_t>(i) + 1];
        } else {
            p.next(s);
        }
        for (int16_t v : s) {
            block.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v)));
            block.push_back(static_cast<unsigned char>(static_cast<uint16_t>(v) >> 8));
        }
        if (block.size() >= 4 * 4800 || i + 1 == pairs) {
            ok = std::fwrite(block.data(), 1, block.size(), f) == block.size();
            block.clear();
        }
    }
    if (std::fclose(f) != 0) ok = false;
    if (!ok) {
        std::fprintf(stderr, "zq_bench_wav: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
