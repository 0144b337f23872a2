// SPDX-License-Identifier: MIT
// The test signals of the C++ tests and benchmarks, deterministic, generated in double
// precision, never by the engine; a new test takes the one that fits its purpose. Each
// keeps the exact samples it was written with: counters and figures are pinned on them
// and bench/README.md's figures were measured on Programme.
//   Programme           music-like stereo for the benchmarks (bench/, web/bench/, the
//                       LV2 benchmark); bench/README.md's figures are measured on it
//   test_signal         tones and noise with a level step, any channel count (the tool's
//                       end-to-end tests)
//   programme           tones under a moving level, bursts and digital silence, any
//                       channel count (the host layer's tests)
//   drifting_programme  drifting tones, low-passed noise and kicks up to a peak, with
//                       gaps (the debug arithmetic's counters over long runs)
//   chord_programme     chords, bass and beat noise as planar floats on exact 16-bit
//                       values (the LV2 plugin's tests)
#ifndef ZQ_TESTS_TEST_SIGNALS_H
#define ZQ_TESTS_TEST_SIGNALS_H

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace zq_signals {

constexpr double kPi = 3.14159265358979323846;

// A deterministic, programme-like stereo test signal for the benchmarks: a bass line
// below the low cut, harmonic-rich chords with note envelopes, drum transients, hi-hat
// noise and a slow rise and fall of the section level between about -30 and -3 dBFS,
// so that the filter, the enhancer and both compressors all do real work (the silence
// test never short-cuts a frame, and the gains keep moving).
class Programme {
public:
    // With `loud` the section level stays at its loudest (-3 dBFS) instead of rising
    // and falling over 40 s.
    explicit Programme(double rate = 48000.0, bool loud = false) : rate_(rate), loud_(loud) {}

    // Next stereo pair, 16-bit, interleaved into out[0] (left) and out[1] (right).
    void next(int16_t* out) {
        const double t = static_cast<double>(n_) / rate_;
        const double beat = 0.25;  // 120 bpm eighth notes
        const long step = static_cast<long>(t / beat);
        const double in_step = t - static_cast<double>(step) * beat;
        if (step != last_step_) {
            last_step_ = step;
            // A new chord every eight steps, a new bass note every four.
            static const double kRoots[8] = {220.0, 246.9, 196.0, 261.6,
                                             174.6, 220.0, 293.7, 164.8};
            root_ = kRoots[(step / 8) % 8];
            bass_ = root_ / 4.0 * ((step / 4) % 2 ? 1.5 : 1.0);
            kick_ = (step % 4) == 0;
            snare_ = (step % 4) == 2;
        }
        // Section level: a 40 s cycle from quiet to loud and back, with a 7 s wobble.
        const double cycle = 0.5 - 0.5 * std::cos(2.0 * kPi * t / 40.0);
        const double db = loud_ ? -3.0 : -30.0 + 27.0 * cycle + 2.0 * std::sin(2.0 * kPi * t / 7.0);
        const double level = std::pow(10.0, db / 20.0);

        const double note_env = std::exp(-in_step * 6.0) * 0.7 + 0.3;
        double chord_l = 0.0, chord_r = 0.0;
        static const double kIntervals[3] = {1.0, 1.2599, 1.4983};  // major triad
        for (int v = 0; v < 3; ++v) {
            const double f = root_ * kIntervals[v];
            double tone = 0.0;
            for (int k = 1; k <= 5; ++k) {
                tone += std::sin(2.0 * kPi * f * k * t + 0.7 * v * k) / static_cast<double>(k);
            }
            const double pan = 0.3 + 0.2 * v;
            chord_l += tone * (1.0 - pan) * note_env;
            chord_r += tone * pan * note_env;
        }
        const double bass = std::sin(2.0 * kPi * bass_ * t) * 0.8;
        const double noise_a = noise(), noise_b = noise();
        const double kick =
            kick_ ? std::sin(2.0 * kPi * (60.0 + 90.0 * std::exp(-in_step * 30.0)) * in_step) *
                        std::exp(-in_step * 12.0) * 1.6
                  : 0.0;
        const double snare = snare_
                                 ? (noise_a * 0.8 + std::sin(2.0 * kPi * 190.0 * in_step) * 0.4) *
                                       std::exp(-in_step * 20.0) * 1.4
                                 : 0.0;
        const double hat = noise_b * std::exp(-std::fmod(in_step, beat / 2.0) * 60.0) * 0.15;

        const double common = bass + kick + snare;
        const double l = level * (0.45 * chord_l + common + hat);
        const double r = level * (0.45 * chord_r + common - 0.6 * hat);
        out[0] = to16(l * 0.4);
        out[1] = to16(r * 0.4);
        ++n_;
    }

    // `pairs` stereo pairs from the start of the programme, interleaved.
    static std::vector<int16_t> make(size_t pairs, double rate = 48000.0, bool loud = false) {
        Programme p(rate, loud);
        std::vector<int16_t> v(2 * pairs);
        for (size_t i = 0; i < pairs; ++i) p.next(&v[2 * i]);
        return v;
    }

    // The programme at its loudest, gated down by 26 dB four times a second, so that
    // both compressors' targets change from frame to frame and their gains seldom come
    // to rest: the worst case of the smoothers.
    static std::vector<int16_t> make_gated(size_t pairs, double rate = 48000.0) {
        std::vector<int16_t> v = make(pairs, rate, true);
        const size_t half = static_cast<size_t>(rate / 8.0);
        for (size_t i = 0; i < pairs; ++i) {
            if ((i / half) % 2 == 1) {
                for (int c = 0; c < 2; ++c) {
                    v[2 * i + static_cast<size_t>(c)] = to16(
                        static_cast<double>(v[2 * i + static_cast<size_t>(c)]) * 0.05 / 32768.0);
                }
            }
        }
        return v;
    }

    // A loud master: the programme at its loudest driven 12 dB harder into a soft
    // limiter (tanh) that holds peaks just under full scale, so the envelope stays high,
    // the peak compressor works on every frame and the RMS compressor sits above its
    // threshold, with both gains moving on nearly every pair.
    static std::vector<int16_t> make_master(size_t pairs, double rate = 48000.0) {
        std::vector<int16_t> v = make(pairs, rate, true);
        for (int16_t& s : v) s = to16(0.97 * std::tanh(4.0 * static_cast<double>(s) / 32768.0));
        return v;
    }

private:
    double noise() {
        state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<double>(static_cast<int64_t>(state_ >> 11) - (int64_t{1} << 52)) /
               static_cast<double>(int64_t{1} << 52);
    }
    static int16_t to16(double v) {
        const double s = std::floor(v * 32768.0 + 0.5);
        return static_cast<int16_t>(s > 32767.0 ? 32767.0 : (s < -32768.0 ? -32768.0 : s));
    }

    double rate_;
    bool loud_;
    uint64_t n_ = 0;
    uint64_t state_ = 0x2545F4914F6CDD1Dull;
    long last_step_ = -1;
    double root_ = 220.0, bass_ = 55.0;
    bool kick_ = false, snare_ = false;
};

// Seeded programme-like test signal: tones, noise and a level step, interleaved.
inline std::vector<int16_t> test_signal(int rate, int channels, size_t frames, uint32_t seed) {
    std::vector<int16_t> s(frames * static_cast<size_t>(channels));
    uint32_t x = seed * 2654435761u + 1u;
    for (size_t i = 0; i < frames; ++i) {
        double t = static_cast<double>(i) / rate;
        // A quiet first half and a loud second one, so both curves' regions are used.
        double level = i < frames / 2 ? 0.05 : 0.6;
        for (int c = 0; c < channels; ++c) {
            x ^= x << 13;
            x ^= x >> 17;
            x ^= x << 5;
            double noise = (static_cast<double>(x) / 4294967296.0 - 0.5) * 0.3;
            double v = level * (std::sin(2 * kPi * (110.0 + 70.0 * c) * t) +
                                0.5 * std::sin(2 * kPi * 1234.0 * t) + noise);
            s[i * static_cast<size_t>(channels) + static_cast<size_t>(c)] =
                static_cast<int16_t>(std::lround(std::max(-1.0, std::min(1.0, v)) * 32767.0));
        }
    }
    return s;
}

// Tones with a moving level, some noise, a hard-driven burst and stretches of digital
// silence (the engine's gate), different per channel. Interleaved.
inline std::vector<int16_t> programme(size_t frames, int ch, int rate, uint32_t seed = 1) {
    std::vector<int16_t> v(frames * static_cast<size_t>(ch));
    uint32_t r = seed * 2654435761u + 12345u;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double env = 0.5 + 0.45 * std::sin(2 * kPi * 0.7 * t);
        const bool silent = (i / 2000) % 7 == 3;
        const bool loud = (i / 3000) % 5 == 2;
        for (int c = 0; c < ch; ++c) {
            r = r * 1664525u + 1013904223u;
            const double noise = (static_cast<double>(r >> 8) / 16777216.0 - 0.5) * 0.05;
            double x = env * (0.4 * std::sin(2 * kPi * (220.0 + 110 * c) * t) +
                              0.2 * std::sin(2 * kPi * 3100.0 * t)) +
                       noise;
            if (loud) x *= 3.0;
            if (silent) x = 0;
            double y = std::round(x * 32767.0);
            y = y > 32767 ? 32767 : (y < -32768 ? -32768 : y);
            v[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] = static_cast<int16_t>(y);
        }
    }
    return v;
}

