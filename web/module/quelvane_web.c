/* SPDX-License-Identifier: MIT */
/*
 * The browser module's interface: the host layer's calls with plain numbers in place of
 * the settings and meters records, so that the JavaScript side (web/site/engine.mjs)
 * never depends on a struct layout, and the instance memory that the host layer leaves
 * to its caller. Nothing here touches a sample: every conversion, the re-framing, the
 * latency and the limiter are the host layer's.
 *
 * Loudness targets run the host layer's search here; each pass it asks for is the
 * page's (the one import, quelvane.target_pass): the whole programme through a fresh
 * stream at the step and trim, measured with the host layer's meter (qvw_meter_*), as
 * the tool measures its passes.
 */
#include <stdint.h>
#include <stdlib.h>

#include "quelvane_host.h"
#include "quelvane_input.h"
#include "quelvane_meter.h"
#include "quelvane_report.h"
#include "quelvane_target.h"

#define QVW_EXPORT(name) __attribute__((export_name(#name))) name

static void fill(qvh_settings *s, int32_t rate, int32_t channels, int32_t gain, int32_t low_cut_hz,
                 int32_t clarity, int32_t bypass, int32_t limiter, float ceiling) {
    qvh_settings_default(s);
    s->sample_rate = rate;
    s->channels = channels;
    s->gain = gain;
    s->low_cut_hz = low_cut_hz;
    s->clarity = clarity;
    s->bypass = bypass;
    s->limiter = limiter;
    s->limiter_ceiling_dbtp = ceiling;
}

/* The engine's rates (in its index order) for the page, which keeps no list of its own:
 * the rates' address, with their count in *count. */
const int32_t *QVW_EXPORT(qvw_rates)(int32_t *count) {
    size_t n = 0;
    const int32_t *r = qvh_rates(&n);
    *count = (int32_t)n;
    return r;
}

int32_t QVW_EXPORT(qvw_nearest_rate)(double hz) { return qvh_nearest_rate(hz); }

/* The host layer's defaults into out[0..5]: gain, low cut (Hz), clarity, bypass, limiter,
 * limiter ceiling (dBTP). */
void QVW_EXPORT(qvw_defaults)(double *out) {
    qvh_settings s;
    qvh_settings_default(&s);
    out[0] = s.gain;
    out[1] = s.low_cut_hz;
    out[2] = s.clarity;
    out[3] = s.bypass;
    out[4] = s.limiter;
    out[5] = s.limiter_ceiling_dbtp;
}

/* Heap for sample buffers and instances. */
void *QVW_EXPORT(qvw_alloc)(size_t bytes) { return aligned_alloc(16, (bytes + 15) & ~(size_t)15); }
void QVW_EXPORT(qvw_free)(void *p) { free(p); }

/* The first error a settings record would give (QVH_OK when it is valid). */
int32_t QVW_EXPORT(qvw_check)(int32_t rate, int32_t channels, int32_t gain, int32_t low_cut_hz,
                              int32_t clarity, int32_t bypass, int32_t limiter, float ceiling) {
    qvh_settings s;
    fill(&s, rate, channels, gain, low_cut_hz, clarity, bypass, limiter, ceiling);
    return qvh_settings_check(&s);
}

/* A new instance in memory of its own: the instance, or null with the error in *err. */
qvh_instance *QVW_EXPORT(qvw_new)(int32_t rate, int32_t channels, int32_t gain, int32_t low_cut_hz,
                                  int32_t clarity, int32_t bypass, int32_t limiter, float ceiling,
                                  int32_t *err) {
    qvh_settings s;
    qvh_instance *h = NULL;
    void *mem;
    fill(&s, rate, channels, gain, low_cut_hz, clarity, bypass, limiter, ceiling);
    *err = qvh_settings_check(&s);
    if (*err != QVH_OK) return NULL;
    mem = aligned_alloc(QVH_ALIGNMENT, qvh_size());
    if (!mem) {
        *err = QVH_ERR_MEMORY;
        return NULL;
    }
    *err = qvh_init(mem, qvh_size(), &s, &h);
    if (*err != QVH_OK) {
        free(mem);
        return NULL;
    }
    return h;
}

/* The instance lives at the start of its memory block. */
void QVW_EXPORT(qvw_delete)(qvh_instance *h) { free(h); }

