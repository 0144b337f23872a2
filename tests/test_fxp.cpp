// SPDX-License-Identifier: MIT
// The fixed-point primitives and their compositions, held to their definitions: a
// table of boundary operands with results worked by hand from the definitions (the
// saturation points, the rounding ties, the 16-bit halves), every edge operand crossed
// with every other against the int64_t reference model in tests/ref, and a seeded
// random sweep against the same model, each result compared exactly.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "arch/fxp.h"
#include "fxp_edges.h"
#include "ref/ref_model.h"

namespace {

// Runs the zq fixed-point operations down two paths: tables whose expected values are written out,
// and comparisons with the zq_ref model. Table rows pass through check_worked, which raises one
// expectation per row. The sweeps feed operands to WordOps and HalfOps, whose Mismatch members
// only tally differences. A tally turns into a test failure when report() is called, so each sweep
// has to end with it. Results are widened to int64_t before comparison, so 16-bit and 32-bit
// operations share the same checking code.
constexpr int64_t kMax = INT32_MAX;
// Both limits are held in 64 bits so that rows can form kMin - 1 or kMax + 1 without signed
// overflow; w() brings them back to 32 bits where an operation takes an int32_t.
constexpr int64_t kMin = INT32_MIN;
constexpr int64_t k2p30 = int64_t{1} << 30;

// Negative values show their 64-bit sign extension, so -1 prints as -1 (0xFFFFFFFFFFFFFFFF) even
// when it came from a 16-bit result. The longest output is 41 characters plus the terminator,
// which fits the 48-byte buffer.
std::string hex(int64_t v) {
    char b[48];
    std::snprintf(b, sizeof b, "%" PRId64 " (0x%" PRIX64 ")", v, static_cast<uint64_t>(v));
    return b;
}

// One table row. The operation under test runs while the array is being initialised, so got
// already holds its result, widened without loss, before any row is compared. name is not owned
// and points at a string literal.
struct Worked {
    const char* name;
    int64_t got;
    int64_t want;
};

// EXPECT_EQ rather than ASSERT_EQ lets the remaining rows run after a failure, so one run lists
// every bad row. The array arrives as a pointer, hence the separate count.
void check_worked(const Worked* rows, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        SCOPED_TRACE(rows[i].name);
        EXPECT_EQ(rows[i].got, rows[i].want)
            << rows[i].name << ": got " << hex(rows[i].got) << ", want " << hex(rows[i].want);
    }
}

// Narrows a 64-bit constant once the arithmetic on it is finished: w(kMax + 1 - 16384) computes
// 2147467264 in 64 bits, and that value fits an int32_t.
int32_t w(int64_t v) { return static_cast<int32_t>(v); }
int16_t h(int64_t v) { return static_cast<int16_t>(v); }

