// SPDX-License-Identifier: MIT
// Storage of the debug arithmetic's counters and the range-promise records. The records
// sit in a fixed table keyed by name: a check compares the name's address first and its
// text only when the address is new, so every translation unit's copy of a literal lands
// in the same record. Zero at load, no constructor, no allocation, nothing printed.
#include <cstring>

#include "fxp.h"

namespace zq {

namespace fxp_detail {
FxpStats stats;
}  // namespace fxp_detail

const FxpStats& fxp_stats() { return fxp_detail::stats; }

void fxp_stats_reset() { std::memset(&fxp_detail::stats, 0, sizeof fxp_detail::stats); }

namespace {

// The engine links nothing but the few libc calls the compiler itself emits, so the
// names are compared here.
bool same_name(const char* a, const char* b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

FxpRange* find_range(const char* what) {
    FxpStats& s = fxp_detail::stats;
    for (int i = 0; i < s.range_count; ++i) {
        if (s.ranges[i].what == what) return &s.ranges[i];
    }
    for (int i = 0; i < s.range_count; ++i) {
        if (same_name(s.ranges[i].what, what)) return &s.ranges[i];
    }
    return nullptr;
}

}  // namespace

const FxpRange* fxp_range(const char* what) { return find_range(what); }

void fxp_check_range(const char* what, int32_t v, int32_t lo, int32_t hi) {
    FxpStats& s = fxp_detail::stats;
    FxpRange* r = find_range(what);
    if (r == nullptr) {
        if (s.range_count == kFxpMaxRanges) {
            ++s.ranges_dropped;
            return;
        }
        r = &s.ranges[s.range_count++];
        r->what = what;
        r->lo = lo;
        r->hi = hi;
        r->min_seen = v;
        r->max_seen = v;
    }
    ++r->checks;
    if (v < r->min_seen) r->min_seen = v;
    if (v > r->max_seen) r->max_seen = v;
    if (v < lo || v > hi) {
        if (r->breaches == 0) r->first_breach = v;
        ++r->breaches;
    }
}

}  // namespace zq
