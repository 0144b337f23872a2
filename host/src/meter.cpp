// SPDX-License-Identifier: MIT
// The loudness meter: K-weighting in double (two biquads per channel), the 100 ms step
// sums the gated figures are made of, the two gates' classes, and the true peak through
// the limiter's detector (truepeak.h). The detector is the costly part: a block runs
// through it only where its samples could reach above the largest peak found so far.
#include <math.h>
#include <string.h>

#include <type_traits>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "meter.h"
#include "quelvane_meter.h"
#include "truepeak.h"

namespace {

using qvh_impl::kTpChunk;
using qvh_impl::kTpHist;
using qvh_impl::kTpLead;

constexpr uint32_t kMagic = 0x51564D31u;  // "QVM1"
constexpr uint32_t kRing = 30;            // steps of the short-term window
constexpr uint32_t kMomentary = 4;        // steps of a 400 ms block
constexpr double kAbsGate = -70.0;
constexpr double kClass = 0.01;     // LU per class of both gates' histograms
constexpr int kIntClasses = 10000;  // -70 .. +30 LUFS: the integrated loudness's blocks
constexpr int kLraClasses = 8000;   // -70 .. +10 LUFS: the range's short-term values
constexpr double kLraHigh = 10.0;

enum Kind : int32_t { kNone = 0, kInt16 = 1, kFloat = 2 };

struct Biquad {
    double b0, b1, b2, a1, a2;
};

double lufs_of(double power) { return power > 0.0 ? -0.691 + 10.0 * log10(power) : -HUGE_VAL; }

// K-weighting: the high shelf (+4 dB above about 1.5 kHz) and the high-pass (38 Hz) of
// the loudness definition, by the bilinear transform at the meter's rate.
void k_weighting(int rate, Biquad* shelf, Biquad* hp) {
    const double pi = 3.14159265358979323846;
    double f0 = 1681.974450955533, g = 3.999843853973347, q = 0.7071752369554196;
    double k = tan(pi * f0 / rate);
    const double vh = pow(10.0, g / 20.0), vb = pow(vh, 0.4996667741545416);
    double a0 = 1.0 + k / q + k * k;
    *shelf = {(vh + vb * k / q + k * k) / a0, 2.0 * (k * k - vh) / a0,
              (vh - vb * k / q + k * k) / a0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
    f0 = 38.13547087602444;
    q = 0.5003270373238773;
    k = tan(pi * f0 / rate);
    a0 = 1.0 + k / q + k * k;
    *hp = {1.0, -2.0, 1.0, 2.0 * (k * k - 1.0) / a0, (1.0 - k / q + k * k) / a0};
}

int class_of(double lufs, int classes) {
    const double pos = (lufs - kAbsGate) / kClass;
    if (!(pos >= 0)) return 0;
    return pos >= classes - 1 ? classes - 1 : static_cast<int>(pos);
}

}  // namespace

struct qvh_meter {
    uint32_t magic;
    int32_t rate, channels, kind;
    int32_t scalar;          // the plain loops only (the vector loops' reference, for tests)
    uint32_t step, in_step;  // frames per step, frames in the step being filled
    uint32_t fill;           // samples after the detector's history
    uint64_t frames, steps;
    Biquad shelf, hp;
    double z[2][6];      // per channel: the last two inputs, shelf outputs, high-pass outputs
    double step_sum;     // K-weighted squares of the step being filled, all channels
    double ring[kRing];  // the last steps' sums
    int32_t peak_i;      // largest |sample| of int16 input
    int32_t tp_i;        // largest detector value of int16 input (sample * 16384)
    int32_t tp_since;    // largest |sample| of int16 input since the detector last ran
    int32_t tp_before;   // the same of the chunk before it
    float peak_f, tp_f;  // the same of float input, full scale 1.0
    double squares;      // sum of the samples' squares, full scale 1.0
    uint64_t full_scale;
    qvh_impl::TpKernel kernel;
    uint64_t lra_n;
    double lra_power;  // of every short-term value above the absolute gate
    alignas(16) int16_t lin[2][kTpHist + kTpChunk];
    alignas(16) float linf[2][kTpHist + kTpChunk];
    uint32_t lra_count[kLraClasses];
    uint32_t int_count[kIntClasses];
    double int_power[kIntClasses];  // the blocks' powers, summed exactly per class
};

namespace {

bool live(const qvh_meter* m) { return m != nullptr && m->magic == kMagic; }

void start(qvh_meter* m, int32_t rate, int32_t channels) {
    memset(m, 0, sizeof *m);
    m->magic = kMagic;
    m->rate = rate;
    m->channels = channels;
    m->step = static_cast<uint32_t>(rate / 10 > 0 ? rate / 10 : 1);
    k_weighting(rate, &m->shelf, &m->hp);
    m->kernel = qvh_impl::tp_kernel_for(rate);
}

// K-weighted squares of n frames, the channels side by side. Direct form I: each
// output's recursion is one multiply and one subtraction after the previous output, the
// rest is computed off that chain, and the channels' chains run in parallel.
template <size_t C, typename S>
void weigh_n(qvh_meter* m, const S* x, size_t n, double scale) {
    const Biquad s = m->shelf, h = m->hp;
    double v1[C], v2[C], y1[C], y2[C], w1[C], w2[C], sum[C];
    for (size_t c = 0; c < C; ++c) {
        v1[c] = m->z[c][0];
        v2[c] = m->z[c][1];
        y1[c] = m->z[c][2];
        y2[c] = m->z[c][3];
        w1[c] = m->z[c][4];
        w2[c] = m->z[c][5];
        sum[c] = 0;
    }
    for (size_t i = 0; i < n; ++i) {
        for (size_t c = 0; c < C; ++c) {
            double v = static_cast<double>(x[i * C + c]) * scale;
            if (std::is_floating_point<S>::value && (!(v == v) || v - v != 0))
                v = 0;  // NaN and infinities read as 0
            const double y = (s.b0 * v + s.b1 * v1[c] + s.b2 * v2[c] - s.a2 * y2[c]) - s.a1 * y1[c];
            const double w = ((y - 2.0 * y1[c] + y2[c]) - h.a2 * w2[c]) - h.a1 * w1[c];
            v2[c] = v1[c];
            v1[c] = v;
            y2[c] = y1[c];
            y1[c] = y;
            w2[c] = w1[c];
            w1[c] = w;
            sum[c] += w * w;
        }
    }
    double total = 0;
    for (size_t c = 0; c < C; ++c) {
        m->z[c][0] = v1[c];
        m->z[c][1] = v2[c];
        m->z[c][2] = y1[c];
        m->z[c][3] = y2[c];
        m->z[c][4] = w1[c];
        m->z[c][5] = w2[c];
        total += sum[c];
    }
    m->step_sum += total;
}

#if defined(__SSE2__)
// A frame's two samples in the lanes of a register, as read: unscaled (the filters carry
// the scale in their input coefficients).
inline __m128d pair_of(const int16_t* x) {
    int32_t two;
    memcpy(&two, x, sizeof two);
    const __m128i t = _mm_cvtsi32_si128(two);
    return _mm_cvtepi32_pd(_mm_srai_epi32(_mm_unpacklo_epi16(t, t), 16));
}
inline __m128d pair_of(const float* x) {
    const __m128d v =
        _mm_cvtps_pd(_mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(x))));
    // NaN and infinities read as 0: v - v is 0 only for finite v.
    const __m128d finite = _mm_cmpeq_pd(_mm_sub_pd(v, v), _mm_setzero_pd());
    return _mm_and_pd(v, finite);
}

