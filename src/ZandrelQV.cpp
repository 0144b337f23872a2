// SPDX-License-Identifier: MIT
// The front end: settings and their forwarding to both compressors, the frame
// function with its layout conversions, silence test and gate, and the library's
// global records (front-end record, filter state, work buffer, peak compressor).
#include "ZandrelQV.h"

#include <cstring>

#include "fused_pass.h"
#include "volumeControl_fixed.h"
#include "zandrelRMS.h"
#include "zandrelcomp_qv.h"

namespace {
ZandrelQVMemStruct ZandrelQVstr;
EQintStruct stEQinternal;
int16_t MidBuf_QV[zq::kWorkLen];
}  // namespace

ZQ_EXPORT CompMemStruct CompMem_QV;

namespace zq {

// Clarity mix factors in Q14 for levels 1..6, close to level/12 as stored.
const int16_t ClarityLevel_tab[kClarityLevels] = {1365, 2730, 4096, 5461, 6827, 8192};

Engine global_engine() {
    return Engine{ZandrelQVstr, stEQinternal, MidBuf_QV, CompMem_QV, stRMSMem};
}

int32_t qv_init(Engine& e) {
    ZandrelQVMemStruct& s = e.qv;
    s.ZandrelQVInBuf = nullptr;
    s.ZandrelQVOutBuf = nullptr;
    // -1 matches no valid setting, so the next real one always takes effect.
    s.ZandrelQVFrameLength = -1;
    s.ZandrelQVSamplingRate = -1;
    s.ZandrelQVMode = -1;
    s.ZandrelQVLowCut = -1;
    s.ZandrelQVGain = 0;
    for (auto& channel : e.eq.psEQ8DataHistory_fixed) {
        for (int slot = 0; slot < 3; ++slot) channel[slot] = sEqBuffer_fixed{};
    }
    rms_init(e.rms);
    rms_out_gain_config(e.rms, -6);
    rms_mode_config(e.rms, 1);
    comp_init(&e.comp);
    comp_out_gain_config(&e.comp, 6);
    qv_low_cut_config(e, 1);
    return 0;
}

int32_t qv_inout_config(Engine& e, int16_t* in, int16_t* out) {
    e.qv.ZandrelQVInBuf = in;
    e.qv.ZandrelQVOutBuf = out;
    // The compressors only ever see the work buffer.
    rms_inout_config(e.rms, e.work);
    comp_inout_config(&e.comp, e.work);
    return 0;
}

int32_t qv_frame_length_config(Engine& e, int16_t frame_length) {
    if (frame_length != e.qv.ZandrelQVFrameLength) e.qv.ZandrelQVFrameLength = frame_length;
    rms_frame_length_config(e.rms, frame_length);
    comp_frame_length_config(&e.comp, frame_length);
    return 0;
}

int32_t qv_mode_config(Engine& e, int16_t mode) {
    if (mode != e.qv.ZandrelQVMode) e.qv.ZandrelQVMode = mode;
    return 0;
}

int32_t qv_sampling_rate_config(Engine& e, int16_t rate_index) {
    if (rate_index == e.qv.ZandrelQVSamplingRate) return 0;
    e.qv.ZandrelQVSamplingRate = rate_index;
    rms_sampling_rate_config(e.rms, rate_index);
    comp_sampling_rate_config(&e.comp, rate_index);
    return 0;
}

int32_t qv_gain_config(Engine& e, int16_t gain) {
    if (gain == e.qv.ZandrelQVGain) return 0;
    e.qv.ZandrelQVGain = gain;
    comp_out_gain_config(&e.comp, gain);
    return 0;
}

int32_t qv_low_cut_config(Engine& e, int16_t level) {
    if (static_cast<uint16_t>(level) >= kLowCutLevels) return -1;
    e.qv.ZandrelQVLowCut = level;
    // Without a valid rate index (after Init, or after an unknown rate) the 44100 Hz
    // row stands in, so the lookup never leaves the table.
    const int16_t* row = LowCutTable[rate_row(e.qv.ZandrelQVSamplingRate)][level];
    sEqFilterCoefficients_fixed& c = e.eq.pEQ8FilterCoeff_fixed[0];
    c.b0 = row[0];
    c.b1 = row[1];
    c.b2 = row[2];
    c.a1 = row[3];
    c.a2 = row[4];
    return 0;
}

int32_t qv_clarity_level_config(Engine& e, int16_t level) {
    if (level == e.qv.ZandrelQVClarityLevel) return 0;
    if (static_cast<uint16_t>(level) <= kClarityLevels) e.qv.ZandrelQVClarityLevel = level;
    return 0;
}

int32_t qv_config_all(Engine& e, int16_t* in, int16_t* out, int16_t rate_index,
                      int16_t frame_length, int16_t mode, int16_t low_cut, int16_t gain,
                      int16_t clarity) {
    // The rate goes in before the low cut, so the coefficients belong to the new rate.
    qv_inout_config(e, in, out);
    qv_frame_length_config(e, frame_length);
    qv_mode_config(e, mode);
    qv_sampling_rate_config(e, rate_index);
    qv_clarity_level_config(e, clarity);
    qv_low_cut_config(e, low_cut);
    qv_gain_config(e, gain);
    return 0;
}

int32_t is_all_zero(const int16_t* buf, int16_t length) {
    for (int i = 0; i < length; ++i) {
        if (buf[i] != 0) return 0;
    }
    return 1;
}

int32_t qv_exe(Engine& e) {
    const ZandrelQVMemStruct& s = e.qv;
    const int fl = s.ZandrelQVFrameLength;
    const int mode = s.ZandrelQVMode;
    if (fl < 1) return -1;
    // The work buffer bounds every mode that uses it; null host buffers are refused
    // before anything is read or written.
    if (mode != 0 && fl > kWorkLen) return -1;
    const int16_t* in = s.ZandrelQVInBuf;
    int16_t* out = s.ZandrelQVOutBuf;
    if (mode >= 0 && mode <= 3 && (in == nullptr || out == nullptr)) return -1;

    if (mode == 0) {
        // Ascending, element by element: defined for any overlap of the two buffers.
        for (int i = 0; i < fl; ++i) out[i] = in[i];
        return 0;
    }

    int16_t* w = e.work;
    const int pairs = fl >> 1;
    switch (mode) {
    case 1:
        for (int i = 0; i < pairs; ++i) w[2 * i] = w[2 * i + 1] = in[i];
        break;
    case 2:
        // Whole pairs, as one block move (defined even if a host's buffer overlapped
        // the work buffer).
        std::memmove(w, in, sizeof(int16_t) * 2 * static_cast<size_t>(pairs));
        break;
    case 3:
        for (int i = 0; i < pairs; ++i) {
            w[2 * i] = in[i];
            w[2 * i + 1] = in[pairs + i];
        }
        break;
    default:
        break;  // no input: the work buffer's previous content runs through again
    }

    const int32_t silent = is_all_zero(w, static_cast<int16_t>(fl));
    const int clarity = s.ZandrelQVClarityLevel;
    const int16_t mix =
        clarity >= 1 && clarity <= kClarityLevels ? ClarityLevel_tab[clarity - 1] : 0;
    // The low cut, the enhancer and the peak envelope in one pass where the build can
    // (fused_pass.h); the peak compressor then only smooths, and the RMS meter sums the
    // power of each block as the peak smoother leaves it. Each compressor says whether
    // its frame call would run on this frame, as the setters leave it.
    CompMemStruct& comp = e.comp;
    sCompParameter& peak = comp.stCompParameter;
    RMSMemStruct& rms = e.rms;
    int32_t peak_max = 0;
    if (comp_ready_for(comp, w, fl) &&
        shaping_pass(w, fl, e.eq, mix, peak.env, peak.attEnvDetFactor, peak.decEnvDetFactor,
                     peak_max)) {
        const int32_t target = curve_gain(peak_max, peak.spEnvBasedDRCCurve);
        if (rms_meters(rms, w, fl)) {
            RmsPower power;
            comp_apply_measured(&comp, target, power);
            rms_apply_measured(rms, power);
        } else {
            comp_apply(&comp, target);
            rms_exe(rms);
        }
    } else {
        iir_fixed2_QV(w, e.eq.psEQ8DataHistory_fixed, &e.eq.pEQ8FilterCoeff_fixed[0], 0, fl);
        if (mix != 0) addHarmonicsFrm(w, fl, mix);
        comp_exe(&comp);
        rms_exe(rms);
    }
    // The stages have advanced their state over the silent frame; only its samples
    // are replaced, so digital silence in is digital silence out.
    if (silent) std::memset(w, 0, sizeof(int16_t) * static_cast<size_t>(fl));

    switch (mode) {
    case 1:
        for (int i = 0; i < pairs; ++i) out[i] = w[2 * i];
        break;
    case 2:
        std::memmove(out, w, sizeof(int16_t) * 2 * static_cast<size_t>(pairs));
        break;
    case 3:
        for (int i = 0; i < pairs; ++i) {
            out[i] = w[2 * i];
            out[pairs + i] = w[2 * i + 1];
        }
        break;
    default:
        break;
    }
    return 0;
}

}  // namespace zq

