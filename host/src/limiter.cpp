// SPDX-License-Identifier: MIT
// True-peak limiter. The detector (truepeak.h) interpolates the engine's output to at
// least 192 kHz and takes the largest magnitude over the channels, aiming a margin
// under the ceiling (the interpolators users measure with are not this one). The gain moves in
// steps of `group` frames: the largest peak over the next `hold` steps sets the gain that brings it
// to the ceiling; that held gain is averaged over `window` steps, so the gain has ramped down fully
// a few frames before the peak leaves the delay line; release is a one-pole rise of about 100 ms. A
// final clamp at the ceiling catches what interpolation of a moving gain can add. While the gain
// rests at unity and nothing nears the ceiling, whole chunks only pass the delay line.
#include "limiter.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "rates.h"

#if defined(__GNUC__)
#define QVH_STEP_INLINE inline __attribute__((always_inline))
#else
#define QVH_STEP_INLINE inline
#endif

// Where every product costs an instruction (32-bit ARM, with or without its NEON, which
// the compiler does not use for these loops), the detector searches only the points
// that can raise their gain step's peak, and the delay line, the gains and the lowest
// gain take one pass. With SSE2 (also through the WebAssembly shim) and on AArch64
// (whose compiler runs the four-point form on its vector unit) the groups are searched
// whole: the same bytes either way.
#if !defined(__SSE2__) && !defined(__aarch64__)
#define QVH_LIM_SCALAR 1
#endif