// Both channels' K-weighting in the lanes of SSE2 registers, loaded from the record and
// stored back: the same arithmetic in the same order as the plain loops, the same bits.
// The input's scale is a power of two (1 or 2^-15), so it moves exactly into the shelf's
// input coefficients and inputs kept unscaled: b (x scale) rounds as (b scale) x, with
// one multiply fewer per frame.
struct StereoFilters {
    __m128d b0, b1, b2, a1, a2, ha1, ha2, two, k;
    __m128d v1, v2, y1, y2, w1, w2, sum;

    StereoFilters(const qvh_meter* m, double scale) {
        const Biquad s = m->shelf, h = m->hp;
        b0 = _mm_set1_pd(s.b0 * scale);
        b1 = _mm_set1_pd(s.b1 * scale);
        b2 = _mm_set1_pd(s.b2 * scale);
        a1 = _mm_set1_pd(s.a1);
        a2 = _mm_set1_pd(s.a2);
        ha1 = _mm_set1_pd(h.a1);
        ha2 = _mm_set1_pd(h.a2);
        two = _mm_set1_pd(2.0);
        k = _mm_set1_pd(scale);
        const double unscale = 1.0 / scale;
        v1 = _mm_set_pd(m->z[1][0] * unscale, m->z[0][0] * unscale);
        v2 = _mm_set_pd(m->z[1][1] * unscale, m->z[0][1] * unscale);
        y1 = _mm_set_pd(m->z[1][2], m->z[0][2]);
        y2 = _mm_set_pd(m->z[1][3], m->z[0][3]);
        w1 = _mm_set_pd(m->z[1][4], m->z[0][4]);
        w2 = _mm_set_pd(m->z[1][5], m->z[0][5]);
        sum = _mm_setzero_pd();
    }

