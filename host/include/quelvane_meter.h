/* SPDX-License-Identifier: MIT */
/*
 * Quelvane loudness meter: K-weighted loudness (momentary 400 ms, short-term 3 s,
 * gated integrated), loudness range, sample peak and true peak of one stream, the
 * figures every front end reports. The true peak is the limiter's own detector
 * (oversampled to at least 192 kHz), so a limited output reads at or under its ceiling.
 *
 * Embedded style, as quelvane_host.h: the caller provides qvh_meter_size() bytes aligned
 * to 16; nothing here allocates, locks or calls the system; memory does not grow with
 * the stream's length. One caller at a time per meter.
 *
 * Definitions: loudness is -0.691 + 10 log10 of the K-weighted mean square, summed over
 * the channels (each weighing 1). The audio is measured on a grid of 100 ms steps
 * (rate / 10 frames): momentary loudness is the last 4 whole steps, short-term the last
 * 30 (or the steps there are, before 3 s). Integrated loudness gates the 400 ms blocks
 * that start every 100 ms: absolute gate -70 LUFS, relative gate 10 LU under the power
 * mean of the blocks above the absolute gate. Loudness range takes the short-term
 * loudness of every step once 3 s have passed, gates it at -70 LUFS and 20 LU under
 * the power mean of what passed, and gives the spread between the 10th and the 95th
 * percentile (nearest rank, to 0.01 LU). Integrated loudness keeps the blocks' powers in
 * 0.01 LU classes with their exact sums, so only blocks within 0.01 LU of the relative
 * gate can be classed on the wrong side of it.
 */
#ifndef QUELVANE_METER_H
#define QUELVANE_METER_H

#include <stddef.h>
#include <stdint.h>

#include "quelvane_host.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct qvh_meter qvh_meter;

/* The figures so far. Loudness and peaks are -HUGE_VAL where there is none (silence,
 * or nothing passed the gates); range_lu is NaN where no short-term value passed. */
typedef struct {
    double integrated_lufs;
    double range_lu;
    double momentary_lufs; /* the last 400 ms of whole steps */
    double shortterm_lufs; /* the last 3 s of whole steps */
    double sample_peak_dbfs;
    double true_peak_dbtp;
    double rms_dbfs;     /* mean square of every sample of every channel, unweighted */
    uint64_t full_scale; /* samples whose 16-bit value (rounded) is -32768 or 32767 */
    uint64_t frames;     /* sample frames measured */
    uint64_t steps;      /* whole 100 ms steps measured */
} qvh_meter_levels;

/* Bytes of memory one meter needs, for any rate and channel count. */
size_t qvh_meter_size(void);
/* A meter for sample_rate (16..2822400 Hz; at the engine's eight rates the true peak
 * is oversampled 4x to 24x to 192 kHz or more) and 1 or 2 channels. */
int qvh_meter_init(void *mem, size_t size, int32_t sample_rate, int32_t channels, qvh_meter **out);
/* Starts a new stream with the same rate and channels. */
int qvh_meter_reset(qvh_meter *m);
/* Frames of one 100 ms step (rate / 10, at least 1). */
size_t qvh_meter_step_frames(const qvh_meter *m);
/* Interleaved samples. A stream is fed either int16 or float blocks (QVH_ERR_STATE for
 * a mix); float is full scale +-1.0 and may exceed it; NaN and infinities read as 0. */
int qvh_meter_add_i16(qvh_meter *m, const int16_t *x, size_t frames);
int qvh_meter_add_f32(qvh_meter *m, const float *x, size_t frames);
/* The figures so far; the stream may go on after. */
int qvh_meter_read(const qvh_meter *m, qvh_meter_levels *lv);
/* The integrated loudness of several streams measured as one programme (an album):
 * their blocks gated together. -HUGE_VAL where nothing passes or a meter is null. */
double qvh_meter_integrated_multiple(const qvh_meter *const *m, size_t n);

#ifdef __cplusplus
}
#endif

#endif /* QUELVANE_METER_H */
