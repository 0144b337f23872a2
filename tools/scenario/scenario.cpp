// SPDX-License-Identifier: MIT
// A deterministic long run of the whole engine through its C interface, for comparing
// builds: a few minutes of synthetic stereo signal (tones, sweeps, noise, full-scale
// squares, clicks, silence) in scenes that walk every layout mode, sample-rate index,
// gain step, low-cut and clarity level, with setters changed between frames. Every
// return code, every written sample (and the guard samples after them) and the
// compressors' carried state go into a 64-bit FNV-1a hash, printed per scene and in
// total; the same build inputs must print the same lines on every target. The signal
// is integer arithmetic only, so nothing depends on a target's floating point.
//
// Usage: zq_scenario [-o FILE] [--expect HASH]
//   -o        also writes every output sample, s16le
//   --expect  exits 1 unless the total hash is HASH (16 hex digits), so that one pinned
//             constant guards every build, native and emulated
#include <cinttypes>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "zandrel_quelvane.h"

namespace {

constexpr int kBufLen = 8192;
constexpr int kGuard = 16;
constexpr int16_t kSentinel = 0x5A5A;
constexpr int kScenes = 176;
constexpr uint32_t kRateHz[8] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
const int16_t kFrameLengths[] = {960,  2,  882,  3,   512, 1,    2048, 160, 1023,
                                 4096, 64, 8192, 320, 441, 1024, 256,  2205};
constexpr int kNumFrameLengths = sizeof kFrameLengths / sizeof kFrameLengths[0];

struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    void byte(uint8_t b) {
        h ^= b;
        h *= 0x100000001B3ull;
    }
    void s16(int16_t v) {
        const uint16_t u = static_cast<uint16_t>(v);
        byte(static_cast<uint8_t>(u & 0xFF));
        byte(static_cast<uint8_t>(u >> 8));
    }
    void s32(int32_t v) {
        const uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i) byte(static_cast<uint8_t>(u >> (8 * i)));
    }
};

// xorshift32: the same noise on every target.
uint32_t next_noise(uint32_t& s) {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return s;
}

// A parabolic sine from a 32-bit phase: x(1 - |x|) shape, peak 32767, odd harmonics
// about -30 dB down. Exact in int32 (the product is at most 2^28).
int32_t para(uint32_t phase) {
    const int32_t x = static_cast<int32_t>(phase >> 16) - 32768;
    const int32_t ax = x < 0 ? -x : x;
    const int32_t y = (x * (32768 - ax)) / 8192;
    return y > 32767 ? 32767 : y;
}

int16_t clip16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

uint32_t phase_inc(uint32_t hz, uint32_t rate) {
    return static_cast<uint32_t>((uint64_t{hz} << 32) / rate);
}

// The test signal of one scene: `kind` picks the material, `level` (Q15) its loudness;
// a slow tremolo keeps the level meters moving within a scene.
struct Signal {
    int kind;
    int32_t level;
    uint32_t rate;
    uint32_t ph[5] = {0, 0x40000000u, 0x80000000u, 0x12345678u, 0};
    uint32_t inc[5];
    uint32_t noise;
    uint32_t n = 0;

    Signal(int k, int32_t lvl, uint32_t rate_hz, uint32_t seed)
        : kind(k), level(lvl), rate(rate_hz), noise(seed | 1u) {
        inc[0] = phase_inc(55 + 13 * (seed % 7), rate);  // bass, under the low cut
        inc[1] = phase_inc(440 + 31 * (seed % 5), rate);
        inc[2] = phase_inc(rate / 5, rate);  // high partial
        inc[3] = phase_inc(3, rate);         // tremolo
        inc[4] = phase_inc(20, rate);        // sweep start
    }

    void pair(int16_t& l, int16_t& r) {
        for (int i = 0; i < 4; ++i) ph[i] += inc[i];
        const int32_t trem = 24576 + para(ph[3]) / 4;  // 0.5 .. 1.0 in Q15
        const int32_t amp = static_cast<int32_t>((int64_t{level} * trem) >> 15);
        const int32_t nz = static_cast<int32_t>(next_noise(noise) >> 17) - 16384;
        int32_t a = 0, b = 0;
        switch (kind) {
        case 0:  // bass, tone and noise, partly out of phase
            a = (para(ph[0]) / 2 + para(ph[1]) / 3 + nz / 8);
            b = (para(ph[0]) / 2 - para(ph[1]) / 4 + para(ph[2]) / 8);
            break;
        case 1:  // a sweep from 20 Hz upward, both channels
            ph[4] += inc[4];
            inc[4] += inc[4] / 4096 + 1;
            if (inc[4] > 0x70000000u) inc[4] = phase_inc(20, rate);
            a = para(ph[4]);
            b = para(ph[4] + 0x20000000u);
            break;
        case 2:  // white noise, independent channels
            a = nz * 2;
            b = static_cast<int32_t>(next_noise(noise) >> 16) - 32768;
            break;
        case 3:  // full-scale squares, opposite on the two channels
            a = (ph[1] & 0x80000000u) ? 32767 : -32768;
            b = -a - 1;
            break;
        case 4:  // exact silence
            break;
        case 5:  // sparse clicks of either sign at full scale
            if ((next_noise(noise) & 1023) == 0) a = (noise & 2048) ? 32767 : -32768;
            if ((noise & 4095) == 7) b = -32768;
            break;
        case 6:  // a quiet tone with a little noise
            a = para(ph[1]) / 64 + nz / 512;
            b = para(ph[1]) / 80;
            break;
        default:  // a dense overdriven mix
            a = para(ph[0]) + para(ph[1]) + nz;
            b = para(ph[2]) * 2 + para(ph[0]) - nz;
            break;
        }
        ++n;
        if (kind == 3 || kind == 5) {
            l = clip16(a);
            r = clip16(b);
        } else {
            l = clip16(static_cast<int32_t>((int64_t{a} * amp) >> 15));
            r = clip16(static_cast<int32_t>((int64_t{b} * amp) >> 15));
        }
    }
};

