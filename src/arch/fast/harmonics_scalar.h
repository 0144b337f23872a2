// SPDX-License-Identifier: MIT
// The harmonic waveshaper's scalar closed form (harmonics.h gives its steps): every
// build's tail of the vector loops, and the whole fast form without them.
#ifndef ZQ_FAST_HARMONICS_SCALAR_H
#define ZQ_FAST_HARMONICS_SCALAR_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

inline int16_t shape_scalar(int16_t s, int16_t g) {
    const int32_t a = s < 0 ? -int32_t{s} : int32_t{s};
    const int32_t t = int32_t{s} * (32768 - a);
    const int32_t h = (t + 16384) >> 15;
    return clamp16(int32_t{s} + ((int32_t{g} * h) >> 14));
}

inline void harmonics_scalar(int16_t* buf, int n, int16_t g) {
    for (int i = 0; i < n; ++i) buf[i] = shape_scalar(buf[i], g);
}

}  // namespace fast
}  // namespace zq

#endif