// Seeded programme-like stereo signal: three drifting tones, low-passed noise and a few
// drum-like bursts under a slowly moving level, peaks at most `peak`, with stretches of
// digital silence. Interleaved L, R.
inline std::vector<int16_t> drifting_programme(size_t pairs, int rate_hz, double peak,
                                               uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    std::vector<int16_t> out(2 * pairs);
    const double two_pi = 6.283185307179586;
    double phase[3] = {0, 0, 0};
    const double base[3] = {110.0, 440.0, 2500.0};
    double lp_l = 0, lp_r = 0, burst = 0;
    for (size_t i = 0; i < pairs; ++i) {
        const double t = static_cast<double>(i) / rate_hz;
        // Level wanders over about 40 dB every few seconds; a silent gap every 7 s.
        const double level = std::pow(10.0, (-20.0 + 20.0 * std::sin(two_pi * t / 5.3)) / 20.0);
        const bool gap = std::fmod(t, 7.0) > 6.6;
        for (int k = 0; k < 3; ++k) {
            const double f = base[k] * (1.0 + 0.05 * std::sin(two_pi * t / (1.7 + k)));
            phase[k] += two_pi * f / rate_hz;
        }
        lp_l += 0.2 * (noise(rng) - lp_l);
        lp_r += 0.2 * (noise(rng) - lp_r);
        if (i % static_cast<size_t>(rate_hz / 2) == 0) burst = 1.0;
        burst *= 0.9995;
        const double kick = burst * std::sin(two_pi * 60.0 * t);
        const double l = 0.35 * std::sin(phase[0]) + 0.2 * std::sin(phase[1]) +
                         0.1 * std::sin(phase[2]) + 0.15 * lp_l + 0.2 * kick;
        const double r = 0.3 * std::sin(phase[0] + 0.5) + 0.25 * std::sin(phase[1] + 1.0) +
                         0.1 * std::sin(phase[2] + 2.0) + 0.15 * lp_r + 0.2 * kick;
        const double scale = gap ? 0.0 : peak * level;
        auto q = [&](double v) {
            double s = std::round(v * scale);
            if (s > peak) s = peak;
            if (s < -peak) s = -peak;
            return static_cast<int16_t>(s);
        };
        out[2 * i] = q(l);
        out[2 * i + 1] = q(r);
    }
    return out;
}

