/* SPDX-License-Identifier: MIT */
/*
 * The SSE2 integer intrinsics the engine's block forms use (src/arch/fast), each written
 * with WebAssembly SIMD (128-bit, clang's <wasm_simd128.h>) so that the wasm build
 * runs the same closed forms as x86-64 and gives the same bits. The wasm build
 * compiles the engine's units with this folder first on the include path and
 * __SSE2__ defined; nothing else sees it.
 *
 * Where the two instruction sets differ, the SSE2 meaning is kept:
 * - shifts by an immediate of the lane width or more give 0 (logical) or the sign
 *   (arithmetic) on x86; wasm takes the count modulo the lane width, so the count is
 *   clamped here;
 * - pmulhw (high half of the 16x16 product) has no wasm instruction: both halves of
 *   the widened products are formed and their high words gathered;
 * - pmaddwd is i32x4.dot_i16x8_s, with the same wrap of (-32768)^2 * 2.
 * The double-precision forms (f64x2) serve the host meter's K-weighting; IEEE double
 * arithmetic lane by lane, the same bits as SSE2.
 * Only the forms the engine and the host layer need are here; a new intrinsic in
 * src/arch/fast or host/src fails to compile in this build until it is added.
 */
#ifndef ZQ_WASM_EMMINTRIN_H
#define ZQ_WASM_EMMINTRIN_H

#if !defined(__wasm_simd128__)
#error "this <emmintrin.h> is for WebAssembly builds with -msimd128"
#endif

#include <stdint.h>
#include <wasm_simd128.h>

typedef v128_t __m128i;
typedef v128_t __m128d;
typedef v128_t __m128;

#define ZQ_SSE2_INLINE static __inline__ __attribute__((__always_inline__, __nodebug__))

/* ---- Loads, stores, constants ------------------------------------------------ */
ZQ_SSE2_INLINE __m128i _mm_loadu_si128(const __m128i *p) { return wasm_v128_load(p); }
ZQ_SSE2_INLINE __m128i _mm_loadl_epi64(const __m128i *p) { return wasm_v128_load64_zero(p); }
ZQ_SSE2_INLINE void _mm_storeu_si128(__m128i *p, __m128i v) { wasm_v128_store(p, v); }
ZQ_SSE2_INLINE void _mm_store_si128(__m128i *p, __m128i v) { wasm_v128_store(p, v); }
ZQ_SSE2_INLINE void _mm_storel_epi64(__m128i *p, __m128i v) { wasm_v128_store64_lane(p, v, 0); }
ZQ_SSE2_INLINE __m128i _mm_setzero_si128(void) { return wasm_i32x4_const(0, 0, 0, 0); }
ZQ_SSE2_INLINE __m128i _mm_set1_epi16(short v) { return wasm_i16x8_splat(v); }
ZQ_SSE2_INLINE __m128i _mm_set1_epi32(int v) { return wasm_i32x4_splat(v); }
ZQ_SSE2_INLINE __m128i _mm_cvtsi32_si128(int v) { return wasm_i32x4_make(v, 0, 0, 0); }
ZQ_SSE2_INLINE int _mm_cvtsi128_si32(__m128i a) { return wasm_i32x4_extract_lane(a, 0); }
/* Lane 0 first, as the "r" (reversed) form of _mm_set_epi32 takes its arguments. */
ZQ_SSE2_INLINE __m128i _mm_setr_epi32(int e0, int e1, int e2, int e3) {
    return wasm_i32x4_make(e0, e1, e2, e3);
}