namespace qvh_impl {
namespace {

constexpr int32_t kOne = 1 << 30;
constexpr int kHist = kTpHist;
// What the interpolators users measure with (192 kHz resamplers of other lengths, after
// the final 16-bit rounding) may read above this detector.
constexpr double kLimMarginDb = 0.05;

// Release factors per rate index, Q30: 1 - exp(-1 / (0.1 s * rate)).
constexpr int32_t kReleaseQ30[8] = {223673, 243451, 335492, 447299,
                                    486847, 670879, 973474, 1341339};

int32_t release_for(int rate) {
    const int i = qvh_impl::rate_index(rate);
    return kReleaseQ30[i >= 0 ? i : 0];
}

// Walks n frames of a block along the delay line's ring: f(j, pos, seg) meets frames
// j .. j + seg - 1 of the block with the line's pos .. pos + seg - 1.
template <class F>
void delay_segments(Limiter& l, size_t n, F&& f) {
    const size_t la = static_cast<size_t>(l.lookahead);
    size_t j = 0;
    while (j < n) {
        const size_t pos = static_cast<size_t>(l.dpos);
        const size_t seg = n - j < la - pos ? n - j : la - pos;
        f(j, pos, seg);
        j += seg;
        l.dpos = static_cast<int32_t>(pos + seg == la ? 0 : pos + seg);
    }
}

// Exchanges n frames of buf with the delay line: each sample leaves `lookahead` frames
// after it came.
void delay_swap(Limiter& l, int16_t* buf, size_t n) {
    const size_t ch = static_cast<size_t>(l.channels);
    delay_segments(l, n, [&](size_t j, size_t pos, size_t seg) {
        int16_t* a = buf + j * ch;
        int16_t* b = l.delay + pos * ch;
        for (size_t i = 0; i < seg * ch; ++i) {
            const int16_t s = a[i];
            a[i] = b[i];
            b[i] = s;
        }
    });
}

// Unity everywhere: the gain, the ramp, the hold, the step being filled, and every
// output step still to leave.
bool at_rest(const Limiter& l) {
    return l.gain_q30 == kOne && l.box_sum == static_cast<int64_t>(l.window) * kOne &&
           l.held == 0 && l.group_peak == 0 && l.unity_run >= static_cast<uint32_t>(l.hold) + 2;
}

// Gain steps: the hold, the attack ramp and the release over steps of `group` frames,
// from the largest peak of each step (0: under the ceiling).
struct StepState {
    uint32_t head, size, q, bpos, pos;
    int64_t box_sum;
    int32_t g, cached_peak, cached_gain, held, bmax;
};

// The largest peak of the last `hold` steps, this one's included: a queue of the peaks
// that may still become the largest, with their step numbers, peaks decreasing.
inline int32_t held_queue(Limiter& l, StepState& st, int32_t p) {
    constexpr uint32_t mask = kLimQueue - 1;
    const uint32_t hold = static_cast<uint32_t>(l.hold);
    while (st.size > 0 && l.dq_peak[(st.head + st.size - 1) & mask] <= p) --st.size;
    const uint32_t slot = (st.head + st.size) & mask;
    l.dq_peak[slot] = p;
    l.dq_time[slot] = st.q;
    ++st.size;
    while (st.q - l.dq_time[st.head] >= hold) {
        st.head = (st.head + 1) & mask;
        --st.size;
    }
    return l.dq_peak[st.head];
}

// The same maximum in blocks of `hold` steps: the last `hold` steps are the tail of the
// block before that lies past this place, and the block so far. Peaks are never
// negative, so 0 stands for no step (the tail past the last place). The only branch
// comes once a block, where the block's tails are taken for the next one. Steps passed
// at rest are not entered: they follow `hold` zeros, and zeros left out of a run of
// `hold` zeros change no window's maximum.
inline int32_t held_blocks(Limiter& l, StepState& st, int32_t p) {
    const uint32_t hold = static_cast<uint32_t>(l.hold);
    st.bmax = p > st.bmax ? p : st.bmax;
    l.blk_peak[st.pos] = p;
    const int32_t tail = l.blk_tail[st.pos + 1];
    const int32_t held = tail > st.bmax ? tail : st.bmax;
    if (++st.pos == hold) {
        int32_t m = 0;
        for (uint32_t i = hold; i-- > 0;) {
            m = l.blk_peak[i] > m ? l.blk_peak[i] : m;
            l.blk_tail[i] = m;
        }
        st.pos = 0;
        st.bmax = 0;
    }
    return held;
}

// One gain step; the gain it returns belongs to the output step `hold - 1` steps
// earlier. Joined to the loop that calls it, so the state stays in registers. kFast:
// the forms without data-dependent branches (the same integers).
template <bool kFast>
QVH_STEP_INLINE int32_t gain_step(Limiter& l, StepState& st, int32_t p) {
    const uint32_t window = static_cast<uint32_t>(l.window);
    const int32_t held = kFast ? held_blocks(l, st, p) : held_queue(l, st, p);
    st.held = held;
    ++st.q;
    int32_t r = kOne;
    if (held != 0) {
        if (held != st.cached_peak) {
            // A peak was queued because it lay above the ceiling of its time; a ceiling raised
            // since may now lie above it, and then the step needs no reduction (the ratio would
            // exceed unity and overflow the Q30 word).
            st.cached_peak = held;
            st.cached_gain =
                held <= l.ceil_q14
                    ? kOne
                    : static_cast<int32_t>(l.ceil_d / static_cast<double>(held) * kOne);
        }
        r = st.cached_gain;
    }
    // Attack: the mean of the last `window` held gains. Each of them already covers
    // every peak up to `hold - window` steps ahead of the step it is for, so the mean is
    // at or under their gains (the reciprocal is rounded down, so is the mean).
    st.box_sum += r - l.box[st.bpos];
    l.box[st.bpos] = r;
    if (++st.bpos == window) st.bpos = 0;
    const int32_t target = st.box_sum == static_cast<int64_t>(window) * kOne
                               ? kOne
                               : static_cast<int32_t>((st.box_sum * l.recip_q26) >> 26);
    // Release from below: never above the target.
    if (kFast) {
        // Without a branch on attack or release, which alternate on a loud master: a
        // target at or under the gain makes no step and is taken.
        const uint32_t up = target > st.g ? static_cast<uint32_t>(target - st.g) : 0;
        const int32_t step = static_cast<int32_t>((static_cast<int64_t>(up) * l.release_q30) >> 30);
        st.g = step > 0 ? st.g + step : target;
    } else if (target < st.g) {
        st.g = target;
    } else {
        const int32_t step =
            static_cast<int32_t>((static_cast<int64_t>(target - st.g) * l.release_q30) >> 30);
        st.g = step > 0 ? st.g + step : target;
    }
    return st.g;
}

// The frames' gains (Q30) from the steps: within an output step the gain moves linearly
// toward the next step's when that one is lower (never above the step's own), so the
// attack has no stairs. Returns the lowest.
template <uint32_t G>
int32_t frame_gains(const Limiter& l, uint32_t t0, uint32_t t1, int32_t* gain) {
    constexpr uint32_t rmask = kLimGainRing - 1;
    constexpr uint32_t shift = G == 4 ? 2 : G == 2 ? 1 : 0, gmask = G - 1;
    const uint32_t A = static_cast<uint32_t>(l.ahead);
    // From each step's gain toward the next one's, when lower; one look at the two
    // steps per step.
    for (uint32_t u = t0; u != t1;) {
        if (u < A) {
            gain[u++ - t0] = kOne;
            continue;
        }
        const uint32_t v = u - A, q = v >> shift;
        const int32_t g0 = l.step_gain[q & rmask];
        const int32_t g1 = l.step_gain[(q + 1) & rmask];
        const uint32_t d = g1 < g0 ? static_cast<uint32_t>(g0 - g1) : 0;  // at most 2^30
        uint32_t a = v & gmask;
        if (a == 0 && t1 - u >= G) {
            for (uint32_t k = 0; k < G; ++k)
                gain[u + k - t0] = g0 - static_cast<int32_t>((d * k) >> shift);
            u += G;
            continue;
        }
        for (; a < G && u != t1; ++a, ++u)
            gain[u - t0] = g0 - static_cast<int32_t>((d * a) >> shift);
    }
    int32_t lowest = kOne;
    for (uint32_t i = 0; i < t1 - t0; ++i) lowest = gain[i] < lowest ? gain[i] : lowest;
    return lowest;
}

#if defined(__SSE2__)
// Four gain steps of the ring from step q, across its end where need be.
inline __m128i ring4(const int32_t* ring, uint32_t q) {
    constexpr uint32_t rmask = kLimGainRing - 1;
    const uint32_t i = q & rmask;
    if (i + 4 <= kLimGainRing) return _mm_loadu_si128(reinterpret_cast<const __m128i*>(ring + i));
    return _mm_setr_epi32(ring[i], ring[(i + 1) & rmask], ring[(i + 2) & rmask],
                          ring[(i + 3) & rmask]);
}

inline __m128i min_epi32(__m128i a, __m128i b) {
    const __m128i g = _mm_cmpgt_epi32(a, b);
    return _mm_or_si128(_mm_and_si128(g, b), _mm_andnot_si128(g, a));
}

// The frames' gains of frame_gains four output steps at a time (the same integers:
// the slope d, at most 2^30, times the place in the step is at most 3 * 2^30 and fits
// the unsigned lanes), and the lowest of them, which is the last frame of a step (the
// slope only falls). The frames before the first whole step and after the last run of
// four go through frame_gains.
template <uint32_t G>
int32_t frame_gains_sse2(const Limiter& l, uint32_t t0, uint32_t t1, int32_t* gain) {
    constexpr uint32_t shift = G == 4 ? 2 : 1, gmask = G - 1;
    const uint32_t A = static_cast<uint32_t>(l.ahead);
    uint32_t u = t0 < A ? A : t0 + ((G - ((t0 - A) & gmask)) & gmask);
    if (t1 - t0 < u - t0 + 4 * G) return frame_gains<G>(l, t0, t1, gain);
    int32_t lowest = frame_gains<G>(l, t0, u, gain);
    __m128i low = _mm_set1_epi32(kOne);
    for (; t1 - u >= 4 * G; u += 4 * G) {
        const uint32_t q = (u - A) >> shift;
        const __m128i g0 = ring4(l.step_gain, q), g1 = ring4(l.step_gain, q + 1);
        const __m128i d = _mm_and_si128(_mm_sub_epi32(g0, g1), _mm_cmpgt_epi32(g0, g1));
        __m128i* out = reinterpret_cast<__m128i*>(gain + (u - t0));
        if (G == 4) {
            // Rows: the place in the step; columns: the four steps.
            const __m128i r1 = _mm_sub_epi32(g0, _mm_srli_epi32(d, 2));
            const __m128i r2 = _mm_sub_epi32(g0, _mm_srli_epi32(d, 1));
            const __m128i r3 =
                _mm_sub_epi32(g0, _mm_srli_epi32(_mm_add_epi32(d, _mm_add_epi32(d, d)), 2));
            const __m128i a = _mm_unpacklo_epi32(g0, r1), b = _mm_unpacklo_epi32(r2, r3);
            const __m128i c = _mm_unpackhi_epi32(g0, r1), e = _mm_unpackhi_epi32(r2, r3);
            _mm_storeu_si128(out, _mm_unpacklo_epi64(a, b));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi64(a, b));
            _mm_storeu_si128(out + 2, _mm_unpacklo_epi64(c, e));
            _mm_storeu_si128(out + 3, _mm_unpackhi_epi64(c, e));
            low = min_epi32(low, r3);
        } else {
            const __m128i r1 = _mm_sub_epi32(g0, _mm_srli_epi32(d, 1));
            _mm_storeu_si128(out, _mm_unpacklo_epi32(g0, r1));
            _mm_storeu_si128(out + 1, _mm_unpackhi_epi32(g0, r1));
            low = min_epi32(low, r1);
        }
    }
    const int32_t rest = frame_gains<G>(l, u, t1, gain + (u - t0));
    lowest = rest < lowest ? rest : lowest;
    low = min_epi32(low, _mm_shuffle_epi32(low, 0x4E));
    low = min_epi32(low, _mm_shuffle_epi32(low, 0xB1));
    const int32_t v = _mm_cvtsi128_si32(low);
    return v < lowest ? v : lowest;
}
#endif

// The gains (Q30) of the chunk's output frames, from its detector peaks, and the
// lowest of them. Two passes: the gain steps the chunk completes, then the frames'
// gains; a frame reads only steps completed before it (the look-ahead keeps the output
// `ahead` frames behind), so the order changes nothing. kFast: the hold in blocks and
// the frames in SIMD.
template <uint32_t G, bool kFast>
int32_t chunk_gains_g(Limiter& l, const int32_t* peak, bool quiet, size_t n, int32_t* gain) {
    constexpr uint32_t rmask = kLimGainRing - 1;
    constexpr uint32_t shift = G == 4 ? 2 : G == 2 ? 1 : 0, gmask = G - 1;
    StepState st{static_cast<uint32_t>(l.dq_head),
                 static_cast<uint32_t>(l.dq_size),
                 l.t >> shift,
                 static_cast<uint32_t>(l.bpos),
                 static_cast<uint32_t>(l.blk_pos),
                 l.box_sum,
                 l.gain_q30,
                 l.cached_peak,
                 l.cached_gain,
                 l.held,
                 l.blk_max};
    const uint32_t back = static_cast<uint32_t>(l.hold) - 1;
    const uint32_t t0 = l.t, t1 = t0 + static_cast<uint32_t>(n);
    int32_t acc = l.group_peak;
    uint32_t run = l.unity_run;
    // The steps: the one being filled, whole ones, and the start of the next.
    uint32_t t = t0;
    while (t != t1) {
        const uint32_t end = ((t | gmask) + 1) - t <= t1 - t ? (t | gmask) + 1 : t1;
        if (!quiet)
            for (uint32_t u = t; u != end; ++u) acc = peak[u - t0] > acc ? peak[u - t0] : acc;
        t = end;
        if ((t & gmask) == 0) {
            const int32_t g = gain_step<kFast>(l, st, acc);
            l.step_gain[(st.q - 1 - back) & rmask] = g;
            run = g == kOne ? run + 1 : 0;
            acc = 0;
        }
    }
#if defined(__SSE2__)
    const int32_t lowest =
        kFast ? frame_gains_sse2<G>(l, t0, t1, gain) : frame_gains<G>(l, t0, t1, gain);
#else
    const int32_t lowest = frame_gains<G>(l, t0, t1, gain);
#endif
    l.t = t1;
    l.group_peak = acc;
    l.unity_run = run;
    l.dq_head = static_cast<int32_t>(st.head);
    l.dq_size = static_cast<int32_t>(st.size);
    l.blk_pos = static_cast<int32_t>(st.pos);
    l.blk_max = st.bmax;
    l.held = st.held;
    l.bpos = static_cast<int32_t>(st.bpos);
    l.box_sum = st.box_sum;
    l.gain_q30 = st.g;
    l.cached_peak = st.cached_peak;
    l.cached_gain = st.cached_gain;
    return lowest;
}

// Steps are 2 or 4 frames: shifts and masks, no division in the loops. Returns the
// lowest gain of the frames.
int32_t chunk_gains(Limiter& l, const int32_t* peak, bool quiet, size_t n, int32_t* gain) {
#if defined(__SSE2__)
    if (!l.plain)
        return l.group == 4 ? chunk_gains_g<4, true>(l, peak, quiet, n, gain)
                            : chunk_gains_g<2, true>(l, peak, quiet, n, gain);
#endif
    return l.group == 4 ? chunk_gains_g<4, false>(l, peak, quiet, n, gain)
                        : chunk_gains_g<2, false>(l, peak, quiet, n, gain);
}

// A frame's gain applied, taken down to Q15 (rounded down, so never above the gain
// asked for; unity stays exact), and clamped at the ceiling.
inline int16_t gained(int32_t x, int32_t g15, int32_t ceil_int) {
    int32_t y = (x * g15 + (1 << 14)) >> 15;
    y = y > ceil_int ? ceil_int : y;
    y = y < -ceil_int ? -ceil_int : y;
    return static_cast<int16_t>(y);
}

#if !defined(QVH_LIM_SCALAR)
void apply_gains(int16_t* b, const int32_t* gain, size_t n, size_t ch, int32_t ceil_int) {
    size_t i = 0;
#if defined(__SSE2__)
    // x * g15 as one multiply-add of (x, x) with (g15 - 1, 1): g15 is at most 32768,
    // g15 - 1 fits a 16-bit lane. Saturating to 16 bits and then clamping at the
    // ceiling (at most 32767) is the clamp of the 32-bit result.
    const __m128i lo16 = _mm_set1_epi32(0xFFFF), one_hi = _mm_set1_epi32(0x10000);
    const __m128i one = _mm_set1_epi32(1), round = _mm_set1_epi32(1 << 14);
    const __m128i top = _mm_set1_epi16(static_cast<int16_t>(ceil_int));
    const __m128i bottom = _mm_set1_epi16(static_cast<int16_t>(-ceil_int));
    auto words = [&](const int32_t* g) {
        const __m128i g15 =
            _mm_srai_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(g)), 15);
        return _mm_or_si128(_mm_and_si128(_mm_sub_epi32(g15, one), lo16), one_hi);
    };
    auto eight = [&](int16_t* p, __m128i wl, __m128i wh) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i yl =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpacklo_epi16(x, x), wl), round), 15);
        const __m128i yh =
            _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(_mm_unpackhi_epi16(x, x), wh), round), 15);
        const __m128i y = _mm_min_epi16(_mm_max_epi16(_mm_packs_epi32(yl, yh), bottom), top);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p), y);
    };
    if (ch == 2) {
        for (; i + 4 <= n; i += 4) {
            const __m128i w = words(gain + i);  // one gain for both samples of a frame
            eight(b + 2 * i, _mm_unpacklo_epi32(w, w), _mm_unpackhi_epi32(w, w));
        }
    } else {
        for (; i + 8 <= n; i += 8) eight(b + i, words(gain + i), words(gain + i + 4));
    }
