// SPDX-License-Identifier: MIT
// The true-peak interpolator. Its taps are computed at compile time from their rule in
// plain double arithmetic (own series for sin and the Bessel function, no libm), so
// every compiler and target holds the same integers.
#include "truepeak.h"

#include <string.h>

#include "quelvane_host.h"

#if defined(__ARM_FEATURE_DSP)
#include <arm_acle.h>
#endif

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// On x86-64 a 256-bit form of the SSE2 loop is chosen at run time where the processor has
// AVX2 (the same integers).
#if defined(__x86_64__) && defined(__GNUC__) && defined(__SSE2__)
#define QVH_TP_AVX2 1
#include <immintrin.h>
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

// The near taps: the 8 around the point (taps 12..19, the samples 4 before to 4 after
// it), which carry most of each phase's weight, and the 4 nearest among them (14..17).
constexpr int kTpNearLo = kTpLead - 4, kTpNearHi = kTpLead + 4;
constexpr int kTpInnerLo = kTpLead - 2, kTpInnerHi = kTpLead + 2;

template <size_t F>
struct Table {
    int16_t phase[F - 1][kTpTaps];
    int32_t pair[F - 1][kTpTaps / 2];
    int32_t abs_sum;
    int32_t far_sum;    // the largest sum of |taps| outside the near ones, over the phases
    int32_t outer_sum;  // the same outside the 4 nearest
};
template <size_t F>
constexpr Table<F> make_table() {
    Table<F> tb{};
    tb.abs_sum = 0;
    tb.far_sum = 0;
    tb.outer_sum = 0;
    for (size_t p = 1; p < F; ++p) {
        const Phase ph = make_phase(static_cast<double>(p) / static_cast<double>(F));
        int32_t s = 0, far = 0, outer = 0;
        for (int t = 0; t < kTpTaps; ++t) {
            tb.phase[p - 1][t] = ph.h[t];
            const int32_t a = ph.h[t] < 0 ? -ph.h[t] : ph.h[t];
            s += a;
            far += t < kTpNearLo || t >= kTpNearHi ? a : 0;
            outer += t < kTpInnerLo || t >= kTpInnerHi ? a : 0;
        }
        tb.abs_sum = s > tb.abs_sum ? s : tb.abs_sum;
        tb.far_sum = far > tb.far_sum ? far : tb.far_sum;
        tb.outer_sum = outer > tb.outer_sum ? outer : tb.outer_sum;
        for (int t = 0; t < kTpTaps; t += 2) {
            const uint32_t lo = static_cast<uint16_t>(ph.h[t]);
            const uint32_t hi = static_cast<uint16_t>(ph.h[t + 1]);
            tb.pair[p - 1][t / 2] = static_cast<int32_t>(lo | hi << 16);
        }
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

// f(table) for the table of a factor (4 for any other).
template <class F>
auto with_table(int factor, F&& f) {
    switch (factor) {
    case 5:
        return f(kT5);
    case 6:
        return f(kT6);
    case 8:
        return f(kT8);
    case 9:
        return f(kT9);
    case 12:
        return f(kT12);
    case 18:
        return f(kT18);
    case 24:
        return f(kT24);
    default:
        return f(kT4);
    }
}

// The far and the outer sums of a kernel's table.
struct Reach {
    int32_t far, outer;
};
Reach reach_of(int factor) {
    return with_table(factor, [](const auto& t) { return Reach{t.far_sum, t.outer_sum}; });
}

}  // namespace

TpKernel tp_kernel(int rate) {
    int factor = 4;
    switch (rate) {
    case 44100:
        factor = 5;
        break;
    case 32000:
        factor = 6;
        break;
    case 24000:
        factor = 8;
        break;
    case 22050:
        factor = 9;
        break;
    case 16000:
        factor = 12;
        break;
    case 11025:
        factor = 18;
        break;
    case 8000:
        factor = 24;
        break;
    default:
        break;
    }
    return with_table(factor, [factor](const auto& t) {
        return TpKernel{factor, t.abs_sum, t.phase, t.pair};
    });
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

#if defined(__SSE2__)
namespace {
// The largest lane of vh and the least of vl, across the lanes: halves, quarters, then
// the last two.
inline void lanes_extremes(__m128i vh, __m128i vl, int32_t* hi, int32_t* lo) {
    vh = _mm_max_epi16(vh, _mm_shuffle_epi32(vh, 0x4E));
    vl = _mm_min_epi16(vl, _mm_shuffle_epi32(vl, 0x4E));
    vh = _mm_max_epi16(vh, _mm_shuffle_epi32(vh, 0xB1));
    vl = _mm_min_epi16(vl, _mm_shuffle_epi32(vl, 0xB1));
    vh = _mm_max_epi16(vh, _mm_srli_epi32(vh, 16));
    vl = _mm_min_epi16(vl, _mm_srli_epi32(vl, 16));
    *hi = static_cast<int16_t>(_mm_cvtsi128_si32(vh) & 0xFFFF);
    *lo = static_cast<int16_t>(_mm_cvtsi128_si32(vl) & 0xFFFF);
}
}  // namespace
#endif

int32_t tp_magnitude(const int16_t* x, int n) {
    int i = 0;
    int32_t hi = 0, lo = 0;
#if defined(__SSE2__)
    __m128i vh = _mm_setzero_si128(), vl = _mm_setzero_si128();
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        vh = _mm_max_epi16(vh, v);
        vl = _mm_min_epi16(vl, v);
    }
    lanes_extremes(vh, vl, &hi, &lo);
#endif
    for (; i < n; ++i) {
        hi = x[i] > hi ? x[i] : hi;
        lo = x[i] < lo ? x[i] : lo;
    }
    return hi > -lo ? hi : -lo;
}

void tp_detect_ref(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first) {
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

namespace {

// acc + the low halves' product + the high halves' product: one instruction each where
// the core multiplies either half of a word (16 x 16 + 32, exact).
inline int32_t mac2(int32_t acc, int32_t v, int32_t h) {
#if defined(__ARM_FEATURE_DSP)
    return __smlatt(v, h, __smlabb(v, h, acc));
#else
    return acc + static_cast<int16_t>(v & 0xFFFF) * static_cast<int16_t>(h & 0xFFFF) +
           (v >> 16) * (h >> 16);
#endif
}

inline int32_t pack2(int16_t lo, int16_t hi) {
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint16_t>(lo)) |
                                static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16);
}

// The block's samples two by two: word i holds x[i] in its low half and x[i + 1] in its
// high half, for the n + 30 words its points read, then zeros for the overrun of the
// last block of 4 or 8 points.
constexpr int kPairWords = kTpChunk + kTpTaps + 8;

inline void make_pairs(const int16_t* x, int n, int32_t* w) {
    const int np = n + kTpTaps - 2;
    int i = 0;
#if defined(__SSE2__)
    for (; i + 8 <= np; i += 8) {  // reads x[i] .. x[i + 8], at most x[n + 30]
        const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i));
        const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x + i + 1));
        _mm_store_si128(reinterpret_cast<__m128i*>(w + i), _mm_unpacklo_epi16(lo, hi));
        _mm_store_si128(reinterpret_cast<__m128i*>(w + i + 4), _mm_unpackhi_epi16(lo, hi));
    }
