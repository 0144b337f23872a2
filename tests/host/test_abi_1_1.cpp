// SPDX-License-Identifier: MIT
// The records and callback types of the calls that keep their 1.1 symbol version
// (host/exports.map, tests/host/check_host_lib.sh): a program built against 1.1 passes
// them in 1.1's layout, so each field keeps its 1.1 offset and each record its 1.1 size
// (x86-64 and the 32-bit ABIs alike, as written here). A record that has to change gives
// its calls a 1.1 form in host/src/compat_1_1.cpp, as qvh_settings did, and moves them out
// of the 1.1 node; then its lines here go. Checked where the host tests compile: on every
// build.
#include <cstddef>
#include <type_traits>

#include "quelvane_host.h"

#define QVH_AT(rec, field, off)                                                             \
    static_assert(offsetof(rec, field) == (off),                                            \
                  #rec "." #field " moved from its 1.1 offset: give the calls taking " #rec \
                       " a 1.1 form (host/src/compat_1_1.cpp)")
#define QVH_SIZE(rec, size)                                                                        \
    static_assert(sizeof(rec) == (size), #rec " changed its 1.1 size: give the calls taking " #rec \
                                              " a 1.1 form (host/src/compat_1_1.cpp)")

// 8-byte members sit at multiples of 8 on every target this project builds for (x86-64,
// the ARM EABIs, AArch64, wasm32).
QVH_AT(qvh_meters, peak_gain_db, 0);
QVH_AT(qvh_meters, rms_gain_db, 4);
QVH_AT(qvh_meters, limiter_gain_db, 8);
QVH_AT(qvh_meters, limiter_min_gain_db, 12);
QVH_AT(qvh_meters, clipped, 16);
QVH_AT(qvh_meters, non_finite, 24);
QVH_AT(qvh_meters, frames, 32);
QVH_AT(qvh_meters, peak_gain_q11, 40);
QVH_AT(qvh_meters, rms_gain_q15, 44);
QVH_SIZE(qvh_meters, 48);

QVH_AT(qvh_dither, state, 0);
QVH_AT(qvh_dither, enabled, 8);
QVH_SIZE(qvh_dither, 16);

// The target search's records changed after 1.1 (an input gain, the limiter's figures):
// its two calls have 1.1 forms, exercised by the 1.1 caller (tests/host/v1_1).
