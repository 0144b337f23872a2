/* SPDX-License-Identifier: MIT */
/*
 * Quelvane loudness engine: the public C interface of lib_Zandrel_Quelvane.so.
 *
 * Fixed-point, 16-bit PCM, one engine per process. Every function returns 0 for
 * success and -1 for a refused call. All calls, configuration and frames alike,
 * must come from one caller at a time; no setter may run during a frame.
 *
 * Calling order for a host:
 *   1. ZandrelQVInit() once, before any setter.
 *   2. ZandrelQVConfigAll(), or the setters one by one; the low-cut setter must
 *      run after the sample-rate setter (it loads the coefficients of the rate
 *      stored at that moment, and a later rate change keeps the old ones).
 *   3. ZandrelQVExe() once per frame; setters between frames take effect from
 *      the next frame.
 *
 * Buffer sizes per mode, with FL the frame length and P = FL / 2 (floored):
 *   mode 0 bypass            reads FL samples, writes FL samples (exact copy)
 *   mode 1 mono              reads P samples,  writes P samples (left channel)
 *   mode 2 interleaved L,R   reads 2P samples, writes 2P samples
 *   mode 3 planar L..., R... reads 2P samples, writes 2P samples
 *   any other mode           reads nothing, writes nothing, processes the
 *                            engine's internal work buffer again
 * The engine cannot see the size of a buffer: the host must provide at least
 * these. In modes 1..3 the frame length must be at most 8192 (larger frames
 * are refused with -1), and input and output may be the same buffer.
 *
 * Things a host can trip over:
 *   - Use even frame lengths. With an odd FL the conversions move whole pairs
 *     only: the last sample is neither read nor written, and the engine's
 *     internal sample at that position (left over from an earlier frame) still
 *     runs through the chain.
 *   - Right after ZandrelQVInit the gain setting reads as 0 while the peak
 *     compressor holds setting 6 (+6 dB). A following gain of 0 is seen as
 *     unchanged and not forwarded; set another value first to reach setting 0.
 *   - Both compressors start from silence after Init: the first frames fade in.
 *   - Full-scale rectangular input can drive the low-cut filter's saturated
 *     state into a sustained full-scale oscillation; ordinary (even clipped)
 *     music does not.
 */
#ifndef ZANDREL_QUELVANE_H
#define ZANDREL_QUELVANE_H

#include <stdint.h>

#if defined(_WIN32)
#define ZQ_EXPORT
#else
#define ZQ_EXPORT __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Sample-rate index ------------------------------------------------
 * 0: 48000, 1: 44100, 2: 32000, 3: 24000, 4: 22050, 5: 16000, 6: 11025,
 * 7: 8000 Hz. Other values are accepted and act like index 1 (44100 Hz). */

/* ---- Low-cut filter records ------------------------------------------ */

/* One biquad, Q14 coefficients; the feedback weights are stored with the sign
 * under which they are added: y = b0*x + b1*x1 + b2*x2 + a1*y1 + a2*y2. */
typedef struct {
    int16_t b0;
    int16_t b1;
    int16_t b2;
    int16_t a1;
    int16_t a2;
} sEqFilterCoefficients_fixed;

/* History of one channel: halved inputs, half-scale state, rounding residual. */
typedef struct {
    int16_t x[2];
    int16_t y_hi[2];
    int32_t roundErr;
} sEqBuffer_fixed;

/* Filter state: history by [channel][slot], coefficient records by slot. */
typedef struct {
    sEqBuffer_fixed psEQ8DataHistory_fixed[2][8];
    sEqFilterCoefficients_fixed pEQ8FilterCoeff_fixed[8];
} EQintStruct;

/* ---- Peak compressor records ----------------------------------------- */

typedef struct {
    int32_t l_gain;                    /* smoothed gain word, Q11 gain in the high half */
    int16_t env;                       /* peak envelope, 0..32767 */
    int16_t compBoostCut;              /* last gain setting, for reference */
    int16_t attEnvDetFactor;           /* envelope rise, Q15 per pair */
    int16_t decEnvDetFactor;           /* envelope fall, Q15 per pair */
    int16_t attCompGainFactor;         /* gain rise, Q15 per pair */
    int16_t decCompGainFactor;         /* gain fall, Q15 per pair */
    const int16_t *spEnvBasedDRCCurve; /* 64 Q11 entries of the selected curve */
} sCompParameter;