#endif
    for (; i < np; ++i) {
        const uint32_t lo = static_cast<uint16_t>(x[i]), hi = static_cast<uint16_t>(x[i + 1]);
        w[i] = static_cast<int32_t>(lo | hi << 16);
    }
    for (; i < np + 8; ++i) w[i] = 0;
}

// Which groups of kTpGroup points the search must visit: bit g is clear where no point
// of group g can exceed limit, because the largest magnitude of the samples its taps
// reach, times the largest sum of |taps| of a phase, does not. Group g's points reach
// x[kTpGroup g] .. x[kTpGroup g + kTpGroup - 1 + 31], inside blocks g .. g + 2 of
// kTpGroup samples.
constexpr int kTpGroup = 16;

#if !defined(__SSE2__)
// Each group's largest sample magnitude over the samples its points reach; returns the
// number of groups.
inline int group_magnitudes(const int16_t* x, int n, int32_t* mag) {
    const int len = n + kTpHist;
    int32_t block[(kTpChunk + kTpHist) / kTpGroup + 3] = {};
    for (int b = 0; b * kTpGroup < len; ++b) {
        const int e = (b + 1) * kTpGroup < len ? (b + 1) * kTpGroup : len;
        block[b] = tp_magnitude(x + b * kTpGroup, e - b * kTpGroup);
    }
    int g = 0;
    for (; g * kTpGroup < n; ++g) {
        const int32_t m = block[g] > block[g + 1] ? block[g] : block[g + 1];
        mag[g] = block[g + 2] > m ? block[g + 2] : m;
    }
    return g;
}
#endif

