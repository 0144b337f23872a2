// SPDX-License-Identifier: MIT
// Clip counting: one pass per block, a run per channel carried from block to block.
#include "clip_count.h"

#include <algorithm>
#include <cmath>

namespace qv {

void ClipCounter::close(const Run& run, ClipCounts* c) {
    if (run.length >= kFlatRunSamples && std::fabs(run.value) >= kFlatRunLevel) {
        ++c->flat_runs;
        c->longest_run = std::max(c->longest_run, run.length);
    }
}

inline void ClipCounter::sample(Run& run, double v) {
    counts_.saturated += v >= kSaturatedPositive || v <= kSaturatedNegative;
    if (run.length > 0 && v == run.value) {
        ++run.length;
        return;
    }
    close(run, &counts_);
    run.value = v;
    run.length = 1;
}

// Channel by channel: each run sees its own samples in order, and the counts are sums,
// so the order across channels changes nothing (and no division per sample).
// For 16-bit input the run's bookkeeping is selects, not branches; only a flat run that
// ends (rare) takes the closing path.
void ClipCounter::add16(const int16_t* s, size_t frames) {
    const size_t ch = runs_.size();
    uint64_t saturated = 0;
    for (size_t c = 0; c < ch; ++c) {
        Run& run = runs_[c];
        double value = run.value;
        uint64_t length = run.length;
        for (size_t i = 0; i < frames; ++i) {
            const int32_t v = s[i * ch + c];
            saturated += (v >= kSaturatedPositive) | (v <= kSaturatedNegative);
            const bool same = length > 0 && static_cast<double>(v) == value;
            if (!same && length >= kFlatRunSamples && std::fabs(value) >= kFlatRunLevel)
                close({value, length}, &counts_);
            length = same ? length + 1 : 1;
            value = static_cast<double>(v);
        }
        run.value = value;
        run.length = length;
    }
    counts_.saturated += saturated;
}

void ClipCounter::add(const double* x, size_t frames) {
    const size_t ch = runs_.size();
    for (size_t c = 0; c < ch; ++c) {
        Run& run = runs_[c];
        for (size_t i = 0; i < frames; ++i) sample(run, x[i * ch + c] * 32768.0);
    }
}

ClipCounts ClipCounter::finish() const {
    ClipCounts c = counts_;
    for (const Run& r : runs_) close(r, &c);
    return c;
}

}  // namespace qv