typedef struct {
    int16_t *CompInOutBuf;    /* interleaved pairs, processed in place */
    int16_t CompFrameLength;  /* int16 samples per frame, both channels */
    int16_t CompSamplingrate; /* sample-rate index, for reference */
    int16_t CompOutGain;      /* gain setting, for reference */
    sCompParameter stCompParameter;
} CompMemStruct;

/* ---- RMS compressor records ------------------------------------------ */

typedef struct {
    int32_t l_gain;            /* smoothed Q31 gain word */
    int16_t compTilt;          /* non-zero: 2:1 above the threshold */
    int16_t compBoostCut;      /* last out-gain given, for the changed-test */
    int16_t compThreshold;     /* threshold in whole dB */
    int16_t attCompGainFactor; /* gain rise, Q15 per pair */
    int16_t decCompGainFactor; /* gain fall, Q15 per pair */
    int16_t normalized;        /* 32768 / pairs, truncated, at most 32767 */
} sRMSParameter;

typedef struct {
    int16_t *RMSInOutBuf;
    int16_t RMSFrameLength;
    int16_t RMSSamplingrate;
    int16_t RMSOutGain;
    int16_t RMSMode; /* 1: on, anything else: off */
    sRMSParameter stRMSParameter;
} RMSMemStruct;

/* ---- Exported data ---------------------------------------------------- */

ZQ_EXPORT extern CompMemStruct CompMem_QV;
ZQ_EXPORT extern RMSMemStruct stRMSMem;
/* 18 curves of 64 Q11 gains (2048 = 0 dB); curve k starts at entry 64k. */
ZQ_EXPORT extern const int16_t gEnvBasedDRCCurve_PeakComp_QV[18 * 64];

/* ---- Front end --------------------------------------------------------- */

ZQ_EXPORT int32_t ZandrelQVInit(void);
ZQ_EXPORT int32_t ZandrelQVInOutConfig(int16_t *InBuf, int16_t *OutBuf);
ZQ_EXPORT int32_t ZandrelQVFrameLengthConfig(int16_t FrameLength);
ZQ_EXPORT int32_t ZandrelQVModeConfig(int16_t Mode);
ZQ_EXPORT int32_t ZandrelQVSamplingRateConfig(int16_t SamplingRate);
/* -9..-1: output ceiling of that many dBFS; 1..9: boost of that many dB;
 * 0 and values beyond +-9 act like 1. */
ZQ_EXPORT int32_t ZandrelQVGainConfig(int16_t Gain);
/* 0..6: 200, 250, ..., 500 Hz; -1 for any other level. */
ZQ_EXPORT int32_t ZandrelQVLowCutConfig(int16_t LowCut);
/* 0: enhancer off, 1..6: strength; other values are ignored. */
ZQ_EXPORT int32_t ZandrelQVClarityLevelConfig(int16_t ClarityLevel);
ZQ_EXPORT int32_t ZandrelQVConfigAll(int16_t *InBuf, int16_t *OutBuf, int16_t SamplingRate,
                                     int16_t FrameLength, int16_t Mode, int16_t LowCut,
                                     int16_t Gain, int16_t ClarityLevel);
/* One frame. -1 when the frame length is below 1, when it is above 8192 in a
 * mode other than 0, or when a buffer is null in modes 0..3. */
ZQ_EXPORT int32_t ZandrelQVExe(void);
/* 1 when hLength <= 0 or samples 0..hLength-1 are all zero, else 0. */
ZQ_EXPORT int32_t Is_All_Zero(const int16_t *pInBuf, int16_t hLength);

/* ---- Peak compressor --------------------------------------------------- */

ZQ_EXPORT int32_t ZandrelCompInit_QV(CompMemStruct *CompMem);
ZQ_EXPORT int32_t ZandrelCompInoutConfig_QV(CompMemStruct *CompMem, int16_t *pinoutbuf);
ZQ_EXPORT int32_t ZandrelCompFrameLengConfig_QV(CompMemStruct *CompMem, int Frame_Length);
ZQ_EXPORT int32_t ZandrelCompSamplingRateConfig_QV(CompMemStruct *CompMem, int Sampling_rate);
ZQ_EXPORT int32_t ZandrelCompOutGainConfig_QV(CompMemStruct *CompMem, int OutGain);
ZQ_EXPORT int32_t ZandrelCompConfigALL_QV(CompMemStruct *CompMem, int16_t *pinoutbuf,
                                          int Frame_Length, int Sampling_rate, int OutGain);
