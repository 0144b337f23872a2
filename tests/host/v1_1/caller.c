/* SPDX-License-Identifier: MIT */
/* One program, built two ways: with QVH_CALLER_1_1 it is a program written for 1.1,
 * which knew the settings record without its size field; linked against a library
 * that exports 1.1's names without versions (stub_1_1.c, as 1.1's library did) and run
 * against the current one, it must get the calls it was built for. Without the macro
 * it uses the current header. Both print the same lines and the output bytes of one
 * stream in hex, which the test compares; each also checks what it can by itself. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#ifdef QVH_CALLER_1_1
/* 1.1's declarations, as its header gave them. */
typedef struct {
    int32_t sample_rate, channels, gain, low_cut_hz, clarity, bypass, frame, whole_frames, limiter;
    float limiter_ceiling_dbtp;
} qvh_settings;
typedef struct qvh_instance qvh_instance;
void qvh_settings_default(qvh_settings *s);
int qvh_settings_check(const qvh_settings *s);
size_t qvh_size(void);
int qvh_init(void *mem, size_t size, const qvh_settings *s, qvh_instance **out);
int qvh_set(qvh_instance *h, const qvh_settings *s);
void qvh_get(const qvh_instance *h, qvh_settings *s);
int qvh_process_i16(qvh_instance *h, const int16_t *in, int16_t *out, size_t n);
typedef int (*qvh_target_pass_fn)(void *user, int32_t step, double trim_db, double *lufs);
typedef struct {
    double target_lufs;
    int32_t limiter;
    int32_t first_step;
} qvh_target_request;
typedef struct {
    int32_t step;
    double trim_db, step_lufs, expected_lufs;
    int32_t passes, status;
} qvh_target_result;
int qvh_target_search(const qvh_target_request *req, qvh_target_pass_fn pass, void *user,
                      qvh_target_result *res);
size_t qvh_target_explain(const qvh_target_request *req, const qvh_target_result *res, char *buf,
                          size_t size);
#else
#include "quelvane_host.h"
#include "quelvane_target.h"
#endif

/* A programme whose loudness rises 1 LU a step and 1 LU a dB of trim: the search's
 * choices depend on nothing else, so the two builds must agree on every figure. */
static double programme_lufs(int32_t step, double trim_db) { return -30.0 + step + trim_db; }
#ifdef QVH_CALLER_1_1
static int pass(void *user, int32_t step, double trim_db, double *lufs) {
    (void)user;
    *lufs = programme_lufs(step, trim_db);
    return 0;
}
#else
static int pass(void *user, qvh_target_pass *p) {
    (void)user;
    p->lufs = programme_lufs(p->step, p->trim_db);
    return 0;
}
#endif

static int targets(void) {
    static const double want[] = {-26.0, -20.0, -10.0};
    char text[256];
    size_t i;
    for (i = 0; i < sizeof want / sizeof want[0]; ++i) {
        qvh_target_request req;
        qvh_target_result res;
        memset(&req, 0, sizeof req);
        req.target_lufs = want[i];
        req.limiter = 1;
        req.first_step = 6;
        if (qvh_target_search(&req, pass, NULL, &res) != 0) return 1;
        qvh_target_explain(&req, &res, text, sizeof text);
        printf(
            "target %.1f: step %d, trim %.2f dB, step %.2f LUFS, expected %.2f LUFS, status %d: "
            "%s\n",
            want[i], res.step, res.trim_db, res.step_lufs, res.expected_lufs, res.status, text);
    }
    return 0;
}

enum { kFrames = 4410, kMem = 1 << 20 };

/* The record with a guard after it: a library that wrote a size field into a 1.1
 * record, or its own larger record, would change the guard. */
static struct {
    qvh_settings s;
    unsigned char guard[16];
} rec;

static void print(const char *what, const qvh_settings *s) {
    printf(
        "%s: %d Hz, %d ch, gain %d, low cut %d, clarity %d, bypass %d, frame %d, whole %d, "
        "limiter %d at %.2f\n",
        what, s->sample_rate, s->channels, s->gain, s->low_cut_hz, s->clarity, s->bypass, s->frame,
        s->whole_frames, s->limiter, (double)s->limiter_ceiling_dbtp);
}

static int guard_intact(void) {
    size_t i;
    for (i = 0; i < sizeof rec.guard; ++i)
        if (rec.guard[i] != 0xA5) return 0;
    return 1;
}

int main(void) {
    static unsigned char raw[kMem + 16];
    unsigned char *mem = raw + ((16u - ((uintptr_t)raw & 15u)) & 15u);
    static int16_t in[2 * kFrames], out[2 * kFrames];
    qvh_instance *h = NULL;
    qvh_settings bad;
    uint32_t x = 1;
    size_t i;
    int r;

    if (qvh_size() > kMem) return 10;
    memset(rec.guard, 0xA5, sizeof rec.guard);
    qvh_settings_default(&rec.s);
    if (!guard_intact()) return 11;
    print("defaults", &rec.s);
    if (qvh_settings_check(&rec.s) != 0) return 12;
    bad = rec.s;
    bad.sample_rate = 44000;
    printf("rate 44000: %d\n", qvh_settings_check(&bad));
    bad = rec.s;
    bad.low_cut_hz = 225;
    printf("low cut 225: %d\n", qvh_settings_check(&bad));

    rec.s.sample_rate = 44100;
    rec.s.gain = 9;
    rec.s.clarity = 3;
    rec.s.low_cut_hz = 300;
    r = qvh_init(mem, kMem, &rec.s, &h);
    printf("init: %d\n", r);
    if (r != 0) return 13;
    /* A loud two-tone programme with a little noise, enough to move both compressors. */
    for (i = 0; i < kFrames; ++i) {
        x = x * 1664525u + 1013904223u;
        in[2 * i] = (int16_t)((int32_t)((i * 37u) % 400u) * 60 - 12000 + (int32_t)(x >> 26));
        in[2 * i + 1] = (int16_t)((int32_t)((i * 11u) % 300u) * 70 - 10500);
    }
    if (qvh_process_i16(h, in, out, kFrames / 2) != 0) return 14;
    rec.s.gain = -3;
    rec.s.limiter = 1;
    rec.s.limiter_ceiling_dbtp = -2.0f;
    r = qvh_set(h, &rec.s);
#ifdef QVH_CALLER_1_1
    if (r != 0) return 18; /* 1.1 promised 0 for every accepted change */
#endif
    printf("set: %s\n", r >= 0 ? "accepted" : "refused");
    if (qvh_process_i16(h, in + kFrames, out + kFrames, kFrames - kFrames / 2) != 0) return 15;
    memset(&rec.s, 0, sizeof rec.s);
    qvh_get(h, &rec.s);
    if (!guard_intact()) return 16;
    print("get", &rec.s);
    if (targets() != 0) return 17;
    for (i = 0; i < 2 * kFrames; ++i)
        printf("%04x%c", (unsigned)(uint16_t)out[i], i % 16 == 15 ? '\n' : ' ');
    return 0;
}
