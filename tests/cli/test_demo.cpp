// SPDX-License-Identifier: MIT
// The demonstration sample shows what the engine does: the boost on quiet speech, the
// ceiling pulling the boost down on loud peaks, the RMS compressor on a dense passage,
// and digital silence that comes out as exact zeros.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

struct Gains {
    double peak_min = 1e9, peak_max = -1e9, rms_min = 1e9;
};

// The gain trace's rows with end_s in [from, to).
Gains gains_between(const std::string& csv, double from, double to) {
    Gains g;
    std::istringstream in(csv);
    std::string line;
    std::getline(in, line);  // header
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::stringstream ls(line);
        for (std::string x; std::getline(ls, x, ',');) f.push_back(x);
        if (f.size() < 6) continue;
        const double t = std::atof(f[1].c_str());
        if (t < from || t >= to) continue;
        g.peak_min = std::min(g.peak_min, std::atof(f[3].c_str()));
        g.peak_max = std::max(g.peak_max, std::atof(f[3].c_str()));
        if (!f[5].empty()) g.rms_min = std::min(g.rms_min, std::atof(f[5].c_str()));
    }
    return g;
}

}  // namespace

TEST(CliDemo, SampleReachesEveryStageAndKeepsSilenceExact) {
    ScratchDir dir;
    const std::string cmd = std::string(QUELVANE_SAMPLE_BIN) + " " + dir.file("s.wav");
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    ToolRun r = run_tool({"-q", "--gain-trace", dir.file("t.csv"), dir.file("s.wav"), dir.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string csv = read_bytes(dir.file("t.csv"));
    const Gains speech = gains_between(csv, 0.5, 4.0);
    EXPECT_GT(speech.peak_min, 5.5) << "quiet speech gets the whole +6 dB boost";
    const Gains band = gains_between(csv, 5.0, 10.0);
    EXPECT_LT(band.peak_min, 4.0) << "the ceiling pulls the boost down as the band grows";
    EXPECT_GT(band.peak_max, 5.5);
    const Gains dense = gains_between(csv, 10.2, 14.0);
    EXPECT_LT(dense.peak_max, 0.0) << "the ceiling holds the dense passage below 0 dB";
    EXPECT_LT(dense.rms_min, -2.0) << "the RMS compressor works on the dense passage";
    EXPECT_GT(gains_between(csv, 0.5, 9.0).rms_min, -1.0) << "and hardly before it";

    const Audio in = read_audio16(dir.file("s.wav"));
    const Audio out = read_audio16(dir.file("o.wav"));
    ASSERT_EQ(in.rate, 48000);
    ASSERT_EQ(out.samples.size(), in.samples.size());
    for (auto [from, to] : {std::pair<int, int>{4, 5}, {14, 15}}) {
        SCOPED_TRACE(from);
        for (size_t k = static_cast<size_t>(2 * from * in.rate); k < static_cast<size_t>(2 * to * in.rate); ++k) {
            ASSERT_EQ(in.samples[k], 0) << k;
            ASSERT_EQ(out.samples[k], 0) << k;
        }
    }
}