/* -1 (nothing touched) for a null record, buffer or curve, or a frame length below 1. */
ZQ_EXPORT int32_t ZandrelCompExe_QV(CompMemStruct *CompMem);

/* ---- RMS compressor ---------------------------------------------------- */

ZQ_EXPORT int32_t ZandrelRMSInit(void);
ZQ_EXPORT int32_t ZandrelRMSInoutConfig(int16_t *pinoutbuf);
ZQ_EXPORT int32_t ZandrelRMSModeConfig(int16_t Mode);
/* -1 for a length of 0 or less; a length of 1 is normalised as one pair. */
ZQ_EXPORT int32_t ZandrelRMSFrameLengConfig(int16_t Frame_Length);
ZQ_EXPORT int32_t ZandrelRMSSamplingRateConfig(int16_t Sampling_rate);
/* Negative values set the threshold in dB; zero and positive ones set 0 dB. */
ZQ_EXPORT int32_t ZandrelRMSOutGainConfig(int16_t OutGain);
ZQ_EXPORT int32_t ZandrelRMSConfigALL(int16_t *pinoutbuf, int16_t Frame_Length,
                                      int16_t Sampling_rate, int16_t OutGain, int16_t Mode);
/* 0, doing nothing, unless the mode is 1; in mode 1, -1 (nothing touched)
 * without a buffer or with a frame length below 1. */
ZQ_EXPORT int32_t ZandrelRMSExe(void);

/* ---- Kernels ------------------------------------------------------------
 * Each processes interleaved pairs L, R in place. The pair-loop kernels always
 * process the first pair and then one pair per two counted samples, so they
 * touch max(1, ceil(n / 2)) pairs (for an odd n one sample past the count);
 * the low-cut filter touches max(1, n >> 1) pairs. Buffers must hold that. */

/* Biquad high-pass on both channels with history [0][slot] and [1][slot].
 * -1 (nothing touched) for a slot outside 0..7. */
ZQ_EXPORT int32_t iir_fixed2_QV(int16_t *buffer, sEqBuffer_fixed history[][8],
                                const sEqFilterCoefficients_fixed *coefficients, int slot,
                                int frameLength);
/* Waveshaper y = x + m(x - x|x|), m = lo16(gain) / 16384. Always 0. */
ZQ_EXPORT int32_t addHarmonicsFrm(int16_t *buffer, int count, int gain);
/* Peak envelope over the frame, then the curve's gain word for its maximum. */
ZQ_EXPORT int32_t searchPeakCompGain_QV(const int16_t *pinoutbuf, int Frame_Length, int16_t *pEnv,
                                        const int16_t *pCurve, int attFactor, int decFactor);
/* Smooths *pGain toward targetGain per pair and applies it as a Q11 gain. Always 0. */
ZQ_EXPORT int32_t SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(int16_t *pinoutbuf, int Frame_Length,
                                                            int targetGain, int attFactor,
                                                            int decFactor, int32_t *pGain,
                                                            int outGainFactor);
/* RMS level of the mid signal in dB and the gain word of the 2:1 law above
 * compThreshold dB (whole excess when compTilt is 0). */
ZQ_EXPORT int32_t searchRMSGain(const int16_t *frame, int frameLength, int normalized,
                                const int16_t *gainTable, int compTilt, int compThreshold,
                                const int16_t *logTable);
/* Smooths *pGain toward targetGain per pair and applies it as a Q15 gain. Always 0. */
ZQ_EXPORT int32_t SimplifiedComp_RmsPowerBasedFrameByFrame2(int16_t *pinoutbuf, int Frame_Length,
                                                            int targetGain, int attFactor,
                                                            int decFactor, int32_t *pGain,
                                                            int outGainFactor);

#ifdef __cplusplus
}
#endif

#endif /* ZANDREL_QUELVANE_H */
