// SPDX-License-Identifier: MIT
// Operand selection and wrapping helpers shared by every primitive implementation.
// The wrapping helpers go through uint32_t: signed overflow never happens, and the
// conversion back to int32_t is two's complement on every compiler we build with.
#ifndef ZQ_FXP_COMMON_H
#define ZQ_FXP_COMMON_H

#include <cstdint>

static_assert((-3 >> 1) == -2, "right shift of a negative value must be arithmetic");
static_assert(static_cast<int32_t>(0x80000000u) == INT32_MIN, "two's complement conversion");

namespace zq {

// The value of sat32, v clamped to int32, written once: every implementation's sat32
// returns it (the debug one counts the clamps around it). clamp32(-(1LL << 40)) ==
// INT32_MIN.
inline int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : v));
}

// lo16: bits 15..0 read as signed. lo16(0x18000) == -32768.
inline int16_t lo16(int32_t x) { return static_cast<int16_t>(static_cast<uint16_t>(x)); }
// hi16: bits 31..16 read as signed, x >> 16. hi16(0x18000) == 1, hi16(-32768) == -1.
inline int16_t hi16(int32_t x) { return static_cast<int16_t>(x >> 16); }
// The low 16 bits of an int argument that carries a 16-bit quantity.
inline int16_t arg16(int x) { return lo16(static_cast<int32_t>(x)); }

// Wrapping 32-bit arithmetic, on purpose.
inline int32_t wadd32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wsub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wshl32(int32_t a, int n) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << n);
}
// Low 32 bits of a full product, for the direct-caller paths that may leave 32 bits.
inline int32_t wmul32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) * static_cast<uint32_t>(b));
}

}  // namespace zq

#endif
