// SPDX-License-Identifier: MIT
// The RMS compressor's kernels: the block-floating-point level meter of the mid signal
// with its 2:1 gain law, and the per-pair gain smoother that applies the Q15 gain.
// Portable C++ that builds for every target: the code that depends on the architecture
// (the primitives' instructions, the SSE2 loops of the fast forms) lives only in
// src/arch/. The fast forms, used in the portable build, are in src/arch/fast/
// (rms_power.h, gain.h).
#include <cstdint>

#include "arch/fxp.h"
#include "rms_meter.h"
#include "smoother_kernel.h"
#include "zandrelRMS.h"

using namespace zq;

namespace {

constexpr int32_t kUnity = 0x7FFF0000;
constexpr int32_t kSilenceDb = -90;
constexpr int kGainTableLast = 12;  // dB of reduction at the last gain-table entry
// log2 in Q9 of 2 * mean(mid^2) / 32768^2 for every normalised power word.
constexpr int32_t kLog2Min = -14848;
constexpr int32_t kLog2Max = 1023;

// Level in Q16 dB (multiples of 1/128 dB) of 2 * mean(mid^2) relative to full scale,
// plus the offset of the truncated normalisation. The power is kept in one word as
// block floating point: acc * 2^k is about the sum of 2 * mid^2.
ZQ_KERNEL_INLINE int32_t level_q16(const RmsPower& power, int16_t normalized,
                                   const int16_t* log_table) {
    const int32_t acc = power.acc;
    const int k = power.k - 1;
    const int32_t x = dbl_sat(smulw16(dbl_sat(acc), normalized));
    // Too quiet to register, no normalisation, or (from a negative normalisation only)
    // a negative word, which has no logarithm: silence.
    if (x <= 0) return kSilenceDb * 65536;

    const int z = norm_count(x);
    const int32_t xn = wshl32(x, z);        // highest set bit at bit 30
    const int e = 30 - z;                   // 1..30: x is even
    const int j = (xn >> 25) - 32;          // mantissa bits 29..25
    const int32_t f = (xn >> 10) & 0x7FFF;  // bits 24..10, Q15
    const int32_t a = log_table[j];
    const int32_t b = log_table[j + 1];
    const int32_t m = (a * 65536 - 2 * f * (a - b)) >> 16;  // Q15 log2 of the mantissa
    // log2 in Q9 of 2 * mean(mid^2) / 32768^2, within -14848..1023.
    const int32_t l2_wide = (e + k - 30) * 512 + (m >> 6);
    ZQ_RANGE("rms.log2", l2_wide, kLog2Min, kLog2Max);
    const int16_t l2 = static_cast<int16_t>(l2_wide);
    // 24660 is 10 * log10(2) in Q13: dB scaled by 2^23, floored to 1/128 dB.
    const int32_t t = dbl_sat(smul16(l2, 24660));
    return (t >> 16) * 512;
}

// The target gain word from a frame's power sum (searchRMSGain after its sum).
ZQ_KERNEL_INLINE int32_t gain_of_power(const RmsPower& power, int normalized,
                                       const int16_t* gainTable, int compTilt, int compThreshold,
                                       const int16_t* logTable) {
    const int32_t level = level_q16(power, arg16(normalized), logTable);
    if ((level >> 16) < compThreshold) return kUnity;
    int64_t excess = int64_t{level} - int64_t{compThreshold} * 65536;
    if (compTilt != 0) excess >>= 1;
    ZQ_RANGE("rms.excess_db",
             static_cast<int32_t>(excess >> 16 > kGainTableLast ? kGainTableLast : excess >> 16), 0,
             kGainTableLast - 1);
    if (excess >= int64_t{kGainTableLast} * 65536) {
        return dbl_sat(smul16(gainTable[kGainTableLast], 32767));
    }
    const int32_t ex = static_cast<int32_t>(excess);
    return interp2(gainTable, idx_of(ex), frac_of(ex));
}

}  // namespace

namespace zq {

int32_t rms_gain_of_power(const RmsPower& power, int normalized, const int16_t* gainTable,
                          int compTilt, int compThreshold, const int16_t* logTable) {
    return gain_of_power(power, normalized, gainTable, compTilt, compThreshold, logTable);
}

}  // namespace zq

extern "C" {

// The target gain word: unity (0x7FFF0000) while the level's whole-dB part lies
// below the threshold, else 10^(-r/20) in Q31 with r half the excess (compTilt set)
// or all of it. The excess is formed in 64 bits so that no threshold wraps it, and an
// excess of 12 dB or more is held at the last table entry.
ZQ_EXPORT int32_t searchRMSGain(const int16_t* frame, int frameLength, int normalized,
                                const int16_t* gainTable, int compTilt, int compThreshold,
                                const int16_t* logTable) {
    RmsPower power;
    rms_power_add(power, frame, pair_count(frameLength));
    return gain_of_power(power, normalized, gainTable, compTilt, compThreshold, logTable);
}

// Smooths the gain toward the target per pair and applies its high half as a Q15
// gain, x * g / 32768 rounded halves up and saturated, with no doubling before the
// rounding. The unity target, once reached, applies as 32766.
ZQ_EXPORT int32_t SimplifiedComp_RmsPowerBasedFrameByFrame2(int16_t* pinoutbuf, int Frame_Length,
                                                            int targetGain, int attFactor,
                                                            int decFactor, int32_t* pGain,
                                                            int outGainFactor) {
    smoother_kernel(
        pinoutbuf, Frame_Length, targetGain, attFactor, decFactor, pGain, outGainFactor,
        [](int16_t* s, auto g, int n) { fast::apply_gain_q15(s, g, n); },
        [](int16_t x, int16_t g) { return round_q15(smul16(x, g)); });
    return 0;
}

}  // extern "C"
