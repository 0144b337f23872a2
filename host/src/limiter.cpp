// SPDX-License-Identifier: MIT
// True-peak limiter (pass-through stage until the detector lands): keeps the record and
// the look-ahead plumbing so the latency accounting around it is final.
#include "limiter.h"

#include <cmath>
#include <cstring>

namespace qvh_impl {

int limiter_lookahead(int /*rate*/, bool /*on*/) { return 0; }

void limiter_reset(Limiter& l, int rate, int channels, bool on, float ceiling_dbtp) {
    std::memset(&l, 0, sizeof l);
    l.on = on ? 1 : 0;
    l.channels = channels;
    l.lookahead = limiter_lookahead(rate, on);
    l.gain = 1.0f;
    l.min_gain = 1.0f;
    limiter_set_ceiling(l, ceiling_dbtp);
}

void limiter_set_ceiling(Limiter& l, float ceiling_dbtp) {
    l.ceiling = std::pow(10.0f, ceiling_dbtp / 20.0f);
}

void limiter_process(Limiter& l, int16_t* buf, size_t frames, bool active) {
    (void)l;
    (void)buf;
    (void)frames;
    (void)active;
}

}  // namespace qvh_impl
