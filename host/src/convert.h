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

// A block without dither: the same samples as quantize(), written without branches so
// that the loop vectorises. Returns the clip count; adds to *non_finite.
template <class T>
inline uint64_t quantize_block(const T* in, int16_t* out, size_t n, uint64_t* non_finite) {
    uint64_t clipped = 0, bad = 0;
    for (size_t i = 0; i < n; ++i) {
        double x = static_cast<double>(in[i]);
        const bool finite = x - x == 0.0;
        bad += !finite;
        x = finite ? x : 0.0;
        double y = x * 32768.0;
        clipped += (y >= 32767.5) | (y <= -32768.5);
        y = y > 32767.0 ? 32767.0 : y;
        y = y < -32768.0 ? -32768.0 : y;
        const int t = static_cast<int>(y);
        const double frac = y - t;
        out[i] = static_cast<int16_t>(t + (frac >= 0.5) - (frac <= -0.5));
    }
    *non_finite += bad;
    return clipped;
}

// The same for float input, in float: x * 32768 is exact in float as in double, and
// so is y +- 0.5 (|y| <= 32768), whose truncation rounds half away from zero; the
// samples are the same, and both loops (conversion, then the counts) run four or eight
// samples wide.
inline uint64_t quantize_block(const float* in, int16_t* out, size_t n, uint64_t* non_finite) {
    uint64_t clipped = 0, bad = 0;
    for (size_t k = 0; k < n; k += 4096) {
        const int m = static_cast<int>(n - k < 4096 ? n - k : 4096);
        const float* src = in + k;
        int16_t* dst = out + k;
        for (int i = 0; i < m; ++i) {
            float x = src[i];
            x = x - x == 0.0f ? x : 0.0f;  // NaN and infinities read as 0
            float y = x * 32768.0f;
            y = y > 32767.0f ? 32767.0f : y;
            y = y < -32768.0f ? -32768.0f : y;
            y += y < 0.0f ? -0.5f : 0.5f;
            dst[i] = static_cast<int16_t>(static_cast<int32_t>(y));
        }
        int32_t c = 0, b = 0;
        for (int i = 0; i < m; ++i) {
            const float x = src[i], y = x * 32768.0f;
            const int32_t finite = x - x == 0.0f;
            c += ((y >= 32767.5f) | (y <= -32768.5f)) & finite;
            b += 1 - finite;
        }
        clipped += static_cast<uint64_t>(c);
        bad += static_cast<uint64_t>(b);
    }
    *non_finite += bad;
    return clipped;
}

// int16 to full-scale float, exact.
inline float to_float(int16_t v) { return static_cast<float>(v) * (1.0f / 32768.0f); }

}  // namespace qvh_impl
