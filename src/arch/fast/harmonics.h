// SPDX-License-Identifier: MIT
// The harmonic waveshaper's fast form, a closed form of the kernel's primitive chain
// hi16(qdadd(s << 16, dbl_sat(g h))), h = round_q15(s (32768 - |s|)), step by step:
// 1. t = s (32768 - |s|) is exact, |t| <= 2^28.
// 2. h = round_q15(t) = floor((t + 16384) / 32768): 2 t never saturates, |h| <= 8192.
// 3. |g h| <= 2^28, so its doubling is exact too.
// 4. The final qdadd saturates exactly where s + floor(g h / 16384) leaves 16 bits, so
//    the result is that sum clamped.
// Worked value: s = 16384, g = 8192: t = 2^28, h = 8192, 16384 + 4096 = 20480.
#ifndef ZQ_FAST_HARMONICS_H
#define ZQ_FAST_HARMONICS_H

#include "arch/fast/common.h"
#include "arch/fast/harmonics_scalar.h"

// The loop of the build's instruction set, else the scalar form.
#if ZQ_FAST_SSE2
#include "arch/fast/harmonics_sse2.h"
#elif ZQ_FAST_NEON
#include "arch/fast/harmonics_neon.h"
#else
namespace zq {
namespace fast {
inline void harmonics(int16_t* buf, int n, int16_t g) { harmonics_scalar(buf, n, g); }
}  // namespace fast
}  // namespace zq
#endif

#endif
