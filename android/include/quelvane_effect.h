/* SPDX-License-Identifier: MIT */
/*
 * The Quelvane loudness enhancer as a device audio effect: its UUIDs and parameters,
 * for the effects configuration, for apps that attach it to a session and for tests.
 *
 * Every parameter is a 32-bit parameter ID with a 32-bit signed integer value
 * (psize 4, vsize 4), the form an app's setParameter(int, int) sends.
 */
#ifndef QUELVANE_EFFECT_H
#define QUELVANE_EFFECT_H

#include "qvfx_api.h"

/* Type: no platform effect type fits an enhancer with these controls, so it has its own.
 * 0085b58e-3427-4460-a2a8-ae4e2a94b771 */
#define QUELVANE_EFFECT_TYPE_UUID_STR "0085b58e-3427-4460-a2a8-ae4e2a94b771"
#define QUELVANE_EFFECT_TYPE_UUID                                                  \
    {                                                                              \
        0x0085b58e, 0x3427, 0x4460, 0xa2a8, { 0xae, 0x4e, 0x2a, 0x94, 0xb7, 0x71 } \
    }
/* This implementation: 5d5f8dbf-4c03-4178-b5ab-a22034cf4a97 */
#define QUELVANE_EFFECT_UUID_STR "5d5f8dbf-4c03-4178-b5ab-a22034cf4a97"
#define QUELVANE_EFFECT_UUID                                                       \
    {                                                                              \
        0x5d5f8dbf, 0x4c03, 0x4178, 0xb5ab, { 0xa2, 0x20, 0x34, 0xcf, 0x4a, 0x97 } \
    }

#define QUELVANE_EFFECT_NAME "Quelvane loudness enhancer"
#define QUELVANE_EFFECT_IMPLEMENTOR "Zandrel"

/* Parameter IDs, values and units. An out-of-range value is refused with status -EINVAL
 * and changes nothing. */
enum {
    /* Gain in millibels, -900..900 in steps of 100 (default 600). Positive: a boost of
     * that many dB for quiet and mid-level material, peaks held under -0.5 dBFS.
     * Negative: loud passages turned down toward that many dBFS (a per-frame target,
     * not a ceiling). 0: neither. */
    QUELVANE_PARAM_GAIN_MB = 0,
    /* Low cut in Hz: 200, 250, ..., 500 (default 250). */
    QUELVANE_PARAM_LOW_CUT_HZ = 1,
    /* Clarity: 0 (off) .. 6, the strength of the harmonic enhancer (default 0). */
    QUELVANE_PARAM_CLARITY = 2,
    /* Limiter: 0 off, 1 on (a true-peak limiter after the engine), 2 standby (its
     * look-ahead delay and detector run, no gain applied). Switching between 1 and 2
     * keeps the stream; switching to or from 0 restarts it, since the delay changes:
     * one delay of silence and the engine's fade-in (default 0). */
    QUELVANE_PARAM_LIMITER = 3,
    /* Limiter ceiling in millibels true peak, -2000..0 (default -100). */
    QUELVANE_PARAM_LIMITER_CEILING_MB = 4,
    /* Read only: the output delay in frames at the current configuration. */
    QUELVANE_PARAM_LATENCY_FRAMES = 5
};

#endif /* QUELVANE_EFFECT_H */
