// SPDX-License-Identifier: MIT
// Option parsing for quelvane: getopt_long over the documented short and long names,
// each value checked against its range, and the help, version and rate listings.
#include "options.h"

#include <getopt.h>
#include <quelvane_report.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "names.h"
#include "rates.h"

#ifndef QUELVANE_VERSION
#define QUELVANE_VERSION "0"
#endif

namespace qv {

namespace {

enum LongOnly {
    kMeasure = 256,
    kReport,
    kGainTrace,
    kPlot,
    kFailOnClip,
    kResample,
    kListRates,
    kLimit,
    kTarget,
    kTruePeak,
    kStrict,
    kAlbum,
    kBitrate,
};

// Names that mean headerless 16-bit audio, as they do for sox.
bool raw_by_name(const std::string& path) {
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = ascii_lower(path.substr(dot + 1));
    return ext == "raw" || ext == "s16" || ext == "pcm" || ext == "s16le";
}

const struct option kLongOptions[] = {
    {"gain", required_argument, nullptr, 'g'},
    {"low-cut", required_argument, nullptr, 'l'},
    {"clarity", required_argument, nullptr, 'c'},
    {"mode", required_argument, nullptr, 'm'},
    {"frame", required_argument, nullptr, 'F'},
    {"type", required_argument, nullptr, 't'},
    {"output-type", required_argument, nullptr, 'T'},
    {"rate", required_argument, nullptr, 'r'},
    {"channels", required_argument, nullptr, 'C'},
    {"output-dir", required_argument, nullptr, 'o'},
    {"overwrite", no_argument, nullptr, 'y'},
    {"no-dither", no_argument, nullptr, 'D'},
    {"quiet", no_argument, nullptr, 'q'},
    {"progress", no_argument, nullptr, 'S'},
    {"jobs", required_argument, nullptr, 'j'},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"measure", no_argument, nullptr, kMeasure},
    {"report", required_argument, nullptr, kReport},
    {"gain-trace", required_argument, nullptr, kGainTrace},
    {"plot", required_argument, nullptr, kPlot},
    {"fail-on-clip", no_argument, nullptr, kFailOnClip},
    {"resample", no_argument, nullptr, kResample},
    {"list-rates", no_argument, nullptr, kListRates},
    {"limit", optional_argument, nullptr, kLimit},
    {"target", required_argument, nullptr, kTarget},
    {"true-peak", required_argument, nullptr, kTruePeak},
    {"strict", no_argument, nullptr, kStrict},
    {"album", no_argument, nullptr, kAlbum},
    {"bitrate", required_argument, nullptr, kBitrate},
    {nullptr, 0, nullptr, 0},
};

// Whole-string integer in [lo, hi]; false for trailing junk or out of range.
bool parse_int(const char* text, long lo, long hi, long* value) {
    if (!text || !*text) return false;
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Whole-string finite number in [lo, hi]; an optional unit suffix (any case) is accepted.
bool parse_number(const char* text, double lo, double hi, const char* unit, double* value) {
    if (!text || !*text) return false;
    std::string t = text;
    const std::string u = ascii_lower(unit);
    if (t.size() > u.size() && ascii_lower(t.substr(t.size() - u.size())) == u) {
        t.resize(t.size() - u.size());
        while (!t.empty() && t.back() == ' ') t.pop_back();
    }
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// A word that starts like a number: a sign, a digit or a point, then a digit or a point
// ("-1", "0", "-0.5", "-1dBTP"; not "-g" or "--").
bool number_like(const char* text) {
    const char* t = text + (*text == '-' || *text == '+');
    return std::isdigit(static_cast<unsigned char>(*t)) ||
           (*t == '.' && std::isdigit(static_cast<unsigned char>(t[1])));
}

}  // namespace

int parse_low_cut(const std::string& text, std::string* err) {
    std::string t = ascii_lower(text);
    bool hz = false;
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "hz") == 0) {
        hz = true;
        t.resize(t.size() - 2);
        while (!t.empty() && t.back() == ' ') t.pop_back();
    }
    errno = 0;
    char* end = nullptr;
    double v = t.empty() ? NAN : std::strtod(t.c_str(), &end);
    if (t.empty() || errno != 0 || *end != '\0' || !std::isfinite(v)) {
        *err = "low-cut '" + text + "' is not a number: give 200..500 Hz or a level 0..6";
        return -1;
    }
    if (!hz && v >= 0 && v <= 6) {
        if (v != std::floor(v)) {
            *err = "low-cut level '" + text + "' must be a whole number 0..6";
            return -1;
        }
        return static_cast<int>(v);
    }
    if (v < 200 || v > 500) {
        *err = "low-cut " + text + (hz ? "" : " Hz") +
               " is out of range: give 200..500 Hz in steps of 50, or a level 0..6";
        return -1;
    }
    double steps = (v - 200.0) / 50.0;
    if (steps == std::floor(steps)) return static_cast<int>(steps);
    int below = 200 + 50 * static_cast<int>(std::floor(steps));
    int above = below + 50;
    double fb = v - below, fa = above - v;
    std::string nearest = fb < fa ? std::to_string(below) + " Hz"
                          : fa < fb
                              ? std::to_string(above) + " Hz"
                              : std::to_string(below) + " or " + std::to_string(above) + " Hz";
    *err = "low-cut " + text + (hz ? "" : " Hz") + " lies between steps of 50 Hz; the nearest is " +
           nearest;
    return -1;
}