    // Direct form I: each output's recursion is one multiply and one subtraction after
    // the previous output.
    void step(__m128d v) {
        const __m128d t = _mm_sub_pd(
            _mm_add_pd(_mm_add_pd(_mm_mul_pd(b0, v), _mm_mul_pd(b1, v1)), _mm_mul_pd(b2, v2)),
            _mm_mul_pd(a2, y2));
        const __m128d y = _mm_sub_pd(t, _mm_mul_pd(a1, y1));
        const __m128d u =
            _mm_sub_pd(_mm_add_pd(_mm_sub_pd(y, _mm_mul_pd(two, y1)), y2), _mm_mul_pd(ha2, w2));
        const __m128d w = _mm_sub_pd(u, _mm_mul_pd(ha1, w1));
        v2 = v1;
        v1 = v;
        y2 = y1;
        y1 = y;
        w2 = w1;
        w1 = w;
        sum = _mm_add_pd(sum, _mm_mul_pd(w, w));
    }

    // The squares since the last fold into the step's sum, channel 0's first.
    void fold(qvh_meter* m) {
        double sm[2];
        _mm_storel_pd(&sm[0], sum);
        _mm_storeh_pd(&sm[1], sum);
        m->step_sum += sm[0] + sm[1];
        sum = _mm_setzero_pd();
    }

    void store_state(qvh_meter* m) const {
        double st[2][6];
        const __m128d r[6] = {_mm_mul_pd(v1, k), _mm_mul_pd(v2, k), y1, y2, w1, w2};
        for (int j = 0; j < 6; ++j) {
            _mm_storel_pd(&st[0][j], r[j]);
            _mm_storeh_pd(&st[1][j], r[j]);
        }
        for (int c = 0; c < 2; ++c)
            for (int j = 0; j < 6; ++j) m->z[c][j] = st[c][j];
    }

    void store(qvh_meter* m) {
        store_state(m);
        fold(m);
    }
};

template <typename S>
void weigh_stereo(qvh_meter* m, const S* x, size_t n, double scale) {
    StereoFilters f(m, scale);
    for (size_t i = 0; i < n; ++i) f.step(pair_of(x + 2 * i));
    f.store(m);
}

// The sample peak, squares and full-scale count of stereo int16 frames, and the
// detector's copy of each channel, four frames to a register: the same integers as
// add_stats. At most a detector chunk between take()s, so the 16-bit counters cannot
// wrap.
struct StereoStats {
    int32_t big;  // largest magnitude (32768 for -32768)
    int64_t squares;
    int32_t full_scale;
};

