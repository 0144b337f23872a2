// SPDX-License-Identifier: MIT
// The demonstration: the built-in sample lies at broadcast-like levels with a passage too
// quiet for a phone's loudspeaker, and scripts/demo's run (the defaults, --limit) lifts
// that passage and holds the -1 dBTP ceiling. Both sides are measured with ffmpeg's
// ebur128 filter (true peak on), as a user would check them, and the report must say the
// same.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

struct R128 {
    double integrated = 0, true_peak = 0;
    bool ok = false;
};

// ffmpeg's integrated loudness and true peak of [from, to) s of a file, from the filter's
// summary (one decimal, as ffmpeg prints it).
R128 ffmpeg_r128(const std::string& path, double from, double to) {
    char trim[96];
    std::snprintf(trim, sizeof trim, "atrim=%g:%g,", from, to);
    const std::string cmd = "ffmpeg -nostdin -hide_banner -nostats -i '" + path + "' -af " + trim +
                            "ebur128=peak=true -f null - 2>&1";
    R128 r;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return r;
    char line[512];
    bool summary = false, have_i = false, have_tp = false;
    while (std::fgets(line, sizeof line, p)) {
        const std::string l = line;
        if (l.find("Summary:") != std::string::npos) summary = true;
        if (!summary) continue;
        if (l.find(" I:") != std::string::npos)
            have_i = std::sscanf(l.c_str(), " I: %lf", &r.integrated) == 1;
        if (l.find(" Peak:") != std::string::npos)
            have_tp = std::sscanf(l.c_str(), " Peak: %lf", &r.true_peak) == 1;
    }
    r.ok = pclose(p) == 0 && have_i && have_tp;
    return r;
}

Json report_of(const std::string& text) {
    Json j;
    EXPECT_TRUE(parse_json(text, &j)) << "report is not JSON:\n" << text;
    return j;
}

}  // namespace

TEST(CliDemo, SampleIsBroadcastLikeAndTheDemoLiftsItUnderTheCeiling) {
    ASSERT_EQ(std::system("command -v ffmpeg >/dev/null"), 0)
        << "ffmpeg measures the demonstration: install it with scripts/deps interop";
    ScratchDir dir;
    const std::string in = dir.file("s.wav"), out = dir.file("o.wav");
    ASSERT_EQ(std::system((std::string(QUELVANE_SAMPLE_BIN) + " " + in).c_str()), 0);

    // The parts and the whole as ffmpeg measures them: dialogue at -20 LUFS, a distant
    // voice at -36, a band at -19; the whole near -20 with its true peak under -1 dBTP.
    const struct {
        const char* part;
        double from, to, lufs;
    } parts[] = {{"voice", 0, 5, -20}, {"distant voice", 5.5, 10, -36}, {"band", 10, 16, -19}};
    for (const auto& p : parts) {
        SCOPED_TRACE(p.part);
        const R128 m = ffmpeg_r128(in, p.from, p.to);
        ASSERT_TRUE(m.ok);
        EXPECT_NEAR(m.integrated, p.lufs, 0.15);
    }
    const R128 whole_in = ffmpeg_r128(in, 0, 16);
    ASSERT_TRUE(whole_in.ok);
    EXPECT_GE(whole_in.integrated, -23.0);
    EXPECT_LE(whole_in.integrated, -18.0);
    EXPECT_LE(whole_in.true_peak, -1.0);

    // scripts/demo's run.
    ToolRun r = run_tool({"-y", "--limit", "--report", "-", in, out});
    ASSERT_EQ(r.code, 0) << r.err;
    const R128 quiet_in = ffmpeg_r128(in, 5.5, 10), quiet_out = ffmpeg_r128(out, 5.5, 10);
    const R128 whole_out = ffmpeg_r128(out, 0, 16);
    ASSERT_TRUE(quiet_out.ok && whole_out.ok);
    EXPECT_GE(quiet_out.integrated - quiet_in.integrated, 3.5) << "the distant voice is lifted";
    EXPECT_GE(whole_out.integrated - whole_in.integrated, 3.0);
    // The limiter's 4x detector and ffmpeg's 192 kHz one differ by up to 0.1 dB on the
    // band's snare; ffmpeg prints one decimal.
    EXPECT_LE(whole_out.true_peak, -0.9) << "the -1 dBTP ceiling holds";
    // Without the limiter the boost takes the band's peaks past the ceiling: it is needed.
    ASSERT_EQ(run_tool({"-q", "-y", in, dir.file("plain.wav")}).code, 0);
    const R128 plain = ffmpeg_r128(dir.file("plain.wav"), 0, 16);
    ASSERT_TRUE(plain.ok);
    EXPECT_GT(plain.true_peak, 0.0);

    // The report says the same: the quiet passage lifted, the limiter at work, no clipping.
    Json j = report_of(r.out);
    const Json& q = j["quietest_3s"];
    EXPECT_LT(q["input_lufs"].num, -35.0);
    EXPECT_GE(q["output_lufs"].num - q["input_lufs"].num, 3.5);
    EXPECT_GE(q["end_s"].num - 3.0, 5.0);
    EXPECT_LE(q["end_s"].num, 10.0);
    EXPECT_NEAR(j["output_levels"]["integrated_lufs"].num, whole_out.integrated, 0.1);
    EXPECT_GT(j["limiter"]["max_reduction_db"].num, 1.0);
    EXPECT_EQ(j["output_levels"]["saturated_samples"].num, 0);
    EXPECT_EQ(j["output_levels"]["flat_runs"].num, 0);
    EXPECT_NE(r.err.find("quietest 3 s (LUFS)"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(": the ceiling held"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;

    // Digital silence stays exact zeros.
    const Audio a = read_audio16(in), b = read_audio16(out);
    ASSERT_EQ(a.rate, 48000);
    ASSERT_EQ(b.samples.size(), a.samples.size());
    for (size_t k = 2 * 5 * 48000; k < 2 * 5 * 48000 + 48000; ++k) {
        ASSERT_EQ(a.samples[k], 0) << k;
        ASSERT_EQ(b.samples[k], 0) << k;
    }
}
