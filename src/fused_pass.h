// SPDX-License-Identifier: MIT
// The front end's first pass in one go where the build has the fast forms: the low cut
// (slot 0), the waveshaper and the peak compressor's envelope over the work buffer, with
// the envelope's serial chain overlapping the filter's (arch/fast/shaping_pass.h).
#ifndef ZQ_FUSED_PASS_H
#define ZQ_FUSED_PASS_H

#include <cstdint>

#include "zandrel_quelvane.h"

namespace zq {

// The frame w of fl samples through iir_fixed2_QV with eq's coefficient record and
// history slot 0, addHarmonicsFrm with mix (none for 0) and the envelope of
// searchPeakCompGain_QV from env with the rise and fall factors att and dec: env is
// updated and peak_max is the envelope's frame maximum, the same values the three
// kernels give in turn. Returns false, having done nothing, in builds without fast forms
// or when the envelope or the factors lie outside the envelope fast form's domain.
bool shaping_pass(int16_t* w, int fl, EQintStruct& eq, int16_t mix, int16_t& env, int att, int dec,
                  int32_t& peak_max);

}  // namespace zq

#endif
