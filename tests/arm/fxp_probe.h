// SPDX-License-Identifier: MIT
// The portable primitives and compositions, compiled in a unit of their own under a
// namespace of their own, so that one test binary holds them beside the build's live
// implementation (the DSP-instruction one on ARM) and can compare the two. Out of
// line on purpose: the compiler cannot fold either side into the other.
#ifndef ZQ_TESTS_ARM_FXP_PROBE_H
#define ZQ_TESTS_ARM_FXP_PROBE_H

#include <cstdint>

namespace zq_probe {

int32_t sat32(int64_t v);
int32_t smul16(int16_t a, int16_t b);
int32_t smla16(int16_t a, int16_t b, int32_t acc);
int32_t smulw16(int32_t x, int16_t b);
int32_t qadd(int32_t a, int32_t b);
int32_t qdadd(int32_t a, int32_t b);
int clz32(int32_t x);

int32_t dbl_sat(int32_t x);
int16_t round_q15(int32_t w);
int16_t round_hi(int32_t w);
int32_t interp2(const int16_t* t, int i, int16_t f);
int norm_count(int32_t w);

}  // namespace zq_probe

#endif
