// SPDX-License-Identifier: MIT
// True-peak limiter. The detector interpolates the engine's output 4x (three 16-tap
// windowed-sinc phases between each pair of samples, the samples themselves as the
// fourth) and takes the largest magnitude over the channels. The largest such peak
// over the next `hold` frames sets the gain that brings it to the ceiling; that held
// gain is averaged over `window` frames, so the gain has ramped down fully a few
// frames before the peak leaves the delay line; release is a one-pole rise of about 100 ms.
// A final clamp at the ceiling catches what interpolation of a moving gain can add.
// While the gain rests at unity and nothing nears the ceiling, whole chunks only pass
// the delay line.
#include "limiter.h"

#include <cstring>

// The detector's loops are plain integer code; on x86-64 a second, AVX2 build of them
// is chosen at load time where the processor has it (same integers, same results).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QVH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QVH_CLONES
#endif

namespace qvh_impl {
namespace {

constexpr int32_t kOne = 1 << 30;
constexpr int kHist = kLimTaps - 1;

// Kaiser-windowed sinc (beta 5, 16 taps) at offsets 1/4, 2/4, 3/4 between two samples,
// Q14, each phase summing to exactly 16384 (unit gain at DC); tap k weighs the sample
// k - 7 places after the point's left neighbour. Flat within 0.03 dB to 0.4 of the
// sample rate, -0.34 dB at 20 kHz of 48 kHz.
constexpr int16_t kPhase[3][kLimTaps] = {
    {-46, 117, -240, 442, -774, 1370, -2795, 14732, 4825, -1893, 1023, -587, 329, -170, 76, -25},
    {-49, 134, -287, 541, -954, 1671, -3216, 10352, 10352, -3216, 1671, -954, 541, -287, 134, -49},
    {-25, 76, -170, 329, -587, 1023, -1893, 4825, 14732, -2795, 1370, -774, 442, -240, 117, -46},
};
// The largest sum of |taps|: no interpolated value exceeds it times the largest
// sample magnitude it is made of (and the sums never leave int32).
constexpr int32_t kTapAbsSum = 34408;

// Release factors per rate index, Q30: 1 - exp(-1 / (0.1 s * rate)).
constexpr int32_t kReleaseQ30[8] = {223673, 243451, 335492, 447299, 486847, 670879, 973474, 1341339};
constexpr int kRatesHz[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};

int32_t release_for(int rate) {
    for (int i = 0; i < 8; ++i) {
        if (kRatesHz[i] == rate) return kReleaseQ30[i];
    }
    return kReleaseQ30[0];
}

inline int32_t iabs(int32_t v) { return v < 0 ? -v : v; }

// The detector's peak (sample * 16384) of every frame of the chunk, largest over the
// channels: x holds kHist samples of history, then n new ones; frame j's point lies
// kLimLead - 1 samples before its newest sample.
QVH_CLONES void detect_chunk(const int16_t* x, int n, int32_t* peak, bool first) {
    int32_t acc[kLimChunk];
    for (int j = 0; j < n; ++j) {
        const int32_t v = iabs(static_cast<int32_t>(x[j + kHist - kLimLead]) * 16384);
        peak[j] = first || v > peak[j] ? v : peak[j];
    }
    for (const auto& h : kPhase) {
        for (int j = 0; j < n; ++j) acc[j] = 0;
        for (int k = 0; k < kLimTaps; ++k) {
            const int32_t hk = h[k];
            for (int j = 0; j < n; ++j) acc[j] += hk * x[j + k];
        }
        for (int j = 0; j < n; ++j) {
            const int32_t v = iabs(acc[j]);
            peak[j] = v > peak[j] ? v : peak[j];
        }
    }
}

// Exchanges n frames of buf with the delay line: each sample leaves `lookahead` frames
// after it came.
void delay_swap(Limiter& l, int16_t* buf, size_t n) {
    const size_t ch = static_cast<size_t>(l.channels), la = static_cast<size_t>(l.lookahead);
    size_t j = 0;
    while (j < n) {
        const size_t pos = static_cast<size_t>(l.dpos);
        const size_t seg = n - j < la - pos ? n - j : la - pos;
        int16_t* a = buf + j * ch;
        int16_t* b = l.delay + pos * ch;
        for (size_t i = 0; i < seg * ch; ++i) {
            const int16_t s = a[i];
            a[i] = b[i];
            b[i] = s;
        }
        j += seg;
        l.dpos = static_cast<int32_t>(pos + seg == la ? 0 : pos + seg);
    }
}

bool at_rest(const Limiter& l) {
    return l.gain_q30 == kOne && l.box_sum == static_cast<int64_t>(l.window) * kOne &&
           (l.dq_size == 0 || l.dq_peak[l.dq_head] == 0);
}

// The gains (Q30) for the chunk's detector peaks (0: under the ceiling): the hold, the
// attack ramp and the release. The running state is copied into locals for the loop,
// so that it stays in registers.
void chunk_gains(Limiter& l, const int32_t* peak, bool quiet, size_t n, int32_t* gain) {
    constexpr uint32_t mask = kLimQueue - 1;
    uint32_t head = static_cast<uint32_t>(l.dq_head), size = static_cast<uint32_t>(l.dq_size);
    uint32_t t = l.t, bpos = static_cast<uint32_t>(l.bpos);
    const uint32_t hold = static_cast<uint32_t>(l.hold), window = static_cast<uint32_t>(l.window);
    int64_t box_sum = l.box_sum;
    const int64_t full = static_cast<int64_t>(window) * kOne, recip = l.recip_q26;
    int32_t g = l.gain_q30, cached_peak = l.cached_peak, cached_gain = l.cached_gain;
    const int32_t release = l.release_q30;
    const double ceil_d = l.ceil_d;
    int32_t* dq_peak = l.dq_peak;
    uint32_t* dq_time = l.dq_time;
    int32_t* box = l.box;
    for (size_t i = 0; i < n; ++i) {
        const int32_t p = quiet ? 0 : peak[i];
        while (size > 0 && dq_peak[(head + size - 1) & mask] <= p) --size;
        const uint32_t slot = (head + size) & mask;
        dq_peak[slot] = p;
        dq_time[slot] = t;
        ++size;
        while (t - dq_time[head] >= hold) {
            head = (head + 1) & mask;
            --size;
        }
        ++t;
        const int32_t held = dq_peak[head];
        int32_t r = kOne;
        if (held != 0) {
            if (held != cached_peak) {
                // held > ceil_q14, so the ratio lies below 1 and the product fits.
                cached_peak = held;
                cached_gain = static_cast<int32_t>(ceil_d / static_cast<double>(held) * kOne);
            }
            r = cached_gain;
        }
        // Attack: the mean of the last `window` held gains. Each of them already covers
        // every peak up to `hold - window` frames ahead of the frame that leaves now, so
        // the mean is at or under their gains (the reciprocal is rounded down, so is the
        // mean).
        box_sum += r - box[bpos];
        box[bpos] = r;
        if (++bpos == window) bpos = 0;
        const int32_t target =
            box_sum == full ? kOne : static_cast<int32_t>((box_sum * recip) >> 26);
        // Release from below: never above the target.
        if (target < g) {
            g = target;
        } else {
            const int32_t step =
                static_cast<int32_t>((static_cast<int64_t>(target - g) * release) >> 30);
            g = step > 0 ? g + step : target;
        }
        gain[i] = g;
    }
    l.dq_head = static_cast<int32_t>(head);
    l.dq_size = static_cast<int32_t>(size);
    l.t = t;
    l.bpos = static_cast<int32_t>(bpos);
    l.box_sum = box_sum;
    l.gain_q30 = g;
    l.cached_peak = cached_peak;
    l.cached_gain = cached_gain;
}

inline int16_t apply_gain(int16_t x, int32_t g, int32_t ceil_int) {
    int32_t y = static_cast<int32_t>((static_cast<int64_t>(x) * g + (1 << 29)) >> 30);
    if (y > ceil_int) y = ceil_int;
    if (y < -ceil_int) y = -ceil_int;
    return static_cast<int16_t>(y);
}

void chunk(Limiter& l, int16_t* b, size_t n, bool apply) {
    const size_t ch = static_cast<size_t>(l.channels);
    int32_t m = 0;
    for (size_t c = 0; c < ch; ++c) {
        int16_t* x = l.lin[c];
        for (size_t i = 0; i < n; ++i) x[kHist + i] = b[i * ch + c];
        for (size_t i = 0; i < kHist + n; ++i) m = iabs(x[i]) > m ? iabs(x[i]) : m;
    }
    const bool rest = at_rest(l);
    bool quiet = static_cast<int64_t>(m) * kTapAbsSum <= l.ceil_q14;
    if (!quiet) {
        for (size_t c = 0; c < ch; ++c) detect_chunk(l.lin[c], static_cast<int>(n), l.peak, c == 0);
        bool under = true;
        for (size_t i = 0; i < n; ++i) {
            if (l.peak[i] <= l.ceil_q14) l.peak[i] = 0;
            under = under && l.peak[i] == 0;
        }
        quiet = under;
    }
    if (rest && quiet) {
        // What the frame-by-frame path would leave: every gain unity, one queue entry.
        l.t += static_cast<uint32_t>(n);
        l.dq_head = 0;
        l.dq_size = 1;
        l.dq_peak[0] = 0;
        l.dq_time[0] = l.t - 1;
        delay_swap(l, b, n);
    } else {
        int32_t gain[kLimChunk];
        chunk_gains(l, l.peak, quiet, n, gain);
        delay_swap(l, b, n);
        if (apply) {
            const int32_t ceil_int = l.ceil_int;
            int32_t lowest = l.min_gain_q30;
            for (size_t i = 0; i < n; ++i) {
                const int32_t g = gain[i];
                for (size_t c = 0; c < ch; ++c) b[i * ch + c] = apply_gain(b[i * ch + c], g, ceil_int);
                lowest = g < lowest ? g : lowest;
            }
            l.min_gain_q30 = lowest;
        }
    }
    for (size_t c = 0; c < ch; ++c) std::memmove(l.lin[c], l.lin[c] + n, sizeof(int16_t) * kHist);
}

}  // namespace

double db_to_linear(double db) {
    // exp(x) for |x| <= 4.7: halve x until it is small, sum the series, square back.
    double x = db * (2.302585092994045684 / 20.0);
    int halvings = 0;
    while (x > 0.125 || x < -0.125) {
        x *= 0.5;
        ++halvings;
    }
    double term = 1.0, sum = 1.0;
    for (int k = 1; k < 20; ++k) {
        term *= x / k;
        sum += term;
    }
    for (int i = 0; i < halvings; ++i) sum *= sum;
    return sum;
}

int limiter_lookahead(int rate, bool on) { return on ? rate / 500 : 0; }

void limiter_reset(Limiter& l, int rate, int channels, bool on, float ceiling_dbtp) {
    std::memset(&l, 0, sizeof l);
    l.on = on ? 1 : 0;
    l.channels = channels;
    l.lookahead = limiter_lookahead(rate, on);
    // The look-ahead holds the interpolator's lead, the ramp, and `reach` frames more
    // during which the gain already sits at the peak's: the interpolated output around
    // a peak is then made of samples that all carry that gain. 8000 Hz: 16 frames of
    // look-ahead, a reach of 4 and a ramp of 5.
    const int reach = l.lookahead - kLimLead >= 16 ? 8 : (l.lookahead - kLimLead) / 2;
    l.window = l.lookahead - kLimLead + 1 - reach;
    if (l.window < 1) l.window = 1;
    l.hold = l.window + reach;
    l.recip_q26 = (int64_t{1} << 26) / l.window;
    l.release_q30 = release_for(rate);
    l.gain_q30 = kOne;
    l.min_gain_q30 = kOne;
    for (int i = 0; i < kLimMaxLookahead; ++i) l.box[i] = kOne;
    l.box_sum = static_cast<int64_t>(l.window) * kOne;
    limiter_set_ceiling(l, ceiling_dbtp);
}

void limiter_set_ceiling(Limiter& l, float ceiling_dbtp) {
    const double lin = db_to_linear(static_cast<double>(ceiling_dbtp)) * 32768.0;
    l.ceil_q14 = static_cast<int64_t>(lin * 16384.0);
    l.ceil_d = static_cast<double>(l.ceil_q14);
    const int32_t c = static_cast<int32_t>(lin);
    l.ceil_int = c > 32767 ? 32767 : c;
    l.cached_peak = 0;
}

void limiter_process(Limiter& l, int16_t* buf, size_t frames, bool apply) {
    if (!l.on || l.lookahead == 0) return;
    const size_t ch = static_cast<size_t>(l.channels);
    for (size_t k = 0; k < frames; k += kLimChunk) {
        const size_t n = frames - k < kLimChunk ? frames - k : kLimChunk;
        chunk(l, buf + k * ch, n, apply);
    }
}

}  // namespace qvh_impl
