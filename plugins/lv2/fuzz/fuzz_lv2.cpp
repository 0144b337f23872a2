// SPDX-License-Identifier: MIT
// libFuzzer target of the LV2 plugin as a careless host drives it: any sample rate, then
// a byte-coded sequence of control values (any float bit pattern: NaN, infinities,
// huge), blocks of 0 to 5000 frames whose samples are any float, ports connected to null
// and back, and deactivate/activate. Invariants after every block: each output sample is
// finite and within full scale, the latency port keeps its value, the meters are finite
// and inside the ranges the Turtle declares; instantiation fails exactly at the rates
// the engine does not run.
#include <lv2/core/lv2.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quelvane_lv2.h"

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index);

namespace {

struct Bytes {
    const uint8_t* p;
    size_t n;
    uint8_t u8() {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint16_t u16() { return static_cast<uint16_t>(u8() | (u8() << 8)); }
    float f32() {
        uint32_t b = 0;
        for (int i = 0; i < 4; ++i) b |= static_cast<uint32_t>(u8()) << (8 * i);
        float f;
        std::memcpy(&f, &b, sizeof f);
        return f;
    }
};

void check(bool ok, const char* what) {
    if (!ok) {
        std::fprintf(stderr, "fuzz_lv2: %s\n", what);
        std::abort();
    }
}

constexpr uint32_t kMaxBlock = 5000;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Bytes in{data, size};
    const uint8_t head = in.u8();
    const LV2_Descriptor* d = lv2_descriptor(head & 1);
    const double rates[] = {48000, 44100, 32000, 24000,  22050,    16000, 11025,
                            8000,  96000, 0,     -44100, 44100.25, NAN,   INFINITY};
    const size_t ri = (head >> 1) % (sizeof rates / sizeof rates[0]);
    LV2_Handle h = d->instantiate(d, rates[ri], "", nullptr);
    check((h != nullptr) == (ri < 8),
          "instantiation at a rate the engine runs must succeed, else fail");
    if (!h) return 0;

    const uint32_t ch = (head & 1) ? 1 : 2;
    const uint32_t base = 2 * ch;
    float ctl[qvlv2::kControlInputs] = {6, 250, 0, 0, -1, 1};
    float meters[qvlv2::kControlOutputs] = {};
    for (uint32_t i = 0; i < qvlv2::kControlInputs; ++i) d->connect_port(h, base + i, &ctl[i]);
    for (uint32_t i = 0; i < qvlv2::kControlOutputs; ++i)
        d->connect_port(h, base + qvlv2::kControlInputs + i, &meters[i]);
    std::vector<float> xin[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
    std::vector<float> yout[2] = {std::vector<float>(kMaxBlock), std::vector<float>(kMaxBlock)};
    bool in_null[2] = {false, false}, out_null[2] = {false, false};
    d->activate(h);
    float latency = -1.0f;

    while (in.n) {
        switch (in.u8() % 6) {
        case 0: {  // a control value, any bit pattern
            const uint32_t k = in.u8() % qvlv2::kControlInputs;
            ctl[k] = in.f32();
            break;
        }
        case 1:  // a control value near its range, as hosts mostly send
            ctl[in.u8() % qvlv2::kControlInputs] =
                static_cast<float>(static_cast<int8_t>(in.u8())) * 4.0f;
            break;
        case 2: {  // a port to null or back
            const uint8_t b = in.u8();
            const uint32_t c = b % ch;
            if (b & 2)
                in_null[c] = !in_null[c];
            else
                out_null[c] = !out_null[c];
            break;
        }
        case 3:
            d->deactivate(h);
            d->activate(h);
            break;
        default: {  // a block
            const uint32_t n = in.u16() % (kMaxBlock + 1);
            const bool raw = in.u8() & 1;
            for (uint32_t c = 0; c < ch; ++c)
                for (uint32_t i = 0; i < n; ++i)
                    xin[c][i] = raw ? in.f32()
                                    : static_cast<float>(static_cast<int16_t>(in.u16())) / 32768.0f;
            for (uint32_t c = 0; c < ch; ++c) {
                d->connect_port(h, c, in_null[c] ? nullptr : xin[c].data());
                d->connect_port(h, ch + c, out_null[c] ? nullptr : yout[c].data());
                std::fill(yout[c].begin(), yout[c].begin() + n, 7.0f);
            }
            d->run(h, n);
            for (uint32_t c = 0; c < ch; ++c) {
                if (out_null[c]) continue;
                for (uint32_t i = 0; i < n; ++i)
                    check(std::isfinite(yout[c][i]) && std::fabs(yout[c][i]) <= 1.0f,
                          "output sample not finite or beyond full scale");
            }
            if (latency < 0.0f) latency = meters[qvlv2::kLatency];
            check(meters[qvlv2::kLatency] == latency && latency >= 0.0f && latency <= 8192.0f,
                  "latency port moved or left its range");
            const float peak = meters[qvlv2::kPeakGain], rms = meters[qvlv2::kRmsGain],
                        gr = meters[qvlv2::kLimiterGr];
            check(peak >= -40.0f && peak <= 12.0f, "peak gain meter outside -40..12 dB");
            check(rms >= -40.0f && rms <= 0.0f, "RMS gain meter outside -40..0 dB");
            check(gr >= 0.0f && gr <= 30.0f, "limiter gain reduction outside 0..30 dB");
            break;
        }
        }
    }
    d->deactivate(h);
    d->cleanup(h);
    return 0;
}
