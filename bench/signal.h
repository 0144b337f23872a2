// SPDX-License-Identifier: MIT
// A deterministic, programme-like stereo test signal for the benchmarks: a bass line
// below the low cut, harmonic-rich chords with note envelopes, drum transients, hi-hat
// noise and a slow rise and fall of the section level between about -30 and -3 dBFS,
// so that the filter, the enhancer and both compressors all do real work (the silence
// test never short-cuts a frame, and the gains keep moving). Generated in double
// precision; only the benchmarks and the comparison use it, never the engine.
#ifndef ZQ_BENCH_SIGNAL_H
#define ZQ_BENCH_SIGNAL_H

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zqbench {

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
    static constexpr double kPi = 3.14159265358979323846;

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

}  // namespace zqbench

#endif
