// SPDX-License-Identifier: MIT
// The loudness-target search: a bracket of measured steps around the target, narrowed by
// interpolating the loudness between them (about 1 LU per step on most programme), then
// the trim from the nearest step, checked by one more pass when the limiter is in the way.
#include "quelvane_target.h"

#include <math.h>
#include <stdio.h>

#include "quelvane_host.h"

namespace {

constexpr int kLow = -9, kHigh = 9, kSteps = kHigh - kLow + 1;
// A trim this close to what a pass measured needs no further pass.
constexpr double kSettle = 0.05;
// Checking passes when the limiter changes what the trim gives.
constexpr int kChecks = 3;

struct Search {
    const qvh_target_request* req;
    qvh_target_pass_fn pass;
    void* user;
    double lufs[kSteps];
    bool known[kSteps];
    int passes;

    int measure(int step, double* out) {
        const int i = step - kLow;
        if (!known[i]) {
            double v = -HUGE_VAL;
            const int rc = pass(user, step, 0.0, &v);
            if (rc != 0) return rc;
            ++passes;
            lufs[i] = isnan(v) ? -HUGE_VAL : v;
            known[i] = true;
        }
        *out = lufs[i];
        return 0;
    }
};

int clamp_step(long s) { return s < kLow ? kLow : s > kHigh ? kHigh : static_cast<int>(s); }

}  // namespace

extern "C" {

int qvh_target_search(const qvh_target_request* req, qvh_target_pass_fn pass, void* user,
                      qvh_target_result* res) {
    if (req == nullptr || pass == nullptr || res == nullptr) return QVH_ERR_NULL;
    if (req->first_step < kLow || req->first_step > kHigh) return QVH_ERR_GAIN;
    Search s{req, pass, user, {}, {}, 0};
    const double t = req->target_lufs;
    int step = req->first_step;
    double l = 0;
    int rc = s.measure(step, &l);
    if (rc != 0) return rc;
    res->passes = 0;
    if (!isfinite(l)) {
        // Silence at one step is silence at all: the engine's gate keeps zeros zero.
        res->step = step;
        res->trim_db = 0;
        res->step_lufs = res->expected_lufs = l;
        res->passes = s.passes;
        res->status = QVH_TARGET_SILENT;
        return 0;
    }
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

    // The nearest measured step, unless it needs a boost that is not allowed.
    const bool boost_ok = req->limiter != 0;
    int c;
    if (lo < kLow) c = hi;
    else if (hi > kHigh) c = lo;
    else c = (t - s.lufs[lo - kLow] <= s.lufs[hi - kLow] - t) ? lo : hi;
    double trim = t - s.lufs[c - kLow];
    // A boost that is not allowed: the step above attenuated instead, unless the step
    // below is short by no more than the settling margin (then it is the nearest).
    if (trim > 0 && (!boost_ok || trim > QVH_TARGET_MAX_BOOST_DB) && hi <= kHigh &&
        !(!boost_ok && trim <= kSettle)) {
        c = hi;
        trim = t - s.lufs[c - kLow];
    }
    int status = QVH_TARGET_REACHED;
    // A boost that is not allowed, or too large: as much as is allowed, and out of reach
    // only when what is left is beyond the tolerance.
    if (trim > 0 && !boost_ok) {
        if (trim > QVH_TARGET_TOLERANCE_LU) status = QVH_TARGET_TOO_LOUD_NO_LIMITER;
        trim = 0;
    } else if (trim > QVH_TARGET_MAX_BOOST_DB) {
        if (trim > QVH_TARGET_MAX_BOOST_DB + QVH_TARGET_TOLERANCE_LU) status = QVH_TARGET_TOO_LOUD;
        trim = QVH_TARGET_MAX_BOOST_DB;
    }
    double expected = s.lufs[c - kLow] + trim;
    // With the limiter on, a trim moves the limiter's ceiling (a boost pushes more of
    // the programme into it): measure what the trim really gives and correct it.
    // A trim of a tenth of a dB moves the limiter's ceiling too little to need a check.
    if (req->limiter != 0 && fabs(trim) > 2 * kSettle) {
        double best_trim = trim, best = -HUGE_VAL;
        for (int k = 0; k < kChecks; ++k) {
            double v = -HUGE_VAL;
            rc = pass(user, c, trim, &v);
            if (rc != 0) return rc;
            ++s.passes;
            if (!(fabs(t - v) >= fabs(t - best))) {
                best = v;
                best_trim = trim;
            }
            const double miss = t - v;
            if (fabs(miss) <= kSettle || status != QVH_TARGET_REACHED) break;
            double nt = trim + miss;
            if (nt > QVH_TARGET_MAX_BOOST_DB) nt = QVH_TARGET_MAX_BOOST_DB;
            if (fabs(nt - trim) < 1e-6) break;
            trim = nt;
        }
        // Only a measured trim is kept.
        trim = best_trim;
        expected = best;
    }
    if (status == QVH_TARGET_REACHED && fabs(expected - t) > QVH_TARGET_TOLERANCE_LU)
        status = QVH_TARGET_MISSED;
    res->step = c;
    res->trim_db = trim;
    res->step_lufs = s.lufs[c - kLow];
    res->expected_lufs = expected;
    res->passes = s.passes;
    res->status = status;
    return 0;
}

size_t qvh_target_explain(const qvh_target_request* req, const qvh_target_result* res,
                          char* buf, size_t size) {
    char tmp[1];
    if (buf == nullptr || size == 0) {
        buf = tmp;
        size = sizeof tmp;
    }
    buf[0] = '\0';
    if (req == nullptr || res == nullptr) return 0;
    int n = 0;
    switch (res->status) {
    case QVH_TARGET_TOO_LOUD_NO_LIMITER:
        n = snprintf(buf, size,
                     "%.1f LUFS is out of reach: gain step %+d gives %.1f LUFS, and without "
                     "the limiter no trim may raise it (turn the limiter on for up to %+.0f dB)",
                     req->target_lufs, res->step, res->step_lufs, QVH_TARGET_MAX_BOOST_DB);
        break;
    case QVH_TARGET_TOO_LOUD:
        n = snprintf(buf, size,
                     "%.1f LUFS is out of reach: gain step %+d gives %.1f LUFS and the trim "
                     "may add at most %.0f dB; nearest: %.1f LUFS",
                     req->target_lufs, res->step, res->step_lufs, QVH_TARGET_MAX_BOOST_DB,
                     res->expected_lufs);
        break;
    case QVH_TARGET_SILENT:
        n = snprintf(buf, size, "%.1f LUFS is out of reach: the output is silent",
                     req->target_lufs);
        break;
    case QVH_TARGET_MISSED:
        n = snprintf(buf, size,
                     "%.1f LUFS is out of reach: the limiter holds the trimmed output at "
                     "%.1f LUFS (gain step %+d, trim %+.2f dB)",
                     req->target_lufs, res->expected_lufs, res->step, res->trim_db);
        break;
    default: break;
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
