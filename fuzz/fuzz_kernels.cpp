// SPDX-License-Identifier: MIT
// Kernel fuzzer: each exported kernel called directly, several times per input, on
// buffers allocated to exactly the pairs its count covers (so ASan sees one sample too
// far), with arbitrary samples and arguments: any slot, history and coefficients for the
// low-cut filter; any envelope, curve and factors for the peak envelope; any target,
// gain word and factors for both smoothers; any normalisation, tilt and threshold for the
// RMS meter. Within each kernel's defined domain the result is compared, bit for bit,
// with a model built from the independent reference primitives of the tests; outside it
// (an envelope or rise factor out of range, an excess past the gain table) only the
// sanitizers and the read-only promises are checked.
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
    static const int kEdges[] = {INT32_MIN, INT32_MIN + 1, -65536, -1, 0, 1, 2, 3,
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
        return p.ConsumeIntegralInRange(INT32_MIN, 0);
    default:
        return p.ConsumeIntegralInRange(0, 64);
    }
}

// An int that carries a 16-bit value: in range, at an edge, past 16 bits, or anything.
int arg(FuzzedDataProvider& p, int lo, int hi) {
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
            buf[i] = (i / half) % 2 == 0 ? 32767 : -32768;
            break;
        case 2:
            seed = seed * 1664525u + 1013904223u;
            buf[i] = static_cast<int16_t>(seed >> 16);
            break;
        case 3:
            buf[i] = p.remaining_bytes() >= 2 ? p.ConsumeIntegral<int16_t>() : v;
            break;
        default:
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
    const int fl = frame_length(p) % 140000;
    const int n = (fl >> 1) < 1 ? 1 : (fl >> 1);
    std::vector<int16_t> buf = samples(p, 2 * static_cast<size_t>(n));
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
            h.roundErr = p.ConsumeBool() ? p.ConsumeIntegralInRange(-32768, 65535)
                                         : p.ConsumeIntegral<int32_t>();
        }
    }
    auto* coef = new Coef;
    if (p.ConsumeBool()) {
        const int16_t* row = LowCutTable[p.ConsumeIntegralInRange(0, 7)][p.ConsumeIntegralInRange(0, 6)];
        *coef = Coef{row[0], row[1], row[2], row[3], row[4]};
    } else {
        *coef = Coef{p.ConsumeIntegral<int16_t>(), p.ConsumeIntegral<int16_t>(),
                     p.ConsumeIntegral<int16_t>(), p.ConsumeIntegral<int16_t>(),
                     p.ConsumeIntegral<int16_t>()};
    }
    const int slot = p.ConsumeBool() ? p.ConsumeIntegralInRange(0, 7) : p.ConsumeIntegral<int>();

    const std::vector<int16_t> buf0 = buf;
    Hist hist0[2][8];
    std::memcpy(hist0, hist, sizeof hist0);
    const Coef coef0 = *coef;
    const int32_t ret = iir_fixed2_QV(buf.data(), hist, coef, slot, fl);
    if (std::memcmp(&coef0, coef, sizeof coef0) != 0) fail("iir_fixed2_QV wrote its coefficients");
    if (slot < 0 || slot > 7) {
        if (ret != -1) fail("iir_fixed2_QV took slot %d", slot);
        same(buf, buf0, "iir_fixed2_QV with an invalid slot");
        if (std::memcmp(hist0, hist, sizeof hist0) != 0) fail("a refused slot changed history");
    } else {
        if (ret != 0) fail("iir_fixed2_QV returned %d", ret);
        std::vector<int16_t> want = buf0;
        Hist want_hist[2][8];
        std::memcpy(want_hist, hist0, sizeof want_hist);
        const r::BiquadCoef c{coef0.b0, coef0.b1, coef0.b2, coef0.a1, coef0.a2};
        for (int ch = 0; ch < 2; ++ch) {
            Hist& h = want_hist[ch][slot];
            r::BiquadHist rh{h.x[0], h.x[1], h.y_hi[0], h.y_hi[1], h.roundErr};
            for (int i = 0; i < n; ++i) {
                int16_t& s = want[2 * static_cast<size_t>(i) + static_cast<size_t>(ch)];
                s = static_cast<int16_t>(r::biquad_step(s, c, rh));
            }
            h.x[0] = static_cast<int16_t>(rh.x0);
            h.x[1] = static_cast<int16_t>(rh.x1);
            h.y_hi[0] = static_cast<int16_t>(rh.y0);
            h.y_hi[1] = static_cast<int16_t>(rh.y1);
            h.roundErr = static_cast<int32_t>(rh.err);
        }
        same(buf, want, "iir_fixed2_QV");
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
    std::vector<int16_t> buf = samples(p, 2 * static_cast<size_t>(zq::pair_count(count)));
    std::vector<int16_t> want = buf;
    for (auto& s : want) s = static_cast<int16_t>(r::shape(s, r::lo16(gain)));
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
        std::memcpy(curve.data(), &gEnvBasedDRCCurve_PeakComp_QV[64 * p.ConsumeIntegralInRange(0, 17)],
                    sizeof(int16_t) * 64);
    } else {
        for (auto& c : curve) c = p.ConsumeIntegral<int16_t>();
    }
    const std::vector<int16_t> curve0 = curve;
    const int16_t env0 = p.ConsumeBool() ? static_cast<int16_t>(p.ConsumeIntegralInRange(0, 32767))
                                         : p.ConsumeIntegral<int16_t>();
    const int att = arg(p, 0, 16383);
    const int dec = arg(p, 0, 32767);
    int16_t* env = new int16_t(env0);
    const int32_t got = searchPeakCompGain_QV(buf.data(), fl, env, curve.data(), att, dec);
    same(buf, buf0, "searchPeakCompGain_QV wrote its frame");
    same(curve, curve0, "searchPeakCompGain_QV wrote its curve");

    // The defined domain: envelope in 0..32767, rise below 16384, fall 0..32767.
    const int64_t fa = r::lo16(att), fd = r::lo16(dec);
    if (env0 >= 0 && fa >= 0 && fa < 16384 && fd >= 0) {
        int64_t e = env0, mx = 0;
        for (int i = 0; i < zq::pair_count(fl); ++i) {
            const int64_t l = r::abs_sample(buf0[2 * static_cast<size_t>(i)]);
            const int64_t rr = r::abs_sample(buf0[2 * static_cast<size_t>(i) + 1]);
            const int64_t d = (l > rr ? l : rr) - e;
            e += r::round_q15((d > 0 ? fa : fd) * d);
            if (e < 0 || e > 32767) {
                fail("the envelope left 0..32767: %lld at pair %d", static_cast<long long>(e), i);
            }
            if (e > mx) mx = e;
        }
        const int64_t t = r::qadd(r::smul16(mx, 63), r::smul16(mx, 63));
        const int64_t i = r::idx_of(t), w = r::frac_of(t);
        const int64_t want = r::interp2(curve0[static_cast<size_t>(i)],
                                        curve0[static_cast<size_t>(i) + 1], w);
        if (*env != e) fail("envelope %d, the model gives %lld", *env, static_cast<long long>(e));
        if (got != want) {
            fail("peak gain word %d, the model gives %lld", got, static_cast<long long>(want));
        }
    }
    delete env;
}

