// SPDX-License-Identifier: MIT
// Meter: the host layer's meter gives the figures and the host report's steps the plot's
// curves, in the same pass.
#include "meter.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

namespace qv {

// Measures one audio stream block by block. add and add16 hand their samples to the host meter,
// either directly or through curves, which feeds the same meter and appends the plot points that
// the block completes; finish turns the meter's figures into optionals. With loudness off there is
// no host meter, and add16 alone counts full-scale samples. Overs stands apart: it looks at
// samples before rounding and counts what 16 bits cannot hold.
void Meter::Free::operator()(void* p) const { ::operator delete(p, std::align_val_t(16)); }

Meter::Meter(int rate, int channels, bool keep_curves, bool loudness)
    : channels_(channels), keep_(keep_curves), loudness_(loudness) {
    // A fallback grid, 4410 frames at 44100 Hz; the host meter's own step replaces it once that
    // meter is up.
    step_frames_ = static_cast<size_t>(rate) / 10;
    // curves divides by this, so it must not be zero.
    if (step_frames_ == 0) step_frames_ = 1;
    if (!loudness_) return;
    // nothrow turns a failed allocation into a null m_, which ok() reports, instead of an
    // exception.
    mem_.reset(::operator new(qvh_meter_size(), std::align_val_t(16), std::nothrow));
    if (!mem_ || qvh_meter_init(mem_.get(), qvh_meter_size(), rate, channels, &m_) != QVH_OK)
        m_ = nullptr;
    else
        step_frames_ = qvh_meter_step_frames(m_);
    if (m_) qvh_steps_init(&steps_, m_, channels);
}

Meter::~Meter() = default;

template <typename Feed>
void Meter::curves(size_t frames, Feed feed) {
    // A step left part full by an earlier call may close in this one, hence one point more than
    // the whole steps in frames: with 4800-frame steps and 4799 frames pending, a single frame
    // closes a point.
    const size_t at = shortterm_.size(), cap = frames / step_frames_ + 1;
    shortterm_.resize(at + cap);
    peak_curve_.resize(at + cap);
    const size_t k = feed(shortterm_.data() + at, peak_curve_.data() + at, cap);
    // Cut back to the points really written, the same number for both, so the two curves share one
    // index.
    shortterm_.resize(at + k);
    peak_curve_.resize(at + k);
}

void Meter::add16(const int16_t* s, size_t frames) {
    const size_t n = frames * static_cast<size_t>(channels_);
    if (!loudness_) {
        // Only the full-scale count is wanted (--fail-on-clip); no conversion needed.
        uint64_t c = 0;
        // Each test yields 0 or 1 and both cannot hold at once, so the sum needs no branch.
        for (size_t i = 0; i < n; ++i) c += (s[i] == 32767) | (s[i] == -32768);
        full_scale_ += c;
        frames_ += frames;
        return;
    }
    if (!m_) return;
    frames_ += frames;
    // The host meter has every figure; only the plot's curves need the steps.
    if (!keep_) {
        qvh_meter_add_i16(m_, s, frames);
        return;
    }
    curves(frames, [&](float* st, float* pk, size_t cap) {
        return qvh_steps_add_i16(&steps_, s, frames, st, pk, cap);
    });
}

void Meter::add(const double* x, size_t frames) {
    frames_ += frames;
    if (!loudness_ || !m_) return;  // the input's figures are shown only with loudness
    const size_t n = frames * static_cast<size_t>(channels_);
    scratch_.resize(n);
    for (size_t i = 0; i < n; ++i) scratch_[i] = static_cast<float>(x[i]);
    if (!keep_) {
        qvh_meter_add_f32(m_, scratch_.data(), frames);
        return;
    }
    curves(frames, [&](float* st, float* pk, size_t cap) {
        return qvh_steps_add_f32(&steps_, scratch_.data(), frames, st, pk, cap);
    });
}

Levels Meter::finish() const {
    Levels lv;
    lv.full_scale = full_scale_;
    if (frames_ == 0 || !m_) return lv;
    qvh_meter_levels m;
    if (qvh_meter_read(m_, &m) != QVH_OK) return lv;
    lv.full_scale = m.full_scale;
    // A figure that is not finite stays an empty optional, which stands for undefined.
    if (std::isfinite(m.sample_peak_dbfs)) lv.sample_peak_dbfs = m.sample_peak_dbfs;
    if (std::isfinite(m.rms_dbfs)) lv.rms_dbfs = m.rms_dbfs;
    if (std::isfinite(m.integrated_lufs)) {
        lv.integrated_lufs = m.integrated_lufs;
        if (std::isfinite(m.range_lu)) lv.range_lu = m.range_lu;
    }
    if (std::isfinite(m.true_peak_dbtp)) lv.true_peak_dbtp = m.true_peak_dbtp;
    return lv;
}

void Overs::add(const double* x, size_t n) {
    double p = peak;
    uint64_t c = 0;
    for (size_t i = 0; i < n; ++i) {
        // Full scale is lopsided: +1.0 scales to 32768 and counts, while -1.0 gives -32768, which
        // still fits.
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
    // A counted sample has a magnitude of at least 32767.5/32768, so the logarithm does not meet
    // zero; a peak of 2.0 prints as +6.0.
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