// Several rows separate near-identical definitions. For qdadd(-2^28, 2^30), doubling 2^30 clamps
// to 2^31-1 and the sum is 1879048191; clamping only at the end would give 1879048192. For
// smla16(32767, 32767, 2^31-1), the exact sum 3221159936 less 2^32 is -1073807360, which shows the
// wrap. For smulw16(2^31-1, -32768), the quotient is -2^30 + 0.5, and the floor takes it down to
// -2^30 where rounding toward zero would not.
TEST(FxpPrimitives, WorkedBoundaryValues) {
    const Worked rows[] = {
        // sat32: clamps only outside the int32 range.
        {"sat32(2^31)", zq::sat32(int64_t{1} << 31), kMax},
        {"sat32(-2^31-1)", zq::sat32(kMin - 1), kMin},
        {"sat32(2^31-1)", zq::sat32(kMax), kMax},
        {"sat32(-2^31)", zq::sat32(kMin), kMin},
        {"sat32(0)", zq::sat32(0), 0},
        {"sat32(2^62)", zq::sat32(int64_t{1} << 62), kMax},
        {"sat32(-2^62)", zq::sat32(-(int64_t{1} << 62)), kMin},
        // lo16: bits 15..0 as signed.
        {"lo16(0x18000)", zq::lo16(0x18000), -32768},
        {"lo16(32768)", zq::lo16(32768), -32768},
        {"lo16(0x7FFF)", zq::lo16(0x7FFF), 32767},
        {"lo16(-1)", zq::lo16(-1), -1},
        {"lo16(0)", zq::lo16(0), 0},
        {"lo16(0x7FFFFFFF)", zq::lo16(w(kMax)), -1},
        {"lo16(0x80000000)", zq::lo16(w(kMin)), 0},
        {"lo16(0x1234ABCD)", zq::lo16(0x1234ABCD), -21555},
        {"lo16(65536)", zq::lo16(65536), 0},
        // hi16: bits 31..16 as signed, x >> 16 (floor).
        {"hi16(0x18000)", zq::hi16(0x18000), 1},
        {"hi16(-32768)", zq::hi16(-32768), -1},
        {"hi16(32768)", zq::hi16(32768), 0},
        {"hi16(-1)", zq::hi16(-1), -1},
        {"hi16(0x7FFFFFFF)", zq::hi16(w(kMax)), 32767},
        {"hi16(0x80000000)", zq::hi16(w(kMin)), -32768},
        {"hi16(65535)", zq::hi16(65535), 0},
        {"hi16(-65536)", zq::hi16(-65536), -1},
        {"hi16(-65537)", zq::hi16(-65537), -2},
        // smul16: exact; only -32768 * -32768 reaches 2^30.
        {"smul16(-32768,-32768)", zq::smul16(-32768, -32768), k2p30},
        {"smul16(32767,32767)", zq::smul16(32767, 32767), 1073676289},
        {"smul16(-32768,32767)", zq::smul16(-32768, 32767), -1073709056},
        {"smul16(-1,1)", zq::smul16(-1, 1), -1},
        {"smul16(0,-32768)", zq::smul16(0, -32768), 0},
        // smla16: wraps, never saturates.
        {"smla16(32767,32767,2^31-1)", zq::smla16(32767, 32767, w(kMax)), -1073807360},
        {"smla16(-32768,-32768,2^31-1)", zq::smla16(-32768, -32768, w(kMax)), -1073741825},
        {"smla16(-32768,32767,-2^31)", zq::smla16(-32768, 32767, w(kMin)), 1073774592},
        {"smla16(1,1,-1)", zq::smla16(1, 1, -1), 0},
        {"smla16(-1,1,-2^31)", zq::smla16(-1, 1, w(kMin)), kMax},
        // smulw16: floor of the 48-bit product's top 32 bits.
        {"smulw16(2^30,16384)", zq::smulw16(w(k2p30), 16384), int64_t{1} << 28},
        {"smulw16(-1,1)", zq::smulw16(-1, 1), -1},
        {"smulw16(1,1)", zq::smulw16(1, 1), 0},
        {"smulw16(65535,1)", zq::smulw16(65535, 1), 0},
        {"smulw16(-65536,1)", zq::smulw16(-65536, 1), -1},
        {"smulw16(-65537,1)", zq::smulw16(-65537, 1), -2},
        {"smulw16(-2^31,-32768)", zq::smulw16(w(kMin), -32768), k2p30},
        {"smulw16(-2^31,32767)", zq::smulw16(w(kMin), 32767), -1073709056},
        {"smulw16(2^31-1,32767)", zq::smulw16(w(kMax), 32767), 1073709055},
        {"smulw16(2^31-1,-32768)", zq::smulw16(w(kMax), -32768), -1073741824},
        // qadd: saturating sum.
        {"qadd(2^31-1,1)", zq::qadd(w(kMax), 1), kMax},
        {"qadd(-2^31,-1)", zq::qadd(w(kMin), -1), kMin},
        {"qadd(-2^31,2^31-1)", zq::qadd(w(kMin), w(kMax)), -1},
        {"qadd(2^31-1,2^31-1)", zq::qadd(w(kMax), w(kMax)), kMax},
        {"qadd(-2^31,-2^31)", zq::qadd(w(kMin), w(kMin)), kMin},
        {"qadd(2^31-2,1)", zq::qadd(w(kMax - 1), 1), kMax},
        // qdadd: the doubling saturates before the addition.
        {"qdadd(-2^28,2^30)", zq::qdadd(-(1 << 28), 1 << 30), kMax - (1 << 28)},
        {"qdadd(0,2^30)", zq::qdadd(0, 1 << 30), kMax},
        {"qdadd(0,2^30-1)", zq::qdadd(0, (1 << 30) - 1), kMax - 1},
        {"qdadd(0,-2^30)", zq::qdadd(0, -(1 << 30)), kMin},
        {"qdadd(0,-2^30-1)", zq::qdadd(0, -(1 << 30) - 1), kMin},
        {"qdadd(1,-2^30)", zq::qdadd(1, -(1 << 30)), kMin + 1},
        {"qdadd(-1,2^30)", zq::qdadd(-1, 1 << 30), kMax - 1},
        {"qdadd(2^31-1,1)", zq::qdadd(w(kMax), 1), kMax},
        {"qdadd(2^31-1,-2^31)", zq::qdadd(w(kMax), w(kMin)), -1},
        {"qdadd(-2^31,-2^31)", zq::qdadd(w(kMin), w(kMin)), kMin},
        {"qdadd(0x8000,-0x4000)", zq::qdadd(0x8000, -0x4000), 0},
        // clz32: 32 for zero.
        {"clz32(0)", zq::clz32(0), 32},
        {"clz32(1)", zq::clz32(1), 31},
        {"clz32(-2^31)", zq::clz32(w(kMin)), 0},
        {"clz32(-1)", zq::clz32(-1), 0},
        {"clz32(0x7FFFFFFF)", zq::clz32(w(kMax)), 1},
        {"clz32(0x8000)", zq::clz32(0x8000), 16},
        {"clz32(0x7FFF)", zq::clz32(0x7FFF), 17},
        {"clz32(0x10000)", zq::clz32(0x10000), 15},
    };
    // The division counts the rows, so a new row is picked up without further edits. It works only
    // here, where rows is still an array and not a pointer.
    check_worked(rows, sizeof rows / sizeof rows[0]);
}