struct StereoStatsLanes {
    __m128i hi, lo, sq0, sq1, fs;

    StereoStatsLanes() { hi = lo = sq0 = sq1 = fs = _mm_setzero_si128(); }

    void add4(const int16_t* x, int16_t* d0, int16_t* d1) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(x));
        hi = _mm_max_epi16(hi, v);
        lo = _mm_min_epi16(lo, v);
        // l * l + r * r: two full-scale squares wrap to 2^31, which read unsigned is right.
        const __m128i p = _mm_madd_epi16(v, v), zero = _mm_setzero_si128();
        sq0 = _mm_add_epi64(sq0, _mm_unpacklo_epi32(p, zero));
        sq1 = _mm_add_epi64(sq1, _mm_unpackhi_epi32(p, zero));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi16(v, _mm_set1_epi16(32767)),
                                          _mm_cmpeq_epi16(v, _mm_set1_epi16(-32768)));
        fs = _mm_sub_epi16(fs, ends);
        const __m128i l = _mm_srai_epi32(_mm_slli_epi32(v, 16), 16), r = _mm_srai_epi32(v, 16);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d0), _mm_packs_epi32(l, l));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(d1), _mm_packs_epi32(r, r));
    }

    // The figures of what was added and of the n frames at x (fewer than 4); the lanes
    // start again from 0.
    StereoStats take(const int16_t* x, size_t n, int16_t* d0, int16_t* d1) {
        alignas(16) int16_t h[8], o[8], f[8];
        alignas(16) int64_t q[4];
        _mm_store_si128(reinterpret_cast<__m128i*>(h), hi);
        _mm_store_si128(reinterpret_cast<__m128i*>(o), lo);
        _mm_store_si128(reinterpret_cast<__m128i*>(f), fs);
        _mm_store_si128(reinterpret_cast<__m128i*>(q), sq0);
        _mm_store_si128(reinterpret_cast<__m128i*>(q + 2), sq1);
        *this = StereoStatsLanes();
        StereoStats st{0, q[0] + q[1] + q[2] + q[3], 0};
        int32_t top = 0, low = 0;
        for (int k = 0; k < 8; ++k) {
            top = h[k] > top ? h[k] : top;
            low = o[k] < low ? o[k] : low;
            st.full_scale += f[k];
        }
        for (size_t i = 0; i < n; ++i) {
            const int32_t l = x[2 * i], r = x[2 * i + 1];
            d0[i] = static_cast<int16_t>(l);
            d1[i] = static_cast<int16_t>(r);
            top = l > top ? l : top;
            top = r > top ? r : top;
            low = l < low ? l : low;
            low = r < low ? r : low;
            st.squares += int64_t{l} * l + int64_t{r} * r;
            st.full_scale += (l == 32767) + (l == -32768) + (r == 32767) + (r == -32768);
        }
        st.big = top > -low ? top : -low;
        return st;
    }
};
#endif

template <typename S>
void weigh(qvh_meter* m, const S* x, size_t n, double scale) {
#if defined(__SSE2__)
    if (m->channels == 2 && !m->scalar) return weigh_stereo(m, x, n, scale);
#endif
    if (m->channels == 2)
        weigh_n<2>(m, x, n, scale);
    else
        weigh_n<1>(m, x, n, scale);
}

void close_step(qvh_meter* m) {
    m->ring[m->steps % kRing] = m->step_sum;
    m->step_sum = 0;
    ++m->steps;
    m->in_step = 0;
    const double frames = static_cast<double>(m->step);
    if (m->steps >= kMomentary) {
        double e = 0;
        for (uint32_t k = 1; k <= kMomentary; ++k) e += m->ring[(m->steps - k) % kRing];
        const double power = e / (kMomentary * frames);
        const double l = lufs_of(power);
        if (l >= kAbsGate) {
            const int c = class_of(l, kIntClasses);
            m->int_power[c] += power;
            ++m->int_count[c];
        }
    }
    if (m->steps >= kRing) {
        double e = 0;
        for (uint32_t k = 0; k < kRing; ++k) e += m->ring[k];
        const double power = e / (kRing * frames);
        const double l = lufs_of(power);
        if (l >= kAbsGate) {
            m->lra_power += power;
            ++m->lra_n;
            ++m->lra_count[class_of(l, kLraClasses)];
        }
    }
}

