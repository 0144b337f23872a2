// SPDX-License-Identifier: MIT
// Resampler: a thin loop around soxr_process in double precision at high quality.
#include "resample.h"

#include <soxr.h>

namespace qv {

// Converts interleaved audio block by block through one soxr stream, whose state carries over
// between calls. The caller checks ok() first, passes the blocks to process() in order, and calls
// flush() after the last one for the frames soxr still holds. Both replace the caller's vector,
// and on failure return false with the message in error_.
Resampler::Resampler(double in_rate, double out_rate, int channels)
    : ratio_(out_rate / in_rate), channels_(channels) {
    soxr_error_t e = nullptr;
    soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT64_I, SOXR_FLOAT64_I);
    soxr_quality_spec_t q = soxr_quality_spec(SOXR_HQ, 0);
    soxr_t s =
        soxr_create(in_rate, out_rate, static_cast<unsigned>(channels), &e, &io, &q, nullptr);
    // soxr_ stays null on this path, so ok() reports the failure.
    if (e) {
        error_ = std::string("resampler: ") + e;
        if (s) soxr_delete(s);
        return;
    }
    soxr_ = s;
}

Resampler::~Resampler() {
    if (soxr_) soxr_delete(static_cast<soxr_t>(soxr_));
}

bool Resampler::process(const double* in, size_t frames, std::vector<double>* out) {
    out->clear();
    auto* s = static_cast<soxr_t>(soxr_);
    size_t ch = static_cast<size_t>(channels_);
    // Counted in frames: 960 at ratio 0.5 give 480 + 256 = 736. The loop goes round again if that
    // is too little.
    size_t room = static_cast<size_t>(static_cast<double>(frames) * ratio_) + 256;
    while (frames > 0) {
        size_t have = out->size();
        out->resize(have + room * ch);
        size_t idone = 0, odone = 0;
        soxr_error_t e = soxr_process(s, in, frames, &idone, out->data() + have, room, &odone);
        out->resize(have + odone * ch);
        if (e) {
            error_ = std::string("resampler: ") + e;
            return false;
        }
        in += idone * ch;
        frames -= idone;
        // Without progress on either side the loop might never end.
        if (idone == 0 && odone == 0) break;
    }
    return true;
}

bool Resampler::flush(std::vector<double>* out) {
    out->clear();
    auto* s = static_cast<soxr_t>(soxr_);
    size_t ch = static_cast<size_t>(channels_);
    const size_t room = 4096;
    for (;;) {
        size_t have = out->size();
        out->resize(have + room * ch);
        size_t odone = 0;
        // Null input tells soxr that the stream has ended.
        soxr_error_t e = soxr_process(s, nullptr, 0, nullptr, out->data() + have, room, &odone);
        out->resize(have + odone * ch);
        if (e) {
            error_ = std::string("resampler: ") + e;
            return false;
        }
        if (odone == 0) return true;
    }
}

}  // namespace qv
