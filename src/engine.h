// SPDX-License-Identifier: MIT
// One engine's state, handed by reference to every internal function. The exported
// C functions bind it to the library's single global records; a multi-instance host
// binds it to records of its own. Nothing here allocates or calls the system.
#ifndef ZQ_ENGINE_H
#define ZQ_ENGINE_H

#include <cstdint>

#include "zandrel_quelvane.h"

// The front end's record: settings and the host's buffers.
struct ZandrelQVMemStruct {
    int16_t* ZandrelQVInBuf;
    int16_t* ZandrelQVOutBuf;
    int16_t ZandrelQVFrameLength;
    int16_t ZandrelQVSamplingRate;
    int16_t ZandrelQVMode;
    int16_t ZandrelQVGain;
    int16_t ZandrelQVLowCut;
    int16_t ZandrelQVClarityLevel;
};

namespace zq {

constexpr int kWorkLen = 8192;  // work-buffer samples, 4096 stereo pairs
constexpr int kRates = 8;
constexpr int kLowCutLevels = 7;
constexpr int kClarityLevels = 6;
constexpr int kCurveLen = 64;

struct Engine {
    ZandrelQVMemStruct& qv;
    EQintStruct& eq;
    int16_t* work;  // kWorkLen samples, interleaved pairs
    CompMemStruct& comp;
    RMSMemStruct& rms;
};

// The engine made of the library's global records.
Engine global_engine();

// An index into the per-rate tables: 0..7 as given, anything else like 44100 Hz.
inline int rate_row(int16_t index) { return static_cast<uint16_t>(index) < kRates ? index : 1; }

// Per-rate one-pole factors per sample pair, Q15: the peak envelope's rise and fall
// (about 0.5 ms and 0.3 s) and the gain smoothing shared by both compressors (about
// 2.5 ms rising, 10 ms falling).
struct RateFactors {
    int16_t att_env, dec_env, att_gain, dec_gain;
};
inline constexpr RateFactors kRateFactors[kRates] = {
    {1311, 2, 271, 68},  {1422, 2, 295, 74},  {1928, 3, 405, 102},   {2521, 5, 537, 136},
    {2725, 5, 584, 148}, {3641, 7, 799, 204}, {5032, 10, 1147, 295}, {6554, 14, 1560, 405},
};

// Front end.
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

// Peak compressor: every function refuses a null record with -1.
int32_t comp_init(CompMemStruct* c);
int32_t comp_inout_config(CompMemStruct* c, int16_t* buf);
int32_t comp_frame_length_config(CompMemStruct* c, int frame_length);
int32_t comp_sampling_rate_config(CompMemStruct* c, int rate_index);
int32_t comp_out_gain_config(CompMemStruct* c, int gain);
int32_t comp_config_all(CompMemStruct* c, int16_t* buf, int frame_length, int rate_index, int gain);
int32_t comp_exe(CompMemStruct* c);
int curve_for_gain(int16_t gain);

// RMS compressor.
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
// grows pair by pair; rms_power_add (rms_power.h) takes the pairs in groups of eight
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

// Kernel pair count: the first pair always, then one more per two counted samples.
// Computed up front so that no count near INT_MIN is ever decremented.
inline int pair_count(int n) { return n <= 2 ? 1 : n / 2 + (n & 1); }

}  // namespace zq

#endif