// The ties show the rounding direction: round_q15(-0x4000) doubles to -32768, adds 32768 and gives
// 0, while -0x4001 leaves -2 before the shift by 16 and floors to -1. The interp2 results carry a
// doubling: for samples 2048 and 4096 with f=1, 2 * (2048 * 32766 + 4096 * 1) is exactly 2^27.
// With f=0 the first weight is 32767, not 32768, so the result falls 4096 short of 2^27.
TEST(FxpCompositions, WorkedValues) {
    const int16_t t[2] = {2048, 4096};
    // The widest pair of samples. The weights add up to 32767, so the doubled sum stays within 2 *
    // 32768 * 32767 = 2147418112 in magnitude and fits an int32_t.
    const int16_t full[2] = {-32768, 32767};
    const Worked rows[] = {
        // Saturating doubling: only the product of two -32768 saturates.
        {"dbl_sat(smul16(-32768,-32768))", zq::dbl_sat(zq::smul16(-32768, -32768)), kMax},
        {"dbl_sat(smul16(-32768,32767))", zq::dbl_sat(zq::smul16(-32768, 32767)), -2147418112},
        {"dbl_sat(2^30-1)", zq::dbl_sat((1 << 30) - 1), kMax - 1},
        {"dbl_sat(-2^30)", zq::dbl_sat(-(1 << 30)), kMin},
        {"dbl_sat(-2^30-1)", zq::dbl_sat(-(1 << 30) - 1), kMin},
        {"dbl_sat(-1)", zq::dbl_sat(-1), -2},
        // Rounded Q15 product: ties go up, never -32768 from two -32768.
        {"round_q15(16384*16384)", zq::round_q15(zq::smul16(16384, 16384)), 8192},
        {"round_q15(1*16384)", zq::round_q15(zq::smul16(1, 16384)), 1},
        {"round_q15(-1*16384)", zq::round_q15(zq::smul16(-1, 16384)), 0},
        {"round_q15(-32768*-32768)", zq::round_q15(zq::smul16(-32768, -32768)), 32767},
        {"round_q15(-32768*32767)", zq::round_q15(zq::smul16(-32768, 32767)), -32767},
        {"round_q15(-1*16385)", zq::round_q15(zq::smul16(-1, 16385)), -1},
        {"round_q15(0x3FFF)", zq::round_q15(0x3FFF), 0},
        {"round_q15(-0x4000)", zq::round_q15(-0x4000), 0},
        {"round_q15(-0x4001)", zq::round_q15(-0x4001), -1},
        {"round_q15(2^31-1)", zq::round_q15(w(kMax)), 32767},
        {"round_q15(-2^31)", zq::round_q15(w(kMin)), -32768},
        // Rounded high half: the +0x8000 saturates near the top instead of wrapping.
        {"round_hi(0x18000)", zq::round_hi(0x18000), 2},
        {"round_hi(-0x8000)", zq::round_hi(-0x8000), 0},
        {"round_hi(-0x8001)", zq::round_hi(-0x8001), -1},
        {"round_hi(2^31-16384)", zq::round_hi(w(kMax + 1 - 16384)), 32767},
        {"round_hi(0x7FFF)", zq::round_hi(0x7FFF), 0},
        {"round_hi(0x8000)", zq::round_hi(0x8000), 1},
        {"round_hi(-2^31)", zq::round_hi(w(kMin)), -32768},
        // Absolute value in 32 bits.
        {"abs_sample(-32768)", zq::abs_sample(-32768), 32768},
        {"abs_sample(32767)", zq::abs_sample(32767), 32767},
        {"abs_sample(-1)", zq::abs_sample(-1), 1},
        {"abs_sample(0)", zq::abs_sample(0), 0},
        // Index and fraction: low half read unsigned, halved.
        {"idx_of(0x30000)", zq::idx_of(0x30000), 3},
        {"frac_of(0x30000)", zq::frac_of(0x30000), 0},
        {"frac_of(0x3FFFF)", zq::frac_of(0x3FFFF), 32767},
        {"frac_of(0x18001)", zq::frac_of(0x18001), 16384},
        {"idx_of(0x7FFFFFFF)", zq::idx_of(w(kMax)), 32767},
        {"frac_of(0x7FFFFFFF)", zq::frac_of(w(kMax)), 32767},
        {"frac_of(1)", zq::frac_of(1), 0},
        {"frac_of(2)", zq::frac_of(2), 1},
        // Two-point interpolation: weights 32767 - f and f.
        {"interp2(2048,4096,f=0)", zq::interp2(t, 0, 0), (1 << 27) - 4096},
        {"interp2(2048,4096,f=1)", zq::interp2(t, 0, 1), 1 << 27},
        {"interp2(2048,4096,f=16384)", zq::interp2(t, 0, 16384), 3 * (1 << 26) - 4096},
        {"interp2(2048,4096,f=32767)", zq::interp2(t, 0, 32767), (1 << 28) - 8192},
        {"interp2(-32768,32767,f=0)", zq::interp2(full, 0, 0), -2147418112},
        {"interp2(-32768,32767,f=32767)", zq::interp2(full, 0, 32767), 2147352578},
        // Normalisation count: clz32(w ^ (w << 1)), the shift wrapping.
        {"norm_count(1)", zq::norm_count(1), 30},
        {"norm_count(3)", zq::norm_count(3), 29},
        {"norm_count(-1)", zq::norm_count(-1), 31},
        {"norm_count(2^30)", zq::norm_count(1 << 30), 0},
        {"norm_count(0)", zq::norm_count(0), 32},
        {"norm_count(-2^31)", zq::norm_count(w(kMin)), 0},
        {"norm_count(2^31-1)", zq::norm_count(w(kMax)), 0},
        {"norm_count(-2)", zq::norm_count(-2), 30},
        {"norm_count(-2^30)", zq::norm_count(-(1 << 30)), 1},
    };
    check_worked(rows, sizeof rows / sizeof rows[0]);

    // Shifting by the count lands a positive word in 2^30..2^31-1, a negative one in
    // -2^31..-2^30-1.
    const struct {
        // Zero has no row because its count is 32, the full word width, and no shift could bring
        // it into either range.
        int32_t w;
        int64_t shifted;
    } norm[] = {{1, k2p30},
                {3, 3 * (int64_t{1} << 29)},
                {-1, kMin},
                {1 << 30, k2p30},
                {-3, -3 * (int64_t{1} << 29)}};
    for (const auto& n : norm) {
        SCOPED_TRACE(n.w);
        // For 3, 3 ^ 6 is 5, which has 29 leading zeros, and 3 << 29 lands between 2^30 and
        // 2^31-1. For -1 the exclusive-or is 1, the count is 31 and the result is -2^31.
        EXPECT_EQ(zq::wshl32(n.w, zq::norm_count(n.w)), n.shifted);
    }
}

