// SPDX-License-Identifier: MIT
// The peak compressor's records, CompMemStruct and its sCompParameter, are declared in
// the public header (hosts reach CompMem_QV directly); this header pins their layout,
// which is ABI, and names what the compressor's units share.
#ifndef ZQ_ZANDRELCOMP_QV_H
#define ZQ_ZANDRELCOMP_QV_H

#include <cstddef>

#include "engine_state.h"
#include "zandrelRMS.h"
#include "zandrel_quelvane.h"

// Natural alignment, no packing: 40 bytes on 64-bit targets, 32 on 32-bit ones.
constexpr size_t kPtr = sizeof(void*);
static_assert(offsetof(sCompParameter, l_gain) == 0, "sCompParameter layout");
static_assert(offsetof(sCompParameter, env) == 4, "sCompParameter layout");
static_assert(offsetof(sCompParameter, decCompGainFactor) == 14, "sCompParameter layout");
static_assert(offsetof(sCompParameter, spEnvBasedDRCCurve) == 16, "sCompParameter layout");
static_assert(sizeof(sCompParameter) == 16 + kPtr, "sCompParameter size");
static_assert(offsetof(CompMemStruct, CompFrameLength) == kPtr, "CompMemStruct layout");
static_assert(offsetof(CompMemStruct, CompOutGain) == kPtr + 4, "CompMemStruct layout");
static_assert(offsetof(CompMemStruct, stCompParameter) == (kPtr == 8 ? 16 : 12),
              "CompMemStruct layout");
static_assert(sizeof(CompMemStruct) == (kPtr == 8 ? 40 : 32), "CompMemStruct size");

namespace zq {

// Every function refuses a null record with -1.
int32_t comp_init(CompMemStruct* c);
int32_t comp_inout_config(CompMemStruct* c, int16_t* buf);
int32_t comp_frame_length_config(CompMemStruct* c, int frame_length);
int32_t comp_sampling_rate_config(CompMemStruct* c, int rate_index);
int32_t comp_out_gain_config(CompMemStruct* c, int gain);
int32_t comp_config_all(CompMemStruct* c, int16_t* buf, int frame_length, int rate_index, int gain);
int32_t comp_exe(CompMemStruct* c);
int curve_for_gain(int16_t gain);

// Whether the frame call would compress the frame of frame_length samples (1 or more)
// at buf (not null): the record's buffer and frame length are these, and it has a curve.
// A pass of the caller's may then take the envelope and leave it the smoothing
// (comp_apply).
inline bool comp_ready_for(const CompMemStruct& c, const int16_t* buf, int frame_length) {
    if (c.CompInOutBuf != buf || c.CompFrameLength != frame_length) return false;
    return c.stCompParameter.spEnvBasedDRCCurve != nullptr;
}

// The Q11 unity out-gain factor the frame call hands the smoother.
constexpr int kCompOutGainFactor = 0x7fff;

// The curve's gain word for an envelope maximum of 0..32767 (the last step of
// searchPeakCompGain_QV).
int32_t curve_gain(int32_t peak_max, const int16_t* curve);
// The frame call's second half: the smoother toward `target` over the record's buffer.
void comp_apply(CompMemStruct* c, int32_t target);
// comp_apply, with the RMS meter's power sum of the record's buffer taken block by
// block as the smoother leaves each block (the meter reads the compressed samples), so
// that no pass of its own reads the frame again.
void comp_apply_measured(CompMemStruct* c, int32_t target, RmsPower& power);

}  // namespace zq

#endif
