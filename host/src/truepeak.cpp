// SPDX-License-Identifier: MIT
// The true-peak interpolator. Its taps are computed at compile time from their rule in
// plain double arithmetic (own series for sin and the Bessel function, no libm), so
// every compiler and target holds the same integers.
#include "truepeak.h"

#include "quelvane_host.h"

// The loops are plain integer code; on x86-64 a second, AVX2 build of them is chosen at
// load time where the processor has it (same integers, same results).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QVH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QVH_CLONES
#endif

namespace qvh_impl {
namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr double kBeta = 7.0;

constexpr double c_sqrt(double y) {
    if (y <= 0) return 0;
    double r = y < 1 ? 1 : y;
    for (int i = 0; i < 40; ++i) r = 0.5 * (r + y / r);
    return r;
}

// Modified Bessel function of the first kind, order 0: sum of ((x/2)^k / k!)^2.
constexpr double c_i0(double x) {
    double term = 1, sum = 1;
    for (int k = 1; k < 60; ++k) {
        term *= (x / 2) / k;
        sum += term * term;
    }
    return sum;
}

// sin(pi t): t brought into -0.5..0.5 by the function's symmetries, then the series.
constexpr double c_sinpi(double t) {
    double r = t - 2.0 * static_cast<double>(static_cast<long>(t / 2.0));  // -2 < r < 2
    if (r > 1) r -= 2;
    if (r < -1) r += 2;
    if (r > 0.5) r = 1 - r;
    if (r < -0.5) r = -1 - r;
    const double x = kPi * r;
    double term = x, sum = x;
    for (int k = 1; k < 15; ++k) {
        term *= -x * x / ((2 * k) * (2 * k + 1));
        sum += term;
    }
    return sum;
}

// One phase at offset f (0 < f < 1) past the left neighbour: tap t weighs the sample
// t - (kTpLead - 1) places after that neighbour. Rounded to Q14; the rounding's residue
// goes to the largest tap, so the phase sums to exactly 16384.
struct Phase {
    int16_t h[kTpTaps];
};
constexpr Phase make_phase(double f) {
    double w[kTpTaps] = {};
    double sum = 0;
    constexpr double half = kTpTaps / 2;
    for (int t = 0; t < kTpTaps; ++t) {
        const double d = (t - (kTpLead - 1)) - f;
        const double u = d / half;
        const double win = c_i0(kBeta * c_sqrt(1 - u * u)) / c_i0(kBeta);
        w[t] = c_sinpi(d) / (kPi * d) * win;
        sum += w[t];
    }
    Phase p{};
    int total = 0, big = 0;
    for (int t = 0; t < kTpTaps; ++t) {
        const double v = w[t] / sum * 16384.0;
        const int q = static_cast<int>(v < 0 ? v - 0.5 : v + 0.5);
        p.h[t] = static_cast<int16_t>(q);
        total += q;
        if ((q < 0 ? -q : q) > (p.h[big] < 0 ? -p.h[big] : p.h[big])) big = t;
    }
    p.h[big] = static_cast<int16_t>(p.h[big] + (16384 - total));
    return p;
}

template <size_t F>
struct Table {
    int16_t phase[F - 1][kTpTaps];
    int32_t abs_sum;
};
template <size_t F>
constexpr Table<F> make_table() {
    Table<F> tb{};
    tb.abs_sum = 0;
    for (size_t p = 1; p < F; ++p) {
        const Phase ph = make_phase(static_cast<double>(p) / static_cast<double>(F));
        int32_t s = 0;
        for (int t = 0; t < kTpTaps; ++t) {
            tb.phase[p - 1][t] = ph.h[t];
            s += ph.h[t] < 0 ? -ph.h[t] : ph.h[t];
        }
        tb.abs_sum = s > tb.abs_sum ? s : tb.abs_sum;
    }
    return tb;
}

// 48000 44100 32000 24000 22050 16000 11025 8000 Hz: the least factor reaching 192 kHz.
constexpr Table<4> kT4 = make_table<4>();
constexpr Table<5> kT5 = make_table<5>();
constexpr Table<6> kT6 = make_table<6>();
constexpr Table<8> kT8 = make_table<8>();
constexpr Table<9> kT9 = make_table<9>();
constexpr Table<12> kT12 = make_table<12>();
constexpr Table<18> kT18 = make_table<18>();
constexpr Table<24> kT24 = make_table<24>();

// The sums stay in int32: 32768 times the largest |taps| sum.
static_assert(static_cast<int64_t>(kT24.abs_sum) * 32768 < INT32_MAX, "int32 sums");
static_assert(static_cast<int64_t>(kT4.abs_sum) * 32768 < INT32_MAX, "int32 sums");

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

}  // namespace

TpKernel tp_kernel(int rate) {
    switch (rate) {
    case 44100:
        return {5, kT5.abs_sum, kT5.phase};
    case 32000:
        return {6, kT6.abs_sum, kT6.phase};
    case 24000:
        return {8, kT8.abs_sum, kT8.phase};
    case 22050:
        return {9, kT9.abs_sum, kT9.phase};
    case 16000:
        return {12, kT12.abs_sum, kT12.phase};
    case 11025:
        return {18, kT18.abs_sum, kT18.phase};
    case 8000:
        return {24, kT24.abs_sum, kT24.phase};
    default:
        return {4, kT4.abs_sum, kT4.phase};
    }
}

TpKernel tp_kernel_for(int rate) {
    size_t n = 0;
    const int32_t* rates = qvh_rates(&n);  // highest first
    for (size_t i = 0; i < n; ++i) {
        const int r = rates[i];
        if (static_cast<int64_t>(tp_kernel(r).factor) * rate >= 192000 ||
            r == 8000)  // the least rate's kernel for anything lower
            return tp_kernel(r);
    }
    return tp_kernel(8000);
}

QVH_CLONES void tp_detect(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first) {
    for (int j = 0; j < n; ++j) {
        const int32_t v = iabs(static_cast<int32_t>(x[j + kTpHist - kTpLead]) * 16384);
        peak[j] = first || v > peak[j] ? v : peak[j];
    }
    int32_t acc[kTpChunk];
    for (int p = 0; p < k.factor - 1; ++p) {
        const int16_t* h = k.phase[p];
        for (int j = 0; j < n; ++j) acc[j] = 0;
        for (int t = 0; t < kTpTaps; ++t) {
            const int32_t c = h[t];
            const int16_t* a = x + t;
            for (int j = 0; j < n; ++j) acc[j] += c * a[j];
        }
        for (int j = 0; j < n; ++j) {
            const int32_t v = iabs(acc[j]);
            peak[j] = v > peak[j] ? v : peak[j];
        }
    }
}

float tp_detect_max_f32(const TpKernel& k, const float* x, int n) {
    float m = 0;
    for (int j = 0; j < n; ++j) {
        const float v = x[j + kTpHist - kTpLead];
        m = v > m ? v : -v > m ? -v : m;
    }
    for (int p = 0; p < k.factor - 1; ++p) {
        const int16_t* h = k.phase[p];
        for (int j = 0; j < n; ++j) {
            float acc = 0;
            for (int t = 0; t < kTpTaps; ++t) acc += static_cast<float>(h[t]) * x[j + t];
            acc *= 1.0f / 16384.0f;
            m = acc > m ? acc : -acc > m ? -acc : m;
        }
    }
    return m;
}

}  // namespace qvh_impl
