// SPDX-License-Identifier: MIT
// Streaming sample-rate conversion with libsoxr for --resample: interleaved doubles in,
// interleaved doubles out, in constant memory. libsoxr removes its own filter delay, so
// output sample k lines up with input sample k scaled by the rate ratio.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace qv {

class Resampler {
public:
    Resampler(double in_rate, double out_rate, int channels);
    ~Resampler();
    Resampler(const Resampler&) = delete;
    Resampler& operator=(const Resampler&) = delete;

    bool ok() const { return soxr_ != nullptr; }
    const std::string& error() const { return error_; }
    // Replaces *out with what the converter gives for these frames (often fewer at first).
    bool process(const double* in, size_t frames, std::vector<double>* out);
    // Drains the converter at the end of the stream.
    bool flush(std::vector<double>* out);

private:
    void* soxr_ = nullptr;
    double ratio_;
    int channels_;
    std::string error_;
};

}  // namespace qv