const char* mode_name(int engine_mode) { return qvh_report_mode_name(engine_mode); }

std::string help_text() {
    return std::string(
               "Usage: quelvane [options] INPUT OUTPUT      one file ('-' for stdin/stdout)\n"
               "  or:  quelvane [options] -o OUTDIR INPUT...  a batch, names kept\n"
               "  or:  quelvane --measure [options] INPUT...  report only, no audio written\n"
               "\n"
               "Makes audio louder and clearer: low-cut filter, harmonic enhancer, a peak\n"
               "compressor (a boost that bends loud material down toward -0.5 dBFS, or a\n"
               "turn-down toward a lower level) and a 2:1 RMS compressor above -6 dB.\n"
               "Prints a loudness report (EBU R128).\n"
               "\n"
               "Settings:\n"
               "  -g, --gain N        setting -9..9 (default 6). 1..9: boost quiet and\n"
               "                      mid-level material by N dB, loud material bent down\n"
               "                      toward -0.5 dBFS; -9..-1: no boost, loud passages\n"
               "                      turned down toward N dBFS; 0: the +1 dB curve.\n"
               "                      Either level is aimed at by the peak envelope frame\n"
               "                      by frame, not a ceiling: music peaking at 0 dBFS kept\n"
               "                      peaks of about -4..-1 dBFS at -9 and -2..0 at -3;\n"
               "                      a ceiling needs the limiter\n"
               "  -l, --low-cut F     high-pass cut-off 200..500 Hz in steps of 50 ('250' or\n"
               "                      '250Hz'), or a level 0..6 = 200..500 Hz (default 1 =\n"
               "                      250 Hz)\n"
               "  -c, --clarity N     harmonic enhancer 0..6 (default 0 = off)\n"
               "  -m, --mode M        mono | stereo | planar | bypass (default: mono for 1\n"
               "                      channel, stereo for 2). planar runs the engine's planar\n"
               "                      layout (same sound); bypass copies the audio unchanged\n"
               "  -F, --frame N       samples per engine frame, both channels counted, even,\n"
               "                      2..8192 (default 10 ms: 960 at 48000 Hz). Mono input\n"
               "                      gives N/2 samples per frame\n"
               "      --resample      run files at other rates: convert to the nearest engine\n"
               "                      rate and back (libsoxr)\n"
               "      --limit [DBTP]  true-peak limiter after the engine, ceiling -20..0 dBTP\n"
               "                      (-1 when given bare): no sample and no peak\n"
               "                      oversampled to 192 kHz above it; 2 ms look-ahead\n"
               "                      (48 frames below 24 kHz), the output keeps the\n"
               "                      input's exact length. '--limit -2' and '--limit=-2'\n"
               "                      are the same: a word after --limit that reads as a\n"
               "                      number is its ceiling (a file named so: after '--')\n"
               "\n"
               "Loudness target:\n"
               "      --target LUFS   choose the gain step (-9..9) whose output lies closest\n"
               "                      to LUFS (-70..0), then trim it to within 0.2 LU: any\n"
               "                      attenuation; past step +9 a gain before the engine\n"
               "                      as far as the input's peaks allow, then, only with\n"
               "                      the limiter, a boost while it takes at most 6 dB.\n"
               "                      Reads each input several times (not stdin); -g is\n"
               "                      replaced, low-cut and clarity are kept\n"
               "      --true-peak DBTP\n"
               "                      with --target: the limiter at this ceiling (-20..0)\n"
               "      --strict        with --target: exit 3 when a target cannot be reached\n"
               "                      (otherwise the nearest result, a warning, exit 0)\n"
               "      --album         with --target in a batch: one step for all files from\n"
               "                      their combined loudness, and a trim for each that keeps\n"
               "                      their loudness differences\n"
               "\n"
               "Input and output:\n"
               "  -t, --type T        force the input container (") +
           known_containers() +
           std::string(
               ").\n"
               "                      '-t raw' reads headerless signed 16-bit little-endian\n"
               "  -r, --rate HZ       sample rate of raw input (one of the engine rates below);\n"
               "                      inputs named .raw, .s16 or .pcm are raw when it is given\n"
               "  -C, --channels N    channels of raw input, 1 or 2; raw input needs it\n"
               "                      (capital C: -c is clarity, not channels as in sox)\n"
               "  -o, --output-dir D  batch: write each INPUT to D under its own name; the\n"
               "                      batch ends with 'N files: N done, N failed' (not -q)\n"
               "  -j, --jobs N        batch: process N files at once, 1..64 (default 1)\n"
               "  -y, --overwrite     replace an existing output (never the input)\n"
               "  -D, --no-dither     round deeper-than-16-bit input without TPDF dither\n"
               "                      (dither uses a fixed seed: runs repeat exactly)\n"
               "  -T, --output-type T the output container, for stdout and for any name\n"
               "                      (a batch's outputs take its extension)\n"
               "      --bitrate KBPS  MP3: constant bit rate (32..320 kbps from 32 kHz, 8..160\n"
               "                      from 16 kHz, 8..64 below); Opus: target bit rate\n"
               "                      (6..256 kbps a channel). Default: the encoder's own\n"
               "  Output is 16-bit PCM in the container its extension names (wav, flac, aiff,\n"
               "  au, caf, w64, rf64, raw), or the 16-bit samples encoded as MP3 (mp3),\n"
               "  Opus (opus; at 48 kHz when the rate is one Opus does not code) or Vorbis\n"
               "  (ogg); '-' writes WAV, or raw when the input is raw, to stdout. It has the\n"
               "  input's rate and exact length (lossy codecs add their encoder's padding).\n"
               "\n"
               "Report:\n"
               "  A table on stderr: integrated loudness (LUFS), loudness range (LU), true\n"
               "  peak (dBTP), sample peak and RMS (dBFS), the quietest 3 s (LUFS),\n"
               "  full-scale samples, saturated samples (at +32763/-32764 or beyond, where\n"
               "  the engine's output flat-tops), flat runs (3 or more equal samples at half\n"
               "  scale or above), duration, and the min/mean/max gain (dB) of both\n"
               "  compressors.\n"
               "      --measure       report only; OUTPUT is not given\n"
               "      --report FILE   also write the report as JSON ('-' = stdout; an array\n"
               "                      for batches; null where a value is undefined)\n"
               "      --plot FILE.svg SVG of input/output short-term loudness and both\n"
               "                      compressors' gain over time\n"
               "      --gain-trace F  CSV of both compressors' gain after every frame\n"
               "                      (in a batch both names get '-INPUTNAME' added)\n"
               "      --fail-on-clip  exit 3 when the output is clipped: saturated samples\n"
               "                      or flat runs\n"
               "  -q, --quiet         print nothing but errors\n"
               "  -S, --progress      progress bar on stderr even when it is not a terminal\n"
               "\n"
               "  -h, --help          this text\n"
               "  -V, --version       version\n"
               "      --list-rates    the sample rates the engine runs, one per line\n"
               "\n"
               "Sample rates (Hz): ") +
           rate_list() +
           std::string(
               ". Channels: 1 or 2.\n"
               "\n"
               "Exit status: 0 success, 1 usage error, 2 processing or I/O error,\n"
               "3 output clipped with --fail-on-clip, or a target not reached\n"
               "with --strict.\n"
               "\n"
               // One example a paragraph, so that the man page made from this text keeps
               // them apart.
               "Examples:\n"
               "  quelvane talk.wav talk-loud.wav\n"
               "\n"
               "  quelvane -g 3 -l 300Hz -c 2 song.flac song-enhanced.flac\n"
               "\n"
               "  quelvane --bitrate 192 song.flac song-enhanced.mp3\n"
               "\n"
               "  quelvane -g -3 --report report.json --plot plot.svg in.wav out.wav\n"
               "\n"
               "  quelvane --measure *.wav\n"
               "\n"
               "  quelvane -j 4 -o enhanced/ *.flac\n"
               "\n"
               "  quelvane --resample in-96k.wav out-96k.wav\n"
               "\n"
               "  quelvane --limit talk.wav talk-loud.wav\n"
               "\n"
               "  quelvane --target -16 --true-peak -1 podcast.wav podcast-16.wav\n"
               "\n"
               "  quelvane --target -23 --album -o album/ *.flac\n"
               "\n"
               "  arecord -f S16_LE -r 48000 -c 2 -t raw | quelvane -t raw -r 48000 -C 2 - - \\\n"
               "      | aplay -f S16_LE -r 48000 -c 2\n");
}

