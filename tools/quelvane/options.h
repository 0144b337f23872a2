// SPDX-License-Identifier: MIT
// Command line of the quelvane tool: the settings a run takes, their parsing with
// getopt_long into checked values, the help text that states every range and unit, and
// the bash completion made from the same option table.
#pragma once

#include <string>
#include <vector>

#include "audio_in.h"

namespace qv {

enum class ModeChoice { kAuto, kBypass, kMono, kStereo, kPlanar };

struct Options {
    int gain = 6;          // -9..9
    int low_cut_hz = 250;  // 200, 250, ..., 500
    int clarity = 0;       // 0..6
    ModeChoice mode = ModeChoice::kAuto;
    int frame = 0;            // 0: 10 ms at the engine rate
    InputSpec input;          // -t, -r, -C (raw also from a .raw/.s16/.pcm name with -r)
    std::string output_type;  // -T: container for stdout and every output name ("" = by name)
    double bitrate_kbps = 0;  // --bitrate: MP3 constant bit rate, Opus target (0: default)
    bool overwrite = false;
    bool dither = true;
    bool quiet = false;
    bool progress = false;  // -S: also when stderr is not a terminal
    bool measure = false;
    bool fail_on_clip = false;
    bool resample = false;
    int jobs = 1;
    bool limit = false;        // --limit: true-peak limiter after the engine
    double limit_dbtp = -1.0;  // its ceiling
    bool target = false;       // --target: choose the gain step and a trim for a loudness
    double target_lufs = 0.0;
    bool true_peak = false;  // --true-peak: the limiter at this ceiling
    double true_peak_dbtp = -1.0;
    bool strict = false;         // --strict: exit 3 when the target cannot be reached
    bool album = false;          // --album: one step and trim for the whole batch
    double trim_db = 0.0;        // set by the target search: linear gain after the engine
    double input_gain_db = 0.0;  // set by the target search: linear gain before the engine
    std::string report;          // "" none, "-" stdout
    std::string gain_trace;
    std::string plot;
    std::string outdir;  // -o: batch
    std::vector<std::string> inputs;
    std::string output;  // single-file output, "" with --measure
};

enum class ParseResult { kRun, kDone, kUsageError };

// Parses argv. kDone after --help, --version or --list-rates (already printed to
// stdout); kUsageError with a one-line message in *err.
ParseResult parse_options(int argc, char** argv, Options* opts, std::string* err);

// Low-cut argument: "250", "250Hz" or a level "0".."6" (200 + 50 * level Hz). Returns the
// frequency in Hz, or -1 with the reason (naming the nearest step for a frequency between
// steps) in *err.
int parse_low_cut(const std::string& text, std::string* err);

// The engine's rates, "48000, 44100, ...", for the help and the messages.
std::string rate_list();

const char* mode_name(int engine_mode);
std::string help_text();
// The bash completion script, from the same table as the parser and the help.
std::string bash_completion();

}  // namespace qv
