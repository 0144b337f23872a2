// SPDX-License-Identifier: MIT
// Batches on threads, the true-peak limiter and loudness targets, end to end on files
// made here: thread counts give the same bytes, the limiter keeps the length and the
// ceiling, the report says what each did, and the options refuse what makes no sense.
// The same on real recordings, against ffmpeg's meter, is tests/cli/real_audio.sh.
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cli_support.h"

using namespace cli;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

Json report_of(const std::string& text) {
    Json j;
    EXPECT_TRUE(parse_json(text, &j)) << "report is not JSON:\n" << text;
    return j;
}

int peak_of(const std::vector<int16_t>& s) {
    int p = 0;
    for (int16_t v : s) p = std::max(p, std::abs(static_cast<int>(v)));
    return p;
}

// Loud programme with sharp transients: the test signal pushed 12 dB into clipping.
std::vector<int16_t> loud_signal(int rate, int channels, size_t frames, uint32_t seed) {
    std::vector<int16_t> s = test_signal(rate, channels, frames, seed);
    for (int16_t& v : s) v = static_cast<int16_t>(std::clamp(v * 4, -32768, 32767));
    return s;
}

// -j 1 and -j 4 over files of several kinds write the same bytes and the same report.
TEST(CliThreads, AnyJobCountGivesTheSingleThreadedBytes) {
    ScratchDir dir;
    std::vector<std::string> inputs;
    const struct {
        const char* name;
        int format, rate, channels;
    } files[] = {
        {"a.wav", kWav16, 48000, 2},
        {"b.wav", kWav16, 44100, 1},
        {"c.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 22050, 2},
        {"d.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 16000, 2},
        {"e.wav", kWav16, 8000, 1},
        {"f.wav", kWav16, 96000, 2},
    };
    uint32_t seed = 1;
    for (const auto& f : files) {
        const size_t frames = static_cast<size_t>(f.rate) * 3 / 2 + seed * 7;
        if ((f.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_24) {
            std::vector<double> x;
            for (int16_t v : loud_signal(f.rate, f.channels, frames, seed))
                x.push_back(v / 32768.3);
            write_audio_double(dir.file(f.name), f.format, f.rate, f.channels, x);
        } else {
            write_audio16(dir.file(f.name), f.format, f.rate, f.channels,
                          loud_signal(f.rate, f.channels, frames, seed));
        }
        inputs.push_back(dir.file(f.name));
        ++seed;
    }
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--limit=-2", "-c", "3"}}) {
        std::string reports[2];
        for (int k = 0; k < 2; ++k) {
            const std::string out = dir.file(k == 0 ? "one" : "four");
            std::vector<std::string> args = {"-q", "-y", "--resample", "-j", k == 0 ? "1" : "4",
                                             "-o", out,  "--report",   "-"};
            args.insert(args.end(), extra.begin(), extra.end());
            args.insert(args.end(), inputs.begin(), inputs.end());
            ToolRun r = run_tool(args);
            ASSERT_EQ(r.code, 0) << r.err;
            reports[k] = r.out;
        }
        for (const auto& f : files) {
            SCOPED_TRACE(f.name);
            const std::string a = read_bytes(dir.file(std::string("one/") + f.name));
            EXPECT_FALSE(a.empty());
            EXPECT_TRUE(a == read_bytes(dir.file(std::string("four/") + f.name)));
        }
        // The reports name other output folders; the rest is the same.
        std::string r4 = reports[1];
        for (size_t at; (at = r4.find("/four/")) != std::string::npos;) r4.replace(at, 6, "/one/");
        EXPECT_EQ(reports[0], r4);
    }
}

// The limiter keeps the exact length at every rate and channel count, holds every sample
// under the ceiling, and reports itself; without it, the ceiling's overshoot is a warning
// that names --limit. On programme that stays under the ceiling it changes nothing.
TEST(CliLimit, HoldsTheCeilingKeepsTheLengthAndReports) {
    ScratchDir dir;
    for (int rate : {48000, 22050, 8000}) {
        for (int ch : {1, 2}) {
            for (double ceiling : {-1.0, -3.0}) {
                SCOPED_TRACE(testing::Message() << rate << " Hz, " << ch << " ch, " << ceiling);
                const size_t frames = static_cast<size_t>(rate) + 123;
                write_audio16(dir.file("in.wav"), kWav16, rate, ch,
                              loud_signal(rate, ch, frames, 5));
                const std::string lim = ceiling == -1.0 ? "--limit" : "--limit=-3dBTP";
                ToolRun r =
                    run_tool({"-y", lim, "--report", "-", dir.file("in.wav"), dir.file("o.wav")});
                ASSERT_EQ(r.code, 0) << r.err;
                EXPECT_EQ(r.err.find("--limit"), std::string::npos) << r.err;
                Audio o = read_audio16(dir.file("o.wav"));
                EXPECT_EQ(o.frames, static_cast<int64_t>(frames));
                EXPECT_LE(peak_of(o.samples),
                          static_cast<int>(32768.0 * std::pow(10.0, ceiling / 20.0)));
                Json j = report_of(r.out);
                EXPECT_TRUE(j["limiter"]["on"].b);
                EXPECT_DOUBLE_EQ(j["limiter"]["ceiling_dbtp"].num, ceiling);
                EXPECT_GT(j["limiter"]["max_reduction_db"].num, 0.5);
                EXPECT_LE(j["output_levels"]["true_peak_dbtp"].num, ceiling + 0.1);
                EXPECT_NE(r.err.find("limiter on at " +
                                     std::string(ceiling == -1.0 ? "-1.0" : "-3.0") + " dBTP"),
                          std::string::npos)
                    << r.err;

                ToolRun plain =
                    run_tool({"-y", "--report", "-", dir.file("in.wav"), dir.file("p.wav")});
                ASSERT_EQ(plain.code, 0);
                EXPECT_FALSE(report_of(plain.out)["limiter"]["on"].b);
                EXPECT_TRUE(report_of(plain.out)["limiter"]["ceiling_dbtp"].is_null());
                const size_t w = plain.err.find("warning: output peaks at");
                ASSERT_NE(w, std::string::npos) << plain.err;
                EXPECT_NE(plain.err.find("add --limit", w), std::string::npos);
                EXPECT_LT(plain.err.find('\n', w), plain.err.find("add --limit", w) + 60)
                    << "one line";
            }
        }
    }
    // Quiet programme at -9 never reaches -1 dBTP: the limiter leaves every byte.
    write_audio16(dir.file("q.wav"), kWav16, 44100, 2, test_signal(44100, 2, 30000, 9));
    ASSERT_EQ(
        run_tool({"-q", "-y", "-g", "-9", "--limit", dir.file("q.wav"), dir.file("a.wav")}).code,
        0);
    ASSERT_EQ(run_tool({"-q", "-y", "-g", "-9", dir.file("q.wav"), dir.file("b.wav")}).code, 0);
    EXPECT_TRUE(read_bytes(dir.file("a.wav")) == read_bytes(dir.file("b.wav")));
}

// "--limit -3" is "--limit=-3": the word after a bare --limit that reads as a number is
// its ceiling; any other word is the next argument.
TEST(CliLimit, ASpacedCeilingIsTheCeiling) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, loud_signal(48000, 2, 24000, 4));
    const std::string in = dir.file("in.wav");
    ASSERT_EQ(run_tool({"-q", "-y", "--limit=-3", in, dir.file("want.wav")}).code, 0);
    const std::string want = read_bytes(dir.file("want.wav"));
    const struct {
        std::vector<std::string> limit;
        double ceiling;
    } cases[] = {
        {{"--limit", "-3"}, -3.0},
        {{"--limit", "-3dBTP"}, -3.0},
        {{"--limit", "-3.0", "-g", "6"}, -3.0},
        {{"--limit", "-g", "6"}, -1.0},
        {{"--limit", "--"}, -1.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.limit[0] + " " + c.limit[1]);
        std::vector<std::string> args = {"-y", "--report", "-"};
        args.insert(args.end(), c.limit.begin(), c.limit.end());
        args.insert(args.end(), {in, dir.file("o.wav")});
        ToolRun r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_DOUBLE_EQ(report_of(r.out)["limiter"]["ceiling_dbtp"].num, c.ceiling);
        if (c.ceiling == -3.0) {
            EXPECT_TRUE(read_bytes(dir.file("o.wav")) == want);
        }
    }
}

