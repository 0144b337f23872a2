// SPDX-License-Identifier: MIT
// The loudness-target search on modelled programme (loudness as a function of the gain
// step and the trim), where the right answer is known: which step and trim it picks,
// how many passes it takes, and what it says when the target is out of reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "quelvane_host.h"
#include "quelvane_target.h"

namespace {

// A programme: the output loudness at each step (trim 0), and what a trim gives on top.
struct Model {
    std::function<double(int)> at_step;
    // Loudness with a trim: linear unless a limiter eats part of a boost.
    std::function<double(int, double)> with_trim = [this](int s, double t) { return at_step(s) + t; };
    std::vector<std::pair<int, double>> calls;
    int fail_at = -1;  // the pass number that reports an error
};

int pass(void* user, int32_t step, double trim, double* lufs) {
    Model& m = *static_cast<Model*>(user);
    if (static_cast<int>(m.calls.size()) == m.fail_at) return 77;
    m.calls.push_back({step, trim});
    *lufs = trim == 0.0 ? m.at_step(step) : m.with_trim(step, trim);
    return 0;
}

qvh_target_result search(Model& m, double target, bool limiter, int first = 6) {
    qvh_target_request q{target, limiter ? 1 : 0, first};
    qvh_target_result r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(qvh_target_search(&q, pass, &m, &r), 0);
    return r;
}

TEST(Target, PicksTheNearestStepAndTrimsOntoTheTarget) {
    struct Case {
        const char* name;
        double per_step, at_zero, target;
        bool limiter;
        int step;
        double trim;
    };
    const Case cases[] = {
        // 1 LU per step from -20 at step 0 (step 9: -11), unless said otherwise.
        {"between two steps, attenuate", 1.0, -20.0, -16.3, false, 4, -0.3},
        {"nearest below, boost with limiter", 1.0, -20.0, -15.9, true, 4, 0.1},
        {"nearest below, no limiter: the step above", 1.0, -20.0, -15.9, false, 5, -0.9},
        {"far below step -9: any attenuation", 1.0, -20.0, -40.0, false, -9, -11.0},
        {"slow slope", 0.4, -20.0, -18.0, false, 5, 0.0},
        {"above step 9, limiter gives the rest", 1.0, -20.0, -9.0, true, 9, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.at_step = [&](int s) { return c.at_zero + c.per_step * s; };
        qvh_target_result r = search(m, c.target, c.limiter);
        EXPECT_EQ(r.status, QVH_TARGET_REACHED);
        EXPECT_EQ(r.step, c.step);
        EXPECT_NEAR(r.trim_db, c.trim, 1e-9);
        EXPECT_NEAR(r.expected_lufs, c.target, 1e-9);
        EXPECT_LE(r.passes, 5) << "a few passes suffice";
        EXPECT_EQ(r.passes, static_cast<int>(m.calls.size()));
    }
}

TEST(Target, OutOfReachGivesTheNearestResultAndSaysWhy) {
    Model m;
    m.at_step = [](int s) { return -30.0 + 0.5 * s; };  // step 9: -25.5
    qvh_target_result r = search(m, -16.0, false);
    EXPECT_EQ(r.status, QVH_TARGET_TOO_LOUD_NO_LIMITER);
    EXPECT_EQ(r.step, 9);
    EXPECT_EQ(r.trim_db, 0.0);
    char line[256];
    qvh_target_request q{-16.0, 0, 6};
    qvh_target_explain(&q, &r, line, sizeof line);
    EXPECT_STREQ(line, "-16.0 LUFS is out of reach: gain step +9 gives -25.5 LUFS, and without "
                       "the limiter no trim may raise it (turn the limiter on for up to +3 dB)");

    Model b;
    b.at_step = m.at_step;
    r = search(b, -16.0, true);
    EXPECT_EQ(r.status, QVH_TARGET_TOO_LOUD);
    EXPECT_EQ(r.step, 9);
    EXPECT_EQ(r.trim_db, 3.0);
    EXPECT_NEAR(r.expected_lufs, -22.5, 1e-9);
    q.limiter = 1;
    EXPECT_GT(qvh_target_explain(&q, &r, line, sizeof line), 0u);
    EXPECT_NE(std::strstr(line, "nearest: -22.5 LUFS"), nullptr) << line;

    Model silent;
    silent.at_step = [](int) { return -HUGE_VAL; };
    r = search(silent, -16.0, true);
    EXPECT_EQ(r.status, QVH_TARGET_SILENT);
    EXPECT_EQ(r.passes, 1);
}

// With the limiter on, a boost gives less than its size: the search measures the trimmed
// output and corrects the trim.
TEST(Target, CorrectsTheTrimTheLimiterReduces) {
    Model m;
    m.at_step = [](int s) { return -20.0 + s; };
    m.with_trim = [](int s, double t) { return -20.0 + s + (t > 0 ? 0.7 * t : t); };
    qvh_target_result r = search(m, -10.6, true);  // step 9 is -11: boost 0.4 nominal
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_EQ(r.step, 9);
    EXPECT_GT(r.trim_db, 0.4 + 0.1);
    EXPECT_NEAR(r.expected_lufs, -10.6, QVH_TARGET_TOLERANCE_LU);
    // A limiter that takes every boost back: the search reports the miss.
    Model wall;
    wall.at_step = m.at_step;
    wall.with_trim = [](int s, double t) { return -20.0 + s + (t > 0 ? 0.0 : t); };
    r = search(wall, -10.0, true);
    EXPECT_EQ(r.status, QVH_TARGET_MISSED);
}

// Within the tolerance below the target, a boost that is not allowed is not needed: a
// step a few hundredths short is the nearest, one further short gives way to the step
// above, attenuated.
TEST(Target, SmallShortfallsAndTheStepAbove) {
    Model m;
    m.at_step = [](int s) { return -16.04 + 0.9 * (s - 6); };
    qvh_target_result r = search(m, -16.0, false);  // step 6 is 0.04 below
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_EQ(r.step, 6);
    EXPECT_EQ(r.trim_db, 0.0);
    EXPECT_NEAR(r.expected_lufs, -16.04, 1e-9);
    Model further;
    further.at_step = [](int s) { return -16.15 + 0.9 * (s - 6); };
    r = search(further, -16.0, false);  // step 6 is 0.15 below: step 7 attenuated
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_EQ(r.step, 7);
    EXPECT_NEAR(r.trim_db, -0.75, 1e-9);
    Model top;
    top.at_step = [](int s) { return -16.15 + 0.9 * (s - 9); };
    r = search(top, -16.0, false);  // step 9 is the loudest, 0.15 short
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_EQ(r.step, 9);
    EXPECT_EQ(r.trim_db, 0.0);
}

TEST(Target, AStartAnywhereAndAnErrorStopsTheSearch) {
    for (int first : {-9, 0, 9}) {
        Model m;
        m.at_step = [](int s) { return -23.0 + 0.9 * s; };
        qvh_target_result r = search(m, -19.0, false, first);
        EXPECT_EQ(r.step, 5) << first;  // -18.5: attenuate 0.5
        EXPECT_LE(r.passes, 5) << first;
    }
    Model m;
    m.at_step = [](int s) { return -23.0 + s; };
    m.fail_at = 1;
    qvh_target_request q{-16.0, 0, 6};
    qvh_target_result r;
    EXPECT_EQ(qvh_target_search(&q, pass, &m, &r), 77);
    q.first_step = 10;
    EXPECT_EQ(qvh_target_search(&q, pass, &m, &r), QVH_ERR_GAIN);
    EXPECT_EQ(qvh_target_search(nullptr, pass, &m, &r), QVH_ERR_NULL);
}

TEST(Target, TrimAndCeiling) {
    std::vector<int16_t> x = {0, 1, -1, 3, -3, 1000, -1000, 32767, -32768};
    std::vector<int16_t> y = x;
    EXPECT_EQ(qvh_trim_i16(y.data(), y.size(), 0.0), 0u);
    EXPECT_EQ(y, x) << "a trim of 0 is exact";
    y = x;
    // 20 log10(0.5): halves, rounding half away from zero.
    EXPECT_EQ(qvh_trim_i16(y.data(), y.size(), 20.0 * std::log10(0.5)), 0u);
    EXPECT_EQ(y, (std::vector<int16_t>{0, 1, -1, 2, -2, 500, -500, 16384, -16384}));
    y = x;
    EXPECT_EQ(qvh_trim_i16(y.data(), y.size(), 6.0), 2u);
    EXPECT_EQ(y[7], 32767);
    EXPECT_EQ(y[8], -32768);
    EXPECT_EQ(qvh_target_limiter_ceiling(-1.0, 0.0), -1.0f);
    EXPECT_NEAR(qvh_target_limiter_ceiling(-1.0, 2.0), -3.02f, 1e-6);
    EXPECT_NEAR(qvh_target_limiter_ceiling(-1.0, -0.5), -0.52f, 1e-6);
    EXPECT_NEAR(qvh_target_limiter_ceiling(-1.0, -6.0), -0.02f, 1e-6);
    EXPECT_EQ(qvh_target_limiter_ceiling(-19.0, 3.0), -20.0f);
}

}  // namespace