int32_t QVW_EXPORT(qvw_set)(qvh_instance *h, int32_t rate, int32_t channels, int32_t gain,
                            int32_t low_cut_hz, int32_t clarity, int32_t bypass, int32_t limiter,
                            float ceiling) {
    qvh_settings s;
    fill(&s, rate, channels, gain, low_cut_hz, clarity, bypass, limiter, ceiling);
    return qvh_set(h, &s);
}

/* Meters into out[0..4]: peak, RMS and limiter gain, deepest limiter gain (dB), and the
 * input frames processed. */
void QVW_EXPORT(qvw_meters)(const qvh_instance *h, double *out) {
    qvh_meters m;
    qvh_meters_get(h, &m);
    out[0] = m.peak_gain_db;
    out[1] = m.rms_gain_db;
    out[2] = m.limiter_gain_db;
    out[3] = m.limiter_min_gain_db;
    out[4] = (double)m.frames;
}

int32_t QVW_EXPORT(qvw_latency)(const qvh_instance *h) { return (int32_t)qvh_latency(h); }
int32_t QVW_EXPORT(qvw_reset)(qvh_instance *h) { return qvh_reset(h); }
int32_t QVW_EXPORT(qvw_process_i16)(qvh_instance *h, const int16_t *in, int16_t *out, size_t n) {
    return qvh_process_i16(h, in, out, n);
}
int32_t QVW_EXPORT(qvw_flush_i16)(qvh_instance *h, int16_t *out) {
    return (int32_t)qvh_flush_i16(h, out);
}
const char *QVW_EXPORT(qvw_strerror)(int32_t code) { return qvh_strerror(code); }

/* Dither state for one conversion run (TPDF, the tool's fixed seed), freed with
 * qvw_free; carried across the pieces of one file so the sequence is the tool's. */
qvh_dither *QVW_EXPORT(qvw_dither_new)(int32_t enabled) {
    qvh_dither *d = malloc(sizeof *d);
    if (d) qvh_dither_init(d, enabled, QVH_DITHER_SEED);
    return d;
}

/* Decoded float samples to 16-bit with the host layer's rounding and clipping, and its
 * dither when d is enabled. Returns the samples clipped. */
double QVW_EXPORT(qvw_f32_to_i16)(const float *in, int16_t *out, size_t n, qvh_dither *d) {
    return (double)qvh_f32_to_i16(in, out, n, d, NULL);
}

/* ---- Loudness targets -------------------------------------------------------- */

/* The page's pass: the output's integrated loudness at `step`, `input_gain_db` and
 * `trim_db` (-inf for silence), or NaN when the pass failed (the page keeps the reason);
 * figures[0..2] get the limiter's deepest reduction, the input's sample peak and its
 * length (NaN where the page does not measure them). */
__attribute__((import_module("quelvane"), import_name("target_pass"))) extern double
qvw_target_pass(int32_t step, double input_gain_db, double trim_db, double *figures);

static int pass(void *user, qvh_target_pass *p) {
    double figures[3] = {p->limiter_db, p->input_peak_dbfs, p->seconds};
    (void)user;
    const double v = qvw_target_pass(p->step, p->input_gain_db, p->trim_db, figures);
    if (v != v) return 1;
    p->lufs = v;
    p->limiter_db = figures[0];
    p->input_peak_dbfs = figures[1];
    p->seconds = figures[2];
    return 0;
}

static char why[256];

/* The search: out[0..7] = step, trim dB, the step's loudness, the loudness expected,
 * passes, status (QVH_TARGET_*), input gain dB, the limiter's reduction dB;
 * qvw_target_why() then holds the reason for a miss. Returns 0, 1 when a pass failed,
 * or the host layer's error. */
int32_t QVW_EXPORT(qvw_target_search)(double target_lufs, int32_t limiter, int32_t first_step,
                                      int32_t input_gain, double *out) {
    qvh_target_request q;
    qvh_target_result r;
    int32_t code;
    q.target_lufs = target_lufs;
    q.limiter = limiter;
    q.first_step = first_step;
    q.input_gain = input_gain;
    why[0] = 0;
    code = qvh_target_search(&q, pass, NULL, &r);
    if (code != 0) return code;
    out[0] = r.step;
    out[1] = r.trim_db;
    out[2] = r.step_lufs;
    out[3] = r.expected_lufs;
    out[4] = r.passes;
    out[5] = r.status;
    out[6] = r.input_gain_db;
    out[7] = r.limiter_db;
    qvh_target_explain(&q, &r, why, sizeof why);
    return 0;
}

