// SPDX-License-Identifier: MIT
// The loudness-target search: a bracket of measured steps around the target, narrowed by
// interpolating the loudness between them (about 1 LU per step on most programme), then
// the trim from the nearest step, checked by one more pass when the limiter is in the way.
#include <math.h>
#include <stdio.h>

#include "quelvane_host.h"
#include "quelvane_target.h"

namespace {

constexpr int kLow = -9, kHigh = 9, kSteps = kHigh - kLow + 1;
// A trim this close to what a pass measured needs no further pass.
constexpr double kSettle = 0.05;
// Checking passes when the limiter changes what the trim gives.
constexpr int kChecks = 5;
// Passes that look for the input gain at step +9.
constexpr int kGainPasses = 4;
// Room the input gain leaves under full scale for the dither and the rounding of the
// gained samples.
constexpr double kInputMargin = 0.05;
// An input gain smaller than this is not worth its passes.
constexpr double kMinInputGain = 0.5;

struct Search {
    const qvh_target_request* req;
    qvh_target_pass_fn pass;
    void* user;
    double gain = 0.0;  // the input gain the table below was measured at
    double lufs[kSteps] = {};
    double limit[kSteps] = {};
    bool known[kSteps] = {};
    int passes = 0;
    double peak = NAN, seconds = NAN;

    int run(int step, double g, double trim, double* l, double* lim) {
        qvh_target_pass p;
        p.step = step;
        p.input_gain_db = g;
        p.trim_db = trim;
        p.lufs = p.limiter_db = p.input_peak_dbfs = p.seconds = NAN;
        const int rc = pass(user, &p);
        if (rc != 0) return rc;
        ++passes;
        if (isnan(peak)) peak = p.input_peak_dbfs;
        if (!isnan(p.seconds)) seconds = p.seconds;
        *l = isnan(p.lufs) ? -HUGE_VAL : p.lufs;
        *lim = p.limiter_db;
        return 0;
    }

    int measure(int step, double* out) {
        const int i = step - kLow;
        if (!known[i]) {
            const int rc = run(step, gain, 0.0, &lufs[i], &limit[i]);
            if (rc != 0) return rc;
            known[i] = true;
        }
        *out = lufs[i];
        return 0;
    }