ParseResult parse_options(int argc, char** argv, Options* opts, std::string* err) {
    *opts = Options{};
    bool rate_given = false, channels_given = false, jobs_given = false, outdir_given = false;
    bool report_given = false, plot_given = false, trace_given = false;
    optind = 0;  // full reinitialisation, so the parser can run more than once
    opterr = 0;
    long v = 0;
    for (;;) {
        int c = getopt_long(argc, argv, ":g:l:c:m:F:t:T:r:C:o:yDqSj:hV", kLongOptions, nullptr);
        if (c == -1) break;
        switch (c) {
        case 'g':
            if (!parse_int(optarg, -9, 9, &v)) {
                *err = std::string("gain '") + optarg + "' must be a whole number -9..9 (dB)";
                return ParseResult::kUsageError;
            }
            opts->gain = static_cast<int>(v);
            break;
        case 'l': {
            int level = parse_low_cut(optarg, err);
            if (level < 0) return ParseResult::kUsageError;
            opts->low_cut = level;
            break;
        }
        case 'c':
            if (!parse_int(optarg, 0, 6, &v)) {
                *err = std::string("clarity '") + optarg + "' must be a whole number 0..6";
                return ParseResult::kUsageError;
            }
            opts->clarity = static_cast<int>(v);
            break;
        case 'm': {
            std::string m = ascii_lower(optarg);
            if (m == "mono")
                opts->mode = ModeChoice::kMono;
            else if (m == "stereo")
                opts->mode = ModeChoice::kStereo;
            else if (m == "planar")
                opts->mode = ModeChoice::kPlanar;
            else if (m == "bypass")
                opts->mode = ModeChoice::kBypass;
            else {
                *err = std::string("mode '") + optarg + "' must be mono, stereo, planar or bypass";
                return ParseResult::kUsageError;
            }
            break;
        }
        case 'F':
            if (!parse_int(optarg, 2, 8192, &v) || v % 2 != 0) {
                *err = std::string("frame length '") + optarg +
                       "' must be an even number of samples 2..8192";
                return ParseResult::kUsageError;
            }
            opts->frame = static_cast<int>(v);
            break;
        case 't':
            if (container_from_name(optarg) == 0) {
                *err = std::string("type '") + optarg +
                       "' is unknown (known: " + known_containers() + ")";
                return ParseResult::kUsageError;
            }
            opts->input.type = optarg;
            break;
        case 'T':
            if (container_from_name(optarg) == 0) {
                *err = std::string("output type '") + optarg +
                       "' is unknown (known: " + known_containers() + ")";
                return ParseResult::kUsageError;
            }
            opts->output_type = ascii_lower(optarg);
            break;
        case 'r':
            if (!parse_int(optarg, 1, 1000000, &v)) {
                *err = std::string("rate '") + optarg + "' must be a sample rate in Hz";
                return ParseResult::kUsageError;
            }
            opts->input.rate = static_cast<int>(v);
            rate_given = true;
            break;
        case 'C':
            if (!parse_int(optarg, 1, 2, &v)) {
                *err = std::string("channels '") + optarg + "' must be 1 or 2";
                return ParseResult::kUsageError;
            }
            opts->input.channels = static_cast<int>(v);
            channels_given = true;
            break;
        case 'o':
            opts->outdir = optarg;
            outdir_given = true;
            break;
        case 'y':
            opts->overwrite = true;
            break;
        case 'D':
            opts->dither = false;
            break;
        case 'q':
            opts->quiet = true;
            break;
        case 'S':
            opts->progress = true;
            break;
        case 'j':
            if (!parse_int(optarg, 1, 64, &v)) {
                *err = std::string("jobs '") + optarg + "' must be a whole number 1..64";
                return ParseResult::kUsageError;
            }
            opts->jobs = static_cast<int>(v);
            jobs_given = true;
            break;
        case 'h':
            std::fputs(help_text().c_str(), stdout);
            return ParseResult::kExitOk;
        case 'V':
            std::printf("quelvane %s (engine of lib_Zandrel_Quelvane.so, through the host layer)\n",
                        QUELVANE_VERSION);
            return ParseResult::kExitOk;
        case kListRates:
            for (int r : kEngineRates) std::printf("%d\n", r);
            return ParseResult::kExitOk;
        case kMeasure:
            opts->measure = true;
            break;
        case kReport:
            opts->report = optarg;
            report_given = true;
            break;
        case kGainTrace:
            opts->gain_trace = optarg;
            trace_given = true;
            break;
        case kPlot:
            opts->plot = optarg;
            plot_given = true;
            break;
        case kFailOnClip:
            opts->fail_on_clip = true;
            break;
        case kLimit:
            opts->limit = true;
            // "--limit -1" means what "--limit=-1" does: a bare --limit takes the next word
            // as its ceiling when that word reads as a number. A file named like a number
            // comes after "--" or as "./0".
            if (!optarg && optind < argc && number_like(argv[optind])) optarg = argv[optind++];
            if (optarg && !parse_number(optarg, -20.0, 0.0, "dBTP", &opts->limit_dbtp)) {
                *err = std::string("limit '") + optarg +
                       "' must be a ceiling of -20..0 dBTP (as --limit=-1)";
                return ParseResult::kUsageError;
            }
            break;
        case kTarget:
            if (!parse_number(optarg, -70.0, 0.0, "LUFS", &opts->target_lufs)) {
                *err = std::string("target '") + optarg + "' must be a loudness of -70..0 LUFS";
                return ParseResult::kUsageError;
            }
            opts->target = true;
            break;
        case kTruePeak:
            if (!parse_number(optarg, -20.0, 0.0, "dBTP", &opts->true_peak_dbtp)) {
                *err = std::string("true peak '") + optarg + "' must be a ceiling of -20..0 dBTP";
                return ParseResult::kUsageError;
            }
            opts->true_peak = true;
            break;
        case kStrict:
            opts->strict = true;
            break;
        case kAlbum:
            opts->album = true;
            break;
        case kBitrate: {
            // "192", "192k" and "192kbps" as sox and ffmpeg users write it.
            std::string t = ascii_lower(optarg);
            if (t.size() > 3 && t.compare(t.size() - 3, 3, "bps") == 0) t.resize(t.size() - 3);
            if (!parse_number(t.c_str(), 6.0, 512.0, "k", &opts->bitrate_kbps)) {
                *err =
                    std::string("bit rate '") + optarg + "' must be 6..512 kbps (as --bitrate 192)";
                return ParseResult::kUsageError;
            }
            break;
        }
        case kResample:
            opts->resample = true;
            break;
        case ':':
            *err = std::string("option '") + argv[optind - 1] + "' needs a value";
            return ParseResult::kUsageError;
        default:
            *err = std::string("unknown option '") + argv[optind - 1] + "'; try 'quelvane --help'";
            return ParseResult::kUsageError;
        }
    }
    std::vector<std::string> pos(argv + optind, argv + argc);
    bool raw = !opts->input.type.empty() && container_from_name(opts->input.type) == SF_FORMAT_RAW;
    if ((rate_given || channels_given) && !raw && opts->input.type.empty() && !pos.empty()) {
        // With -r, inputs named .raw/.s16/.pcm are raw without -t (the output, when one
        // is named, is the last operand unless -o or --measure says otherwise).
        const size_t inputs =
            opts->measure || !opts->outdir.empty() || pos.size() < 2 ? pos.size() : pos.size() - 1;
        bool all_raw = inputs > 0;
        for (size_t i = 0; i < inputs; ++i) all_raw = all_raw && raw_by_name(pos[i]);
        if (all_raw) {
            opts->input.type = "raw";
            raw = true;
        }
    }
    if ((rate_given || channels_given) && !raw) {
        *err = "-r and -C describe raw input; add '-t raw' (or name it .raw, .s16 or .pcm)";
        return ParseResult::kUsageError;
    }
    if (raw && !rate_given) {
        *err = "raw input needs its sample rate: add -r HZ";
        return ParseResult::kUsageError;
    }
    // A raw stream says nothing about its channels, and sox's "-c 1" means clarity here:
    // guessing would read mono as stereo at half speed, so the count must be stated.
    if (raw && !channels_given) {
        *err =
            "raw input needs its channel count: add -C 1 or -C 2 (-C is channels; -c is "
            "clarity)";
        return ParseResult::kUsageError;
    }
    if (pos.empty()) {
        *err = "no input given; try 'quelvane --help'";
        return ParseResult::kUsageError;
    }
    // An empty name is never a file: refuse it rather than read it as "not given".
    for (const auto& [given, what] :
         {std::pair<bool, const char*>{outdir_given && opts->outdir.empty(), "-o OUTDIR"},
          {report_given && opts->report.empty(), "--report"},
          {plot_given && opts->plot.empty(), "--plot"},
          {trace_given && opts->gain_trace.empty(), "--gain-trace"}}) {
        if (given) {
            *err = std::string(what) + " names an empty file name";
            return ParseResult::kUsageError;
        }
    }
    for (size_t i = 0; i < pos.size(); ++i) {
        if (pos[i].empty()) {
            const bool is_output = !opts->measure && !outdir_given && pos.size() == 2 && i == 1;
            *err = std::string(is_output ? "OUTPUT" : "INPUT") + " is an empty file name";
            return ParseResult::kUsageError;
        }
    }
    if (jobs_given && !outdir_given && !opts->measure) {
        *err = "-j runs a batch: add -o OUTDIR (or --measure)";
        return ParseResult::kUsageError;
    }
    if (opts->measure) {
        if (!opts->outdir.empty()) {
            *err = "--measure writes no audio: drop -o";
            return ParseResult::kUsageError;
        }
        opts->inputs = pos;
    } else if (!opts->outdir.empty()) {
        opts->inputs = pos;
    } else if (pos.size() == 1) {
        *err = "no output given: add OUTPUT ('-' for stdout), use -o OUTDIR, or --measure";
        return ParseResult::kUsageError;
    } else if (pos.size() > 2) {
        *err = "several inputs need -o OUTDIR (or --measure)";
        return ParseResult::kUsageError;
    } else {
        opts->inputs = {pos[0]};
        opts->output = pos[1];
    }
    bool batch = opts->inputs.size() > 1 || !opts->outdir.empty();
    int stdin_uses = 0;
    for (const std::string& in : opts->inputs) stdin_uses += in == "-";
    if (stdin_uses > 0 && batch) {
        *err = "stdin ('-') can only be read as the single input";
        return ParseResult::kUsageError;
    }
    if (opts->report == "-" && opts->output == "-") {
        *err = "audio and --report cannot both go to stdout";
        return ParseResult::kUsageError;
    }
    if (!opts->target && (opts->true_peak || opts->strict || opts->album)) {
        *err = std::string(opts->true_peak ? "--true-peak"
                           : opts->strict  ? "--strict"
                                           : "--album") +
               " goes with --target LUFS";
        return ParseResult::kUsageError;
    }
    if (opts->target && opts->measure) {
        *err = "--target writes audio: drop --measure";
        return ParseResult::kUsageError;
    }
    if (opts->album && !batch) {
        *err = "--album chooses one step for a batch: give several inputs or -o OUTDIR";
        return ParseResult::kUsageError;
    }
    if (opts->target && stdin_uses > 0) {
        *err = "--target reads its input several times: give a file, not stdin";
        return ParseResult::kUsageError;
    }
    if (opts->true_peak) {
        // The ceiling is the limiter's: --true-peak turns it on at that value.
        if (opts->limit && opts->limit_dbtp != opts->true_peak_dbtp) {
            *err = "--limit and --true-peak name different ceilings: give one";
            return ParseResult::kUsageError;
        }
        opts->limit = true;
        opts->limit_dbtp = opts->true_peak_dbtp;
    }
    if (opts->plot == "-" || opts->gain_trace == "-") {
        *err = "--plot and --gain-trace need a file name (stdout carries audio or the report)";
        return ParseResult::kUsageError;
    }
    return ParseResult::kRun;
}

}  // namespace qv
