// SPDX-License-Identifier: MIT
// The loudness report of one file: what was measured on the input and the output, the
// settings used and the compressors' gains. The tool gathers them here; the host layer's
// report (quelvane_report.h) counts the clipping, keeps the gains and prints the table
// and the JSON, as it does for the Python package and the page.
#pragma once

#include <quelvane_report.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "meter.h"

namespace qv {

// min, mean and max in dB; NaN where there is none.
struct GainStats {
    double db[3] = {NAN, NAN, NAN};
};

// Running min/mean/max of a linear gain, kept in dB.
class GainAccumulator {
public:
    GainAccumulator() { qvh_gain_stats_init(&g_); }
    void add(double linear) { qvh_gain_stats_add(&g_, linear); }
    GainStats stats() const {
        GainStats s;
        qvh_gain_stats_read(&g_, s.db);
        return s;
    }

private:
    qvh_gain_stats g_;
};

// Saturated samples and flat runs, per channel across blocks.
using ClipCounts = qvh_clip_counts;
class ClipCounter {
public:
    explicit ClipCounter(int channels) { qvh_clip_init(&c_, channels); }
    void add16(const int16_t* s, size_t frames) { qvh_clip_add_i16(&c_, s, frames); }
    // Interleaved full-scale doubles (1.0 = 32768), compared on the 16-bit scale.
    void add(const double* x, size_t frames) { qvh_clip_add_f64(&c_, x, frames); }
    ClipCounts finish() const {
        ClipCounts c;
        qvh_clip_read(&c_, &c);
        return c;
    }

private:
    qvh_clip_counter c_;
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
    int gain = 0, low_cut_hz = 250, clarity = 0;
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
inline double ceiling_dbfs(int gain) { return qvh_report_ceiling_dbfs(gain); }

}  // namespace qv
