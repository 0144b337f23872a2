// SPDX-License-Identifier: MIT
// Prints the data behind the documentation's pictures, computed by the engine's own
// tables and kernels (no copies): the 18 peak-compressor curves as input level against
// output level, the low-cut responses for every rate and level as measured by running
// the filter on steady tones, the clarity waveshaper's transfer curves, and the step
// responses of both compressors' gain smoothing at 48000 and 8000 Hz.
//
//   zq_curves DIR   writes DIR/gain_curves.tsv, lowcut.tsv, clarity.tsv, smoothing.tsv
//
// Every figure is printed with fixed precision so the files are identical on every build;
// a test regenerates them and compares with the copies committed in docs/curves/.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "engine.h"
#include "quelvane_host.h"
#include "volumeControl_fixed.h"
#include "zandrel_quelvane.h"

namespace {

// The rate of a sample-rate index, in Hz: the host layer's list.
int rate_hz(int index) { return qvh_rates(nullptr)[index]; }

FILE* open_out(const std::string& dir, const char* name) {
    const std::string path = dir + "/" + name;
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) std::fprintf(stderr, "zq_curves: cannot write %s\n", path.c_str());
    return f;
}

double db(double ratio) { return ratio > 0 ? 20.0 * std::log10(ratio) : -120.0; }

// Input level against output level: a steady magnitude with the envelope at rest on it
// gives the curve's interpolated gain for exactly that level, as the detector sees it.
void gain_curves(FILE* f) {
    std::fprintf(f, "input_dbfs");
    for (int g = -9; g <= 9; ++g) {
        if (g != 0) std::fprintf(f, "\tgain%+d", g);
    }
    std::fprintf(f, "\n");
    for (int tenth = -400; tenth <= 0; tenth += 5) {
        const double level = tenth / 10.0;
        const int m = static_cast<int>(std::lround(32767.0 * std::pow(10.0, level / 20.0)));
        std::fprintf(f, "%.1f", level);
        for (int g = -9; g <= 9; ++g) {
            if (g == 0) continue;
            const int16_t* curve =
                gEnvBasedDRCCurve_PeakComp_QV + 64 * zq::curve_for_gain(static_cast<int16_t>(g));
            int16_t pair[2] = {static_cast<int16_t>(m), static_cast<int16_t>(m)};
            int16_t env = static_cast<int16_t>(m);
            const int32_t word = searchPeakCompGain_QV(pair, 2, &env, curve, 1311, 2);
            const double gain = (word >> 16) / 2048.0;
            std::fprintf(f, "\t%.3f", db(m / 32768.0 * gain));
        }
        std::fprintf(f, "\n");
    }
}

// Magnitude response of each low-cut setting: a steady tone through the filter, the
// output's RMS over the last second against the input's.
void lowcut(FILE* f) {
    std::fprintf(f, "# rate_hz\tcutoff_hz\tfreq_hz\tgain_db\n");
    std::vector<int16_t> buf;
    for (int r = 0; r < zq::kRates; ++r) {
        const int rate = rate_hz(r);
        const int pairs = rate * 3 / 2;  // 1.5 s: 0.5 s to settle, 1 s measured
        buf.resize(static_cast<size_t>(2 * pairs));
        for (int level = 0; level < zq::kLowCutLevels; ++level) {
            sEqFilterCoefficients_fixed c{};
            const int16_t* row = LowCutTable[r][level];
            c.b0 = row[0], c.b1 = row[1], c.b2 = row[2], c.a1 = row[3], c.a2 = row[4];
            for (int step = 0; step <= 48; ++step) {
                const double freq = 20.0 * std::pow(2.0, step / 8.0);  // 20 Hz .. 1280 Hz
                if (freq >= rate / 2.0) break;
                sEqBuffer_fixed hist[2][8] = {};
                double in_sq = 0, out_sq = 0;
                const double w = 2.0 * M_PI * freq / rate;
                for (int i = 0; i < pairs; ++i) {
                    const auto x = static_cast<int16_t>(std::lround(8192.0 * std::sin(w * i)));
                    buf[static_cast<size_t>(2 * i)] = buf[static_cast<size_t>(2 * i + 1)] = x;
                    if (i >= rate / 2) in_sq += static_cast<double>(x) * x;
                }
                // The filter takes at most 8192 samples per call, as the engine's frames do.
                for (int i = 0; i < pairs; i += 480) {
                    const int n = pairs - i < 480 ? pairs - i : 480;
                    iir_fixed2_QV(buf.data() + 2 * i, hist, &c, 0, 2 * n);
                }
                for (int i = rate / 2; i < pairs; ++i) {
                    const double y = buf[static_cast<size_t>(2 * i)];
                    out_sq += y * y;
                }
                std::fprintf(f, "%d\t%d\t%.2f\t%.3f\n", rate, 200 + 50 * level, freq,
                             db(std::sqrt(out_sq / in_sq)));
            }
        }
    }
}

