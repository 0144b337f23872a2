// SPDX-License-Identifier: MIT
// qv_lv2_check: the reference side of the real-host tests. `compare` runs a sound file's
// float samples through the host layer directly (interleaved calls, then the flush, so
// the result is free of latency) and checks that a host's output file of the plugin is
// that result delayed by the latency: silence for the first latency frames, then the
// same samples. A 16-bit output file is compared after the reference went through the
// same libsndfile conversion the host used; a float file is compared exactly.
// `lead` checks a recording from a live graph that ran the plugin on silence first.
// `to-wav` turns any file libsndfile reads into a 16-bit WAV for the hosts.
// `tool-bytes` checks a host's 16-bit output of the plugin against the quelvane tool's
// output file for the same input and settings, bytes against bytes: --exact for hosts
// that hand back the plugin's values unchanged, --one-step for hosts whose float-to-16-bit
// conversion scales by 32767 (their output is one step nearer zero from about half scale
// up, and equal below).
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quelvane_host.h"

namespace {

struct Audio {
    SF_INFO info{};
    std::vector<float> f;  // interleaved, full scale +-1
    std::vector<short> s;  // the same frames as 16-bit, for PCM files
};

bool read_file(const std::string& path, Audio* a, bool shorts) {
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &a->info);
    if (!f) {
        std::fprintf(stderr, "qv_lv2_check: cannot read %s: %s\n", path.c_str(),
                     sf_strerror(nullptr));
        return false;
    }
    const auto n = static_cast<size_t>(a->info.frames) * static_cast<size_t>(a->info.channels);
    sf_count_t got = 0;
    if (shorts) {
        a->s.resize(n);
        got = sf_readf_short(f, a->s.data(), a->info.frames);
    } else {
        a->f.resize(n);
        got = sf_readf_float(f, a->f.data(), a->info.frames);
    }
    sf_close(f);
    return got == a->info.frames;
}

int to_wav(const char* in, const char* out) {
    Audio a;
    if (!read_file(in, &a, true)) return 1;
    SF_INFO o = a.info;
    o.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(out, SFM_WRITE, &o);
    if (!f || sf_writef_short(f, a.s.data(), a.info.frames) != a.info.frames) {
        std::fprintf(stderr, "qv_lv2_check: cannot write %s\n", out);
        return 1;
    }
    sf_close(f);
    std::printf("%s: %lld frames, %d channels, %d Hz\n", out, static_cast<long long>(a.info.frames),
                a.info.channels, a.info.samplerate);
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: qv_lv2_check to-wav IN OUT\n"
                 "       qv_lv2_check compare IN HOST_OUT [--gain N] [--low-cut HZ] [--clarity N]\n"
                 "                    [--limiter DBTP] [--bypass] [--channels N]\n"
                 "       qv_lv2_check lead IN RECORDING [--gain N] [--low-cut HZ] [--clarity N]\n"
                 "       qv_lv2_check tool-bytes TOOL_OUT HOST_OUT --exact|--one-step\n");
    return 2;
}