inline uint32_t reach_mask(const TpKernel& k, const int16_t* x, int n, int32_t limit) {
    const int len = n + kTpHist;  // at least 32
#if defined(__SSE2__)
    // m * abs_sum > limit exactly where m > limit / abs_sum (rounded down), and a
    // magnitude m of a block's samples exceeds that where its largest sample does or
    // its least lies under the negated bound: two compares a block, in 16 bits while the
    // bound is under 32768, no reduction across lanes. A last block shorter than 16
    // takes the last 16 samples, all inside the windows of the groups that reach it.
    const int ng = (n + kTpGroup - 1) / kTpGroup;
    if (limit < 0) return (1u << ng) - 1;
    const int32_t bound = limit / k.abs_sum;
    if (bound > 32767) return 0;
    const __m128i above = _mm_set1_epi16(static_cast<int16_t>(bound));
    const __m128i below = _mm_set1_epi16(static_cast<int16_t>(-bound));
    const int nb = (len + kTpGroup - 1) / kTpGroup;
    uint32_t over = 0;  // bit b: block b holds a sample beyond the bound
    for (int b = 0; b < nb; ++b) {
        const int16_t* p = (b + 1) * kTpGroup <= len ? x + b * kTpGroup : x + len - kTpGroup;
        const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8));
        const __m128i beyond = _mm_or_si128(_mm_cmpgt_epi16(_mm_max_epi16(v0, v1), above),
                                            _mm_cmplt_epi16(_mm_min_epi16(v0, v1), below));
        over |= static_cast<uint32_t>(_mm_movemask_epi8(beyond) != 0) << b;
    }
    // Group g reads blocks g .. g + 2.
    return (over | over >> 1 | over >> 2) & ((1u << ng) - 1);
#else
    (void)len;
    int32_t mag[kTpChunk / kTpGroup];
    const int groups = group_magnitudes(x, n, mag);
    uint32_t mask = 0;
    for (int g = 0; g < groups; ++g)
        if (static_cast<int64_t>(mag[g]) * k.abs_sum > limit) mask |= 1u << g;
    return mask;
#endif
}

#if defined(__SSE2__)
inline __m128i abs_epi32(__m128i v) {
    const __m128i s = _mm_srai_epi32(v, 31);
    return _mm_sub_epi32(_mm_xor_si128(v, s), s);
}
inline __m128i max_epi32(__m128i a, __m128i b) {
    const __m128i g = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(g, a), _mm_andnot_si128(g, b));
}

// G phases at 4 points: one multiply-add per pair of taps and phase, each load of two
// neighbouring samples shared by the G phases.
template <size_t G>
inline __m128i phases_sse2(const int32_t* w, const int32_t (*pair)[kTpTaps / 2], __m128i m) {
    __m128i acc[G];
    for (size_t g = 0; g < G; ++g) acc[g] = _mm_setzero_si128();
    for (int q = 0; q < kTpTaps / 2; ++q) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + 2 * q));
        for (size_t g = 0; g < G; ++g)
            acc[g] = _mm_add_epi32(acc[g], _mm_madd_epi16(v, _mm_set1_epi32(pair[g][q])));
    }
    for (size_t g = 0; g < G; ++g) m = max_epi32(m, abs_epi32(acc[g]));
    return m;
}

}  // namespace

