// SPDX-License-Identifier: MIT
// Engine host: drives lib_Zandrel_Quelvane.so through its public C interface only.
#include "engine_host.h"

#include <zandrel_quelvane.h>

namespace qv {

void engine_start(const EngineSettings& s, int16_t* in, int16_t* out) {
    // Every file starts from a fresh engine: filter history cleared, gains fading in.
    ZandrelQVInit();
    ZandrelQVConfigAll(in, out, static_cast<int16_t>(s.rate_index),
                       static_cast<int16_t>(s.frame_length), static_cast<int16_t>(s.mode),
                       static_cast<int16_t>(s.low_cut), static_cast<int16_t>(s.gain),
                       static_cast<int16_t>(s.clarity));
    if (s.gain == 0) {
        // Init records a gain of 0 while the peak compressor holds +6 dB, so a plain 0 is
        // taken as unchanged. Passing through 1 makes the 0 a change that is forwarded.
        ZandrelQVGainConfig(1);
        ZandrelQVGainConfig(0);
    }
}

void engine_buffers(int16_t* in, int16_t* out) { ZandrelQVInOutConfig(in, out); }

bool engine_frame() { return ZandrelQVExe() == 0; }

// The high halves of the smoothed gain words; l_gain is never negative, so the shift
// of a negative value does not arise.
int peak_gain_q11() { return static_cast<int>(CompMem_QV.stCompParameter.l_gain >> 16); }
int rms_gain_q15() { return static_cast<int>(stRMSMem.stRMSParameter.l_gain >> 16); }

}  // namespace qv
