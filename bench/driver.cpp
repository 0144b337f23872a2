// SPDX-License-Identifier: MIT
// A small, deterministic driver for instruction counts and the no-system-call check.
// It runs one kernel alone, or the whole chain, over successive frames of the
// programme-like signal at 48000 Hz, with the state carried as in the engine:
//
//   zq_bench_driver WHAT [FRAMES [FL [CLARITY [MODE]]]] [--strict] [--input FILE]
//
// --input takes the programme from a file written by zq_bench_wav instead of making
// it (cross builds under qemu count instructions faster that way).
// WHAT is chain, chain_gated (the programme gated four times a second, so that the
// compressors' gains never rest), chain_master (a loud master, tests/test_signals.h), lowcut,
// harmonics, peak_env, peak_smooth, rms_meter or rms_smooth. The processing loop lives in run_*()
// functions; bench/callgrind counts what runs inside the exported entry points. With --strict the
// process enters the kernel's strict seccomp mode right before processing, where any system call
// other than read, write and exit kills it: finishing with "ok" proves that processing made none
// (no allocation from the system, no clock, no file).
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../tests/test_signals.h"
#include "engine.h"
#include "peak_params.h"
#include "volumeControl_fixed.h"

namespace {

struct Setup {
    std::string what = "chain";
    int frames = 2000;
    int fl = 960;
    int clarity = 6;
    int mode = 2;
    bool strict = false;
    std::string input;
};

// The first `pairs` interleaved pairs of a zq_bench_wav file (its 44-byte header
// skipped), or empty. The whole file is read whatever the count, so that the reading
// costs the same for every number of frames.
std::vector<int16_t> read_programme(const std::string& path, size_t pairs) {
    std::vector<int16_t> v;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return v;
    unsigned char header[44];
    if (std::fread(header, 1, sizeof header, f) == sizeof header) {
        int16_t block[4096];
        size_t got;
        while ((got = std::fread(block, sizeof(int16_t), 4096, f)) > 0) {
            v.insert(v.end(), block, block + got);
        }
    }
    std::fclose(f);
    if (v.size() < 2 * pairs) {
        v.clear();
    } else {
        v.resize(2 * pairs);
    }
    return v;
}

std::vector<int16_t> g_in, g_out, g_work;
std::vector<int32_t> g_targets;
volatile int32_t g_sink;

int16_t normalized(int fl) {
    const int n = 32768 / (fl / 2);
    return static_cast<int16_t>(n > 32767 ? 32767 : n);
}

// Interleaved programme frames rearranged for the mode (mono: left channel only).
void build_input(const Setup& s) {
    const size_t pairs = static_cast<size_t>(s.frames) * static_cast<size_t>(s.fl / 2);
    const std::vector<int16_t> p =
        !s.input.empty()           ? read_programme(s.input, pairs)
        : s.what == "chain_gated"  ? zq_signals::Programme::make_gated(pairs)
        : s.what == "chain_master" ? zq_signals::Programme::make_master(pairs)
                                   : zq_signals::Programme::make(pairs);
    if (p.size() != 2 * pairs) {
        std::fprintf(stderr, "zq_bench_driver: cannot read %zu pairs from %s\n", pairs,
                     s.input.c_str());
        std::exit(1);
    }
    const size_t ppf = static_cast<size_t>(s.fl / 2);
    if (s.mode == 1) {
        g_in.resize(pairs);
        for (size_t i = 0; i < pairs; ++i) g_in[i] = p[2 * i];
    } else if (s.mode == 3) {
        g_in.resize(2 * pairs);
        for (size_t f = 0; f < static_cast<size_t>(s.frames); ++f) {
            for (size_t i = 0; i < ppf; ++i) {
                g_in[2 * f * ppf + i] = p[2 * (f * ppf + i)];
                g_in[2 * f * ppf + ppf + i] = p[2 * (f * ppf + i) + 1];
            }
        }
    } else {
        g_in = p;
    }
}

__attribute__((noinline)) void run_chain(const Setup& s) {
    const size_t step = s.mode == 1 ? static_cast<size_t>(s.fl / 2) : static_cast<size_t>(s.fl);
    for (int f = 0; f < s.frames; ++f) {
        ZandrelQVInOutConfig(g_in.data() + static_cast<size_t>(f) * step, g_out.data());
        ZandrelQVExe();
    }
}

// The in-place kernels work on a copy of each frame, so every call sees programme
// material; the copy is outside the counted entry points.
__attribute__((noinline)) void run_kernel(const Setup& s) {
    const size_t fl = static_cast<size_t>(s.fl);
    sEqBuffer_fixed history[2][8] = {};
    const int16_t* row = LowCutTable[0][0];
    const sEqFilterCoefficients_fixed c{row[0], row[1], row[2], row[3], row[4]};
    sCompParameter p = peak_params(s.fl);
    int32_t rms_gain = 0;
    const int16_t norm = normalized(s.fl);
    for (int f = 0; f < s.frames; ++f) {
        int16_t* b = g_work.data();
        std::memcpy(b, g_in.data() + static_cast<size_t>(f) * fl, sizeof(int16_t) * fl);
        const int32_t t =
            g_targets.empty() ? 0 : g_targets[static_cast<size_t>(f) % g_targets.size()];
        if (s.what == "lowcut") {
            iir_fixed2_QV(b, history, &c, 0, s.fl);
        } else if (s.what == "harmonics") {
            addHarmonicsFrm(b, s.fl, 8192);
        } else if (s.what == "peak_env") {
            g_sink = searchPeakCompGain_QV(b, s.fl, &p.env, p.spEnvBasedDRCCurve, p.attEnvDetFactor,
                                           p.decEnvDetFactor);
        } else if (s.what == "peak_smooth") {
            SimplifiedDRC_LinEnvBasedFrameByFrame2_QV(b, s.fl, t, p.attCompGainFactor,
                                                      p.decCompGainFactor, &p.l_gain, 0x7fff);
        } else if (s.what == "rms_meter") {
            g_sink = searchRMSGain(b, s.fl, norm, zq::gReferenceLogVal_sRMS, 1, -6, zq::table_sRMS);
        } else if (s.what == "rms_smooth") {
            SimplifiedComp_RmsPowerBasedFrameByFrame2(b, s.fl, t, 271, 68, &rms_gain, 0x7fff);
        }
    }
}

bool known(const std::string& w) {
    for (const char* k : {"chain", "chain_gated", "chain_master", "lowcut", "harmonics", "peak_env",
                          "peak_smooth", "rms_meter", "rms_smooth"}) {
        if (w == k) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    Setup s;
    std::vector<std::string> pos;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0) {
            s.strict = true;
        } else if (std::strcmp(argv[i], "--input") == 0 && i + 1 < argc) {
            s.input = argv[++i];
        } else {
            pos.emplace_back(argv[i]);
        }
    }
    if (!pos.empty()) s.what = pos[0];
    if (pos.size() > 1) s.frames = std::atoi(pos[1].c_str());
    if (pos.size() > 2) s.fl = std::atoi(pos[2].c_str());
    if (pos.size() > 3) s.clarity = std::atoi(pos[3].c_str());
    if (pos.size() > 4) s.mode = std::atoi(pos[4].c_str());
    if (!known(s.what) || s.frames < 1 || s.fl < 2 || s.fl > 8192 || (s.fl & 1) != 0 ||
        s.clarity < 0 || s.clarity > 6 || s.mode < 1 || s.mode > 3) {
        std::fprintf(
            stderr,
            "usage: zq_bench_driver chain|chain_gated|lowcut|harmonics|peak_env|peak_smooth|"
            "rms_meter|rms_smooth [FRAMES [FL(even, 2..8192) [CLARITY [MODE]]]] "
            "[--strict] [--input FILE]\n");
        return 1;
    }
    const bool chain = s.what == "chain" || s.what == "chain_gated" || s.what == "chain_master";
    if (!chain) s.mode = 2;
    build_input(s);
    g_out.assign(static_cast<size_t>(s.fl), 0);
    g_work.assign(8194, 0);
    if (chain) {
        ZandrelQVInit();
        ZandrelQVConfigAll(g_in.data(), g_out.data(), 0, static_cast<int16_t>(s.fl),
                           static_cast<int16_t>(s.mode), 0, 6, static_cast<int16_t>(s.clarity));
    } else if (s.what == "peak_smooth" || s.what == "rms_smooth") {
        // Per-frame targets as the level kernels give them, for the smoothers.
        sCompParameter p = peak_params(s.fl);
        const size_t fl = static_cast<size_t>(s.fl);
        // From the first 64 frames at most, then cycled: the setup's cost stays the same
        // whatever the number of frames, so that counts over two lengths cancel it.
        for (int f = 0; f < s.frames && f < 64; ++f) {
            const int16_t* b = g_in.data() + static_cast<size_t>(f) * fl;
            g_targets.push_back(s.what == "rms_smooth"
                                    ? searchRMSGain(b, s.fl, normalized(s.fl),
                                                    zq::gReferenceLogVal_sRMS, 1, -6,
                                                    zq::table_sRMS)
                                    : searchPeakCompGain_QV(b, s.fl, &p.env, p.spEnvBasedDRCCurve,
                                                            p.attEnvDetFactor, p.decEnvDetFactor));
        }
    }
    const long pairs = static_cast<long>(s.frames) * (s.fl / 2);
    char line[160];
    const int len =
        std::snprintf(line, sizeof line, "%s frames=%d fl=%d clarity=%d mode=%d pairs=%ld\n",
                      s.what.c_str(), s.frames, s.fl, s.clarity, s.mode, pairs);
    if (write(1, line, static_cast<size_t>(len)) < 0) return 1;

    if (s.strict && prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
        std::perror("prctl(PR_SET_SECCOMP)");
        return 1;
    }
    if (chain) {
        run_chain(s);
    } else {
        run_kernel(s);
    }
    if (s.strict) {
        // Only read, write and exit are allowed now; exit_group (what _exit uses) is not.
        static const char kOk[] = "strict: ok, no system call during processing\n";
        if (write(1, kOk, sizeof kOk - 1) < 0) syscall(SYS_exit, 1);
        syscall(SYS_exit, 0);
    }
    return 0;
}
