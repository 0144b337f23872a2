// SPDX-License-Identifier: MIT
// quelvane_sample: writes the built-in demonstration piece, a 12 s stereo programme
// synthesised from a fixed seed so every checkout makes the same file: a quiet spoken-word
// like passage (voiced syllables on a gliding pitch with breath noise), then a band
// (bass, chords, kick, snare, hi-hat) that starts soft and ends loud with sharp peaks.
// Usage: quelvane_sample OUTPUT.wav [RATE]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <sndfile.h>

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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quelvane_sample OUTPUT.wav [RATE]\n");
        return 1;
    }
    int rate = argc > 2 ? std::atoi(argv[2]) : 48000;
    if (rate < 8000 || rate > 192000) {
        std::fprintf(stderr, "quelvane_sample: rate must be 8000..192000\n");
        return 1;
    }
    const double fs = rate;
    const size_t n = static_cast<size_t>(12 * rate);
    std::vector<float> out(2 * n);
    std::vector<double> raw(2 * n);
    Rng rng;
    Resonator f1, f2, f3;
    double phase = 0, lp = 0;
    const double vowels[4][3] = {{730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480},
                                 {300, 870, 2240}};
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / fs;
        double l = 0, r = 0;
        if (t < 5.0) {
            // Speech-like: 4 syllables a second, pitch gliding around 140 Hz, -30 dBFS-ish.
            double syl = std::fmod(t * 4.0, 1.0);
            int v = static_cast<int>(t * 4.0) % 4;
            if (i % 256 == 0) {
                f1.set(vowels[v][0], 80, fs);
                f2.set(vowels[v][1], 100, fs);
                f3.set(vowels[v][2], 120, fs);
            }
            double env = syl < 0.7 ? std::sin(kPi * syl / 0.7) : 0.0;
            double f0 = 140 + 25 * std::sin(2 * kPi * 0.7 * t);
            phase += f0 / fs;
            if (phase >= 1) phase -= 1;
            double pulse = phase < 0.05 ? 1.0 : 0.0;
            double src = pulse * env + 0.02 * rng.next() * env;
            double s = f1.run(src) + 0.7 * f2.run(src) + 0.4 * f3.run(src);
            l = s;
            r = 0.9 * s;
        } else {
            // Band: 120 bpm, a crescendo of 18 dB (applied below, after normalising).
            double tb = t - 5.0;
            double beat = std::fmod(tb * 2.0, 1.0);
            int bar_beat = static_cast<int>(tb * 2.0) % 4;
            double level = std::pow(10.0, (-18.0 + 18.0 * tb / 7.0) / 20.0);
            const double roots[4] = {55.0, 43.65, 65.41, 49.0};
            double root = roots[static_cast<int>(tb / 2.0) % 4];
            double bass = std::sin(2 * kPi * 2 * root * tb) * (0.6 + 0.4 * std::exp(-beat * 4));
            double chord = 0;
            for (double ratio : {2.0, 2.5198, 2.9966, 4.0}) {
                chord += std::sin(2 * kPi * root * ratio * 2 * tb + ratio);
            }
            chord *= 0.12;
            double kick = (bar_beat % 2 == 0) ? std::sin(2 * kPi * (50 + 90 * std::exp(-beat * 30)) *
                                                         beat * 0.5) * std::exp(-beat * 12)
                                              : 0.0;
            double noise = rng.next();
            lp += 0.25 * (noise - lp);
            double snare = (bar_beat % 2 == 1) ? (noise - 0.5 * lp) * std::exp(-beat * 18) : 0.0;
            double hat = (noise - lp) * std::exp(-std::fmod(tb * 4.0, 1.0) * 40) * 0.3;
            double body = 0.4 * bass + 2.0 * chord;
            l = level * (body + 0.8 * kick + 0.5 * snare + 0.6 * hat);
            r = level * (body + 0.8 * kick + 0.4 * snare + 0.3 * hat);
        }
        raw[2 * i] = l;
        raw[2 * i + 1] = r;
    }
    // Scale each section to its RMS: speech at -30 dBFS, the band's loud end near -16 dBFS.
    const size_t split = static_cast<size_t>(5 * rate);
    auto rms = [&](size_t a, size_t b) {
        double e = 0;
        for (size_t k = 2 * a; k < 2 * b; ++k) e += raw[k] * raw[k];
        return std::sqrt(e / static_cast<double>(2 * (b - a)));
    };
    const double speech_gain = std::pow(10.0, -30.0 / 20.0) / rms(0, split);
    const double band_gain = std::pow(10.0, -16.0 / 20.0) / rms(n - static_cast<size_t>(rate), n);
    for (size_t k = 0; k < 2 * n; ++k) {
        double v = raw[k] * (k < 2 * split ? speech_gain : band_gain);
        out[k] = static_cast<float>(std::max(-1.0, std::min(1.0, v)));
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
