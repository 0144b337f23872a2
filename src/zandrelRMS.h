// SPDX-License-Identifier: MIT
// The RMS compressor on its record: settings, the frame call, and the meter's sum and
// gain law that the front end's fused frame path uses apart.
#ifndef ZQ_ZANDRELRMS_H
#define ZQ_ZANDRELRMS_H

#include <cstdint>

#include "engine_state.h"
#include "zandrel_quelvane.h"

namespace zq {

int32_t rms_init(RMSMemStruct& r);
int32_t rms_inout_config(RMSMemStruct& r, int16_t* buf);
int32_t rms_mode_config(RMSMemStruct& r, int16_t mode);
int32_t rms_frame_length_config(RMSMemStruct& r, int16_t frame_length);
int32_t rms_sampling_rate_config(RMSMemStruct& r, int16_t rate_index);
int32_t rms_out_gain_config(RMSMemStruct& r, int16_t out_gain);
int32_t rms_config_all(RMSMemStruct& r, int16_t* buf, int16_t frame_length, int16_t rate_index,
                       int16_t out_gain, int16_t mode);
int32_t rms_exe(RMSMemStruct& r);
// The level meter's power sum over a frame in block floating point, acc * 2^k, as it
// grows pair by pair; rms_power_add (rms_meter.h) takes the pairs in groups of eight
// from its pointer.
struct RmsPower {
    int32_t acc = 0;
    int k = 1;
};
// searchRMSGain's target from a frame's sum.
int32_t rms_gain_of_power(const RmsPower& power, int normalized, const int16_t* gainTable,
                          int compTilt, int compThreshold, const int16_t* logTable);
// The frame call's target and smoother from the sum of the record's own frame, taken
// while that frame was produced; rms_exe's work past the meter, for mode 1.
void rms_apply_measured(RMSMemStruct& r, const RmsPower& power);

extern const int16_t gReferenceLogVal_sRMS[13];
extern const int16_t table_sRMS[33];

// Whether the frame call would meter and smooth the frame of frame_length samples at
// buf: mode 1, on that buffer and length. The fused frame path then hands it the power
// sum it took itself (rms_apply_measured).
inline bool rms_meters(const RMSMemStruct& r, const int16_t* buf, int frame_length) {
    return r.RMSMode == 1 && r.RMSInOutBuf == buf && r.RMSFrameLength == frame_length;
}

}  // namespace zq

#endif