void tp_detect_sse2(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
                    uint32_t reach) {
    alignas(32) int32_t w[kPairWords];
    make_pairs(x, n, w);
    const int phases = k.factor - 1;
    for (int j = 0; j < n; j += 4) {
        // The sample the point starts at: the low half of word j + 15, times 16384.
        const __m128i s =
            _mm_loadu_si128(reinterpret_cast<const __m128i*>(w + j + kTpHist - kTpLead));
        __m128i m = _mm_slli_epi32(abs_epi32(_mm_srai_epi32(_mm_slli_epi32(s, 16), 16)), 14);
        alignas(16) int32_t tail[4];
        int32_t* out = j + 4 <= n ? peak + j : tail;
        if (out == tail)
            for (int i = 0; i < 4; ++i) tail[i] = j + i < n ? peak[j + i] : 0;
        if (!first) m = max_epi32(m, _mm_loadu_si128(reinterpret_cast<const __m128i*>(out)));
        int p = (reach >> (j / kTpGroup) & 1) ? 0 : phases;
        for (; p + 4 <= phases; p += 4) m = phases_sse2<4>(w + j, &k.pair[p], m);
        switch (phases - p) {
        case 3:
            m = phases_sse2<3>(w + j, &k.pair[p], m);
            break;
        case 2:
            m = phases_sse2<2>(w + j, &k.pair[p], m);
            break;
        case 1:
            m = phases_sse2<1>(w + j, &k.pair[p], m);
            break;
        default:
            break;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), m);
        if (out == tail)
            for (int i = 0; j + i < n; ++i) peak[j + i] = tail[i];
    }
}

namespace {
#endif

#if defined(QVH_TP_AVX2)
// The SSE2 form on 8 points at a time.
template <size_t G>
__attribute__((target("avx2"))) inline __m256i phases_avx2(const int32_t* w,
                                                           const int32_t (*pair)[kTpTaps / 2],
                                                           __m256i m) {
    __m256i acc[G];
    for (size_t g = 0; g < G; ++g) acc[g] = _mm256_setzero_si256();
    for (int q = 0; q < kTpTaps / 2; ++q) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + 2 * q));
        for (size_t g = 0; g < G; ++g)
            acc[g] = _mm256_add_epi32(acc[g], _mm256_madd_epi16(v, _mm256_set1_epi32(pair[g][q])));
    }
    for (size_t g = 0; g < G; ++g) m = _mm256_max_epi32(m, _mm256_abs_epi32(acc[g]));
    return m;
}

__attribute__((target("avx2"))) void detect_avx2(const TpKernel& k, const int16_t* x, int n,
                                                 int32_t* peak, bool first, uint32_t reach) {
    alignas(32) int32_t w[kPairWords];
    make_pairs(x, n, w);
    const int phases = k.factor - 1;
    for (int j = 0; j < n; j += 8) {
        const __m256i s =
            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(w + j + kTpHist - kTpLead));
        __m256i m = _mm256_slli_epi32(
            _mm256_abs_epi32(_mm256_srai_epi32(_mm256_slli_epi32(s, 16), 16)), 14);
        alignas(32) int32_t tail[8];
        int32_t* out = j + 8 <= n ? peak + j : tail;
        if (out == tail)
            for (int i = 0; i < 8; ++i) tail[i] = j + i < n ? peak[j + i] : 0;
        if (!first)
            m = _mm256_max_epi32(m, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(out)));
        int p = (reach >> (j / kTpGroup) & 1) ? 0 : phases;
        for (; p + 4 <= phases; p += 4) m = phases_avx2<4>(w + j, &k.pair[p], m);
        switch (phases - p) {
        case 3:
            m = phases_avx2<3>(w + j, &k.pair[p], m);
            break;
        case 2:
            m = phases_avx2<2>(w + j, &k.pair[p], m);
            break;
        case 1:
            m = phases_avx2<1>(w + j, &k.pair[p], m);
            break;
        default:
            break;
        }
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), m);
        if (out == tail)
            for (int i = 0; j + i < n; ++i) peak[j + i] = tail[i];
    }
}
#endif

#if !defined(__SSE2__)

