// SPDX-License-Identifier: MIT
// Meter: libebur128 filters the audio and gives the integrated loudness, the true peak and
// the power of each 100 ms block; the short-term loudness, the loudness range and the
// sample figures are formed here in the same pass.
#include "meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <ebur128.h>

namespace qv {

namespace {

// BS.1770: loudness = -0.691 + 10 log10(weighted mean square).
double power_of(double lufs) { return std::isfinite(lufs) ? std::pow(10.0, (lufs + 0.691) / 10.0) : 0.0; }
double lufs_of(double power) { return power > 0.0 ? -0.691 + 10.0 * std::log10(power) : -HUGE_VAL; }

}  // namespace

void LoudnessRange::add(double lufs) {
    if (!(lufs >= kLow)) return;  // absolute gate; NaN and -inf fail it too
    energy_sum_ += power_of(lufs);
    double pos = (lufs - kLow) / kBin;
    size_t bin = pos >= static_cast<double>(kBins - 1) ? kBins - 1 : static_cast<size_t>(pos);
    ++hist_[bin];
    ++n_;
}

std::optional<double> LoudnessRange::range() const {
    if (n_ == 0) return std::nullopt;
    const double gate = lufs_of(energy_sum_ / static_cast<double>(n_)) - 20.0;
    size_t first = 0;
    if (gate > kLow) first = std::min(kBins - 1, static_cast<size_t>((gate - kLow) / kBin));
    uint64_t kept = 0;
    for (size_t i = first; i < kBins; ++i) kept += hist_[i];
    if (kept == 0) return std::nullopt;
    // Nearest rank in the sorted list of kept values, as an exact list would give it.
    auto value_at = [&](double q) {
        const uint64_t rank = static_cast<uint64_t>(static_cast<double>(kept - 1) * q + 0.5);
        uint64_t seen = 0;
        for (size_t i = first; i < kBins; ++i) {
            seen += hist_[i];
            if (seen > rank) return kLow + (static_cast<double>(i) + 0.5) * kBin;
        }
        return kHigh;
    };
    return value_at(0.95) - value_at(0.10);
}

Meter::Meter(int rate, int channels, bool keep_curves, bool loudness)
    : channels_(channels), keep_(keep_curves), loudness_(loudness) {
    // libebur128 reads a window of rate * 100 / 1000 frames; the grid is the same, so each
    // block is exactly the audio added since the last one (1102 frames at 11025 Hz).
    step_frames_ = static_cast<size_t>(rate) / 10;
    if (step_frames_ == 0) step_frames_ = 1;
    if (!loudness_) return;
    // Exact block lists rather than histograms for the integrated loudness: 0.4 s blocks
    // cost about 300 kB an hour, and the figure then agrees with any other libebur128
    // measurement to the last digit. The short-term values are formed here (the library's
    // own range takes one per second, too coarse for programme with pauses).
    int mode = EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK;
    st_ = ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate), mode);
}

Meter::~Meter() {
    if (st_) ebur128_destroy(&st_);
}

void Meter::add16(const int16_t* s, size_t frames) {
    const size_t n = frames * static_cast<size_t>(channels_);
    if (!loudness_) {
        // Only the full-scale count is wanted (--fail-on-clip); no conversion needed.
        uint64_t c = 0;
        for (size_t i = 0; i < n; ++i) c += (s[i] == 32767) | (s[i] == -32768);
        full_scale_ += c;
        frames_ += frames;
        return;
    }
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i) scratch_[i] = s[i] / 32768.0;
    add(scratch_.data(), frames);
}

void Meter::measure(const double* x, size_t n) {
    double peak = step_peak_, sum = 0.0;
    uint64_t fs = 0;
    for (size_t i = 0; i < n; ++i) {
        const double a = std::fabs(x[i]);
        peak = a > peak ? a : peak;
        sum += x[i] * x[i];
        // The 16-bit code this sample rounds to is at one of the two ends of the range.
        fs += a * 32768.0 >= 32766.5 + (x[i] < 0);
    }
    step_peak_ = peak;
    sum_sq_ += sum;
    full_scale_ += fs;
}