// The shortest engine frames with the limiter, one and two sample frames (-F 2 and -F 4,
// mono and stereo): the run ends within a limit that fails the test when hit, keeps the
// exact length and holds the ceiling; without the limiter -F 2 gives the engine's bytes.
TEST(CliLimit, OneSampleFramesFinish) {
    ScratchDir dir;
    const size_t frames = 4801;
    for (int ch : {1, 2}) {
        const auto in = loud_signal(48000, ch, frames, 11);
        write_audio16(dir.file("in.wav"), kWav16, 48000, ch, in);
        for (const char* frame : {"2", "4"}) {
            for (bool limit : {true, false}) {
                SCOPED_TRACE(testing::Message()
                             << ch << " ch, -F " << frame << ", limit " << limit);
                const std::string cmd = std::string("timeout -k 5 60 '") + QUELVANE_BIN +
                                        "' -q -y -F " + frame + (limit ? " --limit '" : " '") +
                                        dir.file("in.wav") + "' '" + dir.file("o.wav") + "'";
                const int status = std::system(cmd.c_str());
                ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
                ASSERT_NE(WEXITSTATUS(status), 124) << "still running after 60 s: " << cmd;
                ASSERT_EQ(WEXITSTATUS(status), 0) << cmd;
                Audio o = read_audio16(dir.file("o.wav"));
                EXPECT_EQ(o.frames, static_cast<int64_t>(frames));
                if (limit) {
                    EXPECT_LE(peak_of(o.samples),
                              static_cast<int>(32768.0 * std::pow(10.0, -0.05)));
                } else if (frame[0] == '2') {
                    RefSettings s;
                    s.frame_length = 2;
                    s.mode = ch;
                    EXPECT_TRUE(o.samples == reference(in, ch, s));
                }
            }
        }
    }
}

