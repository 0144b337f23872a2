// SPDX-License-Identifier: MIT
// The RMS meter's eight-pair power sum, scalar (rms_power.h gives its steps).
#ifndef ZQ_FAST_RMS_POWER_SCALAR_H
#define ZQ_FAST_RMS_POWER_SCALAR_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

// Sum of the eight terms of pairs 0..7 of buf, each shifted by k.
inline int64_t mid_power8_scalar(const int16_t* buf, int k) {
    int64_t sum = 0;
    for (int i = 0; i < 8; ++i) {
        const int32_t mid = (buf[2 * i] >> 1) + (buf[2 * i + 1] >> 1);
        const int32_t sq = mid * mid;
        sum += (sq == (1 << 30) ? INT32_MAX : 2 * sq) >> k;
    }
    return sum;
}

}  // namespace fast
}  // namespace zq

#endif
