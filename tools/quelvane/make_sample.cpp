// SPDX-License-Identifier: MIT
// quelvane_sample: writes the built-in demonstration piece, a 16 s stereo programme at
// broadcast-like levels, synthesised from a fixed seed so every checkout makes the same
// file (no recording needs to be shipped). Its parts, each set to its loudness with
// the host layer's meter:
//   0-5 s     a voice (voiced syllables on a gliding pitch, formants, breath noise, pauses
//             between phrases) at -20 LUFS, dialogue level;
//   5-5.5 s   digital silence, exact zeros, which stay exact zeros (everywhere else a
//             room tone at about -66 dBFS lies under the programme);
//   5.5-10 s  a second, distant voice at -36 LUFS: too quiet for a phone's loudspeaker,
//             which the boost lifts by its full 6 dB;
//   10-16 s   a band (bass, chords, kick, snare, hi-hat) at -19 LUFS with peaks a few dB
//             under full scale: the boost pushes its peaks past 0 dBTP, and the limiter
//             (the demo runs with --limit) holds them at -1 dBTP.
// The whole lies near -21 LUFS, with a true peak below -1 dBTP.
// Usage: quelvane_sample OUTPUT.wav [RATE]
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "quelvane_meter.h"

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Rng {
    uint64_t s = 0x2545F4914F6CDD1Dull;
    double next() {  // uniform in [-1, 1)
        s ^= s << 13;
        s ^= s >> 7;
        s ^= s << 17;
        return static_cast<double>(s >> 11) / 4503599627370496.0 - 1.0;
    }
};

// Two-pole resonator, used as a vowel formant.
struct Resonator {
    double a1 = 0, a2 = 0, g = 0, y1 = 0, y2 = 0;
    void set(double f, double bw, double rate) {
        double r = std::exp(-kPi * bw / rate);
        a1 = 2 * r * std::cos(2 * kPi * f / rate);
        a2 = -r * r;
        g = 1 - r;
    }
    double run(double x) {
        double y = g * x + a1 * y1 + a2 * y2;
        y2 = y1;
        y1 = y;
        return y;
    }
};

// A speech-like voice: a glottal pulse train on a gliding pitch through three vowel
// formants, four syllables a second, phrases of 1.5 s with 0.35 s breaths between.
struct Voice {
    Voice(double pitch, double rate, Rng& noise) : f0(pitch), fs(rate), rng(noise) {}
    double f0, fs;
    Rng& rng;
    Resonator f1, f2, f3;
    double phase = 0;
    double sample(double t, size_t i) {
        static const double kVowels[4][3] = {
            {730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}};
        const int v = static_cast<int>(t * 4.0) % 4;
        if (i % 256 == 0) {
            f1.set(kVowels[v][0], 80, fs);
            f2.set(kVowels[v][1], 100, fs);
            f3.set(kVowels[v][2], 120, fs);
        }
        const double syl = std::fmod(t * 4.0, 1.0);
        const bool breath = std::fmod(t, 1.85) > 1.5;
        const double env = breath ? 0.0 : syl < 0.7 ? std::sin(kPi * syl / 0.7) : 0.0;
        phase += (f0 + 0.18 * f0 * std::sin(2 * kPi * 0.7 * t)) / fs;
        if (phase >= 1) phase -= 1;
        const double pulse = phase < 0.05 ? 1.0 : 0.0;
        const double src = pulse * env + 0.02 * rng.next() * env;
        return f1.run(src) + 0.7 * f2.run(src) + 0.4 * f3.run(src);
    }
};

// Integrated loudness of frames [a, b) of an interleaved stereo buffer, by the host
// layer's meter (the one the report uses).
double loudness(const std::vector<double>& x, size_t a, size_t b, int rate) {
    std::unique_ptr<unsigned char[]> mem(new unsigned char[qvh_meter_size() + 16]);
    void* at = mem.get() + ((16 - reinterpret_cast<uintptr_t>(mem.get()) % 16) % 16);
    qvh_meter* m = nullptr;
    if (qvh_meter_init(at, qvh_meter_size(), rate, 2, &m) != QVH_OK) return -HUGE_VAL;
    const std::vector<float> f(x.begin() + static_cast<long>(2 * a),
                               x.begin() + static_cast<long>(2 * b));
    qvh_meter_levels lv{};
    qvh_meter_add_f32(m, f.data(), b - a);
    qvh_meter_read(m, &lv);
    return lv.integrated_lufs;
}

}  // namespace