/* ---- Arithmetic -------------------------------------------------------------- */
ZQ_SSE2_INLINE __m128i _mm_add_epi16(__m128i a, __m128i b) { return wasm_i16x8_add(a, b); }
ZQ_SSE2_INLINE __m128i _mm_add_epi32(__m128i a, __m128i b) { return wasm_i32x4_add(a, b); }
ZQ_SSE2_INLINE __m128i _mm_add_epi64(__m128i a, __m128i b) { return wasm_i64x2_add(a, b); }
ZQ_SSE2_INLINE __m128i _mm_adds_epi16(__m128i a, __m128i b) { return wasm_i16x8_add_sat(a, b); }
ZQ_SSE2_INLINE __m128i _mm_sub_epi16(__m128i a, __m128i b) { return wasm_i16x8_sub(a, b); }
ZQ_SSE2_INLINE __m128i _mm_sub_epi32(__m128i a, __m128i b) { return wasm_i32x4_sub(a, b); }
ZQ_SSE2_INLINE __m128i _mm_subs_epu16(__m128i a, __m128i b) { return wasm_u16x8_sub_sat(a, b); }
ZQ_SSE2_INLINE __m128i _mm_max_epi16(__m128i a, __m128i b) { return wasm_i16x8_max(a, b); }
ZQ_SSE2_INLINE __m128i _mm_min_epi16(__m128i a, __m128i b) { return wasm_i16x8_min(a, b); }
ZQ_SSE2_INLINE __m128i _mm_mullo_epi16(__m128i a, __m128i b) { return wasm_i16x8_mul(a, b); }
ZQ_SSE2_INLINE __m128i _mm_mulhi_epi16(__m128i a, __m128i b) {
    const v128_t lo = wasm_i32x4_extmul_low_i16x8(a, b);
    const v128_t hi = wasm_i32x4_extmul_high_i16x8(a, b);
    /* Little-endian lanes: the high word of 32-bit product k is 16-bit lane 2k + 1. */
    return wasm_i16x8_shuffle(lo, hi, 1, 3, 5, 7, 9, 11, 13, 15);
}
ZQ_SSE2_INLINE __m128i _mm_madd_epi16(__m128i a, __m128i b) { return wasm_i32x4_dot_i16x8(a, b); }

/* ---- Logic and compares ------------------------------------------------------ */
ZQ_SSE2_INLINE __m128i _mm_and_si128(__m128i a, __m128i b) { return wasm_v128_and(a, b); }
ZQ_SSE2_INLINE __m128i _mm_or_si128(__m128i a, __m128i b) { return wasm_v128_or(a, b); }
ZQ_SSE2_INLINE __m128i _mm_xor_si128(__m128i a, __m128i b) { return wasm_v128_xor(a, b); }
/* SSE2 clears with the first operand; wasm with the second. */
ZQ_SSE2_INLINE __m128i _mm_andnot_si128(__m128i a, __m128i b) { return wasm_v128_andnot(b, a); }
ZQ_SSE2_INLINE __m128i _mm_cmpeq_epi16(__m128i a, __m128i b) { return wasm_i16x8_eq(a, b); }
ZQ_SSE2_INLINE __m128i _mm_cmpgt_epi16(__m128i a, __m128i b) { return wasm_i16x8_gt(a, b); }
ZQ_SSE2_INLINE __m128i _mm_cmpeq_epi32(__m128i a, __m128i b) { return wasm_i32x4_eq(a, b); }
ZQ_SSE2_INLINE __m128i _mm_cmpgt_epi32(__m128i a, __m128i b) { return wasm_i32x4_gt(a, b); }
ZQ_SSE2_INLINE __m128i _mm_cmplt_epi16(__m128i a, __m128i b) { return wasm_i16x8_lt(a, b); }
/* The top bit of each byte, byte 0 in bit 0: pmovmskb and i8x16.bitmask agree. */
ZQ_SSE2_INLINE int _mm_movemask_epi8(__m128i a) { return (int)wasm_i8x16_bitmask(a); }

/* ---- Shifts, with the x86 meaning of large counts ------------------------------ */
ZQ_SSE2_INLINE __m128i _mm_slli_epi16(__m128i a, int n) {
    return (unsigned)n > 15 ? _mm_setzero_si128() : wasm_i16x8_shl(a, (uint32_t)n);
}
ZQ_SSE2_INLINE __m128i _mm_srli_epi16(__m128i a, int n) {
    return (unsigned)n > 15 ? _mm_setzero_si128() : wasm_u16x8_shr(a, (uint32_t)n);
}
ZQ_SSE2_INLINE __m128i _mm_srai_epi16(__m128i a, int n) {
    return wasm_i16x8_shr(a, (unsigned)n > 15 ? 15u : (uint32_t)n);
}
ZQ_SSE2_INLINE __m128i _mm_slli_epi32(__m128i a, int n) {
    return (unsigned)n > 31 ? _mm_setzero_si128() : wasm_i32x4_shl(a, (uint32_t)n);
}
ZQ_SSE2_INLINE __m128i _mm_srli_epi32(__m128i a, int n) {
    return (unsigned)n > 31 ? _mm_setzero_si128() : wasm_u32x4_shr(a, (uint32_t)n);
}
ZQ_SSE2_INLINE __m128i _mm_srai_epi32(__m128i a, int n) {
    return wasm_i32x4_shr(a, (unsigned)n > 31 ? 31u : (uint32_t)n);
}
/* The count is the low 64 bits of the second operand. */
ZQ_SSE2_INLINE __m128i _mm_srl_epi32(__m128i a, __m128i count) {
    const uint64_t n = (uint64_t)wasm_i64x2_extract_lane(count, 0);
    return n > 31 ? _mm_setzero_si128() : wasm_u32x4_shr(a, (uint32_t)n);
}

