// SPDX-License-Identifier: MIT
// The floors bench/compare sets the quelvane tool against, with the tool's durability
// (a temporary file beside the output, fsync, rename):
//   zq_floor copy IN OUT     the same bytes copied in 1 MiB blocks
//   zq_floor engine IN OUT   a canonical 16-bit stereo 48 kHz WAV read in blocks, the
//                            chain run in place on each frame (FL 960, low cut 200 Hz,
//                            +6 dB, clarity 6, as bench/compare runs the tool), written
// Plain read() and write(), no audio library: what any host must at least spend. Like
// the tool, it starts the writeback of every finished 8 MiB while it goes on, so that the
// fsync before the rename is short.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include <zandrel_quelvane.h>

namespace {

bool write_all(int fd, const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    while (n > 0) {
        ssize_t w = ::write(fd, b, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        b += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Reads up to n bytes, fewer only at the end.
ssize_t read_full(int fd, void* p, size_t n) {
    auto* b = static_cast<unsigned char*>(p);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, b + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        if (r == 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

// Starts writing out what lies between the last start and the current end of the file.
void start_writeback(int fd, off_t* started) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at - *started >= (off_t{8} << 20)) {
        ::sync_file_range(fd, *started, at - *started, SYNC_FILE_RANGE_WRITE);
        *started = at;
    }
}

int fail(const char* what) {
    std::fprintf(stderr, "zq_floor: %s: %s\n", what, std::strerror(errno));
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4 || (std::strcmp(argv[1], "copy") != 0 && std::strcmp(argv[1], "engine") != 0)) {
        std::fprintf(stderr, "usage: zq_floor copy|engine IN OUT\n");
        return 1;
    }
    const bool engine = std::strcmp(argv[1], "engine") == 0;
    const int in = ::open(argv[2], O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(argv[2]);
    const std::string tmp = std::string(argv[3]) + ".floor-tmp";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0) return fail(tmp.c_str());

    off_t started = 0;
    if (!engine) {
        std::vector<unsigned char> buf(1 << 20);
        for (;;) {
            ssize_t n = read_full(in, buf.data(), buf.size());
            if (n < 0) return fail(argv[2]);
            if (n == 0) break;
            if (!write_all(out, buf.data(), static_cast<size_t>(n))) return fail(tmp.c_str());
            start_writeback(out, &started);
        }
    } else {
        unsigned char header[44];
        if (read_full(in, header, sizeof header) != 44 || std::memcmp(header + 36, "data", 4) != 0) {
            std::fprintf(stderr, "zq_floor: %s is not a canonical WAV\n", argv[2]);
            return 1;
        }
        if (!write_all(out, header, sizeof header)) return fail(tmp.c_str());
        constexpr size_t kPairs = 480, kFrames = 34;  // 16320 pairs per block
        std::vector<int16_t> block(2 * kPairs * kFrames);
        ZandrelQVInit();
        ZandrelQVConfigAll(block.data(), block.data(), 0, 960, 2, 0, 6, 6);
        for (;;) {
            ssize_t n = read_full(in, block.data(), block.size() * 2);
            if (n < 0) return fail(argv[2]);
            if (n == 0) break;
            const size_t pairs = static_cast<size_t>(n) / 4;
            for (size_t at = 0; at < pairs; at += kPairs) {
                int16_t* f = block.data() + 2 * at;
                if (pairs - at < kPairs) std::memset(f + 2 * (pairs - at), 0, 4 * (kPairs - (pairs - at)));
                ZandrelQVInOutConfig(f, f);
                ZandrelQVExe();
            }
            if (!write_all(out, block.data(), pairs * 4)) return fail(tmp.c_str());
            start_writeback(out, &started);
        }
    }
    if (fsync(out) != 0 || ::close(out) != 0) return fail(tmp.c_str());
    if (std::rename(tmp.c_str(), argv[3]) != 0) return fail(argv[3]);
    ::close(in);
    return 0;
}
