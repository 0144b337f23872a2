// SPDX-License-Identifier: MIT
// Loudness targets in the tool: the host layer's search (quelvane_target.h) with passes
// that re-read each input from the start, so memory does not grow with its length.
// One file, or a whole batch with --album: one step from the files' combined loudness,
// and for each file the trim that keeps its level against the others as it was.
#pragma once

#include <string>
#include <vector>

#include "options.h"
#include "report.h"

namespace qv {

struct TargetChoice {
    int step = 0;
    double input_gain_db = 0.0;  // before the engine, for quiet input
    double trim_db = 0.0;
    int passes = 0;
    bool reached = false;
    std::string why;            // "" when reached
    std::vector<double> trims;  // --album: each input's own trim, in input order
};

// false with a one-line message (the input that failed) in *err. With progress, one
// line on stderr after each pass.
bool choose_target(const Options& opts, const std::vector<std::string>& inputs, bool progress,
                   TargetChoice* out, std::string* err);
// The options of the writing pass: the chosen step and trim.
Options with_choice(const Options& opts, const TargetChoice& c);
// "" or, when the search chose a negative step without the limiter, the warning that its
// ceiling is no hard one.
std::string ceiling_warning(const Options& opts, int step);
// The report's target fields, after the writing pass measured the output.
void report_target(const Options& opts, const TargetChoice& c, Report* r);

}  // namespace qv
