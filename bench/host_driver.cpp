// SPDX-License-Identifier: MIT
// The host layer's real-time check: streams the programme-like signal through an
// instance with the limiter on, in host blocks of changing length (1 to 4096 frames),
// int16 and float calls in turn, with setting changes between blocks, and counts the
// allocation calls made meanwhile (counting allocator of alloc_count.cpp). With
// --strict the process first enters the kernel's strict seccomp mode, where any system
// call but read, write and exit kills it: finishing proves the streaming, the limiter,
// the float conversion and the flush make none.
//
//   qvh_bench_driver [BLOCKS] [--strict]
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "../tests/test_signals.h"
#include "alloc_count.h"
#include "quelvane_host.h"

namespace {
alignas(16) unsigned char g_mem[1 << 16];

void say(const char* s) {
    if (write(1, s, std::strlen(s)) < 0) std::_Exit(1);
}
}  // namespace

int main(int argc, char** argv) {
    int blocks = 2000;
    bool strict = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0)
            strict = true;
        else
            blocks = std::atoi(argv[i]);
    }
    const std::vector<int16_t> in = zq_signals::Programme::make(size_t{1} << 20, 48000.0, true);
    std::vector<float> inf(in.size());
    qvh_i16_to_f32(in.data(), inf.data(), in.size());
    std::vector<int16_t> out(2 * 4096);
    std::vector<float> outf(2 * 4096), tail(2 * 4096);
    qvh_settings s;
    qvh_settings_default(&s);
    s.limiter = 1;
    qvh_instance* h = nullptr;
    if (qvh_size() > sizeof g_mem || qvh_init(g_mem, sizeof g_mem, &s, &h) != QVH_OK) return 1;

    if (strict && prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) return 1;
    zqbench::alloc_count_start();
    uint32_t r = 12345;
    size_t pos = 0;
    int bad = 0;
    for (int b = 0; b < blocks; ++b) {
        r = r * 1664525u + 1013904223u;
        size_t n = 1 + (r >> 8) % 4096;
        if (pos + n > in.size() / 2) pos = 0;
        if (b % 2)
            bad |= qvh_process_f32(h, &inf[2 * pos], outf.data(), n);
        else
            bad |= qvh_process_i16(h, &in[2 * pos], out.data(), n);
        pos += n;
        if (b % 97 == 0) {
            s.gain = s.gain >= 7 ? -9 : s.gain + 3;
            s.clarity = (s.clarity + 1) % 7;
            s.limiter_ceiling_dbtp =
                s.limiter_ceiling_dbtp < -5 ? -0.5f : s.limiter_ceiling_dbtp - 1;
            bad |= qvh_set(h, &s);
        }
        qvh_meters m;
        qvh_meters_get(h, &m);
    }
    const bool flushed = qvh_flush_f32(h, tail.data()) == static_cast<int64_t>(qvh_latency(h));
    const uint64_t allocs = zqbench::alloc_count_stop();
    char line[160];
    std::snprintf(line, sizeof line, "blocks=%d allocs=%llu errors=%d flush=%s\n", blocks,
                  static_cast<unsigned long long>(allocs), bad, flushed ? "ok" : "FAILED");
    say(line);
    if (strict) say("strict: ok, no system call during processing\n");
    const int rc = allocs != 0 || bad != 0 || !flushed ? 1 : 0;
    // Strict mode allows exit, not exit_group (what returning from main ends in).
    if (strict) syscall(SYS_exit, rc);
    return rc;
}