    // An amplification that makes the limiter take more than it may.
    bool over(double lim) const {
        return req->limiter != 0 && !isnan(lim) && lim > QVH_TARGET_MAX_LIMITING_DB + 1e-9;
    }
};

int clamp_step(long s) { return s < kLow ? kLow : s > kHigh ? kHigh : static_cast<int>(s); }

// The loudness at step +9 rises with the input gain by at most as much (the engine bends
// the louder peaks down), so a secant from below converges from below; the limiter's
// reduction grows by at most the gain too, which bounds the gain where it takes too much.
int find_input_gain(Search& s, double t) {
    const double room = isfinite(s.peak) ? -s.peak - kInputMargin : 0.0;
    if (room < kMinInputGain) return 0;
    const int i9 = kHigh - kLow;
    double g0 = 0.0, l0 = s.lufs[i9], slope = 1.0, top = room;
    double best_g = 0.0, best_l = l0, best_lim = s.limit[i9];
    for (int k = 0; k < kGainPasses && top - g0 > kSettle; ++k) {
        double g = g0 + (t - l0) / slope;
        if (g > top) g = top;
        double l = -HUGE_VAL, lim = NAN;
        const int rc = s.run(kHigh, g, 0.0, &l, &lim);
        if (rc != 0) return rc;
        if (s.over(lim)) {
            top = g - (lim - QVH_TARGET_MAX_LIMITING_DB);
            continue;
        }
        if (l > l0 && g > g0) slope = fmin(1.0, fmax(0.1, (l - l0) / (g - g0)));
        g0 = g;
        l0 = l;
        best_g = g;
        best_l = l;
        best_lim = lim;
        if (l >= t - kSettle) break;
    }
    if (best_g > 0.0) {
        for (bool& k : s.known) k = false;
        s.gain = best_g;
        s.lufs[i9] = best_l;
        s.limit[i9] = best_lim;
        s.known[i9] = true;
    }
    return 0;
}

// Measures steps until two adjacent ones bracket the target t, or one lies within the
// settling margin, or the end of the range is reached: *lo is the highest measured step
// at or below t (kLow - 1: none), *hi the lowest at or above (kHigh + 1: none).
int bracket(Search& s, double t, int* lo_out, int* hi_out) {
    const qvh_target_request* req = s.req;
    double l = 0;
    int rc = 0;
    int lo = kLow - 1, hi = kHigh + 1;  // highest step at or below, lowest at or above
    for (;;) {
        lo = kLow - 1;
        hi = kHigh + 1;
        for (int k = kLow; k <= kHigh; ++k) {
            if (!s.known[k - kLow]) continue;
            if (s.lufs[k - kLow] <= t) lo = k;
        }
        for (int k = kHigh; k >= kLow; --k) {
            if (!s.known[k - kLow]) continue;
            if (s.lufs[k - kLow] >= t) hi = k;
        }
        if (lo >= kLow && hi <= kHigh && hi - lo <= 1) break;  // adjacent (or the same)
        // Close enough below only when the small boost left is allowed.
        if (lo >= kLow && req->limiter != 0 && fabs(s.lufs[lo - kLow] - t) <= kSettle) break;
        if (hi <= kHigh && fabs(s.lufs[hi - kLow] - t) <= kSettle) break;
        // The loudness per step seen so far (1 LU when only one step is known).
        int a = kHigh + 1, b = kLow - 1;
        for (int k = kLow; k <= kHigh; ++k) {
            if (!s.known[k - kLow]) continue;
            if (k < a) a = k;
            if (k > b) b = k;
        }
        double slope = b > a ? (s.lufs[b - kLow] - s.lufs[a - kLow]) / (b - a) : 1.0;
        if (!(slope > 0.1)) slope = 0.1;
        int next;
        if (hi > kHigh) {
            if (lo == kHigh) break;  // even step 9 is below the target
            next = clamp_step(lo + lround(ceil((t - s.lufs[lo - kLow]) / slope - 0.25)));
            if (next <= lo) next = lo + 1;
        } else if (lo < kLow) {
            if (hi == kLow) break;  // even step -9 is above it: attenuation follows
            next = clamp_step(hi - lround(ceil((s.lufs[hi - kLow] - t) / slope - 0.25)));
            if (next >= hi) next = hi - 1;
        } else {
            const double f = (t - s.lufs[lo - kLow]) / (s.lufs[hi - kLow] - s.lufs[lo - kLow]);
            next = lo + static_cast<int>(lround(f * (hi - lo)));
            if (next <= lo) next = lo + 1;
            if (next >= hi) next = hi - 1;
        }
        rc = s.measure(next, &l);
        if (rc != 0) return rc;
    }
    *lo_out = lo;
    *hi_out = hi;
    return 0;
}

// The nearest measured step and its trim, unless the trim needs a boost that is not
// allowed; the status says whether what is left is within the tolerance.
struct Choice {
    int step;
    double trim, cap;
    int status;
};

Choice choose_step(const Search& s, double t, int lo, int hi) {
    const qvh_target_request* req = s.req;
    const bool boost_ok = req->limiter != 0;
    int c;
    if (lo < kLow)
        c = hi;
    else if (hi > kHigh)
        c = lo;
    else
        c = (t - s.lufs[lo - kLow] <= s.lufs[hi - kLow] - t) ? lo : hi;
    // Without the limiter's figure the boost keeps to the fixed bound.
    const double cap = !boost_ok                  ? 0.0
                       : isnan(s.limit[c - kLow]) ? QVH_TARGET_MAX_BOOST_DB
                                                  : HUGE_VAL;
    double trim = t - s.lufs[c - kLow];
    // A boost that is not allowed: the step above attenuated instead, unless the step
    // below is short by no more than the settling margin (then it is the nearest).
    if (trim > 0 && (!boost_ok || trim > cap) && hi <= kHigh && !(!boost_ok && trim <= kSettle)) {
        c = hi;
        trim = t - s.lufs[c - kLow];
    }
    int status = QVH_TARGET_REACHED;
    // A boost that is not allowed, or too large: as much as is allowed, and out of reach
    // only when what is left is beyond the tolerance.
    if (trim > 0 && !boost_ok) {
        if (trim > QVH_TARGET_TOLERANCE_LU) status = QVH_TARGET_TOO_LOUD_NO_LIMITER;
        trim = 0;
    } else if (trim > cap) {
        if (trim > cap + QVH_TARGET_TOLERANCE_LU) status = QVH_TARGET_TOO_LOUD;
        trim = cap;
    }
    return Choice{c, trim, cap, status};
}

// With the limiter on, a trim moves the limiter's ceiling (a boost pushes more of the
// programme into it): measure what the trim really gives and correct it, and keep an
// amplification within what the limiter may take. Only a measured trim is kept.
int check_trim(Search& s, double t, Choice* ch, double* expected_out, double* limiting_out) {
    const int c = ch->step;
    double trim = ch->trim;
    int status = ch->status;
    double limiting = *limiting_out;
    // Trim 0 was measured, and needs no amplification.
    double best_trim = 0.0, top = ch->cap, expected = s.lufs[c - kLow];
    bool limited = false;
    // The loudness per dB of trim, from the last two passes: the limiter takes a
    // growing share of a boost.
    double prev_trim = 0.0, prev = expected, slope = 1.0;
    for (int k = 0; k < kChecks; ++k) {
        double v = -HUGE_VAL, lim = NAN;
        const int rc = s.run(c, s.gain, trim, &v, &lim);
        if (rc != 0) return rc;
        const bool too_much = trim > 0 && s.over(lim);
        if (!too_much && !(fabs(t - v) >= fabs(t - expected))) {
            expected = v;
            best_trim = trim;
            limiting = lim;
        }
        double nt;
        if (too_much) {
            // The reduction grows by at most the trim: this much less is within it.
            limited = true;
            top = trim - (lim - QVH_TARGET_MAX_LIMITING_DB);
            nt = top;
        } else {
            if (fabs(t - v) <= kSettle || status != QVH_TARGET_REACHED) break;
            if (fabs(trim - prev_trim) > 1e-3 && v > prev)
                slope = fmin(1.0, fmax(0.2, (v - prev) / (trim - prev_trim)));
            prev_trim = trim;
            prev = v;
            nt = fmin(trim + (t - v) / slope, top);
        }
        if (fabs(nt - trim) < 1e-6) break;
        trim = nt;
    }
    // Only a measured trim is kept.
    trim = best_trim;
    if (limited && fabs(expected - t) > QVH_TARGET_TOLERANCE_LU) status = QVH_TARGET_TOO_LOUD;
    ch->trim = trim;
    ch->status = status;
    *expected_out = expected;
    *limiting_out = limiting;
    return 0;
}

}  // namespace

