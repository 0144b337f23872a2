// SPDX-License-Identifier: MIT
// The RMS level meter's fast form: the power terms of eight pairs at once (SSE2 or NEON
// where available), for the stretches in which the meter's shift count cannot change.
// Step by step, with mid = (L >> 1) + (R >> 1) and k the shift count:
// 1. The meter adds dbl_sat(mid^2) >> k per pair; mid^2 <= 2^30, and only mid = -32768
//    reaches it, where the doubling saturates to INT32_MAX.
// 2. The terms are never negative, so while acc plus the eight terms stays at or below
//    2^30 no halving falls inside them and all eight use the same k.
// Worked value: mid = 16384 (L = R = 16384), k = 1: each term is 2^29 >> 1 = 2^28.
#ifndef ZQ_FAST_RMS_POWER_H
#define ZQ_FAST_RMS_POWER_H

#include "arch/fast/common.h"
#include "arch/fast/rms_power_scalar.h"

// The sum in the build's instruction set, else the scalar form.
#if ZQ_FAST_SSE2
#include "arch/fast/rms_power_sse2.h"
#elif ZQ_FAST_NEON
#include "arch/fast/rms_power_neon.h"
#else
namespace zq {
namespace fast {
inline int64_t mid_power8(const int16_t* buf, int k) { return mid_power8_scalar(buf, k); }
}  // namespace fast
}  // namespace zq
#endif

#endif
