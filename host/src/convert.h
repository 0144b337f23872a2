// SPDX-License-Identifier: MIT
// Sample conversion shared by the instance's float paths and the public converters.
#pragma once

#include <cstdint>

#include "quelvane_host.h"

namespace qvh_impl {

// xorshift64* step, then the top 53 bits as a double in [0, 1).
inline double dither_uniform(uint64_t& s) {
    s ^= s >> 12;
    s ^= s << 25;
    s ^= s >> 27;
    const uint64_t r = s * 0x2545F4914F6CDD1Dull;
    return static_cast<double>(r >> 11) * (1.0 / 9007199254740992.0);
}

// One full-scale double to int16: x * 32768, optional TPDF dither, clip, round half away
// from zero. Non-finite input reads as 0. Adds 1 to *clipped when the rounded value did
// not fit, to *non_finite for NaN and infinities.
inline int16_t quantize(double x, qvh_dither* d, uint64_t* clipped, uint64_t* non_finite) {
    if (!(x - x == 0.0)) {  // NaN or an infinity: x - x is NaN for both
        x = 0.0;
        ++*non_finite;
    }
    double y = x * 32768.0;
    if (d != nullptr && d->enabled) {
        // Two uniform values make a triangular density over (-1, 1) LSB: the rounding
        // error becomes noise independent of the signal. Drawn in this order.
        const double a = dither_uniform(d->state);
        const double b = dither_uniform(d->state);
        y += a - b;
    }
    // Anything that rounds outside the 16-bit range is a clip. Clip before rounding (the
    // rounding never brings a value back inside), then round half away from zero by
    // truncation and the fraction, which stays exact in double.
    if (y >= 32767.0) {
        if (y >= 32767.5) ++*clipped;
        return 32767;
    }
    if (y <= -32768.0) {
        if (y <= -32768.5) ++*clipped;
        return -32768;
    }
    const int t = static_cast<int>(y);
    const double frac = y - t;
    const int r = t + (frac >= 0.5) - (frac <= -0.5);
    return static_cast<int16_t>(r > 32767 ? 32767 : r);
}

// int16 to full-scale float, exact.
inline float to_float(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

}  // namespace qvh_impl
