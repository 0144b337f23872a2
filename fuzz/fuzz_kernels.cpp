// SPDX-License-Identifier: MIT
// Kernel fuzzer: each exported kernel called directly, several times per input, on
// buffers allocated to exactly the pairs its count covers (so ASan sees one sample too
// far), with arbitrary samples and arguments: any slot, history and coefficients for the
// low-cut filter; any envelope, curve and factors for the peak envelope; any target,
// gain word and factors for both smoothers; any normalisation, tilt and threshold for the
// RMS meter. Every result, state and sample is compared, bit for bit, with the
// independent reference kernels of the tests (tests/ref); within the peak envelope's
// defined domain (an envelope in 0..32767, a rise factor below 16384) its range promise
// is checked too, and everywhere the sanitizers and the read-only promises.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine.h"
#include "ref/ref_model.h"
#include "volumeControl_fixed.h"
#include "zandrel_quelvane.h"

namespace {

namespace r = zq_ref;
using Hist = sEqBuffer_fixed;
using Coef = sEqFilterCoefficients_fixed;

// Takes a printf-style format, adds the prefix and a newline, then aborts. The abort is what makes
// libFuzzer record the input as a crash, and since the function never returns, callers can use it
// as the last word of a check without cleaning up first.
[[noreturn]] void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "fuzz_kernels: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    std::abort();
}

// Frame lengths: small, host-sized, long, edges and anything negative.
int frame_length(FuzzedDataProvider& p) {
    // Fifteen entries, so the index drawn below must stay within 0..14; extend both together.
    static const int kEdges[] = {INT32_MIN, INT32_MIN + 1, -65536, -1,    0,     1,     2,    3,
                                 8191,      8192,          8193,   32766, 32767, 32768, 65535};
    switch (p.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return p.ConsumeIntegralInRange(-4, 16);
    case 1:
        return p.ConsumeIntegralInRange(0, 2048);
    case 2:
        return p.ConsumeIntegralInRange(0, 70000);
    case 3:
        return kEdges[p.ConsumeIntegralInRange(0, 14)];
    case 4:
        // Negative lengths down to INT32_MIN. The callers' remainder by 140000 keeps the sign, so
        // these still reach the kernels as negative counts, though smaller ones.
        return p.ConsumeIntegralInRange(INT32_MIN, 0);
    default:
        return p.ConsumeIntegralInRange(0, 64);
    }
}

// An int that carries a 16-bit value: in range, at an edge, past 16 bits, or anything.
int arg(FuzzedDataProvider& p, int lo, int hi) {
    // Some entries do not fit in 16 bits. 65536, for instance, has a zero low word, so a kernel
    // that tests the whole int and one that keeps only the low word would part ways here.
    static const int kEdges[] = {-32768, -32767, -1, 0, 1, 16383, 16384, 32767, 65536, -65536};
    switch (p.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1:
        return p.ConsumeIntegralInRange(lo, hi);
    case 2:
        return kEdges[p.ConsumeIntegralInRange(0, 9)];
    default:
        return p.ConsumeIntegral<int32_t>();
    }
}

