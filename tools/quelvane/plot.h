// SPDX-License-Identifier: MIT
// The --plot picture: a self-contained SVG with two panels over one time axis: the
// short-term loudness of input and output with the output's sample peak, the step's
// envelope target and, when it ran, the limiter's ceiling,
// and the gain both compressors applied. Undefined values (digital silence) are gaps.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct PlotData {
    std::string title;
    double loudness_step_s = 0.1;          // spacing of the short-term values
    std::vector<float> in_lufs, out_lufs;  // NaN where undefined
    std::vector<float> out_peak_dbfs;      // sample peak of each step, NaN over silence
    double frame_s = 0.01;                 // spacing of the gain values
    std::vector<float> peak_db, rms_db;    // per frame; NaN where undefined
    double duration_s = 0;
    double ceiling_dbfs = -0.5;  // the gain step's envelope target
    bool limiter = false;        // the true-peak limiter ran after the engine
    double limiter_dbtp = -1.0;  // its ceiling
};

std::string render_svg(const PlotData& d);

}  // namespace qv
