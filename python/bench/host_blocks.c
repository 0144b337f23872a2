/* SPDX-License-Identifier: MIT */
/*
 * The host layer called from C on the same signal as bench_binding.py: the reference
 * the Python binding's cost is measured against. Reads interleaved stereo int16 from a
 * raw file, then times qvh_process_i16 over the whole signal in blocks of `block`
 * frames (0: the whole signal in one call), best of `rounds`, and prints ns per stereo
 * pair. Usage: host_blocks RAW_S16LE_STEREO BLOCK ROUNDS
 */
#define _POSIX_C_SOURCE 199309L
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include "quelvane_host.h"

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

int main(int argc, char **argv) {
    if (argc != 4) {
        fprintf(stderr, "usage: host_blocks RAW_S16LE_STEREO BLOCK ROUNDS\n");
        return 1;
    }
    FILE *f = fopen(argv[1], "rb");
    if (!f) return 1;
    fseek(f, 0, SEEK_END);
    long bytes = ftell(f);
    fseek(f, 0, SEEK_SET);
    size_t frames = (size_t)bytes / 4;
    int16_t *in = malloc(frames * 4), *out = malloc(frames * 4);
    if (!in || !out || fread(in, 4, frames, f) != frames) return 1;
    fclose(f);
    size_t block = (size_t)strtoul(argv[2], NULL, 10);
    int rounds = atoi(argv[3]);
    if (block == 0) block = frames;
    void *mem = aligned_alloc(QVH_ALIGNMENT, qvh_size());
    qvh_settings s;
    qvh_settings_default(&s);
    double best = 1e30;
    long sink = 0;
    for (int r = 0; r < rounds; ++r) {
        qvh_instance *h = NULL;
        if (qvh_init(mem, qvh_size(), &s, &h) != QVH_OK) return 1;
        double t0 = now();
        for (size_t i = 0; i < frames; i += block) {
            size_t n = frames - i < block ? frames - i : block;
            if (qvh_process_i16(h, in + 2 * i, out + 2 * i, n) != QVH_OK) return 1;
        }
        double t = now() - t0;
        if (t < best) best = t;
        sink += out[frames - 1];
    }
    printf("%.3f\n", 1e9 * best / (double)frames);
    free(mem);
    free(in);
    free(out);
    return (int)(sink & 0);
}
