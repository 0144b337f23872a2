// SPDX-License-Identifier: MIT
// Edge operands of the primitive tests, shared by the tests against the reference model
// and the differential tests against the portable copy, so that both cross the same
// values: the ends of each range, the doubling and 16-bit boundaries, their neighbours,
// and the words where the rounding constants 0x4000 and 0x8000 matter.
#ifndef ZQ_TESTS_FXP_EDGES_H
#define ZQ_TESTS_FXP_EDGES_H

#include <cstddef>
#include <cstdint>

namespace zq_edges {

// clang-format off
inline constexpr int32_t kEdge32[] = {
    INT32_MIN,         INT32_MIN + 1,     -0x40000001,       -0x40000000,       -0x3FFFFFFF,
    -0x10000001,       -0x10000000,       -0x10001,          -0x10000,          -0xFFFF,
    -0x8001,           -0x8000,           -0x7FFF,           -0x4001,           -0x4000,
    -2,                -1,                0,                 1,                 2,
    0x3FFF,            0x4000,            0x7FFF,            0x8000,            0x8001,
    0xFFFF,            0x10000,           0x10001,           0x18000,           0x0FFFFFFF,
    0x10000000,        0x3FFFFFFF,        0x40000000,        0x40000001,        0x7FFF8000,
    0x7FFFC000,        INT32_MAX - 16384, INT32_MAX - 1,     INT32_MAX};
// clang-format on
inline constexpr size_t kNumEdge32 = sizeof kEdge32 / sizeof kEdge32[0];

inline constexpr int16_t kEdge16[] = {-32768, -32767, -16385, -16384, -16383, -2,    -1,   0,
                                      1,      2,      16383,  16384,  16385,  32766, 32767};
inline constexpr size_t kNumEdge16 = sizeof kEdge16 / sizeof kEdge16[0];

// Operands of sat32, which takes any 64-bit value, far outside the int32 range included.
inline constexpr int64_t kWide64[] = {INT64_MIN,
                                      INT64_MIN + 1,
                                      -(int64_t{1} << 32),
                                      int64_t{INT32_MIN} - 1,
                                      INT32_MIN,
                                      INT32_MIN + 1,
                                      -1,
                                      0,
                                      1,
                                      INT32_MAX - 1,
                                      INT32_MAX,
                                      int64_t{INT32_MAX} + 1,
                                      int64_t{1} << 32,
                                      INT64_MAX - 1,
                                      INT64_MAX};

}  // namespace zq_edges

#endif
