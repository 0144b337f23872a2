// SPDX-License-Identifier: MIT
// The front end through its exported functions, with the private records inspected
// through zq::global_engine(): the values Init leaves, every setter with its
// changed-test and its forwarding to both compressors, the low-cut lookup (also for a
// rate index outside the table), the set-all call; then the frame function: refusals
// that touch nothing, bypass, the positions each mode reads and writes, odd and tiny
// frame lengths, a shared input/output buffer, the silence test and gate, the worked
// numbers of whole frames, and Is_All_Zero.
//
// Every test starts from the all-zero state the library has at load, so the tests do
// not depend on their order. The frame tests compare ZandrelQVExe with the frame's
// steps spelt out as calls of the stages on the same records (oracle_exe below), and
// with sentinels in every position a frame must not touch.
#include <gtest/gtest.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <random>
#include <string>
#include <vector>

#include "engine.h"
#include "volumeControl_fixed.h"
#include "zandrel_quelvane.h"

namespace {

// Lists of 16-bit settings, so the loops over them take int16_t without a narrowing.
using I16 = std::initializer_list<int16_t>;

// Mix factors for clarity levels 1 to 6, indexed by level - 1; level 0 has no entry because the
// harmonics stage is then skipped. The values lie near level * 8192 / 6 but are not rounded
// uniformly (2730 for 2730.67, 6827 for 6826.67), so keep them as literals instead of recomputing
// them.
const int16_t kClarity[6] = {1365, 2730, 4096, 5461, 6827, 8192};
// Length of the engine's work buffer in samples. Snapshot and to_load_state read and write exactly
// this many samples through e.work, and it is also the longest frame that the non-bypass modes
// accept.
constexpr int kWork = 8192;
// The longest frame that runs is the bypass frame of 16384 samples, which leaves 16 positions
// behind it to show a write past the end.
constexpr size_t kHostLen = 16400;  // host buffers, larger than any frame used here
// 23130 in decimal. fill_random with its default shift yields -8192 to 8191, so a sentinel cannot
// be mistaken for such a sample.
constexpr int16_t kSentinel = 0x5A5A;

// The host's buffers. The engine keeps their addresses, so they stay put.
int16_t gIn[kHostLen];
int16_t gOut[kHostLen];

// ---- State: describe, snapshot, reset ------------------------------------------

std::string ptr_name(const void* p) {
    // The Engine returned here is a small handle whose qv, eq, comp and rms members are references
    // to the live records, so copying it does not copy any state. This is why tests can hold a
    // const Engine and still read later changes or write through it.
    const zq::Engine e = zq::global_engine();
    const int16_t* q = static_cast<const int16_t*>(p);
    // Null is tested first because Init leaves null pointers in the records and the expected texts
    // spell them as "null".
    if (q == nullptr) return "null";
    // Addresses are turned into a buffer name plus an index, so that expected texts can be
    // literals and do not depend on where the buffers are loaded.
    if (q >= e.work && q < e.work + kWork) return "work+" + std::to_string(q - e.work);
    if (q >= gIn && q < gIn + kHostLen) return "in+" + std::to_string(q - gIn);
    if (q >= gOut && q < gOut + kHostLen) return "out+" + std::to_string(q - gOut);
    // The table is treated as 18 curves of 64 entries. A pointer 896 entries in is reported as
    // "curve 14"; one 900 entries in is not a curve start and shows as "curve table+900", so a
    // misaligned curve pointer cannot pass as a valid one.
    if (q >= gEnvBasedDRCCurve_PeakComp_QV && q < gEnvBasedDRCCurve_PeakComp_QV + 18 * 64) {
        const long off = q - gEnvBasedDRCCurve_PeakComp_QV;
        return off % 64 == 0 ? "curve " + std::to_string(off / 64)
                             : "curve table+" + std::to_string(off);
    }
    // A pointer outside the known buffers falls back to its raw address, which makes any
    // comparison with a literal text fail visibly.
    char b[32];
    std::snprintf(b, sizeof b, "%p", p);
    return b;
}

// The describe overloads turn a record into text so that a failed EXPECT_EQ prints every setting
// by name. expect_same compares records only through these texts: a field added to a struct goes
// unchecked until it is added to its overload as well.
std::string describe(const ZandrelQVMemStruct& s) {
    return "In=" + ptr_name(s.ZandrelQVInBuf) + " Out=" + ptr_name(s.ZandrelQVOutBuf) +
           " FrameLength=" + std::to_string(s.ZandrelQVFrameLength) +
           " SamplingRate=" + std::to_string(s.ZandrelQVSamplingRate) +
           " Mode=" + std::to_string(s.ZandrelQVMode) + " Gain=" + std::to_string(s.ZandrelQVGain) +
           " LowCut=" + std::to_string(s.ZandrelQVLowCut) +
           " ClarityLevel=" + std::to_string(s.ZandrelQVClarityLevel);
}

// The four factors are printed in the order envelope attack, envelope decay, gain attack, gain
// decay. The literal "2521,5,537,136" in the tests relies on this order.
std::string describe(const CompMemStruct& c) {
    const sCompParameter& p = c.stCompParameter;
    return "CompInOutBuf=" + ptr_name(c.CompInOutBuf) +
           " CompFrameLength=" + std::to_string(c.CompFrameLength) +
           " CompSamplingrate=" + std::to_string(c.CompSamplingrate) +
           " CompOutGain=" + std::to_string(c.CompOutGain) + " l_gain=" + std::to_string(p.l_gain) +
           " env=" + std::to_string(p.env) + " compBoostCut=" + std::to_string(p.compBoostCut) +
           " factors=" + std::to_string(p.attEnvDetFactor) + "," +
           std::to_string(p.decEnvDetFactor) + "," + std::to_string(p.attCompGainFactor) + "," +
           std::to_string(p.decCompGainFactor) + " curve=" + ptr_name(p.spEnvBasedDRCCurve);
}

// The two factors match the last two of the peak compressor for the same rate index, for example
// 537,136 at index 3, which makes the expected texts easy to cross-check.
std::string describe(const RMSMemStruct& r) {
    const sRMSParameter& p = r.stRMSParameter;
    return "RMSInOutBuf=" + ptr_name(r.RMSInOutBuf) +
           " RMSFrameLength=" + std::to_string(r.RMSFrameLength) +
           " RMSSamplingrate=" + std::to_string(r.RMSSamplingrate) +
           " RMSOutGain=" + std::to_string(r.RMSOutGain) + " RMSMode=" + std::to_string(r.RMSMode) +
           " l_gain=" + std::to_string(p.l_gain) + " compTilt=" + std::to_string(p.compTilt) +
           " compBoostCut=" + std::to_string(p.compBoostCut) +
           " compThreshold=" + std::to_string(p.compThreshold) +
           " factors=" + std::to_string(p.attCompGainFactor) + "," +
           std::to_string(p.decCompGainFactor) + " normalized=" + std::to_string(p.normalized);
}

// Vertical bars separate the input pair, the output pair and the rounding error; a cleared history
// reads {0,0|0,0|0}.
std::string describe(const sEqBuffer_fixed& h) {
    return "{" + std::to_string(h.x[0]) + "," + std::to_string(h.x[1]) + "|" +
           std::to_string(h.y_hi[0]) + "," + std::to_string(h.y_hi[1]) + "|" +
           std::to_string(h.roundErr) + "}";
}

std::string describe(const sEqFilterCoefficients_fixed& c) {
    return std::to_string(c.b0) + " " + std::to_string(c.b1) + " " + std::to_string(c.b2) + " " +
           std::to_string(c.a1) + " " + std::to_string(c.a2);
}

// Covers all sixteen histories (two channels of eight slots) and all eight coefficient records,
// although the frame uses only slot 0 and record 0, so that a write to a wrong slot shows up.
std::string describe(const EQintStruct& eq) {
    std::string s;
    for (int ch = 0; ch < 2; ++ch) {
        for (int slot = 0; slot < 8; ++slot) {
            s += "hist[" + std::to_string(ch) + "][" + std::to_string(slot) +
                 "]=" + describe(eq.psEQ8DataHistory_fixed[ch][slot]) + " ";
        }
    }
    for (int slot = 0; slot < 8; ++slot) {
        s += "coef[" + std::to_string(slot) + "]=" + describe(eq.pEQ8FilterCoeff_fixed[slot]) + " ";
    }
    return s;
}

// Formats a table row exactly as describe formats a coefficient record, so the two strings can be
// compared directly. Neither index is checked here; callers need a rate of 0 to 7 and a level of 0
// to 6.
std::string row_text(int rate, int level) {
    const int16_t* r = LowCutTable[rate][level];
    return std::to_string(r[0]) + " " + std::to_string(r[1]) + " " + std::to_string(r[2]) + " " +
           std::to_string(r[3]) + " " + std::to_string(r[4]);
}

// Record 0 is the one the low-cut setter loads and the frame's filter reads.
std::string coef0() { return describe(zq::global_engine().eq.pEQ8FilterCoeff_fixed[0]); }
// Must produce the same wording as ptr_name does for the start of a curve, since the gain tests
// compare the two texts.
std::string curve(int k) { return "curve " + std::to_string(k); }

::testing::AssertionResult same_samples(const int16_t* got, const int16_t* want, size_t n,
                                        const char* what) {
    // Stops at the first difference, so a shifted or wholly wrong buffer gives one readable
    // message instead of thousands. Both pointers must cover n samples.
    for (size_t i = 0; i < n; ++i) {
        if (got[i] != want[i]) {
            return ::testing::AssertionFailure() << what << ": first difference at index " << i
                                                 << ": got " << got[i] << ", want " << want[i];
        }
    }
    return ::testing::AssertionSuccess();
}

// Everything the engine keeps, plus the host's buffers.
struct Snapshot {
    // Pointers inside the records are kept as plain addresses. That works because the work buffer,
    // the host buffers and the curve table stay put, so a restored record points at the same
    // storage as before.
    ZandrelQVMemStruct qv;
    EQintStruct eq;
    std::vector<int16_t> work;
    CompMemStruct comp;
    RMSMemStruct rms;
    std::vector<int16_t> in, out;