// The detector over the chunk's points, unless no point can reach the peak so far.
void detect_i16(qvh_meter* m) {
    const size_t ch = static_cast<size_t>(m->channels);
    // The chunk's points reach back into the chunk before, no further.
    const int32_t big = m->tp_since > m->tp_before ? m->tp_since : m->tp_before;
    m->tp_before = m->tp_since;
    m->tp_since = 0;
    if (static_cast<int64_t>(big) * m->kernel.abs_sum > m->tp_i) {
        int32_t peak[kTpChunk];
        const int n = static_cast<int>(m->fill);
        // Groups that cannot beat the peak so far are not searched.
        for (size_t c = 0; c < ch; ++c)
            qvh_impl::tp_detect(m->kernel, m->lin[c], n, peak, c == 0, m->tp_i);
        int32_t t = m->tp_i;
        for (int j = 0; j < n; ++j) t = peak[j] > t ? peak[j] : t;
        m->tp_i = t;
    }
    for (size_t c = 0; c < ch; ++c)
        memmove(m->lin[c], m->lin[c] + m->fill, sizeof(int16_t) * kTpHist);
    m->fill = 0;
}

void detect_f32(qvh_meter* m) {
    const size_t ch = static_cast<size_t>(m->channels);
    float big = 0;
    for (size_t c = 0; c < ch; ++c) {
        for (uint32_t i = 0; i < kTpHist + m->fill; ++i) {
            const float a = fabsf(m->linf[c][i]);
            big = a > big ? a : big;
        }
    }
    if (big * static_cast<float>(m->kernel.abs_sum) / 16384.0f > m->tp_f) {
        for (size_t c = 0; c < ch; ++c) {
            const float t =
                qvh_impl::tp_detect_max_f32(m->kernel, m->linf[c], static_cast<int>(m->fill));
            m->tp_f = t > m->tp_f ? t : m->tp_f;
        }
    }
    for (size_t c = 0; c < ch; ++c)
        memmove(m->linf[c], m->linf[c] + m->fill, sizeof(float) * kTpHist);
    m->fill = 0;
}

// The sample peak, the squares and the full-scale count of n frames, and the
// detector's copy of each channel.
template <typename S>
void add_stats(qvh_meter* m, const S* x, size_t n, int32_t kind) {
    const size_t ch = static_cast<size_t>(m->channels);
    if (kind == kInt16) {
        const int16_t* xi = reinterpret_cast<const int16_t*>(x);
        int32_t p = m->peak_i;
        int64_t sq = 0;
        int32_t fs = 0;
        for (size_t i = 0; i < n * ch; ++i) {
            const int32_t v = xi[i];
            const int32_t a = v < 0 ? -v : v;
            p = a > p ? a : p;
            sq += v * v;  // at most 64 * 2 * 2^30: no overflow
            fs += (v == 32767) | (v == -32768);
        }
        m->peak_i = p;
        m->squares += static_cast<double>(sq) * (1.0 / (32768.0 * 32768.0));
        m->full_scale += static_cast<uint64_t>(fs);
        const int32_t big = qvh_impl::tp_magnitude(xi, static_cast<int>(n * ch));
        m->tp_since = big > m->tp_since ? big : m->tp_since;
        for (size_t c = 0; c < ch; ++c) {
            int16_t* d = m->lin[c] + kTpHist + m->fill;
            for (size_t i = 0; i < n; ++i) d[i] = xi[i * ch + c];
        }
    } else {
        for (size_t c = 0; c < ch; ++c) {
            float* d = m->linf[c] + kTpHist + m->fill;
            float p = m->peak_f;
            double sq = 0;
            uint64_t fs = 0;
            for (size_t i = 0; i < n; ++i) {
                float v = static_cast<float>(x[i * ch + c]);
                if (!(v == v) || v - v != 0) v = 0;
                d[i] = v;
                const float a = fabsf(v);
                p = a > p ? a : p;
                sq += static_cast<double>(v) * v;
                // The 16-bit code this sample rounds to is at one of the ends.
                fs += static_cast<double>(a) * 32768.0 >= 32766.5 + (v < 0);
            }
            m->peak_f = p;
            m->squares += sq;
            m->full_scale += fs;
        }
    }
}