// Four points at a time with their sums in registers, on the samples two by two: on a
// 32-bit core with 16-bit multiply-accumulates of either half of a word (ARMv5TE and
// up), one load of a pair of taps, four of sample pairs, and eight multiply-accumulates.
void detect_blocked(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
                    uint32_t reach) {
    int32_t w[kPairWords];
    make_pairs(x, n, w);
    const int phases = k.factor - 1;
    int j = 0;
    for (; j + 4 <= n; j += 4) {
        const int16_t* c = x + j + kTpHist - kTpLead;
        int32_t m0 = iabs(c[0] * 16384), m1 = iabs(c[1] * 16384);
        int32_t m2 = iabs(c[2] * 16384), m3 = iabs(c[3] * 16384);
        if (!first) {
            m0 = peak[j] > m0 ? peak[j] : m0;
            m1 = peak[j + 1] > m1 ? peak[j + 1] : m1;
            m2 = peak[j + 2] > m2 ? peak[j + 2] : m2;
            m3 = peak[j + 3] > m3 ? peak[j + 3] : m3;
        }
        for (int p = (reach >> (j / kTpGroup) & 1) ? 0 : phases; p < phases; ++p) {
            const int32_t* hp = k.pair[p];
            const int32_t* v = w + j;
            int32_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            for (int q = 0; q < kTpTaps / 2; ++q, v += 2) {
                const int32_t h = hp[q];
                s0 = mac2(s0, v[0], h);
                s1 = mac2(s1, v[1], h);
                s2 = mac2(s2, v[2], h);
                s3 = mac2(s3, v[3], h);
            }
            s0 = iabs(s0);
            s1 = iabs(s1);
            s2 = iabs(s2);
            s3 = iabs(s3);
            m0 = s0 > m0 ? s0 : m0;
            m1 = s1 > m1 ? s1 : m1;
            m2 = s2 > m2 ? s2 : m2;
            m3 = s3 > m3 ? s3 : m3;
        }
        peak[j] = m0;
        peak[j + 1] = m1;
        peak[j + 2] = m2;
        peak[j + 3] = m3;
    }
    if (j < n) {
        int32_t rest[kTpChunk];
        for (int i = j; i < n; ++i) rest[i - j] = peak[i];
        tp_detect_ref(k, x + j, n - j, rest, first);
        for (int i = j; i < n; ++i) peak[i] = rest[i - j];
    }
}
#endif

}  // namespace

uint32_t tp_reach(const TpKernel& k, const int16_t* x, int n, int32_t limit) {
    return reach_mask(k, x, n, limit);
}

void tp_detect_groups(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
                      uint32_t reach) {
#if defined(QVH_TP_AVX2)
    if (__builtin_cpu_supports("avx2")) return detect_avx2(k, x, n, peak, first, reach);
#endif
#if defined(__SSE2__)
    tp_detect_sse2(k, x, n, peak, first, reach);
#else
    detect_blocked(k, x, n, peak, first, reach);
#endif
}

void tp_detect(const TpKernel& k, const int16_t* x, int n, int32_t* peak, bool first,
               int32_t limit) {
    tp_detect_groups(k, x, n, peak, first, limit < 0 ? ~0u : reach_mask(k, x, n, limit));
}

namespace {

// At least the largest magnitude of each block of 8 of the len samples: x ^ (x >> 15)
// is |x| for x >= 0 and |x| - 1 below, one instruction, so the block's bound is that
// plus 1 (-32768 -> 32768). Returns the number of blocks.
inline int octet_bounds(const int16_t* x, int len, int32_t* out) {
    int b = 0;
    for (; 8 * b + 8 <= len; ++b) {
        const int16_t* q = x + 8 * b;
        int32_t m = 0;
        for (int i = 0; i < 8; ++i) {
            const int32_t v = q[i] ^ (q[i] >> 15);
            m = v > m ? v : m;
        }
        out[b] = m + 1;
    }
    if (8 * b < len) {
        int32_t m = 0;
        for (int i = 8 * b; i < len; ++i) {
            const int32_t v = x[i] ^ (x[i] >> 15);
            m = v > m ? v : m;
        }
        out[b++] = m + 1;
    }
    return b;
}

// The far taps' sum at one point, from the phase's taps two by two.
inline int32_t far_taps(const int32_t* pair, const int16_t* x) {
    int32_t v = 0;
    for (int q = 0; q < kTpNearLo / 2; ++q) v = mac2(v, pack2(x[2 * q], x[2 * q + 1]), pair[q]);
    for (int q = kTpNearHi / 2; q < kTpTaps / 2; ++q)
        v = mac2(v, pack2(x[2 * q], x[2 * q + 1]), pair[q]);
    return v;
}

inline int32_t max_of(const int32_t* v, int from, int to) {
    int32_t m = v[from];
    for (int i = from + 1; i < to; ++i) m = v[i] > m ? v[i] : m;
    return m;
}

}  // namespace

