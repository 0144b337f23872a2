// SPDX-License-Identifier: MIT
// Loudness and level measurement of one stream through libebur128: integrated loudness,
// loudness range, true peak, plus our own sample peak, RMS and full-scale count, and an
// optional short-term loudness curve sampled every 100 ms for the plot. Without loudness
// (nothing will show it) only the cheap sample figures are kept.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <ebur128.h>

namespace qv {

struct Levels {
    std::optional<double> integrated_lufs;
    std::optional<double> range_lu;
    std::optional<double> true_peak_dbtp;
    std::optional<double> sample_peak_dbfs;
    std::optional<double> rms_dbfs;
    uint64_t full_scale = 0;  // samples at -32768 or 32767 (after 16-bit rounding)
};

class Meter {
public:
    Meter(int rate, int channels, bool keep_shortterm, bool loudness = true);
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    bool ok() const { return st_ != nullptr || !loudness_; }
    // Interleaved full-scale doubles.
    void add(const double* x, size_t frames);
    // Interleaved 16-bit samples, as written.
    void add16(const int16_t* s, size_t frames);
    Levels finish() const;
    // Short-term (3 s) loudness every 100 ms; NaN where it is undefined.
    const std::vector<float>& shortterm() const { return shortterm_; }
    static constexpr double kShorttermStep = 0.1;

private:
    ebur128_state* st_ = nullptr;
    int rate_, channels_;
    bool keep_;
    bool loudness_;
    size_t step_frames_;
    size_t in_step_ = 0;
    uint64_t frames_ = 0;
    double peak_ = 0.0;
    double sum_sq_ = 0.0;
    uint64_t full_scale_ = 0;
    std::vector<float> shortterm_;
    std::vector<double> scratch_;
};

}  // namespace qv
