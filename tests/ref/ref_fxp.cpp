// SPDX-License-Identifier: MIT
// The reference model: each function is its definition, computed on exact 64-bit
// integers, with every wrap, clamp and floor spelled out instead of left to a shift
// or a narrowing conversion.
#include "ref/ref_model.h"

namespace zq_ref {

namespace {
constexpr int64_t kMax32 = 2147483647;
constexpr int64_t kMin32 = -kMax32 - 1;
constexpr int64_t k2p32 = int64_t{1} << 32;
constexpr int64_t k2p16 = 65536;
}  // namespace

// Division truncates toward zero, so a negative value with a remainder steps down once: -3 / 2
// gives -1, then -2. Holds for positive d only.
int64_t floor_div(int64_t v, int64_t d) {
    int64_t q = v / d;
    if (v % d != 0 && v < 0) --q;
    return q;
}

int64_t wrap32(int64_t v) {
    int64_t r = v % k2p32;
    if (r < 0) r += k2p32;
    return r > kMax32 ? r - k2p32 : r;
}

int64_t sat32(int64_t v) { return v > kMax32 ? kMax32 : (v < kMin32 ? kMin32 : v); }

// The low half is read as signed: 32768 gives -32768, while hi16 still gives 0.
int64_t lo16(int64_t x) {
    int64_t r = x % k2p16;
    if (r < 0) r += k2p16;
    return r >= 32768 ? r - k2p16 : r;
}

int64_t hi16(int64_t x) { return floor_div(wrap32(x), k2p16); }

int64_t smul16(int64_t a, int64_t b) { return a * b; }

int64_t smla16(int64_t a, int64_t b, int64_t acc) { return wrap32(a * b + acc); }

int64_t smulw16(int64_t x, int64_t b) { return floor_div(x * b, k2p16); }

int64_t qadd(int64_t a, int64_t b) { return sat32(a + b); }

// Two clamps in order: with a = -1 and b = 2^30 the doubling stops at 2147483647 and the result is
// 2147483646, not the maximum.
int64_t qdadd(int64_t a, int64_t b) { return sat32(a + sat32(2 * b)); }

int64_t clz32(int64_t x) {
    int64_t u = x < 0 ? x + k2p32 : x;
    int64_t n = 32;
    while (u > 0) {
        u /= 2;
        --n;
    }
    return n;
}

int64_t dbl_sat(int64_t x) { return sat32(2 * x); }

// Only the top needs a clamp: w = 2^30 rounds to 32768, but the lowest possible result is -32768.
int64_t round_q15(int64_t w) {
    const int64_t r = floor_div(sat32(2 * w) + 32768, k2p16);
    return r > 32767 ? 32767 : r;
}

int64_t round_hi(int64_t w) {
    const int64_t r = floor_div(w + 32768, k2p16);
    return r > 32767 ? 32767 : r;
}

int64_t abs_sample(int64_t s) { return s < 0 ? -s : s; }

int64_t idx_of(int64_t w) { return hi16(w); }

int64_t frac_of(int64_t w) {
    int64_t low = w % k2p16;
    if (low < 0) low += k2p16;
    return low / 2;
}

// The weights sum to 32767, so even f = 0 lands slightly below t_i * 65536.
int64_t interp2(int64_t t_i, int64_t t_next, int64_t f) {
    return dbl_sat(wrap32(t_i * (32767 - f) + f * t_next));
}

// The XOR clears repeated sign bits, leaving the left shift that normalizes w: 30 for 1, 32 for 0.
int64_t norm_count(int64_t w) { return clz32(wrap32(w) ^ wrap32(2 * w)); }

int64_t biquad_step(int64_t s, const BiquadCoef& c, BiquadHist& h, int64_t* sum_out) {
    const int64_t x = floor_div(s, 2);
    const int64_t sum = x * c.b0 + h.x0 * c.b1 + h.x1 * c.b2 + h.y0 * c.a1 + h.y1 * c.a2;
    if (sum_out != nullptr) *sum_out = sum;
    const int64_t acc = wrap32(sum);
    const int64_t d = qadd(acc, acc);
    const int64_t r = qdadd(h.err, d);
    const int64_t y = hi16(qadd(r, 32768));
    // What rounding y left over goes into the next step's sum.
    const int64_t err = wrap32(r - y * k2p16);
    // Doubling undoes the halved input; taken from r, not y, it keeps one more bit.
    const int64_t out = hi16(qdadd(32768, r));
    h.x1 = h.x0;
    h.x0 = x;
    h.y1 = h.y0;
    h.y0 = y;
    h.err = err;
    return out;
}

int64_t shape(int64_t s, int64_t g) {
    const int64_t a = abs_sample(s);
    // Zero at s = 0 and -32768, largest at magnitude 16384; s = g = 16384 returns 24576.
    int64_t t = a * 32768 - s * s;
    if (s < 0) t = -t;
    const int64_t h = hi16(qdadd(32768, t));
    const int64_t p = qadd(g * h, g * h);
    return hi16(qdadd(s * k2p16, p));
}

}  // namespace zq_ref
