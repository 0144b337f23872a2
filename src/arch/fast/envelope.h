// SPDX-License-Identifier: MIT
// The peak envelope's fast form: the stereo magnitudes of a block (SSE2 where
// available), then the one-pole chain in a closed form, for the compressor's own ranges
// (an envelope in 0..32767, a rise factor in 0..16383, a fall factor of 0 or more).
// Step by step, with m = max(|L|, |R|) and f the rise or fall factor:
// 1. The primitive step is e' = e + round_q15(f (m - e)).
// 2. In those ranges |f (m - e)| < 2^30, so round_q15 is (f (m - e) + 16384) >> 15
//    with no saturation, and e' stays in 0..32767.
// 3. Moving e inside the floor: e' = (f m + 16384 + (32768 - f) e) >> 15.
// 4. Both candidates take one multiply and one add from e, before the choice, so the
//    serial chain is short.
// Worked value: e = 0, m = 32768, f = 1311: (1311 * 32768 + 16384) >> 15 = 1311.
#ifndef ZQ_FAST_ENVELOPE_H
#define ZQ_FAST_ENVELOPE_H

#include <cstdint>

#include "arch/fast/common.h"

namespace zq {
namespace fast {

// m[i] = max(|L|, |R|) of pair i, 0..32768.
inline void pair_magnitudes_scalar(const int16_t* buf, uint16_t* m, int pairs) {
    for (int i = 0; i < pairs; ++i) {
        const int32_t l = abs_sample(buf[2 * i]);
        const int32_t r = abs_sample(buf[2 * i + 1]);
        m[i] = static_cast<uint16_t>(l > r ? l : r);
    }
}

#if ZQ_FAST_SSE2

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

#else

// NEON builds use the scalar loop too: the compiler turns it into the same eight-pair
// NEON steps (vld2, vabs, vmax), and a hand-written form only cost the envelope's chain
// loop registers (2 instructions per pair more on ARMv7).
inline void pair_magnitudes(const int16_t* buf, uint16_t* m, int pairs) {
    pair_magnitudes_scalar(buf, m, pairs);
}

#endif

// Whether the closed form holds for this envelope and these factors.
inline bool envelope_in_domain(int32_t env, int32_t att, int32_t dec) {
    return env >= 0 && env <= 32767 && att >= 0 && att <= 16383 && dec >= 0;
}

// The envelope's chain: one step per pair magnitude mi, and the frame maximum so far.
struct EnvelopeChain {
    int32_t e, mx, att, dec, ca, cd;
    EnvelopeChain(int32_t env, int32_t rise, int32_t fall)
        : e(env), mx(0), att(rise), dec(fall), ca(32768 - rise), cd(32768 - fall) {}
    inline void step(int32_t mi) {
        const int32_t up = att * mi + 16384 + ca * e;
        const int32_t down = dec * mi + 16384 + cd * e;
        e = (mi > e ? up : down) >> 15;
        mx = e > mx ? e : mx;
    }
};

// The envelope over `pairs` pairs from env (updated), for arguments inside
// envelope_in_domain. Returns the frame maximum of the envelope, 0..32767.
inline int32_t envelope(const int16_t* buf, int pairs, int32_t& env, int32_t att, int32_t dec) {
    uint16_t m[kBlock];
    EnvelopeChain ch(env, att, dec);
    while (pairs > 0) {
        const int n = pairs < kBlock ? pairs : kBlock;
        pair_magnitudes(buf, m, n);
        for (int i = 0; i < n; ++i) ch.step(m[i]);
        buf += 2 * n;
        pairs -= n;
    }
    env = ch.e;
    return ch.mx;
}

}  // namespace fast
}  // namespace zq

#endif
