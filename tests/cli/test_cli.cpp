// SPDX-License-Identifier: MIT
// End-to-end tests of the quelvane tool: every engine rate in mono and stereo, the layouts,
// 8/16/24-bit and float input, pipes, containers, the report against libebur128, batches,
// resampling, and a table of bad inputs and options with their messages and exit codes.
#include <ebur128.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <sstream>
#include <thread>

#include "audio_in.h"
#include "cli_support.h"

using namespace cli;

namespace {

// Runs the built tool on small signals made in scratch folders and compares what it writes, prints
// and returns with values worked out here. Expected samples come from reference, which drives the
// engine in this process; loudness figures come from libebur128 directly, and clipping counts from
// samples placed by hand. The RefSettings of a test have to match the options it passes and the
// tool's defaults for those it leaves out, so a changed default shows up as a sample mismatch.
// Error cases also compare the folder before and after the run.
constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
// A rate's position here is the rate_index given to the engine, so the order matters: 44100 is 1,
// 32000 is 2 and 22050 is 4, and tests below write those numbers out.
constexpr int kRates[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};

// A macro, so that a failure is reported at the line of the calling test. The index may equal the
// length of the shorter side, hence the range checks before a value is printed, with 0 for the
// side that has ended. The arguments are evaluated again for the message of a failure, so they
// must give the same result each time; several callers pass a whole call to reference.
#define EXPECT_SAME_SAMPLES(got, want)                                           \
    do {                                                                         \
        long d_ = first_diff((got), (want));                                     \
        EXPECT_EQ(d_, -1) << "sizes " << (got).size() << "/" << (want).size()    \
                          << ", first difference at " << d_ << ": got "          \
                          << (d_ >= 0 && static_cast<size_t>(d_) < (got).size()  \
                                  ? (got)[static_cast<size_t>(d_)]               \
                                  : 0)                                           \
                          << " want "                                            \
                          << (d_ >= 0 && static_cast<size_t>(d_) < (want).size() \
                                  ? (want)[static_cast<size_t>(d_)]              \
                                  : 0);                                          \
    } while (0)

// Counts newlines, so a last line without one is not included. The count comes back as text, and
// callers compare it with "1".
std::string lines_of(const std::string& s) {
    return std::to_string(std::count(s.begin(), s.end(), '\n'));
}

// Malformed text marks the test failed but does not stop it; fields that were not parsed then read
// as null.
Json report_of(const std::string& text) {
    Json j;
    EXPECT_TRUE(parse_json(text, &j)) << "report is not JSON:\n" << text;
    return j;
}

// Direct measurement with libebur128, as the tool's report must give it.
struct Measured {
    double integrated, true_peak_db;
};
Measured measure(const std::vector<int16_t>& s, int rate, int channels) {
    ebur128_state* st =
        ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                     EBUR128_MODE_I | EBUR128_MODE_TRUE_PEAK);
    std::vector<double> d(s.size());
    // Dividing by 32768 gives the scale libebur128 expects, on which -32768 is exactly -1.0.
    for (size_t i = 0; i < s.size(); ++i) d[i] = s[i] / 32768.0;
    ebur128_add_frames_double(st, d.data(), d.size() / static_cast<size_t>(channels));
    Measured m{};
    ebur128_loudness_global(st, &m.integrated);
    double tp = 0;
    // libebur128 gives a true peak for one channel at a time, while the report has one figure for
    // the file, so the highest channel counts.
    for (int c = 0; c < channels; ++c) {
        double p = 0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &p);
        tp = std::max(tp, p);
    }
    // Amplitude to decibels: 0.1 gives -20 dB. Silence would give minus infinity, so this helper
    // suits signals that have some level.
    m.true_peak_db = 20 * std::log10(tp);
    ebur128_destroy(&st);
    return m;
}

// Puts the same value in every channel. amp is a fraction of full scale and has to stay below 1:
// 0.1 peaks at about 3277, whereas 1.0 would reach 32768, which int16_t cannot hold.
std::vector<int16_t> sine(int rate, int channels, size_t frames, double freq, double amp) {
    std::vector<int16_t> s(frames * static_cast<size_t>(channels));
    for (size_t i = 0; i < frames; ++i) {
        auto v = static_cast<int16_t>(
            std::lround(amp * 32768.0 * std::sin(2 * M_PI * freq * static_cast<double>(i) / rate)));
        for (int c = 0; c < channels; ++c)
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] = v;
    }
    return s;
}

}  // namespace

// Every engine rate, mono and stereo, with settings varied across the cases (gain 0 and
// negative gains included), default and explicit frame lengths, and a partial last frame.
TEST(CliBitExact, EveryRateMonoAndStereo) {
    // Indexed by (ri + ch) % 8, so each gain is used twice over the 16 cases, once in mono and
    // once in stereo at the neighbouring rate.
    const int gains[8] = {6, 0, -3, 9, 1, -9, 3, 5};
    // 0 means that -F is left out and the tool picks its default length. n is odd in the stereo
    // cases, so the explicit lengths 64 and 2 are tried there; 2 is the shortest frame, one time
    // point at a time.
    const int frames_opt[4] = {0, 64, 0, 2};
    ScratchDir dir;
    int n = 0;
    for (int ri = 0; ri < 8; ++ri) {
        for (int ch = 1; ch <= 2; ++ch, ++n) {
            RefSettings s;
            s.rate_index = ri;
            s.mode = ch == 1 ? 1 : 2;
            s.gain = gains[(ri + ch) % 8];
            s.low_cut = n % 7;
            s.clarity = (3 * n) % 7;
            int fopt = frames_opt[n % 4];
            // The default length is expected to be two times a hundredth of the rate, divided
            // first in integers so that it stays even: 11025 gives 110 and then 220.
            s.frame_length = fopt ? fopt : 2 * (kRates[ri] / 100);
            std::string name = std::to_string(kRates[ri]) + "-" + std::to_string(ch) + "ch";
            SCOPED_TRACE(name + " gain " + std::to_string(s.gain) + " low-cut " +
                         std::to_string(s.low_cut) + " clarity " + std::to_string(s.clarity) +
                         " frame " + std::to_string(s.frame_length));
            // About 0.3 s plus 37 time points, so that the default frames do not divide the
            // length: 48000 Hz gives 14437, which is 30 frames of 480 and 37 left over.
            size_t frames = static_cast<size_t>(kRates[ri]) * 3 / 10 + 37;
            auto in = test_signal(kRates[ri], ch, frames, static_cast<uint32_t>(n + 1));
            std::string src = dir.file(name + ".wav"), dst = dir.file(name + "-out.wav");
            write_audio16(src, kWav16, kRates[ri], ch, in);
            std::vector<std::string> args = {"-q",
                                             "-g",
                                             std::to_string(s.gain),
                                             "-l",
                                             std::to_string(s.low_cut),
                                             "-c",
                                             std::to_string(s.clarity)};
            if (fopt) args.insert(args.end(), {"-F", std::to_string(fopt)});
            args.insert(args.end(), {src, dst});
            ToolRun r = run_tool(args);
            ASSERT_EQ(r.code, 0) << r.err;
            // With -q a successful run has to leave both streams empty.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, "");
            Audio out = read_audio16(dst);
            EXPECT_EQ(out.rate, kRates[ri]);
            EXPECT_EQ(out.channels, ch);
            // The zeros that pad the last frame must not reach the file: the output is as long as
            // the input, not rounded up to whole frames.
            EXPECT_EQ(out.frames, static_cast<int64_t>(frames));
            EXPECT_SAME_SAMPLES(out.samples, reference(in, ch, s));
        }
    }
}

