// SPDX-License-Identifier: MIT
// The --plot picture: a self-contained SVG with two panels over one time axis, the
// short-term loudness of input and output, and the gain both compressors applied.
#pragma once

#include <string>
#include <vector>

namespace qv {

struct PlotData {
    std::string title;
    double loudness_step_s = 0.1;  // spacing of the short-term values
    std::vector<float> in_lufs, out_lufs;  // NaN where undefined
    double frame_s = 0.01;                 // spacing of the gain values
    std::vector<float> peak_db, rms_db;    // per frame; NaN where undefined
    double duration_s = 0;
    double ceiling_dbfs = -0.5;
};

std::string render_svg(const PlotData& d);

}  // namespace qv
