// SPDX-License-Identifier: MIT
// Loudness and level measurement of one stream: integrated loudness, loudness range and
// true peak through the host layer's meter (quelvane_meter.h, the limiter's own true-peak
// detector), plus the sample peak, RMS and full-scale count, and optional 100 ms curves
// of short-term loudness and sample peak for the plot. Without loudness (nothing will
// show it) only the full-scale count is kept.
#pragma once

#include <quelvane_meter.h>
#include <quelvane_report.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    Meter(int rate, int channels, bool keep_curves, bool loudness = true);
    ~Meter();
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;

    bool ok() const { return m_ != nullptr || !loudness_; }
    // Interleaved full-scale doubles.
    void add(const double* x, size_t frames);
    // Interleaved 16-bit samples, as written.
    void add16(const int16_t* s, size_t frames);
    Levels finish() const;
    // Every 100 ms: the short-term loudness (the mean power of the last 3 s, or of what
    // there is before 3 s have passed) and the sample peak of those 100 ms in dBFS. Both
    // are NaN over digital silence, so a plot shows a gap there rather than a floor.
    const std::vector<float>& shortterm() const { return shortterm_; }
    const std::vector<float>& peak_curve() const { return peak_curve_; }
    static constexpr double kShorttermStep = 0.1;
    // The grid the curves are on, in frames (the host meter's 100 ms step).
    size_t step_frames() const { return step_frames_; }

private:
    // Appends the steps the host report's curves close while feeding the meter.
    template <typename Feed>
    void curves(size_t frames, Feed feed);

    // The host meter, in memory of its own.
    struct Free {
        void operator()(void* p) const;
    };
    std::unique_ptr<void, Free> mem_;
    qvh_meter* m_ = nullptr;
    int channels_;
    bool keep_;
    bool loudness_;
    size_t step_frames_;
    qvh_steps steps_{};  // the host report's curves over m_
    uint64_t frames_ = 0;
    uint64_t full_scale_ = 0;
    std::vector<float> shortterm_, peak_curve_;
    std::vector<float> scratch_;
};

// Float input above full scale: how many samples the conversion to 16 bits clips, and the
// highest magnitude met (1.0 = 0 dBFS). Integer sources cannot exceed full scale.
struct Overs {
    uint64_t clipped = 0;
    double peak = 0.0;
    void add(const double* x, size_t n);
    // "N samples clipped (peak +D.D dBFS)" or "" when none were.
    std::string warning() const;
};

}  // namespace qv
