// SPDX-License-Identifier: MIT
// The public converters between full-scale floats and int16, the tool's quantiser
// exactly: the same scale, dither generator, seed, clipping and rounding.
#include "convert.h"

namespace {

// The dithered path rounds sample by sample (the dither's sequence is serial); without
// dither the block form does the same rounding on whole vectors.
template <typename T>
uint64_t to_i16(const T* in, int16_t* out, size_t n, qvh_dither* d, uint64_t* non_finite) {
    if (in == nullptr || out == nullptr) return 0;
    uint64_t clipped = 0, bad = 0;
    if (d != nullptr && d->enabled) {
        for (size_t i = 0; i < n; ++i) out[i] = qvh_impl::quantize(in[i], d, &clipped, &bad);
    } else {
        clipped = qvh_impl::quantize_block(in, out, n, &bad);
    }
    if (non_finite != nullptr) *non_finite += bad;
    return clipped;
}

}  // namespace

extern "C" {

void qvh_dither_init(qvh_dither* d, int enabled, uint64_t seed) {
    if (d == nullptr) return;
    d->state = seed;
    d->enabled = enabled ? 1 : 0;
}

uint64_t qvh_f32_to_i16(const float* in, int16_t* out, size_t n, qvh_dither* d,
                        uint64_t* non_finite) {
    return to_i16(in, out, n, d, non_finite);
}

uint64_t qvh_f64_to_i16(const double* in, int16_t* out, size_t n, qvh_dither* d,
                        uint64_t* non_finite) {
    return to_i16(in, out, n, d, non_finite);
}

void qvh_i16_to_f32(const int16_t* in, float* out, size_t n) {
    if (in == nullptr || out == nullptr) return;
    for (size_t i = 0; i < n; ++i) out[i] = qvh_impl::to_float(in[i]);
}

}  // extern "C"
