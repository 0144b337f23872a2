// SPDX-License-Identifier: MIT
// The front end on one engine's state: its settings, forwarded to both compressors, and
// the frame function.
#ifndef ZQ_ZANDRELQV_H
#define ZQ_ZANDRELQV_H

#include <cstdint>

#include "engine_state.h"

namespace zq {

int32_t qv_init(Engine& e);
int32_t qv_inout_config(Engine& e, int16_t* in, int16_t* out);
int32_t qv_frame_length_config(Engine& e, int16_t frame_length);
int32_t qv_mode_config(Engine& e, int16_t mode);
int32_t qv_sampling_rate_config(Engine& e, int16_t rate_index);
int32_t qv_gain_config(Engine& e, int16_t gain);
int32_t qv_low_cut_config(Engine& e, int16_t level);
int32_t qv_clarity_level_config(Engine& e, int16_t level);
int32_t qv_config_all(Engine& e, int16_t* in, int16_t* out, int16_t rate_index,
                      int16_t frame_length, int16_t mode, int16_t low_cut, int16_t gain,
                      int16_t clarity);
int32_t qv_exe(Engine& e);
int32_t is_all_zero(const int16_t* buf, int16_t length);

extern const int16_t ClarityLevel_tab[kClarityLevels];

}  // namespace zq

#endif
