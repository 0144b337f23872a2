// SPDX-License-Identifier: MIT
// The peak envelope's fast form: the stereo magnitudes of a block (envelope_sse2.h
// where available, else envelope_scalar.h), then the one-pole chain in a closed form,
// for the compressor's own ranges (an envelope in 0..32767, a rise factor in 0..16383,
// a fall factor of 0 or more). Step by step, with m = max(|L|, |R|) and f the rise or
// fall factor:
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
#include "arch/fast/envelope_scalar.h"

#if ZQ_FAST_SSE2
#include "arch/fast/envelope_sse2.h"
#endif

namespace zq {
namespace fast {

#if !ZQ_FAST_SSE2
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
