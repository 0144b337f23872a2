// SPDX-License-Identifier: MIT
// The peak envelope's stereo magnitudes, scalar: the tail of the SSE2 loop, and the
// whole loop elsewhere.
#ifndef ZQ_FAST_ENVELOPE_SCALAR_H
#define ZQ_FAST_ENVELOPE_SCALAR_H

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

}  // namespace fast
}  // namespace zq

#endif