#endif
    if (ch == 2) {
        for (; i < n; ++i) {
            const int32_t g15 = gain[i] >> 15;
            b[2 * i] = gained(b[2 * i], g15, ceil_int);
            b[2 * i + 1] = gained(b[2 * i + 1], g15, ceil_int);
        }
    } else {
        for (; i < n; ++i) b[i] = gained(b[i], gain[i] >> 15, ceil_int);
    }
}
#else
// The delay line's exchange and the gains in one pass: each sample is gained as it
// leaves the line (the same samples as delay_swap, then apply_gains).
void delay_swap_gained(Limiter& l, int16_t* buf, const int32_t* gain, size_t n) {
    const size_t ch = static_cast<size_t>(l.channels);
    const int32_t c = l.ceil_int;
    delay_segments(l, n, [&](size_t j, size_t pos, size_t seg) {
        int16_t* a = buf + j * ch;
        int16_t* d = l.delay + pos * ch;
        const int32_t* g = gain + j;
        if (ch == 2) {
            for (size_t i = 0; i < seg; ++i) {
                const int32_t g15 = g[i] >> 15;
                const int16_t s0 = a[2 * i], s1 = a[2 * i + 1];
                a[2 * i] = gained(d[2 * i], g15, c);
                a[2 * i + 1] = gained(d[2 * i + 1], g15, c);
                d[2 * i] = s0;
                d[2 * i + 1] = s1;
            }
        } else {
            for (size_t i = 0; i < seg; ++i) {
                const int16_t s = a[i];
                a[i] = gained(d[i], g[i] >> 15, c);
                d[i] = s;
            }
        }
    });
}
#endif

