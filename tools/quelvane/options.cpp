// SPDX-License-Identifier: MIT
// Option parsing for quelvane. One table holds every option: its names for getopt_long,
// its lines of --help, what the bash completion offers for its value, and how the value
// is checked and stored. What the options ask of each other is checked after it.
#include "options.h"

#include <getopt.h>
#include <quelvane_report.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <vector>

#include "quelvane_host.h"
#include "text.h"

#ifndef QUELVANE_VERSION
// Turns a command line into Options, and writes the help and the bash completion from the same
// rows. parse_options builds getopt_long's tables from kRows, finds the row for each key it gets
// back and calls that row's apply, which stores the value through Parse or refuses it with a
// message. When the options are used up, check_raw, check_operands and check_combinations run in
// that order, since the last one reads the inputs the second has filled in. The first refusal ends
// the parse.
#define QUELVANE_VERSION "0"
#endif

namespace qv {

namespace {

// Whole-string integer in [lo, hi]; false for trailing junk or out of range.
bool parse_int(const char* text, long lo, long hi, long* value) {
    // strtol reads an empty text as 0 and leaves end on the terminator, which would pass the test
    // below as a valid 0.
    if (!text || !*text) return false;
    // strtol sets errno on overflow but does not clear it on success, so an old error would refuse
    // a good number.
    errno = 0;
    char* end = nullptr;
    long v = std::strtol(text, &end, 10);
    // The end test refuses '5x' and '5.0'. The caller's value is written after this line only, so
    // a refusal leaves it as it was.
    if (errno != 0 || *end != '\0' || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// Whole-string finite number in [lo, hi]; an optional unit suffix (any case) is accepted.
bool parse_number(const char* text, double lo, double hi, const char* unit, double* value) {
    // The range is inclusive at both ends, and *value is untouched on refusal.
    if (!text || !*text) return false;
    std::string t = text;
    const std::string u = ascii_lower(unit);
    // Strictly longer, so a text that is the unit alone is not cut down to nothing; 'dBTP' goes on
    // to strtod, which finds no number in it.
    if (t.size() > u.size() && ascii_lower(t.substr(t.size() - u.size())) == u) {
        // '-1 dBTP' becomes '-1 ' here and '-1' once the spaces before the unit are dropped.
        t.resize(t.size() - u.size());
        while (!t.empty() && t.back() == ' ') t.pop_back();
    }
    // A space and a unit alone end up empty here; strtod would read that as 0 with end on the
    // terminator.
    if (t.empty()) return false;
    errno = 0;
    char* end = nullptr;
    const double v = std::strtod(t.c_str(), &end);
    // strtod also accepts 'inf' and 'nan', and a NaN passes both range comparisons, so isfinite
    // has to refuse it.
    if (errno != 0 || *end != '\0' || !std::isfinite(v) || v < lo || v > hi) return false;
    *value = v;
    return true;
}

// A word that starts like a number: a sign, a digit or a point, then a digit or a point
// ("-1", "0", "-0.5", "-1dBTP"; not "-g" or "--").
bool number_like(const char* text) {
    // At most one sign is skipped: '--' leaves '-', which is no digit, and so stays an option
    // word.
    const char* t = text + (*text == '-' || *text == '+');
    // A point counts only before a digit, which is what lets './0' name a file. The casts are
    // needed because isdigit is undefined for negative char values.
    return std::isdigit(static_cast<unsigned char>(*t)) ||
           (*t == '.' && std::isdigit(static_cast<unsigned char>(t[1])));
}

}  // namespace

// The engine rates joined by ', '. bash_completion replaces exactly this separator by spaces, so a
// change here must be made there too.
std::string rate_list() {
    size_t n = 0;
    const int32_t* rates = qvh_rates(&n);
    std::string s;
    for (size_t i = 0; i < n; ++i) s += (i ? ", " : "") + std::to_string(rates[i]);
    return s;
}

// Gives the cut-off in Hz, or -1 with *err filled in. A bare number 0..6 is a level; anything else
// is taken as a frequency, with or without the unit.
int parse_low_cut(const std::string& text, std::string* err) {
    std::string t = ascii_lower(text);
    bool hz = false;
    // 'hz' alone is not longer than 2, keeps its letters and fails as a number below.
    if (t.size() > 2 && t.compare(t.size() - 2, 2, "hz") == 0) {
        // Remembered because the unit rules out the level reading: '3' means 350 Hz, but '3Hz' is
        // a frequency and out of range.
        hz = true;
        t.resize(t.size() - 2);
        while (!t.empty() && t.back() == ' ') t.pop_back();
    }
    errno = 0;
    char* end = nullptr;
    // For an empty text strtod is not called and end stays null, so the next line must test
    // t.empty() before it looks at *end.
    double v = t.empty() ? NAN : std::strtod(t.c_str(), &end);
    if (t.empty() || errno != 0 || *end != '\0' || !std::isfinite(v)) {
        *err = "low-cut '" + text + "' is not a number: give 200..500 Hz or a level 0..6";
        return -1;
    }
    // Levels and frequencies do not overlap, as the lowest frequency allowed is 200, so the size
    // of a bare number settles which one is meant.
    if (!hz && v >= 0 && v <= 6) {
        // '2.5' is refused as a level here rather than cut down to 2 by the cast below.
        if (v != std::floor(v)) {
            *err = "low-cut level '" + text + "' must be a whole number 0..6";
            return -1;
        }
        // Level 0 gives 200, level 1 gives 250 and level 6 gives 500.
        return 200 + 50 * static_cast<int>(v);
    }
    // Bare numbers between the two scales, such as 7 or 100, end up here as well.
    if (v < 200 || v > 500) {
        *err = "low-cut " + text + (hz ? "" : " Hz") +
               " is out of range: give 200..500 Hz in steps of 50, or a level 0..6";
        return -1;
    }
    // Counts 50 Hz steps above 200: 350 gives exactly 3 and is accepted, 320 gives 2.4 and goes on
    // to the search for the nearest step.
    double steps = (v - 200.0) / 50.0;
    if (steps == std::floor(steps)) return static_cast<int>(v);
    // For 320 this gives 300 and 350, at distances of 20 and 30, so the message offers 300 Hz. 325
    // is 25 from both and the message names the two. As 500 itself has already returned, above
    // does not pass 500.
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

namespace {

// Names that mean headerless 16-bit audio, as they do for sox.
bool raw_by_name(const std::string& path) {
    // A dot before the last slash belongs to a directory: 'takes.raw/talk' has no extension and is
    // not raw.
    const size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return false;
    const std::string ext = ascii_lower(path.substr(dot + 1));
    return ext == "raw" || ext == "s16" || ext == "pcm" || ext == "s16le";
}

// One parse: the settings being filled, what was given, and the first refusal.
struct Parse {
    // A reference to the caller's Options: rows write straight into it, so after a refusal it
    // holds whatever was stored up to then.
    Options& o;
    std::string& err;
    // The argument vector is kept for the --limit row, which may look at the word after its
    // option.
    int argc;
    char** argv;
    // These record that an option was seen, which its value cannot tell: -j 1 may equal the
    // default, and an empty -o would look like no -o at all.
    bool rate_given = false, channels_given = false, jobs_given = false, outdir_given = false;
    bool report_given = false, plot_given = false, trace_given = false;
    bool done = false;  // --help, --version or --list-rates printed: nothing to run

    // Returns false so that a row or a check can store its message and fail in one return
    // statement.
    bool refuse(const std::string& msg) {
        err = msg;
        return false;
    }
};

// What the bash completion offers for an option's value.
enum class Complete { kNothing, kWords, kRates, kFiles, kDirs, kWordsOrFile };

// One row of the help, and for an option everything about it: its names for getopt_long,
// its help lines, what the completion offers for its value, and how its value is checked
// and stored. A row without a name is text of the help only. In help lines "{containers}"
// stands for the known containers.
struct OptionRow {
    // Null marks a text row; the loops that need an option name must skip those rows, since their
    // letter is 0 and their apply is null.
    const char* name;   // long name, without "--"
    char letter;        // short name, 0 for none
    int arg;            // no_argument, required_argument or optional_argument
    const char* value;  // the value's name in the help ("N", "[DBTP]")
    // The last newline is required, because help_text drops the final character of an option's
    // lines and would otherwise cut a letter.
    const char* help;   // lines, each ending in '\n'
    Complete complete;
    const char* words;  // for kWords and kWordsOrFile
    // Returns false only with err set. arg is null for an option without a value and for a bare
    // optional one.
    bool (*apply)(Parse& p, const char* arg);
};

// Parses into a long first, so *out changes only on success. The ranges passed in fit an int,
// which keeps the cast exact.
bool set_int(Parse& p, const char* arg, long lo, long hi, int* out, const std::string& msg) {
    long v = 0;
    if (!parse_int(arg, lo, hi, &v)) return p.refuse(msg);
    *out = static_cast<int>(v);
    return true;
}

// A file name the run writes, and that it was given (an empty one is refused later).
bool set_name(const char* arg, std::string* name, bool* given) {
    *name = arg;
    // The assignment's value, true, doubles as the row's success; the simple flags in the table
    // use the same shorthand.
    return *given = true;
}

// arg must not be null, as it goes into a std::string; a row whose value is optional has to test
// it first.
std::string quoted(const char* what, const char* arg) {
    return std::string(what) + " '" + arg + "'";
}

constexpr int kNo = no_argument, kReq = required_argument, kOpt = optional_argument;
using C = Complete;

// The order here is the order of the help, and within one kind of value also that of the
// completion's arms. A row without a letter takes its getopt_long key from its index, so rows can
// be moved or inserted freely as long as the keys come from row_key.
const OptionRow kRows[] = {
    {nullptr, 0, 0, nullptr,
     "Usage: quelvane [options] INPUT OUTPUT      one file ('-' for stdin/stdout)\n"
     "  or:  quelvane [options] -o OUTDIR INPUT...  a batch, names kept\n"
     "  or:  quelvane --measure [options] INPUT...  report only, no audio written\n"
     "\n"
     "Makes audio louder and clearer: low-cut filter, harmonic enhancer, a peak\n"
     "compressor (a boost that bends loud material down toward -0.5 dBFS, or a\n"
     "turn-down toward a lower level) and a 2:1 RMS compressor above -6 dB.\n"
     "Prints a loudness report (EBU R128).\n"
     "\n"
     "Settings:\n",
     C::kNothing, nullptr, nullptr},
    {"gain", 'g', kReq, "N",
     "setting -9..9 (default 6). 1..9: boost quiet and\n"
     "mid-level material by N dB, loud material bent down\n"
     "toward -0.5 dBFS; -9..-1: no boost, loud passages\n"
     "turned down toward N dBFS; 0: the +1 dB curve.\n"
     "Either level is aimed at by the peak envelope frame\n"
     "by frame, not a ceiling: music peaking at 0 dBFS kept\n"
     "peaks of about -4..-1 dBFS at -9 and -2..0 at -3;\n"
     "a ceiling needs the limiter\n",
     C::kWords, "-9 -6 -3 0 3 6 9",
     [](Parse& p, const char* a) {
         // A required value is taken from the next word even when that begins with a dash, so '-g
         // -3' sets the gain to -3.
         return set_int(p, a, -9, 9, &p.o.gain,
                        quoted("gain", a) + " must be a whole number -9..9 (dB)");
     }},
    {"low-cut", 'l', kReq, "F",
     "high-pass cut-off 200..500 Hz in steps of 50 ('250' or\n"
     "'250Hz'), or a level 0..6 = 200..500 Hz (default 1 =\n"
     "250 Hz)\n",
     C::kWords, "200Hz 250Hz 300Hz 350Hz 400Hz 450Hz 500Hz",
     [](Parse& p, const char* a) {
         // parse_low_cut writes its own message into p.err, so a plain false is enough on failure.
         const int hz = parse_low_cut(a, &p.err);
         if (hz < 0) return false;
         p.o.low_cut_hz = hz;
         return true;
     }},
    {"clarity", 'c', kReq, "N", "harmonic enhancer 0..6 (default 0 = off)\n", C::kWords,
     "0 1 2 3 4 5 6",
     [](Parse& p, const char* a) {
         return set_int(p, a, 0, 6, &p.o.clarity,
                        quoted("clarity", a) + " must be a whole number 0..6");
     }},
    {"mode", 'm', kReq, "M",
     "mono | stereo | planar | bypass (default: mono for 1\n"
     "channel, stereo for 2). planar runs the engine's planar\n"
     "layout (same sound); bypass copies the audio unchanged\n",
     C::kWords, "mono stereo planar bypass",
     [](Parse& p, const char* a) {
         // Lower-cased first, so 'Stereo' and 'STEREO' are taken too.
         const std::string m = ascii_lower(a);
         if (m == "mono")
             p.o.mode = ModeChoice::kMono;
         else if (m == "stereo")
             p.o.mode = ModeChoice::kStereo;
         else if (m == "planar")
             p.o.mode = ModeChoice::kPlanar;
         else if (m == "bypass")
             p.o.mode = ModeChoice::kBypass;
         else
             return p.refuse(quoted("mode", a) + " must be mono, stereo, planar or bypass");
         return true;
     }},
    {"frame", 'F', kReq, "N",
     "samples per engine frame, both channels counted, even,\n"
     "2..8192 (default 10 ms: 960 at 48000 Hz). Mono input\n"
     "gives N/2 samples per frame\n",
     C::kNothing, nullptr,
     [](Parse& p, const char* a) {
         // The length counts the samples of both channels, so an odd one would split a stereo
         // pair: 960 is 480 pairs, and 961 is refused.
         long v = 0;
         if (!parse_int(a, 2, 8192, &v) || v % 2 != 0)
             return p.refuse(quoted("frame length", a) +
                             " must be an even number of samples 2..8192");
         p.o.frame = static_cast<int>(v);
         return true;
     }},
    {"resample", 0, kNo, nullptr,
     "run files at other rates: convert to the nearest engine\n"
     "rate and back (libsoxr)\n",
     C::kNothing, nullptr, [](Parse& p, const char*) { return p.o.resample = true; }},
    {"limit", 0, kOpt, "[DBTP]",
     "true-peak limiter after the engine, ceiling -20..0 dBTP\n"
     "(-1 when given bare): no sample and no peak\n"
     "oversampled to 192 kHz above it; 2 ms look-ahead\n"
     "(48 frames below 24 kHz), the output keeps the\n"
     "input's exact length. '--limit -2' and '--limit=-2'\n"
     "are the same: a word after --limit that reads as a\n"
     "number is its ceiling (a file named so: after '--')\n",
     C::kWordsOrFile, "-1 -2 -3",
     [](Parse& p, const char* a) {
         p.o.limit = true;
         // "--limit -1" means what "--limit=-1" does: a bare --limit takes the next word
         // as its ceiling when that word reads as a number. A file named like a number
         // comes after "--" or as "./0".
         if (!a && optind < p.argc && number_like(p.argv[optind])) a = p.argv[optind++];
         // Stepping optind past the word keeps getopt_long from reading it again as an option or
         // an operand. If a is still null here, the option was given bare and limit_dbtp keeps the
         // value it had.
         if (a && !parse_number(a, -20.0, 0.0, "dBTP", &p.o.limit_dbtp))
             return p.refuse(quoted("limit", a) +
                             " must be a ceiling of -20..0 dBTP (as --limit=-1)");
         return true;
     }},
    {nullptr, 0, 0, nullptr, "\nLoudness target:\n", C::kNothing, nullptr, nullptr},
    {"target", 0, kReq, "LUFS",
     "choose the gain step (-9..9) whose output lies closest\n"
     "to LUFS (-70..0), then trim it to within 0.2 LU: any\n"
     "attenuation; past step +9 a gain before the engine\n"
     "as far as the input's peaks allow, then, only with\n"
     "the limiter, a boost while it takes at most 6 dB.\n"
     "Reads each input several times (not stdin); -g is\n"
     "replaced, low-cut and clarity are kept\n",
     C::kNothing, nullptr,
     [](Parse& p, const char* a) {
         // Only the range is checked here; whether --target fits the inputs and the other options
         // is decided in check_combinations, once all of them are known.
         if (!parse_number(a, -70.0, 0.0, "LUFS", &p.o.target_lufs))
             return p.refuse(quoted("target", a) + " must be a loudness of -70..0 LUFS");
         return p.o.target = true;
     }},
    {"true-peak", 0, kReq, "DBTP", "with --target: the limiter at this ceiling (-20..0)\n",
     C::kNothing, nullptr,
     [](Parse& p, const char* a) {
         // Kept in a field of its own until check_combinations can compare it with --limit, which
         // may come before or after it on the command line.
         if (!parse_number(a, -20.0, 0.0, "dBTP", &p.o.true_peak_dbtp))
             return p.refuse(quoted("true peak", a) + " must be a ceiling of -20..0 dBTP");
         return p.o.true_peak = true;
     }},
    {"strict", 0, kNo, nullptr,
     "with --target: exit 3 when a target cannot be reached\n"
     "(otherwise the nearest result, a warning, exit 0)\n",
     C::kNothing, nullptr, [](Parse& p, const char*) { return p.o.strict = true; }},
    {"album", 0, kNo, nullptr,
     "with --target in a batch: one step for all files from\n"
     "their combined loudness, and a trim for each that keeps\n"
     "their loudness differences\n",
     C::kNothing, nullptr, [](Parse& p, const char*) { return p.o.album = true; }},
    {nullptr, 0, 0, nullptr, "\nInput and output:\n", C::kNothing, nullptr, nullptr},
    {"type", 't', kReq, "T",
     "force the input container ({containers}).\n"
     "'-t raw' reads headerless signed 16-bit little-endian\n",
     C::kWords, "wav flac ogg opus mp3 aiff au caf w64 rf64 raw",
     [](Parse& p, const char* a) {
         // 0 is the answer for a name that is no known container.
         if (container_from_name(a) == 0)
             return p.refuse(quoted("type", a) + " is unknown (known: " + known_containers() + ")");
         p.o.input.type = a;
         return true;
     }},
    {"rate", 'r', kReq, "HZ",
     "sample rate of raw input (one of the engine rates below);\n"
     "inputs named .raw, .s16 or .pcm are raw when it is given\n",
     C::kRates, nullptr,
     [](Parse& p, const char* a) {
         // Noted for check_raw, which accepts -r for raw input only. The range here just keeps the
         // number sensible; it does not check that the engine runs at that rate.
         p.rate_given = true;
         return set_int(p, a, 1, 1000000, &p.o.input.rate,
                        quoted("rate", a) + " must be a sample rate in Hz");
     }},
    {"channels", 'C', kReq, "N",
     "channels of raw input, 1 or 2; raw input needs it\n"
     "(capital C: -c is clarity, not channels as in sox)\n",
     C::kWords, "1 2",
     [](Parse& p, const char* a) {
         // check_raw needs to know that the count was stated, since it does not settle for a
         // default.
         p.channels_given = true;
         return set_int(p, a, 1, 2, &p.o.input.channels, quoted("channels", a) + " must be 1 or 2");
     }},
    {"output-dir", 'o', kReq, "D",
     "batch: write each INPUT to D under its own name; the\n"
     "batch ends with 'N files: N done, N failed' (not -q)\n",
     C::kDirs, nullptr,
     [](Parse& p, const char* a) {
         // An empty D is stored like any other; check_operands uses outdir_given to refuse it.
         p.o.outdir = a;
         return p.outdir_given = true;
     }},
    {"jobs", 'j', kReq, "N", "batch: process N files at once, 1..64 (default 1)\n", C::kNothing,
     nullptr,
     [](Parse& p, const char* a) {
         // Lets check_operands refuse -j outside a batch, even when N is the default 1.
         p.jobs_given = true;
         return set_int(p, a, 1, 64, &p.o.jobs,
                        quoted("jobs", a) + " must be a whole number 1..64");
     }},
    {"overwrite", 'y', kNo, nullptr, "replace an existing output (never the input)\n", C::kNothing,
     nullptr, [](Parse& p, const char*) { return p.o.overwrite = true; }},
    {"no-dither", 'D', kNo, nullptr,
     "round deeper-than-16-bit input without TPDF dither\n"
     "(dither uses a fixed seed: runs repeat exactly)\n",
     C::kNothing, nullptr,
     [](Parse& p, const char*) {
         // This row stores false, so the shorthand of the other flags would report a refusal
         // without a message.
         p.o.dither = false;
         return true;
     }},
    {"output-type", 'T', kReq, "T",
     "the output container, for stdout and for any name\n"
     "(a batch's outputs take its extension)\n",
     C::kWords, "wav flac ogg opus mp3 aiff au caf w64 rf64 raw",
     [](Parse& p, const char* a) {
         if (container_from_name(a) == 0)
             return p.refuse(quoted("output type", a) +
                             " is unknown (known: " + known_containers() + ")");
         // Stored in lower case, unlike the -t value, which is kept as typed.
         p.o.output_type = ascii_lower(a);
         return true;
     }},
    {"bitrate", 0, kReq, "KBPS",
     "MP3: constant bit rate (32..320 kbps from 32 kHz, 8..160\n"
     "from 16 kHz, 8..64 below); Opus: target bit rate\n"
     "(6..256 kbps a channel). Default: the encoder's own\n",
     C::kNothing, nullptr,
     [](Parse& p, const char* a) {
         // "192", "192k" and "192kbps" as sox and ffmpeg users write it.
         std::string t = ascii_lower(a);
         // '192kbps' loses 'bps' here and its 'k' as the unit in parse_number, which leaves 192.
         if (t.size() > 3 && t.compare(t.size() - 3, 3, "bps") == 0) t.resize(t.size() - 3);
         // One range for all encoders; the narrower limits in the help, such as 320 for MP3, are
         // not checked here.
         if (!parse_number(t.c_str(), 6.0, 512.0, "k", &p.o.bitrate_kbps))
             return p.refuse(quoted("bit rate", a) + " must be 6..512 kbps (as --bitrate 192)");
         return true;
     }},
    {nullptr, 0, 0, nullptr,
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
     "  compressors.\n",
     C::kNothing, nullptr, nullptr},
    {"measure", 0, kNo, nullptr, "report only; OUTPUT is not given\n", C::kNothing, nullptr,
     [](Parse& p, const char*) { return p.o.measure = true; }},
    {"report", 0, kReq, "FILE",
     "also write the report as JSON ('-' = stdout; an array\n"
     "for batches; null where a value is undefined)\n",
     C::kFiles, nullptr,
     [](Parse& p, const char* a) { return set_name(a, &p.o.report, &p.report_given); }},
    {"plot", 0, kReq, "FILE.svg",
     "SVG of input/output short-term loudness and both\n"
     "compressors' gain over time\n",
     C::kFiles, nullptr,
     [](Parse& p, const char* a) { return set_name(a, &p.o.plot, &p.plot_given); }},
    {"gain-trace", 0, kReq, "F",
     "CSV of both compressors' gain after every frame\n"
     "(in a batch both names get '-INPUTNAME' added)\n",
     C::kFiles, nullptr,
     [](Parse& p, const char* a) { return set_name(a, &p.o.gain_trace, &p.trace_given); }},
    {"fail-on-clip", 0, kNo, nullptr,
     "exit 3 when the output is clipped: saturated samples\n"
     "or flat runs\n",
     C::kNothing, nullptr, [](Parse& p, const char*) { return p.o.fail_on_clip = true; }},
    {"quiet", 'q', kNo, nullptr, "print nothing but errors\n", C::kNothing, nullptr,
     [](Parse& p, const char*) { return p.o.quiet = true; }},
    {"progress", 'S', kNo, nullptr, "progress bar on stderr even when it is not a terminal\n",
     C::kNothing, nullptr, [](Parse& p, const char*) { return p.o.progress = true; }},
    {nullptr, 0, 0, nullptr, "\n", C::kNothing, nullptr, nullptr},
    {"help", 'h', kNo, nullptr, "this text\n", C::kNothing, nullptr,
     [](Parse& p, const char*) {
         // Setting done ends the parse right after this row, so the operand checks are skipped and
         // '--help' works with no input. A bad option placed before it is still refused first.
         std::fputs(help_text().c_str(), stdout);
         return p.done = true;
     }},
    {"version", 'V', kNo, nullptr, "version\n", C::kNothing, nullptr,
     [](Parse& p, const char*) {
         std::printf("quelvane %s (engine of lib_Zandrel_Quelvane.so, through the host layer)\n",
                     QUELVANE_VERSION);
         return p.done = true;
     }},
    {"list-rates", 0, kNo, nullptr, "the sample rates the engine runs, one per line\n", C::kNothing,
     nullptr,
     [](Parse& p, const char*) {
         // Asks the host layer, as rate_list does, so this list and the one in the help agree.
         size_t n = 0;
         const int32_t* rates = qvh_rates(&n);
         for (size_t i = 0; i < n; ++i) std::printf("%d\n", static_cast<int>(rates[i]));
         return p.done = true;
     }},
};

// getopt_long's value for a row: its short name, or 256 and up for a long name alone.
int row_key(size_t i) { return kRows[i].letter ? kRows[i].letter : 256 + static_cast<int>(i); }

// "  -g, --gain N" or "      --limit [DBTP]": the help's left column, 22 wide.
std::string left_column(const OptionRow& r) {
    // Both beginnings are eight characters wide, so the long names line up whether or not there is
    // a letter.
    std::string s = r.letter ? std::string("  -") + r.letter + ", --" : std::string("      --");
    s += r.name;
    if (r.value) s += std::string(" ") + r.value;
    return s;
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    // The search resumes after the inserted text. Without that, replacing a newline by a newline
    // and spaces would find its own result again and not end. from must not be empty, as an empty
    // text is found at any position.
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

// The bash words of an option's names: "-g|--gain".
std::string bash_names(const OptionRow& r) {
    // The bar is the separator between patterns in a bash case arm, where this text is used.
    return (r.letter ? std::string("-") + r.letter + "|" : std::string()) + "--" + r.name;
}

}  // namespace

// Option rows are laid out in two columns and text rows are copied as they stand. The lists of
// containers and rates are asked for at run time, so they need no upkeep in the table.
std::string help_text() {
    constexpr size_t kColumn = 22;
    std::string text;
    for (const OptionRow& r : kRows) {
        if (!r.name) {
            // Text rows bring their own line breaks and indentation.
            text += r.help;
            continue;
        }
        // The test below is strict so that at least one space parts the columns: '--output-type T'
        // fills 21 characters and keeps its line, '--true-peak DBTP' fills 22 and its help starts
        // on the next one.
        std::string left = left_column(r);
        // A left column that fills the space puts the help on the next line.
        left = left.size() < kColumn ? left + std::string(kColumn - left.size(), ' ')
                                     : left + "\n" + std::string(kColumn, ' ');
        std::string lines = r.help;
        // Without this the last newline would be indented too and leave 22 stray spaces after the
        // entry; the line below puts a plain one back.
        lines.pop_back();
        text += left + replace_all(lines, "\n", "\n" + std::string(kColumn, ' ')) + "\n";
    }
    // Done over the finished text, so the placeholder works in any row.
    text = replace_all(text, "{containers}", known_containers());
    return text +
           "\n"
           "Sample rates (Hz): " +
           rate_list() +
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
           "      | aplay -f S16_LE -r 48000 -c 2\n";
}

// Builds one case arm for each group of options whose values complete alike, then the list of all
// option names, and sets both into a fixed shell function.
std::string bash_completion() {
    std::string arms, names;
    // Options whose values complete alike share one arm, in the table's order.
    const Complete kinds[] = {C::kWords,   C::kRates, C::kWordsOrFile,
                              C::kNothing, C::kDirs,  C::kFiles};
    // Marks rows already merged into an earlier row's arm, so that they do not get a second one.
    std::vector<bool> done(std::size(kRows), false);
    for (Complete kind : kinds) {
        for (size_t i = 0; i < std::size(kRows); ++i) {
            const OptionRow& r = kRows[i];
            // Options without a value get no arm: the word after one of them is an ordinary option
            // or file name.
            if (!r.name || r.arg == kNo || r.complete != kind || done[i]) continue;
            std::string pattern = bash_names(r);
            // Looking at later rows is enough, because an earlier row of this kind has already had
            // its own turn.
            for (size_t k = i + 1; k < std::size(kRows); ++k) {
                const OptionRow& s = kRows[k];
                if (!s.name || s.arg == kNo || s.complete != kind) continue;
                // --type and --output-type offer the same words and so share
                // '-t|--type|-T|--output-type'. Kinds without a word list have null words, which
                // count as equal.
                const bool same_words = !r.words || !s.words || std::strcmp(r.words, s.words) == 0;
                // Word lists are one arm each, unless two options offer the same words.
                if ((kind == C::kWords || kind == C::kWordsOrFile) && !same_words) continue;
                pattern += "|" + bash_names(s);
                done[k] = true;
            }
            // Shell commands that print the candidates one to a line.
            std::string reply;
            switch (kind) {
            case C::kWords:
                reply = "compgen -W \"" + std::string(r.words) + "\" -- \"$cur\"";
                break;
            case C::kRates:
                // compgen -W splits its list at white space, so the commas have to go.
                reply = "compgen -W \"" + replace_all(rate_list(), ", ", " ") + "\" -- \"$cur\"";
                break;
            case C::kWordsOrFile:
                // The word after --limit may be its ceiling or already the input file, so numbers
                // and file names are both offered.
                reply = "compgen -W \"" + std::string(r.words) +
                        "\" -- \"$cur\"; compgen -f -- \"$cur\"";
                break;
            case C::kDirs:
                reply = "compgen -d -- \"$cur\"";
                break;
            case C::kFiles:
                reply = "compgen -f -- \"$cur\"";
                break;
            // The reply stays empty, and the arm only returns, which keeps the script from going
            // on to its file name completion after an option such as --jobs.
            case C::kNothing:
                break;
            }
            arms += "        " + pattern + ")\n";
            // mapfile -t makes one array entry of each line, so a file name with spaces stays
            // whole.
            if (!reply.empty()) arms += "            mapfile -t COMPREPLY < <(" + reply + ")\n";
            arms += "            return ;;\n";
        }
    }
    // All named rows go in here, flags included, unlike the arms above.
    for (const OptionRow& r : kRows) {
        if (!r.name) continue;
        if (r.letter) names += std::string(names.empty() ? "" : " ") + "-" + r.letter;
        names += std::string(names.empty() ? "" : " ") + "--" + r.name;
    }
    // The script looks at the previous word first, so an option's value is completed as such even
    // when it starts with a dash, as in '-g -3'. Only then does a leading dash mean an option
    // name, and anything else a file.
    return "# bash completion for quelvane, made by quelvane_completion from the tool's option\n"
           "# table (tools/quelvane/options.cpp); a test checks that this file is what the\n"
           "# table gives.\n"
           "_quelvane() {\n"
           "    local cur=${COMP_WORDS[COMP_CWORD]}\n"
           "    local prev=${COMP_WORDS[COMP_CWORD-1]}\n"
           "    case $prev in\n" +
           arms +
           "    esac\n"
           "    if [[ $cur == -* ]]; then\n"
           "        mapfile -t COMPREPLY < <(compgen -W \"" +
           names +
           "\" -- \"$cur\")\n"
           "        return\n"
           "    fi\n"
           "    mapfile -t COMPREPLY < <(compgen -f -- \"$cur\")\n"
           "}\n"
           "complete -o filenames -o bashdefault -F _quelvane quelvane\n";
}

namespace {

// -r and -C with inputs named .raw, .s16 or .pcm make them raw without -t; raw input
// must say its rate and its channels.
bool check_raw(Parse& p, const std::vector<std::string>& pos) {
    Options& o = p.o;
    // The type is looked up by container rather than compared with 'raw', so whatever name
    // container_from_name maps to raw counts.
    bool raw = !o.input.type.empty() && container_from_name(o.input.type) == SF_FORMAT_RAW;
    // The names are consulted only when -r or -C was given and -t was not: a file named .raw is
    // not taken for raw audio without one of them, and a stated type wins over the name.
    if ((p.rate_given || p.channels_given) && !raw && o.input.type.empty() && !pos.empty()) {
        // The output, when one is named, is the last operand unless -o or --measure says
        // otherwise.
        const size_t inputs =
            o.measure || !o.outdir.empty() || pos.size() < 2 ? pos.size() : pos.size() - 1;
        // All the inputs must be raw by name, as one type holds for the whole run. With '-r 48000
        // -C 2 talk.raw loud.wav' only talk.raw is tested, because loud.wav is the output.
        bool all_raw = inputs > 0;
        for (size_t i = 0; i < inputs; ++i) all_raw = all_raw && raw_by_name(pos[i]);
        if (all_raw) {
            // Stored as if -t raw had been given, so later code has one place to look.
            o.input.type = "raw";
            raw = true;
        }
    }
    // Also reached when -t names another container or when the inputs are of mixed kinds; ignoring
    // the two options there would hide a mistake.
    if ((p.rate_given || p.channels_given) && !raw)
        return p.refuse(
            "-r and -C describe raw input; add '-t raw' (or name it .raw, .s16 or .pcm)");
    // Reached with -t raw alone, or when -C but not -r made the input raw.
    if (raw && !p.rate_given) return p.refuse("raw input needs its sample rate: add -r HZ");
    // A raw stream says nothing about its channels, and sox's "-c 1" means clarity here:
    // guessing would read mono as stereo at half speed, so the count must be stated.
    if (raw && !p.channels_given)
        return p.refuse(
            "raw input needs its channel count: add -C 1 or -C 2 (-C is channels; -c is "
            "clarity)");
    return true;
}

// The operands: inputs and the output, or inputs alone with -o or --measure.
bool check_operands(Parse& p, const std::vector<std::string>& pos) {
    Options& o = p.o;
    // Comes first, so that a command without operands gets this message rather than one about its
    // options.
    if (pos.empty()) return p.refuse("no input given; try 'quelvane --help'");
    // An empty name is never a file: refuse it rather than read it as "not given".
    for (const auto& [given, what] :
         {std::pair<bool, const char*>{p.outdir_given && o.outdir.empty(), "-o OUTDIR"},
          {p.report_given && o.report.empty(), "--report"},
          {p.plot_given && o.plot.empty(), "--plot"},
          {p.trace_given && o.gain_trace.empty(), "--gain-trace"}}) {
        // The pairs are tried in the order listed and the first empty name is the one reported.
        // After this loop an empty outdir can only mean that -o was not given.
        if (given) return p.refuse(std::string(what) + " names an empty file name");
    }
    for (size_t i = 0; i < pos.size(); ++i) {
        if (pos[i].empty()) {
            // Only the second of exactly two operands is an output, and only without -o and
            // --measure; in all other cases the empty name is called an input.
            const bool is_output = !o.measure && !p.outdir_given && pos.size() == 2 && i == 1;
            return p.refuse(std::string(is_output ? "OUTPUT" : "INPUT") + " is an empty file name");
        }
    }
    if (p.jobs_given && !p.outdir_given && !o.measure)
        return p.refuse("-j runs a batch: add -o OUTDIR (or --measure)");
    // Tested before -o, so that the two together are refused instead of being run as a batch.
    if (o.measure) {
        if (!o.outdir.empty()) return p.refuse("--measure writes no audio: drop -o");
        o.inputs = pos;
    } else if (!o.outdir.empty()) {
        // With -o the operands are all inputs, even a single one or exactly two.
        o.inputs = pos;
    } else if (pos.size() == 1) {
        return p.refuse(
            "no output given: add OUTPUT ('-' for stdout), use -o OUTDIR, or --measure");
    } else if (pos.size() > 2) {
        return p.refuse("several inputs need -o OUTDIR (or --measure)");
    } else {
        // Exactly two operands are left at this point, since none, one and more than two have been
        // refused above.
        o.inputs = {pos[0]};
        o.output = pos[1];
    }
    return true;
}

// What the options ask of each other, once the operands are known.
bool check_combinations(Parse& p) {
    Options& o = p.o;
    // One input with -o is a batch as well, so '-o out -' is refused below.
    const bool batch = o.inputs.size() > 1 || !o.outdir.empty();
    int stdin_uses = 0;
    // Only the bare '-' means stdin; a file of that name can be given as './-'.
    for (const std::string& in : o.inputs) stdin_uses += in == "-";
    if (stdin_uses > 0 && batch)
        return p.refuse("stdin ('-') can only be read as the single input");
    // In a batch o.output is not set by check_operands, so this concerns the form with one input
    // and one output.
    if (o.report == "-" && o.output == "-")
        return p.refuse("audio and --report cannot both go to stdout");
    // If several of the three were given, the message names the first in the order tested. Past
    // this line true_peak, strict and album imply a target.
    if (!o.target && (o.true_peak || o.strict || o.album))
        return p.refuse(std::string(o.true_peak ? "--true-peak"
                                    : o.strict  ? "--strict"
                                                : "--album") +
                        " goes with --target LUFS");
    if (o.target && o.measure) return p.refuse("--target writes audio: drop --measure");
    if (o.album && !batch)
        return p.refuse("--album chooses one step for a batch: give several inputs or -o OUTDIR");
    // stdin can be read once only, while --target has to run over the input again for its later
    // passes.
    if (o.target && stdin_uses > 0)
        return p.refuse("--target reads its input several times: give a file, not stdin");
    if (o.true_peak) {
        // The ceiling is the limiter's: --true-peak turns it on at that value.
        if (o.limit && o.limit_dbtp != o.true_peak_dbtp)
            return p.refuse("--limit and --true-peak name different ceilings: give one");
        // From here on the two limiter fields tell the whole story, and later code need not look
        // at true_peak to know the ceiling. Giving both options is fine when their values agree.
        o.limit = true;
        o.limit_dbtp = o.true_peak_dbtp;
    }
    // Applies with any output, so '--plot -' is refused even when nothing else goes to stdout.
    if (o.plot == "-" || o.gain_trace == "-")
        return p.refuse(
            "--plot and --gain-trace need a file name (stdout carries audio or the report)");
    return true;
}

}  // namespace

// Gives kRun when opts is complete, kDone when a row has printed its text, and kUsageError with
// *err set. opts is reset first, so nothing carries over from an earlier call, but after a usage
// error it may be partly filled and should not be run.
ParseResult parse_options(int argc, char** argv, Options* opts, std::string* err) {
    *opts = Options{};
    Parse p{*opts, *err, argc, argv};
    std::vector<struct option> longs;
    std::string shorts = ":";  // ':' first: a missing value is told apart from an unknown option
    for (size_t i = 0; i < std::size(kRows); ++i) {
        const OptionRow& r = kRows[i];
        if (!r.name) continue;
        // With a null flag pointer getopt_long returns the last field, so a short name and its
        // long name come back as the same key.
        longs.push_back({r.name, r.arg, nullptr, row_key(i)});
        // A letter gets a colon only for a required value. --limit, the one row with an optional
        // value, has no letter, so the two-colon form is not needed.
        if (r.letter) shorts += std::string(1, r.letter) + (r.arg == kReq ? ":" : "");
    }
    // getopt_long finds the end of the table by this all-zero entry.
    longs.push_back({nullptr, 0, nullptr, 0});
    optind = 0;  // full reinitialisation, so the parser can run more than once
    // Keeps getopt_long from printing messages of its own; refusals reach the caller through err
    // alone.
    opterr = 0;
    for (;;) {
        const int c = getopt_long(argc, argv, shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        if (c == ':') {
            *err = std::string("option '") + argv[optind - 1] + "' needs a value";
            return ParseResult::kUsageError;
        }
        // Keys from 256 up cannot collide with a letter. Text rows are passed over by name.
        size_t i = 0;
        while (i < std::size(kRows) && !(kRows[i].name && row_key(i) == c)) ++i;
        // getopt_long's '?' is the letter of no row, so an unknown option runs off the end of the
        // table and is refused here.
        if (i == std::size(kRows)) {
            *err = std::string("unknown option '") + argv[optind - 1] + "'; try 'quelvane --help'";
            return ParseResult::kUsageError;
        }
        // A row that returns false has already written its message to err.
        if (!kRows[i].apply(p, optarg)) return ParseResult::kUsageError;
        if (p.done) return ParseResult::kDone;
    }
    // GNU getopt_long moves operands behind the options as it goes, so 'in.wav out.wav -g 3' works
    // and the operands start at optind.
    const std::vector<std::string> pos(argv + optind, argv + argc);
    // Stops at the first refusal. check_raw has to work out for itself which operands are inputs,
    // as o.inputs is filled by check_operands, and check_combinations then counts on it.
    return check_raw(p, pos) && check_operands(p, pos) && check_combinations(p)
               ? ParseResult::kRun
               : ParseResult::kUsageError;
}

}  // namespace qv
