/* SPDX-License-Identifier: MIT */
/*
 * The host layer called from C: the reference the Python binding's cost is measured
 * against. bench_binding.py links it with the same objects as the extension and calls
 * it once per round through ctypes, on the same arrays as the Python rounds, so both
 * sides run the same machine code on the same memory in the same process, and only the
 * binding differs. host_blocks_ns times qvh_process_i16 over the whole signal in blocks
 * of `block` frames (0: the whole signal in one call), with a fresh engine in `mem`, and
 * returns ns per stereo pair.
 */
#define _POSIX_C_SOURCE 199309L
#include <stddef.h>
#include <time.h>

#include "quelvane_host.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

double host_blocks_ns(void *mem, const int16_t *in, int16_t *out, size_t frames, size_t block) {
    qvh_settings s;
    qvh_settings_default(&s);
    qvh_instance *h = NULL;
    if (qvh_init(mem, qvh_size(), &s, &h) != QVH_OK) return -1.0;
    if (block == 0) block = frames;
    double t0 = now();
    for (size_t i = 0; i < frames; i += block) {
        size_t n = frames - i < block ? frames - i : block;
        if (qvh_process_i16(h, in + 2 * i, out + 2 * i, n) != QVH_OK) return -1.0;
    }
    return 1e9 * (now() - t0) / (double)frames;
}