extern "C" {

int qvh_target_search(const qvh_target_request* req, qvh_target_pass_fn pass, void* user,
                      qvh_target_result* res) {
    if (req == nullptr || pass == nullptr || res == nullptr) return QVH_ERR_NULL;
    if (req->first_step < kLow || req->first_step > kHigh) return QVH_ERR_GAIN;
    Search s{req, pass, user};
    const double t = req->target_lufs;
    int step = req->first_step;
    double l = 0;
    int rc = s.measure(step, &l);
    if (rc != 0) return rc;
    res->passes = 0;
    res->input_gain_db = 0.0;
    res->limiter_db = s.limit[step - kLow];
    if (!isfinite(l)) {
        // Silence at one step is silence at all: the engine's gate keeps zeros zero. An
        // input that is not silent has no loudness when it is too short for one block.
        res->step = step;
        res->trim_db = 0;
        res->step_lufs = res->expected_lufs = l;
        res->passes = s.passes;
        res->status = isfinite(s.peak) ? QVH_TARGET_UNDEFINED : QVH_TARGET_SILENT;
        res->input_peak_dbfs = s.peak;
        res->seconds = s.seconds;
        return 0;
    }
    int lo = kLow - 1, hi = kHigh + 1;
    rc = bracket(s, t, &lo, &hi);
    if (rc != 0) return rc;

    // Step +9 is short of the target: an input gain first, so that the engine works on
    // the programme at a level it is made for.
    if (req->input_gain != 0 && lo == kHigh && hi > kHigh && t - s.lufs[kHigh - kLow] > kSettle) {
        rc = find_input_gain(s, t);
        if (rc != 0) return rc;
        const bool below = s.lufs[kHigh - kLow] < t;
        lo = below ? kHigh : kLow - 1;
        hi = below ? kHigh + 1 : kHigh;
    }

    Choice ch = choose_step(s, t, lo, hi);
    const int c = ch.step;
    double expected = s.lufs[c - kLow] + ch.trim;
    double limiting = s.limit[c - kLow];
    // A trim of a tenth of a dB moves the limiter's ceiling too little to need a check.
    if (req->limiter != 0 && fabs(ch.trim) > 2 * kSettle) {
        rc = check_trim(s, t, &ch, &expected, &limiting);
        if (rc != 0) return rc;
    }
    int status = ch.status;
    const double trim = ch.trim;
    if (status == QVH_TARGET_REACHED && fabs(expected - t) > QVH_TARGET_TOLERANCE_LU)
        status = QVH_TARGET_MISSED;
    res->step = c;
    res->trim_db = trim;
    res->step_lufs = s.lufs[c - kLow];
    res->expected_lufs = expected;
    res->passes = s.passes;
    res->status = status;
    res->input_gain_db = s.gain;
    res->limiter_db = limiting;
    res->input_peak_dbfs = s.peak;
    res->seconds = s.seconds;
    return 0;
}

size_t qvh_target_explain(const qvh_target_request* req, const qvh_target_result* res, char* buf,
                          size_t size) {
    char tmp[1];
    if (buf == nullptr || size == 0) {
        buf = tmp;
        size = sizeof tmp;
    }
    buf[0] = '\0';
    if (req == nullptr || res == nullptr) return 0;
    // "gain step +9" or "gain step +9 after an input gain of +6.4 dB"
    char at[96];
    if (res->input_gain_db > 0)
        snprintf(at, sizeof at, "gain step %+d after an input gain of %+.1f dB", res->step,
                 res->input_gain_db);
    else
        snprintf(at, sizeof at, "gain step %+d", res->step);
    // The input gain went as far as the input's peak allows.
    const bool at_room = req->input_gain != 0 && isfinite(res->input_peak_dbfs) &&
                         res->input_gain_db >= -res->input_peak_dbfs - kInputMargin - 1e-6;
    int n = 0;
    switch (res->status) {
    case QVH_TARGET_TOO_LOUD_NO_LIMITER:
        n = snprintf(buf, size,
                     "%.1f LUFS is out of reach: %s gives %.1f LUFS%s, and without the limiter "
                     "no trim may raise it (turn the limiter on to amplify further)",
                     req->target_lufs, at, res->step_lufs,
                     at_room ? " (the input's peaks allow no more input gain)" : "");
        break;
    case QVH_TARGET_TOO_LOUD:
        if (isnan(res->limiter_db))
            n = snprintf(buf, size,
                         "%.1f LUFS is out of reach: %s gives %.1f LUFS and the trim may add at "
                         "most %.0f dB; nearest: %.1f LUFS",
                         req->target_lufs, at, res->step_lufs, QVH_TARGET_MAX_BOOST_DB,
                         res->expected_lufs);
        else
            n = snprintf(buf, size,
                         "%.1f LUFS is out of reach: %s and a trim of %+.1f dB give %.1f LUFS, "
                         "where the limiter takes %.1f dB off the loudest peak, and it may "
                         "take at most %.0f dB",
                         req->target_lufs, at, res->trim_db, res->expected_lufs, res->limiter_db,
                         QVH_TARGET_MAX_LIMITING_DB);
        break;
    case QVH_TARGET_SILENT:
        n = snprintf(buf, size, "%.1f LUFS is out of reach: the input is silent", req->target_lufs);
        break;
    case QVH_TARGET_UNDEFINED:
        if (isnan(res->seconds))
            n = snprintf(buf, size,
                         "%.1f LUFS is out of reach: the input has no integrated loudness "
                         "(shorter than the loudness meter's %.1f s block, or under its -70 "
                         "LUFS gate); left at gain step %+d",
                         req->target_lufs, QVH_TARGET_BLOCK_S, res->step);
        else if (res->seconds < QVH_TARGET_BLOCK_S)
            n = snprintf(buf, size,
                         "%.1f LUFS is out of reach: the input lasts %.3g ms, less than the "
                         "%.0f ms block of the loudness meter, so it has no integrated "
                         "loudness; left at gain step %+d",
                         req->target_lufs, res->seconds * 1000.0, QVH_TARGET_BLOCK_S * 1000.0,
                         res->step);
        else
            n = snprintf(buf, size,
                         "%.1f LUFS is out of reach: the output stays under the loudness "
                         "meter's -70 LUFS gate, so it has no integrated loudness; left at "
                         "gain step %+d",
                         req->target_lufs, res->step);
        break;
    case QVH_TARGET_MISSED:
        n = snprintf(buf, size,
                     "%.1f LUFS is out of reach: the limiter holds the trimmed output at "
                     "%.1f LUFS (%s, trim %+.2f dB)",
                     req->target_lufs, res->expected_lufs, at, res->trim_db);
        break;
    default:
        break;
    }
    return n > 0 ? static_cast<size_t>(n) : 0;
}

float qvh_target_limiter_ceiling(double ceiling_dbtp, double trim_db) {
    double c = ceiling_dbtp - trim_db;
    if (c > 0.0) c = 0.0;
    if (trim_db != 0.0) c -= 0.02;
    if (c < -20.0) c = -20.0;
    if (c > 0.0) c = 0.0;
    return static_cast<float>(c);
}

uint64_t qvh_trim_i16(int16_t* x, size_t n, double trim_db) {
    if (x == nullptr || trim_db == 0.0) return 0;
    const double g = pow(10.0, trim_db / 20.0);
    uint64_t clipped = 0;
    for (size_t i = 0; i < n; ++i) {
        const double y = x[i] * g;
        double r = y >= 0 ? floor(y + 0.5) : -floor(-y + 0.5);
        if (r > 32767.0) {
            r = 32767.0;
            ++clipped;
        } else if (r < -32768.0) {
            r = -32768.0;
            ++clipped;
        }
        x[i] = static_cast<int16_t>(r);
    }
    return clipped;
}

}  // extern "C"
