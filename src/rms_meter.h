// SPDX-License-Identifier: MIT
// The RMS level meter's power sum, acc * 2^k, as it grows pair by pair: the frame call
// sums its own frame, and the fused frame path sums each block as the peak smoother
// leaves it, inside the smoother's loop.
#ifndef ZQ_RMS_METER_H
#define ZQ_RMS_METER_H

#include <cstdint>

#include "arch/fast/rms_power.h"
#include "arch/fxp.h"
#include "zandrelRMS.h"

namespace zq {

// The accumulator's ceiling: it is halved, and the shift count raised, once it passes.
constexpr int32_t kPowerCeiling = 0x40000000;

// The meter's steps join the body of the kernel that calls them: searchRMSGain is one
// kernel with its DSP instructions in it, and the peak smoother's groups sum their
// power without a call.
#if defined(__GNUC__)
#define ZQ_KERNEL_INLINE inline __attribute__((always_inline))
#else
#define ZQ_KERNEL_INLINE inline
#endif

// Adds the power terms of `pairs` pairs of frame to the sum, in groups of eight from
// frame: the same groups as over the whole frame when every call but the last covers a
// multiple of eight pairs.
ZQ_KERNEL_INLINE void rms_power_add(RmsPower& power, const int16_t* frame, int pairs) {
    int32_t acc = power.acc;
    int k = power.k;
    int i = 0;
    while (i < pairs) {
        if constexpr (kFastForms) {
            // Eight terms at once while their sum keeps acc at or below the ceiling
            // (arch/fast/rms_power.h); otherwise pair by pair, as below.
            if (pairs - i >= 8) {
                const int64_t sum = fast::mid_power8(frame + 2 * i, k);
                if (acc + sum <= kPowerCeiling) {
                    acc += static_cast<int32_t>(sum);
                    i += 8;
                    continue;
                }
            }
        }
        const int end = pairs - i < 8 ? pairs : i + 8;
        for (; i < end; ++i) {
            // Each channel halved on its own: +1,+1 gives 0 and -1,-1 gives -2.
            const int16_t mid = static_cast<int16_t>((frame[2 * i] >> 1) + (frame[2 * i + 1] >> 1));
            // acc <= 2^30 before the add and the term <= 2^30 - 1: never overflows. Once
            // k reaches 31 every term is 0, so the shift count stays below 32.
            ZQ_RANGE("rms.power", acc, 0, kPowerCeiling);
            acc += dbl_sat(smul16(mid, mid)) >> k;
            if (acc > kPowerCeiling) {
                acc >>= 1;
                ++k;
            }
        }
    }
    power.acc = acc;
    power.k = k;
}

}  // namespace zq

#endif