/* ---- Interleaves, packs and shuffles ------------------------------------------- */
ZQ_SSE2_INLINE __m128i _mm_unpacklo_epi16(__m128i a, __m128i b) {
    return wasm_i16x8_shuffle(a, b, 0, 8, 1, 9, 2, 10, 3, 11);
}
ZQ_SSE2_INLINE __m128i _mm_unpackhi_epi16(__m128i a, __m128i b) {
    return wasm_i16x8_shuffle(a, b, 4, 12, 5, 13, 6, 14, 7, 15);
}
ZQ_SSE2_INLINE __m128i _mm_unpacklo_epi32(__m128i a, __m128i b) {
    return wasm_i32x4_shuffle(a, b, 0, 4, 1, 5);
}
ZQ_SSE2_INLINE __m128i _mm_unpackhi_epi32(__m128i a, __m128i b) {
    return wasm_i32x4_shuffle(a, b, 2, 6, 3, 7);
}
ZQ_SSE2_INLINE __m128i _mm_unpacklo_epi64(__m128i a, __m128i b) {
    return wasm_i64x2_shuffle(a, b, 0, 2);
}
ZQ_SSE2_INLINE __m128i _mm_unpackhi_epi64(__m128i a, __m128i b) {
    return wasm_i64x2_shuffle(a, b, 1, 3);
}
/* Signed saturation of eight 32-bit lanes to 16 bits, a's first. */
ZQ_SSE2_INLINE __m128i _mm_packs_epi32(__m128i a, __m128i b) {
    return wasm_i16x8_narrow_i32x4(a, b);
}

/* ---- Double precision (two lanes) -------------------------------------------- */
ZQ_SSE2_INLINE __m128d _mm_setzero_pd(void) { return wasm_f64x2_splat(0.0); }
ZQ_SSE2_INLINE __m128d _mm_set1_pd(double v) { return wasm_f64x2_splat(v); }
/* Lane 1 first, as SSE2 takes its arguments. */
ZQ_SSE2_INLINE __m128d _mm_set_pd(double e1, double e0) { return wasm_f64x2_make(e0, e1); }
ZQ_SSE2_INLINE __m128d _mm_add_pd(__m128d a, __m128d b) { return wasm_f64x2_add(a, b); }
ZQ_SSE2_INLINE __m128d _mm_sub_pd(__m128d a, __m128d b) { return wasm_f64x2_sub(a, b); }
ZQ_SSE2_INLINE __m128d _mm_mul_pd(__m128d a, __m128d b) { return wasm_f64x2_mul(a, b); }
ZQ_SSE2_INLINE __m128d _mm_and_pd(__m128d a, __m128d b) { return wasm_v128_and(a, b); }
ZQ_SSE2_INLINE __m128d _mm_cmpeq_pd(__m128d a, __m128d b) { return wasm_f64x2_eq(a, b); }
ZQ_SSE2_INLINE __m128d _mm_cvtepi32_pd(__m128i a) { return wasm_f64x2_convert_low_i32x4(a); }
ZQ_SSE2_INLINE __m128d _mm_cvtps_pd(__m128 a) { return wasm_f64x2_promote_low_f32x4(a); }
ZQ_SSE2_INLINE __m128 _mm_castsi128_ps(__m128i a) { return a; }
ZQ_SSE2_INLINE void _mm_storel_pd(double *p, __m128d a) { *p = wasm_f64x2_extract_lane(a, 0); }
ZQ_SSE2_INLINE void _mm_storeh_pd(double *p, __m128d a) { *p = wasm_f64x2_extract_lane(a, 1); }

/* The immediate forms need a constant selector: macros, as in the x86 headers. */
#define _mm_shuffle_epi32(a, imm) \
    wasm_i32x4_shuffle((a), (a), (imm)&3, ((imm) >> 2) & 3, ((imm) >> 4) & 3, ((imm) >> 6) & 3)
#define _mm_shufflelo_epi16(a, imm)                                                                \
    wasm_i16x8_shuffle((a), (a), (imm)&3, ((imm) >> 2) & 3, ((imm) >> 4) & 3, ((imm) >> 6) & 3, 4, \
                       5, 6, 7)
#define _mm_shufflehi_epi16(a, imm)                                                 \
    wasm_i16x8_shuffle((a), (a), 0, 1, 2, 3, 4 + ((imm)&3), 4 + (((imm) >> 2) & 3), \
                       4 + (((imm) >> 4) & 3), 4 + (((imm) >> 6) & 3))

#endif /* ZQ_WASM_EMMINTRIN_H */
