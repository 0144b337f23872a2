// SPDX-License-Identifier: MIT
// The tool's measurements against known answers: integrated loudness and loudness range of
// the EBU Tech 3341 / 3342 tone sequences (1 kHz stereo sine, levels in dBFS and durations
// in seconds, synthesised here), the same report from files (measured on the reader and
// writer threads) and from pipes, the warning for float input above full scale, and what
// the plot draws.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Segments of a 1 kHz sine in both channels, phase running on across level changes. A
// stereo sine whose peak is at L dBFS measures L LUFS (the K filter's gain at 1 kHz cancels
// the -0.691 dB of the loudness formula).
std::vector<int16_t> tone_sequence(int rate, const std::vector<std::pair<double, double>>& segs) {
    std::vector<int16_t> s;
    size_t i = 0;
    for (auto [db, seconds] : segs) {
        const double amp = std::pow(10.0, db / 20.0) * 32768.0;
        const size_t n = static_cast<size_t>(std::lround(seconds * rate));
        for (size_t k = 0; k < n; ++k, ++i) {
            auto v = static_cast<int16_t>(
                std::lround(amp * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate)));
            s.push_back(v);
            s.push_back(v);
        }
    }
    return s;
}

struct ToneCase {
    const char* name;
    std::vector<std::pair<double, double>> segs;
    double integrated;  // NAN: not stated for the case
    double range;       // NAN: not stated
};

}  // namespace

// Tech 3341 cases 1-5 (integrated -23 or -33 LUFS, +-0.1 LU) and Tech 3342 cases 1-4
// (loudness range 10, 5, 20 and 15 LU; the document allows +-1 LU, a whole-window method
// on the 10 Hz grid lands within 0.1).
TEST(CliMeters, TechDocumentToneSequences) {
    const std::vector<ToneCase> cases = {
        {"3341-1", {{-23, 20}}, -23.0, 0.0},
        {"3341-2", {{-33, 20}}, -33.0, 0.0},
        {"3341-3", {{-36, 10}, {-23, 60}, {-36, 10}}, -23.0, NAN},
        {"3341-4", {{-72, 10}, {-36, 10}, {-23, 60}, {-36, 10}, {-72, 10}}, -23.0, NAN},
        {"3341-5", {{-26, 20}, {-20, 20.1}, {-26, 20}}, -23.0, NAN},
        {"3342-1", {{-20, 20}, {-30, 20}}, NAN, 10.0},
        {"3342-2", {{-20, 20}, {-15, 20}}, NAN, 5.0},
        {"3342-3", {{-40, 20}, {-20, 20}}, NAN, 20.0},
        {"3342-4", {{-50, 20}, {-35, 20}, {-20, 20}, {-35, 20}, {-50, 20}}, NAN, 15.0},
    };
    ScratchDir dir;
    std::vector<std::string> args = {"--measure", "-q", "--report", "-"};
    for (const auto& c : cases) {
        std::string path = dir.file(std::string(c.name) + ".wav");
        write_audio16(path, kWav16, 48000, 2, tone_sequence(48000, c.segs));
        args.push_back(path);
    }
    ToolRun r = run_tool(args);
    ASSERT_EQ(r.code, 0) << r.err;
    Json j;
    ASSERT_TRUE(parse_json(r.out, &j)) << r.out;
    ASSERT_EQ(j.items.size(), cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].name);
        const Json& l = j[i]["input_levels"];
        ASSERT_EQ(l["integrated_lufs"].kind, Json::kNumber);
        ASSERT_EQ(l["loudness_range_lu"].kind, Json::kNumber);
        if (!std::isnan(cases[i].integrated)) {
            EXPECT_NEAR(l["integrated_lufs"].num, cases[i].integrated, 0.1);
        }
        if (!std::isnan(cases[i].range)) {
            EXPECT_NEAR(l["loudness_range_lu"].num, cases[i].range, 0.1);
        }
    }
}

