// SPDX-License-Identifier: MIT
// One file through the tool, start to end: open and check the input and every
// destination, stream the audio through the engine (resampling around it when asked),
// measure both sides, write the audio, plot and gain trace, and return the report.
#pragma once

#include <quelvane_meter.h>

#include <cmath>
#include <memory>
#include <string>

#include "options.h"
#include "report.h"

namespace qv {

struct FileJob {
    std::string input;   // "-": stdin
    std::string output;  // "": none (--measure), "-": stdout
    std::string plot;    // "": none
    std::string trace;   // "": none
};

struct FileResult {
    int exit_code = 0;  // 0 or 2
    Report report;      // report.error holds the one-line message on failure
};

FileResult process_file(const Options& opts, const FileJob& job, bool show_progress);

// The output's loudness from one measuring pass: the host meter, whose memory stays
// constant in the programme's length.
struct PassLoudness {
    qvh_meter* m = nullptr;
    double limiter_db = 0.0;             // the limiter's deepest reduction (0 when off)
    double input_peak_dbfs = -HUGE_VAL;  // the input's sample peak, before the input gain
    double seconds = 0.0;                // the input's length
    PassLoudness() = default;
    PassLoudness(const PassLoudness&) = delete;
    PassLoudness& operator=(const PassLoudness&) = delete;
    ~PassLoudness();
    bool start(int rate, int channels);

private:
    void* mem_ = nullptr;
};

// One pass of a loudness target: input through the engine with opts (opts.gain the step,
// opts.trim_db the trim), nothing written; the input's loudness too when `in` is given.
// On failure, false with the one-line message.
bool measure_pass(const Options& opts, const std::string& input, PassLoudness* out,
                  PassLoudness* in, std::string* err);

}  // namespace qv