// Transfer curve of the waveshaper at every clarity level: a ramp over the whole sample
// range through the kernel with the level's mix factor.
void clarity(FILE* f) {
    std::fprintf(f, "input");
    for (int level = 1; level <= zq::kClarityLevels; ++level) std::fprintf(f, "\tclarity%d", level);
    std::fprintf(f, "\n");
    for (int x = -32768; x <= 32767; x += 512) {
        std::fprintf(f, "%.5f", x / 32768.0);
        for (int level = 1; level <= zq::kClarityLevels; ++level) {
            int16_t pair[2] = {static_cast<int16_t>(x), static_cast<int16_t>(x)};
            addHarmonicsFrm(pair, 2, zq::ClarityLevel_tab[level - 1]);
            std::fprintf(f, "\t%.5f", pair[0] / 32768.0);
        }
        std::fprintf(f, "\n");
    }
}

// Both smoothers share one law and differ in the gain's format: the peak word's high half
// is Q11 (2048 = 0 dB), the RMS word's Q15 (32767 = 0 dB).
using Smoother = int32_t (*)(int16_t*, int, int, int, int, int32_t*, int);

void trace(FILE* f, const char* name, Smoother smooth, int rate, const zq::RateFactors& k,
           int32_t gain, const int32_t (&targets)[2], double unity) {
    const int pairs = rate / 20;  // 50 ms per step
    for (int s = 0; s < 2; ++s) {
        for (int i = 0; i < pairs; ++i) {
            int16_t pair[2] = {0, 0};
            smooth(pair, 2, targets[s], k.att_gain, k.dec_gain, &gain, 0x7fff);
            if (i % 4 == 0)
                std::fprintf(f, "%s\t%d\t%.3f\t%.3f\n", name, rate, 1000.0 * (s * pairs + i) / rate,
                             db((gain >> 16) / unity));
        }
    }
}

// The smoothed gain word pair by pair after a step of the target: the peak compressor
// from 0 dB up to +6 dB and back down to -9 dB, the RMS compressor from 0 dB down to
// -6 dB and back up.
void smoothing(FILE* f) {
    std::fprintf(f, "# compressor\trate_hz\ttime_ms\tgain_db\n");
    for (int r : {0, 7}) {
        const zq::RateFactors& k = zq::kRateFactors[r];
        trace(f, "peak", SimplifiedDRC_LinEnvBasedFrameByFrame2_QV, rate_hz(r), k, 2048 << 16,
              {2 * 4086 * 32767, 2 * 727 * 32767}, 2048.0);
        trace(f, "rms", SimplifiedComp_RmsPowerBasedFrameByFrame2, rate_hz(r), k, 0x7FFF0000,
              {0x40000000, 0x7FFF0000}, 32767.0);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: zq_curves DIR\n");
        return 1;
    }
    const std::string dir = argv[1];
    struct Job {
        const char* name;
        void (*write)(FILE*);
    } jobs[] = {{"gain_curves.tsv", gain_curves},
                {"lowcut.tsv", lowcut},
                {"clarity.tsv", clarity},
                {"smoothing.tsv", smoothing}};
    for (const Job& j : jobs) {
        FILE* f = open_out(dir, j.name);
        if (!f) return 1;
        j.write(f);
        if (std::fclose(f) != 0) return 1;
    }
    return 0;
}
