/* SPDX-License-Identifier: MIT */
/*
 * Quelvane report: the figures every front end reports for one file beside the meter's
 * (quelvane_meter.h), and the report itself, as the short text table and as JSON. The
 * tool, the Python package and the browser page fill the same record and print it here,
 * so the three give the same text for the same figures.
 *
 * Clipping as a user's own tools show it: samples at the levels where the engine's
 * output saturates, and flat runs, where a waveform's top has been cut off, counted per
 * channel across blocks. The compressors' gains: minimum, mean (of the dB values) and
 * maximum over the engine frames.
 *
 * Embedded style, as quelvane_host.h: the records are the caller's; nothing allocates,
 * locks or calls the system. The text calls write at most size bytes, always terminated
 * (when size > 0), and return the length they needed, without the terminator: call
 * again with a larger buffer when it is size or more.
 */
#ifndef QUELVANE_REPORT_H
#define QUELVANE_REPORT_H

#include <stddef.h>
#include <stdint.h>

#include "quelvane_meter.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The engine's output saturates below full scale. The peak compressor clamps its product
 * to -32768..32767; the RMS compressor then applies its Q15 gain, which rising to unity
 * comes to rest at 32764..32766 (its smoother stops up to 98424 below the unity word), so
 * a clamped sample leaves as +32763..+32765 or -32764..-32766, never as full scale.
 * Everything at or beyond the lower of those levels counts, full scale included. */
#define QVH_SATURATED_POSITIVE 32763
#define QVH_SATURATED_NEGATIVE (-32764)
/* A flat run: this many equal samples or more in a row in one channel, at or above half
 * scale (-6 dBFS). Music after the low cut has no such runs up there; a clamped top has. */
#define QVH_FLAT_RUN_SAMPLES 3
#define QVH_FLAT_RUN_LEVEL 16384

typedef struct {
    uint64_t saturated;   /* samples >= +32763 or <= -32764 */
    uint64_t flat_runs;   /* runs of >= 3 equal samples at |s| >= 16384 */
    uint64_t longest_run; /* the longest of them, in samples (0: none) */
} qvh_clip_counts;

/* The counter of one stream: 1 or 2 channels, a run per channel carried from block to
 * block. Fill it with qvh_clip_init; the fields are its own. */
typedef struct {
    int32_t channels;
    double run_value[2];
    uint64_t run_length[2];
    qvh_clip_counts counts;
} qvh_clip_counter;

/* QVH_ERR_CHANNELS unless channels is 1 or 2. */
int qvh_clip_init(qvh_clip_counter *c, int32_t channels);
/* Interleaved 16-bit samples. */
void qvh_clip_add_i16(qvh_clip_counter *c, const int16_t *x, size_t frames);
/* Interleaved full-scale doubles (1.0 = 32768), compared on the 16-bit scale. */
void qvh_clip_add_f64(qvh_clip_counter *c, const double *x, size_t frames);
/* The counts, with the runs still open at the end of the stream closed. */
void qvh_clip_read(const qvh_clip_counter *c, qvh_clip_counts *out);

/* Minimum, mean and maximum of a linear gain, one value per engine frame. */
typedef struct {
    double min, max, sum_db;
    uint64_t n, n_db;
} qvh_gain_stats;

void qvh_gain_stats_init(qvh_gain_stats *g);
void qvh_gain_stats_add(qvh_gain_stats *g, double linear);
/* n raw gains q[i] / unity: the peak compressor's Q11 (unity 2048) or the RMS
 * compressor's Q15 (unity 32767), as qvh_meters gives them. */
void qvh_gain_stats_add_q(qvh_gain_stats *g, const int32_t *q, size_t n, double unity);
/* db[0..2] = minimum, mean of the dB values, maximum; NaN where there is none (no frame,
 * or a gain of 0). */
void qvh_gain_stats_read(const qvh_gain_stats *g, double db[3]);

/* The report's curves of one stream, on the meter's grid of 100 ms steps: after each
 * whole step, the short-term loudness (the last 3 s, or what there is before 3 s) and
 * the step's sample peak in dBFS, both NaN over a silent step (every sample zero), so a
 * plot shows a gap there rather than a floor. The audio goes on to the meter from here:
 * a stream fed through qvh_steps is not fed to its meter directly. */
typedef struct {
    qvh_meter *m;
    size_t step_frames, in_step;
    int32_t channels;
    double step_peak;
} qvh_steps;

int qvh_steps_init(qvh_steps *s, qvh_meter *m, int32_t channels);
/* Interleaved frames to the meter; the steps closed on the way are written to
 * shortterm[k] and peak_dbfs[k] (either may be null) for k below cap, which
 * frames / step_frames + 1 always suffices for. Returns the steps closed. */
