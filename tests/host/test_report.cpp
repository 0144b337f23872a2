// SPDX-License-Identifier: MIT
// The report's counters and its text calls: runs carried across blocks, the caller's
// buffer contract, names that are not valid UTF-8.
#include <gtest/gtest.h>
#include <quelvane_report.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct ClipCase {
    const char* name;
    int channels;
    std::vector<int16_t> samples;
    size_t split;  // frames in the first block
    qvh_clip_counts want;
};

TEST(Report, ClipCountsCarryRunsAcrossBlocksPerChannel) {
    const ClipCase cases[] = {
        // A run of 4 at 20000 split 2 + 2 across blocks is one run.
        {"run_split", 1, {20000, 20000, 20000, 20000, 0}, 2, {0, 1, 4}},
        // Under half scale: no run, however long.
        {"below_half_scale", 1, {16383, 16383, 16383, 16383}, 1, {0, 0, 0}},
        // Saturation levels, full scale included; a run open at the end is closed.
        {"saturated_open_run",
         1,
         {32763, -32764, 32762, -32763, 32767, 32767, 32767},
         3,
         {5, 1, 3}},
        // Interleaved: each channel's run is its own (L flat, R alternating).
        {"stereo", 2, {-20000, 1, -20000, 2, -20000, 1, -20000, 2}, 1, {0, 1, 4}},
    };
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(c.name);
        qvh_clip_counter k;
        ASSERT_EQ(qvh_clip_init(&k, c.channels), 0);
        const size_t frames = c.samples.size() / static_cast<size_t>(c.channels);
        qvh_clip_add_i16(&k, c.samples.data(), c.split);
        qvh_clip_add_i16(&k, c.samples.data() + c.split * static_cast<size_t>(c.channels),
                         frames - c.split);
        qvh_clip_counts got;
        qvh_clip_read(&k, &got);
        EXPECT_EQ(got.saturated, c.want.saturated);
        EXPECT_EQ(got.flat_runs, c.want.flat_runs);
        EXPECT_EQ(got.longest_run, c.want.longest_run);
        // The same samples as doubles count the same.
        std::vector<double> d(c.samples.begin(), c.samples.end());
        for (double& v : d) v /= 32768.0;
        qvh_clip_init(&k, c.channels);
        qvh_clip_add_f64(&k, d.data(), frames);
        qvh_clip_counts dg;
        qvh_clip_read(&k, &dg);
        EXPECT_EQ(std::memcmp(&dg, &got, sizeof dg), 0);
    }
    qvh_clip_counter k;
    EXPECT_NE(qvh_clip_init(&k, 3), 0);
}

// Flat runs of 1 to 40 samples at, over and just under half scale and at full scale,
// noise and digital silence between them, each channel its own; counted in blocks of
// random lengths (runs split anywhere) and in one (more than 2^16 samples) and, as the
// reference, sample by sample through the doubles' path.
TEST(Report, ClipCountsInBlocksEqualSampleBySample) {
    std::mt19937 rng(5);
    const int16_t levels[] = {16384, -16384, 16383, -16383, 32767, -32768, 32763, 20000, 0};
    for (int ch : {1, 2}) {
        SCOPED_TRACE(ch);
        const size_t frames = 70000;
        std::vector<int16_t> x(frames * static_cast<size_t>(ch));
        for (int k = 0; k < ch; ++k) {
            for (size_t i = 0; i < frames;) {
                const size_t len = std::min<size_t>(1 + rng() % 40, frames - i);
                const bool flat = rng() % 2 == 0;
                const int16_t v = levels[rng() % (sizeof levels / sizeof levels[0])];
                for (size_t j = 0; j < len; ++j, ++i)
                    x[i * static_cast<size_t>(ch) + static_cast<size_t>(k)] =
                        flat ? v : static_cast<int16_t>(rng());
            }
        }
        qvh_clip_counter blocks, whole, samples;
        ASSERT_EQ(qvh_clip_init(&blocks, ch), 0);
        ASSERT_EQ(qvh_clip_init(&whole, ch), 0);
        ASSERT_EQ(qvh_clip_init(&samples, ch), 0);
        qvh_clip_add_i16(&whole, x.data(), frames);
        for (size_t i = 0; i < frames;) {
            const size_t len = std::min<size_t>(1 + rng() % 100, frames - i);
            qvh_clip_add_i16(&blocks, &x[i * static_cast<size_t>(ch)], len);
            i += len;
        }
        std::vector<double> d(x.begin(), x.end());
        for (double& v : d) v /= 32768.0;
        qvh_clip_add_f64(&samples, d.data(), frames);
        qvh_clip_counts want;
        qvh_clip_read(&samples, &want);
        EXPECT_GT(want.flat_runs, 500u);
        EXPECT_GE(want.longest_run, 40u);  // neighbouring runs of one value join
        for (const qvh_clip_counter* k : {&blocks, &whole}) {
            qvh_clip_counts got;
            qvh_clip_read(k, &got);
            EXPECT_EQ(got.saturated, want.saturated);
            EXPECT_EQ(got.flat_runs, want.flat_runs);
            EXPECT_EQ(got.longest_run, want.longest_run);
        }
    }
}

