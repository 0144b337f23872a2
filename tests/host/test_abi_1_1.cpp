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
#include "quelvane_target.h"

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

QVH_AT(qvh_target_request, target_lufs, 0);
QVH_AT(qvh_target_request, limiter, 8);
QVH_AT(qvh_target_request, first_step, 12);
QVH_SIZE(qvh_target_request, 16);

QVH_AT(qvh_target_result, step, 0);
QVH_AT(qvh_target_result, trim_db, 8);
QVH_AT(qvh_target_result, step_lufs, 16);
QVH_AT(qvh_target_result, expected_lufs, 24);
QVH_AT(qvh_target_result, passes, 32);
QVH_AT(qvh_target_result, status, 36);
QVH_SIZE(qvh_target_result, 40);

static_assert(std::is_same<qvh_target_pass_fn, int (*)(void*, int32_t, double, double*)>::value,
              "qvh_target_pass_fn changed its 1.1 form: give qvh_target_search a 1.1 form "
              "(host/src/compat_1_1.cpp)");