size_t qvh_steps_add_i16(qvh_steps *s, const int16_t *x, size_t frames, float *shortterm,
                         float *peak_dbfs, size_t cap);
size_t qvh_steps_add_f32(qvh_steps *s, const float *x, size_t frames, float *shortterm,
                         float *peak_dbfs, size_t cap);

/* One stream's figures; a loudness or level that is not finite is reported as none. */
typedef struct {
    double integrated_lufs, range_lu, true_peak_dbtp, sample_peak_dbfs, rms_dbfs;
    uint64_t full_scale; /* samples at -32768 or 32767 (after 16-bit rounding) */
    uint64_t saturated, flat_runs, longest_run;
} qvh_report_levels;

/* The report of one file. Strings are UTF-8 or any bytes (shown escaped); null reads as
 * "". Fill it with qvh_report_init, which sets every figure to none. */
typedef struct {
    const char *input;  /* "-": standard input */
    const char *output; /* "": measured only; "-": standard output */
    const char *error;  /* non-empty: the file failed; only input, output and error show */
    const char *format;
    int32_t sample_rate, engine_rate, resampled, channels;
    int32_t frame_length; /* int16 samples of both channels, as the engine counts them */
    int32_t mode;         /* the engine's: 0 bypass, 1 mono, 2 stereo, 3 planar */
    int64_t frames;
    int32_t gain, low_cut_hz, clarity; /* low cut in Hz, 200..500 */
    int32_t dither;                    /* dither was applied to deep input */
    uint64_t clipped_input;            /* float input samples beyond full scale, clipped */
    qvh_report_levels in, out;
    /* The quietest 3 s of the input and the output's loudness over the same 3 s. */
    int32_t quietest;
    double quietest_end_s, quietest_in_lufs, quietest_out_lufs;
    double peak_gain_db[3], rms_gain_db[3]; /* qvh_gain_stats_read of each compressor */
    int32_t limiter;
    double limiter_ceiling_dbtp, limiter_max_reduction_db;
    int32_t target; /* a loudness target was asked for; the fields below then count */
    int32_t target_album, target_step, target_passes, target_reached;
    double target_lufs, target_trim_db, target_input_gain_db;
    const char *target_why; /* why not closer, when not reached */
} qvh_report;

void qvh_report_init(qvh_report *r);
/* A stream's figures from the meter's and the counter's (either may be null: none). */
void qvh_report_levels_set(qvh_report_levels *lv, const qvh_meter_levels *m,
                           const qvh_clip_counts *c);
/* The JSON object, indented by indent spaces (0 or more), no final newline. */
size_t qvh_report_json(const qvh_report *r, int32_t indent, char *buf, size_t size);
/* The table on stderr, newline-terminated lines. */
size_t qvh_report_table(const qvh_report *r, char *buf, size_t size);
/* The peak compressor's aim for the peak envelope in dBFS: -0.5 for boosts, the setting
 * for negative gains. */
double qvh_report_ceiling_dbfs(int32_t gain);

/* The quietest whole 3 s window of the input above the -70 LUFS gate, with the output's
 * loudness over the same window (the output aligned with the input, sample for sample),
 * from the two short-term curves of qvh_steps: sets quietest, quietest_end_s,
 * quietest_in_lufs and quietest_out_lufs (quietest 0 when no window qualifies). */
void qvh_report_quietest(qvh_report *r, const float *in, const float *out, size_t steps);

/* The writing pass's own meter has the last word on a target: one the search reached
 * but whose output (out.integrated_lufs) lies more than QVH_TARGET_TOLERANCE_LU from
 * target_lufs is marked not reached, the reason ("-16.0 LUFS is out of reach: the output
 * measures -16.3 LUFS") written into why (at most size bytes, terminated) and target_why
 * pointed at it. An album target is the programme's, not the file's, and stays. Returns
 * 1 when it marked the target missed, else 0. */
int qvh_report_target_confirm(qvh_report *r, char *why, size_t size);

/* The engine's layout by name: "bypass", "mono", "stereo", "planar" ("?" otherwise). */
const char *qvh_report_mode_name(int32_t mode);

/* Text as the report shows it. Printable: control bytes, a backslash and bytes that are
 * not valid UTF-8 as \xHH ("\\" for the backslash), so the exact bytes can be read back.
 * JSON: a string literal, quotes included, bytes that are not valid UTF-8 as U+FFFD. */
size_t qvh_text_printable(const char *text, size_t n, char *buf, size_t size);
size_t qvh_text_json(const char *text, size_t n, char *buf, size_t size);
/* The text with every byte that is not valid UTF-8 as U+FFFD, as JSON and XML need. */
size_t qvh_text_utf8(const char *text, size_t n, char *buf, size_t size);

#ifdef __cplusplus
}
#endif

#endif /* QUELVANE_REPORT_H */
