// SPDX-License-Identifier: MIT
// Reference model of the fixed-point arithmetic, written from the definitions in
// plain int64_t and shared with nothing in src/: the primitives, their recurring
// compositions, and the two front-end kernels built from them (the low-cut biquad
// step and the harmonic waveshaper). Values are mathematical integers held in
// int64_t; results that are int16 or int32 by definition are returned in range.
#ifndef ZQ_TESTS_REF_MODEL_H
#define ZQ_TESTS_REF_MODEL_H

#include <cstdint>

namespace zq_ref {

// Integer floor(v / d) for d > 0, without relying on the shift of a negative value.
int64_t floor_div(int64_t v, int64_t d);
// v reduced modulo 2^32 into -2^31..2^31-1: what a wrapping 32-bit sum leaves.
int64_t wrap32(int64_t v);

int64_t sat32(int64_t v);
int64_t lo16(int64_t x);
int64_t hi16(int64_t x);
int64_t smul16(int64_t a, int64_t b);
int64_t smla16(int64_t a, int64_t b, int64_t acc);
int64_t smulw16(int64_t x, int64_t b);
int64_t qadd(int64_t a, int64_t b);
int64_t qdadd(int64_t a, int64_t b);
int64_t clz32(int64_t x);

int64_t dbl_sat(int64_t x);
int64_t round_q15(int64_t w);
int64_t round_hi(int64_t w);
int64_t abs_sample(int64_t s);
int64_t idx_of(int64_t w);
int64_t frac_of(int64_t w);
int64_t interp2(int64_t t_i, int64_t t_next, int64_t f);
int64_t norm_count(int64_t w);

// History of one low-cut channel, as in the filter's record.
struct BiquadHist {
    int64_t x0, x1, y0, y1, err;
};
struct BiquadCoef {
    int64_t b0, b1, b2, a1, a2;
};
// One sample through the low-cut recurrence; returns the output sample and moves the
// history. *sum_out, when given, receives the five-term sum before any wrap.
int64_t biquad_step(int64_t s, const BiquadCoef& c, BiquadHist& h, int64_t* sum_out = nullptr);

// The harmonic waveshaper for one sample with the 16-bit mix factor g.
int64_t shape(int64_t s, int64_t g);

}  // namespace zq_ref

#endif
