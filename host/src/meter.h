// SPDX-License-Identifier: MIT
// The meter's internals that tests reach: the plain loops in place of the vector ones.
#pragma once

#include "quelvane_meter.h"

namespace qvh_impl {

// With scalar set, the meter runs its plain loops only (the reference the SSE2 loops
// must equal bit for bit).
void meter_use_scalar(qvh_meter* m, bool scalar);

}  // namespace qvh_impl