// ---- Gain smoothers -------------------------------------------------------------------

// The smoothing law and applied gain shared by both smoothers, per pair.
int64_t smooth(int64_t g_word, int64_t target, int64_t att, int64_t dec) {
    const int64_t f = target > g_word ? att : dec;
    const int64_t d = r::wrap32(target - g_word);
    const int64_t h = r::hi16(d), l = r::lo16(d);
    const int64_t s = r::wrap32(r::qadd(h * f, h * f) + 2 * r::floor_div(l * f, 32768));
    return r::wrap32(g_word + s);
}

void smoothers(FuzzedDataProvider& p) {
    const int fl = frame_length(p) % 140000;
    const std::vector<int16_t> buf0 = samples(p, 2 * static_cast<size_t>(zq::pair_count(fl)));
    const int32_t target = p.ConsumeBool() ? p.ConsumeIntegralInRange(0, INT32_MAX)
                                           : p.ConsumeIntegral<int32_t>();
    const int32_t gain0 = p.ConsumeBool() ? p.ConsumeIntegralInRange(0, INT32_MAX)
                                          : p.ConsumeIntegral<int32_t>();
    const int att = arg(p, 0, 2000), dec = arg(p, 0, 500);
    const int out_gain = p.ConsumeBool() ? 0x7fff : arg(p, -32768, 32767);

    std::vector<int16_t> peak = buf0, rms = buf0;
    int32_t* g_peak = new int32_t(gain0);
    int32_t* g_rms = new int32_t(gain0);
    SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(peak.data(), fl, target, att, dec, g_peak, out_gain);
    SimplifiedComp_RmsPowerBasedFrameByFrame2(rms.data(), fl, target, att, dec, g_rms, out_gain);

    std::vector<int16_t> want_peak = buf0, want_rms = buf0;
    int64_t g_word = gain0;
    for (int i = 0; i < zq::pair_count(fl); ++i) {
        g_word = smooth(g_word, target, r::lo16(att), r::lo16(dec));
        const int64_t g = r::round_q15(r::hi16(g_word) * r::lo16(out_gain));
        for (size_t k = 2 * static_cast<size_t>(i); k < 2 * static_cast<size_t>(i) + 2; ++k) {
            int64_t prod = buf0[k] * g;
            for (int dbl = 0; dbl < 4; ++dbl) prod = r::dbl_sat(prod);
            want_peak[k] = static_cast<int16_t>(r::round_q15(prod));
            want_rms[k] = static_cast<int16_t>(r::round_q15(buf0[k] * g));
        }
    }
    same(peak, want_peak, "SimplifiedDRC_LinEnvBasedFrameByFrame2_QV");
    same(rms, want_rms, "SimplifiedComp_RmsPowerBasedFrameByFrame2");
    if (*g_peak != g_word || *g_rms != g_word) {
        fail("gain words %d and %d, the model gives %lld", *g_peak, *g_rms,
             static_cast<long long>(g_word));
    }
    delete g_peak;
    delete g_rms;
}