// The settings a host run used, from --gain N --low-cut HZ --clarity N --limiter DBTP
// --bypass --channels N; false on anything else.
bool parse_settings(int argc, char** argv, int from, qvh_settings* s, int* channels) {
    qvh_settings_default(s);
    for (int i = from; i < argc; ++i) {
        const std::string o = argv[i];
        const bool has_arg = i + 1 < argc;
        if (o == "--bypass") {
            s->bypass = 1;
        } else if (!has_arg) {
            return false;
        } else if (o == "--gain") {
            s->gain = std::atoi(argv[++i]);
        } else if (o == "--low-cut") {
            s->low_cut_hz = std::atoi(argv[++i]);
        } else if (o == "--clarity") {
            s->clarity = std::atoi(argv[++i]);
        } else if (o == "--limiter") {
            s->limiter = 1;
            s->limiter_ceiling_dbtp = static_cast<float>(std::atof(argv[++i]));
        } else if (o == "--channels") {
            *channels = std::atoi(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

// The plugin's "off" for the limiter is standby: the look-ahead stays in the latency.
void plugin_limiter_off(qvh_settings* s) {
    if (!s->limiter) s->limiter = QVH_LIMITER_STANDBY;
}

int compare(int argc, char** argv) {
    if (argc < 4) return usage();
    const std::string in_path = argv[2], out_path = argv[3];
    qvh_settings s;
    int plugin_channels = 0;
    if (!parse_settings(argc, argv, 4, &s, &plugin_channels)) return usage();

    Audio in;
    if (!read_file(in_path, &in, false)) return 1;
    const auto frames = static_cast<size_t>(in.info.frames);
    // A host that feeds a mono plugin from a stereo file uses its first channel only.
    const int file_ch = in.info.channels;
    const int ch = plugin_channels ? plugin_channels : file_ch;
    std::vector<float> x(frames * static_cast<size_t>(ch));
    for (size_t i = 0; i < frames; ++i)
        for (int c = 0; c < ch; ++c)
            x[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] =
                in.f[i * static_cast<size_t>(file_ch) + static_cast<size_t>(c < file_ch ? c : 0)];

    s.sample_rate = in.info.samplerate;
    s.channels = ch;
    plugin_limiter_off(&s);
    std::vector<unsigned char> mem(qvh_size() + 16);
    void* aligned = mem.data() + (16 - reinterpret_cast<uintptr_t>(mem.data()) % 16) % 16;
    qvh_instance* h = nullptr;
    int err = qvh_init(aligned, qvh_size(), &s, &h);
    if (err != QVH_OK) {
        std::fprintf(stderr, "qv_lv2_check: %s\n", qvh_strerror(err));
        return 1;
    }
    const size_t lat = qvh_latency(h);
    std::vector<float> y(x.size() + lat * static_cast<size_t>(ch));
    for (size_t done = 0; done < frames;) {
        const size_t n = frames - done < 4096 ? frames - done : 4096;
        err = qvh_process_f32(h, x.data() + done * static_cast<size_t>(ch),
                              y.data() + done * static_cast<size_t>(ch), n);
        if (err != QVH_OK) {
            std::fprintf(stderr, "qv_lv2_check: %s\n", qvh_strerror(err));
            return 1;
        }
        done += n;
    }
    if (qvh_flush_f32(h, y.data() + frames * static_cast<size_t>(ch)) !=
        static_cast<int64_t>(lat)) {
        std::fprintf(stderr, "qv_lv2_check: flush failed\n");
        return 1;
    }
    // y from `skip` on is the stream free of latency; a host without latency
    // compensation writes it delayed by the latency, silence first.
    const size_t skip = lat * static_cast<size_t>(ch);
    std::vector<float> shifted(x.size(), 0.0f);
    for (size_t i = 0; i + skip < x.size(); ++i) shifted[i + skip] = y[skip + i];

    Audio out;
    SF_INFO probe{};
    SNDFILE* pf = sf_open(out_path.c_str(), SFM_READ, &probe);
    if (!pf) {
        std::fprintf(stderr, "qv_lv2_check: cannot read %s\n", out_path.c_str());
        return 1;
    }
    sf_close(pf);
    const int sub = probe.format & SF_FORMAT_SUBMASK;
    const bool is_float = sub == SF_FORMAT_FLOAT || sub == SF_FORMAT_DOUBLE;
    if (probe.channels != ch || static_cast<size_t>(probe.frames) != frames) {
        std::fprintf(
            stderr, "qv_lv2_check: %s has %lld frames of %d channels, expected %zu of %d\n",
            out_path.c_str(), static_cast<long long>(probe.frames), probe.channels, frames, ch);
        return 1;
    }
    size_t bad = 0, first = 0, changed = 0;
    if (is_float) {
        if (!read_file(out_path, &out, false)) return 1;
        for (size_t i = 0; i < shifted.size(); ++i) {
            if (out.f[i] != shifted[i] && bad++ == 0) first = i;
            if (i >= skip && out.f[i] != x[i - skip]) ++changed;
        }
    } else {
        // The reference through the same float -> integer conversion as the host's file.
        const std::string ref_path = out_path + ".ref.wav";
        SF_INFO ri = probe;
        SNDFILE* rf = sf_open(ref_path.c_str(), SFM_WRITE, &ri);
        if (!rf || sf_writef_float(rf, shifted.data(), probe.frames) != probe.frames) {
            std::fprintf(stderr, "qv_lv2_check: cannot write %s\n", ref_path.c_str());
            return 1;
        }
        sf_close(rf);
        Audio ref;
        if (!read_file(out_path, &out, true) || !read_file(ref_path, &ref, true)) return 1;
        Audio in16;
        const bool in_pcm = read_file(in_path, &in16, true);
        for (size_t i = 0; i < ref.s.size(); ++i) {
            if (out.s[i] != ref.s[i] && bad++ == 0) first = i;
            if (in_pcm && file_ch == ch && i >= skip && out.s[i] != in16.s[i - skip]) ++changed;
        }
    }
    std::printf("%s: %zu frames, %d channels, %d Hz, latency %zu frames, %s samples: ",
                out_path.c_str(), frames, ch, s.sample_rate, lat, is_float ? "float" : "16-bit");
    if (bad) {
        std::printf("%zu differ from the host layer's, first at frame %zu (channel %zu)\n", bad,
                    first / static_cast<size_t>(ch), first % static_cast<size_t>(ch));
        return 1;
    }
    std::printf(
        "equal to the host layer's, shifted by the latency; %zu samples changed by the plugin\n",
        changed);
    if (!s.bypass && changed == 0 && (is_float || file_ch == ch)) {
        std::printf("but the output is the input delayed: the plugin did not process\n");
        return 1;
    }
    return 0;
}

// `lead`: a host that runs the plugin on silence before the file arrives and records
// with a delay of its own (a PipeWire graph). The recording must be, after some leading
// silence, the host layer's output for k silent frames then the file; k is found by
// trying every count up to the recording's first sound (silence is not neutral: the
// engine's gains fade in during it).
int lead(int argc, char** argv) {
    if (argc < 4) return usage();
    qvh_settings s;
    int unused = 0;
    if (!parse_settings(argc, argv, 4, &s, &unused)) return usage();
    Audio in, rec;
    if (!read_file(argv[2], &in, false) || !read_file(argv[3], &rec, false)) return 1;
    const auto ch = static_cast<size_t>(in.info.channels);
    if (rec.info.channels != in.info.channels || rec.info.samplerate != in.info.samplerate) {
        std::fprintf(stderr, "qv_lv2_check: %s is not %zu channels at %d Hz\n", argv[3], ch,
                     in.info.samplerate);
        return 1;
    }
    const auto n_in = static_cast<size_t>(in.info.frames),
               n_rec = static_cast<size_t>(rec.info.frames);
    size_t z = 0;
    while (z < n_rec * ch && rec.f[z] == 0.0f) ++z;
    if (z == n_rec * ch) {
        std::fprintf(stderr, "qv_lv2_check: %s is silent\n", argv[3]);
        return 1;
    }
    z /= ch;
    s.sample_rate = in.info.samplerate;
    s.channels = static_cast<int32_t>(ch);
    plugin_limiter_off(&s);
    std::vector<unsigned char> mem(qvh_size() + 16);
    void* aligned = mem.data() + (16 - reinterpret_cast<uintptr_t>(mem.data()) % 16) % 16;
    constexpr size_t kBlock = 1024;
    std::vector<float> xin(kBlock * ch), u(kBlock * ch);
    for (size_t k = 0; k <= z; ++k) {
        qvh_instance* h = nullptr;
        if (qvh_init(aligned, qvh_size(), &s, &h) != QVH_OK) return 1;
        // Output frame i depends on input up to frame i only (the latency is the frame
        // less one): what the host did after the file ended does not enter.
        const size_t lat = qvh_latency(h), total = k + n_in;
        bool found = false, ok = true;
        size_t e = 0, compared = 0;
        for (size_t i = 0; i < total && ok;) {
            const size_t n = total - i < kBlock ? total - i : kBlock;
            for (size_t j = 0; j < n; ++j) {
                const size_t src = i + j;  // index in zeros(k) ++ file
                for (size_t c = 0; c < ch; ++c)
                    xin[j * ch + c] = src >= k ? in.f[(src - k) * ch + c] : 0.0f;
            }
            qvh_process_f32(h, xin.data(), u.data(), n);
            for (size_t j = 0; j < n && ok; ++j) {
                const size_t ui = i + j;
                bool nonzero = false;
                for (size_t c = 0; c < ch; ++c) nonzero = nonzero || u[j * ch + c] != 0.0f;
                if (!found && nonzero) {
                    if (ui > z)
                        ok = false;  // the plugin's first sound would come after the recording's
                    found = true;
                    e = z - ui;
                }
                if (!found || !ok) continue;
                if (e + ui >= n_rec) {
                    i = total;  // the recording ends here
                    break;
                }
                for (size_t c = 0; c < ch; ++c)
                    ok = ok && u[j * ch + c] == rec.f[(e + ui) * ch + c];
                compared += ok;
            }
            if (i < total) i += n;
        }
        if (found && ok && compared >= n_in / 2) {
            std::printf(
                "%s: %zu frames compared, equal to the host layer's output after %zu silent frames "
                "into the plugin; latency %zu frames, %zu frames more delay in the host\n",
                argv[3], compared, k, lat, e);
            return 0;
        }
    }
    std::printf("%s: no count of leading silent frames makes it the host layer's output\n",
                argv[3]);
    return 1;
}

// A host's conversion that scales by 32767 instead of 32768 turns v into
// lrintf(v * 32767 / 32768): one step nearer zero once |v| / 32768 reaches about one half
// (a little below, where float rounding and rounding half to even meet).
bool one_step_nearer_zero(int tool, int host) {
    const int magnitude = tool < 0 ? -tool : tool;
    return host == (tool < 0 ? tool + 1 : tool - 1) && magnitude >= 16384 - 32;
}

int tool_bytes(int argc, char** argv) {
    if (argc != 5) return usage();
    const bool exact = !std::strcmp(argv[4], "--exact");
    if (!exact && std::strcmp(argv[4], "--one-step")) return usage();
    Audio tool, host;
    if (!read_file(argv[2], &tool, true) || !read_file(argv[3], &host, true)) return 1;
    const auto ch = static_cast<size_t>(tool.info.channels);
    if (host.info.channels != tool.info.channels || host.info.samplerate != tool.info.samplerate) {
        std::printf("%s: channels or rate differ from %s\n", argv[3], argv[2]);
        return 1;
    }
    // The tool compensates the latency and the host does not: find the delay at which the
    // host's output is the tool's, allowing a one-step difference while searching.
    const size_t n_tool = tool.s.size() / ch, n_host = host.s.size() / ch;
    for (size_t lag = 0; lag <= 8192 && lag < n_host; ++lag) {
        const size_t n = std::min(n_tool, n_host - lag);
        if (n < n_tool / 2) break;
        size_t stepped = 0, other = 0;
        for (size_t i = 0; i < n * ch && other == 0; ++i) {
            const int t = tool.s[i], h = host.s[lag * ch + i];
            if (h == t) continue;
            if (!exact && one_step_nearer_zero(t, h))
                ++stepped;
            else
                ++other;
        }
        if (other) continue;
        if (!exact && stepped == 0) {
            std::printf("%s: equal to the tool's output, but a one-step difference was expected\n",
                        argv[3]);
            return 1;
        }
        std::printf("%s: %zu frames after %zu frames of latency: %s\n", argv[3], n, lag,
                    exact ? "the tool's bytes exactly"
                          : (std::to_string(stepped) +
                             " samples one step nearer zero, all at or above about half scale; "
                             "every other sample equal")
                                .c_str());
        return 0;
    }
    std::printf("%s: no delay makes it the tool's output %s\n", argv[3],
                exact ? "exactly" : "within the one-step conversion");
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 4 && !std::strcmp(argv[1], "to-wav")) return to_wav(argv[2], argv[3]);
    if (argc >= 4 && !std::strcmp(argv[1], "compare")) return compare(argc, argv);
    if (argc >= 4 && !std::strcmp(argv[1], "lead")) return lead(argc, argv);
    if (argc >= 4 && !std::strcmp(argv[1], "tool-bytes")) return tool_bytes(argc, argv);
    return usage();
}