// Every parameter is drawn before the kind is looked at, so the samples start from the same point
// of the input whichever pattern is chosen.
void fill(FuzzedDataProvider& p, int16_t* buf, size_t n) {
    const int kind = p.ConsumeIntegralInRange(0, 4);
    const int16_t v = p.ConsumeIntegral<int16_t>();
    const size_t half = p.ConsumeIntegralInRange<size_t>(1, 200);
    uint32_t seed = p.ConsumeIntegral<uint32_t>();
    for (size_t i = 0; i < n; ++i) {
        switch (kind) {
        case 0:
            buf[i] = v;
            break;
        case 1:
            // A full-scale square wave that flips every half samples, counted over the buffer as a
            // whole and not per channel. With half = 3 the buffer starts with three samples of
            // 32767, then three of -32768.
            buf[i] = (i / half) % 2 == 0 ? 32767 : -32768;
            break;
        case 2:
            seed = seed * 1664525u + 1013904223u;
            // The high half of the generator state is used, because the low bits of a power-of-two
            // congruential generator repeat with short periods.
            buf[i] = static_cast<int16_t>(seed >> 16);
            break;
        case 3:
            // An exhausted provider returns the type's minimum, so without the check the rest of
            // the buffer would be -32768; v takes over instead.
            buf[i] = p.remaining_bytes() >= 2 ? p.ConsumeIntegral<int16_t>() : v;
            break;
        default:
            // -1 - v is the bitwise complement and always fits: -32768 becomes 32767, where plain
            // negation would overflow the range. The two samples of a pair thus get opposite
            // signs.
            buf[i] = static_cast<int16_t>(i % 2 == 0 ? v : -1 - v);
            break;
        }
    }
}

// Exactly n samples on the heap, so ASan catches the first access past them.
std::vector<int16_t> samples(FuzzedDataProvider& p, size_t n) {
    std::vector<int16_t> v(n);
    fill(p, v.data(), n);
    v.shrink_to_fit();
    return v;
}

// Compares got.size() samples, so want must be at least as long; callers ensure it by copying both
// from one buffer. The loop runs only after a mismatch, to name the first differing sample.
void same(const std::vector<int16_t>& got, const std::vector<int16_t>& want, const char* what) {
    if (std::memcmp(got.data(), want.data(), sizeof(int16_t) * got.size()) == 0) return;
    for (size_t i = 0; i < got.size(); ++i) {
        if (got[i] != want[i]) {
            fail("%s: sample %zu is %d, the model gives %d", what, i, got[i], want[i]);
        }
    }
}

// ---- Low-cut filter -------------------------------------------------------------------

void lowcut(FuzzedDataProvider& p) {
    // The largest positive draw is 70000, so the remainder changes only far negative values:
    // INT32_MIN becomes -23648.
    const int fl = frame_length(p) % 140000;
    // The count is in samples and the buffer in pairs: 7 gives 3 pairs. Zero, one and negative
    // counts still get one pair, the least this kernel is given to work on.
    const int n = (fl >> 1) < 1 ? 1 : (fl >> 1);
    std::vector<int16_t> buf = samples(p, 2 * static_cast<size_t>(n));
    // Two channels of eight slots, on the heap so that ASan guards both ends of the array.
    auto* hist = new Hist[2][8];
    const bool cleared = p.ConsumeBool();
    for (int ch = 0; ch < 2; ++ch) {
        for (int s = 0; s < 8; ++s) {
            Hist& h = hist[ch][s];
            h = Hist{};
            if (cleared) continue;
            h.x[0] = p.ConsumeIntegral<int16_t>();
            h.x[1] = p.ConsumeIntegral<int16_t>();
            h.y_hi[0] = p.ConsumeIntegral<int16_t>();
            h.y_hi[1] = p.ConsumeIntegral<int16_t>();
            // Half the draws keep the rounding remainder between -32768 and 65535; the others take
            // any 32-bit value, to compare how both sides handle sums that run far out.
            h.roundErr = p.ConsumeBool() ? p.ConsumeIntegralInRange(-32768, 65535)
                                         : p.ConsumeIntegral<int32_t>();
        }
    }
    auto* coef = new Coef;
    if (p.ConsumeBool()) {
        const int16_t* row =
            LowCutTable[p.ConsumeIntegralInRange(0, 7)][p.ConsumeIntegralInRange(0, 6)];
        *coef = Coef{row[0], row[1], row[2], row[3], row[4]};
    } else {
        *coef = Coef{p.ConsumeIntegral<int16_t>(), p.ConsumeIntegral<int16_t>(),
                     p.ConsumeIntegral<int16_t>(), p.ConsumeIntegral<int16_t>(),
                     p.ConsumeIntegral<int16_t>()};
    }
    // Valid slots are 0..7. The unrestricted draw mostly lands outside them and exercises the
    // refusal path.
    const int slot = p.ConsumeBool() ? p.ConsumeIntegralInRange(0, 7) : p.ConsumeIntegral<int>();

    // The filter works in place on samples and history, so both are saved before the call; the
    // model has to start from the same state.
    const std::vector<int16_t> buf0 = buf;
    Hist hist0[2][8];
    std::memcpy(hist0, hist, sizeof hist0);
    const Coef coef0 = *coef;
    const int32_t ret = iir_fixed2_QV(buf.data(), hist, coef, slot, fl);
    if (std::memcmp(&coef0, coef, sizeof coef0) != 0) fail("iir_fixed2_QV wrote its coefficients");
    // A refused slot must return -1 and leave samples and history as they were. The model is not
    // run for it.
    if (slot < 0 || slot > 7) {
        if (ret != -1) fail("iir_fixed2_QV took slot %d", slot);
        same(buf, buf0, "iir_fixed2_QV with an invalid slot");
        if (std::memcmp(hist0, hist, sizeof hist0) != 0) fail("a refused slot changed history");
    } else {
        if (ret != 0) fail("iir_fixed2_QV returned %d", ret);
        std::vector<int16_t> want = buf0;
        Hist want_hist[2][8];
        std::memcpy(want_hist, hist0, sizeof want_hist);
        r::iir_fixed2_QV(want.data(), want_hist, &coef0, slot, fl);
        same(buf, want, "iir_fixed2_QV");
        // All sixteen entries are compared, not just the chosen slot's, so a write into a
        // neighbouring slot or the wrong channel shows up as well.
        if (std::memcmp(want_hist, hist, sizeof want_hist) != 0) {
            fail("iir_fixed2_QV left another history than the model (slot %d)", slot);
        }
    }
    delete coef;
    delete[] hist;
}