// What the engine reads and writes for a frame of `fl` samples in `mode`.
int samples_read(int mode, int fl) {
    if (mode == 0) return fl;
    if (mode == 1) return fl / 2;
    if (mode == 2 || mode == 3) return 2 * (fl / 2);
    return 0;
}

struct Run {
    int16_t in[kBufLen + kGuard];
    int16_t out[kBufLen + kGuard];
    Fnv total, scene;
    FILE* raw = nullptr;
    uint64_t frames = 0, pairs = 0, audio_ms = 0;
    bool write_failed = false;

    void ret(int32_t r) {
        total.s32(r);
        scene.s32(r);
    }

    // Fills the host input for the mode from the signal and runs one frame.
    void frame(Signal& sig, int mode, int fl, bool in_place, bool zero_frame) {
        const int p = fl / 2;
        for (int i = 0; i < kBufLen + kGuard; ++i) out[i] = kSentinel;
        int16_t* src = in_place ? out : in;
        // Bypass reads fl samples as they are; the other layouts read p pairs.
        const int pairs_in = mode == 0 ? (fl + 1) / 2 : p;
        for (int i = 0; i < pairs_in; ++i) {
            int16_t l = 0, r = 0;
            sig.pair(l, r);
            if (zero_frame) l = r = 0;
            if (mode == 1) {
                src[i] = l;
            } else if (mode == 3) {
                src[i] = l;
                src[p + i] = r;
            } else {
                src[2 * i] = l;
                if (2 * i + 1 < kBufLen) src[2 * i + 1] = r;
            }
        }
        ret(ZandrelQVInOutConfig(src, out));
        ret(ZandrelQVExe());
        const int written = samples_read(mode, fl);
        for (int i = 0; i < written + kGuard; ++i) {
            total.s16(out[i]);
            scene.s16(out[i]);
        }
        if (raw && written > 0 &&
            std::fwrite(out, sizeof out[0], static_cast<size_t>(written), raw) !=
                static_cast<size_t>(written)) {
            write_failed = true;
        }
        const int32_t state[3] = {CompMem_QV.stCompParameter.l_gain, CompMem_QV.stCompParameter.env,
                                  stRMSMem.stRMSParameter.l_gain};
        for (int32_t v : state) {
            total.s32(v);
            scene.s32(v);
        }
        ++frames;
        pairs += static_cast<uint64_t>(pairs_in);
    }
};

Run g_run;

}  // namespace

