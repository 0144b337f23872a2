// SPDX-License-Identifier: MIT
// The peak compressor's factors and curve as the engine sets them for 48000 Hz, +6 dB,
// for the benchmarks that run its kernels alone.
#pragma once

#include <cstdint>

#include "engine.h"

inline sCompParameter peak_params(int fl) {
    CompMemStruct m{};
    static int16_t dummy[8192];
    ZandrelCompInit_QV(&m);
    ZandrelCompConfigALL_QV(&m, dummy, fl, 0, 6);
    return m.stCompParameter;
}
