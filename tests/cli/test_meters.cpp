// SPDX-License-Identifier: MIT
// The tool's measurements against known answers: integrated loudness and loudness range of
// the EBU Tech 3341 / 3342 tone sequences (1 kHz stereo sine, levels in dBFS and durations
// in seconds, synthesised here), the warning for float input above full scale, and what
// the plot draws.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <sndfile.h>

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
            auto v = static_cast<int16_t>(std::lround(amp * std::sin(2 * M_PI * 1000.0 * static_cast<double>(i) / rate)));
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
