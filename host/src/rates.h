// SPDX-License-Identifier: MIT
// The engine's sample-rate index from a rate in Hz, for the host layer's own units; the
// table itself is rates.cpp's, the one every front end reads through qvh_rates().
#pragma once

#include <cstdint>

namespace qvh_impl {

// Index 0..7 of an engine rate in Hz (the engine's order, 48000 first), or -1.
int rate_index(int32_t hz);

}  // namespace qvh_impl