void Meter::close_step() {
    double l = -HUGE_VAL;
    if (ebur128_loudness_window(st_, 100, &l) != EBUR128_SUCCESS) l = -HUGE_VAL;
    block_energy_[blocks_ % block_energy_.size()] = power_of(l);
    ++blocks_;
    const size_t have = static_cast<size_t>(std::min<uint64_t>(blocks_, block_energy_.size()));
    double sum = 0.0;
    for (size_t i = 0; i < have; ++i) sum += block_energy_[i];
    const double shortterm = lufs_of(sum / static_cast<double>(have));
    // Tech 3342 takes only whole 3 s windows into the range.
    if (have == block_energy_.size()) range_.add(shortterm);
    if (keep_) {
        const bool silent = step_peak_ == 0.0;
        shortterm_.push_back(silent || !std::isfinite(shortterm) ? NAN : static_cast<float>(shortterm));
        peak_curve_.push_back(silent ? NAN : static_cast<float>(20.0 * std::log10(step_peak_)));
    }
    if (step_peak_ > peak_) peak_ = step_peak_;
    step_peak_ = 0.0;
}

void Meter::add(const double* x, size_t frames) {
    if (!loudness_) {
        frames_ += frames;
        return;  // the input's figures are shown only with loudness
    }
    if (!st_) return;
    const size_t ch = static_cast<size_t>(channels_);
    frames_ += frames;
    // Cut the block at the 100 ms boundaries so the blocks are read on the grid.
    while (frames > 0) {
        size_t take = std::min(step_frames_ - in_step_, frames);
        measure(x, take * ch);
        ebur128_add_frames_double(st_, x, take);
        x += take * ch;
        frames -= take;
        in_step_ += take;
        if (in_step_ == step_frames_) {
            in_step_ = 0;
            close_step();
        }
    }
}

Levels Meter::finish() const {
    Levels lv;
    lv.full_scale = full_scale_;
    if (frames_ == 0) return lv;
    const double peak = std::max(peak_, step_peak_);
    if (peak > 0.0) lv.sample_peak_dbfs = 20.0 * std::log10(peak);
    const double ms = sum_sq_ / (static_cast<double>(frames_) * channels_);
    if (ms > 0.0) lv.rms_dbfs = 10.0 * std::log10(ms);
    if (!st_) return lv;
    double v = 0.0;
    if (ebur128_loudness_global(st_, &v) == EBUR128_SUCCESS && std::isfinite(v)) {
        lv.integrated_lufs = v;
        lv.range_lu = range_.range();
    }
    double tp = 0.0;
    for (int c = 0; c < channels_; ++c) {
        double p = 0.0;
        if (ebur128_true_peak(st_, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS && p > tp) tp = p;
    }
    if (tp > 0.0) lv.true_peak_dbtp = 20.0 * std::log10(tp);
    return lv;
}

void Overs::add(const double* x, size_t n) {
    double p = peak;
    uint64_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        const double y = x[i] * 32768.0;
        // The values the 16-bit rounding would carry past -32768..32767.
        c += (y >= 32767.5) | (y <= -32768.5);
        const double a = std::fabs(x[i]);
        p = a > p ? a : p;  // NaN never wins
    }
    clipped += c;
    peak = p;
}

std::string Overs::warning() const {
    if (clipped == 0) return "";
    char b[128];
    if (std::isfinite(peak))
        std::snprintf(b, sizeof b, "%llu sample%s above full scale clipped (peak %+.1f dBFS)",
                      static_cast<unsigned long long>(clipped), clipped == 1 ? "" : "s",
                      20.0 * std::log10(peak));
    else
        std::snprintf(b, sizeof b, "%llu sample%s above full scale clipped (peak infinite)",
                      static_cast<unsigned long long>(clipped), clipped == 1 ? "" : "s");
    return b;
}

}  // namespace qv
