// SPDX-License-Identifier: MIT
// The engine's eight sample rates in Hz, in the order of its sample-rate index: the one
// table the host layer and, through qvh_rates(), every front end read them from.
#include "rates.h"

#include "engine.h"
#include "quelvane_host.h"

namespace {

constexpr int32_t kRatesHz[zq::kRates] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
static_assert(zq::kRates == QVH_RATE_COUNT, "the header's rate count is the engine's");

}  // namespace

int qvh_impl::rate_index(int32_t hz) {
    for (int i = 0; i < zq::kRates; ++i) {
        if (kRatesHz[i] == hz) return i;
    }
    return -1;
}

extern "C" {

const int32_t* qvh_rates(size_t* count) {
    if (count != nullptr) *count = QVH_RATE_COUNT;
    return kRatesHz;
}

int32_t qvh_nearest_rate(double hz) {
    // Written so that NaN takes the first branch.
    if (!(hz < kRatesHz[0])) return kRatesHz[0];
    if (hz <= kRatesHz[zq::kRates - 1]) return kRatesHz[zq::kRates - 1];
    int32_t best = kRatesHz[0];
    for (int32_t r : kRatesHz) {
        // Strictly nearer only: of two rates at the same distance the higher, met first, stays.
        const double d = hz > r ? hz - r : r - hz, bd = hz > best ? hz - best : best - hz;
        if (d < bd) best = r;
    }
    return best;
}

}  // extern "C"