// The frames of the next piece: up to the end of the step, of the detector's chunk or
// of the input, whichever comes first.
size_t piece(const qvh_meter* m, size_t frames) {
    size_t take = m->step - m->in_step;
    if (take > kTpChunk - m->fill) take = kTpChunk - m->fill;
    return take > frames ? frames : take;
}

// After a piece: the detector on a full chunk, the step's figures on a whole step.
void advance(qvh_meter* m, size_t take) {
    m->fill += static_cast<uint32_t>(take);
    m->in_step += static_cast<uint32_t>(take);
    m->frames += take;
    if (m->fill == kTpChunk) m->kind == kInt16 ? detect_i16(m) : detect_f32(m);
    if (m->in_step == m->step) close_step(m);
}

#if defined(__SSE2__)
// Stereo int16: the filters' state stays in registers for the whole call, and their
// squares go into the step's sum piece by piece, in the same sums as the plain loops.
void add_stereo_i16(qvh_meter* m, const int16_t* x, size_t frames) {
    StereoFilters f(m, 1.0 / 32768.0);
    StereoStatsLanes lanes;
    while (frames > 0) {
        const size_t take = piece(m, frames);
        int16_t* d0 = m->lin[0] + kTpHist + m->fill;
        int16_t* d1 = m->lin[1] + kTpHist + m->fill;
        // The sample figures four frames at a time in the shadow of the filters'
        // recursions, which wait on their multiplies.
        size_t i = 0;
        for (; i + 4 <= take; i += 4) {
            lanes.add4(x + 2 * i, d0 + i, d1 + i);
            f.step(pair_of(x + 2 * i));
            f.step(pair_of(x + 2 * i + 2));
            f.step(pair_of(x + 2 * i + 4));
            f.step(pair_of(x + 2 * i + 6));
        }
        for (size_t j = i; j < take; ++j) f.step(pair_of(x + 2 * j));
        f.fold(m);
        const StereoStats st = lanes.take(x + 2 * i, take - i, d0 + i, d1 + i);
        m->peak_i = st.big > m->peak_i ? st.big : m->peak_i;
        m->tp_since = st.big > m->tp_since ? st.big : m->tp_since;
        m->squares += static_cast<double>(st.squares) * (1.0 / (32768.0 * 32768.0));
        m->full_scale += static_cast<uint64_t>(st.full_scale);
        advance(m, take);
        x += 2 * take;
        frames -= take;
    }
    f.store_state(m);
}
#endif

// Cuts the input at the steps' and the detector's chunks' boundaries.
template <typename S>
int add(qvh_meter* m, const S* x, size_t frames, int32_t kind) {
    if (!live(m)) return QVH_ERR_STATE;
    if (x == nullptr && frames > 0) return QVH_ERR_NULL;
    if (m->kind != kNone && m->kind != kind) return QVH_ERR_STATE;
    m->kind = kind;
    const size_t ch = static_cast<size_t>(m->channels);
#if defined(__SSE2__)
    if constexpr (std::is_same<S, int16_t>::value) {
        if (ch == 2 && !m->scalar) {
            add_stereo_i16(m, x, frames);
            return QVH_OK;
        }
    }
#endif
    const double scale = kind == kInt16 ? 1.0 / 32768.0 : 1.0;
    while (frames > 0) {
        const size_t take = piece(m, frames);
        weigh(m, x, take, scale);
        add_stats(m, x, take, kind);
        advance(m, take);
        x += take * ch;
        frames -= take;
    }
    return QVH_OK;
}

