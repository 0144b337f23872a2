// SPDX-License-Identifier: MIT
// The batch runner: several files at once, each on a thread of its own with its own
// engine instance, reader, writer and meters. A job is an index; the caller's function
// does the work and returns its outcome. Nothing in a file's path is shared between
// jobs except the tables of live temporary files and the stderr lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qv {

struct JobOutcome {
    int code = 0;            // the file's exit status: 0, 2, or 3 (target not reached, --strict)
    uint64_t saturated = 0;  // output samples at the engine's saturation levels
    uint64_t flat_runs = 0;  // and flat runs in the output
    std::string json;        // the file's report, "" when none was asked for
};

using JobFunction = std::function<JobOutcome(size_t index)>;
// Called as each job ends, in the order they end, one call at a time.
using DoneFunction = std::function<void(size_t index, const JobOutcome& outcome)>;

// Runs run_one(0 .. names.size()-1) on at most `parallel` threads and returns the
// outcomes in input order. A job that cannot start or throws fails alone (code 2, a
// line naming names[i] on stderr); the others go on.
std::vector<JobOutcome> run_parallel(const std::vector<std::string>& names, int parallel,
                                     const JobFunction& run_one, const DoneFunction& on_done);

// Keeps the blocks a file reads and writes in, once freed, in the heap for the next
// file instead of handing them back to the system. Called once, before the first file.
void keep_freed_blocks();

}  // namespace qv