// Float input beyond full scale is clipped to 16 bits with one warning line (count and
// peak); -q silences it, the report counts it, and integer input never warns.
// A file is read, and its input measured, on a thread beside the engine, and a file is
// written, and its output measured, on another; a pipe on the engine's thread: the same
// figures, field for field, over several of the threads' blocks.
TEST(CliMeters, FilesAndPipesGiveTheSameReport) {
    ScratchDir dir;
    const auto s = tone_sequence(44100, {{-30, 2.5}, {-12, 2.0}, {-3, 1.5}, {-40, 2.5}});
    write_audio16(dir.file("in.wav"), kWav16, 44100, 2, s);
    const ToolRun files =
        run_tool({"--report", dir.file("a.json"), dir.file("in.wav"), dir.file("a.wav")});
    ASSERT_EQ(files.code, 0) << files.err;
    // A pipe in and a pipe out (the harness's own pipes would hold each other up on a
    // stream this long).
    const std::string pipes = "cat '" + dir.file("in.wav") + "' | '" + QUELVANE_BIN +
                              "' -q --report '" + dir.file("b.json") + "' - - | cat > '" +
                              dir.file("b.wav") + "'";
    ASSERT_EQ(std::system(pipes.c_str()), 0) << pipes;
    std::string want = read_bytes(dir.file("a.json"));
    const std::string got = read_bytes(dir.file("b.json"));
    Json a;
    ASSERT_TRUE(parse_json(want, &a)) << want;
    EXPECT_GT(a["input_levels"]["integrated_lufs"].num, -20);
    EXPECT_GT(a["output_levels"]["integrated_lufs"].num, -20);
    for (const auto& [from, to] :
         {std::pair<std::string, std::string>{dir.file("in.wav"), "-"}, {dir.file("a.wav"), "-"}}) {
        const std::string quoted = "\"" + from + "\"";
        ASSERT_NE(want.find(quoted), std::string::npos) << want;
        want.replace(want.find(quoted), quoted.size(), "\"" + to + "\"");
    }
    EXPECT_EQ(got, want);
}

TEST(CliMeters, ClippedFloatInputWarnsOnce) {
    ScratchDir dir;
    std::vector<double> f(4800 * 2, 0.1);
    f[100] = 1.5;  // +3.5 dBFS
    f[201] = -1.2;
    f[300] = 1.0;      // 32768 has no 16-bit code either
    f[400] = 0.99998;  // rounds to 32767: in range
    write_audio_double(dir.file("hot.wav"), SF_FORMAT_WAV | SF_FORMAT_FLOAT, 48000, 2, f);
    write_audio_int(dir.file("full24.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_24, 48000, 2,
                    std::vector<int32_t>(4800 * 2, 0x7FFFFF00));

    ToolRun r = run_tool({"--report", "-", dir.file("hot.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string line =
        dir.file("hot.wav") + ": warning: 3 samples above full scale clipped (peak +3.5 dBFS)\n";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning", r.err.find(line) + line.size()), std::string::npos)
        << "one line only";
    Json j;
    ASSERT_TRUE(parse_json(r.out, &j)) << r.out;
    EXPECT_EQ(j["clipped_input_samples"].num, 3);

    r = run_tool({"-q", "-y", dir.file("hot.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    r = run_tool({"-y", dir.file("full24.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
}

namespace {
size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}
}  // namespace

// The plot: the file's name alone in the title, the step's target as a line (and the
// limiter's ceiling when it runs), the output's peak curve, and digital silence in the
// middle of the file as a gap in every curve.
TEST(CliMeters, PlotShowsCeilingPeaksAndSilenceGaps) {
    ScratchDir dir;
    auto a = tone_sequence(48000, {{-20, 2}});
    std::vector<int16_t> in = a;
    in.insert(in.end(), 48000 * 2 * 4, 0);  // 4 s of digital silence
    in.insert(in.end(), a.begin(), a.end());
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, in);
    ToolRun r =
        run_tool({"-q", "--plot", dir.file("p.svg"), dir.file("in.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    std::string svg = read_bytes(dir.file("p.svg"));
    EXPECT_NE(svg.find(">quelvane: in.wav (gain 6"), std::string::npos);
    EXPECT_EQ(svg.find(dir.path()), std::string::npos) << "the title shows the name, not the path";
    EXPECT_NE(svg.find("step target -0.5 dBFS"), std::string::npos);
    EXPECT_EQ(count_of(svg, "class=\"ceiling\""), 1u);
    EXPECT_EQ(count_of(svg, "limiter"), 0u);
    // Two runs of audio around the silence: two polylines for each 100 ms curve.
    EXPECT_EQ(count_of(svg, "stroke=\"#d8a0a0\" stroke-width=\"1.5\""), 2u) << "output peak";
    EXPECT_EQ(count_of(svg, "stroke=\"#888888\" stroke-width=\"1.5\""), 2u) << "input loudness";
    EXPECT_EQ(count_of(svg, "stroke=\"#1f6fd0\" stroke-width=\"1.5\""), 2u) << "output loudness";

    // With the limiter on, the title names it and its ceiling is a line of its own.
    ASSERT_EQ(run_tool({"-q", "-y", "--limit", "-2", "--plot", dir.file("p.svg"),
                        dir.file("in.wav"), dir.file("o.wav")})
                  .code,
              0);
    svg = read_bytes(dir.file("p.svg"));
    EXPECT_NE(svg.find("clarity 0, limiter -2.0 dBTP)</text>"), std::string::npos) << svg;
    EXPECT_EQ(count_of(svg, "class=\"limiter-ceiling\""), 1u);
    EXPECT_NE(svg.find(">limiter -2.0 dBTP</text>"), std::string::npos);
}
