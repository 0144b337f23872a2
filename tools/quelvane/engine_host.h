// SPDX-License-Identifier: MIT
// The tool's side of the engine: one host-layer instance per file, so that files on
// several threads never share a filter history or a gain. Frames go through in place;
// the optional true-peak limiter after the engine delays the output by its look-ahead,
// which the caller drops from the front and gets back with flush().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include <quelvane_host.h>

namespace qv {

struct EngineSettings {
    int rate = 48000;      // Hz, one of the eight engine rates
    int channels = 2;      // 1 or 2, interleaved
    int frame_pairs = 480; // time points per engine frame
    bool bypass = false;
    int low_cut = 1;       // level 0..6
    int gain = 6;
    int clarity = 0;
    bool limiter = false;
    double ceiling_dbtp = -1.0;
};

class EngineHost {
public:
    // Starts a fresh engine (filter history cleared, gains fading in). false with the
    // host layer's reason in *err.
    bool start(const EngineSettings& s, std::string* err);
    // Whole engine frames, interleaved, in place.
    bool process(int16_t* frames, size_t n);
    // Output delay in sample frames (the limiter's look-ahead; 0 without it).
    size_t latency() const { return latency_; }
    // The last latency() frames of the stream into out (latency() * channels samples).
    bool flush(int16_t* out);

    // Gain of the peak compressor after the last frame: Q11, 2048 = 0 dB.
    int peak_gain_q11() const;
    // Gain of the RMS compressor after the last frame: Q15, 32767 = 0 dB.
    int rms_gain_q15() const;
    // Deepest gain the limiter took since the start, in dB (0 or negative).
    double limiter_min_gain_db() const;

private:
    std::unique_ptr<qvh::Engine> e_;
    size_t latency_ = 0;
};

}  // namespace qv
