/* SPDX-License-Identifier: MIT */
/*
 * Loudness targets: the gain step (-9..9) whose output lies closest to a target
 * integrated loudness, then a linear trim after the engine to land on it. One search for
 * every front end (the tool, the Python package, the browser page): the front end runs
 * the passes (its own file I/O and loudness meter), this decides which passes to run and
 * what to keep.
 *
 * The output loudness rises with the step, so a bracketing search with interpolation
 * takes a few passes; each pass is the whole programme at one step, measured on the
 * output, so memory stays constant in the programme's length when the front end
 * re-reads its input.
 *
 * Amplification comes, in this order, from the steps (up to +9), from an input gain
 * before the engine (when the front end offers one: as far as the input's sample peak
 * allows, so that nothing clips on the way in) and from a trim after the engine, which
 * amplifies only with the limiter on and only as long as the limiter takes at most
 * QVH_TARGET_MAX_LIMITING_DB off the programme's loudest peak. The trim is applied to
 * the instance's 16-bit output with qvh_trim_i16; with the limiter on, the instance's
 * ceiling is set to qvh_target_limiter_ceiling(ceiling, trim), which is the same as
 * trimming before a limiter at the ceiling: the output's true peak stays under the
 * ceiling either way.
 *
 * Nothing here allocates or calls the system; the pass callback may do both.
 */
#ifndef QUELVANE_TARGET_H
#define QUELVANE_TARGET_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The largest amplifying trim when the pass cannot say how much the limiter takes. */
#define QVH_TARGET_MAX_BOOST_DB 3.0
/* The deepest gain reduction of the limiter that an amplification may cause. */
#define QVH_TARGET_MAX_LIMITING_DB 6.0
#define QVH_TARGET_TOLERANCE_LU 0.2
/* The meter's gating block: a programme shorter than this has no integrated loudness. */
#define QVH_TARGET_BLOCK_S 0.4

/* One pass: what to run (set by the search) and what it measured (set by the pass; the
 * search sets them to NaN first, so a pass may leave those it cannot measure). */
typedef struct {
    int32_t step;           /* gain step, -9..9 */
    double input_gain_db;   /* gain before the engine, 0 or more (0 unless the request
                               offers an input gain) */
    double trim_db;         /* trim after the engine (and, with the limiter on, its
                               ceiling from qvh_target_limiter_ceiling) */
    double lufs;            /* the output's integrated loudness; -HUGE_VAL when the gates
                               leave nothing (silence, or under QVH_TARGET_BLOCK_S) */
    double limiter_db;      /* the limiter's deepest gain reduction, 0 or more (0 when
                               off); NaN: not known (amplifying trims then stop at
                               QVH_TARGET_MAX_BOOST_DB) */
    double input_peak_dbfs; /* the input's sample peak before the input gain, dBFS;
                               -HUGE_VAL when every sample is zero */
    double seconds;         /* the programme's length */
} qvh_target_pass;

/* One full pass over the programme as *p says, nothing written: fills in the measured
 * fields and returns 0; any other value stops the search and is returned by
 * qvh_target_search. */
typedef int (*qvh_target_pass_fn)(void *user, qvh_target_pass *p);

typedef struct {
    double target_lufs; /* e.g. -23, -16, -14 */
    int32_t limiter;    /* non-zero: the limiter is on, amplifying trims allowed */
    int32_t first_step; /* where the search starts, -9..9 (6, the default, when unsure) */
    int32_t input_gain; /* non-zero: the passes apply input_gain_db before the engine */
} qvh_target_request;

/* Why the result is not within QVH_TARGET_TOLERANCE_LU of the target. */
enum {
    QVH_TARGET_REACHED = 0,
    QVH_TARGET_TOO_LOUD_NO_LIMITER = 1, /* the loudest result without amplifying trim (step
                                          9 and the input gain allowed) is below the
                                          target, and the limiter is off */
    QVH_TARGET_TOO_LOUD = 2,            /* it is below even with the amplifying trim the
                                          limiter allows */
    QVH_TARGET_SILENT = 3,              /* every input sample is zero */
    QVH_TARGET_MISSED = 4,              /* the limiter kept the trimmed output from it */
    QVH_TARGET_UNDEFINED = 5            /* the input is not silent but has no integrated
                                          loudness: shorter than QVH_TARGET_BLOCK_S, or
                                          under the meter's -70 LUFS gate throughout */
};

typedef struct {
    int32_t step;           /* the gain step to use */
    double trim_db;         /* the trim after the engine */
    double step_lufs;       /* the output's loudness at `step` and the input gain, no trim */
    double expected_lufs;   /* the loudness the final pass should reach */
    int32_t passes;         /* passes run */
    int32_t status;         /* QVH_TARGET_* */
    double input_gain_db;   /* the input gain to use, 0 or more */
    double limiter_db;      /* the limiter's deepest gain reduction at the result, as the
                               pass measured it (NaN: not known) */
    double input_peak_dbfs; /* the input's sample peak, as the passes measured it */
    double seconds;         /* the programme's length, as the passes measured it */
} qvh_target_result;

/* Runs the search. Returns 0 (the result is filled in, whatever its status), the first
 * non-zero value a pass returned, or QVH_ERR_NULL / QVH_ERR_GAIN for a null argument or
 * a first step outside -9..9. */
int qvh_target_search(const qvh_target_request *req, qvh_target_pass_fn pass, void *user,
                      qvh_target_result *res);

/* One line of English on a result that missed (empty for QVH_TARGET_REACHED), e.g.
 * "-10.0 LUFS is out of reach: gain step +9 and a trim of +5.2 dB reach -11.3 LUFS,
 * where the limiter takes 6.0 dB off the loudest peak, the most allowed". Writes at most size
 * bytes, always terminated; returns the length it needed. */
size_t qvh_target_explain(const qvh_target_request *req, const qvh_target_result *res, char *buf,
                          size_t size);

/* The instance's limiter ceiling that, followed by a trim of trim_db, holds the output's
 * true peak under ceiling_dbtp: min(0, ceiling - trim), less a margin of 0.02 dB for the
 * rounding of the trimmed samples, kept within -20..0. */
float qvh_target_limiter_ceiling(double ceiling_dbtp, double trim_db);

/* In place: x * 10^(trim_db / 20), rounded half away from zero and clipped to 16 bits.
 * A trim of 0 leaves the samples exactly as they are. Returns the count clipped. */
uint64_t qvh_trim_i16(int16_t *x, size_t n, double trim_db);

#ifdef __cplusplus
}
#endif

#endif /* QUELVANE_TARGET_H */