// ---- Harmonic enhancer ----------------------------------------------------------------

void harmonics(FuzzedDataProvider& p) {
    const int count = frame_length(p) % 140000;
    const int gain = p.ConsumeBool() ? zq::ClarityLevel_tab[p.ConsumeIntegralInRange(0, 5)]
                                     : arg(p, -32768, 32767);
    // The buffer length follows zq::pair_count, so a kernel that covers more pairs than that for
    // an odd, zero or negative count runs off the heap block.
    std::vector<int16_t> buf = samples(p, 2 * static_cast<size_t>(zq::pair_count(count)));
    std::vector<int16_t> want = buf;
    r::addHarmonicsFrm(want.data(), count, gain);
    if (addHarmonicsFrm(buf.data(), count, gain) != 0) fail("addHarmonicsFrm did not return 0");
    same(buf, want, "addHarmonicsFrm");
}

// ---- Peak envelope and curve gain -----------------------------------------------------

void peak_envelope(FuzzedDataProvider& p) {
    const int fl = frame_length(p) % 140000;
    const std::vector<int16_t> buf0 = samples(p, 2 * static_cast<size_t>(zq::pair_count(fl)));
    std::vector<int16_t> buf = buf0;
    std::vector<int16_t> curve(64);
    if (p.ConsumeBool()) {
        // Curves lie end to end, 64 words each; index 17 starts at word 1088 and is the last one
        // drawn.
        std::memcpy(curve.data(),
                    &gEnvBasedDRCCurve_PeakComp_QV[64 * p.ConsumeIntegralInRange(0, 17)],
                    sizeof(int16_t) * 64);
    } else {
        for (auto& c : curve) c = p.ConsumeIntegral<int16_t>();
    }
    const std::vector<int16_t> curve0 = curve;
    const int16_t env0 = p.ConsumeBool() ? static_cast<int16_t>(p.ConsumeIntegralInRange(0, 32767))
                                         : p.ConsumeIntegral<int16_t>();
    const int att = arg(p, 0, 16383);
    const int dec = arg(p, 0, 32767);
    // A heap block of just two bytes, so a 32-bit load or store through the pointer is caught.
    int16_t* env = new int16_t(env0);
    const int32_t got = searchPeakCompGain_QV(buf.data(), fl, env, curve.data(), att, dec);
    same(buf, buf0, "searchPeakCompGain_QV wrote its frame");
    same(curve, curve0, "searchPeakCompGain_QV wrote its curve");

    int16_t want_env = env0;
    // The trace keeps the lowest and highest envelope seen during the run. An excursion in the
    // middle of a frame would be lost if only the final value were looked at.
    r::EnvelopeTrace trace{};
    const int32_t want =
        r::searchPeakCompGain_QV(buf0.data(), fl, &want_env, curve0.data(), att, dec, &trace);
    if (*env != want_env) fail("envelope %d, the model gives %d", *env, want_env);
    if (got != want) fail("peak gain word %d, the model gives %d", got, want);
    // The defined domain: envelope in 0..32767, rise below 16384, fall 0..32767.
    const int64_t fa = r::lo16(att), fd = r::lo16(dec);
    // The domain is judged on what r::lo16 makes of the factors, as arg can hand out ints wider
    // than 16 bits. Outside the domain only agreement with the model is required.
    if (env0 >= 0 && fa >= 0 && fa < 16384 && fd >= 0 && (trace.min < 0 || trace.max > 32767)) {
        fail("the envelope left 0..32767: %lld..%lld", static_cast<long long>(trace.min),
             static_cast<long long>(trace.max));
    }
    delete env;
}

