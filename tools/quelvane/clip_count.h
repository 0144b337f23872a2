// SPDX-License-Identifier: MIT
// Clipping as a user's own tools show it: samples at the levels where the engine's output
// saturates, and flat runs, where a waveform's top has been cut off. Counted per channel,
// across blocks, on the 16-bit output and on the input as read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace qv {

// The engine's output saturates below full scale. The peak compressor clamps its product
// to -32768..32767; the RMS compressor then applies its Q15 gain, which rising to unity
// comes to rest at 32764..32766 (its smoother stops up to 98424 below the unity word), so
// a clamped sample leaves as +32763..+32765 or -32764..-32766, never as full scale.
// Everything at or beyond the lower of those levels counts, full scale included.
constexpr int kSaturatedPositive = 32763;
constexpr int kSaturatedNegative = -32764;
// A flat run: this many equal samples or more in a row in one channel, at or above half
// scale (-6 dBFS). Music after the low cut has no such runs up there; a clamped top has.
constexpr uint64_t kFlatRunSamples = 3;
constexpr int kFlatRunLevel = 16384;

struct ClipCounts {
    uint64_t saturated = 0;    // samples >= +32763 or <= -32764
    uint64_t flat_runs = 0;    // runs of >= 3 equal samples at |s| >= 16384
    uint64_t longest_run = 0;  // the longest of them, in samples (0: none)
    bool any() const { return saturated > 0 || flat_runs > 0; }
};

class ClipCounter {
public:
    explicit ClipCounter(int channels) : runs_(static_cast<size_t>(channels)) {}
    // Interleaved 16-bit samples.
    void add16(const int16_t* s, size_t frames);
    // Interleaved full-scale doubles (1.0 = 32768), compared on the 16-bit scale.
    void add(const double* x, size_t frames);
    // The counts, with the runs still open at the end of the stream closed.
    ClipCounts finish() const;

private:
    struct Run {
        double value = 0;
        uint64_t length = 0;
    };
    void sample(Run& run, double v);
    static void close(const Run& run, ClipCounts* c);
    std::vector<Run> runs_;
    ClipCounts counts_;
};

}  // namespace qv
