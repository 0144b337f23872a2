// SPDX-License-Identifier: MIT
// The loudness-target search on modelled programme (loudness as a function of the gain
// step and the trim), where the right answer is known: which step and trim it picks,
// how many passes it takes, and what it says when the target is out of reach.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "quelvane_host.h"
#include "quelvane_target.h"

namespace {

// A programme: the output loudness at each step (trim 0, no input gain), and what a trim
// and an input gain give on top; the limiter's reduction and the input's peak, when the
// front end measures them (NaN: it does not).
struct Model {
    std::function<double(int)> at_step;
    // Loudness with a trim: linear unless a limiter eats part of a boost.
    std::function<double(int, double)> with_trim = [this](int s, double t) {
        return at_step(s) + t;
    };
    // An input gain raises the output by 0.9 dB per dB (the engine bends the peaks).
    std::function<double(int, double)> with_gain = [this](int s, double g) {
        return at_step(s) + 0.9 * g;
    };
    std::function<double(double, double)> limiting = [](double, double) { return NAN; };
    double peak_dbfs = NAN, seconds = NAN;
    std::vector<std::pair<int, double>> calls;
    std::vector<double> gains;
    int fail_at = -1;  // the pass number that reports an error
};

int pass(void* user, qvh_target_pass* p) {
    Model& m = *static_cast<Model*>(user);
    if (static_cast<int>(m.calls.size()) == m.fail_at) return 77;
    m.calls.push_back({p->step, p->trim_db});
    m.gains.push_back(p->input_gain_db);
    const double base =
        p->input_gain_db == 0.0 ? m.at_step(p->step) : m.with_gain(p->step, p->input_gain_db);
    p->lufs =
        p->trim_db == 0.0 ? base : m.with_trim(p->step, p->trim_db) - m.at_step(p->step) + base;
    p->limiter_db = m.limiting(p->input_gain_db, p->trim_db);
    p->input_peak_dbfs = m.peak_dbfs;
    p->seconds = m.seconds;
    return 0;
}

qvh_target_result search(Model& m, double target, bool limiter, int first = 6,
                         bool input_gain = false) {
    qvh_target_request q{target, limiter ? 1 : 0, first, input_gain ? 1 : 0};
    qvh_target_result r;
    std::memset(&r, 0, sizeof r);
    EXPECT_EQ(qvh_target_search(&q, pass, &m, &r), 0);
    return r;
}

std::string explain(const qvh_target_result& r, double target, bool limiter, bool input_gain) {
    qvh_target_request q{target, limiter ? 1 : 0, 6, input_gain ? 1 : 0};
    char line[320];
    qvh_target_explain(&q, &r, line, sizeof line);
    return line;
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
    EXPECT_EQ(explain(r, -16.0, false, false),
              "-16.0 LUFS is out of reach: gain step +9 gives -25.5 LUFS, and without the "
              "limiter no trim may raise it (turn the limiter on to amplify further)");

    Model b;
    b.at_step = m.at_step;
    r = search(b, -16.0, true);
    EXPECT_EQ(r.status, QVH_TARGET_TOO_LOUD);
    EXPECT_EQ(r.step, 9);
    EXPECT_EQ(r.trim_db, 3.0);
    EXPECT_NEAR(r.expected_lufs, -22.5, 1e-9);
    EXPECT_NE(explain(r, -16.0, true, false).find("at most 3 dB; nearest: -22.5 LUFS"),
              std::string::npos)
        << "a front end that cannot measure the limiter keeps to 3 dB";
}

// No loudness: silence is named as such; an input that is not silent but too short for
// one of the meter's blocks (or under its gate) is not called silent.
TEST(Target, NoLoudnessSaysWhy) {
    const struct {
        const char* name;
        double peak, seconds;
        int status;
        const char* why;
    } cases[] = {
        {"all zero", -HUGE_VAL, 1.0, QVH_TARGET_SILENT,
         "-16.0 LUFS is out of reach: the input is silent"},
        {"one sample", -12.0, 1.0 / 48000, QVH_TARGET_UNDEFINED,
         "-16.0 LUFS is out of reach: the input lasts 0.0208 ms, less than the 400 ms block "
         "of the loudness meter, so it has no integrated loudness; left at gain step +6"},
        {"300 ms", -12.0, 0.3, QVH_TARGET_UNDEFINED,
         "-16.0 LUFS is out of reach: the input lasts 300 ms, less than the 400 ms block of "
         "the loudness meter, so it has no integrated loudness; left at gain step +6"},
        {"under the gate", -80.0, 2.0, QVH_TARGET_UNDEFINED,
         "-16.0 LUFS is out of reach: the output stays under the loudness meter's -70 LUFS "
         "gate, so it has no integrated loudness; left at gain step +6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Model m;
        m.at_step = [](int) { return -HUGE_VAL; };
        m.peak_dbfs = c.peak;
        m.seconds = c.seconds;
        qvh_target_result r = search(m, -16.0, true, 6, true);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.passes, 1);
        EXPECT_EQ(r.step, 6);
        EXPECT_EQ(r.trim_db, 0.0);
        EXPECT_EQ(explain(r, -16.0, true, true), c.why);
    }
}

// A front end that measures the limiter: a boost goes as far as the limiter takes at most
// 6 dB off the loudest peak, then the result is the loudest within it, and says so.
TEST(Target, TheLimitersReductionBoundsTheBoost) {
    Model m;
    m.at_step = [](int s) { return -30.0 + s; };  // step 9: -21
    // The loudest peak sits 1 dB under the ceiling at trim 0.
    m.limiting = [](double, double t) { return t > 1.0 ? t - 1.0 : 0.0; };
    qvh_target_result r = search(m, -16.0, true);  // +5: the limiter takes 4
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_EQ(r.step, 9);
    EXPECT_NEAR(r.trim_db, 5.0, 1e-9);
    EXPECT_NEAR(r.limiter_db, 4.0, 1e-9);
    r = search(m, -12.0, true);  // +9 would take 8
    EXPECT_EQ(r.status, QVH_TARGET_TOO_LOUD);
    EXPECT_NEAR(r.trim_db, 7.0, 1e-9);
    EXPECT_NEAR(r.expected_lufs, -14.0, 1e-9);
    EXPECT_EQ(explain(r, -12.0, true, false),
              "-12.0 LUFS is out of reach: gain step +9 and a trim of +7.0 dB give -14.0 LUFS, "
              "where the limiter takes 6.0 dB off the loudest peak, and it may take at most "
              "6 dB");
}

// Step +9 short of the target: an input gain before the engine, as far as the input's
// peak allows, then the trim.
TEST(Target, AnInputGainLiftsQuietInput) {
    // Each model is its own (its default lambdas hold its address).
    const auto quiet = [](Model& q) {
        q.at_step = [](int s) { return -45.0 + 0.5 * s; };  // step 9: -40.5
        q.peak_dbfs = -20.0;                                // room: 19.95 dB
        q.limiting = [](double, double) { return 0.0; };
    };
    Model m;
    quiet(m);
    qvh_target_result r = search(m, -23.0, false, 6, true);
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_EQ(r.step, 9);
    EXPECT_NEAR(r.input_gain_db, 17.5 / 0.9, 0.06);
    EXPECT_LE(r.trim_db, 0.0);
    EXPECT_NEAR(r.expected_lufs, -23.0, QVH_TARGET_TOLERANCE_LU);
    EXPECT_LE(r.passes, 6);
    for (double g : m.gains) EXPECT_LE(g, 19.95 + 1e-9);
    // Not offered (an album): no input gain, out of reach without the limiter.
    Model no;
    quiet(no);
    r = search(no, -23.0, false, 6, false);
    EXPECT_EQ(r.status, QVH_TARGET_TOO_LOUD_NO_LIMITER);
    EXPECT_EQ(r.input_gain_db, 0.0);
    for (double g : no.gains) EXPECT_EQ(g, 0.0);
    // Beyond the input's room: the loudest, and with the limiter a trim for the rest.
    Model far;
    quiet(far);
    r = search(far, -16.0, false, 6, true);
    EXPECT_EQ(r.status, QVH_TARGET_TOO_LOUD_NO_LIMITER);
    EXPECT_NEAR(r.input_gain_db, 19.95, 1e-9);
    EXPECT_EQ(explain(r, -16.0, false, true),
              "-16.0 LUFS is out of reach: gain step +9 after an input gain of +19.9 dB gives "
              "-22.5 LUFS (the input's peaks allow no more input gain), and without the "
              "limiter no trim may raise it (turn the limiter on to amplify further)");
    Model lim;
    quiet(lim);
    r = search(lim, -16.0, true, 6, true);
    EXPECT_EQ(r.status, QVH_TARGET_REACHED);
    EXPECT_NEAR(r.input_gain_db, 19.95, 1e-9);
    EXPECT_NEAR(r.trim_db, 6.545, 1e-9);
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
    qvh_target_request q{-16.0, 0, 6, 0};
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