// ---- Gain smoothers -------------------------------------------------------------------

void smoothers(FuzzedDataProvider& p) {
    // Both smoothers take the same frame, target, factors and starting gain, but each gets its own
    // copy of the samples and its own gain word, since both are updated in place.
    const int fl = frame_length(p) % 140000;
    const std::vector<int16_t> buf0 = samples(p, 2 * static_cast<size_t>(zq::pair_count(fl)));
    const int32_t target =
        p.ConsumeBool() ? p.ConsumeIntegralInRange(0, INT32_MAX) : p.ConsumeIntegral<int32_t>();
    const int32_t gain0 =
        p.ConsumeBool() ? p.ConsumeIntegralInRange(0, INT32_MAX) : p.ConsumeIntegral<int32_t>();
    // The ranges are only the usual case; arg also returns edges and arbitrary ints, so neither
    // factor can be assumed to be small or positive.
    const int att = arg(p, 0, 2000), dec = arg(p, 0, 500);
    const int out_gain = p.ConsumeBool() ? 0x7fff : arg(p, -32768, 32767);

    std::vector<int16_t> peak = buf0, rms = buf0;
    int32_t* g_peak = new int32_t(gain0);
    int32_t* g_rms = new int32_t(gain0);
    SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(peak.data(), fl, target, att, dec, g_peak, out_gain);
    SimplifiedComp_RmsPowerBasedFrameByFrame2(rms.data(), fl, target, att, dec, g_rms, out_gain);

    std::vector<int16_t> want_peak = buf0, want_rms = buf0;
    int32_t want_peak_gain = gain0, want_rms_gain = gain0;
    r::SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(want_peak.data(), fl, target, att, dec,
                                                 &want_peak_gain, out_gain);
    r::SimplifiedComp_RmsPowerBasedFrameByFrame2(want_rms.data(), fl, target, att, dec,
                                                 &want_rms_gain, out_gain);
    same(peak, want_peak, "SimplifiedDRC_LinEnvBasedFrameByFrame2_QV");
    same(rms, want_rms, "SimplifiedComp_RmsPowerBasedFrameByFrame2");
    // The gain word carries over to the next frame, so it must match even when the samples already
    // agree.
    if (*g_peak != want_peak_gain || *g_rms != want_rms_gain) {
        fail("gain words %d and %d, the model gives %d and %d", *g_peak, *g_rms, want_peak_gain,
             want_rms_gain);
    }
    delete g_peak;
    delete g_rms;
}