extern "C" {

ZQ_EXPORT int32_t ZandrelQVInit(void) {
    zq::Engine e = zq::global_engine();
    return zq::qv_init(e);
}
ZQ_EXPORT int32_t ZandrelQVInOutConfig(int16_t* InBuf, int16_t* OutBuf) {
    zq::Engine e = zq::global_engine();
    return zq::qv_inout_config(e, InBuf, OutBuf);
}
ZQ_EXPORT int32_t ZandrelQVFrameLengthConfig(int16_t FrameLength) {
    zq::Engine e = zq::global_engine();
    return zq::qv_frame_length_config(e, FrameLength);
}
ZQ_EXPORT int32_t ZandrelQVModeConfig(int16_t Mode) {
    zq::Engine e = zq::global_engine();
    return zq::qv_mode_config(e, Mode);
}
ZQ_EXPORT int32_t ZandrelQVSamplingRateConfig(int16_t SamplingRate) {
    zq::Engine e = zq::global_engine();
    return zq::qv_sampling_rate_config(e, SamplingRate);
}
ZQ_EXPORT int32_t ZandrelQVGainConfig(int16_t Gain) {
    zq::Engine e = zq::global_engine();
    return zq::qv_gain_config(e, Gain);
}
ZQ_EXPORT int32_t ZandrelQVLowCutConfig(int16_t LowCut) {
    zq::Engine e = zq::global_engine();
    return zq::qv_low_cut_config(e, LowCut);
}
ZQ_EXPORT int32_t ZandrelQVClarityLevelConfig(int16_t ClarityLevel) {
    zq::Engine e = zq::global_engine();
    return zq::qv_clarity_level_config(e, ClarityLevel);
}
ZQ_EXPORT int32_t ZandrelQVConfigAll(int16_t* InBuf, int16_t* OutBuf, int16_t SamplingRate,
                                     int16_t FrameLength, int16_t Mode, int16_t LowCut,
                                     int16_t Gain, int16_t ClarityLevel) {
    zq::Engine e = zq::global_engine();
    return zq::qv_config_all(e, InBuf, OutBuf, SamplingRate, FrameLength, Mode, LowCut, Gain,
                             ClarityLevel);
}
ZQ_EXPORT int32_t ZandrelQVExe(void) {
    zq::Engine e = zq::global_engine();
    return zq::qv_exe(e);
}
ZQ_EXPORT int32_t Is_All_Zero(const int16_t* pInBuf, int16_t hLength) {
    return zq::is_all_zero(pInBuf, hLength);
}

}  // extern "C"
