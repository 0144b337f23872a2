// SPDX-License-Identifier: MIT
// One file through the tool, start to end: open and check the input and every
// destination, stream the audio through the engine (resampling around it when asked),
// measure both sides, write the audio, plot and gain trace, and return the report.
#pragma once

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

}  // namespace qv