// ---- RMS level meter and gain law -----------------------------------------------------

void rms_meter(FuzzedDataProvider& p) {
    const int fl = frame_length(p) % 140000;
    const std::vector<int16_t> buf0 = samples(p, 2 * static_cast<size_t>(zq::pair_count(fl)));
    std::vector<int16_t> buf = buf0;
    // Below two pairs the factor is 32767, which avoids a division by zero and the value 32768,
    // one too large for 16 bits. 512 pairs give 64; more than 32768 pairs give 0.
    const int pairs = fl >> 1;
    // Usually the factor the RMS compressor keeps for this length; otherwise anything.
    const int normalized = p.ConsumeBool() ? (pairs < 2 ? 32767 : 32768 / pairs) : arg(p, 0, 32767);
    const int tilt = p.ConsumeBool() ? 1 : p.ConsumeIntegral<int>();
    const int threshold =
        p.ConsumeBool() ? p.ConsumeIntegralInRange(-20, 10) : p.ConsumeIntegral<int>();
    // Kernel and model read the same reference value and table, so a difference between them comes
    // from the arithmetic.
    const int32_t got = searchRMSGain(buf.data(), fl, normalized, zq::gReferenceLogVal_sRMS, tilt,
                                      threshold, zq::table_sRMS);
    same(buf, buf0, "searchRMSGain wrote its frame");
    const int32_t want = r::searchRMSGain(buf0.data(), fl, normalized, zq::gReferenceLogVal_sRMS,
                                          tilt, threshold, zq::table_sRMS);
    if (got != want) {
        fail("RMS gain word %d, the model gives %d (fl %d, normalized %d, tilt %d, threshold %d)",
             got, want, fl, normalized, tilt, threshold);
    }
}

// ---- All-zero test --------------------------------------------------------------------

void all_zero(FuzzedDataProvider& p) {
    const int16_t len = p.ConsumeBool() ? static_cast<int16_t>(p.ConsumeIntegralInRange(-4, 64))
                                        : p.ConsumeIntegral<int16_t>();
    // Zero and negative lengths give an empty buffer, for which the expected answer below is 1.
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    std::vector<int16_t> buf(n);
    if (p.ConsumeBool()) {
        // The buffer starts out all zero, so this leaves at most one nonzero sample, at any
        // position including the last. It catches a scan that stops early or skips elements.
        if (n > 0) buf[p.ConsumeIntegralInRange<size_t>(0, n - 1)] = p.ConsumeIntegral<int16_t>();
    } else {
        fill(p, buf.data(), n);
    }
    bool zero = true;
    for (int16_t s : buf) zero = zero && s == 0;
    int16_t* data = new int16_t[n];  // no slack: a read past hLength is caught
    if (n > 0) std::memcpy(data, buf.data(), sizeof(int16_t) * n);
    const int32_t got = Is_All_Zero(data, len);
    if (got != (zero ? 1 : 0)) fail("Is_All_Zero(%d) returned %d", len, got);
    delete[] data;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider p(data, size);
    // At most twelve calls per input, fewer when the bytes run out. A call that begins near the
    // end still completes, because the provider then returns the lower bound of each range. Every
    // call builds its own buffers and state, so their order does not matter.
    for (int calls = 0; calls < 12 && p.remaining_bytes() > 0; ++calls) {
        switch (p.ConsumeIntegralInRange(0, 5)) {
        case 0:
            lowcut(p);
            break;
        case 1:
            harmonics(p);
            break;
        case 2:
            peak_envelope(p);
            break;
        case 3:
            smoothers(p);
            break;
        case 4:
            rms_meter(p);
            break;
        default:
            all_zero(p);
            break;
        }
    }
    return 0;
}
