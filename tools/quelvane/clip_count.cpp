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

void ClipCounter::sample(Run& run, double v) {
    counts_.saturated += v >= kSaturatedPositive || v <= kSaturatedNegative;
    if (run.length > 0 && v == run.value) {
        ++run.length;
        return;
    }
    close(run, &counts_);
    run.value = v;
    run.length = 1;
}

void ClipCounter::add16(const int16_t* s, size_t frames) {
    const size_t ch = runs_.size();
    for (size_t i = 0; i < frames * ch; ++i) sample(runs_[i % ch], s[i]);
}

void ClipCounter::add(const double* x, size_t frames) {
    const size_t ch = runs_.size();
    for (size_t i = 0; i < frames * ch; ++i) sample(runs_[i % ch], x[i] * 32768.0);
}

ClipCounts ClipCounter::finish() const {
    ClipCounts c = counts_;
    for (const Run& r : runs_) close(r, &c);
    return c;
}

}  // namespace qv
