// SPDX-License-Identifier: MIT
// The loudness meter: K-weighting in double (two biquads per channel), the 100 ms step
// sums the gated figures are made of, the two gates' classes, and the true peak through
// the limiter's detector (truepeak.h). The detector is the costly part: a block runs
// through it only where its samples could reach above the largest peak found so far.
#include <math.h>
#include <string.h>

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
    uint32_t step, in_step;  // frames per step, frames in the step being filled
    uint32_t fill;           // samples after the detector's history
    uint64_t frames, steps;
    Biquad shelf, hp;
    double z[2][4];      // per channel: the shelf's two states, then the high-pass's
    double step_sum;     // K-weighted squares of the step being filled, all channels
    double ring[kRing];  // the last steps' sums
    int32_t peak_i;      // largest |sample| of int16 input
    int32_t tp_i;        // largest detector value of int16 input (sample * 16384)
    float peak_f, tp_f;  // the same of float input, full scale 1.0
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

// K-weighted squares of n frames, one channel at a time (transposed direct form II).
template <typename S>
void weigh(qvh_meter* m, const S* x, size_t n, double scale) {
    const size_t ch = static_cast<size_t>(m->channels);
    const Biquad s = m->shelf, h = m->hp;
    double sum = 0;
    for (size_t c = 0; c < ch; ++c) {
        double s1 = m->z[c][0], s2 = m->z[c][1], h1 = m->z[c][2], h2 = m->z[c][3];
        for (size_t i = 0; i < n; ++i) {
            double v = static_cast<double>(x[i * ch + c]) * scale;
            if (!(v == v) || v - v != 0) v = 0;  // NaN and infinities read as 0
            const double y = s.b0 * v + s1;
            s1 = s.b1 * v - s.a1 * y + s2;
            s2 = s.b2 * v - s.a2 * y;
            const double w = y + h1;
            h1 = h.b1 * y - h.a1 * w + h2;
            h2 = h.b2 * y - h.a2 * w;
            sum += w * w;
        }
        m->z[c][0] = s1;
        m->z[c][1] = s2;
        m->z[c][2] = h1;
        m->z[c][3] = h2;
    }
    m->step_sum += sum;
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
    int32_t big = 0;
    for (size_t c = 0; c < ch; ++c) {
        for (uint32_t i = 0; i < kTpHist + m->fill; ++i) {
            const int32_t a = m->lin[c][i] < 0 ? -m->lin[c][i] : m->lin[c][i];
            big = a > big ? a : big;
        }
    }
    if (static_cast<int64_t>(big) * m->kernel.abs_sum > m->tp_i) {
        int32_t peak[kTpChunk];
        const int n = static_cast<int>(m->fill);
        for (size_t c = 0; c < ch; ++c) qvh_impl::tp_detect(m->kernel, m->lin[c], n, peak, c == 0);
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

// Cuts the input at the steps' and the detector's chunks' boundaries.
template <typename S>
int add(qvh_meter* m, const S* x, size_t frames, int32_t kind) {
    if (!live(m)) return QVH_ERR_STATE;
    if (x == nullptr && frames > 0) return QVH_ERR_NULL;
    if (m->kind != kNone && m->kind != kind) return QVH_ERR_STATE;
    m->kind = kind;
    const size_t ch = static_cast<size_t>(m->channels);
    const double scale = kind == kInt16 ? 1.0 / 32768.0 : 1.0;
    while (frames > 0) {
        size_t take = m->step - m->in_step;
        if (take > kTpChunk - m->fill) take = kTpChunk - m->fill;
        if (take > frames) take = frames;
        weigh(m, x, take, scale);
        for (size_t c = 0; c < ch; ++c) {
            if (kind == kInt16) {
                int16_t* d = m->lin[c] + kTpHist + m->fill;
                int32_t p = m->peak_i;
                for (size_t i = 0; i < take; ++i) {
                    const int32_t v = static_cast<int32_t>(x[i * ch + c]);
                    d[i] = static_cast<int16_t>(v);
                    const int32_t a = v < 0 ? -v : v;
                    p = a > p ? a : p;
                }
                m->peak_i = p;
            } else {
                float* d = m->linf[c] + kTpHist + m->fill;
                float p = m->peak_f;
                for (size_t i = 0; i < take; ++i) {
                    float v = static_cast<float>(x[i * ch + c]);
                    if (!(v == v) || v - v != 0) v = 0;
                    d[i] = v;
                    p = fabsf(v) > p ? fabsf(v) : p;
                }
                m->peak_f = p;
            }
        }
        m->fill += static_cast<uint32_t>(take);
        m->in_step += static_cast<uint32_t>(take);
        m->frames += take;
        x += take * ch;
        frames -= take;
        if (m->fill == kTpChunk) kind == kInt16 ? detect_i16(m) : detect_f32(m);
        if (m->in_step == m->step) close_step(m);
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
    return QVH_OK;
}

double qvh_meter_integrated_multiple(const qvh_meter* const* m, size_t n) {
    if (m == nullptr || n == 0) return -HUGE_VAL;
    for (size_t k = 0; k < n; ++k)
        if (!live(m[k])) return -HUGE_VAL;
    return integrated_of(m, n);
}

}  // extern "C"