using zq_edges::kEdge16;
using zq_edges::kEdge32;
using zq_edges::kNumEdge32;

// Counts the mismatches of one operation and keeps the first for the report.
struct Mismatch {
    explicit Mismatch(const char* n) : name(n) {}
    const char* name;
    long count = 0;
    std::string first;
    // Unused operands default to 0 and are still printed, so a clz32 failure shows three operands
    // of which only the first matters. Matching results return before any string is built, which
    // keeps the long sweeps cheap.
    void check(int64_t got, int64_t want, int64_t a, int64_t b = 0, int64_t c = 0) {
        if (got == want) return;
        // The post-increment tests the old count, so the text is captured on the first mismatch
        // and later ones only add to the total.
        if (count++ == 0) {
            first = std::string(name) + "(" + hex(a) + ", " + hex(b) + ", " + hex(c) + "): got " +
                    hex(got) + ", want " + hex(want);
        }
    }
    // Gives one failure per operation however many operands disagreed. The streamed text is used
    // only when the expectation fails.
    void report() const { EXPECT_EQ(count, 0) << count << " mismatches, first " << first; }
};

struct WordOps {
    Mismatch qadd{"qadd"}, qdadd{"qdadd"}, smulw{"smulw16"}, clz{"clz32"}, lo{"lo16"}, hi{"hi16"},
        dbl{"dbl_sat"}, rq{"round_q15"}, rh{"round_hi"}, idx{"idx_of"}, frac{"frac_of"},
        norm{"norm_count"}, sat{"sat32(a*b)"};
    // Single-operand operations see only a, so a caller must pass each value of interest in that
    // position; b matters to qadd, qdadd, smulw16 and the sat32 product.
    void run(int32_t a, int32_t b) {
        namespace r = zq_ref;
        qadd.check(zq::qadd(a, b), r::qadd(a, b), a, b);
        qdadd.check(zq::qdadd(a, b), r::qdadd(a, b), a, b);
        // Each side narrows b with its own lo16, so a disagreement between the two can surface
        // under smulw16 as well as under lo16.
        const int16_t b16 = zq::lo16(b);
        smulw.check(zq::smulw16(a, b16), r::smulw16(a, r::lo16(b)), a, b16);
        clz.check(zq::clz32(a), r::clz32(a), a);
        lo.check(zq::lo16(a), r::lo16(a), a);
        hi.check(zq::hi16(a), r::hi16(a), a);
        dbl.check(zq::dbl_sat(a), r::dbl_sat(a), a);
        rq.check(zq::round_q15(a), r::round_q15(a), a);
        rh.check(zq::round_hi(a), r::round_hi(a), a);
        idx.check(zq::idx_of(a), r::idx_of(a), a);
        frac.check(zq::frac_of(a), r::frac_of(a), a);
        norm.check(zq::norm_count(a), r::norm_count(a), a);
        // Widening a before the multiplication keeps the product exact: its largest magnitude is
        // 2^62, from -2^31 times itself.
        sat.check(zq::sat32(int64_t{a} * b), r::sat32(int64_t{a} * b), a, b);
    }
    void report() const {
        // This list must name every Mismatch member. One left out would still count its
        // differences, but the test would pass regardless.
        for (const Mismatch* m :
             {&qadd, &qdadd, &smulw, &clz, &lo, &hi, &dbl, &rq, &rh, &idx, &frac, &norm, &sat}) {
            SCOPED_TRACE(m->name);
            m->report();
        }
    }
};

