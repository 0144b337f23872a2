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
 * The trim is any attenuation, or an amplification of at most QVH_TARGET_MAX_BOOST_DB
 * and only with the limiter on (the limiter then catches the peaks the boost raises).
 * It is applied to the instance's 16-bit output with qvh_trim_i16; with the limiter on,
 * the instance's ceiling is set to qvh_target_limiter_ceiling(ceiling, trim), which is
 * the same as trimming before a limiter at the ceiling: the output's true peak stays
 * under the ceiling either way.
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

#define QVH_TARGET_MAX_BOOST_DB 3.0
#define QVH_TARGET_TOLERANCE_LU 0.2

/* One full pass over the programme: gain step `step`, trim `trim_db` after the engine
 * (and, with the limiter on, its ceiling from qvh_target_limiter_ceiling), nothing
 * written. Stores the output's integrated loudness in *lufs (-HUGE_VAL when the gates
 * leave nothing, as for silence) and returns 0; any other value stops the search and is
 * returned by qvh_target_search. */
typedef int (*qvh_target_pass_fn)(void *user, int32_t step, double trim_db, double *lufs);

typedef struct {
    double target_lufs;      /* e.g. -23, -16, -14 */
    int32_t limiter;         /* non-zero: the limiter is on, amplification allowed */
    int32_t first_step;      /* where the search starts, -9..9 (6, the default, when unsure) */
} qvh_target_request;

/* Why the result is not within QVH_TARGET_TOLERANCE_LU of the target. */
enum {
    QVH_TARGET_REACHED = 0,
    QVH_TARGET_TOO_LOUD_NO_LIMITER = 1, /* step 9 is below the target; the limiter is off,
                                          so no amplification is allowed */
    QVH_TARGET_TOO_LOUD = 2,            /* step 9 plus the largest boost stays below it */
    QVH_TARGET_SILENT = 3,              /* the output has no loudness (silence) */
    QVH_TARGET_MISSED = 4               /* the limiter kept the trimmed output from it */
};

typedef struct {
    int32_t step;            /* the gain step to use */
    double trim_db;          /* the trim after the engine */
    double step_lufs;        /* the output's loudness at `step` without trim */
    double expected_lufs;    /* the loudness the final pass should reach */
    int32_t passes;          /* passes run */
    int32_t status;          /* QVH_TARGET_* */
} qvh_target_result;

/* Runs the search. Returns 0 (the result is filled in, whatever its status), the first
 * non-zero value a pass returned, or QVH_ERR_NULL / QVH_ERR_GAIN for a null argument or
 * a first step outside -9..9. */
int qvh_target_search(const qvh_target_request *req, qvh_target_pass_fn pass, void *user,
                      qvh_target_result *res);

/* One line of English on a result that missed (empty for QVH_TARGET_REACHED), e.g.
 * "-10.0 LUFS is out of reach: gain step +9 gives -12.4 LUFS and the trim may add at
 * most 3 dB (with the limiter on)". Writes at most size bytes, always terminated;
 * returns the length it needed. */
size_t qvh_target_explain(const qvh_target_request *req, const qvh_target_result *res,
                          char *buf, size_t size);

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