// A long block at full scale throughout: every sample counts, however many.
TEST(Report, ClipCountsEverySampleOfALongSaturatedBlock) {
    std::vector<int16_t> x(600000);
    for (size_t i = 0; i < x.size(); ++i) x[i] = i % 2 ? 32767 : -32768;
    qvh_clip_counter k;
    ASSERT_EQ(qvh_clip_init(&k, 1), 0);
    qvh_clip_add_i16(&k, x.data(), x.size());
    qvh_clip_counts got;
    qvh_clip_read(&k, &got);
    EXPECT_EQ(got.saturated, x.size());
    EXPECT_EQ(got.flat_runs, 0u);
}

TEST(Report, GainStatsSkipZeroInTheMean) {
    qvh_gain_stats g;
    qvh_gain_stats_init(&g);
    double db[3];
    qvh_gain_stats_read(&g, db);
    EXPECT_TRUE(std::isnan(db[0]) && std::isnan(db[1]) && std::isnan(db[2]));
    const int32_t q[] = {2048, 4096, 0};
    qvh_gain_stats_add_q(&g, q, 3, 2048.0);
    qvh_gain_stats_read(&g, db);
    EXPECT_TRUE(std::isnan(db[0]));                       // a gain of 0 has no dB
    EXPECT_DOUBLE_EQ(db[1], 10.0 * std::log10(4.0) / 2);  // mean of 0 and +6.02 dB
    EXPECT_DOUBLE_EQ(db[2], 20.0 * std::log10(2.0));
}

TEST(Report, TextCallsFitTheCallersBufferAndSayWhatTheyNeed) {
    qvh_report r;
    qvh_report_init(&r);
    r.input = "a\xff\nb.wav";  // not UTF-8, and a newline
    r.output = "";
    r.format = "WAV";
    r.sample_rate = r.engine_rate = 48000;
    r.channels = 2;
    r.frame_length = 960;
    r.mode = 2;
    const size_t need = qvh_report_json(&r, 2, nullptr, 0);
    std::string full(need, '\0');
    ASSERT_EQ(qvh_report_json(&r, 2, &full[0], need + 1), need);
    EXPECT_NE(full.find("\"input\": \"a\xEF\xBF\xBD\\nb.wav\""), std::string::npos) << full;
    EXPECT_NE(full.find("\"output\": null"), std::string::npos);
    EXPECT_NE(full.find("\"integrated_lufs\": null"), std::string::npos);
    // A short buffer holds the start of the text, terminated; the length is the same.
    char small[16];
    std::memset(small, 'x', sizeof small);
    EXPECT_EQ(qvh_report_json(&r, 2, small, sizeof small), need);
    EXPECT_EQ(std::string(small), full.substr(0, sizeof small - 1));
    const size_t tneed = qvh_report_table(&r, nullptr, 0);
    std::string table(tneed, '\0');
    qvh_report_table(&r, &table[0], tneed + 1);
    EXPECT_EQ(table.substr(0, 32), "a\\xFF\\x0Ab.wav -> (measured only");
}

}  // namespace

namespace {

TEST(Report, TheOutputsOwnLoudnessHasTheLastWordOnATarget) {
    struct Case {
        const char* name;
        int32_t album, reached;
        double measured;
        int want_changed;
        const char* want_why;
    } cases[] = {
        {"within_tolerance", 0, 1, -16.2, 0, ""},
        {"missed", 0, 1, -16.3, 1, "-16.0 LUFS is out of reach: the output measures -16.3 LUFS"},
        {"album_is_the_programmes", 1, 1, -18.0, 0, ""},
        {"already_missed", 0, 0, -18.0, 0, ""},
        {"no_loudness", 0, 1, -HUGE_VAL, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvh_report r;
        qvh_report_init(&r);
        r.target = 1;
        r.target_lufs = -16.0;
        r.target_album = c.album;
        r.target_reached = c.reached;
        r.out.integrated_lufs = c.measured;
        char why[128] = "";
        EXPECT_EQ(qvh_report_target_confirm(&r, why, sizeof why), c.want_changed);
        EXPECT_EQ(r.target_reached, c.reached && !c.want_changed);
        EXPECT_STREQ(why, c.want_why);
    }
}

}  // namespace
