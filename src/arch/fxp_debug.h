// SPDX-License-Identifier: MIT
// Counting primitives for the debug arithmetic build: the portable definitions, bit for
// bit, plus counters of how often each saturating primitive clamped its result and how
// often smla16 wrapped, and a per-name record of the kernels' range promises. The
// counters only observe: no result depends on them, the library never prints or
// branches on them, and nothing allocates. They are plain statics, so one thread at a
// time, like the engine itself.
#ifndef ZQ_FXP_DEBUG_H
#define ZQ_FXP_DEBUG_H

#include "fxp_common.h"

namespace zq {

// One named range promise (an envelope in 0..32767, a sum below 0.86 * 2^31, ...): how
// often it was checked, how often the value lay outside [lo, hi], and the extremes seen.
struct FxpRange {
    const char* what;  // the name given by the first check, a string literal
    int32_t lo, hi;    // the bounds given by the first check
    uint64_t checks;
    uint64_t breaches;
    int32_t min_seen, max_seen;
    int32_t first_breach;  // the value of the first breach, valid when breaches > 0
};

constexpr int kFxpMaxRanges = 32;

struct FxpStats {
    // Calls of each primitive. smul16, smulw16 and clz32 are exact by type and are
    // only counted as calls.
    uint64_t sat32_calls, qadd_calls, qdadd_calls, smla16_calls;
    uint64_t smul16_calls, smulw16_calls, clz32_calls;
    // Calls whose result the clamp changed. qdadd clamps twice: the doubling of its
    // second operand and the addition, counted apart.
    uint64_t sat32_clamped, qadd_clamped, qdadd_double_clamped, qdadd_add_clamped;
    // smla16 accumulations that left the 32-bit range and wrapped.
    uint64_t smla16_wrapped;
    // Range promises by name, in the order first checked; names past the table's end
    // are counted in ranges_dropped.
    FxpRange ranges[kFxpMaxRanges];
    int range_count;
    uint64_t ranges_dropped;
};

// The counters since load or the last reset.
const FxpStats& fxp_stats();
void fxp_stats_reset();
// The record of one range promise by name, or null when it was never checked.
const FxpRange* fxp_range(const char* what);
// Records one range check; called by the ZQ_RANGE hooks of the kernels.
void fxp_check_range(const char* what, int32_t v, int32_t lo, int32_t hi);

namespace fxp_detail {
extern FxpStats stats;
inline bool out32(int64_t v) { return v > INT32_MAX || v < INT32_MIN; }
}  // namespace fxp_detail

// sat32: v clamped to int32. sat32(1 << 31) == INT32_MAX, counted as one clamp.
inline int32_t sat32(int64_t v) {
    ++fxp_detail::stats.sat32_calls;
    if (fxp_detail::out32(v)) ++fxp_detail::stats.sat32_clamped;
    return clamp32(v);
}
// smul16: a*b, exact; SMULxy. smul16(-32768, -32768) == 1 << 30.
inline int32_t smul16(int16_t a, int16_t b) {
    ++fxp_detail::stats.smul16_calls;
    return int32_t{a} * int32_t{b};
}
// smla16: a*b + acc, wrapping; SMLAxy. smla16(32767, 32767, INT32_MAX) == -1073807360,
// counted as one wrap.
inline int32_t smla16(int16_t a, int16_t b, int32_t acc) {
    ++fxp_detail::stats.smla16_calls;
    const int64_t exact = int64_t{a} * int64_t{b} + int64_t{acc};
    if (fxp_detail::out32(exact)) ++fxp_detail::stats.smla16_wrapped;
    return wadd32(int32_t{a} * int32_t{b}, acc);
}
// smulw16: floor(x*b / 65536); SMULWB. smulw16(-1, 1) == -1.
inline int32_t smulw16(int32_t x, int16_t b) {
    ++fxp_detail::stats.smulw16_calls;
    return static_cast<int32_t>((int64_t{x} * int64_t{b}) >> 16);
}
// qadd: sat32(a + b); QADD. qadd(INT32_MAX, 1) == INT32_MAX, counted as one clamp.
inline int32_t qadd(int32_t a, int32_t b) {
    ++fxp_detail::stats.qadd_calls;
    const int64_t v = int64_t{a} + int64_t{b};
    if (fxp_detail::out32(v)) ++fxp_detail::stats.qadd_clamped;
    return clamp32(v);
}
// qdadd: sat32(a + sat32(2*b)); QDADD. qdadd(0, 1 << 30) == INT32_MAX, counted as a
// clamp of the doubling only; qdadd(INT32_MAX, 1) clamps the addition only.
inline int32_t qdadd(int32_t a, int32_t b) {
    ++fxp_detail::stats.qdadd_calls;
    const int64_t twice = 2 * int64_t{b};
    if (fxp_detail::out32(twice)) ++fxp_detail::stats.qdadd_double_clamped;
    const int64_t v = int64_t{a} + int64_t{clamp32(twice)};
    if (fxp_detail::out32(v)) ++fxp_detail::stats.qdadd_add_clamped;
    return clamp32(v);
}
// clz32: leading zero bits, 32 for 0; CLZ. clz32(INT32_MIN) == 0.
inline int clz32(int32_t x) {
    ++fxp_detail::stats.clz32_calls;
    return x == 0 ? 32 : __builtin_clz(static_cast<uint32_t>(x));
}

}  // namespace zq

#endif