int main(int argc, char** argv) {
    Run& run = g_run;
    const char* raw_path = nullptr;
    const char* expect = nullptr;
    for (int a = 1; a < argc; ++a) {
        if (a + 1 < argc && std::strcmp(argv[a], "-o") == 0 && raw_path == nullptr) {
            raw_path = argv[++a];
        } else if (a + 1 < argc && std::strcmp(argv[a], "--expect") == 0 && expect == nullptr) {
            expect = argv[++a];
        } else {
            std::fprintf(stderr, "usage: zq_scenario [-o FILE] [--expect HASH]\n");
            return 1;
        }
    }
    if (raw_path != nullptr) {
        run.raw = std::fopen(raw_path, "wb");
        if (!run.raw) {
            std::fprintf(stderr, "zq_scenario: cannot write %s\n", raw_path);
            return 2;
        }
    }
    std::memset(run.in, 0, sizeof run.in);

    run.ret(ZandrelQVInit());
    for (int s = 0; s < kScenes; ++s) {
        run.scene = Fnv{};
        const int16_t rate = static_cast<int16_t>(s % 8);
        // -10..10: every gain step, 0 and one beyond each end.
        int16_t gain = static_cast<int16_t>((s * 7) % 21 - 10);
        // 0..7 and 0..7: every level and one refused or ignored value.
        int16_t lowcut = static_cast<int16_t>((s * 3 + s / 8) % 8);
        int16_t clarity = static_cast<int16_t>((s * 5 + s / 8) % 8);
        // Mostly the processing layouts; bypass one scene in eight.
        const int modes[8] = {2, 1, 3, 2, 0, 3, 1, 2};
        const int mode = modes[(s * 3 + s / 8) % 8];
        int fl_index = (s * 5 + s / 4) % kNumFrameLengths;
        int16_t fl = kFrameLengths[fl_index];
        const int kind = (s + s / 8 * 3) % 8;
        const int32_t levels[] = {32767, 8192, 23170, 1024, 16384, 32767, 4096, 29000};
        Signal sig(kind, levels[(s / 3) % 8], kRateHz[rate],
                   0x9E3779B9u * static_cast<uint32_t>(s + 1));
        const bool in_place = s % 5 == 4;

        if (s % 37 == 19) run.ret(ZandrelQVInit());
        if (s % 2 == 0) {
            run.ret(ZandrelQVConfigAll(run.in, run.out, rate, fl, static_cast<int16_t>(mode),
                                       lowcut, gain, clarity));
        } else {
            // The setters one by one, the low cut after the rate it depends on.
            run.ret(ZandrelQVSamplingRateConfig(rate));
            run.ret(ZandrelQVFrameLengthConfig(fl));
            run.ret(ZandrelQVModeConfig(static_cast<int16_t>(mode)));
            run.ret(ZandrelQVLowCutConfig(lowcut));
            run.ret(ZandrelQVGainConfig(gain));
            run.ret(ZandrelQVClarityLevelConfig(clarity));
        }
        if (s % 11 == 6) run.ret(ZandrelRMSOutGainConfig(static_cast<int16_t>(-(s % 13))));

        // About 1.6 s of audio per scene, less for the tiny frame lengths: at most 3000
        // frames, and at least 4.
        const uint64_t want_pairs = kRateHz[rate] + kRateHz[rate] * 6 / 10;
        const uint64_t pairs_before = run.pairs;
        int j = 0;
        for (; j < 4 || (j < 3000 && run.pairs - pairs_before < want_pairs); ++j) {
            // Setters between frames; they take effect from the next frame.
            if (j % 7 == 3) {
                clarity = static_cast<int16_t>((clarity + 1 + j) % 7);
                run.ret(ZandrelQVClarityLevelConfig(clarity));
            }
            if (j % 11 == 5) {
                gain = static_cast<int16_t>(gain >= 9 ? -9 : gain + 4);
                run.ret(ZandrelQVGainConfig(gain));
            }
            if (j % 13 == 6) {
                lowcut = static_cast<int16_t>((lowcut + 2) % 7);
                run.ret(ZandrelQVLowCutConfig(lowcut));
            }
            if (j % 17 == 8) {
                fl_index = (fl_index + 3) % kNumFrameLengths;
                fl = kFrameLengths[fl_index];
                run.ret(ZandrelQVFrameLengthConfig(fl));
            }
            if (j % 23 == 11) run.ret(ZandrelRMSOutGainConfig(static_cast<int16_t>(-(j % 9))));
            if (j % 31 == 15) {
                // Refused frames change nothing: length 0, and 9000 in a pair mode.
                run.ret(ZandrelQVFrameLengthConfig(0));
                run.ret(ZandrelQVExe());
                run.ret(ZandrelQVModeConfig(2));
                run.ret(ZandrelQVFrameLengthConfig(9000));
                run.ret(ZandrelQVExe());
                run.ret(ZandrelQVFrameLengthConfig(fl));
                run.ret(ZandrelQVModeConfig(static_cast<int16_t>(mode)));
            }
            int frame_mode = mode;
            if (j % 19 == 9) {
                // A mode outside 0..3 reprocesses the work buffer and writes nothing.
                frame_mode = 5;
                run.ret(ZandrelQVModeConfig(5));
            } else if (j % 19 == 10) {
                run.ret(ZandrelQVModeConfig(static_cast<int16_t>(mode)));
            }
            run.frame(sig, frame_mode, fl, in_place && frame_mode != 0, j % 29 == 14);
        }
        run.audio_ms += (run.pairs - pairs_before) * 1000 / kRateHz[rate];
        std::printf("scene %3d  rate %d  kind %d  mode %d  frames %4d  fnv %016" PRIx64 "\n", s,
                    rate, kind, mode, j, run.scene.h);
    }
    if (run.raw && (std::fclose(run.raw) != 0 || run.write_failed)) {
        std::fprintf(stderr, "zq_scenario: writing the output failed\n");
        return 2;
    }
    std::printf("total  %d scenes  %" PRIu64 " frames  %" PRIu64 " pairs  %" PRIu64 ".%03" PRIu64
                " s of audio  fnv1a64 %016" PRIx64 "\n",
                kScenes, run.frames, run.pairs, run.audio_ms / 1000, run.audio_ms % 1000,
                run.total.h);
    if (expect != nullptr) {
        char got[17];
        std::snprintf(got, sizeof got, "%016" PRIx64, run.total.h);
        if (std::strcmp(got, expect) != 0) {
            std::fprintf(stderr, "zq_scenario: total hash %s, expected %s\n", got, expect);
            return 1;
        }
    }
    return 0;
}