TEST(CliTarget, LandsOnTheTargetOrSaysWhyNot) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000 * 4, 3));
    ToolRun r =
        run_tool({"-y", "--target", "-20", "--report", "-", dir.file("in.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    Json j = report_of(r.out);
    const Json& t = j["target"];
    EXPECT_DOUBLE_EQ(t["lufs"].num, -20.0);
    EXPECT_TRUE(t["reached"].b);
    EXPECT_TRUE(t["why_not_closer"].is_null());
    EXPECT_NEAR(t["reached_lufs"].num, -20.0, 0.2);
    EXPECT_NEAR(j["output_levels"]["integrated_lufs"].num, -20.0, 0.2);
    EXPECT_LE(t["trim_db"].num, 0.0) << "no boost without the limiter";
    EXPECT_EQ(j["settings"]["gain"].num, t["step"].num);
    EXPECT_GE(t["passes"].num, 1);
    EXPECT_LE(t["passes"].num, 6);
    EXPECT_EQ(read_audio16(dir.file("o.wav")).frames, 48000 * 4);

    // Out of reach without the limiter: the nearest result, one warning line, exit 0;
    // with --strict, exit 3 (the file is still written).
    for (bool strict : {false, true}) {
        std::vector<std::string> args = {
            "-y", "--target", "-3", "--report", "-", dir.file("in.wav"), dir.file("o.wav")};
        if (strict) args.insert(args.begin(), "--strict");
        ToolRun u = run_tool(args);
        EXPECT_EQ(u.code, strict ? 3 : 0) << u.err;
        Json ju = report_of(u.out);
        EXPECT_FALSE(ju["target"]["reached"].b);
        EXPECT_EQ(ju["target"]["step"].num, 9);
        EXPECT_NE(ju["target"]["why_not_closer"].str.find("out of reach"), std::string::npos);
        EXPECT_NE(u.err.find("warning: -3.0 LUFS is out of reach"), std::string::npos) << u.err;
        EXPECT_EQ(read_audio16(dir.file("o.wav")).frames, 48000 * 4);
    }
}

// Inputs with no integrated loudness: shorter than the meter's 400 ms block (one sample,
// less than one engine frame, 300 ms) or silent. Each is written at its length, as it
// would be at the step given, with a message that says which it is; 500 ms has a block.
TEST(CliTarget, ShortAndSilentInputsSayWhyThereIsNoLoudness) {
    ScratchDir dir;
    const struct {
        const char* name;
        size_t frames;
        bool silent;
        const char* why;  // "" when reached
    } cases[] = {
        {"one sample", 1, false, "the input lasts 0.0208 ms, less than the 400 ms block"},
        {"under one frame", 100, false, "the input lasts 2.08 ms, less than the 400 ms block"},
        {"300 ms", 14400, false, "the input lasts 300 ms, less than the 400 ms block"},
        {"silent", 48000, true, "-16.0 LUFS is out of reach: the input is silent"},
        {"500 ms", 24000, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<int16_t> in = test_signal(48000, 2, c.frames, 4);
        // The signal starts at zero; a short input must not.
        in[0] = in[1] = 8000;
        if (c.silent) std::fill(in.begin(), in.end(), int16_t{0});
        write_audio16(dir.file("in.wav"), kWav16, 48000, 2, in);
        ToolRun r = run_tool({"-y", "--target", "-16", "--true-peak", "-1", "--report", "-",
                              dir.file("in.wav"), dir.file("o.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        const Json j = report_of(r.out);
        const Json& t = j["target"];
        Audio o = read_audio16(dir.file("o.wav"));
        EXPECT_EQ(o.frames, static_cast<int64_t>(c.frames));
        EXPECT_EQ(peak_of(o.samples) == 0, c.silent) << "the output is silent only for silence";
        if (*c.why == '\0') {
            EXPECT_TRUE(t["reached"].b) << r.err;
            continue;
        }
        EXPECT_FALSE(t["reached"].b);
        EXPECT_EQ(t["step"].num, 6) << "left at the step given";
        EXPECT_NE(t["why_not_closer"].str.find(c.why), std::string::npos)
            << t["why_not_closer"].str;
        EXPECT_NE(r.err.find(c.why), std::string::npos) << r.err;
    }
}

// A negative step holds its ceiling only as a per-frame target: chosen without the
// limiter, it is said; with the limiter, the ceiling is a hard one and nothing is said.
TEST(CliTarget, ANegativeStepWithoutTheLimiterIsAWarning) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, loud_signal(48000, 2, 48000 * 2, 6));
    for (bool limiter : {false, true}) {
        SCOPED_TRACE(limiter ? "limiter" : "no limiter");
        std::vector<std::string> args = {
            "-y", "--target", "-30", "--report", "-", dir.file("in.wav"), dir.file("o.wav")};
        if (limiter) args.insert(args.begin(), {"--true-peak", "-1"});
        ToolRun r = run_tool(args);
        ASSERT_EQ(r.code, 0) << r.err;
        const Json j = report_of(r.out);
        const Json& t = j["target"];
        ASSERT_LT(t["step"].num, 0) << r.err;
        const std::string w = "warning: --target chose gain step " +
                              std::to_string(static_cast<int>(t["step"].num)) + ", whose";
        EXPECT_EQ(r.err.find(w) != std::string::npos, !limiter) << r.err;
        if (!limiter) {
            EXPECT_NE(r.err.find("not a hard ceiling: peaks can exceed it (add --true-peak"),
                      std::string::npos)
                << r.err;
        }
    }
}

TEST(CliTarget, OptionsThatMakeNoSenseAreUsageErrors) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, test_signal(48000, 2, 4800, 3));
    const std::string in = dir.file("in.wav"), out = dir.file("o.wav");
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--limit=1", in, out}, "limit '1' must be a ceiling of -20..0 dBTP"},
        {{"--limit=x", in, out}, "limit 'x'"},
        {{"--target", "-80", in, out}, "target '-80' must be a loudness of -70..0 LUFS"},
        {{"--target", "loud", in, out}, "target 'loud'"},
        {{"--true-peak", "-1", in, out}, "--true-peak goes with --target"},
        {{"--strict", in, out}, "--strict goes with --target"},
        {{"--target", "-16", "--album", in, out}, "--album chooses one step for a batch"},
        {{"--target", "-16", "-", out}, "--target reads its input several times"},
        {{"--target", "-16", "--measure", in}, "--target writes audio"},
        {{"--target", "-16", "--true-peak", "-2", "--limit=-1", in, out},
         "name different ceilings"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        ToolRun r = run_tool(c.args);
        EXPECT_EQ(r.code, 1);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
    // A FIFO cannot be read again: refused before any pass, as a processing error.
    ASSERT_EQ(mkfifo(dir.file("f.wav").c_str(), 0644), 0);
    ToolRun f = run_tool({"--target", "-16", dir.file("f.wav"), out});
    EXPECT_EQ(f.code, 2);
    EXPECT_NE(f.err.find("give a regular file, not a FIFO"), std::string::npos) << f.err;
}

}  // namespace