// ---- RMS level meter and gain law -----------------------------------------------------

// The level meter and gain law from their steps; false outside the defined domain (a
// negative normalisation, or an excess past the gain table).
bool rms_model(const std::vector<int16_t>& f, int fl, int normalized, int tilt, int threshold,
               int64_t* result) {
    const int64_t norm = r::lo16(normalized);
    if (norm < 0) return false;
    int64_t acc = 0, k = 1;
    for (int i = 0; i < zq::pair_count(fl); ++i) {
        const int64_t mid = r::floor_div(f[2 * static_cast<size_t>(i)], 2) +
                            r::floor_div(f[2 * static_cast<size_t>(i) + 1], 2);
        const int64_t pw = r::floor_div(r::qadd(mid * mid, mid * mid), int64_t{1} << k);
        acc += pw;
        if (acc > 0x40000000) {
            acc = r::floor_div(acc, 2);
            ++k;
        }
    }
    k -= 1;
    const int64_t y = r::smulw16(r::qadd(acc, acc), norm);
    const int64_t x = r::qadd(y, y);
    int64_t level;
    if (x == 0) {
        level = -90 * 65536;
    } else {
        const int64_t z = r::norm_count(x);
        const int64_t xn = x << z;
        const int64_t e = 30 - z;
        const int64_t j = r::floor_div(xn, int64_t{1} << 25) - 32;
        const int64_t fr = r::floor_div(xn, 1024) % 32768;
        const int64_t a = zq::table_sRMS[j], b = zq::table_sRMS[j + 1];
        const int64_t m = r::floor_div(a * 65536 - 2 * fr * (a - b), 65536);
        const int64_t l2 = (e + k - 30) * 512 + r::floor_div(m, 64);
        const int64_t t = r::qadd(l2 * 24660, l2 * 24660);
        level = r::floor_div(t, 65536) * 512;
    }
    if (r::floor_div(level, 65536) < threshold) {
        *result = 0x7FFF0000;
        return true;
    }
    int64_t excess = level - int64_t{threshold} * 65536;
    if (tilt != 0) excess = r::floor_div(excess, 2);
    const int64_t i = r::floor_div(excess, 65536);
    if (i > 11) return false;
    const int64_t w = (excess % 65536) / 2;
    *result = r::interp2(zq::gReferenceLogVal_sRMS[i], zq::gReferenceLogVal_sRMS[i + 1], w);
    return true;
}

void rms_meter(FuzzedDataProvider& p) {
    const int fl = frame_length(p) % 140000;
    const std::vector<int16_t> buf0 = samples(p, 2 * static_cast<size_t>(zq::pair_count(fl)));
    std::vector<int16_t> buf = buf0;
    const int pairs = fl >> 1;
    // Usually the factor the RMS compressor keeps for this length; otherwise anything.
    const int normalized = p.ConsumeBool() ? (pairs < 2 ? 32767 : 32768 / pairs)
                                           : arg(p, 0, 32767);
    const int tilt = p.ConsumeBool() ? 1 : p.ConsumeIntegral<int>();
    const int threshold = p.ConsumeBool() ? p.ConsumeIntegralInRange(-20, 10)
                                          : p.ConsumeIntegral<int>();
    const int32_t got = searchRMSGain(buf.data(), fl, normalized, zq::gReferenceLogVal_sRMS, tilt,
                                      threshold, zq::table_sRMS);
    same(buf, buf0, "searchRMSGain wrote its frame");
    int64_t want = 0;
    if (fl <= 32767 && rms_model(buf0, fl, normalized, tilt, threshold, &want) && got != want) {
        fail("RMS gain word %d, the model gives %lld (fl %d, normalized %d, tilt %d, threshold %d)",
             got, static_cast<long long>(want), fl, normalized, tilt, threshold);
    }
}

// ---- All-zero test --------------------------------------------------------------------

void all_zero(FuzzedDataProvider& p) {
    const int16_t len = p.ConsumeBool() ? static_cast<int16_t>(p.ConsumeIntegralInRange(-4, 64))
                                        : p.ConsumeIntegral<int16_t>();
    const size_t n = len > 0 ? static_cast<size_t>(len) : 0;
    std::vector<int16_t> buf(n);
    if (p.ConsumeBool()) {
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
