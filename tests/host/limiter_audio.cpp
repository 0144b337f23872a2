// SPDX-License-Identifier: MIT
// The limiter on real recordings: each file given is read, resampled to each engine
// rate given, quantised to 16 bits and run through two instances, the limiter off and
// on. libebur128 measures both outputs' true peak independently. Prints one row per
// file and rate (true peak before and after, sample peak after, deepest gain taken);
// fails when a sample exceeds the ceiling or the measured true peak lies more than
// 0.1 dB above it, or, where the engine went above the ceiling, more than 0.1 dB under.
//
// Usage: qvh_limiter_audio CEILING_DBTP RATE[,RATE...] FILE...
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <ebur128.h>
#include <sndfile.h>
#include <soxr.h>

#include "quelvane_host.h"

namespace {

struct Clip {
    int rate = 0, channels = 0;
    std::vector<float> x;  // interleaved
};

bool read_clip(const char* path, Clip* c) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) return false;
    c->rate = info.samplerate;
    c->channels = info.channels;
    c->x.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, c->x.data(), info.frames);
    c->x.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    sf_close(f);
    return got > 0 && (info.channels == 1 || info.channels == 2);
}

std::vector<float> resample(const Clip& c, int rate) {
    if (rate == c.rate) return c.x;
    const size_t frames = c.x.size() / static_cast<size_t>(c.channels);
    const size_t out_frames = static_cast<size_t>(static_cast<double>(frames) * rate / c.rate + 0.5);
    std::vector<float> y(out_frames * static_cast<size_t>(c.channels));
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    soxr_error_t e = soxr_oneshot(c.rate, rate, static_cast<unsigned>(c.channels), c.x.data(), frames,
                                  nullptr, y.data(), out_frames, &done, &io, &q, nullptr);
    if (e != nullptr) {
        std::fprintf(stderr, "soxr: %s\n", e);
        std::exit(2);
    }
    y.resize(done * static_cast<size_t>(c.channels));
    return y;
}

// The stream through one instance: N frames in, N frames out (latency dropped).
std::vector<int16_t> run(const qvh_settings& s, const std::vector<int16_t>& in, qvh_meters* m) {
    qvh::Engine e(s);
    if (e.error() != QVH_OK) {
        std::fprintf(stderr, "init: %s\n", qvh_strerror(e.error()));
        std::exit(2);
    }
    const size_t ch = static_cast<size_t>(s.channels), frames = in.size() / ch, L = e.latency();
    std::vector<int16_t> out(in.size() + L * ch);
    // Blocks of 1000 frames, as an audio host would send.
    for (size_t k = 0; k < frames; k += 1000) {
        const size_t n = frames - k < 1000 ? frames - k : 1000;
        if (e.process(&in[k * ch], &out[k * ch], n) != QVH_OK) std::exit(2);
    }
    if (e.flush(&out[frames * ch]) != static_cast<int64_t>(L)) std::exit(2);
    *m = e.meters();
    return std::vector<int16_t>(out.begin() + static_cast<long>(L * ch), out.end());
}

struct Peaks {
    double true_peak_db, sample_max;
};

Peaks measure(const std::vector<int16_t>& y, int rate, int ch) {
    ebur128_state* st = ebur128_init(static_cast<unsigned>(ch), static_cast<unsigned long>(rate),
                                     EBUR128_MODE_TRUE_PEAK);
    ebur128_add_frames_short(st, y.data(), y.size() / static_cast<size_t>(ch));
    double tp = 0;
    for (int c = 0; c < ch; ++c) {
        double v = 0;
        ebur128_true_peak(st, static_cast<unsigned>(c), &v);
        if (v > tp) tp = v;
    }
    ebur128_destroy(&st);
    int peak = 0;
    for (int16_t v : y) peak = std::abs(v) > peak ? std::abs(v) : peak;
    return {20 * std::log10(tp), static_cast<double>(peak)};
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s CEILING_DBTP RATE[,RATE...] FILE...\n", argv[0]);
        return 2;
    }
    const double ceiling = std::atof(argv[1]);
    std::vector<int> rates;
    for (char* p = argv[2]; *p;) {
        rates.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
    }
    // The largest 16-bit magnitude at or under the ceiling.
    const double ceil_lsb = std::floor(32768.0 * std::pow(10.0, ceiling / 20));
    int failures = 0;
    std::printf("%-28s %6s  %9s %9s %9s %9s  %s\n", "recording", "rate", "TP off", "TP on",
                "peak on", "gain", "verdict");
    for (int i = 3; i < argc; ++i) {
        Clip c;
        if (!read_clip(argv[i], &c)) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
        std::string name = argv[i];
        name = name.substr(name.find_last_of('/') + 1);
        for (int rate : rates) {
            const std::vector<float> xf = resample(c, rate);
            std::vector<int16_t> x(xf.size());
            qvh_f32_to_i16(xf.data(), x.data(), xf.size(), nullptr, nullptr);
            qvh_settings s;
            qvh_settings_default(&s);
            s.sample_rate = rate;
            s.channels = c.channels;
            s.limiter_ceiling_dbtp = static_cast<float>(ceiling);
            qvh_meters m_off, m_on;
            const auto off = run(s, x, &m_off);
            s.limiter = 1;
            const auto on = run(s, x, &m_on);
            const Peaks p_off = measure(off, rate, c.channels), p_on = measure(on, rate, c.channels);
            const double peak_on_db = 20 * std::log10(p_on.sample_max / 32768.0);
            bool ok = p_on.sample_max <= ceil_lsb && p_on.true_peak_db <= ceiling + 0.1;
            if (p_off.true_peak_db > ceiling + 0.1 && p_on.true_peak_db < ceiling - 0.1) ok = false;
            failures += !ok;
            std::printf("%-28s %6d  %+9.3f %+9.3f %+9.3f %+9.3f  %s\n", name.c_str(), rate,
                        p_off.true_peak_db, p_on.true_peak_db, peak_on_db,
                        static_cast<double>(m_on.limiter_min_gain_db), ok ? "ok" : "FAIL");
        }
    }
    std::printf("%d rows outside the ceiling's 0.1 dB\n", failures);
    return failures == 0 ? 0 : 1;
}