const char *QVW_EXPORT(qvw_target_why)(void) { return why; }

/* The trim on the instance's 16-bit output, in place; returns the samples clipped. */
double QVW_EXPORT(qvw_trim_i16)(int16_t *x, size_t n, double trim_db) {
    return (double)qvh_trim_i16(x, n, trim_db);
}

/* The instance's limiter ceiling for a trim after it (see qvh_target_limiter_ceiling). */
float QVW_EXPORT(qvw_target_limiter_ceiling)(double ceiling_dbtp, double trim_db) {
    return qvh_target_limiter_ceiling(ceiling_dbtp, trim_db);
}

/* ---- Input files ------------------------------------------------------------- */

static char input_why[256];

/* The host layer's length rule over the first n bytes of a file of file_size bytes:
 * out[0..5] = status (QVH_INPUT_*), refused (0/1), declared frames, frames held (-1:
 * unknown), partial bytes, the byte where a header fails; qvw_input_why() then holds the
 * reason to refuse, or the warning for a dropped partial frame. A header that reaches
 * past the n bytes given fails at a byte >= n: probe again with more. */
int32_t QVW_EXPORT(qvw_input_check)(const uint8_t *bytes, size_t n, double file_size, double *out) {
    qvh_input_info info;
    qvh_input_probe_memory(bytes, n, (uint64_t)file_size, NULL, &info);
    out[0] = info.status;
    out[1] = qvh_input_refused(&info);
    out[2] = (double)info.declared_frames;
    out[3] = (double)info.present_frames;
    out[4] = (double)info.partial_bytes;
    out[5] = (double)info.problem_at;
    qvh_input_explain(&info, input_why, sizeof input_why);
    return info.status;
}

const char *QVW_EXPORT(qvw_input_why)(void) { return input_why; }

/* ---- The meter ---------------------------------------------------------------- */

/* The host layer's meter in memory of its own, for the page's figures and its target
 * passes: the tool's measurement. Null when the rate or channels are refused. */
qvh_meter *QVW_EXPORT(qvw_meter_new)(int32_t rate, int32_t channels) {
    qvh_meter *m = NULL;
    void *mem = aligned_alloc(16, (qvh_meter_size() + 15) & ~(size_t)15);
    if (mem && qvh_meter_init(mem, qvh_meter_size(), rate, channels, &m) != QVH_OK) {
        free(mem);
        m = NULL;
    }
    return m;
}

/* The meter lives at the start of its memory block. */
void QVW_EXPORT(qvw_meter_delete)(qvh_meter *m) { free(m); }

int32_t QVW_EXPORT(qvw_meter_add_i16)(qvh_meter *m, const int16_t *x, size_t frames) {
    return qvh_meter_add_i16(m, x, frames);
}

/* out[0..7] = integrated LUFS, range LU, momentary and short-term LUFS, sample peak
 * dBFS, true peak dBTP, RMS dBFS, full-scale samples; -inf (NaN for the range) where
 * there is none. */
int32_t QVW_EXPORT(qvw_meter_read)(const qvh_meter *m, double *out) {
    qvh_meter_levels lv;
    const int32_t code = qvh_meter_read(m, &lv);
    if (code != QVH_OK) return code;
    out[0] = lv.integrated_lufs;
    out[1] = lv.range_lu;
    out[2] = lv.momentary_lufs;
    out[3] = lv.shortterm_lufs;
    out[4] = lv.sample_peak_dbfs;
    out[5] = lv.true_peak_dbtp;
    out[6] = lv.rms_dbfs;
    out[7] = (double)lv.full_scale;
    return QVH_OK;
}

/* The kept run's own measurement has the last word on a target the search reached (see
 * qvh_report_target_confirm): 1 when the target stands, 0 when measured_lufs misses it,
 * with the reason then in qvw_target_why(). */
int32_t QVW_EXPORT(qvw_target_confirm)(double target_lufs, int32_t reached, double measured_lufs) {
    qvh_report r;
    qvh_report_init(&r);
    r.target = 1;
    r.target_lufs = target_lufs;
    r.target_reached = reached;
    r.out.integrated_lufs = measured_lufs;
    qvh_report_target_confirm(&r, why, sizeof why);
    return r.target_reached;
}
