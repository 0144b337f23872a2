// SPDX-License-Identifier: MIT
// Shared pieces of the host-layer tests: instances in aligned memory, the programme-like
// signal of test_signals.h, and the exported library's global engine driven the way the
// host drives an instance.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "../test_signals.h"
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

using zq_signals::programme;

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
