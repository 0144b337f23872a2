// SPDX-License-Identifier: MIT
// Engine host: one host-layer instance, fed whole frames so that it adds no re-framing
// delay and, with the limiter off, gives the exported library's bytes.
#include "engine_host.h"

namespace qv {

bool EngineHost::start(const EngineSettings& s, std::string* err) {
    qvh_settings hs;
    qvh_settings_default(&hs);
    hs.sample_rate = s.rate;
    hs.channels = s.channels;
    hs.gain = s.gain;
    hs.low_cut_hz = 200 + 50 * s.low_cut;
    hs.clarity = s.clarity;
    hs.bypass = s.bypass ? 1 : 0;
    hs.frame = s.frame_pairs;
    hs.whole_frames = 1;
    hs.limiter = s.limiter ? 1 : 0;
    hs.limiter_ceiling_dbtp = static_cast<float>(s.ceiling_dbtp);
    e_.reset(new qvh::Engine(hs));
    if (e_->error() != QVH_OK) {
        *err = std::string("cannot start the engine: ") + qvh_strerror(e_->error());
        e_.reset();
        return false;
    }
    latency_ = e_->latency();
    return true;
}

bool EngineHost::process(int16_t* frames, size_t n) { return e_->process(frames, frames, n) == QVH_OK; }

bool EngineHost::flush(int16_t* out) { return e_->flush(out) == static_cast<int64_t>(latency_); }

int EngineHost::peak_gain_q11() const { return e_->meters().peak_gain_q11; }
int EngineHost::rms_gain_q15() const { return e_->meters().rms_gain_q15; }
double EngineHost::limiter_min_gain_db() const { return e_->meters().limiter_min_gain_db; }

}  // namespace qv
