// SPDX-License-Identifier: MIT
// The peak envelope's stereo magnitudes in SSE2, four pairs a step, the tail scalar.
#ifndef ZQ_FAST_ENVELOPE_SSE2_H
#define ZQ_FAST_ENVELOPE_SSE2_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/common_sse2.h"
#include "arch/fast/envelope_scalar.h"

#if !ZQ_FAST_SSE2
#error "envelope_sse2.h holds the SSE2 loops; include envelope.h"
#endif

namespace zq {
namespace fast {

// Four pairs: |s| in 16-bit lanes (-32768 gives the bit pattern of 32768), then the
// unsigned maximum of the left and right lane of each pair, max(a, b) = (a -sat b) + b,
// in the low four 16-bit lanes.
inline __m128i magnitudes4(__m128i s) {
    const __m128i a = _mm_max_epi16(s, _mm_sub_epi16(_mm_setzero_si128(), s));
    const __m128i b = _mm_srli_epi32(a, 16);
    __m128i mx = _mm_add_epi16(_mm_subs_epu16(a, b), b);
    // Keep the low half of each 32-bit lane and pack to 16 bits (values <= 32768 are
    // non-negative in 32 bits; packs would clamp 32768, so narrow by shuffles).
    mx = _mm_shufflelo_epi16(mx, 0x08);
    mx = _mm_shufflehi_epi16(mx, 0x08);
    return _mm_shuffle_epi32(mx, 0x08);
}

inline void pair_magnitudes(const int16_t* buf, uint16_t* m, int pairs) {
    int i = 0;
    for (; i + 4 <= pairs; i += 4) storel(m + i, magnitudes4(load(buf + 2 * i)));
    pair_magnitudes_scalar(buf + 2 * i, m + i, pairs - i);
}

}  // namespace fast
}  // namespace zq

#endif