// Programme-like 16-bit material as planar floats (the LV2 tests): bass under the low cut, a
// three-note chord with note envelopes, a noise burst on every beat, and a level that moves between
// quiet and loud sections so the compressors work. Exact 16-bit values, so the float path reaches
// the engine without rounding.
inline std::vector<std::vector<float>> chord_programme(size_t frames, size_t channels, int32_t rate,
                                                       double level = 1.0,
                                                       double noise_level = 0.3) {
    std::vector<std::vector<float>> x(channels, std::vector<float>(frames));
    uint32_t noise = 0x12345u;
    const double fs = rate;
    for (size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / fs;
        const double section = 0.05 + 0.45 * (0.5 + 0.5 * std::sin(2 * kPi * 0.7 * t));
        const double beat = std::fmod(t, 0.25);
        const double env = std::exp(-beat * 12.0);
        noise = noise * 1664525u + 1013904223u;
        const double n =
            (static_cast<double>(noise >> 8) / 8388608.0 - 1.0) * std::exp(-beat * 60.0);
        for (size_t c = 0; c < channels; ++c) {
            const double detune = 1.0 + 0.003 * static_cast<double>(c);
            double v =
                0.5 * std::sin(2 * kPi * 70.0 * t) +
                env * (0.4 * std::sin(2 * kPi * 440.0 * detune * t) +
                       0.3 * std::sin(2 * kPi * 554.4 * t) + 0.25 * std::sin(2 * kPi * 659.3 * t)) +
                noise_level * n;
            v *= section * level;
            const double q = std::max(-32768.0, std::min(32767.0, std::round(v * 32768.0)));
            x[c][i] = static_cast<float>(q / 32768.0);
        }
    }
    return x;
}

}  // namespace zq_signals

#endif
