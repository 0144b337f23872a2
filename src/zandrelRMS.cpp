// SPDX-License-Identifier: MIT
// The RMS compressor's interface: its single global record, the setters with their
// changed-tests, the frame call, and the two tables of its level meter.
#include "zandrelRMS.h"

#include <cstddef>

// Natural alignment, no packing: 32 bytes on 64-bit targets, 28 on 32-bit ones.
static_assert(offsetof(sRMSParameter, normalized) == 14 && sizeof(sRMSParameter) == 16,
              "sRMSParameter layout");
static_assert(offsetof(RMSMemStruct, RMSFrameLength) == sizeof(void*), "RMSMemStruct layout");
static_assert(offsetof(RMSMemStruct, RMSMode) == sizeof(void*) + 6, "RMSMemStruct layout");
static_assert(offsetof(RMSMemStruct, stRMSParameter) == sizeof(void*) + 8, "RMSMemStruct layout");
static_assert(sizeof(RMSMemStruct) == sizeof(void*) + 24, "RMSMemStruct size");

ZQ_EXPORT RMSMemStruct stRMSMem;

namespace zq {

// Linear gain in Q15 for k = 0..12 dB of reduction, 32768 * 10^(-k/20) to the nearest
// integer, with 32767 for unity.
const int16_t gReferenceLogVal_sRMS[13] = {32767, 29205, 26029, 23198, 20675, 18427, 16423,
                                           14637, 13045, 11627, 10362, 9235,  8231};

// log2(1 + j/32) in Q15 for j = 0..32, as tuned (not all of them nearest integers).
const int16_t table_sRMS[33] = {0,     1455,  2866,  4236,  5568,  6863,  8124,  9352,  10549,
                                11716, 12855, 13967, 15054, 16117, 17156, 18172, 19167, 20142,
                                21097, 22033, 22951, 23852, 24735, 25603, 26455, 27291, 28113,
                                28922, 29716, 30497, 31266, 32023, 32767};

namespace {
// The fixed unity out-gain the frame call hands the smoother, Q15.
constexpr int kRmsOutGainFactor = 0x7FFF;
}  // namespace

int32_t rms_init(RMSMemStruct& r) {
    r.RMSInOutBuf = nullptr;
    r.RMSFrameLength = -1;
    r.RMSSamplingrate = -1;
    r.RMSOutGain = 0;
    r.RMSMode = 0;
    r.stRMSParameter.l_gain = 0;
    r.stRMSParameter.compTilt = 1;
    // 100 matches no out-gain a host gives, so the next one always takes effect.
    r.stRMSParameter.compBoostCut = 100;
    return 0;
}

int32_t rms_inout_config(RMSMemStruct& r, int16_t* buf) {
    r.RMSInOutBuf = buf;
    return 0;
}

int32_t rms_mode_config(RMSMemStruct& r, int16_t mode) {
    if (mode != r.RMSMode) r.RMSMode = mode;
    return 0;
}

int32_t rms_frame_length_config(RMSMemStruct& r, int16_t frame_length) {
    if (frame_length <= 0) return -1;
    if (frame_length == r.RMSFrameLength) return 0;
    r.RMSFrameLength = frame_length;
    // 32768 / pairs, truncated; a length of 1 reads one pair, like 2 and 3.
    const int pairs = frame_length >> 1;
    const int q = pairs == 0 ? 32768 : 32768 / pairs;
    r.stRMSParameter.normalized = static_cast<int16_t>(q == 32768 ? 32767 : q);
    return 0;
}

int32_t rms_sampling_rate_config(RMSMemStruct& r, int16_t rate_index) {
    if (rate_index == r.RMSSamplingrate) return 0;
    r.RMSSamplingrate = rate_index;
    const RateFactors& f = kRateFactors[rate_row(rate_index)];
    r.stRMSParameter.attCompGainFactor = f.att_gain;
    r.stRMSParameter.decCompGainFactor = f.dec_gain;
    return 0;
}

int32_t rms_out_gain_config(RMSMemStruct& r, int16_t out_gain) {
    if (out_gain == r.stRMSParameter.compBoostCut) return 0;
    r.stRMSParameter.compBoostCut = out_gain;
    r.stRMSParameter.compThreshold = out_gain < 0 ? out_gain : 0;
    return 0;
}

int32_t rms_config_all(RMSMemStruct& r, int16_t* buf, int16_t frame_length, int16_t rate_index,
                       int16_t out_gain, int16_t mode) {
    rms_inout_config(r, buf);
    rms_frame_length_config(r, frame_length);
    rms_out_gain_config(r, out_gain);
    rms_sampling_rate_config(r, rate_index);
    rms_mode_config(r, mode);
    return 0;
}

int32_t rms_exe(RMSMemStruct& r) {
    if (r.RMSMode != 1) return 0;
    if (r.RMSInOutBuf == nullptr || r.RMSFrameLength < 1) return -1;
    sRMSParameter& p = r.stRMSParameter;
    const int32_t target =
        searchRMSGain(r.RMSInOutBuf, r.RMSFrameLength, p.normalized, gReferenceLogVal_sRMS,
                      p.compTilt, p.compThreshold, table_sRMS);
    SimplifiedComp_RmsPowerBasedFrameByFrame2(r.RMSInOutBuf, r.RMSFrameLength, target,
                                              p.attCompGainFactor, p.decCompGainFactor, &p.l_gain,
                                              kRmsOutGainFactor);
    return 0;
}

void rms_apply_measured(RMSMemStruct& r, const RmsPower& power) {
    sRMSParameter& p = r.stRMSParameter;
    const int32_t target = rms_gain_of_power(power, p.normalized, gReferenceLogVal_sRMS, p.compTilt,
                                             p.compThreshold, table_sRMS);
    SimplifiedComp_RmsPowerBasedFrameByFrame2(r.RMSInOutBuf, r.RMSFrameLength, target,
                                              p.attCompGainFactor, p.decCompGainFactor, &p.l_gain,
                                              kRmsOutGainFactor);
}

}  // namespace zq

extern "C" {

ZQ_EXPORT int32_t ZandrelRMSInit(void) { return zq::rms_init(stRMSMem); }
ZQ_EXPORT int32_t ZandrelRMSInoutConfig(int16_t* pinoutbuf) {
    return zq::rms_inout_config(stRMSMem, pinoutbuf);
}
ZQ_EXPORT int32_t ZandrelRMSModeConfig(int16_t Mode) { return zq::rms_mode_config(stRMSMem, Mode); }
ZQ_EXPORT int32_t ZandrelRMSFrameLengConfig(int16_t Frame_Length) {
    return zq::rms_frame_length_config(stRMSMem, Frame_Length);
}
ZQ_EXPORT int32_t ZandrelRMSSamplingRateConfig(int16_t Sampling_rate) {
    return zq::rms_sampling_rate_config(stRMSMem, Sampling_rate);
}
ZQ_EXPORT int32_t ZandrelRMSOutGainConfig(int16_t OutGain) {
    return zq::rms_out_gain_config(stRMSMem, OutGain);
}
ZQ_EXPORT int32_t ZandrelRMSConfigALL(int16_t* pinoutbuf, int16_t Frame_Length,
                                      int16_t Sampling_rate, int16_t OutGain, int16_t Mode) {
    return zq::rms_config_all(stRMSMem, pinoutbuf, Frame_Length, Sampling_rate, OutGain, Mode);
}
ZQ_EXPORT int32_t ZandrelRMSExe(void) { return zq::rms_exe(stRMSMem); }

}  // extern "C"