bool tp_step_peaks(const TpKernel& k, const int16_t* const* x, int channels, int n, int pos,
                   int group, int32_t limit, int32_t* peak) {
    // Per channel: bounds of the magnitude per 8 samples, and of what any point of a
    // group of 16 can reach (the group's samples' bound times abs_sum).
    constexpr int kOctets = (kTpChunk + kTpHist + 7) / 8;
    int32_t oct[2][kOctets], bound[2][kTpChunk / kTpGroup];
    const int len = n + kTpHist, groups = (n + kTpGroup - 1) / kTpGroup;
    int32_t top = 0;
    for (int c = 0; c < channels; ++c) {
        const int no = octet_bounds(x[c], len, oct[c]);
        for (int g = 0; g < groups; ++g) {
            const int e = 2 * g + 6 < no ? 2 * g + 6 : no;  // x[16 g] .. x[16 g + 46]
            bound[c][g] = max_of(oct[c], 2 * g, e) * k.abs_sum;
            top = bound[c][g] > top ? bound[c][g] : top;
        }
    }
    // No point of the block can pass the limit: nothing to search or to write.
    if (top <= limit) return false;
    // Per step: lb is the largest value known in it, or the limit. A point whose value
    // cannot pass lb changes nothing of the step's peak. The step's samples' bound times
    // abs_sum bounds every point of it; the 4 nearest taps' sum plus what the others can
    // reach (the bound times their |taps|) bounds one point of one phase, then the same
    // with the 8 near taps; only points that may still pass lb get their far taps. The
    // sums stay in int32: their bounds are at most 32768 times abs_sum.
    const Reach reach = reach_of(k.factor);
    const int32_t* const near0 = k.pair[0] + kTpNearLo / 2;
    const int32_t* const near_end = near0 + (k.factor - 1) * (kTpTaps / 2);
    const int16_t* const c0 = x[0] + kTpHist - kTpLead;
    const int16_t* const c1 = x[channels - 1] + kTpHist - kTpLead;
    int32_t over = 0;
    for (int s0 = -pos; s0 < n; s0 += group) {
        const int a = s0 > 0 ? s0 : 0, b = s0 + group < n ? s0 + group : n;
        int32_t lb = limit;
        for (int i = a; i < b; ++i) {
            const int32_t u0 = c0[i], u1 = c1[i];
            const int32_t a0 = (u0 ^ (u0 >> 31)) - (u0 >> 31);
            const int32_t a1 = (u1 ^ (u1 >> 31)) - (u1 >> 31);
            int32_t v = (a0 > a1 ? a0 : a1) * 16384;
            v = v > limit ? v : 0;
            peak[i] = v;
            lb = v > lb ? v : lb;
        }
        for (int c = 0; c < channels; ++c) {
            if (bound[c][a / kTpGroup] <= lb && bound[c][(b - 1) / kTpGroup] <= lb) continue;
            const int32_t m = max_of(oct[c], a / 8, (b + kTpHist - 1) / 8 + 1);
            if (m * k.abs_sum <= lb) continue;
            const int32_t r_far = m * reach.far, r_outer = m * reach.outer;
            for (int i = a; i < b; ++i) {
                const int16_t* xi = x[c] + i;
                const int32_t w1 = pack2(xi[kTpInnerLo], xi[kTpInnerLo + 1]);
                const int32_t w2 = pack2(xi[kTpInnerLo + 2], xi[kTpInnerLo + 3]);
                for (const int32_t* hp = near0; hp != near_end; hp += kTpTaps / 2) {
                    int32_t v = mac2(mac2(0, w1, hp[1]), w2, hp[2]);
                    if (iabs(v) + r_outer <= lb) continue;
                    v = mac2(mac2(v, pack2(xi[kTpNearLo], xi[kTpNearLo + 1]), hp[0]),
                             pack2(xi[kTpNearHi - 2], xi[kTpNearHi - 1]), hp[3]);
                    if (iabs(v) + r_far <= lb) continue;
                    v = iabs(v + far_taps(hp - kTpNearLo / 2, xi));
                    if (v > lb) {  // lb holds every known value of the step, peak[i]'s too
                        lb = v;
                        peak[i] = v;
                    }
                }
            }
        }
        over |= lb > limit;
    }
    return over != 0;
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
