// SPDX-License-Identifier: MIT
// What the SSE2 loops share: unaligned loads and stores of whole and half registers,
// and the rounding carry of 32-bit products from their low halves.
#ifndef ZQ_FAST_COMMON_SSE2_H
#define ZQ_FAST_COMMON_SSE2_H

#include <cstdint>

#include "arch/fast/common.h"

#if !ZQ_FAST_SSE2
#error "common_sse2.h holds the SSE2 loops; include common.h"
#endif

namespace zq {
namespace fast {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline __m128i loadl(const void* p) { return _mm_loadl_epi64(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }
inline void storel(void* p, __m128i v) { _mm_storel_epi64(static_cast<__m128i*>(p), v); }

// floor((lo + 16384) / 32768) of the unsigned low halves of 32-bit products, 0 or 1 or
// 2, in 16-bit lanes: ((lo >> 1) + 8192) >> 14, so the sum never leaves 16 bits.
// lo = 0x3FFF gives 0, 0x4000 gives 1, 0xC000 gives 2.
inline __m128i round_carry(__m128i lo) {
    return _mm_srli_epi16(_mm_add_epi16(_mm_srli_epi16(lo, 1), _mm_set1_epi16(8192)), 14);
}

}  // namespace fast
}  // namespace zq

#endif
