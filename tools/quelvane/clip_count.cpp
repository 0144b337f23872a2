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

// The same counts as sample() per sample, in integers: the saturated samples over the
// whole block in one loop the compiler vectorises, then each channel's runs, where a
// sample equal to the one before it is rare and so a branch it predicts.
void ClipCounter::add16(const int16_t* s, size_t frames) {
    const size_t ch = runs_.size();
    const size_t n = frames * ch;
    uint64_t saturated = 0;
    for (size_t i = 0; i < n; ++i)
        saturated +=
            static_cast<uint64_t>((s[i] >= kSaturatedPositive) | (s[i] <= kSaturatedNegative));
    counts_.saturated += saturated;
    for (size_t c = 0; c < ch && frames > 0; ++c) {
        Run& run = runs_[c];
        size_t i = 0;
        // The first sample continues the run carried from the block before, or starts one.
        for (; i < frames && run.length > 0 && s[i * ch + c] == run.value; ++i) ++run.length;
        if (i == frames) continue;
        close(run, &counts_);
        int16_t value = s[i * ch + c];
        uint64_t length = 1;
        for (++i; i < frames; ++i) {
            const int16_t v = s[i * ch + c];
            if (v == value) {
                ++length;
                continue;
            }
            if (length >= kFlatRunSamples) close(Run{static_cast<double>(value), length}, &counts_);
            value = v;
            length = 1;
        }
        run.value = value;
        run.length = length;
    }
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
