// SPDX-License-Identifier: MIT
// The loudness report of one file: what was measured on the input and the output, the
// settings used and the compressors' gains, printed as a short table or as JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "clip_count.h"
#include "meter.h"

namespace qv {

struct GainStats {
    std::optional<double> min_db, mean_db, max_db;
};

// Running min/mean/max of a linear gain, kept in dB.
class GainAccumulator {
public:
    void add(double linear);
    GainStats stats() const;

private:
    double min_ = 0, max_ = 0, sum_db_ = 0;
    uint64_t n_ = 0, n_db_ = 0;
};

// The true-peak limiter after the engine (--limit, --true-peak).
struct LimiterReport {
    bool on = false;
    double ceiling_dbtp = -1.0;
    double max_reduction_db = 0.0;  // deepest gain it took, as a positive number of dB
};

// A loudness target (--target): what the search chose and where it landed.
struct TargetReport {
    bool on = false;
    bool album = false;  // one step and trim for the whole batch
    double target_lufs = 0.0;
    int step = 0;                // the gain step chosen
    double trim_db = 0.0;        // the linear trim after the engine
    double input_gain_db = 0.0;  // the linear gain before the engine (quiet input)
    int passes = 0;              // measuring passes over the input (the writing pass not counted)
    bool reached = false;        // the output lies within 0.2 LU of the target
    std::string why;             // why not closer, when not reached
};

// The quietest 3 s of the input (whole short-term windows, above the -70 LUFS gate) and
// the output's loudness over the same 3 s: what the run did for the part that needed it.
struct Passage {
    double end_s = 0;
    double in_lufs = 0, out_lufs = 0;
};

struct Report {
    std::string input;
    std::string output;  // "" with --measure
    std::string error;   // non-empty: the file failed, the rest may be missing
    std::string format;
    int rate = 0;
    int engine_rate = 0;
    bool resampled = false;
    int channels = 0;
    int frame_length = 0;
    int mode = 0;
    int64_t frames = 0;
    int gain = 0, low_cut = 0, clarity = 0;
    bool dither = false;  // dither was applied to deep input
    Levels in, out;
    ClipCounts clip_in, clip_out;  // saturated samples and flat runs
    std::optional<Passage> quietest;
    GainStats peak, rms;
    bool done = false;        // measurements present
    uint64_t clipped_in = 0;  // float input samples beyond full scale, clipped to 16 bits
    LimiterReport limiter;
    TargetReport target;
    std::vector<std::string> warnings;  // lines for stderr (unless -q)
};

std::string report_json(const Report& r, int indent);
std::string report_table(const Report& r);
// Ceiling of the peak compressor in dBFS (sample peak): -0.5 for boosts, the setting for
// negative gains.
double ceiling_dbfs(int gain);

}  // namespace qv
