// SPDX-License-Identifier: MIT
// The portable build's first pass over a frame, the fast forms of three kernels at once:
// the low cut, then the harmonic waveshaper and the peak envelope, block by block. The
// envelope's serial chain over one block runs in the same loop as the filter's chains
// over the next block, so that the two latencies overlap instead of adding. Every sample
// and every state comes out as the three kernels give them one after the other: each
// block is filtered, then shaped, then measured, in order.
#ifndef ZQ_FAST_SHAPING_PASS_H
#define ZQ_FAST_SHAPING_PASS_H

#include <cstdint>

#include "arch/fast/common.h"
#include "arch/fast/envelope.h"
#include "arch/fast/harmonics.h"
#include "arch/fast/lowcut.h"

namespace zq {
namespace fast {

// The co-chain of lowcut_stereo: after each filtered block, the waveshaper (mix factor
// g, when `shape`) and the block's pair magnitudes; during the next block's filter loop,
// the envelope steps over those magnitudes.
struct ShapeAndEnvelope {
    EnvelopeChain env;
    int16_t g;
    bool shape;
    int due;
    uint16_t m[kFilterBlock];

    int pending() const { return due; }
    void step(int j) { env.step(m[j]); }
    void block_done(int16_t* s, int pairs) {
        if (shape) harmonics(s, 2 * pairs, g);
        pair_magnitudes(s, m, pairs);
        due = pairs;
    }
    // The steps still due, then one more pair (`tail`, not filtered) when given.
    void finish(int16_t* tail) {
        for (int j = 0; j < due; ++j) env.step(m[j]);
        due = 0;
        if (tail != nullptr) {
            if (shape) harmonics(tail, 2, g);
            pair_magnitudes(tail, m, 1);
            env.step(m[0]);
        }
    }
};

// The frame w of fl samples: the low cut with histories hl, hr (n = max(1, fl >> 1)
// pairs), the waveshaper with mix factor g when `shape`, and the envelope from env with
// the rise and fall factors (inside envelope_in_domain), both over pair_count(fl) pairs:
// the pair past the filtered ones, for an odd fl above 2, is shaped and measured
// unfiltered, as the kernels do. Returns the envelope's frame maximum; env is updated.
template <class PrimitiveChannel>
inline int32_t shaping_pass(int16_t* w, int fl, const sEqFilterCoefficients_fixed& c,
                            sEqBuffer_fixed& hl, sEqBuffer_fixed& hr,
                            PrimitiveChannel primitive_channel, bool shape, int16_t g, int32_t& env,
                            int32_t att, int32_t dec) {
    const int n = (fl >> 1) < 1 ? 1 : (fl >> 1);
    ShapeAndEnvelope co{EnvelopeChain(env, att, dec), g, shape, 0, {}};
    lowcut_stereo(w, n, c, hl, hr, primitive_channel, co);
    co.finish(pair_count(fl) > n ? w + 2 * n : nullptr);
    env = co.env.e;
    return co.env.mx;
}

}  // namespace fast
}  // namespace zq

#endif
