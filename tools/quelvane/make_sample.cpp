// SPDX-License-Identifier: MIT
// quelvane_sample: writes the built-in demonstration piece, a 15 s stereo programme
// synthesised from a fixed seed so every checkout makes the same file. Each part shows one
// thing the engine does:
//   0-4 s    quiet spoken-word like passage (voiced syllables on a gliding pitch with
//            breath noise) at -30 dBFS RMS: boosted by the peak compressor;
//   4-5 s    digital silence, exact zeros, which stay exact zeros;
//   5-10 s   a band (bass, chords, kick, snare, hi-hat) in crescendo up to peaks at full
//            scale: the ceiling pulls the boost down from +6 dB to about +3 dB;
//   10-14 s  a loud, dense passage (saw chords and steady noise driven into soft clipping,
//            peaks at -0.3 dBFS, RMS a few dB below): the ceiling holds the gain at
//            -0.5 dB and the RMS compressor takes up to 2.4 dB more;
//   14-15 s  digital silence again.
// Usage: quelvane_sample OUTPUT.wav [RATE]
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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
    // An option is never taken for the output's name (`--help` would become a file).
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        const bool help =
            argc == 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0);
        std::fprintf(help ? stdout : stderr,
                     "usage: quelvane_sample OUTPUT.wav [RATE]\n"
                     "Writes the 15 s demonstration piece (default 48000 Hz).\n");
        return help ? 0 : 1;
    }
    int rate = argc > 2 ? std::atoi(argv[2]) : 48000;
    if (rate < 8000 || rate > 192000) {
        std::fprintf(stderr, "quelvane_sample: rate must be 8000..192000\n");
        return 1;
    }
    const double fs = rate;
    const auto at = [&](double seconds) { return static_cast<size_t>(seconds * fs); };
    const size_t n = at(15.0);
    std::vector<double> raw(2 * n, 0.0);
    Rng rng;
    Resonator f1, f2, f3;
    double phase = 0, lp = 0, drive_lp = 0;
    const double vowels[4][3] = {
        {730, 1090, 2440}, {270, 2290, 3010}, {530, 1840, 2480}, {300, 870, 2240}};
    const double roots[4] = {55.0, 43.65, 65.41, 49.0};
    for (size_t i = 0; i < n; ++i) {
        double t = static_cast<double>(i) / fs;
        double l = 0, r = 0;
        if (t < 4.0) {
            // Speech-like: 4 syllables a second, pitch gliding around 140 Hz.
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
        } else if (t >= 5.0 && t < 10.0) {
            // Band: 120 bpm, a crescendo of 18 dB over 3.5 s, then held (scaled below so
            // its loudest hits reach full scale).
            double tb = t - 5.0;
            double beat = std::fmod(tb * 2.0, 1.0);
            int bar_beat = static_cast<int>(tb * 2.0) % 4;
            double level = std::pow(10.0, std::min(0.0, -18.0 + 18.0 * tb / 3.5) / 20.0);
            double root = roots[static_cast<int>(tb / 2.0) % 4];
            double bass = std::sin(2 * kPi * 2 * root * tb) * (0.6 + 0.4 * std::exp(-beat * 4));
            double chord = 0;
            for (double ratio : {2.0, 2.5198, 2.9966, 4.0}) {
                chord += std::sin(2 * kPi * root * ratio * 2 * tb + ratio);
            }
            chord *= 0.12;
            double kick = (bar_beat % 2 == 0)
                              ? std::sin(2 * kPi * (50 + 90 * std::exp(-beat * 30)) * beat * 0.5) *
                                    std::exp(-beat * 12)
                              : 0.0;
            double noise = rng.next();
            lp += 0.25 * (noise - lp);
            double snare = (bar_beat % 2 == 1) ? (noise - 0.5 * lp) * std::exp(-beat * 18) : 0.0;
            double hat = (noise - lp) * std::exp(-std::fmod(tb * 4.0, 1.0) * 40) * 0.3;
            double body = 0.4 * bass + 2.0 * chord;
            l = level * (2.5 * body + 0.8 * kick + 0.8 * snare + 0.6 * hat);
            r = level * (2.5 * body + 0.8 * kick + 0.6 * snare + 0.3 * hat);
        } else if (t >= 10.0 && t < 14.0) {
            // Dense: a saw-tooth chord (eight harmonics a note) an octave above the low
            // cut, with steady noise, driven into soft clipping: a square-like wave with
            // no pauses, whose RMS level stays within a few dB of its peak.
            double tb = t - 10.0;
            double root = roots[static_cast<int>(tb) % 4];
            double saw_l = 0, saw_r = 0;
            for (double ratio : {8.0, 10.0794, 11.9864}) {
                for (int h = 1; h <= 8; ++h) {
                    saw_l += std::sin(2 * kPi * root * ratio * h * tb + ratio * h) / h;
                    saw_r += std::sin(2 * kPi * root * ratio * h * tb + 1.3 * ratio * h) / h;
                }
            }
            double noise = rng.next();
            drive_lp += 0.5 * (noise - drive_lp);
            l = std::tanh(5.0 * saw_l + 0.5 * (noise - drive_lp));
            r = std::tanh(5.0 * saw_r - 0.5 * (noise - drive_lp));
        }
        // 4-5 s and 14-15 s stay exact zeros.
        raw[2 * i] = l;
        raw[2 * i + 1] = r;
    }
    auto rms = [&](size_t a, size_t b) {
        double e = 0;
        for (size_t k = 2 * a; k < 2 * b; ++k) e += raw[k] * raw[k];
        return std::sqrt(e / static_cast<double>(2 * (b - a)));
    };
    auto peak = [&](size_t a, size_t b) {
        double p = 0;
        for (size_t k = 2 * a; k < 2 * b; ++k) p = std::max(p, std::fabs(raw[k]));
        return p;
    };
    const double speech_gain = std::pow(10.0, -30.0 / 20.0) / rms(0, at(4.0));
    const double band_gain = 1.0 / peak(at(5.0), at(10.0));
    const double dense_gain = std::pow(10.0, -0.3 / 20.0) / peak(at(10.0), at(14.0));
    std::vector<float> out(2 * n);
    for (size_t k = 0; k < 2 * n; ++k) {
        const size_t i = k / 2;
        const double g = i < at(4.0) ? speech_gain : i < at(10.0) ? band_gain : dense_gain;
        out[k] = static_cast<float>(std::max(-1.0, std::min(1.0, raw[k] * g)));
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