struct HalfOps {
    Mismatch mul{"smul16"}, mla{"smla16"}, prod{"round_q15(smul16)"}, interp{"interp2"},
        abs{"abs_sample"};
    // acc serves twice: as the accumulator of smla16 and as the source of the interpolation
    // fraction.
    void run(int16_t a, int16_t b, int32_t acc) {
        namespace r = zq_ref;
        mul.check(zq::smul16(a, b), r::smul16(a, b), a, b);
        mla.check(zq::smla16(a, b, acc), r::smla16(a, b, acc), a, b, acc);
        prod.check(zq::round_q15(zq::smul16(a, b)), r::round_q15(r::smul16(a, b)), a, b);
        abs.check(zq::abs_sample(a), r::abs_sample(a), a);
        // interp2 reads its two samples from a table starting at the given index, while the model
        // takes them directly, so a and b are laid out as entries 0 and 1.
        const int16_t tab[2] = {a, b};
        // Taking the fraction from the model gives both sides the same f, so an error in
        // zq::frac_of is reported by WordOps and does not blur the interp2 result. The fraction
        // lies in 0..32767, so narrowing loses nothing and neither weight goes negative.
        const int16_t f = h(r::frac_of(acc));
        interp.check(zq::interp2(tab, 0, f), r::interp2(a, b, f), a, b, f);
    }
    void report() const {
        for (const Mismatch* m : {&mul, &mla, &prod, &interp, &abs}) {
            SCOPED_TRACE(m->name);
            m->report();
        }
    }
};

