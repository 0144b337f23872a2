// SPDX-License-Identifier: MIT
// The design rules behind the engine's constant tables, in double precision. The
// generators print the tables from these rules; the tests re-derive every entry from
// them and compare with the constants compiled into the library.
#ifndef ZQ_TABLE_RULES_H
#define ZQ_TABLE_RULES_H

#include <cmath>
#include <cstdint>

namespace zq_rules {

constexpr int kRates = 8;
constexpr int kLowCutLevels = 7;
constexpr double kRateHz[kRates] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
constexpr double kLowCutHz[kLowCutLevels] = {200, 250, 300, 350, 400, 450, 500};

inline int16_t round_q(double scale, double v) {
    return static_cast<int16_t>(std::floor(scale * v + 0.5));
}

// Second-order Butterworth high-pass (Q = 1/sqrt 2) from the bilinear transform, with
// the feedback weights stored negated so the recurrence adds them. Q14, each value
// rounded on its own: b0 + b1 + b2 is not always 0.
struct Biquad {
    int16_t b0, b1, b2, a1, a2;
};
inline Biquad lowcut_row(int rate, int level) {
    const double pi = 3.14159265358979323846;
    const double w0 = 2.0 * pi * kLowCutHz[level] / kRateHz[rate];
    const double alpha = std::sin(w0) / (2.0 * (1.0 / std::sqrt(2.0)));
    const double a0 = 1.0 + alpha;
    const double c = std::cos(w0);
    Biquad b{};
    b.b0 = round_q(16384.0, (1.0 + c) / (2.0 * a0));
    b.b1 = round_q(16384.0, -(1.0 + c) / a0);
    b.b2 = b.b0;
    b.a1 = round_q(16384.0, 2.0 * c / a0);
    b.a2 = round_q(16384.0, -(1.0 - alpha) / a0);
    return b;
}

constexpr int kCurves = 18;
constexpr int kCurveLen = 64;

// Output level in dB of curve k for input level L in dB (L may be -inf).
inline double curve_out_db(int k, double L) {
    if (k <= 8) {  // ceiling M = k - 9 dB
        const double M = k - 9;
        return std::fmin(L, M);
    }
    const double G = k - 8;
    if (k <= 14) {  // boost G up to the knee T, then a straight line to -0.5 dB at 0 dB
        static const double knee[6] = {-2, -4, -6, -7, -8, -9};
        const double T = knee[k - 9];
        const double s = (T + G + 0.5) / T;
        return std::fmin(L + G, -0.5 + s * L);
    }
    // boost G, a 2:1 segment over one dB, then hold at -0.5 dB
    return std::fmin(std::fmin(L + G, -0.5 + (L + G) / 2.0), -0.5);
}

// Entry i of curve k: the Q11 gain for a peak envelope of i/63 of full scale.
inline int16_t curve_entry(int k, int i) {
    if (i == 0) {
        const double G = k <= 8 ? 0.0 : double(k - 8);
        return round_q(2048.0, std::pow(10.0, G / 20.0));
    }
    const double L = 20.0 * std::log10(i / 63.0);
    return round_q(2048.0, std::pow(10.0, (curve_out_db(k, L) - L) / 20.0));
}

}  // namespace zq_rules

#endif