// The true peak including the stream's last kTpLead points, which need the samples
// after them: the stream continues with zeros.
double true_peak_now(const qvh_meter* m) {
    const size_t ch = static_cast<size_t>(m->channels);
    const int pending = static_cast<int>(m->fill) + kTpLead;
    if (m->kind == kInt16) {
        int32_t t = m->tp_i;
        int16_t x[kTpHist + kTpChunk + kTpLead];
        int32_t peak[kTpChunk];
        for (size_t c = 0; c < ch; ++c) {
            memcpy(x, m->lin[c], sizeof(int16_t) * (kTpHist + m->fill));
            memset(x + kTpHist + m->fill, 0, sizeof(int16_t) * kTpLead);
            for (int o = 0; o < pending; o += kTpChunk) {
                const int n = pending - o < kTpChunk ? pending - o : kTpChunk;
                qvh_impl::tp_detect(m->kernel, x + o, n, peak, true);
                for (int j = 0; j < n; ++j) t = peak[j] > t ? peak[j] : t;
            }
        }
        return t / (16384.0 * 32768.0);
    }
    float t = m->tp_f;
    float x[kTpHist + kTpChunk + kTpLead];
    for (size_t c = 0; c < ch; ++c) {
        memcpy(x, m->linf[c], sizeof(float) * (kTpHist + m->fill));
        memset(x + kTpHist + m->fill, 0, sizeof(float) * kTpLead);
        for (int o = 0; o < pending; o += kTpChunk) {
            const int n = pending - o < kTpChunk ? pending - o : kTpChunk;
            const float v = qvh_impl::tp_detect_max_f32(m->kernel, x + o, n);
            t = v > t ? v : t;
        }
    }
    return t;
}

double db_of(double v) { return v > 0 ? 20.0 * log10(v) : -HUGE_VAL; }

double window_lufs(const qvh_meter* m, uint64_t want) {
    const uint64_t have = m->steps < want ? m->steps : want;
    if (have == 0) return -HUGE_VAL;
    double e = 0;
    for (uint64_t k = 1; k <= have; ++k) e += m->ring[(m->steps - k) % kRing];
    return lufs_of(e / (static_cast<double>(have) * m->step));
}

double range_of(const qvh_meter* m) {
    if (m->lra_n == 0) return NAN;
    const double gate = lufs_of(m->lra_power / static_cast<double>(m->lra_n)) - 20.0;
    int first = 0;
    if (gate > kAbsGate) first = class_of(gate, kLraClasses);
    uint64_t kept = 0;
    for (int i = first; i < kLraClasses; ++i) kept += m->lra_count[i];
    if (kept == 0) return NAN;
    // Nearest rank in the sorted list of kept values, as an exact list would give it.
    double at[2];
    const double q[2] = {0.10, 0.95};
    for (int k = 0; k < 2; ++k) {
        const uint64_t rank = static_cast<uint64_t>(static_cast<double>(kept - 1) * q[k] + 0.5);
        uint64_t seen = 0;
        at[k] = kLraHigh;
        for (int i = first; i < kLraClasses; ++i) {
            seen += m->lra_count[i];
            if (seen > rank) {
                at[k] = kAbsGate + (i + 0.5) * kClass;
                break;
            }
        }
    }
    return at[1] - at[0];
}

