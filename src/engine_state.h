// SPDX-License-Identifier: MIT
// One engine's state, handed by reference to every internal function. The exported
// C functions bind it to the library's single global records; a multi-instance host
// binds it to records of its own. Nothing here allocates or calls the system. What each
// module offers on that state is in its own header (ZandrelQV.h, zandrelcomp_qv.h,
// zandrelRMS.h).
#ifndef ZQ_ENGINE_STATE_H
#define ZQ_ENGINE_STATE_H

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

}  // namespace zq

#endif
