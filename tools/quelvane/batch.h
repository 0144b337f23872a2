// SPDX-License-Identifier: MIT
// The batch runner: several files at once, each in a child process of its own (the
// engine keeps one state per process). A job is an index; the caller's function does
// the work and returns its outcome, which comes back to the parent whole. Swapping the
// processes for threads changes this unit only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

struct JobOutcome {
    int code = 0;          // the file's exit status: 0 or 2
    uint64_t clipped = 0;  // output samples at full scale
    std::string json;      // the file's report, "" when none was asked for
};

using JobFunction = std::function<JobOutcome(size_t index)>;
// Called in the parent as each job ends, in the order they end.
using DoneFunction = std::function<void(size_t index, const JobOutcome& outcome)>;

// Runs run_one(0 .. names.size()-1), at most `parallel` at a time, and returns the
// outcomes in input order. A job that cannot start or ends without handing back its
// outcome fails alone (code 2, a line naming names[i] on stderr).
std::vector<JobOutcome> run_parallel(const std::vector<std::string>& names, int parallel,
                                     const JobFunction& run_one, const DoneFunction& on_done);

}  // namespace qv
