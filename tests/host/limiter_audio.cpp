// SPDX-License-Identifier: MIT
// The limiter on real recordings: each file given is read, resampled to each engine
// rate given, quantised to 16 bits and run through two instances, the limiter off and
// on, in blocks of 1000 frames. Writes both outputs as OUT_DIR/NAME-RATE-off.wav and
// -on.wav for ffmpeg to measure (limiter_ffmpeg.py); prints one row per file and rate
// (sample peak before and after, deepest gain taken) and fails when a sample exceeds
// the ceiling.
//
// Usage: qvh_limiter_audio CEILING_DBTP RATE[,RATE...] OUT_DIR FILE...
#include <sndfile.h>
#include <soxr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quelvane_host.h"

namespace {

// Samples are interleaved, so the frame count is x.size() divided by channels.
struct Clip {
    int rate = 0, channels = 0;
    std::vector<float> x;  // interleaved
};

// Fails when the file can't be opened, when no frame could be read, or when the clip is neither
// mono nor stereo.
bool read_clip(const char* path, Clip* c) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path, SFM_READ, &info);
    if (f == nullptr) return false;
    c->rate = info.samplerate;
    c->channels = info.channels;
    c->x.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    const sf_count_t got = sf_readf_float(f, c->x.data(), info.frames);
    // The buffer was sized from the header's frame count, but the read may return fewer frames.
    // Cutting it to the frames read keeps trailing zeros from passing as audio.
    c->x.resize(static_cast<size_t>(got) * static_cast<size_t>(info.channels));
    sf_close(f);
    return got > 0 && (info.channels == 1 || info.channels == 2);
}

// At equal rates the samples come back untouched, without a pass through the resampler.
std::vector<float> resample(const Clip& c, int rate) {
    if (rate == c.rate) return c.x;
    const size_t frames = c.x.size() / static_cast<size_t>(c.channels);
    // Adding 0.5 before the cast rounds to the nearest frame: 1000 frames from 44100 to 48000 Hz
    // give 1088.4, so 1088.
    const size_t out_frames =
        static_cast<size_t>(static_cast<double>(frames) * rate / c.rate + 0.5);
    std::vector<float> y(out_frames * static_cast<size_t>(c.channels));
    size_t done = 0;
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t q = soxr_quality_spec(SOXR_VHQ, 0);
    // soxr counts lengths in frames per channel, not in samples, hence frames and out_frames here
    // and the multiplication by channels when y is trimmed to done.
    soxr_error_t e = soxr_oneshot(c.rate, rate, static_cast<unsigned>(c.channels), c.x.data(),
                                  frames, nullptr, y.data(), out_frames, &done, &io, &q, nullptr);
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
    // The extra L frames are room for what the flush writes after the last block.
    std::vector<int16_t> out(in.size() + L * ch);
    // Blocks of 1000 frames, as an audio host would send.
    for (size_t k = 0; k < frames; k += 1000) {
        // The last block takes what is left: 2500 frames go in as 1000, 1000 and 500.
        const size_t n = frames - k < 1000 ? frames - k : 1000;
        if (e.process(&in[k * ch], &out[k * ch], n) != QVH_OK) std::exit(2);
    }
    // The flush has to follow the last block and come before the meters are read, so that their
    // figures include the tail.
    if (e.flush(&out[frames * ch]) != static_cast<int64_t>(L)) std::exit(2);
    *m = e.meters();
    // Dropping the first L frames lines the output up with the input, so the off and on files
    // match in time even if their latencies differ.
    return std::vector<int16_t>(out.begin() + static_cast<long>(L * ch), out.end());
}

void write_wav(const std::string& path, const std::vector<int16_t>& y, int rate, int ch) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = ch;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // sf_write_short counts single samples over all channels, so its result is compared with
    // y.size(). A failed open skips the write and ends in the same error.
    if (f == nullptr || sf_write_short(f, y.data(), static_cast<sf_count_t>(y.size())) !=
                            static_cast<sf_count_t>(y.size())) {
        std::fprintf(stderr, "%s: cannot write\n", path.c_str());
        std::exit(2);
    }
    sf_close(f);
}

// The int16_t is promoted to int before abs, so -32768 gives 32768 instead of overflowing. An
// empty vector gives 0.
int sample_max(const std::vector<int16_t>& y) {
    int peak = 0;
    for (int16_t v : y) peak = std::abs(v) > peak ? std::abs(v) : peak;
    return peak;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: %s CEILING_DBTP RATE[,RATE...] OUT_DIR FILE...\n", argv[0]);
        return 2;
    }
    const double ceiling = std::atof(argv[1]);
    std::vector<int> rates;
    // strtol moves p to the end of the number it read, and the comma is then skipped, so
    // "48000,44100" yields two rates.
    for (char* p = argv[2]; *p;) {
        rates.push_back(static_cast<int>(std::strtol(p, &p, 10)));
        if (*p == ',') ++p;
    }
    // The largest 16-bit magnitude at or under the ceiling.
    const double ceil_lsb = std::floor(32768.0 * std::pow(10.0, ceiling / 20));
    // Counts rows, one per file and rate, not single samples.
    int failures = 0;
    const std::string dir = argv[3];
    std::printf("%-28s %6s  %9s %9s %9s  %s\n", "recording", "rate", "peak off", "peak on", "gain",
                "verdict");
    for (int i = 4; i < argc; ++i) {
        Clip c;
        if (!read_clip(argv[i], &c)) {
            std::fprintf(stderr, "%s: cannot read\n", argv[i]);
            return 2;
        }
        std::string name = argv[i];
        // Without a slash, find_last_of returns npos, and adding 1 wraps to 0, which keeps the
        // whole name.
        name = name.substr(name.find_last_of('/') + 1);
        for (int rate : rates) {
            // Each rate starts from the clip as read, so no resampling error builds up from one
            // rate to the next.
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
            // Both runs share the same quantised input and ceiling; only this switch differs
            // between them.
            s.limiter = 1;
            const auto on = run(s, x, &m_on);
            const std::string stem =
                dir + "/" + name.substr(0, name.find('.')) + "-" + std::to_string(rate) + "-";
            write_wav(stem + "off.wav", off, rate, c.channels);
            write_wav(stem + "on.wav", on, rate, c.channels);
            const int peak_on = sample_max(on);
            // A peak exactly at the bound passes. A ceiling of -1 gives 32768 * 0.89125 = 29204.5,
            // floored to 29204.
            const bool ok = peak_on <= ceil_lsb;
            failures += !ok;
            // The peak is raised to at least 1 because log10(0) is minus infinity; a silent file
            // therefore shows -90.309.
            std::printf("%-28s %6d  %+9.3f %+9.3f %+9.3f  %s\n", name.c_str(), rate,
                        20 * std::log10(std::max(sample_max(off), 1) / 32768.0),
                        20 * std::log10(std::max(peak_on, 1) / 32768.0),
                        static_cast<double>(m_on.limiter_min_gain_db), ok ? "ok" : "FAIL");
        }
    }
    std::printf("%d rows with a sample above the ceiling\n", failures);
    // Status 1 means the ceiling was exceeded; usage, file and processing errors exit with 2.
    return failures == 0 ? 0 : 1;
}
