// SPDX-License-Identifier: MIT
// The host layer's streaming output of a raw file, for comparing builds and front ends:
// reads interleaved s16le frames, feeds them to one instance in blocks of a given size,
// flushes, drops the first latency frames and writes exactly as many frames as were
// read. Built natively and for WebAssembly from this one source.
//
// Usage: qvh_stream [-r RATE] [-n CHANNELS] [-g GAIN] [-l HZ] [-c CLARITY] [-L DBTP]
//                   [-p] [-k BLOCK] [-f] [-d] IN.raw OUT.raw
//   -L enables the limiter at that ceiling; -p is bypass; -k is the block length in
//   frames (default 1000, deliberately no multiple of an engine frame); -f reads f32le
//   samples and converts them to 16-bit with the host layer first, -d with its TPDF
//   dither from the fixed seed.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "quelvane_host.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: qvh_stream [-r RATE] [-n CHANNELS] [-g GAIN] [-l HZ] [-c CLARITY] "
                 "[-L DBTP] [-p] [-k BLOCK] [-f] [-d] IN.raw OUT.raw\n");
    return 1;
}

bool read_bytes(const char* path, std::vector<unsigned char>& bytes) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // On the heap: a WebAssembly stack is only 64 KiB.
    std::vector<unsigned char> buf(65536);
    size_t got;
    while ((got = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
        bytes.insert(bytes.end(), buf.begin(), buf.begin() + static_cast<long>(got));
    }
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

// s16le samples, or f32le converted by the host layer (with dither when asked).
bool read_all(const char* path, bool floats, bool dither, std::vector<int16_t>& out) {
    std::vector<unsigned char> bytes;
    if (!read_bytes(path, bytes)) return false;
    if (!floats) {
        out.resize(bytes.size() / 2);
        for (size_t i = 0; i < out.size(); ++i) {
            out[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
        }
        return true;
    }
    std::vector<float> f(bytes.size() / 4);
    for (size_t i = 0; i < f.size(); ++i) {
        const uint32_t u = static_cast<uint32_t>(bytes[4 * i]) | static_cast<uint32_t>(bytes[4 * i + 1]) << 8 |
                           static_cast<uint32_t>(bytes[4 * i + 2]) << 16 |
                           static_cast<uint32_t>(bytes[4 * i + 3]) << 24;
        std::memcpy(&f[i], &u, sizeof u);
    }
    out.resize(f.size());
    qvh_dither d;
    qvh_dither_init(&d, dither ? 1 : 0, QVH_DITHER_SEED);
    qvh_f32_to_i16(f.data(), out.data(), f.size(), &d, nullptr);
    return true;
}

bool write_all(const char* path, const std::vector<int16_t>& v) {
    FILE* f = std::fopen(path, "wb");
    if (!f) return false;
    std::vector<unsigned char> bytes(2 * v.size());
    for (size_t i = 0; i < v.size(); ++i) {
        const uint16_t u = static_cast<uint16_t>(v[i]);
        bytes[2 * i] = static_cast<unsigned char>(u & 0xFF);
        bytes[2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    qvh_settings s;
    qvh_settings_default(&s);
    size_t block = 1000;
    bool floats = false, dither = false;
    int i = 1;
    for (; i < argc && argv[i][0] == '-' && argv[i][1] != '\0'; ++i) {
        const char opt = argv[i][1];
        if (opt == 'p' || opt == 'f' || opt == 'd') {
            if (argv[i][2] != '\0') return usage();
            if (opt == 'p') s.bypass = 1;
            if (opt == 'f') floats = true;
            if (opt == 'd') dither = true;
            continue;
        }
        if (i + 1 >= argc || argv[i][2] != '\0') return usage();
        const char* v = argv[++i];
        switch (opt) {
            case 'r': s.sample_rate = std::atoi(v); break;
            case 'n': s.channels = std::atoi(v); break;
            case 'g': s.gain = std::atoi(v); break;
            case 'l': s.low_cut_hz = std::atoi(v); break;
            case 'c': s.clarity = std::atoi(v); break;
            case 'L':
                s.limiter = 1;
                s.limiter_ceiling_dbtp = std::strtof(v, nullptr);
                break;
            case 'k': block = static_cast<size_t>(std::strtoul(v, nullptr, 10)); break;
            default: return usage();
        }
    }
    if (argc - i != 2 || block == 0) return usage();

    std::vector<unsigned char> mem(qvh_size() + 16);
    void* aligned = mem.data() + (16 - reinterpret_cast<uintptr_t>(mem.data()) % 16) % 16;
    qvh_instance* h = nullptr;
    int rc = qvh_init(aligned, qvh_size(), &s, &h);
    if (rc != QVH_OK) {
        std::fprintf(stderr, "qvh_stream: %s\n", qvh_strerror(rc));
        return 2;
    }
    std::vector<int16_t> in;
    if (!read_all(argv[i], floats, dither, in)) {
        std::fprintf(stderr, "qvh_stream: cannot read %s\n", argv[i]);
        return 2;
    }
    const size_t ch = static_cast<size_t>(s.channels);
    const size_t frames = in.size() / ch;
    const size_t latency = qvh_latency(h);
    std::vector<int16_t> out((frames + latency) * ch);
    for (size_t f = 0; f < frames; f += block) {
        const size_t n = frames - f < block ? frames - f : block;
        rc = qvh_process_i16(h, in.data() + f * ch, out.data() + f * ch, n);
        if (rc != QVH_OK) {
            std::fprintf(stderr, "qvh_stream: %s\n", qvh_strerror(rc));
            return 2;
        }
    }
    const int64_t tail = qvh_flush_i16(h, out.data() + frames * ch);
    if (tail < 0 || static_cast<size_t>(tail) != latency) {
        std::fprintf(stderr, "qvh_stream: flush gave %lld frames, not %zu\n",
                     static_cast<long long>(tail), latency);
        return 2;
    }
    out.erase(out.begin(), out.begin() + static_cast<long>(latency * ch));
    if (!write_all(argv[i + 1], out)) {
        std::fprintf(stderr, "qvh_stream: cannot write %s\n", argv[i + 1]);
        return 2;
    }
    return 0;
}
