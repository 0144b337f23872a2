// SPDX-License-Identifier: MIT
// Writes the benchmarks' programme-like signal as a 16-bit stereo 48000 Hz WAV file,
// the input of bench/compare and bench/qemu-count: zq_bench_wav [--gated] SECONDS
// OUT.wav. --gated writes the loud, gated programme of signal.h instead.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "signal.h"

namespace {

void put32(unsigned char* p, uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}
void put16(unsigned char* p, uint16_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}

}  // namespace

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
    unsigned char h[44] = {};
    std::memcpy(h, "RIFF", 4);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    std::memcpy(h + 36, "data", 4);
    put32(h + 4, 36 + data_bytes);
    put32(h + 16, 16);
    put16(h + 20, 1);  // PCM
    put16(h + 22, 2);
    put32(h + 24, rate);
    put32(h + 28, rate * 4);
    put16(h + 32, 4);
    put16(h + 34, 16);
    put32(h + 40, data_bytes);
    bool ok = std::fwrite(h, 1, sizeof h, f) == sizeof h;
    zqbench::Programme p(rate);
    // The gated programme is made whole (it is short in practice), the other one pair
    // by pair.
    const std::vector<int16_t> all =
        gated ? zqbench::Programme::make_gated(pairs, rate) : std::vector<int16_t>{};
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
