// SPDX-License-Identifier: MIT
// The engine's eight sample rates and their indices, and the helpers the tool builds on
// them: lookup, nearest rate for resampling and the default 10 ms frame length.
#pragma once

#include <string>

namespace qv {

constexpr int kEngineRates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};

// Index 0..7 of a rate the engine runs directly, or -1.
inline int rate_index(int rate) {
    for (int i = 0; i < 8; ++i) {
        if (kEngineRates[i] == rate) return i;
    }
    return -1;
}

inline int nearest_engine_rate(int rate) {
    int best = kEngineRates[0];
    for (int r : kEngineRates) {
        long d = static_cast<long>(r) - rate, bd = static_cast<long>(best) - rate;
        if ((d < 0 ? -d : d) < (bd < 0 ? -bd : bd)) best = r;
    }
    return best;
}

// Samples per frame, both channels of the work buffer counted: 10 ms of pairs.
inline int default_frame_length(int rate) { return 2 * (rate / 100); }

inline std::string rate_list() {
    std::string s;
    for (int r : kEngineRates) {
        if (!s.empty()) s += ", ";
        s += std::to_string(r);
    }
    return s;
}

}  // namespace qv