// Both gates over the classes of all the meters given.
double integrated_of(const qvh_meter* const* ms, size_t n) {
    double total = 0;
    uint64_t count = 0;
    for (size_t k = 0; k < n; ++k) {
        for (int i = 0; i < kIntClasses; ++i) {
            total += ms[k]->int_power[i];
            count += ms[k]->int_count[i];
        }
    }
    if (count == 0) return -HUGE_VAL;
    const double gate = lufs_of(total / static_cast<double>(count)) - 10.0;
    const int g = class_of(gate, kIntClasses);
    double sum = 0;
    uint64_t kept = 0;
    for (size_t k = 0; k < n; ++k) {
        for (int i = g; i < kIntClasses; ++i) {
            const double p = ms[k]->int_power[i];
            const uint32_t c = ms[k]->int_count[i];
            // The gate's own class: its blocks lie within 0.01 LU of the gate; the
            // class goes with its mean.
            if (c == 0 || (i == g && lufs_of(p / c) < gate)) continue;
            sum += p;
            kept += c;
        }
    }
    return kept == 0 ? -HUGE_VAL : lufs_of(sum / static_cast<double>(kept));
}

}  // namespace

void qvh_impl::meter_use_scalar(qvh_meter* m, bool scalar) {
    if (live(m)) m->scalar = scalar ? 1 : 0;
}

double qvh_impl::meter_shortterm_lufs(const qvh_meter* m) {
    return live(m) ? window_lufs(m, kRing) : -HUGE_VAL;
}

extern "C" {

size_t qvh_meter_size(void) { return (sizeof(qvh_meter) + 15) & ~static_cast<size_t>(15); }

int qvh_meter_init(void* mem, size_t size, int32_t sample_rate, int32_t channels, qvh_meter** out) {
    if (mem == nullptr || out == nullptr) return QVH_ERR_NULL;
    if (size < sizeof(qvh_meter) || (reinterpret_cast<uintptr_t>(mem) & 15) != 0)
        return QVH_ERR_MEMORY;
    if (sample_rate < 16 || sample_rate > 2822400) return QVH_ERR_RATE;
    if (channels != 1 && channels != 2) return QVH_ERR_CHANNELS;
    qvh_meter* m = static_cast<qvh_meter*>(mem);
    start(m, sample_rate, channels);
    *out = m;
    return QVH_OK;
}

int qvh_meter_reset(qvh_meter* m) {
    if (!live(m)) return QVH_ERR_STATE;
    start(m, m->rate, m->channels);
    return QVH_OK;
}

size_t qvh_meter_step_frames(const qvh_meter* m) { return live(m) ? m->step : 0; }

int qvh_meter_add_i16(qvh_meter* m, const int16_t* x, size_t frames) {
    return add(m, x, frames, kInt16);
}

int qvh_meter_add_f32(qvh_meter* m, const float* x, size_t frames) {
    return add(m, x, frames, kFloat);
}

int qvh_meter_read(const qvh_meter* m, qvh_meter_levels* lv) {
    if (lv == nullptr) return QVH_ERR_NULL;
    if (!live(m)) return QVH_ERR_STATE;
    lv->frames = m->frames;
    lv->steps = m->steps;
    lv->integrated_lufs = integrated_of(&m, 1);
    lv->range_lu = range_of(m);
    lv->momentary_lufs = window_lufs(m, kMomentary);
    lv->shortterm_lufs = window_lufs(m, kRing);
    const double sp = m->kind == kInt16 ? m->peak_i / 32768.0 : m->peak_f;
    lv->sample_peak_dbfs = db_of(sp);
    lv->true_peak_dbtp = m->kind == kNone ? -HUGE_VAL : db_of(true_peak_now(m));
    const double ms =
        m->frames > 0 ? m->squares / (static_cast<double>(m->frames) * m->channels) : 0;
    lv->rms_dbfs = ms > 0 ? 10.0 * log10(ms) : -HUGE_VAL;
    lv->full_scale = m->full_scale;
    return QVH_OK;
}

double qvh_meter_integrated_multiple(const qvh_meter* const* m, size_t n) {
    if (m == nullptr || n == 0) return -HUGE_VAL;
    for (size_t k = 0; k < n; ++k)
        if (!live(m[k])) return -HUGE_VAL;
    return integrated_of(m, n);
}

}  // extern "C"