void chunk(Limiter& l, int16_t* b, size_t n, bool apply) {
    const size_t ch = static_cast<size_t>(l.channels);
    // The chunk per channel after the detector's history, and the largest magnitude
    // of both.
    if (ch == 2) {
        int16_t* x0 = l.lin[0] + kHist;
        int16_t* x1 = l.lin[1] + kHist;
        for (size_t i = 0; i < n; ++i) {
            x0[i] = b[2 * i];
            x1[i] = b[2 * i + 1];
        }
    } else {
        std::memcpy(l.lin[0] + kHist, b, sizeof(int16_t) * n);
    }
    // Only what lies above the ceiling counts (the ceiling on this scale fits 31 bits):
    // the detector need not search where nothing can reach it, and where nothing in the
    // chunk can, the chunk is quiet.
    const int32_t ceil = static_cast<int32_t>(l.ceil_q14);
    const bool rest = at_rest(l);
#if !defined(QVH_LIM_SCALAR)
    uint32_t reach[2] = {0, 0};
    for (size_t c = 0; c < ch; ++c)
        reach[c] = tp_reach(l.kernel, l.lin[c], static_cast<int>(n), ceil);
    bool quiet = (reach[0] | reach[1]) == 0;
    if (!quiet) {
        for (size_t c = 0; c < ch; ++c)
            tp_detect_groups(l.kernel, l.lin[c], static_cast<int>(n), l.peak, c == 0, reach[c]);
        int32_t over = 0;
        for (size_t i = 0; i < n; ++i) {
            const int32_t p = l.peak[i] > ceil ? l.peak[i] : 0;
            l.peak[i] = p;
            over |= p;
        }
        quiet = over == 0;
    }
#else
    // Only each gain step's peak counts (the gain reads nothing else).
    const int16_t* const lin[2] = {l.lin[0], l.lin[1]};
    const bool quiet = !tp_step_peaks(l.kernel, lin, static_cast<int>(ch), static_cast<int>(n),
                                      static_cast<int>(l.t & static_cast<uint32_t>(l.group - 1)),
                                      l.group, ceil, l.peak);
#endif
    if (rest && quiet) {
        // What the frame-by-frame path would leave: every gain unity, one queue entry
        // for the last step completed.
        const uint32_t G = static_cast<uint32_t>(l.group);
        const uint32_t q0 = l.t / G, q1 = (l.t + static_cast<uint32_t>(n)) / G;
        for (uint32_t q = q0; q != q1; ++q)
            l.step_gain[(q - static_cast<uint32_t>(l.hold) + 1) & (kLimGainRing - 1)] = kOne;
        if (q1 != q0) {
            l.dq_head = 0;
            l.dq_size = 1;
            l.dq_peak[0] = 0;
            l.dq_time[0] = q1 - 1;
            l.unity_run += q1 - q0;
        }
        l.t += static_cast<uint32_t>(n);
        delay_swap(l, b, n);
    } else {
        int32_t gain[kLimChunk];
        const int32_t lowest = chunk_gains(l, l.peak, quiet, n, gain);
#if !defined(QVH_LIM_SCALAR)
        delay_swap(l, b, n);
        if (apply) apply_gains(b, gain, n, ch, l.ceil_int);
#else
        if (apply)
            delay_swap_gained(l, b, gain, n);
        else
            delay_swap(l, b, n);
#endif
        if (apply && lowest < l.min_gain_q30) l.min_gain_q30 = lowest;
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

// 2 ms, and at least three times the interpolator's lead (48 frames: 3 ms at 16 kHz,
// 6 ms at 8 kHz), so that the ramp and the reach fit after the lead at every rate.
int limiter_lookahead(int rate, bool on) {
    if (!on) return 0;
    return rate / 500 > 3 * kTpLead ? rate / 500 : 3 * kTpLead;
}

void limiter_reset(Limiter& l, int rate, int channels, bool on, float ceiling_dbtp) {
    std::memset(&l, 0, sizeof l);
    l.on = on ? 1 : 0;
    l.channels = channels;
    l.lookahead = limiter_lookahead(rate, on);
    l.kernel = tp_kernel(rate);
    // The gain moves in steps of `group` frames (the hold, ramp and release run once a
    // step). The look-ahead holds the interpolator's lead, the ramp, and `reach` steps
    // more during which the gain already sits at the peak's: the 16 frames the
    // interpolator reaches back from a peak then all carry that gain. With steps of more
    // than one frame one step more is needed, for the slope toward the next step.
    // 48000 Hz: steps of 4, a hold of 19 steps, a ramp of 15; 8000 Hz: steps of 2, a
    // hold of 15, a ramp of 8 (a reach of 7).
    l.group = l.lookahead >= 64 ? 4 : 2;
    static_assert((kLimMaxLookahead - kTpLead + 1) / 4 - 1 <= kLimHoldMax &&
                      (63 - kTpLead + 1) / 2 - 1 <= kLimHoldMax,
                  "the longest hold fits its blocks");
    l.ahead = l.lookahead - kTpLead;
    if (l.lookahead > 0) {
        l.hold = (l.ahead + 1) / l.group - 1;
        const int lead_steps = kTpLead / l.group;
        const int reach = lead_steps < l.hold / 2 ? lead_steps : l.hold / 2;
        l.window = l.hold - reach;
    } else {
        l.hold = l.window = 1;
    }
    for (int i = 0; i < kLimGainRing; ++i) l.step_gain[i] = kOne;
    l.recip_q26 = (int64_t{1} << 26) / l.window;
    l.release_q30 = release_for(rate) * l.group;
    l.gain_q30 = kOne;
    l.min_gain_q30 = kOne;
    for (int i = 0; i < kLimMaxLookahead; ++i) l.box[i] = kOne;
    l.box_sum = static_cast<int64_t>(l.window) * kOne;
    limiter_set_ceiling(l, ceiling_dbtp);
}

void limiter_set_ceiling(Limiter& l, float ceiling_dbtp) {
    const double lin = db_to_linear(static_cast<double>(ceiling_dbtp)) * 32768.0;
    // The detector aims kLimMarginDb under the ceiling; the final clamp is at it.
    l.ceil_q14 = static_cast<int64_t>(lin * 16384.0 * db_to_linear(-kLimMarginDb));
    l.ceil_d = static_cast<double>(l.ceil_q14);
    const int32_t c = static_cast<int32_t>(lin);
    l.ceil_int = c > 32767 ? 32767 : c;
    l.cached_peak = 0;
}

// The gain reads the frame count only through differences and its residues modulo the
// step and the gain ring, so moving it back by 2^30 frames (a multiple of both) before it
// can wrap changes no decision: the stream goes on as with an endless count. Left to wrap
// (after 2^32 frames, a day at 48 kHz), the first `ahead` frames after it would leave at
// unity gain and a resting limiter would pass a billion steps in one chunk.
namespace {
void rebase_time(Limiter& l) {
    constexpr uint32_t kBack = 1u << 30;
    if (l.t < 2 * kBack) return;
    l.t -= kBack;
    const uint32_t steps = kBack / static_cast<uint32_t>(l.group);
    for (uint32_t& q : l.dq_time) q -= steps;
}
}  // namespace

void limiter_process(Limiter& l, int16_t* buf, size_t frames, bool apply) {
    if (!l.on || l.lookahead == 0) return;
    const size_t ch = static_cast<size_t>(l.channels);
    for (size_t k = 0; k < frames; k += kLimChunk) {
        const size_t n = frames - k < kLimChunk ? frames - k : kLimChunk;
        rebase_time(l);
        chunk(l, buf + k * ch, n, apply);
    }
}

}  // namespace qvh_impl