    static Snapshot take() {
        const zq::Engine e = zq::global_engine();
        Snapshot s;
        std::memcpy(&s.qv, &e.qv, sizeof s.qv);
        std::memcpy(&s.eq, &e.eq, sizeof s.eq);
        // The sample buffers are copied by value into vectors; their contents stay fixed while the
        // engine goes on running.
        s.work.assign(e.work, e.work + kWork);
        std::memcpy(&s.comp, &e.comp, sizeof s.comp);
        std::memcpy(&s.rms, &e.rms, sizeof s.rms);
        s.in.assign(gIn, gIn + kHostLen);
        s.out.assign(gOut, gOut + kHostLen);
        return s;
    }
    // Const with respect to the snapshot, yet it overwrites the whole engine and both host
    // buffers. Anything a test put into gIn or set through a setter after take() is lost, so such
    // changes have to be repeated after the restore.
    void restore() const {
        const zq::Engine e = zq::global_engine();
        std::memcpy(&e.qv, &qv, sizeof qv);
        std::memcpy(&e.eq, &eq, sizeof eq);
        std::memcpy(e.work, work.data(), sizeof(int16_t) * kWork);
        std::memcpy(&e.comp, &comp, sizeof comp);
        std::memcpy(&e.rms, &rms, sizeof rms);
        // Copies sizeof gIn bytes, so the vector must still hold kHostLen samples. Tests may edit
        // elements of a snapshot but must not resize its vectors.
        std::memcpy(gIn, in.data(), sizeof gIn);
        std::memcpy(gOut, out.data(), sizeof gOut);
    }
};

// Uses EXPECT checks throughout, so one run reports every record and buffer that differs rather
// than the first only.
void expect_same(const Snapshot& got, const Snapshot& want) {
    EXPECT_EQ(describe(got.qv), describe(want.qv));
    EXPECT_EQ(describe(got.eq), describe(want.eq));
    EXPECT_EQ(describe(got.comp), describe(want.comp));
    EXPECT_EQ(describe(got.rms), describe(want.rms));
    EXPECT_TRUE(same_samples(got.work.data(), want.work.data(), kWork, "work buffer"));
    EXPECT_TRUE(same_samples(got.in.data(), want.in.data(), kHostLen, "input buffer"));
    EXPECT_TRUE(same_samples(got.out.data(), want.out.data(), kHostLen, "output buffer"));
}

// The all-zero state of every record at load; the host buffers hold sentinels.
void to_load_state() {
    // The records are cleared directly instead of through ZandrelQVInit, because Init keeps the
    // clarity level, the compressor factors, the normalisation and history slots 3 to 7. Without
    // this, values from an earlier test would leak into the next one.
    const zq::Engine e = zq::global_engine();
    std::memset(&e.qv, 0, sizeof e.qv);
    std::memset(&e.eq, 0, sizeof e.eq);
    std::memset(e.work, 0, sizeof(int16_t) * kWork);
    std::memset(&e.comp, 0, sizeof e.comp);
    std::memset(&e.rms, 0, sizeof e.rms);
    for (int16_t& s : gIn) s = kSentinel;
    for (int16_t& s : gOut) s = kSentinel;
}

// Gives each history and coefficient record its own non-zero content, so that a record cleared,
// moved or overwritten by mistake is recognised by its value.
void fill_history_pattern() {
    EQintStruct& eq = zq::global_engine().eq;
    for (int ch = 0; ch < 2; ++ch) {
        for (int slot = 0; slot < 8; ++slot) {
            // Runs from 1 to 16 over both channels, so no record repeats. Channel 1, slot 3 has k
            // = 12 and holds x = 12, -12, y_hi = 1200, -1200 and roundErr = 12000.
            const int k = 8 * ch + slot + 1;
            eq.psEQ8DataHistory_fixed[ch][slot] =
                sEqBuffer_fixed{{static_cast<int16_t>(k), static_cast<int16_t>(-k)},
                                {static_cast<int16_t>(100 * k), static_cast<int16_t>(-100 * k)},
                                1000 * k};
        }
        for (int slot = 0; slot < 8; ++slot) {
            const int16_t k = static_cast<int16_t>(slot + 1);
            eq.pEQ8FilterCoeff_fixed[slot] = sEqFilterCoefficients_fixed{
                k, static_cast<int16_t>(-k), k, static_cast<int16_t>(2 * k),
                static_cast<int16_t>(-2 * k)};
        }
    }
}

// Draws one generator value per sample, so a seed fixes the whole sequence and n fixes how far it
// advances. The arithmetic shift sets the amplitude: 0 gives the full 16-bit range, 1 gives -16384
// to 16383, and 2 gives -8192 to 8191.
void fill_random(int16_t* p, size_t n, std::mt19937& gen, int shift = 2) {
    for (size_t i = 0; i < n; ++i) {
        p[i] = static_cast<int16_t>(static_cast<int16_t>(static_cast<uint16_t>(gen())) >> shift);
    }
}

// A configured engine that has run a few frames: gains and envelope on the move,
// history and work buffer non-zero.
void configured_and_running(int16_t rate, int16_t fl, int16_t mode, int16_t low_cut, int16_t gain,
                            int16_t clarity, int frames = 4) {
    // Clears first, so the result depends only on the arguments. The frame length must be positive
    // and fit gIn, because it is cast to size_t for the fill below. On return, gIn holds the last
    // input frame and gOut the last output, with sentinels in the positions not reached.
    to_load_state();
    ZandrelQVInit();
    ZandrelQVConfigAll(gIn, gOut, rate, fl, mode, low_cut, gain, clarity);
    // The seed is derived from the settings, so the same call always produces the same input
    // frames and the same engine state.
    std::mt19937 gen(static_cast<unsigned>(rate * 131 + fl + mode));
    for (int f = 0; f < frames; ++f) {
        fill_random(gIn, static_cast<size_t>(fl), gen);
        ZandrelQVExe();
    }
}

// ---- Init ------------------------------------------------------------------------

TEST(FrontEndInit, ResetsTheFrontEndAndBothCompressors) {
    // Each setting differs from what Init is expected to leave, apart from clarity level 4, which
    // must survive. A field that Init forgot would therefore show.
    configured_and_running(3, 960, 2, 4, -2, 4);
    // Overwrites the histories the frames just left, so that slots 3 to 7 are non-zero and
    // clearing too many of them is noticed.
    fill_history_pattern();
    const Snapshot before = Snapshot::take();
    EXPECT_EQ(ZandrelQVInit(), 0);
    const Snapshot after = Snapshot::take();

    // Clarity level 4 survives the Init; the sample-rate index -1 is outside the table,
    // so level 1 comes from the 44100 Hz row.
    EXPECT_EQ(describe(after.qv),
              "In=null Out=null FrameLength=-1 SamplingRate=-1 Mode=-1 Gain=0 LowCut=1 "
              "ClarityLevel=4");
    EXPECT_EQ(describe(after.eq.pEQ8FilterCoeff_fixed[0]), row_text(1, 1));

    // Peak compressor: stream state cleared, settings unset, gain setting 6 (curve 14);
    // the factors of rate index 3 stay.
    EXPECT_EQ(describe(after.comp),
              "CompInOutBuf=null CompFrameLength=-1 CompSamplingrate=-1 CompOutGain=6 l_gain=0 "
              "env=0 compBoostCut=6 factors=2521,5,537,136 curve=curve 14");
    // RMS compressor: on, threshold -6 dB, gain 0; factors and normalisation of the
    // earlier configuration stay (rate index 3, 960 samples).
    EXPECT_EQ(describe(after.rms),
              "RMSInOutBuf=null RMSFrameLength=-1 RMSSamplingrate=-1 RMSOutGain=0 RMSMode=1 "
              "l_gain=0 compTilt=1 compBoostCut=-6 compThreshold=-6 factors=537,136 "
              "normalized=68");

    // History slots 0..2 of both channels cleared, the others and coefficient records
    // 1..7 as they were; the work buffer untouched.
    for (int ch = 0; ch < 2; ++ch) {
        for (int slot = 0; slot < 8; ++slot) {
            SCOPED_TRACE("history [" + std::to_string(ch) + "][" + std::to_string(slot) + "]");
            EXPECT_EQ(describe(after.eq.psEQ8DataHistory_fixed[ch][slot]),
                      slot < 3 ? describe(sEqBuffer_fixed{})
                               : describe(before.eq.psEQ8DataHistory_fixed[ch][slot]));
        }
    }
    // Starts at 1 because record 0 is rewritten by the low-cut default, which is checked above.
    for (int slot = 1; slot < 8; ++slot) {
        EXPECT_EQ(describe(after.eq.pEQ8FilterCoeff_fixed[slot]),
                  describe(before.eq.pEQ8FilterCoeff_fixed[slot]))
            << "coefficient record " << slot;
    }
    EXPECT_TRUE(same_samples(after.work.data(), before.work.data(), kWork, "work buffer"));
}

TEST(FrontEndInit, FromLoadLeavesClarityZeroAndFactorsUnset) {
    // Starting from zeros separates what Init sets from what it merely keeps: the factors and
    // normalisation that were non-zero in the previous test read 0 here.
    to_load_state();
    EXPECT_EQ(ZandrelQVInit(), 0);
    const zq::Engine e = zq::global_engine();
    EXPECT_EQ(e.qv.ZandrelQVClarityLevel, 0);
    EXPECT_EQ(describe(e.comp),
              "CompInOutBuf=null CompFrameLength=-1 CompSamplingrate=-1 CompOutGain=6 l_gain=0 "
              "env=0 compBoostCut=6 factors=0,0,0,0 curve=curve 14");
    EXPECT_EQ(describe(e.rms),
              "RMSInOutBuf=null RMSFrameLength=-1 RMSSamplingrate=-1 RMSOutGain=0 RMSMode=1 "
              "l_gain=0 compTilt=1 compBoostCut=-6 compThreshold=-6 factors=0,0 normalized=0");
    // Right after Init the index -1 counts as unchanged: nothing reaches the compressors.
    EXPECT_EQ(ZandrelQVSamplingRateConfig(-1), 0);
    // e refers to the live records, so this reads the value after the setter call. Index -1 would
    // have loaded the 44100 Hz factors, 295 for the attack gain, had it been forwarded.
    EXPECT_EQ(e.comp.stCompParameter.attCompGainFactor, 0);
    EXPECT_EQ(e.rms.stRMSParameter.attCompGainFactor, 0);
    EXPECT_EQ(ZandrelQVExe(), -1) << "no frame length yet";
}

TEST(FrontEndInit, SettersBeforeAnyInitCompareAgainstZeros) {
    to_load_state();
    // Taken before the setter calls, so that comparing against it proves they wrote nothing at
    // all, including the fields of both compressors.
    const Snapshot load = Snapshot::take();
    // Index 0 and gain 0 equal the zeros at load: nothing is stored or forwarded, the
    // compressors keep factors of 0 and no curve.
    EXPECT_EQ(ZandrelQVSamplingRateConfig(0), 0);
    EXPECT_EQ(ZandrelQVGainConfig(0), 0);
    EXPECT_EQ(ZandrelQVModeConfig(0), 0);
    EXPECT_EQ(ZandrelQVClarityLevelConfig(0), 0);
    expect_same(Snapshot::take(), load);
    EXPECT_EQ(ZandrelQVExe(), -1) << "frame length 0 at load";
    expect_same(Snapshot::take(), load);
    // Any other index is forwarded.
    EXPECT_EQ(ZandrelQVSamplingRateConfig(7), 0);
    // The factors of index 7 in both compressors prove the forwarding: at load they were 0, and
    // index 0 did not change that.
    EXPECT_EQ(zq::global_engine().comp.stCompParameter.attEnvDetFactor, 6554);
    EXPECT_EQ(zq::global_engine().rms.stRMSParameter.attCompGainFactor, 1560);
}

// ---- Setters ------------------------------------------------------------------------

TEST(FrontEndSetters, InOutStoresHostBuffersAndHandsOnTheWorkBuffer) {
    to_load_state();
    ZandrelQVInit();
    const zq::Engine e = zq::global_engine();
    // The setter accepts null pointers and identical input and output. Null is turned away later,
    // by the frame function, and only in the modes that use the host buffers.
    const struct {
        int16_t *in, *out;
    } cases[] = {{gIn, gOut}, {nullptr, nullptr}, {gIn, gIn}, {gOut + 3, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(ptr_name(c.in) + ", " + ptr_name(c.out));
        EXPECT_EQ(ZandrelQVInOutConfig(c.in, c.out), 0);
        EXPECT_EQ(e.qv.ZandrelQVInBuf, c.in);
        EXPECT_EQ(e.qv.ZandrelQVOutBuf, c.out);
        // The compressors are given the work buffer whatever the host passes, since they process
        // samples in place there and never see the host's memory.
        EXPECT_EQ(e.comp.CompInOutBuf, e.work);
        EXPECT_EQ(e.rms.RMSInOutBuf, e.work);
    }
}

TEST(FrontEndSetters, FrameLengthIsStoredAndAlwaysForwarded) {
    // Every case starts from a configured length of 960, so 960 in the second column for lengths
    // of 0 and below means the RMS compressor kept its old value, while the front end and the peak
    // compressor store the new one.
    const struct {
        int16_t fl;
        int16_t rms_fl;  // the RMS compressor refuses 0 and below and keeps 960
    } cases[] = {{960, 960}, {8192, 8192},  {441, 441},     {0, 960},
                 {-1, 960},  {-32768, 960}, {32767, 32767}, {2, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE("frame length " + std::to_string(c.fl));
        configured_and_running(0, 960, 2, 0, 3, 0, 1);
        const zq::Engine e = zq::global_engine();
        EXPECT_EQ(ZandrelQVFrameLengthConfig(c.fl), 0);
        EXPECT_EQ(e.qv.ZandrelQVFrameLength, c.fl);
        EXPECT_EQ(e.comp.CompFrameLength, c.fl);
        EXPECT_EQ(e.rms.RMSFrameLength, c.rms_fl);
    }
    // The length already stored still reaches both compressors.
    configured_and_running(0, 960, 2, 0, 3, 0, 1);
    const zq::Engine e = zq::global_engine();
    // Both compressors are set to 100 behind the front end. Its own record still says 960, so the
    // values below can return to 960 only if the setter forwards without a changed-test.
    ZandrelCompFrameLengConfig_QV(&CompMem_QV, 100);
    ZandrelRMSFrameLengConfig(100);
    EXPECT_EQ(ZandrelQVFrameLengthConfig(960), 0);
    EXPECT_EQ(e.comp.CompFrameLength, 960);
    EXPECT_EQ(e.rms.RMSFrameLength, 960);
    // The normalisation follows the forwarded length and is back at the value that goes with 960
    // samples.
    EXPECT_EQ(e.rms.stRMSParameter.normalized, 68);
}

TEST(FrontEndSetters, ModeIsStoredAndNotForwarded) {
    for (int16_t mode : I16{4, 0, 3, -1, -32768, 32767}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        configured_and_running(1, 64, 2, 2, 5, 1, 1);
        // The expected state is the current one with a single field edited, so any side effect on
        // the compressors, the filter or the buffers fails the comparison. Modes outside 0 to 3
        // are stored as given, because the frame function gives them a meaning of their own.
        Snapshot want = Snapshot::take();
        want.qv.ZandrelQVMode = mode;
        EXPECT_EQ(ZandrelQVModeConfig(mode), 0);
        expect_same(Snapshot::take(), want);
    }
}

TEST(FrontEndSetters, SamplingRateForwardsOnlyAChange) {
    // Indices 0 to 7 each have their own factors; the others get those of index 1, hence the
    // repeated 1422,2,295,74. Index -1 is left out because Init stores it, which makes it an
    // unchanged value here; the Init test covers that case.
    const struct {
        int16_t rate;
        const char* comp_factors;
        const char* rms_factors;
    } cases[] = {{0, "1311,2,271,68", "271,68"},      {1, "1422,2,295,74", "295,74"},
                 {2, "1928,3,405,102", "405,102"},    {3, "2521,5,537,136", "537,136"},
                 {4, "2725,5,584,148", "584,148"},    {5, "3641,7,799,204", "799,204"},
                 {6, "5032,10,1147,295", "1147,295"}, {7, "6554,14,1560,405", "1560,405"},
                 {8, "1422,2,295,74", "295,74"},      {-2, "1422,2,295,74", "295,74"},
                 {32767, "1422,2,295,74", "295,74"},  {-32768, "1422,2,295,74", "295,74"}};
    for (const auto& c : cases) {
        SCOPED_TRACE("rate index " + std::to_string(c.rate));
        to_load_state();
        ZandrelQVInit();
        // Level 3 replaces the level 1 row that Init loaded, so the check further down also
        // notices if the rate setter reloaded a default row.
        ZandrelQVLowCutConfig(3);
        const std::string coefficients = coef0();
        const zq::Engine e = zq::global_engine();
        EXPECT_EQ(ZandrelQVSamplingRateConfig(c.rate), 0);
        EXPECT_EQ(e.qv.ZandrelQVSamplingRate, c.rate);
        EXPECT_EQ(e.comp.CompSamplingrate, c.rate);
        EXPECT_EQ(e.rms.RMSSamplingrate, c.rate);
        const sCompParameter& p = e.comp.stCompParameter;
        EXPECT_EQ(std::to_string(p.attEnvDetFactor) + "," + std::to_string(p.decEnvDetFactor) +
                      "," + std::to_string(p.attCompGainFactor) + "," +
                      std::to_string(p.decCompGainFactor),
                  c.comp_factors);
        EXPECT_EQ(std::to_string(e.rms.stRMSParameter.attCompGainFactor) + "," +
                      std::to_string(e.rms.stRMSParameter.decCompGainFactor),
                  c.rms_factors);
        EXPECT_EQ(coef0(), coefficients) << "a rate change keeps the coefficients";

        // The same index again forwards nothing: compressor factors changed behind the
        // front end's back stay changed.
        ZandrelCompSamplingRateConfig_QV(&CompMem_QV, 5);
        ZandrelRMSSamplingRateConfig(5);
        // Taken after the factors were altered, so the comparison holds only if the repeated index
        // leaves the altered factors in place.
        const Snapshot want = Snapshot::take();
        EXPECT_EQ(ZandrelQVSamplingRateConfig(c.rate), 0);
        expect_same(Snapshot::take(), want);
    }
}

TEST(FrontEndSetters, GainAfterInitAndItsChangedTest) {
    to_load_state();
    ZandrelQVInit();
    const zq::Engine e = zq::global_engine();
    // The RMS record is kept as text from before the first gain call and compared after the last,
    // so one check covers all gains in between.
    const std::string rms = describe(e.rms);
    // Captures the engine handle by reference and reads the live record at each call, so it shows
    // the state after the most recent setter.
    auto comp_gain = [&] {
        return "CompOutGain=" + std::to_string(e.comp.CompOutGain) +
               " compBoostCut=" + std::to_string(e.comp.stCompParameter.compBoostCut) + " " +
               ptr_name(e.comp.stCompParameter.spEnvBasedDRCCurve);
    };
    // 0 after Init finds no change: the peak compressor stays at setting 6.
    EXPECT_EQ(ZandrelQVGainConfig(0), 0);
    EXPECT_EQ(comp_gain(), "CompOutGain=6 compBoostCut=6 curve 14");
    // Compares the raw address too, so that the curve number does not rest on ptr_name alone.
    EXPECT_EQ(e.comp.stCompParameter.spEnvBasedDRCCurve, gEnvBasedDRCCurve_PeakComp_QV + 64 * 14);
    EXPECT_EQ(ZandrelQVGainConfig(1), 0);
    EXPECT_EQ(comp_gain(), "CompOutGain=1 compBoostCut=1 curve 9");
    EXPECT_EQ(ZandrelQVGainConfig(0), 0);
    EXPECT_EQ(comp_gain(), "CompOutGain=0 compBoostCut=0 curve 9");
    EXPECT_EQ(e.qv.ZandrelQVGain, 0);

    // Within -9 to 9, a negative gain selects curve gain + 9 and a positive one gain + 8: -3 gives
    // 6, 3 gives 11, 6 gives 14. Beyond that range the gain is stored as given but the curve is 9,
    // as gain 10 shows by moving from curve 17 back to 9. The cases run on one engine, so
    // neighbours must differ or the changed-test would skip the call.
    const struct {
        int16_t gain;
        int curve;
    } cases[] = {{-20, 9}, {-10, 9}, {-9, 0}, {-3, 6},    {-1, 8},     {2, 10},
                 {3, 11},  {9, 17},  {10, 9}, {32767, 9}, {-32768, 9}, {6, 14}};
    for (const auto& c : cases) {
        SCOPED_TRACE("gain " + std::to_string(c.gain));
        EXPECT_EQ(ZandrelQVGainConfig(c.gain), 0);
        EXPECT_EQ(e.qv.ZandrelQVGain, c.gain);
        EXPECT_EQ(comp_gain(), "CompOutGain=" + std::to_string(c.gain) + " compBoostCut=" +
                                   std::to_string(c.gain) + " " + curve(c.curve));
        EXPECT_EQ(e.comp.stCompParameter.spEnvBasedDRCCurve,
                  gEnvBasedDRCCurve_PeakComp_QV + 64 * c.curve);
    }
    EXPECT_EQ(describe(e.rms), rms) << "the gain never reaches the RMS compressor";

    // Gain 6 right after Init is forwarded again.
    to_load_state();
    ZandrelQVInit();
    // The front end holds gain 0 after Init while the peak compressor holds 6. Moving the
    // compressor to 2 makes the forwarding of 6 visible, since it would otherwise end at the same
    // value with or without the call.
    ZandrelCompOutGainConfig_QV(&CompMem_QV, 2);
    EXPECT_EQ(ZandrelQVGainConfig(6), 0);
    EXPECT_EQ(comp_gain(), "CompOutGain=6 compBoostCut=6 curve 14");
}

TEST(FrontEndSetters, LowCutRefusesLevelsOutside0To6) {
    // The low-cut setter reports a level out of range with -1 and changes nothing, unlike the
    // clarity setter, which ignores such a level but returns 0.
    for (int16_t level : I16{7, 8, 100, 32767, -1, -7, -32768}) {
        SCOPED_TRACE("level " + std::to_string(level));
        configured_and_running(2, 128, 2, 5, 4, 3, 2);
        const Snapshot want = Snapshot::take();
        EXPECT_EQ(ZandrelQVLowCutConfig(level), -1);
        expect_same(Snapshot::take(), want);
    }
}

TEST(FrontEndSetters, LowCutLoadsTheRowOfTheStoredRate) {
    configured_and_running(0, 128, 2, 0, 4, 3, 2);
    const zq::Engine e = zq::global_engine();
    for (int16_t rate = 0; rate < 8; ++rate) {
        ZandrelQVSamplingRateConfig(rate);
        for (int16_t level = 0; level < 7; ++level) {
            SCOPED_TRACE("rate index " + std::to_string(rate) + ", level " + std::to_string(level));
            // Taken after the rate change and before the level change, so only the effect of the
            // low-cut setter is compared. The two loops walk all 56 rows of 8 rates and 7 levels.
            Snapshot want = Snapshot::take();
            want.qv.ZandrelQVLowCut = level;
            // A row holds b0, b1, b2, a1, a2 in the order of the coefficient struct, so it can be
            // used to initialise one directly.
            const int16_t* r = LowCutTable[rate][level];
            want.eq.pEQ8FilterCoeff_fixed[0] =
                sEqFilterCoefficients_fixed{r[0], r[1], r[2], r[3], r[4]};
            EXPECT_EQ(ZandrelQVLowCutConfig(level), 0);
            // Only the level and coefficient record 0 change; the history stays.
            expect_same(Snapshot::take(), want);
        }
    }
    // No changed-test: the level already stored is loaded again for the new rate.
    ZandrelQVSamplingRateConfig(1);
    ZandrelQVLowCutConfig(0);
    EXPECT_EQ(coef0(), "16057 -32114 16057 32108 -15737");
    EXPECT_EQ(ZandrelQVSamplingRateConfig(7), 0);
    EXPECT_EQ(coef0(), "16057 -32114 16057 32108 -15737") << "kept across the rate change";
    EXPECT_EQ(ZandrelQVLowCutConfig(0), 0);
    EXPECT_EQ(coef0(), "14661 -29323 14661 29141 -13120");
    EXPECT_EQ(e.qv.ZandrelQVLowCut, 0);
}

TEST(FrontEndSetters, LowCutWithoutAValidRateUsesThe44100HzRow) {
    for (int16_t rate : I16{-1, 8, 9, -2, 32767, -32768}) {
        SCOPED_TRACE("rate index " + std::to_string(rate));
        to_load_state();
        ZandrelQVInit();
        // Init already leaves index -1, so that case needs no setter call. Any other index is
        // really stored as given, and the lookup alone replaces it by row 1.
        if (rate != -1) ZandrelQVSamplingRateConfig(rate);
        for (int16_t level = 0; level < 7; ++level) {
            EXPECT_EQ(ZandrelQVLowCutConfig(level), 0);
            EXPECT_EQ(coef0(), row_text(1, level)) << "level " << level;
            EXPECT_EQ(zq::global_engine().qv.ZandrelQVLowCut, level);
        }
    }
}

TEST(FrontEndSetters, ClarityIgnoresLevelsOutside0To6) {
    to_load_state();
    ZandrelQVInit();
    const zq::Engine e = zq::global_engine();
    // The steps run on one engine and build on each other: stored is the level expected after the
    // call, so a refused level repeats the previous entry, as 7 after 3 leaves 3 and 32767 after 0
    // leaves 0.
    const struct {
        int16_t level, stored;
    } steps[] = {{3, 3}, {7, 3}, {-1, 3},    {-32768, 3}, {100, 3}, {6, 6},
                 {6, 6}, {0, 0}, {32767, 0}, {1, 1},      {4, 4}};
    for (const auto& s : steps) {
        SCOPED_TRACE("clarity level " + std::to_string(s.level));
        EXPECT_EQ(ZandrelQVClarityLevelConfig(s.level), 0);
        EXPECT_EQ(e.qv.ZandrelQVClarityLevel, s.stored);
    }
    ZandrelQVInit();
    EXPECT_EQ(e.qv.ZandrelQVClarityLevel, 4) << "Init keeps the clarity level";
}

TEST(FrontEndSetters, ConfigAllWorkedCase) {
    to_load_state();
    ZandrelQVInit();
    // Offsets of 16 and 32 make the two pointers differ from the buffer starts and from each
    // other, so swapped or recomputed pointers would show in the text.
    int16_t* in = gIn + 16;
    int16_t* out = gOut + 32;
    EXPECT_EQ(ZandrelQVConfigAll(in, out, 1, 960, 2, 0, 3, 2), 0);
    const zq::Engine e = zq::global_engine();
    EXPECT_EQ(describe(e.qv),
              "In=in+16 Out=out+32 FrameLength=960 SamplingRate=1 Mode=2 Gain=3 LowCut=0 "
              "ClarityLevel=2");
    EXPECT_EQ(coef0(), "16057 -32114 16057 32108 -15737");
    // Gain 3 selects curve 11 (3 + 8), and the factors are those of rate index 1. In the RMS
    // record below, RMSOutGain stays 0 because the gain goes to the peak compressor only.
    EXPECT_EQ(describe(e.comp),
              "CompInOutBuf=work+0 CompFrameLength=960 CompSamplingrate=1 CompOutGain=3 l_gain=0 "
              "env=0 compBoostCut=3 factors=1422,2,295,74 curve=curve 11");
    EXPECT_EQ(describe(e.rms),
              "RMSInOutBuf=work+0 RMSFrameLength=960 RMSSamplingrate=1 RMSOutGain=0 RMSMode=1 "
              "l_gain=0 compTilt=1 compBoostCut=-6 compThreshold=-6 factors=295,74 "
              "normalized=68");

    // The same call with level 9: every other setting applies, the level and the
    // coefficients stay.
    to_load_state();
    ZandrelQVInit();
    const std::string coefficients = coef0();
    // The low-cut setter refuses level 9 with -1, but the set-all call still returns 0. A caller
    // can notice the refused level only in the state: LowCut is still the 1 that Init left.
    EXPECT_EQ(ZandrelQVConfigAll(in, out, 1, 960, 2, 9, 3, 2), 0);
    EXPECT_EQ(describe(e.qv),
              "In=in+16 Out=out+32 FrameLength=960 SamplingRate=1 Mode=2 Gain=3 LowCut=1 "
              "ClarityLevel=2");
    EXPECT_EQ(coef0(), coefficients);
    EXPECT_EQ(describe(e.comp),
              "CompInOutBuf=work+0 CompFrameLength=960 CompSamplingrate=1 CompOutGain=3 l_gain=0 "
              "env=0 compBoostCut=3 factors=1422,2,295,74 curve=curve 11");
}

// Start states for the equivalence checks below.
const std::function<void()> kStarts[] = {
    [] { to_load_state(); },
    [] {
        // In this state the rate index is -1 and the gain 0 while the peak compressor stands at 6.
        // The two running states that follow hold rate index 4 and, outside the table, 9, so that
        // the unchanged branch of the rate setter is reached from every start.
        to_load_state();
        ZandrelQVInit();
    },
    [] { configured_and_running(4, 882, 3, 6, -4, 5, 3); },
    [] { configured_and_running(9, 321, 1, 2, 8, 0, 2); },
};

// Runs `front` and `spelt_out` from the same start and compares everything.
void expect_equivalent(const std::function<void()>& start, const std::function<int32_t()>& front,
                       const std::function<void()>& spelt_out, int32_t want_result) {
    // The start is built once and then restored from the snapshot, so both runs see the identical
    // state. The front end call comes second and leaves its own result in the engine. Both
    // callbacks must work on the global engine, as nothing else is compared.
    start();
    const Snapshot s = Snapshot::take();
    spelt_out();
    const Snapshot want = Snapshot::take();
    s.restore();
    EXPECT_EQ(front(), want_result);
    expect_same(Snapshot::take(), want);
}

TEST(FrontEndSetters, ForwardingIsExactlyTheCompressorCalls) {
    // A reference to the live record, so the changed-tests in the lambdas read the state of the
    // current start and not a copy from before it.
    ZandrelQVMemStruct& qv = zq::global_engine().qv;
    int start = 0;
    for (const auto& st : kStarts) {
        SCOPED_TRACE("start state " + std::to_string(start++));
        for (int16_t v : I16{960, 1, 0, -1, 2, 441, 8192, 32767, -32768}) {
            SCOPED_TRACE("frame length " + std::to_string(v));
            expect_equivalent(
                st, [&] { return ZandrelQVFrameLengthConfig(v); },
                [&] {
                    qv.ZandrelQVFrameLength = v;
                    ZandrelRMSFrameLengConfig(v);
                    ZandrelCompFrameLengConfig_QV(&CompMem_QV, v);
                },
                0);
        }
        for (int16_t v : I16{0, 1, 4, 7, 8, -1, -2, 9, 32767, -32768}) {
            SCOPED_TRACE("rate index " + std::to_string(v));
            expect_equivalent(
                st, [&] { return ZandrelQVSamplingRateConfig(v); },
                [&] {
                    // The test reads the stored index before overwriting it. Of the values tried,
                    // 0, -1, 4 and 9 each equal the stored index in one of the start states, and
                    // there neither compressor may be called.
                    if (v == qv.ZandrelQVSamplingRate) return;
                    qv.ZandrelQVSamplingRate = v;
                    ZandrelRMSSamplingRateConfig(v);
                    ZandrelCompSamplingRateConfig_QV(&CompMem_QV, v);
                },
                0);
        }
        for (int16_t v : I16{0, 1, -1, 6, -9, 9, -10, 10, 100, 32767, -32768}) {
            SCOPED_TRACE("gain " + std::to_string(v));
            expect_equivalent(
                st, [&] { return ZandrelQVGainConfig(v); },
                [&] {
                    // The unchanged case is met with gain 0, which both the load state and the
                    // state after Init hold. After Init this means that the peak compressor keeps
                    // its setting of 6.
                    if (v == qv.ZandrelQVGain) return;
                    qv.ZandrelQVGain = v;
                    ZandrelCompOutGainConfig_QV(&CompMem_QV, v);
                },
                0);
        }
        expect_equivalent(
            st, [&] { return ZandrelQVInOutConfig(gOut, gIn); },
            [&] {
                // Input and output are swapped compared with the running start states, so both
                // stored pointers have to change there.
                qv.ZandrelQVInBuf = gOut;
                qv.ZandrelQVOutBuf = gIn;
                ZandrelRMSInoutConfig(zq::global_engine().work);
                ZandrelCompInoutConfig_QV(&CompMem_QV, zq::global_engine().work);
            },
            0);
    }
}

TEST(FrontEndSetters, ConfigAllIsTheSevenSettersInTheirOrder) {
    // Mixes valid settings with refused ones. In the case with rate 8, low cut 9 and clarity 7,
    // the low-cut setter refuses and the clarity setter ignores its level, yet the remaining
    // settings apply and the call returns 0.
    const struct {
        int16_t rate, fl, mode, low_cut, gain, clarity;
    } cases[] = {{1, 960, 2, 0, 3, 2},   {0, 8, 2, 0, 6, 6},       {7, 160, 1, 6, -9, 0},
                 {8, 441, 3, 9, 0, 7},   {-1, -1, -1, -1, -1, -1}, {5, 0, 4, 3, 32767, 5},
                 {3, 1, 0, 2, -32768, 1}};
    int start = 0;
    for (const auto& st : kStarts) {
        SCOPED_TRACE("start state " + std::to_string(start++));
        for (const auto& c : cases) {
            SCOPED_TRACE("rate " + std::to_string(c.rate) + " fl " + std::to_string(c.fl) +
                         " mode " + std::to_string(c.mode) + " low cut " +
                         std::to_string(c.low_cut) + " gain " + std::to_string(c.gain) +
                         " clarity " + std::to_string(c.clarity));
            expect_equivalent(
                st,
                [&] {
                    return ZandrelQVConfigAll(gIn, gOut, c.rate, c.fl, c.mode, c.low_cut, c.gain,
                                              c.clarity);
                },
                [&] {
                    ZandrelQVInOutConfig(gIn, gOut);
                    ZandrelQVFrameLengthConfig(c.fl);
                    ZandrelQVModeConfig(c.mode);
                    // The rate has to be stored before the low-cut call further down, because that
                    // call picks its row by the stored rate. In the opposite order the filter
                    // would run with the coefficients of the previous rate.
                    ZandrelQVSamplingRateConfig(c.rate);
                    ZandrelQVClarityLevelConfig(c.clarity);
                    ZandrelQVLowCutConfig(c.low_cut);
                    ZandrelQVGainConfig(c.gain);
                },
                0);
        }
    }
}

TEST(FrontEndSetters, NoSetterTouchesRunningStateOrTheWorkBuffer) {
    // Five frames put non-zero gains, envelope, histories and work samples in place; on a fresh
    // engine these checks would compare zeros with zeros.
    configured_and_running(0, 256, 2, 1, 7, 3, 5);
    const Snapshot before = Snapshot::take();
    ZandrelQVInOutConfig(gIn, gOut);
    ZandrelQVFrameLengthConfig(512);
    ZandrelQVModeConfig(3);
    ZandrelQVSamplingRateConfig(6);
    ZandrelQVGainConfig(-5);
    ZandrelQVLowCutConfig(4);
    ZandrelQVClarityLevelConfig(6);
    ZandrelQVConfigAll(gIn, gOut, 2, 128, 1, 2, 2, 1);
    const Snapshot after = Snapshot::take();
    for (int ch = 0; ch < 2; ++ch) {
        for (int slot = 0; slot < 8; ++slot) {
            EXPECT_EQ(describe(after.eq.psEQ8DataHistory_fixed[ch][slot]),
                      describe(before.eq.psEQ8DataHistory_fixed[ch][slot]));
        }
    }
    EXPECT_EQ(after.comp.stCompParameter.l_gain, before.comp.stCompParameter.l_gain);
    EXPECT_EQ(after.comp.stCompParameter.env, before.comp.stCompParameter.env);
    EXPECT_EQ(after.rms.stRMSParameter.l_gain, before.rms.stRMSParameter.l_gain);
    // Guards against an empty test: if the gain were 0, a setter that cleared it would go
    // unnoticed.
    EXPECT_NE(before.comp.stCompParameter.l_gain, 0) << "the fixture must have gains moving";
    EXPECT_TRUE(same_samples(after.work.data(), before.work.data(), kWork, "work buffer"));
}

// ---- Frame function --------------------------------------------------------------

// The frame's steps as calls of the stages, on the engine's own records.
int32_t oracle_exe() {
    // A model of the frame function that shares the stage functions and the records with it.
    // Comparing against it therefore checks the wiring, such as which samples are loaded, the
    // order of stages, the gate and the positions written, while the numbers inside the stages are
    // pinned by the worked frames.
    const zq::Engine e = zq::global_engine();
    const int fl = e.qv.ZandrelQVFrameLength;
    const int mode = e.qv.ZandrelQVMode;
    const int16_t* in = e.qv.ZandrelQVInBuf;
    int16_t* out = e.qv.ZandrelQVOutBuf;
    // The refusals come before any write, so a refused frame leaves the engine and the output as
    // they were.
    if (fl < 1) return -1;
    // Bypass is exempt from the upper limit because it copies straight from input to output and
    // never uses the work buffer.
    if (mode != 0 && fl > kWork) return -1;
    // Only modes 0 to 3 touch the host buffers, so only they need both pointers; a frame in
    // another mode runs with null buffers.
    if (mode >= 0 && mode <= 3 && (in == nullptr || out == nullptr)) return -1;
    if (mode == 0) {
        for (int i = 0; i < fl; ++i) out[i] = in[i];
        return 0;
    }
    int16_t* w = e.work;
    // Samples move in whole pairs. With a frame length of 9, p is 4 and positions 0 to 7 are
    // loaded, so w[8] keeps whatever the previous frame left there.
    const int p = fl / 2;
    // The whole input is read before any output is written, so in == out is fine.
    for (int i = 0; i < p; ++i) {
        // Mono duplicates each input sample into both channels. The frame length counts work
        // samples, so a mono frame of 8 reads only 4 input samples and later writes only 4.
        if (mode == 1) w[2 * i] = w[2 * i + 1] = in[i];
        if (mode == 2) {
            w[2 * i] = in[2 * i];
            w[2 * i + 1] = in[2 * i + 1];
        }
        if (mode == 3) {
            // Planar input holds all left samples first and the right ones from p on: with 8
            // samples, input 0 and 4 form the first pair.
            w[2 * i] = in[i];
            w[2 * i + 1] = in[p + i];
        }
    }
    // Silence is judged on the loaded frame, before the filter writes over it. The loop covers all
    // fl positions, so with an odd length a stale last sample counts, and a non-zero one keeps the
    // gate open.
    bool silent = true;
    for (int i = 0; i < fl; ++i) silent = silent && w[i] == 0;
    iir_fixed2_QV(w, e.eq.psEQ8DataHistory_fixed, &e.eq.pEQ8FilterCoeff_fixed[0], 0, fl);
    const int level = e.qv.ZandrelQVClarityLevel;
    // Level 0 skips the stage entirely; level 6 uses entry 5, which is 8192. The level setter
    // keeps the level within 0 to 6, so the index stays inside the table.
    if (level >= 1) addHarmonicsFrm(w, fl, kClarity[level - 1]);
    // The two compressors take no sample pointer here: they work on the buffer and the length the
    // setters handed to them earlier. The peak compressor runs first, and the RMS compressor
    // continues on its result.
    ZandrelCompExe_QV(&CompMem_QV);
    ZandrelRMSExe();
    // The gate comes after the stages rather than replacing them, so histories, envelope and gains
    // move on during silence and the next audible frame starts from up-to-date state.
    if (silent) {
        for (int i = 0; i < fl; ++i) w[i] = 0;
    }
    for (int i = 0; i < p; ++i) {
        if (mode == 1) out[i] = w[2 * i];
        if (mode == 2) {
            out[2 * i] = w[2 * i];
            out[2 * i + 1] = w[2 * i + 1];
        }
        if (mode == 3) {
            out[i] = w[2 * i];
            out[p + i] = w[2 * i + 1];
        }
    }
    return 0;
}

// Runs one frame from the current state both ways; leaves the engine after the real
// frame. Returns the result of the real frame.
int32_t expect_frame_as_oracle() {
    // The model runs first and is rolled back, so that the caller finds the engine as the real
    // frame left it and can run the next one. For a refused frame the same comparison proves that
    // nothing was touched.
    const Snapshot start = Snapshot::take();
    const int32_t want_result = oracle_exe();
    const Snapshot want = Snapshot::take();
    start.restore();
    const int32_t got = ZandrelQVExe();
    EXPECT_EQ(got, want_result);
    expect_same(Snapshot::take(), want);
    return got;
}

// The positions a frame may write: output 0..written-1, work buffer 0..reach-1.
struct Reach {
    // Both are counts, so they are also the first index that must stay unchanged.
    int written, work;
};
// Valid only for frames that are accepted. Frame length 9 in mode 3 writes 8 output samples but
// reaches 10 work samples, because the stages take the odd sample as half of a fifth pair. A
// length of 1 writes nothing and still reaches 2 work samples.
Reach reach_of(int mode, int fl) {
    const int p = fl / 2;
    const int written = mode == 0 ? fl : mode == 1 ? p : (mode == 2 || mode == 3) ? 2 * p : 0;
    // The pair-loop stages take ceil(fl / 2) pairs, at least one.
    const int work = mode == 0 ? 0 : 2 * (fl <= 2 ? 1 : fl / 2 + (fl & 1));
    return {written, work};
}

void expect_untouched_beyond(const Snapshot& before, const Reach& r) {
    const zq::Engine e = zq::global_engine();
    // Needs a snapshot taken directly before the frame and separate input and output buffers. The
    // ASSERT leaves this helper at the first bad position, so one overrun does not print thousands
    // of failures.
    for (size_t i = static_cast<size_t>(r.written); i < kHostLen; ++i) {
        ASSERT_EQ(gOut[i], before.out[i]) << "output position " << i << " written";
    }
    for (int i = r.work; i < kWork; ++i) {
        ASSERT_EQ(e.work[i], before.work[static_cast<size_t>(i)])
            << "work position " << i << " touched";
    }
    EXPECT_TRUE(same_samples(gIn, before.in.data(), kHostLen, "input buffer"));
}

TEST(FramePipeline, FrameLengthBelowOneIsRefused) {
    for (int16_t mode : I16{0, 1, 2, 3, 4, -1}) {
        for (int16_t fl : I16{0, -1, -32768}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", frame length " + std::to_string(fl));
            // Starts from a working engine with moving state, so that even a partly executed frame
            // would change something the snapshot sees. Bypass with a length below 1 is refused as
            // well.
            configured_and_running(0, 64, 2, 0, 6, 6, 2);
            ZandrelQVFrameLengthConfig(fl);
            ZandrelQVModeConfig(mode);
            const Snapshot want = Snapshot::take();
            EXPECT_EQ(ZandrelQVExe(), -1);
            expect_same(Snapshot::take(), want);
        }
    }
    // After Init the frame length is -1: refused until one is set.
    to_load_state();
    ZandrelQVInit();
    ZandrelQVInOutConfig(gIn, gOut);
    ZandrelQVModeConfig(2);
    const Snapshot want = Snapshot::take();
    EXPECT_EQ(ZandrelQVExe(), -1);
    expect_same(Snapshot::take(), want);
}

TEST(FramePipeline, OversizedFramesAndNullBuffersAreRefused) {
    // Pairs each limit with its neighbour: 8192 runs and 8193 is refused in the processing modes,
    // while bypass takes 8193 and 16384. Null buffers are refused in modes 0 to 3 and accepted in
    // modes 4 and 100; mode -1 with null buffers fails on its length alone.
    const struct {
        int16_t mode, fl;
        bool null_in, null_out;
        int32_t want;
    } cases[] = {
        {1, 8193, false, false, -1},  {2, 8193, false, false, -1}, {3, 8193, false, false, -1},
        {4, 8193, false, false, -1},  {-1, 8193, true, true, -1},  {2, 32767, false, false, -1},
        {3, 16000, false, false, -1}, {0, 8193, false, false, 0},  {0, 16384, false, false, 0},
        {2, 8192, false, false, 0},   {3, 8191, false, false, 0},  {1, 8192, false, false, 0},
        {0, 8, true, false, -1},      {0, 8, false, true, -1},     {1, 8, true, false, -1},
        {1, 8, false, true, -1},      {2, 8, true, true, -1},      {3, 8, false, true, -1},
        {3, 8, true, false, -1},      {4, 8, true, true, 0},       {100, 9, true, false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", frame length " + std::to_string(c.fl) +
                     (c.null_in ? ", null input" : "") + (c.null_out ? ", null output" : ""));
        configured_and_running(0, 8, 2, 0, 6, 6, 3);
        // Fills the whole input buffer, so a frame that reads too far picks up non-zero samples
        // instead of unnoticed zeros.
        std::mt19937 gen(static_cast<std::mt19937::result_type>(c.fl));
        fill_random(gIn, kHostLen, gen);
        ZandrelQVFrameLengthConfig(c.fl);
        ZandrelQVModeConfig(c.mode);
        ZandrelQVInOutConfig(c.null_in ? nullptr : gIn, c.null_out ? nullptr : gOut);
        const Snapshot before = Snapshot::take();
        if (c.want == -1) {
            EXPECT_EQ(ZandrelQVExe(), -1);
            expect_same(Snapshot::take(), before);
        } else {
            EXPECT_EQ(expect_frame_as_oracle(), 0);
            expect_untouched_beyond(before, reach_of(c.mode, c.fl));
        }
    }
}

TEST(FramePipeline, BypassCopiesAndLeavesEveryStateAlone) {
    configured_and_running(0, 64, 2, 0, 6, 6, 3);
    std::mt19937 gen(11);
    fill_random(gIn, 64, gen);
    const Snapshot before_bypass = Snapshot::take();

    // An odd length shows that bypass copies every sample, all five here, and does not round down
    // to whole pairs as the other modes do.
    ZandrelQVFrameLengthConfig(5);
    ZandrelQVModeConfig(0);
    const Snapshot configured = Snapshot::take();
    EXPECT_EQ(ZandrelQVExe(), 0);
    // Only output 0 to 4 may differ from the configured state; histories, compressor records and
    // the work buffer are part of the same comparison.
    Snapshot want = configured;
    for (size_t i = 0; i < 5; ++i) want.out[i] = want.in[i];
    expect_same(Snapshot::take(), want);

    // Processing resumes from the state before the bypass frame: the next frame comes
    // out as if the bypass frame had never been.
    ZandrelQVFrameLengthConfig(64);
    ZandrelQVModeConfig(2);
    fill_random(gIn, 64, gen);
    // The next frame is saved because restoring the earlier snapshot brings back the old content
    // of gIn.
    const std::vector<int16_t> next(gIn, gIn + 64);
    ASSERT_EQ(ZandrelQVExe(), 0);
    const Snapshot after = Snapshot::take();

    // Replays the same frame without the bypass in between. The output buffers can be compared in
    // full, since the 64 samples written by this frame cover the 5 that the bypass wrote.
    before_bypass.restore();
    std::memcpy(gIn, next.data(), sizeof(int16_t) * 64);
    ASSERT_EQ(ZandrelQVExe(), 0);
    expect_same(after, Snapshot::take());
}

TEST(FramePipeline, ModesReadAndWriteTheirPositionsOnly) {
    const struct {
        int16_t mode, fl, clarity;
    } cases[] = {{1, 8, 6},   {2, 8, 6},   {3, 8, 6},     {4, 8, 6}, {-1, 8, 0}, {0, 8, 6},
                 {3, 9, 6},   {2, 9, 2},   {1, 9, 3},     {0, 9, 1}, {1, 1, 6},  {2, 1, 0},
                 {3, 1, 4},   {4, 1, 5},   {1, 2, 6},     {2, 3, 6}, {3, 7, 6},  {1, 961, 5},
                 {2, 960, 3}, {3, 882, 0}, {32767, 16, 6}};
    for (const auto& c : cases) {
        SCOPED_TRACE("mode " + std::to_string(c.mode) + ", frame length " + std::to_string(c.fl) +
                     ", clarity " + std::to_string(c.clarity));
        configured_and_running(5, 64, 2, 3, 5, c.clarity, 3);
        // Stale samples in the work buffer beyond the last frame and distinct input
        // values everywhere, so a read or write at a wrong position shows.
        std::mt19937 gen(static_cast<unsigned>(c.fl * 7 + c.mode));
        // An odd frame lets the stages read work samples that no input replaced. Random values
        // there make such reads count in the result, where zeros could hide them.
        fill_random(zq::global_engine().work + 64, kWork - 64, gen);
        fill_random(gIn, kHostLen, gen);
        ZandrelQVFrameLengthConfig(c.fl);
        ZandrelQVModeConfig(c.mode);
        const Snapshot before = Snapshot::take();
        EXPECT_EQ(expect_frame_as_oracle(), 0);
        expect_untouched_beyond(before, reach_of(c.mode, c.fl));
    }
}

TEST(FramePipeline, PlanarOddFrameTakesWholePairs) {
    // FL = 9, P = 4: left from input 0..3, right from 4..7; input 8 is not read,
    // output 8 is not written, and the stale work sample 8 runs through the stages.
    configured_and_running(0, 16, 2, 0, 6, 0, 2);
    const zq::Engine e = zq::global_engine();
    ZandrelQVConfigAll(gIn, gOut, 0, 9, 3, 0, 6, 0);
    // Multiples of 1000 make each position recognisable: the first pair should be 1000 on the left
    // and 5000 on the right.
    for (int i = 0; i < 9; ++i) gIn[i] = static_cast<int16_t>(1000 * (i + 1));
    e.work[8] = 4321;
    const Snapshot before = Snapshot::take();
    ASSERT_EQ(ZandrelQVExe(), 0);
    const Snapshot a = Snapshot::take();
    EXPECT_EQ(a.out[8], before.out[8]) << "output position 8 written";
    EXPECT_NE(a.work[8], 4321) << "the stale sample runs through the stages";

    // A different input 8 changes nothing.
    before.restore();
    gIn[8] = -31000;
    ASSERT_EQ(ZandrelQVExe(), 0);
    Snapshot b = Snapshot::take();
    // Input 8 was changed on purpose, so its value is aligned before the comparison; everything
    // else, including the filter state, must be equal.
    b.in[8] = a.in[8];
    expect_same(b, a);

    // The interleaved frame with the same pairs fills the work buffer alike; the
    // planar output is its channels one after the other.
    before.restore();
    // The restore put mode 3 back, so the mode has to be set again. It also restored the stale
    // sample 4321, without which the work buffers of the two modes could not match.
    ZandrelQVModeConfig(2);
    const int16_t inter[8] = {1000, 5000, 2000, 6000, 3000, 7000, 4000, 8000};
    std::memcpy(gIn, inter, sizeof inter);
    ASSERT_EQ(ZandrelQVExe(), 0);
    const Snapshot c = Snapshot::take();
    EXPECT_TRUE(same_samples(c.work.data(), a.work.data(), kWork, "work buffer, mode 2 vs 3"));
    for (size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(a.out[i], c.out[2 * i]) << "left " << i;
        EXPECT_EQ(a.out[4 + i], c.out[2 * i + 1]) << "right " << i;
    }
}

TEST(FramePipeline, OneSampleFramesMoveNoSamplesButRunTheStages) {
    for (int16_t mode : I16{1, 2, 3}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        configured_and_running(0, 16, 2, 0, 6, 6, 3);
        const zq::Engine e = zq::global_engine();
        ZandrelQVFrameLengthConfig(1);
        ZandrelQVModeConfig(mode);
        // With a frame length of 1 there are no whole pairs, so nothing is loaded or written. The
        // silence test looks at position 0 alone, while the stages process the pair of positions 0
        // and 1.
        e.work[0] = 0;
        e.work[1] = 5000;  // outside the silence test, inside the stages
        const Snapshot before = Snapshot::take();
        EXPECT_EQ(expect_frame_as_oracle(), 0);
        EXPECT_EQ(e.work[0], 0) << "position 0 was silent, so the gate zeroes it";
        // Channel 1 is examined because the only non-zero sample sits at odd position 1, which
        // belongs to the right channel.
        EXPECT_NE(describe(e.eq.psEQ8DataHistory_fixed[1][0]),
                  describe(before.eq.psEQ8DataHistory_fixed[1][0]))
            << "the filter ran";
        EXPECT_TRUE(same_samples(gOut, before.out.data(), kHostLen, "output buffer"));
    }
}

TEST(FramePipeline, OtherModesRunTheWorkBufferAgain) {
    // Right after load, Init and ConfigAll the work buffer is all zero: the frame is
    // silent and stays zero, and nothing is written.
    to_load_state();
    std::mt19937 gen(3);
    // Non-zero input is supplied on purpose: if mode 4 loaded it, the work buffer would no longer
    // be all zero after the frame.
    fill_random(gIn, kHostLen, gen);
    ZandrelQVInit();
    EXPECT_EQ(ZandrelQVConfigAll(gIn, gOut, 0, 8, 4, 0, 6, 6), 0);
    EXPECT_EQ(zq::global_engine().qv.ZandrelQVMode, 4);
    const Snapshot before = Snapshot::take();
    EXPECT_EQ(ZandrelQVExe(), 0);
    const Snapshot after = Snapshot::take();
    EXPECT_TRUE(same_samples(after.out.data(), before.out.data(), kHostLen, "output buffer"));
    EXPECT_TRUE(same_samples(after.in.data(), before.in.data(), kHostLen, "input buffer"));
    for (int i = 0; i < kWork; ++i) ASSERT_EQ(after.work[static_cast<size_t>(i)], 0) << i;

    // With the previous frame's samples in place, they are processed again.
    for (int16_t mode : I16{4, -1, 99, -32768}) {
        SCOPED_TRACE("mode " + std::to_string(mode));
        configured_and_running(2, 128, 2, 1, 4, 2, 3);
        ZandrelQVModeConfig(mode);
        const Snapshot b = Snapshot::take();
        EXPECT_EQ(expect_frame_as_oracle(), 0);
        expect_untouched_beyond(b, reach_of(mode, 128));
        EXPECT_FALSE(same_samples(zq::global_engine().work, b.work.data(), 128, "work"))
            << "the stale frame must be processed";
    }
}

TEST(FramePipeline, SharedBufferEqualsSeparateBuffers) {
    for (int16_t mode : I16{1, 2, 3}) {
        for (int16_t fl : I16{960, 9, 2}) {
            SCOPED_TRACE("mode " + std::to_string(mode) + ", frame length " + std::to_string(fl));
            configured_and_running(1, fl, mode, 2, 6, 3, 2);
            std::mt19937 gen(static_cast<unsigned>(fl + mode));
            // Three frames in a row let an error in the carried state, such as a history updated
            // from overwritten input, build up and show in a later frame.
            std::vector<std::vector<int16_t>> frames(3, std::vector<int16_t>(kHostLen));
            for (auto& f : frames) fill_random(f.data(), f.size(), gen, 1);
            const Snapshot start = Snapshot::take();

            std::vector<std::vector<int16_t>> separate;
            for (const auto& f : frames) {
                std::memcpy(gIn, f.data(), sizeof gIn);
                ASSERT_EQ(ZandrelQVExe(), 0);
                separate.emplace_back(gOut, gOut + kHostLen);
            }
            const Snapshot after_separate = Snapshot::take();

            start.restore();
            // Must follow the restore, which brings back the separate buffer pointers.
            ZandrelQVInOutConfig(gIn, gIn);
            const Reach r = reach_of(mode, fl);
            for (size_t k = 0; k < frames.size(); ++k) {
                std::memcpy(gIn, frames[k].data(), sizeof gIn);
                ASSERT_EQ(ZandrelQVExe(), 0);
                // In the shared buffer the output replaces only the first r.written samples and
                // the rest keeps the input. For mono with 960 samples, positions 0 to 479 are
                // output and those from 480 on are still input.
                std::vector<int16_t> want(frames[k]);
                for (int i = 0; i < r.written; ++i) {
                    want[static_cast<size_t>(i)] = separate[k][static_cast<size_t>(i)];
                }
                EXPECT_TRUE(same_samples(gIn, want.data(), kHostLen, "shared buffer"));
            }
            // The front end record is left out of the comparison because its output pointer
            // differs by design.
            const Snapshot after_shared = Snapshot::take();
            EXPECT_EQ(describe(after_shared.eq), describe(after_separate.eq));
            EXPECT_EQ(describe(after_shared.comp), describe(after_separate.comp));
            EXPECT_EQ(describe(after_shared.rms), describe(after_separate.rms));
            EXPECT_TRUE(same_samples(after_shared.work.data(), after_separate.work.data(), kWork,
                                     "work buffer"));
        }
    }
}

TEST(FramePipeline, WorkedFramesThroughTheWholeChain) {
    // Literal results, so a change inside a stage is caught even though the model shares the
    // stages. A steady level of 8000 comes out as 1, 6, 12, 21 and then 31 to 69, since Init left
    // the compressor gains at 0 and they rise across both frames. The three layouts carry the same
    // signal: mono equals the left channel.
    const struct {
        const char* name;
        int16_t mode;
        std::vector<int16_t> in, out1, out2;
    } cases[] = {
        {"interleaved",
         2,
         {8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000},
         {1, -1, 6, -6, 12, -12, 21, -21},
         {31, -31, 42, -42, 55, -55, 69, -69}},
        {"planar",
         3,
         {8000, 8000, 8000, 8000, -8000, -8000, -8000, -8000},
         {1, 6, 12, 21, -1, -6, -12, -21},
         {31, 42, 55, 69, -31, -42, -55, -69}},
        {"mono", 1, {8000, 8000, 8000, 8000}, {1, 6, 12, 21}, {31, 42, 55, 69}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        to_load_state();
        ZandrelQVInit();
        ASSERT_EQ(ZandrelQVConfigAll(gIn, gOut, 0, 8, c.mode, 0, 6, 6), 0);
        // For mono this is 4 although the frame length is 8, and the sentinel check starts right
        // after those 4 samples.
        const size_t n = c.in.size();
        for (const auto* want : {&c.out1, &c.out2}) {
            std::memcpy(gIn, c.in.data(), sizeof(int16_t) * n);
            ASSERT_EQ(ZandrelQVExe(), 0);
            EXPECT_TRUE(same_samples(gOut, want->data(), n, "output"));
            for (size_t i = n; i < 16; ++i) EXPECT_EQ(gOut[i], kSentinel) << "position " << i;
        }
        // Frame 3 is silent: exact zeros out, while the stages move on over it.
        const Snapshot before3 = Snapshot::take();
        std::memset(gIn, 0, sizeof(int16_t) * n);
        EXPECT_EQ(expect_frame_as_oracle(), 0);
        for (size_t i = 0; i < n; ++i) EXPECT_EQ(gOut[i], 0) << "position " << i;
        // The comparison with the model also covers this, but the explicit check ensures that the
        // filter really moved on instead of both versions standing still.
        EXPECT_NE(describe(zq::global_engine().eq), describe(before3.eq));
    }
}

TEST(FramePipeline, SilenceGateHidesTheDecay) {
    // The third frame of the interleaved case without the gate: the stages on eight
    // zeros give -33, 33, -40, 40, -47, 47, -55, 55.
    to_load_state();
    ZandrelQVInit();
    ASSERT_EQ(ZandrelQVConfigAll(gIn, gOut, 0, 8, 2, 0, 6, 6), 0);
    const int16_t in[8] = {8000, -8000, 8000, -8000, 8000, -8000, 8000, -8000};
    for (int f = 0; f < 2; ++f) {
        std::memcpy(gIn, in, sizeof in);
        ASSERT_EQ(ZandrelQVExe(), 0);
    }
    const zq::Engine e = zq::global_engine();
    const Snapshot before3 = Snapshot::take();
    // Does by hand what loading an interleaved frame of zeros does, so the stages below see the
    // same eight samples as the real frame.
    std::memset(e.work, 0, sizeof(int16_t) * 8);
    iir_fixed2_QV(e.work, e.eq.psEQ8DataHistory_fixed, &e.eq.pEQ8FilterCoeff_fixed[0], 0, 8);
    // 8192 is the mix factor of clarity level 6, which was configured above.
    addHarmonicsFrm(e.work, 8, 8192);
    ZandrelCompExe_QV(&CompMem_QV);
    ZandrelRMSExe();
    const int16_t ungated[8] = {-33, 33, -40, 40, -47, 47, -55, 55};
    EXPECT_TRUE(same_samples(e.work, ungated, 8, "ungated frame 3"));
    const Snapshot stages = Snapshot::take();

    before3.restore();
    std::memset(gIn, 0, sizeof(int16_t) * 8);
    ASSERT_EQ(ZandrelQVExe(), 0);
    const int16_t zeros[8] = {};
    EXPECT_TRUE(same_samples(gOut, zeros, 8, "gated output"));
    EXPECT_TRUE(same_samples(e.work, zeros, 8, "gated work buffer"));
    // Equal records show that the gate changes the samples only: filter, peak compressor and RMS
    // compressor end in the same state with and without it.
    EXPECT_EQ(describe(e.eq), describe(stages.eq));
    EXPECT_EQ(describe(e.comp), describe(stages.comp));
    EXPECT_EQ(describe(e.rms), describe(stages.rms));
}

TEST(FramePipeline, GateActsOnlyOnAnAllZeroFrame) {
    const struct {
        const char* name;
        int16_t mode, fl;
        int nonzero_at;  // input position made non-zero, or -1
        int16_t stale;   // work sample at position fl - 1 before the frame
        bool want_gated;
    } cases[] = {
        {"zeros, mono", 1, 64, -1, 0, true},
        {"zeros, planar", 3, 64, -1, 0, true},
        {"one sample, interleaved", 2, 64, 37, 0, false},
        {"one sample, mono", 1, 64, 0, 0, false},
        {"one sample, planar, last", 3, 64, 63, 0, false},
        {"zeros, odd frame, stale sample zero", 2, 63, -1, 0, true},
        {"zeros, odd frame, stale sample 500", 2, 63, -1, 500, false},
    };
    // The cases expect a single sample of 3000 to be audible, so the engine first runs six frames
    // to get the gains off zero. The stale sample counts only for length 63: 31 pairs are loaded
    // and w[62] remains, whereas for length 64 the load overwrites position 63.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        configured_and_running(0, c.fl, c.mode, 0, 6, 6, 6);
        std::memset(gIn, 0, sizeof gIn);
        // In the planar case, index 63 is the last right sample (32 + 31) and is loaded into the
        // last work position, so a silence test that ends too early would miss it.
        if (c.nonzero_at >= 0) gIn[c.nonzero_at] = 3000;
        zq::global_engine().work[c.fl - 1] = c.stale;
        EXPECT_EQ(expect_frame_as_oracle(), 0);
        const int written = reach_of(c.mode, c.fl).written;
        bool all_zero = true;
        for (int i = 0; i < written; ++i) all_zero = all_zero && gOut[i] == 0;
        // The work buffer is checked over the full frame length, including the odd last sample
        // that is never copied to the output.
        for (int i = 0; i < c.fl && c.want_gated; ++i) {
            EXPECT_EQ(zq::global_engine().work[i], 0) << "work position " << i;
        }
        EXPECT_EQ(all_zero, c.want_gated);
    }
}

TEST(FramePipeline, ClarityLevelPicksItsMixFactor) {
    // Runs every level, so each table entry and the skipped stage of level 0 are compared with the
    // model, here on full-range input.
    for (int16_t level = 0; level <= 6; ++level) {
        SCOPED_TRACE("clarity level " + std::to_string(level));
        configured_and_running(1, 256, 2, 4, 3, level, 3);
        std::mt19937 gen(static_cast<std::mt19937::result_type>(level));
        fill_random(gIn, 256, gen, 0);
        EXPECT_EQ(expect_frame_as_oracle(), 0);
    }
}

TEST(FramePipeline, RandomFramesAndSettingsFollowTheSteps) {
    // State is carried through all 150 frames, so settings change in the middle of a running
    // signal as they would in a host.
    configured_and_running(0, 64, 2, 0, 6, 0, 1);
    std::mt19937 gen(2024);
    for (int frame = 0; frame < 150; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        // Only the values 0 to 3 change a setting; about half the frames keep the previous ones.
        // All draws come from one generator in a fixed order, so adding or removing a draw changes
        // every later frame.
        const unsigned what = gen() % 8;
        // The ranges go slightly past the valid ones: rate indices 8 and 9, low-cut level 7 and
        // gains -10 and 10 also occur.
        if (what == 0) ZandrelQVSamplingRateConfig(static_cast<int16_t>(gen() % 10));
        if (what == 1) ZandrelQVLowCutConfig(static_cast<int16_t>(gen() % 8));
        if (what == 2) ZandrelQVGainConfig(static_cast<int16_t>(static_cast<int>(gen() % 21) - 10));
        if (what == 3) ZandrelQVClarityLevelConfig(static_cast<int16_t>(gen() % 7));
        const int16_t modes[] = {0, 1, 2, 2, 3, 3, 4};
        ZandrelQVModeConfig(modes[gen() % 7]);
        ZandrelQVFrameLengthConfig(static_cast<int16_t>(1 + gen() % 1100));
        const int kind = static_cast<int>(gen() % 4);
        if (kind == 0) {
            std::memset(gIn, 0, sizeof gIn);
        } else {
            // Kinds 1 to 3 become shifts of 0 to 2, that is full, half and quarter amplitude; kind
            // 0 above is the silent frame.
            fill_random(gIn, kHostLen, gen, kind - 1);
        }
        EXPECT_EQ(expect_frame_as_oracle(), 0);
        // Stops after the first failing frame, since the following ones would run on from a
        // doubtful state and bury the useful message.
        if (HasFailure()) break;
    }
}

// ---- Is_All_Zero ----------------------------------------------------------------

TEST(IsAllZero, ZeroOrNegativeLengthAndZeroBlocks) {
    int16_t buf[64] = {};
    EXPECT_EQ(Is_All_Zero(buf, 64), 1);
    EXPECT_EQ(Is_All_Zero(buf, 1), 1);
    buf[63] = -1;
    EXPECT_EQ(Is_All_Zero(buf, 64), 0);
    EXPECT_EQ(Is_All_Zero(buf, 63), 1) << "position 63 lies past the length";
    buf[0] = 7;
    EXPECT_EQ(Is_All_Zero(buf, 1), 0);
    // An empty range has no non-zero sample and counts as all zero, even though buf holds non-zero
    // values at both ends at this point.
    for (int16_t n : I16{0, -1, -32768}) {
        EXPECT_EQ(Is_All_Zero(buf, n), 1) << "length " << n;
    }
    for (int i = 0; i < 64; ++i) {
        int16_t one[64] = {};
        // Even positions set only the lowest bit and odd ones only the top bit, so a test that
        // looks at part of the sample, or depends on its sign, would miss one of them.
        one[i] = static_cast<int16_t>(i % 2 ? -32768 : 1);
        EXPECT_EQ(Is_All_Zero(one, 64), 0) << "non-zero at " << i;
    }
    // It stops at the first non-zero sample: a length far past a one-sample buffer
    // whose sample is non-zero reads nothing beyond it.
    const int16_t single[1] = {5};
    EXPECT_EQ(Is_All_Zero(single, 32767), 0);
    // The longest length an int16_t can carry, to show that the scan reaches its end and still
    // returns 1.
    std::vector<int16_t> big(32767, 0);
    EXPECT_EQ(Is_All_Zero(big.data(), 32767), 1);
}

}  // namespace