int main(int argc, char** argv) {
    // An option is never taken for the output's name (`--help` would become a file).
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        const bool help =
            argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
        std::fprintf(help ? stdout : stderr,
                     "usage: quelvane_sample OUTPUT.wav [RATE]\n"
                     "Writes the 16 s demonstration piece (default 48000 Hz).\n");
        return help ? 0 : 1;
    }
    int rate = argc > 2 ? std::atoi(argv[2]) : 48000;
    if (rate < 8000 || rate > 192000) {
        std::fprintf(stderr, "quelvane_sample: rate must be 8000..192000\n");
        return 1;
    }
    const double fs = rate;
    const auto at = [&](double seconds) { return static_cast<size_t>(seconds * fs); };
    const size_t n = at(16.0);
    std::vector<double> raw(2 * n, 0.0);
    Rng rng;
    Voice near(125, fs, rng), far(190, fs, rng);
    double lp = 0, bright1 = 0, bright2 = 0;
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};
    for (size_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(i) / fs;
        double l = 0, r = 0;
        if (t < 5.0) {
            const double s = near.sample(t, i);
            l = s;
            r = 0.9 * s;
        } else if (t >= 5.5 && t < 10.0) {
            // Off to one side, as a voice across the room.
            const double s = far.sample(t - 5.5, i);
            l = 0.6 * s;
            r = s;
        } else if (t >= 10.0) {
            // Band: 120 bpm, chords on a four-bar root pattern.
            const double tb = t - 10.0;
            const double beat = std::fmod(tb * 2.0, 1.0);
            const int bar_beat = static_cast<int>(tb * 2.0) % 4;
            const double root = roots[static_cast<int>(tb / 2.0) % 4];
            const double bass =
                std::sin(2 * kPi * 2 * root * tb) * (0.6 + 0.4 * std::exp(-beat * 4));
            double chord = 0;
            for (double ratio : {2.0, 2.5198, 2.9966, 4.0}) {
                chord += std::sin(2 * kPi * root * ratio * 2 * tb + ratio);
            }
            chord *= 0.12;
            const double kick =
                (bar_beat % 2 == 0)
                    ? std::sin(2 * kPi * (50 + 90 * std::exp(-beat * 30)) * beat * 0.5) *
                          std::exp(-beat * 12)
                    : 0.0;
            // The drums' noise rolls off above about 6 kHz, as a recorded kit does.
            bright1 += 0.55 * (rng.next() - bright1);
            bright2 += 0.55 * (bright1 - bright2);
            const double noise = 2.0 * bright2;
            lp += 0.25 * (noise - lp);
            const double snare =
                (bar_beat % 2 == 1) ? (noise - 0.5 * lp) * std::exp(-beat * 18) : 0.0;
            const double hat = (noise - lp) * std::exp(-std::fmod(tb * 4.0, 1.0) * 40) * 0.3;
            const double body = 0.4 * bass + 2.0 * chord;
            l = 2.5 * body + 3.0 * kick + 7.0 * snare + 1.2 * hat;
            r = 2.5 * body + 3.0 * kick + 6.0 * snare + 0.8 * hat;
        }
        // 5-5.5 s stays exact zeros.
        raw[2 * i] = l;
        raw[2 * i + 1] = r;
    }
    // Each part at its loudness.
    const struct {
        double from, to, lufs;
    } parts[] = {{0.0, 5.0, -20.0}, {5.5, 10.0, -36.0}, {10.0, 16.0, -19.0}};
    for (const auto& p : parts) {
        const double g = std::pow(10.0, (p.lufs - loudness(raw, at(p.from), at(p.to), rate)) / 20);
        for (size_t k = 2 * at(p.from); k < 2 * at(p.to); ++k) raw[k] *= g;
    }
    // Room tone at about -66 dBFS RMS under everything but the silence, so that the
    // pauses between phrases are quiet rather than digital silence, as in a recording.
    Rng room{0x9E3779B97F4A7C15ull};
    double hum = 0;
    std::vector<float> out(2 * n);
    for (size_t k = 0; k < 2 * n; ++k) {
        const size_t i = k / 2;
        hum += 0.3 * (room.next() - hum);
        const double floor = i >= at(5.0) && i < at(5.5) ? 0.0 : 0.0016 * hum;
        out[k] = static_cast<float>(std::max(-1.0, std::min(1.0, raw[k] + floor)));
    }
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(argv[1], SFM_WRITE, &info);
    if (!f) {
        std::fprintf(stderr, "quelvane_sample: %s: %s\n", argv[1], sf_strerror(nullptr));
        return 2;
    }
    // libsndfile rounds float to 16 bits here; the piece is the same on every run.
    sf_command(f, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_writef_float(f, out.data(), static_cast<sf_count_t>(n));
    if (sf_close(f) != 0) {
        std::fprintf(stderr, "quelvane_sample: %s: write failed\n", argv[1]);
        return 2;
    }
    return 0;
}
