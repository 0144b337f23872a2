// SPDX-License-Identifier: MIT
// The meter's internals that tests and the report's steps reach: the plain loops in
// place of the vector ones, and the short-term loudness alone.
#pragma once

#include "quelvane_meter.h"

namespace qvh_impl {

// With scalar set, the meter runs its plain loops only (the reference the SSE2 loops
// must equal bit for bit).
void meter_use_scalar(qvh_meter* m, bool scalar);

// qvh_meter_read's short-term loudness without the rest of the read (both gates' classes,
// the true peak's last points), for a caller that reads it at every step.
double meter_shortterm_lufs(const qvh_meter* m);

}  // namespace qvh_impl
