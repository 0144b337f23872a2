// SPDX-License-Identifier: MIT
// Differential test of the build's live primitives (one DSP instruction each on ARM,
// the counting arithmetic in the debug build, the portable code elsewhere) against
// the portable primitives compiled apart in tests/arm/fxp_probe.cpp: every edge
// operand crossed with every other, a seeded random sample of a million operand sets,
// and the worked values of the definitions on both sides. Any bit of difference fails.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <string>

#include "arch/fxp.h"
#include "arm/fxp_probe.h"
#include "fxp_edges.h"

namespace {

constexpr const char* kLive = ZQ_FXP_IMPL == ZQ_FXP_ARMV5TE ? "armv5te"
                              : ZQ_FXP_IMPL == ZQ_FXP_DEBUG ? "debug"
                                                            : "generic";

using zq_edges::kEdge16;
using zq_edges::kEdge32;
using zq_edges::kNumEdge16;
using zq_edges::kNumEdge32;

// Words print as 32-bit patterns, wider values (sat32 operands) as 64-bit ones.
std::string hex(int64_t v) {
    char b[32];
    if (v >= INT32_MIN && v <= INT32_MAX) {
        std::snprintf(b, sizeof b, "0x%08" PRIX32, static_cast<uint32_t>(v));
    } else {
        std::snprintf(b, sizeof b, "0x%" PRIX64, static_cast<uint64_t>(v));
    }
    return b;
}

// Collects the mismatches of one primitive; reports how many and the first one, with
// its operands (formatted only then: the sweeps run a million cases under emulation).
struct Diff {
    explicit Diff(const char* n) : name(n) {}
    const char* name;
    long count = 0;
    std::string first;
    void check(long index, int64_t got, int64_t want, int64_t a, int64_t b = 0, int64_t c = 0) {
        if (got == want) return;
        if (count++ == 0) {
            first = std::string(name) + " case " + std::to_string(index) + " (" + hex(a) + ", " +
                    hex(b) + ", " + hex(c) + "): live " + hex(got) + ", portable " + hex(want);
        }
    }
    void report() const {
        EXPECT_EQ(count, 0) << kLive << " vs portable, " << count
                            << " mismatches, first: " << first;
    }
};

// The whole set of word-operand primitives and compositions, checked on one (a, b).
struct WordChecks {
    Diff qadd{"qadd"}, qdadd{"qdadd"}, smulw_lo{"smulw16(a, lo16 b)"},
        smulw_hi{"smulw16(a, hi16 b)"}, clz{"clz32"}, dbl{"dbl_sat"}, rq15{"round_q15"},
        rhi{"round_hi"}, norm{"norm_count"}, sat{"sat32(a*b)"};
    void run(long i, int32_t a, int32_t b) {
        qadd.check(i, zq::qadd(a, b), zq_probe::qadd(a, b), a, b);
        qdadd.check(i, zq::qdadd(a, b), zq_probe::qdadd(a, b), a, b);
        smulw_lo.check(i, zq::smulw16(a, zq::lo16(b)), zq_probe::smulw16(a, zq::lo16(b)), a, b);
        smulw_hi.check(i, zq::smulw16(a, zq::hi16(b)), zq_probe::smulw16(a, zq::hi16(b)), a, b);
        clz.check(i, zq::clz32(a), zq_probe::clz32(a), a, b);
        dbl.check(i, zq::dbl_sat(a), zq_probe::dbl_sat(a), a, b);
        rq15.check(i, zq::round_q15(a), zq_probe::round_q15(a), a, b);
        rhi.check(i, zq::round_hi(a), zq_probe::round_hi(a), a, b);
        norm.check(i, zq::norm_count(a), zq_probe::norm_count(a), a, b);
        const int64_t wide = int64_t{a} * int64_t{b};
        sat.check(i, zq::sat32(wide), zq_probe::sat32(wide), a, b);
    }
    void report() const {
        for (const Diff* d :
             {&qadd, &qdadd, &smulw_lo, &smulw_hi, &clz, &dbl, &rq15, &rhi, &norm, &sat}) {
            d->report();
        }
    }
};

// The 16-bit multiplies and the table interpolation on (a, b, acc).
struct HalfChecks {
    Diff mul{"smul16"}, mla{"smla16"}, rprod{"round_q15(smul16)"}, interp{"interp2"};
    void run(long i, int16_t a, int16_t b, int32_t acc) {
        mul.check(i, zq::smul16(a, b), zq_probe::smul16(a, b), a, b, acc);
        mla.check(i, zq::smla16(a, b, acc), zq_probe::smla16(a, b, acc), a, b, acc);
        rprod.check(i, zq::round_q15(zq::smul16(a, b)), zq_probe::round_q15(zq_probe::smul16(a, b)),
                    a, b, acc);
        // Any table pair and any weight: the fraction is a Q15 weight in 0..32767.
        const int16_t t[2] = {a, b};
        const int16_t f = static_cast<int16_t>(static_cast<uint16_t>(acc) & 0x7FFF);
        interp.check(i, zq::interp2(t, 0, f), zq_probe::interp2(t, 0, f), a, b, acc);
    }
    void report() const {
        for (const Diff* d : {&mul, &mla, &rprod, &interp}) d->report();
    }
};

// splitmix64: the same stream on every target.
struct Rng {
    uint64_t s;
    uint64_t next() {
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform words most of the time, else an edge nudged by a few, a small value or a
    // power of two: the saturating and rounding boundaries get a fair share.
    int32_t word() {
        const uint64_t r = next();
        const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(r));
        const int nudge = static_cast<int>((r >> 32) & 15) - 8;
        switch ((r >> 40) & 7) {
        case 0:
            return zq::wadd32(kEdge32[(r >> 43) % kNumEdge32], nudge);
        case 1:
            return low >> ((r >> 43) & 31);
        case 2:
            return zq::wadd32(zq::wshl32(1, static_cast<int>((r >> 43) & 31)), nudge);
        default:
            return low;
        }
    }
};

TEST(FxpDifferential, EdgeOperandsCrossed) {
    SCOPED_TRACE(kLive);
    WordChecks w;
    long i = 0;
    for (int32_t a : kEdge32) {
        for (int32_t b : kEdge32) w.run(i++, a, b);
    }
    w.report();

    // The 16-bit edges, plus the halves of every word edge, crossed with each other
    // and with every word edge as the accumulator.
    int16_t halves[kNumEdge16 + 2 * kNumEdge32];
    int n = 0;
    for (int16_t h : kEdge16) halves[n++] = h;
    for (int32_t x : kEdge32) {
        halves[n++] = zq::lo16(x);
        halves[n++] = zq::hi16(x);
    }
    HalfChecks h;
    i = 0;
    for (int ia = 0; ia < n; ++ia) {
        for (int ib = 0; ib < n; ++ib) {
            for (int32_t acc : kEdge32) h.run(i++, halves[ia], halves[ib], acc);
        }
    }
    h.report();
}

TEST(FxpDifferential, Sat32OnWideEdges) {
    SCOPED_TRACE(kLive);
    Diff d{"sat32"};
    long i = 0;
    for (int64_t v : zq_edges::kWide64) d.check(i++, zq::sat32(v), zq_probe::sat32(v), v);
    d.report();
}

TEST(FxpDifferential, SeededRandomSample) {
    SCOPED_TRACE(kLive);
    Rng rng{0x5EED2024ull};
    WordChecks w;
    HalfChecks h;
    for (long i = 0; i < (1L << 20); ++i) {
        const int32_t a = rng.word();
        const int32_t b = rng.word();
        const int32_t c = rng.word();
        w.run(i, a, b);
        h.run(i, zq::hi16(a), zq::lo16(b), c);
    }
    w.report();
    h.report();
}

// The worked values of the definitions, on both sides, so the instructions are held to
// the definitions themselves and not only to the portable code.
TEST(FxpDifferential, WorkedValuesOnBothSides) {
    SCOPED_TRACE(kLive);
    struct Row {
        const char* name;
        int64_t live, portable, want;
    };
    const int16_t t[2] = {2048, 4096};
    const Row rows[] = {
        {"sat32(2^31)", zq::sat32(int64_t{1} << 31), zq_probe::sat32(int64_t{1} << 31), INT32_MAX},
        {"smul16(-32768,-32768)", zq::smul16(-32768, -32768), zq_probe::smul16(-32768, -32768),
         1 << 30},
        {"smla16(32767,32767,MAX)", zq::smla16(32767, 32767, INT32_MAX),
         zq_probe::smla16(32767, 32767, INT32_MAX), -1073807360},
        {"smulw16(2^30,16384)", zq::smulw16(1 << 30, 16384), zq_probe::smulw16(1 << 30, 16384),
         1 << 28},
        {"smulw16(-1,1)", zq::smulw16(-1, 1), zq_probe::smulw16(-1, 1), -1},
        {"qadd(MAX,1)", zq::qadd(INT32_MAX, 1), zq_probe::qadd(INT32_MAX, 1), INT32_MAX},
        {"qdadd(-2^28,2^30)", zq::qdadd(-(1 << 28), 1 << 30), zq_probe::qdadd(-(1 << 28), 1 << 30),
         INT32_MAX - (1 << 28)},
        {"qdadd(0,2^30)", zq::qdadd(0, 1 << 30), zq_probe::qdadd(0, 1 << 30), INT32_MAX},
        {"clz32(0)", zq::clz32(0), zq_probe::clz32(0), 32},
        {"clz32(1)", zq::clz32(1), zq_probe::clz32(1), 31},
        {"clz32(-2^31)", zq::clz32(INT32_MIN), zq_probe::clz32(INT32_MIN), 0},
        {"round_q15(16384*16384)", zq::round_q15(zq::smul16(16384, 16384)),
         zq_probe::round_q15(zq_probe::smul16(16384, 16384)), 8192},
        {"round_q15(1*16384)", zq::round_q15(zq::smul16(1, 16384)),
         zq_probe::round_q15(zq_probe::smul16(1, 16384)), 1},
        {"round_q15(-1*16384)", zq::round_q15(zq::smul16(-1, 16384)),
         zq_probe::round_q15(zq_probe::smul16(-1, 16384)), 0},
        {"round_q15(-32768*-32768)", zq::round_q15(zq::smul16(-32768, -32768)),
         zq_probe::round_q15(zq_probe::smul16(-32768, -32768)), 32767},
        {"round_q15(-32768*32767)", zq::round_q15(zq::smul16(-32768, 32767)),
         zq_probe::round_q15(zq_probe::smul16(-32768, 32767)), -32767},
        {"round_hi(0x18000)", zq::round_hi(0x18000), zq_probe::round_hi(0x18000), 2},
        {"round_hi(-0x8000)", zq::round_hi(-0x8000), zq_probe::round_hi(-0x8000), 0},
        {"round_hi(-0x8001)", zq::round_hi(-0x8001), zq_probe::round_hi(-0x8001), -1},
        {"round_hi(MAX-16383)", zq::round_hi(INT32_MAX - 16383),
         zq_probe::round_hi(INT32_MAX - 16383), 32767},
        {"interp2 f=0", zq::interp2(t, 0, 0), zq_probe::interp2(t, 0, 0), (1 << 27) - 4096},
        {"interp2 f=1", zq::interp2(t, 0, 1), zq_probe::interp2(t, 0, 1), 1 << 27},
        {"interp2 f=16384", zq::interp2(t, 0, 16384), zq_probe::interp2(t, 0, 16384),
         3 * (1 << 26) - 4096},
        {"interp2 f=32767", zq::interp2(t, 0, 32767), zq_probe::interp2(t, 0, 32767),
         (1 << 28) - 8192},
        {"norm_count(1)", zq::norm_count(1), zq_probe::norm_count(1), 30},
        {"norm_count(3)", zq::norm_count(3), zq_probe::norm_count(3), 29},
        {"norm_count(-1)", zq::norm_count(-1), zq_probe::norm_count(-1), 31},
        {"norm_count(2^30)", zq::norm_count(1 << 30), zq_probe::norm_count(1 << 30), 0},
        {"norm_count(0)", zq::norm_count(0), zq_probe::norm_count(0), 32},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.live, r.want) << "live " << hex(r.live) << ", want " << hex(r.want);
        EXPECT_EQ(r.portable, r.want) << "portable " << hex(r.portable) << ", want " << hex(r.want);
    }
}

}  // namespace
