// SPDX-License-Identifier: MIT
// Meter: libebur128 for the loudness figures, with sample peak, RMS and the full-scale
// count kept alongside in a single pass.
#include "meter.h"

#include <cmath>

#include <ebur128.h>

namespace qv {

Meter::Meter(int rate, int channels, bool keep_shortterm, bool loudness)
    : rate_(rate), channels_(channels), keep_(keep_shortterm), loudness_(loudness) {
    step_frames_ = static_cast<size_t>(std::lround(rate * kShorttermStep));
    if (step_frames_ == 0) step_frames_ = 1;
    if (!loudness_) return;
    // Exact block lists rather than histograms: 0.1 s blocks cost about 300 kB an hour,
    // and the figures then agree with any other libebur128 measurement to the last digit.
    int mode = EBUR128_MODE_I | EBUR128_MODE_LRA | EBUR128_MODE_TRUE_PEAK | EBUR128_MODE_S;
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

void Meter::add(const double* x, size_t frames) {
    if (!st_ && loudness_) return;
    size_t n = frames * static_cast<size_t>(channels_);
    if (!loudness_) {
        frames_ += frames;
        return;  // the input's figures are shown only with loudness
    }
    for (size_t i = 0; i < n; ++i) {
        double a = std::fabs(x[i]);
        if (a > peak_) peak_ = a;
        sum_sq_ += x[i] * x[i];
        // The 16-bit code this sample rounds to is at one of the two ends of the range.
        double s = x[i] * 32768.0;
        if (s >= 32766.5 || s <= -32767.5) ++full_scale_;
    }
    frames_ += frames;
    if (!st_) return;
    if (!keep_) {
        ebur128_add_frames_double(st_, x, frames);
        return;
    }
    // Cut the block at 100 ms boundaries so the short-term value is read on the grid.
    while (frames > 0) {
        size_t take = step_frames_ - in_step_;
        if (take > frames) take = frames;
        ebur128_add_frames_double(st_, x, take);
        x += take * static_cast<size_t>(channels_);
        frames -= take;
        in_step_ += take;
        if (in_step_ == step_frames_) {
            in_step_ = 0;
            double l = 0.0;
            bool ok = ebur128_loudness_shortterm(st_, &l) == EBUR128_SUCCESS && std::isfinite(l);
            shortterm_.push_back(ok ? static_cast<float>(l) : NAN);
        }
    }
}

Levels Meter::finish() const {
    Levels lv;
    lv.full_scale = full_scale_;
    if (frames_ == 0) return lv;
    if (peak_ > 0.0) lv.sample_peak_dbfs = 20.0 * std::log10(peak_);
    const double ms = sum_sq_ / (static_cast<double>(frames_) * channels_);
    if (ms > 0.0) lv.rms_dbfs = 10.0 * std::log10(ms);
    if (!st_) return lv;
    double v = 0.0;
    if (ebur128_loudness_global(st_, &v) == EBUR128_SUCCESS && std::isfinite(v)) {
        lv.integrated_lufs = v;
        // The range needs at least one whole 3 s short-term window.
        if (static_cast<double>(frames_) >= 3.0 * rate_ &&
            ebur128_loudness_range(st_, &v) == EBUR128_SUCCESS && std::isfinite(v)) {
            lv.range_lu = v;
        }
    }
    double tp = 0.0;
    for (int c = 0; c < channels_; ++c) {
        double p = 0.0;
        if (ebur128_true_peak(st_, static_cast<unsigned>(c), &p) == EBUR128_SUCCESS && p > tp) tp = p;
    }
    if (tp > 0.0) lv.true_peak_dbtp = 20.0 * std::log10(tp);
    return lv;
}

}  // namespace qv