TEST(FxpReference, EdgeOperandsCrossed) {
    WordOps words;
    // Both orders of each pair are run, which matters because qdadd doubles only its second
    // operand, and because the single-operand checks look only at a.
    for (int32_t a : kEdge32) {
        for (int32_t b : kEdge32) words.run(a, b);
    }
    words.report();

    // The 16-bit edges and both halves of every word edge, crossed, with every word
    // edge as accumulator.
    std::vector<int16_t> halves(std::begin(kEdge16), std::end(kEdge16));
    for (int32_t x : kEdge32) {
        // Duplicates are not removed; they cost time but change no verdict. The word 0x7FFFFFFF,
        // for instance, contributes -1 and 32767. The total work grows with the square of this
        // list times the number of word edges.
        halves.push_back(zq::lo16(x));
        halves.push_back(zq::hi16(x));
    }
    HalfOps half;
    for (int16_t a : halves) {
        for (int16_t b : halves) {
            for (int32_t acc : kEdge32) half.run(a, b, acc);
        }
    }
    half.report();
}

// Operands drawn mostly uniform, else near an edge, small, or near a power of two, so
// the saturation and rounding boundaries get a fair share.
struct Draw {
    // The only state: each word() consumes exactly one output, so the number and order of calls
    // determine every operand that follows.
    std::mt19937_64 gen;
    int32_t word() {
        // One draw is cut into separate bit fields: 0-31 for the value, 32-34 for the nudge, 36-38
        // for the case and 40 upward for the edge index or shift. Keeping them apart stops the
        // choice of case from biasing the value.
        const uint64_t r = gen();
        const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(r));
        // Ranges over -4..3, so operands fall on both sides of a boundary as well as on it.
        const int32_t nudge = static_cast<int32_t>((r >> 32) & 7) - 4;
        // Three of the eight equally likely values pick a special form; the other five return the
        // uniform word.
        switch ((r >> 36) & 7) {
        case 0:
            // An edge at the end of the int32_t range plus the nudge can leave that range, where a
            // plain signed addition would be undefined; hence wadd32.
            return zq::wadd32(kEdge32[(r >> 40) % kNumEdge32], nudge);
        case 1:
            // Sign-extends the upper half of the word, giving a value in -32768..32767.
            return zq::hi16(low);
        case 2:
            // The mask keeps the shift in 0..31. A shift of 31 sets the sign bit, so this case
            // also yields values around -2^31.
            return zq::wadd32(zq::wshl32(1, static_cast<int>((r >> 40) & 31)), nudge);
        default:
            return low;
        }
    }
};

// mt19937_64 has a sequence fixed by the C++ standard, and the operands are derived from its raw
// output with no library distribution, so a failure repeats with the same operands on another
// standard library.
TEST(FxpReference, SeededRandomSweep) {
    Draw d{std::mt19937_64{20240611u}};
    WordOps words;
    HalfOps half;
    for (long i = 0; i < (1L << 20); ++i) {
        // Separate statements fix the order of the draws; as arguments of one call they could be
        // evaluated in any order, and the sweep would vary between compilers.
        const int32_t a = d.word();
        const int32_t b = d.word();
        const int32_t c = d.word();
        words.run(a, b);
        // Taking opposite halves varies the mix: a word from the small case keeps its full value
        // through lo16 but shrinks to 0 or -1 through hi16.
        half.run(zq::lo16(a), zq::hi16(b), c);
    }
    words.report();
    half.report();
}

// sat32 takes any 64-bit value, far outside the int32 range included.
TEST(FxpReference, Sat32WideOperands) {
    // The products checked in WordOps stop at 2^62 in magnitude, so inputs beyond that can come
    // only from this list.
    Mismatch m{"sat32"};
    for (int64_t v : zq_edges::kWide64) m.check(zq::sat32(v), zq_ref::sat32(v), v);
    m.report();
}

}  // namespace
