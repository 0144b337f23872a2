// SPDX-License-Identifier: MIT
// Shared pieces of the host-layer tests: instances in aligned memory, a deterministic
// programme-like signal, and the exported library's global engine driven the way the
// host drives an instance.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "quelvane_host.h"
#include "zandrel_quelvane.h"

namespace qvh_test {

struct Mem {
    struct Free {
        void operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }
    };
    std::unique_ptr<void, Free> block{::operator new(qvh_size(), std::align_val_t(16))};
    void* get() const { return block.get(); }
};

// An instance with its memory; ok() is false when init refused the settings.
struct Inst {
    Mem mem;
    qvh_instance* h = nullptr;
    int err;
    explicit Inst(const qvh_settings& s) { err = qvh_init(mem.get(), qvh_size(), &s, &h); }
};

inline qvh_settings settings(int rate, int ch, int gain = 6, int low_cut = 250, int clarity = 0,
                             int frame = 0, int whole = 0) {
    qvh_settings s;
    qvh_settings_default(&s);
    s.sample_rate = rate;
    s.channels = ch;
    s.gain = gain;
    s.low_cut_hz = low_cut;
    s.clarity = clarity;
    s.frame = frame;
    s.whole_frames = whole;
    return s;
}

// Tones with a moving level, some noise, a hard-driven burst and stretches of digital
// silence (the engine's gate), different per channel. Interleaved.
inline std::vector<int16_t> programme(size_t frames, int ch, int rate, uint32_t seed = 1) {
    std::vector<int16_t> v(frames * static_cast<size_t>(ch));
    uint32_t r = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = 0.5 + 0.45 * std::sin(2 * M_PI * 0.7 * t);
        const bool silent = (i / 2000) % 7 == 3;
        const bool loud = (i / 3000) % 5 == 2;
        for (int c = 0; c < ch; ++c) {
            r = r * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(r >> 8) / 16777216.0 - 0.5) * 0.05;
            double x = env * (0.4 * std::sin(2 * M_PI * (220.0 + 110 * c) * t) +
                              0.2 * std::sin(2 * M_PI * 3100.0 * t)) + noise;
            if (loud) x *= 3.0;
            if (silent) x = 0;
            double y = std::round(x * 32767.0);
            y = y > 32767 ? 32767 : (y < -32768 ? -32768 : y);
            v[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] = static_cast<int16_t>(y);
        }
    }
    return v;
}

inline int rate_index(int hz) {
    const int rates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
    for (int i = 0; i < 8; ++i) {
        if (rates[i] == hz) return i;
    }
    return -1;
}

// The exported library's single engine, started as a host starts one.
struct Global {
    std::vector<int16_t> in, out;
    int frame, ch;
    explicit Global(const qvh_settings& s)
        : frame(s.frame > 0 ? s.frame : s.sample_rate / 100), ch(s.channels) {
        in.assign(static_cast<size_t>(frame * ch), 0);
        out.assign(static_cast<size_t>(frame * ch), 0);
        ZandrelQVInit();
        ZandrelQVConfigAll(in.data(), out.data(), static_cast<int16_t>(rate_index(s.sample_rate)),
                           static_cast<int16_t>(2 * frame), static_cast<int16_t>(ch == 1 ? 1 : 2),
                           static_cast<int16_t>((s.low_cut_hz - 200) / 50),
                           static_cast<int16_t>(s.gain), static_cast<int16_t>(s.clarity));
        if (s.gain == 0) {
            ZandrelQVGainConfig(1);
            ZandrelQVGainConfig(0);
        }
    }
    // One frame of frame * ch samples.
    bool run(const int16_t* x, int16_t* y) {
        std::memcpy(in.data(), x, in.size() * sizeof(int16_t));
        if (ZandrelQVExe() != 0) return false;
        std::memcpy(y, out.data(), out.size() * sizeof(int16_t));
        return true;
    }
};

}  // namespace qvh_test