TEST(CliBitExact, PlanarAndBypassModes) {
    ScratchDir dir;
    auto in = test_signal(44100, 2, 20000, 7);
    write_audio16(dir.file("in.wav"), kWav16, 44100, 2, in);
    // Index 1 is 44100 Hz and 882 is its default frame of 2 * 441. The file stays interleaved in
    // planar mode: reference splits and rejoins the channels around each engine call, and the
    // tool's output has to come back interleaved too.
    RefSettings s;
    s.rate_index = 1;
    s.frame_length = 882;
    s.mode = 3;
    {
        SCOPED_TRACE("planar");
        ToolRun r = run_tool({"-q", "-m", "planar", dir.file("in.wav"), dir.file("planar.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_SAME_SAMPLES(read_audio16(dir.file("planar.wav")).samples, reference(in, 2, s));
    }
    // Bypass is compared with the input itself, not with the engine. At 16000 Hz, 3001 time points
    // are 18 default frames of 160 and 121 more, so a wrongly padded or cut tail would show. The
    // file names are reused in the second pass, which is why -y is given.
    for (int ch : {1, 2}) {
        SCOPED_TRACE("bypass, channels " + std::to_string(ch));
        auto src = test_signal(16000, ch, 3001, 8);
        write_audio16(dir.file("b.wav"), kWav16, 16000, ch, src);
        ToolRun r =
            run_tool({"-q", "-y", "-m", "bypass", dir.file("b.wav"), dir.file("b-out.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_SAME_SAMPLES(read_audio16(dir.file("b-out.wav")).samples, src);
    }
}

// Input deeper than 16 bits: -D rounds half away from zero and clips; the default adds
// TPDF dither, repeatably, and within one LSB of the plain rounding.
TEST(CliBitExact, DeepInputRoundedClippedAndDithered) {
    ScratchDir dir;
    const size_t frames = 9000;
    std::vector<double> x(frames * 2);
    std::vector<int32_t> x24(x.size());
    std::vector<int16_t> rounded(x.size());
    for (size_t i = 0; i < x.size(); ++i) {
        // The amplitudes add up to 0.9, so this signal stays below full scale, and clipping is
        // tested by the values put in by hand further down.
        double v = 0.7 * std::sin(static_cast<double>(i) * 0.013) +
                   0.2 * std::sin(static_cast<double>(i) * 0.37);
        // 24-bit grid values; some exactly halfway between two 16-bit codes.
        long q24 = std::lround(v * 8388608.0);
        // Clearing the low 8 bits and setting 0x80 lands halfway between two 16-bit codes on
        // either side of zero. 4660 becomes 4736, which is 18.5 codes, and -4660 becomes -4736,
        // which is -18.5.
        if (i % 50 == 0) q24 = (q24 & ~0xFFL) + 0x80;
        // A 24-bit grid value fits a float without loss, so the 24-bit and the float file carry
        // the same signal.
        x[i] = static_cast<double>(q24) / 8388608.0;
        x24[i] = static_cast<int32_t>(q24 * 256);
        // Adds half a code and shifts, on the magnitude, so that halves go away from zero: 4736
        // gives 4864 >> 8 = 19 and -4736 gives -19. Shifting the negative value directly would
        // turn -18.5 into -18.
        long half = q24 >= 0 ? (q24 + 128) >> 8 : -((-q24 + 128) >> 8);
        // The clamp comes before the cast, because a value that rounds up to 32768 would wrap to
        // -32768.
        rounded[i] = static_cast<int16_t>(std::min(32767L, std::max(-32768L, half)));
    }
    write_audio_int(dir.file("in24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2, x24);

    // Float beyond full scale must clip, not wrap.
    std::vector<double> xf = x;
    std::vector<int16_t> rounded_f = rounded;
    xf[10] = 1.5, rounded_f[10] = 32767;
    xf[11] = -1.5, rounded_f[11] = -32768;
    // 1.0 would be code 32768, one too many, so it clips to 32767, while -1.0 is exactly -32768.
    // The two values after it repeat the rounding of halves on float input.
    xf[12] = 1.0, rounded_f[12] = 32767;
    xf[13] = -1.0, rounded_f[13] = -32768;
    xf[14] = 100.5 / 32768.0, rounded_f[14] = 101;
    xf[15] = -100.5 / 32768.0, rounded_f[15] = -101;
    write_audio_double(dir.file("inf.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, xf);

    // The defaults of RefSettings (48000 Hz, frame 960, stereo, low cut 1, gain 6, clarity 0) are
    // what the tool uses when no option is given.
    RefSettings s;
    for (auto [name, want] : {std::pair<const char*, std::vector<int16_t>*>{"in24.wav", &rounded},
                              {"inf.wav", &rounded_f}}) {
        SCOPED_TRACE(std::string(name) + " -D");
        // Both passes write nd.wav, so the second one needs -y. The tool takes the option after
        // the file names as well.
        ToolRun r = run_tool({"-q", "-D", dir.file(name), dir.file("nd.wav"), "-y"});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_SAME_SAMPLES(read_audio16(dir.file("nd.wav")).samples, reference(*want, 2, s));
    }

    SCOPED_TRACE("24-bit dithered");
    qv::Audio16 dithered;
    std::string err;
    // Reads the file here through the tool's own reader to get the dithered samples the engine is
    // fed. They serve twice: to bound the dither against plain rounding, and as the input of
    // reference for the tool's output at the end.
    ASSERT_TRUE(qv::read_all_16(dir.file("in24.wav"), {}, true, &dithered, &err)) << err;
    EXPECT_TRUE(dithered.deep);
    size_t changed = 0;
    for (size_t i = 0; i < rounded.size(); ++i) {
        int d = dithered.samples[i] - rounded[i];
        ASSERT_LE(std::abs(d), 1) << "at " << i;
        changed += d != 0;
    }
    // The bound of one step alone would also pass with no dither at all. Of 18000 samples, more
    // than 1800 have to differ from plain rounding.
    EXPECT_GT(changed, rounded.size() / 10);
    ToolRun a = run_tool({"-q", dir.file("in24.wav"), dir.file("d1.wav")});
    ToolRun b = run_tool({"-q", dir.file("in24.wav"), dir.file("d2.wav")});
    ASSERT_EQ(a.code, 0) << a.err;
    ASSERT_EQ(b.code, 0) << b.err;
    // Compares the whole files of two separate runs, so neither the dither nor the header may
    // change from one run to the next.
    EXPECT_EQ(read_bytes(dir.file("d1.wav")), read_bytes(dir.file("d2.wav")));
    EXPECT_SAME_SAMPLES(read_audio16(dir.file("d1.wav")).samples,
                        reference(dithered.samples, 2, s));
}

// Formats of 16 bits or fewer reach the engine exactly, without dither, and outputs in
// other containers hold the same samples as WAV.
TEST(CliBitExact, ShallowFormatsAndOutputContainers) {
    ScratchDir dir;
    auto in = test_signal(32000, 2, 7000, 3);
    RefSettings s;
    // Index 2 is 32000 Hz and 640 is its default frame, so the tool needs no -F to match.
    s.rate_index = 2;
    s.frame_length = 640;
    struct Case {
        const char* name;
        int format;
    } cases[] = {{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                 {"in.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
                 {"in-u8.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_U8},
                 {"in-ulaw.au", SF_FORMAT_AU | SF_FORMAT_ULAW}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write_audio16(dir.file(c.name), c.format, 32000, 2, in);
        // The expected output starts from the file as read back, not from in: 8-bit and u-law
        // storage lose detail, so the decoded samples are what the engine really gets.
        std::vector<int16_t> decoded = read_audio16(dir.file(c.name)).samples;
        ToolRun r = run_tool({"-q", "-y", dir.file(c.name), dir.file("o.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_SAME_SAMPLES(read_audio16(dir.file("o.wav")).samples, reference(decoded, 2, s));
    }
    write_audio16(dir.file("in.wav"), kWav16, 32000, 2, in);
    // One expected result serves every container below, because each has to hold the 16-bit output
    // unchanged. No -y is passed, as each output name is new.
    std::vector<int16_t> want = reference(in, 2, s);
    for (const char* out : {"o.flac", "o.aiff", "o.au", "o.caf", "o.w64"}) {
        SCOPED_TRACE(out);
        ToolRun r = run_tool({"-q", dir.file("in.wav"), dir.file(out)});
        ASSERT_EQ(r.code, 0) << r.err;
        Audio a = read_audio16(dir.file(out));
        EXPECT_EQ(a.rate, 32000);
        EXPECT_SAME_SAMPLES(a.samples, want);
    }
}

// A setting of 0 reaches the peak compressor (the +1 dB curve) although Init hides it.
TEST(CliBitExact, GainZeroTakesEffect) {
    ScratchDir dir;
    auto in = test_signal(48000, 2, 24000, 11);
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, in);
    RefSettings s;
    s.gain = 0;
    // For gain 0, reference passes the 0 straight to the peak compressor after the normal
    // configuration, so this is the curve the tool has to reach as well.
    std::vector<int16_t> want = reference(in, 2, s);
    // Settings 0 and 1 share one curve, so both have to give the same samples.
    for (const char* g : {"0", "1"}) {
        SCOPED_TRACE(std::string("gain ") + g);
        ToolRun r = run_tool({"-q", "-y", "-g", g, dir.file("in.wav"), dir.file("o.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_SAME_SAMPLES(read_audio16(dir.file("o.wav")).samples, want);
    }
    // Guards against a test that passes because the setting has no effect: the default gain has to
    // give other samples on the same input.
    s.gain = 6;
    EXPECT_NE(first_diff(reference(in, 2, s), want), -1) << "gain 0 must differ from gain 6";
}

// Streams: raw s16le and WAV through pipes; WAV on a pipe gets a streaming header when
// the length is unknown, exact sizes when the input file tells it.
TEST(CliStreams, RawAndWavThroughPipes) {
    ScratchDir dir;
    auto in = test_signal(48000, 2, 30001, 5);
    RefSettings s;
    std::vector<int16_t> want = reference(in, 2, s);
    // Uses the samples' bytes in memory as the raw stream, which is s16le as long as the test runs
    // on a little-endian machine.
    std::string raw(reinterpret_cast<const char*>(in.data()), in.size() * 2);
    {
        SCOPED_TRACE("raw in, raw out");
        ToolRun r = run_tool({"-q", "-t", "raw", "-r", "48000", "-C", "2", "-", "-"}, raw);
        ASSERT_EQ(r.code, 0) << r.err;
        // Has to stop the test on a mismatch, since the copy below writes r.out.size() bytes into
        // a vector sized from the input.
        ASSERT_EQ(r.out.size(), raw.size());
        std::vector<int16_t> got(in.size());
        std::memcpy(got.data(), r.out.data(), r.out.size());
        EXPECT_SAME_SAMPLES(got, want);
    }
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, in);
    std::string wav = read_bytes(dir.file("in.wav"));
    {
        SCOPED_TRACE("wav in through stdin, wav out");
        ToolRun r = run_tool({"-q", "-", "-"}, wav);
        ASSERT_EQ(r.code, 0) << r.err;
        // The fixed offsets below need at least a whole 44-byte header.
        ASSERT_GE(r.out.size(), 44u);
        EXPECT_EQ(r.out.compare(0, 4, "RIFF"), 0);
        // The header on stdin gave the length, so the output states its true sizes.
        uint32_t data_size = 0;
        // In the plain 44-byte header the RIFF part takes 12 bytes and the fmt chunk 24, so the
        // data tag is at 36, its size at 40 and the samples from 44 on. 30001 stereo frames of 4
        // bytes make 120004.
        std::memcpy(&data_size, r.out.data() + 40, 4);
        EXPECT_EQ(data_size, 30001u * 4);
        std::vector<int16_t> got((r.out.size() - 44) / 2);
        std::memcpy(got.data(), r.out.data() + 44, got.size() * 2);
        EXPECT_SAME_SAMPLES(got, want);
    }
    {
        SCOPED_TRACE("wav file in, wav out to a pipe");
        ToolRun r = run_tool({"-q", dir.file("in.wav"), "-"});
        ASSERT_EQ(r.code, 0) << r.err;
        // Read back through libsndfile instead of by offsets, so the frame count checked next is
        // the one the header states.
        Audio a = read_audio16_memory(r.out);
        EXPECT_EQ(a.frames, 30001);
        EXPECT_SAME_SAMPLES(a.samples, want);
    }
}

// The report on a -20 dBFS 1 kHz tone: libebur128's own figures, and the known values.
TEST(CliReport, MatchesLibebur128OnKnownTone) {
    ScratchDir dir;
    // Five seconds are enough for the 400 ms blocks of integrated loudness and for the 3 s windows
    // of the loudness range. The amplitude of 0.1 is -20 dBFS.
    auto in = sine(48000, 2, 48000 * 5, 1000.0, 0.1);
    write_audio16(dir.file("tone.wav"), kWav16, 48000, 2, in);
    ToolRun r = run_tool({"--report", "-", dir.file("tone.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    Json j = report_of(r.out);
    Measured mi = measure(in, 48000, 2);
    // The output is measured from the written file, so the report has to describe what was really
    // saved.
    Measured mo = measure(read_audio16(dir.file("o.wav")).samples, 48000, 2);
    const Json& li = j["input_levels"];
    const Json& lo = j["output_levels"];
    // The tolerance of 0.006 is just above the 0.005 by which a figure rounded to two decimals can
    // be off.
    EXPECT_NEAR(li["integrated_lufs"].num, mi.integrated, 0.006);
    EXPECT_NEAR(li["integrated_lufs"].num, -20.0, 0.1);  // sine of both channels at -20 dBFS
    EXPECT_NEAR(li["true_peak_dbtp"].num, mi.true_peak_db, 0.006);
    EXPECT_NEAR(li["sample_peak_dbfs"].num, -20.0, 0.01);
    // A sine's RMS lies 3.01 dB below its peak, hence -23.01. The loudness measure adds the power
    // of both channels, which brings the 3.01 dB back, so the integrated figure is near -20 again.
    EXPECT_NEAR(li["rms_dbfs"].num, -23.01, 0.01);
    EXPECT_NEAR(li["loudness_range_lu"].num, 0.0, 0.1);
    EXPECT_EQ(li["full_scale_samples"].num, 0);
    EXPECT_NEAR(lo["integrated_lufs"].num, mo.integrated, 0.006);
    EXPECT_NEAR(lo["true_peak_dbtp"].num, mo.true_peak_db, 0.006);
    EXPECT_EQ(j["sample_rate"].num, 48000);
    EXPECT_EQ(j["channels"].num, 2);
    EXPECT_EQ(j["frame_length"].num, 960);
    EXPECT_EQ(j["frames"].num, 240000);
    EXPECT_NEAR(j["duration_s"].num, 5.0, 1e-9);
    EXPECT_EQ(j["settings"]["gain"].num, 6);
    // Level 1, the default, is reported in hertz: levels 0..6 cover 200..500 Hz in steps of 50, so
    // level 1 is 250.
    EXPECT_EQ(j["settings"]["low_cut_hz"].num, 250);
    EXPECT_EQ(j["ceiling"]["sample_peak_dbfs"].num, -0.5);
    EXPECT_EQ(j["ceiling"]["kind"].str, "envelope target");
    // A steady -20 dBFS tone sits on the +6 dB plateau of the default curve.
    EXPECT_NEAR(j["peak_compressor_gain"]["max_db"].num, 6.0, 0.01);
    EXPECT_LE(j["peak_compressor_gain"]["min_db"].num, j["peak_compressor_gain"]["mean_db"].num);
    EXPECT_FALSE(j["rms_compressor_gain"]["mean_db"].is_null());
    // stderr holds the table and says that the step's level is no ceiling.
    EXPECT_NE(r.err.find("integrated (LUFS)"), std::string::npos);
    EXPECT_NE(r.err.find("aims the peak envelope at -0.5 dBFS frame by frame, not a ceiling"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("true peak"), std::string::npos);
}

// A figure that cannot be computed has to be JSON null and not a number. The two files differ in
// the reason: one is too short for the loudness blocks, the other has no level to take a logarithm
// of.
TEST(CliReport, UndefinedValuesAreNull) {
    ScratchDir dir;
    // 3200 samples at 16000 Hz are 0.2 s, less than one 400 ms loudness block. The sample peak
    // needs no block and stays defined at 20 * log10(0.3), about -10.46 dBFS.
    write_audio16(dir.file("short.wav"), kWav16, 16000, 1, sine(16000, 1, 3200, 440, 0.3));
    write_audio16(dir.file("silence.wav"), kWav16, 16000, 2, std::vector<int16_t>(32000 * 2, 0));
    ToolRun r = run_tool(
        {"--measure", "-q", "--report", "-", dir.file("short.wav"), dir.file("silence.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    Json j = report_of(r.out);
    ASSERT_EQ(j.kind, Json::kArray);
    // Ends the test on a wrong count, because j[0] and j[1] below use at(), which throws when the
    // index is out of range.
    ASSERT_EQ(j.items.size(), 2u);
    {
        SCOPED_TRACE("0.2 s tone");
        const Json& li = j[0]["input_levels"];
        EXPECT_TRUE(li["integrated_lufs"].is_null());
        EXPECT_TRUE(li["loudness_range_lu"].is_null());
        EXPECT_NEAR(li["sample_peak_dbfs"].num, 20 * std::log10(0.3), 0.01);
        EXPECT_TRUE(j[0]["output"].is_null());
    }
    {
        SCOPED_TRACE("silence");
        // --measure still reports output levels, although no output is written, and silence has to
        // give null on both sides.
        for (const char* side : {"input_levels", "output_levels"}) {
            const Json& l = j[1][side];
            for (const char* k : {"integrated_lufs", "loudness_range_lu", "true_peak_dbtp",
                                  "sample_peak_dbfs", "rms_dbfs"})
                EXPECT_TRUE(l[k].is_null()) << side << "." << k;
            EXPECT_EQ(l["full_scale_samples"].num, 0);
        }
    }
    // Neither an output nor a leftover file may appear in --measure mode.
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"short.wav", "silence.wav"}));
}

// The per-frame gains of the trace are the compressors' records after each frame.
TEST(CliReport, GainTraceAndPlot) {
    ScratchDir dir;
    auto in = test_signal(22050, 2, 22050, 9);
    write_audio16(dir.file("in.wav"), kWav16, 22050, 2, in);
    ToolRun r = run_tool({"-q", "--gain-trace", dir.file("g.csv"), "--plot", dir.file("p.svg"),
                          dir.file("in.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    RefSettings s;
    // Index 4 is 22050 Hz, and 440 is its default frame, 220 time points.
    s.rate_index = 4;
    s.frame_length = 440;
    std::vector<std::pair<int, int>> gains;
    // Called for the gains alone, so the returned samples are dropped.
    reference(in, 2, s, &gains);
    std::string csv = read_bytes(dir.file("g.csv"));
    std::istringstream lines(csv);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "frame,end_s,peak_gain_q11,peak_gain_db,rms_gain_q15,rms_gain_db");
    size_t k = 0;
    while (std::getline(lines, line)) {
        // Comes before the index is used: a trace with too many rows ends the test instead of
        // reading past gains.
        ASSERT_LT(k, gains.size());
        unsigned long frame = 0;
        double t = 0, pdb = 0, rdb = 0;
        int pq = 0, rq = 0;
        // All six columns have to parse. The integer gains are then compared exactly, while the
        // time and decibel columns are only read.
        ASSERT_EQ(
            std::sscanf(line.c_str(), "%lu,%lf,%d,%lf,%d,%lf", &frame, &t, &pq, &pdb, &rq, &rdb), 6)
            << line;
        // The trace numbers frames from 1, while k counts from 0.
        EXPECT_EQ(frame, k + 1);
        EXPECT_EQ(pq, gains[k].first) << "frame " << k;
        EXPECT_EQ(rq, gains[k].second) << "frame " << k;
        ++k;
    }
    EXPECT_EQ(k, gains.size());  // 100 full frames of 220 pairs and the partial last one
    EXPECT_EQ(k, 101u);
    std::string svg = read_bytes(dir.file("p.svg"));
    // rfind with position 0 can match at the very start only, so this means "begins with".
    EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
    EXPECT_NE(svg.find("<svg"), std::string::npos);
    EXPECT_NE(svg.find("</svg>"), std::string::npos);
    EXPECT_NE(svg.find("<polyline"), std::string::npos);
    EXPECT_EQ(svg.find("href"), std::string::npos) << "the plot must be self-contained";
    // Float input takes the streamed path, whose last frame the limiter's flush completes;
    // with 40-pair frames (10 real pairs in the last) the flush's 57 pairs of zeros run one
    // frame of zeros alone too. The same trace: the padded last frame once, not that one.
    std::vector<double> xf(in.size());
    for (size_t i = 0; i < in.size(); ++i) xf[i] = in[i] / 32768.0;
    // Multiples of 1/32768 fit a float exactly, so with -D the run on this file gets the same
    // 16-bit samples as the integer one, and the two traces can be compared byte for byte.
    write_audio_double(dir.file("f.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 22050, 2, xf);
    ToolRun i16 = run_tool({"-q", "-F", "80", "--gain-trace", dir.file("g80.csv"),
                            dir.file("in.wav"), dir.file("o80.wav")});
    ToolRun f = run_tool({"-q", "-F", "80", "-D", "--limit", "--gain-trace", dir.file("gf.csv"),
                          dir.file("f.wav"), dir.file("of.wav")});
    ASSERT_EQ(i16.code, 0) << i16.err;
    ASSERT_EQ(f.code, 0) << f.err;
    const std::string want = read_bytes(dir.file("g80.csv"));
    EXPECT_EQ(std::count(want.begin(), want.end(), '\n'), 1 + 552);  // 551 frames and the last
    EXPECT_EQ(read_bytes(dir.file("gf.csv")), want);
}

// Batches: names kept, one bad file reported while the rest run, exit code 2, JSON array.
TEST(CliBatch, ParallelJobsWithOneBadFile) {
    ScratchDir dir;
    std::vector<std::string> names = {"a.wav", "b.flac", "bad.wav", "c.wav"};
    // The index is also the seed, so each file has its own signal, and results mixed up between
    // parallel jobs would show in the comparison below.
    for (size_t i = 0; i < names.size(); ++i) {
        if (names[i] == "bad.wav") {
            write_bytes(dir.file("bad.wav"), "RIFF....WAVEjunkjunkjunk");
            continue;
        }
        int fmt = names[i] == "b.flac" ? (SF_FORMAT_FLAC | SF_FORMAT_PCM_16) : kWav16;
        write_audio16(dir.file(names[i]), fmt, 48000, 2,
                      test_signal(48000, 2, 5000, static_cast<uint32_t>(i)));
    }
    std::vector<std::string> args = {"-q", "-j", "3", "-o", dir.file("out"), "--report", "-"};
    for (const std::string& n : names) args.push_back(dir.file(n));
    ToolRun r = run_tool(args);
    // One failed file makes the whole batch end with 2, even though the other three are written.
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("bad.wav"), std::string::npos) << r.err;
    EXPECT_EQ(lines_of(r.err), "1") << r.err;
    Json j = report_of(r.out);
    // The array keeps the order of the command line and has an entry for the failed file too, so
    // j[i] belongs to names[i] whichever job finishes first.
    ASSERT_EQ(j.items.size(), 4u);
    RefSettings s;
    for (size_t i = 0; i < names.size(); ++i) {
        SCOPED_TRACE(names[i]);
        EXPECT_EQ(j[i]["input"].str, dir.file(names[i]));
        if (names[i] == "bad.wav") {
            EXPECT_NE(j[i]["error"].str.find("bad.wav"), std::string::npos);
            continue;
        }
        EXPECT_TRUE(j[i]["error"].is_null());
        // Makes the signal again from the same seed instead of reading the file; the FLAC input
        // holds the same 16-bit samples, so one rule covers both types.
        auto want = reference(test_signal(48000, 2, 5000, static_cast<uint32_t>(i)), 2, s);
        EXPECT_SAME_SAMPLES(read_audio16(dir.file("out/" + names[i])).samples, want);
    }
    ScratchDir empty;
    // Collects the outputs that exist, in order: the bad file must not have left one under its
    // name.
    EXPECT_EQ(std::vector<std::string>({"a.wav", "b.flac", "c.wav"}), [&] {
        std::vector<std::string> v;
        for (auto& n : std::vector<std::string>{"a.wav", "b.flac", "bad.wav", "c.wav"})
            if (access(dir.file("out/" + n).c_str(), F_OK) == 0) v.push_back(n);
        return v;
    }());
}

// Every batch ends with one line that says how it ended (not with -q), and "-o dir/"
// names its outputs "dir/x.wav" in messages and in the report.
TEST(CliBatch, EndsWithASummaryAndJoinsPathsCleanly) {
    ScratchDir dir;
    for (const char* n : {"a.wav", "b.wav", "c.wav"})
        write_audio16(dir.file(n), kWav16, 48000, 2, test_signal(48000, 2, 4800, 2));
    write_bytes(dir.file("bad1.wav"), "RIFF....WAVEjunk");
    write_bytes(dir.file("bad2.wav"), "not audio");
    // One job and three jobs have to print the same summary, with the failed files in the order of
    // the command line.
    for (const char* jobs : {"1", "3"}) {
        SCOPED_TRACE(std::string("-j ") + jobs);
        // Ends in two slashes on purpose. The scratch path has none doubled, so any "//" in a
        // message comes from joining this folder and a file name.
        const std::string out = dir.file(std::string("out") + jobs) + "//";
        ToolRun r = run_tool({"-j", jobs, "-o", out, "--report", "-", dir.file("a.wav"),
                              dir.file("bad1.wav"), dir.file("b.wav"), dir.file("bad2.wav"),
                              dir.file("c.wav")});
        EXPECT_EQ(r.code, 2);
        // Finds the start of the last line. Searching from size() - 2 skips the closing newline,
        // so the match is the one that ends the line before. With a single line rfind gives npos,
        // and npos + 1 wraps to 0, which takes the whole text.
        const std::string last = r.err.substr(r.err.rfind('\n', r.err.size() - 2) + 1);
        EXPECT_EQ(last, "quelvane: 5 files: 3 done, 2 failed: " + dir.file("bad1.wav") + ", " +
                            dir.file("bad2.wav") + "\n")
            << r.err;
        EXPECT_EQ(r.err.find("//"), std::string::npos) << r.err;
        Json j = report_of(r.out);
        ASSERT_EQ(j.items.size(), 5u);
        EXPECT_EQ(j[0]["output"].str, dir.file(std::string("out") + jobs + "/a.wav"));
        // Writes a.wav into the folder of the run before, hence -y. With -q even the summary has
        // to stay away.
        ToolRun q = run_tool({"-q", "-y", "-j", jobs, "-o", out, dir.file("a.wav")});
        EXPECT_EQ(q.code, 0);
        EXPECT_EQ(q.err, "");
    }
}

// Rates the engine lacks run through libsoxr and come back at their own rate and length.
TEST(CliResample, OtherRatesComeBackAtTheirRateAndLength) {
    ScratchDir dir;
    // In each pair the second number is the engine rate expected in the report, here the one
    // nearest to the file's: 12000 Hz goes down to 11025 and 6000 Hz goes up to 8000.
    for (auto [rate, engine] : {std::pair<int, int>{96000, 48000}, {12000, 11025}, {6000, 8000}}) {
        SCOPED_TRACE(rate);
        // Half a second and 13 more, an odd count for each rate. 48013 frames at 96000 Hz would be
        // 24006.5 at 48000 Hz, so the exact length cannot come back from the ratio alone.
        size_t frames = static_cast<size_t>(rate) / 2 + 13;
        write_audio16(dir.file("in.wav"), kWav16, rate, 2, sine(rate, 2, frames, 440, 0.2));
        ToolRun r = run_tool(
            {"-y", "-q", "--resample", "--report", "-", dir.file("in.wav"), dir.file("o.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        Json j = report_of(r.out);
        EXPECT_EQ(j["engine_rate"].num, engine);
        EXPECT_TRUE(j["resampled"].b);
        Audio a = read_audio16(dir.file("o.wav"));
        EXPECT_EQ(a.rate, rate);
        EXPECT_EQ(a.frames, static_cast<int64_t>(frames));
        // A 440 Hz tone at -14 dBFS survives the trip at a sensible level.
        EXPECT_GT(j["output_levels"]["sample_peak_dbfs"].num, -20.0);
    }
}

// Clipping counts on a fixture whose runs are placed by hand, read in bypass (output =
// input): saturated samples are those at +32763/-32764 or beyond, where the engine's output
// saturates; a flat run is 3 or more equal samples in a row in one channel at half scale
// or above, counted once even across the reader's blocks (16320 frames) and at the end.
TEST(CliReport, CountsSaturatedSamplesAndFlatRuns) {
    ScratchDir dir;
    const size_t frames = 20000;
    // The background filled in below stays within -100..99, far under half scale, and neighbours
    // in one channel differ by 37 or 163. Only the values placed by put can therefore count.
    std::vector<int16_t> s(2 * frames);
    // Background: never two equal neighbours.
    for (size_t i = 0; i < frames; ++i)
        for (size_t c = 0; c < 2; ++c)
            s[2 * i + c] = static_cast<int16_t>(static_cast<int>((i * 37 + c) % 200) - 100);
    // Overwrites n frames of channel c from frame `from` on and leaves the other channel alone.
    auto put = [&](size_t c, size_t from, size_t n, int16_t v) {
        for (size_t i = from; i < from + n; ++i) s[2 * i + c] = v;
    };
    put(0, 100, 3, 20000);         // a run of 3: counted
    put(0, 200, 2, 30000);         // 2: not a run
    put(0, 300, 4, 10000);         // below half scale: not counted
    put(0, 400, 1, 32763);         // saturated
    // Covers frames 16318 to 16322, so two samples lie before the boundary at 16320 and three
    // after it.
    put(0, 16318, 5, -32768);      // across a block boundary: 1 run, 5 saturated, 5 full scale
    put(1, 500, 4, -20000);        // counted
    put(1, 600, 1, -32764);        // saturated
    put(1, 601, 1, 32762);         // not
    put(1, frames - 3, 3, 16384);  // open at the end: counted
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, s);
    ToolRun r = run_tool(
        {"-m", "bypass", "--fail-on-clip", "--report", "-", dir.file("in.wav"), dir.file("o.wav")});
    // 3 is the exit code for clipped output under --fail-on-clip. Without that code the counts
    // would be a matter of the report alone.
    EXPECT_EQ(r.code, 3) << r.err;
    Json j = report_of(r.out);
    for (const char* side : {"input_levels", "output_levels"}) {
        SCOPED_TRACE(side);
        // Seven saturated samples: 32763, the five at -32768, and -32764. The four runs are those
        // of 3, 5, 4 and 3 samples, the last at exactly half scale, 16384; the longest has 5.
        EXPECT_EQ(j[side]["saturated_samples"].num, 7);
        EXPECT_EQ(j[side]["full_scale_samples"].num, 5);
        EXPECT_EQ(j[side]["flat_runs"].num, 4);
        EXPECT_EQ(j[side]["longest_flat_run"].num, 5);
    }
    // The two columns are input and output, equal in bypass. The spacing is part of the expected
    // text, so a change to the table layout has to be made here too.
    EXPECT_NE(r.err.find("  saturated samples           7         7\n"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("  flat runs                   4         4\n"), std::string::npos);
    EXPECT_NE(r.err.find("quelvane: output clipped: 7 samples at the engine's saturation level "
                         "(+32763/-32764 or beyond), 4 flat runs (--fail-on-clip)"),
              std::string::npos)
        << r.err;
}

// --fail-on-clip reads what the engine does: it never reaches full scale, but it flat-tops
// where it saturates, and a square wave through the defaults comes out cut flat.
TEST(CliExit, FailOnClip) {
    ScratchDir dir;
    std::vector<int16_t> square(16000);
    // Changes sign every 40 samples, a 200 Hz square wave at 16000 Hz whose half periods are flat
    // runs of 40.
    for (size_t i = 0; i < square.size(); ++i) square[i] = (i / 40) % 2 ? 32767 : -32768;
    write_audio16(dir.file("sq.wav"), kWav16, 16000, 1, square);
    // In bypass the input's own flat tops reach the output; with the defaults the flat runs have
    // to come from the engine's processing.
    for (const std::vector<std::string>& mode :
         {std::vector<std::string>{"-m", "bypass"}, std::vector<std::string>{}}) {
        SCOPED_TRACE(mode.empty() ? "defaults" : "bypass");
        std::vector<std::string> args = {"-y", "--report", "-", "--fail-on-clip"};
        args.insert(args.end(), mode.begin(), mode.end());
        args.insert(args.end(), {dir.file("sq.wav"), dir.file("o.wav")});
        ToolRun r = run_tool(args);
        EXPECT_EQ(r.code, 3) << r.err;
        // The exit code reports the clipping but does not cancel the output: all 16000 frames are
        // still written.
        EXPECT_TRUE(read_audio16(dir.file("o.wav")).frames == 16000);
        EXPECT_GT(report_of(r.out)["output_levels"]["flat_runs"].num, 0) << r.out;
    }
    write_audio16(dir.file("quiet.wav"), kWav16, 16000, 1, sine(16000, 1, 16000, 300, 0.1));
    // A tone at -20 dBFS stays below half scale after the default gain of about 6 dB, so nothing
    // counts as saturated or flat and the code is 0.
    ToolRun q = run_tool({"-q", "--fail-on-clip", dir.file("quiet.wav"), dir.file("q.wav")});
    EXPECT_EQ(q.code, 0) << q.err;
}

// Bad inputs and options: the message, the exit code, no file left behind, input untouched.
TEST(CliErrors, TableOfBadInputsAndOptions) {
    // One row is one command line. The message fragments are looked for one by one, so the wording
    // around them may change, but the exit code is exact: an odd frame length gives 1, a truncated
    // file 2.
    struct Case {
        const char* name;
        std::vector<std::string> args;  // "@" prefix: a file in the scratch folder
        int code;
        std::vector<const char*> message;  // all must appear in the one stderr line
    };
    const Case cases[] = {
        {"unsupported rate",
         {"@r96k.wav", "@out.wav"},
         2,
         {"r96k.wav", "96000 Hz is not supported",
          "48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000", "--resample"}},
        {"three channels", {"@three.wav", "@out.wav"}, 2, {"three.wav", "3 channels"}},
        {"missing file", {"@nothere.wav", "@out.wav"}, 2, {"nothere.wav", "No such file"}},
        {"unreadable (a folder)", {"@folder", "@out.wav"}, 2, {"folder", "directory"}},
        {"truncated header", {"@truncated.wav", "@out.wav"}, 2, {"truncated.wav", "cannot read"}},
        {"corrupt file", {"@corrupt.wav", "@out.wav"}, 2, {"corrupt.wav", "cannot read"}},
        {"existing output", {"@in.wav", "@exists.wav"}, 2, {"exists.wav", "-y"}},
        {"output is the input", {"-y", "@in.wav", "@in.wav"}, 1, {"in.wav", "is the input"}},
        {"output is a link to the input",
         {"-y", "@in.wav", "@link.wav"},
         1,
         {"link.wav", "is the input"}},
        {"output type unknown", {"@in.wav", "@out.xyz"}, 1, {"out.xyz", "extension"}},
        {"mono mode on stereo", {"-m", "mono", "@in.wav", "@out.wav"}, 2, {"in.wav", "mono"}},
        {"gain too high", {"-g", "10", "@in.wav", "@out.wav"}, 1, {"gain '10'", "-9..9"}},
        {"gain not a number", {"-g", "6dB", "@in.wav", "@out.wav"}, 1, {"gain", "-9..9"}},
        {"clarity too high", {"-c", "7", "@in.wav", "@out.wav"}, 1, {"clarity", "0..6"}},
        {"low-cut between steps",
         {"-l", "260", "@in.wav", "@out.wav"},
         1,
         {"260", "nearest is 250 Hz"}},
        {"low-cut halfway", {"-l", "275Hz", "@in.wav", "@out.wav"}, 1, {"275", "250 or 300 Hz"}},
        {"low-cut out of range", {"-l", "600", "@in.wav", "@out.wav"}, 1, {"600", "200..500"}},
        {"low-cut level too high", {"-l", "7", "@in.wav", "@out.wav"}, 1, {"7", "0..6"}},
        {"odd frame", {"-F", "961", "@in.wav", "@out.wav"}, 1, {"961", "even", "2..8192"}},
        {"frame too long", {"-F", "8194", "@in.wav", "@out.wav"}, 1, {"8194", "2..8192"}},
        {"bad mode",
         {"-m", "quad", "@in.wav", "@out.wav"},
         1,
         {"quad", "mono, stereo, planar or bypass"}},
        {"unknown option", {"--louder", "@in.wav", "@out.wav"}, 1, {"--louder"}},
        {"raw without rate", {"-t", "raw", "-C", "2", "-", "@out.wav"}, 1, {"-r"}},
        // sox's "-c 1" is clarity here: without -C the channel count is not guessed.
        {"raw with sox's -c 1",
         {"-t", "raw", "-r", "48000", "-c", "1", "-", "@out.raw"},
         1,
         {"channel count", "-C 1 or -C 2", "-c is clarity"}},
        {"raw named .raw without -C", {"-r", "48000", "@in.raw", "@out.wav"}, 1, {"-C"}},
        {"limit below range, spaced", {"--limit", "-30", "@in.wav", "@out.wav"}, 1, {"-30"}},
        {"raw with 3 channels",
         {"-t", "raw", "-r", "8000", "-C", "3", "-", "@out.wav"},
         1,
         {"channels", "1 or 2"}},
        {"no output", {"@in.wav"}, 1, {"no output"}},
        {"jobs zero", {"-j", "0", "-o", "@outdir", "@in.wav"}, 1, {"jobs", "1..64"}},
    };
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, test_signal(48000, 2, 4800, 1));
    write_audio16(dir.file("r96k.wav"), kWav16, 96000, 2, test_signal(96000, 2, 4800, 1));
    write_audio16(dir.file("three.wav"), kWav16, 48000, 3, std::vector<int16_t>(3 * 4800, 100));
    std::string whole = read_bytes(dir.file("in.wav"));
    // In the plain header the fmt fields take bytes 20 to 35, so a cut at 30 ends in the middle of
    // them.
    write_bytes(dir.file("truncated.wav"), whole.substr(0, 30));
    write_bytes(dir.file("corrupt.wav"), std::string(4000, '\x5a'));
    write_bytes(dir.file("exists.wav"), "keep me");
    mkdir(dir.file("folder").c_str(), 0755);
    // A hard link is the same file under a second name, so comparing path names is not enough to
    // notice that the output would overwrite the input.
    ASSERT_EQ(link(dir.file("in.wav").c_str(), dir.file("link.wav").c_str()), 0);
    // Taken once, after all the files are made and before the first case. Every row is checked
    // against the same state, so a row must not change anything for the rows after it.
    std::vector<std::string> before = dir.list();
    std::map<std::string, std::string> contents;
    for (const std::string& n : before)
        if (n != "folder") contents[n] = read_bytes(dir.file(n));

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        // "@out.wav" becomes a path in the scratch folder; options, values and "-" pass through as
        // they are.
        for (const std::string& a : c.args) args.push_back(a[0] == '@' ? dir.file(a.substr(1)) : a);
        ToolRun r = run_tool(args, "");
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(lines_of(r.err), "1") << r.err;
        // Every message has to begin with the program's name; rfind from position 0 looks at the
        // start only.
        EXPECT_EQ(r.err.rfind("quelvane: ", 0), 0u) << r.err;
        for (const char* m : c.message)
            EXPECT_NE(r.err.find(m), std::string::npos) << "missing '" << m << "' in: " << r.err;
        // list includes hidden files, so a temporary file left beside the output would show here
        // as well.
        EXPECT_EQ(dir.list(), before) << "a file was left behind or removed";
        for (const auto& [n, bytes] : contents)
            EXPECT_EQ(read_bytes(dir.file(n)), bytes) << n << " changed";
    }
}

// An interrupted run leaves neither the output nor its temporary file behind.
TEST(CliErrors, SignalRemovesTemporaryFile) {
    for (int sig : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        // The parent keeps the write end open until the child is gone, so the tool waits for more
        // input and does not see end of file.
        int in[2];
        ASSERT_EQ(pipe(in), 0);
        pid_t pid = fork();
        if (pid == 0) {
            dup2(in[0], 0);
            close(in[0]);
            close(in[1]);
            int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            // execl takes a variable argument list, so the null that ends it has to be a char
            // pointer by type. The path string lives until exec replaces the process.
            execl(QUELVANE_BIN, QUELVANE_BIN, "-q", "-t", "raw", "-r", "8000", "-C", "2", "-",
                  (dir.path() + "/out.wav").c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(in[0]);
        // 16000 bytes are 4000 stereo frames, half a second at 8000 Hz. That fits the default pipe
        // buffer on Linux, so the write need not wait for the tool to read.
        std::vector<char> chunk(16000, 1);
        ASSERT_EQ(write(in[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        // Wait for the temporary file, then interrupt while the tool waits for more input.
        for (int i = 0; i < 200 && dir.list().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The loop above gives up after 200 waits of 10 ms, about 2 s, and the test then stops
        // here. Exactly one entry means that out.wav itself does not exist yet while the tool is
        // working.
        ASSERT_EQ(dir.list().size(), 1u);
        // The temporary file is hidden and lies beside the output, with the output's name in its
        // own.
        EXPECT_EQ(dir.list()[0].rfind(".out.wav.quelvane-", 0), 0u) << dir.list()[0];
        kill(pid, sig);
        int status = 0;
        // The wait comes before in[1] is closed, so it is the signal that ends the tool and not
        // the end of its input.
        waitpid(pid, &status, 0);
        close(in[1]);
        // The tool has to die from the signal after cleaning up, not exit with a code of its own,
        // so that a calling shell can tell it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(dir.list(), std::vector<std::string>{});
    }
}

// These calls need no audio file, so no scratch folder is made. Help, version and rates go to
// stdout with code 0, while a call without arguments counts as a usage error.
TEST(CliHelp, HelpVersionAndRates) {
    ToolRun h = run_tool({"--help"});
    EXPECT_EQ(h.code, 0);
    // Fragments that the help text has to hold, mainly ranges and option names. A range changed in
    // the tool has to be changed here too.
    for (const char* m :
         {"-9..9",          "200..500 Hz",    "level 0..6",       "0..6",      "2..8192",
          "dBFS",           "--resample",     "--measure",        "--report",  "--plot",
          "--gain-trace",   "--fail-on-clip", "-j, --jobs",       "Examples:", "Exit status",
          "--limit [DBTP]", "--target LUFS",  "--true-peak DBTP", "--strict",  "--album",
          "with --strict"})
        EXPECT_NE(h.out.find(m), std::string::npos) << m;
    ToolRun v = run_tool({"-V"});
    EXPECT_EQ(v.code, 0);
    EXPECT_EQ(v.out.rfind("quelvane ", 0), 0u);
    ToolRun l = run_tool({"--list-rates"});
    EXPECT_EQ(l.code, 0);
    // The same rates in the same order as kRates, one on each line and nothing else, so that a
    // script can read the list.
    EXPECT_EQ(l.out, "48000\n44100\n32000\n24000\n22050\n16000\n11025\n8000\n");
    ToolRun none = run_tool({});
    EXPECT_EQ(none.code, 1);
}
