// SPDX-License-Identifier: MIT
// The effect's process() for instruction counting: loads the library as the framework
// does, configures one stereo session (48000 Hz, or RATE for a recording at that rate) with
// the heaviest engine setting (clarity 6), the limiter off, on or in standby, and runs BLOCKS
// buffers of 20 ms (960 frames at 48000 Hz) of the recording (20 buffers, repeated) through
// it, 16-bit or float. qemu-count runs it for N and 2N blocks and takes the difference, so
// loading, configuration and the program's own setup cancel out.
// Usage: qvfx_count LIBRARY RECORDING.s16 BLOCKS i16|f32 LIMITER(0|1|2) [RATE]
#include <dlfcn.h>
#include <quelvane_effect.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

int32_t status_cmd(qvfx_handle h, uint32_t code, uint32_t size, void *cmd) {
    int32_t status = -1;
    uint32_t rs = sizeof status;
    const int32_t rc = (*h)->command(h, code, size, cmd, &rs, &status);
    return rc != 0 ? rc : status;
}

int32_t set_param(qvfx_handle h, uint32_t id, int32_t value) {
    unsigned char buf[sizeof(qvfx_param) + 8];
    const qvfx_param p{0, 4, 4};
    std::memcpy(buf, &p, sizeof p);
    std::memcpy(buf + sizeof p, &id, 4);
    std::memcpy(buf + sizeof p + 4, &value, 4);
    return status_cmd(h, QVFX_CMD_SET_PARAM, sizeof buf, buf);
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6 && argc != 7) {
        std::fprintf(stderr,
                     "usage: qvfx_count LIBRARY RECORDING.s16 BLOCKS i16|f32 0|1|2 [RATE]\n");
        return 2;
    }
    const uint32_t rate =
        argc == 7 ? static_cast<uint32_t>(std::strtoul(argv[6], nullptr, 10)) : 48000u;
    const bool f32 = std::strcmp(argv[4], "f32") == 0;
    const long blocks = std::strtol(argv[3], nullptr, 10);
    const int32_t limiter = static_cast<int32_t>(std::strtol(argv[5], nullptr, 10));
    // A fixed 20 buffers of the recording whatever BLOCKS is, so the setup is the same.
    const size_t kFrames = rate / 50;
    constexpr size_t kKept = 20;
    std::vector<int16_t> pcm(2 * kFrames * kKept);
    FILE *f = std::fopen(argv[2], "rb");
    if (f == nullptr || std::fread(pcm.data(), 2, pcm.size(), f) != pcm.size()) return 2;
    std::fclose(f);
    void *so = dlopen(argv[1], RTLD_NOW);
    if (so == nullptr) return 2;
    const auto *lib = static_cast<const qvfx_library *>(dlsym(so, QVFX_LIBRARY_INFO_SYM_AS_STR));
    const qvfx_uuid uuid = QUELVANE_EFFECT_UUID;
    qvfx_handle h = nullptr;
    if (lib == nullptr || lib->create_effect(&uuid, 1, 1, &h) != 0) return 2;
    qvfx_config c;
    std::memset(&c, 0, sizeof c);
    for (qvfx_buffer_config *b : {&c.input, &c.output}) {
        b->sampling_rate = rate;
        b->channels = QVFX_CHANNEL_OUT_STEREO;
        b->format = static_cast<uint8_t>(f32 ? QVFX_FORMAT_PCM_FLOAT : QVFX_FORMAT_PCM_16_BIT);
        b->mask = QVFX_CONFIG_ALL & ~(QVFX_CONFIG_BUFFER | QVFX_CONFIG_PROVIDER);
    }
    c.input.access_mode = QVFX_ACCESS_READ;
    c.output.access_mode = QVFX_ACCESS_WRITE;
    if (status_cmd(h, QVFX_CMD_INIT, 0, nullptr) != 0 ||
        status_cmd(h, QVFX_CMD_SET_CONFIG, sizeof c, &c) != 0 ||
        set_param(h, QUELVANE_PARAM_CLARITY, 6) != 0 ||
        set_param(h, QUELVANE_PARAM_LIMITER, limiter) != 0 ||
        status_cmd(h, QVFX_CMD_ENABLE, 0, nullptr) != 0)
        return 2;

    // Converted up front, so the loop is the framework's call only.
    std::vector<float> pcm_f(pcm.size());
    for (size_t i = 0; i < pcm.size(); ++i) pcm_f[i] = static_cast<float>(pcm[i]) / 32768.0f;
    std::vector<int16_t> buf16(2 * kFrames);
    std::vector<float> buff(2 * kFrames);
    const size_t total = kKept;
    long sum = 0;
    for (long b = 0; b < blocks; ++b) {
        const size_t at = static_cast<size_t>(b) % total * 2 * kFrames;
        qvfx_buffer io{};
        io.frame_count = kFrames;
        if (f32) {
            std::memcpy(buff.data(), pcm_f.data() + at, buff.size() * sizeof(float));
            io.raw = buff.data();
        } else {
            std::memcpy(buf16.data(), pcm.data() + at, buf16.size() * 2);
            io.raw = buf16.data();
        }
        if ((*h)->process(h, &io, &io) != 0) return 1;
        sum += f32 ? static_cast<long>(buff[7] * 32768.0f) : buf16[7];
    }
    std::printf("%ld\n", sum);
    return lib->release_effect(h) == 0 ? 0 : 1;
}
