// SPDX-License-Identifier: MIT
// What the fast forms of the kernels share: the choice of SSE2 block loops where the
// compiler targets SSE2 (x86-64 always does) and of NEON block loops where it targets
// the ARM Advanced SIMD unit (AArch64 always, ARMv7 with -mfpu=neon or +neon), and the
// 16-bit clamp of the closed forms. Every other build with fast forms (a plain 32-bit
// x86) runs the scalar closed forms, which are also the tails of the vector loops. Each
// kernel's fast form is one header, NAME.h, with its loops by instruction set beside
// it: NAME_scalar.h, NAME_sse2.h, NAME_neon.h.
#ifndef ZQ_FAST_COMMON_H
#define ZQ_FAST_COMMON_H

#include <cstdint>

#include "arch/fxp.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#define ZQ_FAST_SSE2 1
#else
#define ZQ_FAST_SSE2 0
#endif

#if defined(__ARM_NEON) && !ZQ_FAST_SSE2
#include <arm_neon.h>
#define ZQ_FAST_NEON 1
#else
#define ZQ_FAST_NEON 0
#endif

namespace zq {
namespace fast {

// Block length, in pairs, of the fast forms that stage a block in a local array.
constexpr int kBlock = 128;

// v clamped to int16. clamp16(40000) == 32767.
inline int16_t clamp16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

// An opaque copy of a word: the compiler may not fold it back into the expression it
// came from, nor move its computation into one arm of a branch. The chains use it to
// keep a sum apart that would otherwise be reassociated onto the serial path, and to
// have both candidates of a data-dependent choice formed, then selected without a
// branch.
template <class Word>
inline void keep_word(Word& x) {
#if defined(__GNUC__)
    __asm__("" : "+r"(x));
#else
    (void)x;
#endif
}

}  // namespace fast
}  // namespace zq

#endif
