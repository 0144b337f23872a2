// SPDX-License-Identifier: MIT
// The fixed-point vocabulary of every kernel: exactly one primitive implementation,
// chosen by the build through ZQ_FXP_IMPL, followed by the compositions the kernels
// share. All of them are pure and inline.
#ifndef ZQ_FXP_H
#define ZQ_FXP_H

#define ZQ_FXP_GENERIC 1
#define ZQ_FXP_ARMV5TE 2
#define ZQ_FXP_DEBUG 3

#ifndef ZQ_FXP_IMPL
#define ZQ_FXP_IMPL ZQ_FXP_GENERIC
#endif

#if ZQ_FXP_IMPL == ZQ_FXP_GENERIC
#include "fxp_generic.h"
#elif ZQ_FXP_IMPL == ZQ_FXP_ARMV5TE
#if !defined(__ARM_FEATURE_DSP)
#error "ZQ_FXP_IMPL=armv5te needs the ARM DSP extension: build with -march=armv5te or later"
#endif
#if defined(__thumb__) && !defined(__thumb2__)
#error "Thumb-1 has no DSP instructions: build the armv5te primitives with -marm"
#endif
#include "fxp_armv5te.h"
#elif ZQ_FXP_IMPL == ZQ_FXP_DEBUG
#include "fxp_debug.h"
#else
#error "unknown ZQ_FXP_IMPL"
#endif

// Range promises of the kernels (an envelope in 0..32767, a power word that cannot
// overflow, ...). The debug arithmetic records every breach; every other build
// compiles them away, so they stand only in the primitive forms, the ones the debug
// build runs.
#if ZQ_FXP_IMPL == ZQ_FXP_DEBUG
#define ZQ_RANGE(what, v, lo, hi) ::zq::fxp_check_range((what), (v), (lo), (hi))
#else
// Unevaluated, but the bounds count as used: they are named constants of the kernels.
#define ZQ_RANGE(what, v, lo, hi) ((void)sizeof((v) + (lo) + (hi)))
#endif

namespace zq {

// What the kernels may run in place of their primitive chains, by implementation.
// The fast forms (arch/fast/) are closed forms of the chains, equal for every operand,
// for the portable build, and for the ARMv5TE set where the core also has NEON (an
// ARMv7 phone core): there the block loops run 4 to 8 lanes at a time, while on an
// ARMv5TE core each primitive is one DSP instruction and the chain is already the
// fastest form. The debug set must see every primitive to count it. A primitive form
// may also stop a chain whose next steps are known to change nothing (a gain at rest),
// except in the debug build, whose counters observe every primitive of every pair.
#if ZQ_FXP_IMPL == ZQ_FXP_GENERIC || (ZQ_FXP_IMPL == ZQ_FXP_ARMV5TE && defined(__ARM_NEON))
inline constexpr bool kFastForms = true;
#else
inline constexpr bool kFastForms = false;
#endif
inline constexpr bool kStopAtRest = ZQ_FXP_IMPL != ZQ_FXP_DEBUG;

// Saturating doubling, sat32(2x). Turns a Q30 product into Q31.
inline int32_t dbl_sat(int32_t x) { return qadd(x, x); }

// Rounded Q15 result of a word: floor((sat32(2w) + 32768) / 65536), at most 32767.
// round_q15(smul16(1, 16384)) == 1, round_q15(smul16(-1, 16384)) == 0 (ties go up).
inline int16_t round_q15(int32_t w) { return hi16(qdadd(0x8000, w)); }

// Rounded high half without doubling: min(32767, floor((w + 32768) / 65536)).
// round_hi(0x18000) == 2; near INT32_MAX the +0x8000 saturates instead of wrapping.
inline int16_t round_hi(int32_t w) { return hi16(qadd(w, 0x8000)); }

// |s| widened to 32 bits, so |-32768| == 32768.
inline int32_t abs_sample(int16_t s) { return s < 0 ? -int32_t{s} : int32_t{s}; }

// Index (high half) and Q15 fraction (low half unsigned, halved) of a non-negative word.
inline int16_t idx_of(int32_t w) { return hi16(w); }
inline int16_t frac_of(int32_t w) {
    return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint32_t>(w) & 0xFFFFu) >> 1);
}

// Two-point interpolation t[i]*(32767 - f) + t[i+1]*f, doubled with saturation. The
// weights sum to 32767, so the high half sits just below the exact interpolation.
inline int32_t interp2(const int16_t* t, int i, int16_t f) {
    const int32_t v = smla16(t[i], static_cast<int16_t>(32767 - f), smul16(f, t[i + 1]));
    return dbl_sat(v);
}

// Pairs a kernel runs over for a sample count n: the first pair always, then one more
// per two counted samples. Computed up front so that no count near INT_MIN is ever
// decremented.
inline int pair_count(int n) { return n <= 2 ? 1 : n / 2 + (n & 1); }

// Normalisation count clz32(w ^ (w << 1)): shifting w left by it puts the first bit
// that differs from the sign at bit 30. norm_count(1) == 30; 32 for w == 0.
inline int norm_count(int32_t w) { return clz32(w ^ wshl32(w, 1)); }

}  // namespace zq

#endif
