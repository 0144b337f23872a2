// SPDX-License-Identifier: MIT
// API-sequence fuzzer: the input decodes into a sequence of calls of the whole C interface
// (front end, both compressors, the all-zero test), with settings in and out of range,
// frame lengths up to what the host buffers hold, frames of arbitrary samples, setters
// between frames and re-initialisation. Besides the sanitizers it checks what the
// interface promises:
//   - every call returns what its contract says (0, or -1 for the refused cases);
//   - a refused call changes no record and no buffer;
//   - a frame reads and writes only the samples its mode and length cover (the rest of
//     every host buffer, and of the work buffer, is poisoned for ASan during the call);
//   - bypass copies exactly and leaves all state alone; setters leave the filter history,
//     the work buffer and the compressors' running envelope and gains alone;
//   - an all-zero input frame comes out as exact zeros in modes 1..3;
//   - the output depends only on the call sequence: the whole sequence runs twice from the
//     state at load and must give the same bytes, call by call.
// Compressor calls that would break the host's side of the contract (a compressor's frame
// longer than its buffer) are skipped, not made.
#include <fuzzer/FuzzedDataProvider.h>
#include <sanitizer/asan_interface.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine.h"
#include "zandrel_quelvane.h"

namespace {

constexpr int kHostLen = 32768;  // mode 0 copies up to 32767 samples
constexpr int kOwnLen = 32768;   // a compressor buffer of the host's own: 16384 pairs
constexpr int kMaxOps = 160;

int16_t g_a[kHostLen], g_b[kHostLen], g_own[kOwnLen];
CompMemStruct g_comp;  // a second peak-compressor record, owned by the host

[[noreturn]] void fail(const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    std::fprintf(stderr, "fuzz_api invariant broken: ");
    std::vfprintf(stderr, fmt, ap);
    std::fprintf(stderr, "\n");
    va_end(ap);
    std::abort();
}

// A running hash of everything a call returned and wrote, eight bytes at a time.
struct Fnv {
    uint64_t h = 0xCBF29CE484222325ull;
    void bytes(const void* p, size_t n) {
        const auto* b = static_cast<const unsigned char*>(p);
        size_t i = 0;
        for (; i + 8 <= n; i += 8) {
            uint64_t w;
            std::memcpy(&w, b + i, sizeof w);
            h = (h ^ w) * 0x100000001B3ull;
            h ^= h >> 29;
        }
        for (; i < n; ++i) h = (h ^ b[i]) * 0x100000001B3ull;
    }
    void i64(int64_t v) { bytes(&v, sizeof v); }
};

// Poisons everything past what a call may touch, for the length of the call.
struct Fence {
    long a = 0, b = 0, own = 0, work = 0;
    void need(const int16_t* buf, long n) {
        if (buf == g_a) a = n > a ? n : a;
        if (buf == g_b) b = n > b ? n : b;
        if (buf == g_own) own = n > own ? n : own;
        if (buf == zq::global_engine().work) work = n > work ? n : work;
    }
    static void poison(int16_t* p, long keep, long len) {
        ASAN_POISON_MEMORY_REGION(p + keep, sizeof(int16_t) * static_cast<size_t>(len - keep));
    }
    void raise() const {
        poison(g_a, a, kHostLen);
        poison(g_b, b, kHostLen);
        poison(g_own, own, kOwnLen);
        poison(zq::global_engine().work, work, zq::kWorkLen);
    }
    static void lower() {
        ASAN_UNPOISON_MEMORY_REGION(g_a, sizeof g_a);
        ASAN_UNPOISON_MEMORY_REGION(g_b, sizeof g_b);
        ASAN_UNPOISON_MEMORY_REGION(g_own, sizeof g_own);
        ASAN_UNPOISON_MEMORY_REGION(zq::global_engine().work, sizeof(int16_t) * zq::kWorkLen);
    }
};

// Everything a call could change.
struct State {
    ZandrelQVMemStruct qv;
    EQintStruct eq;
    CompMemStruct comp, own_comp;
    RMSMemStruct rms;
    int16_t work[zq::kWorkLen];
    int16_t a[kHostLen], b[kHostLen], own[kOwnLen];
};
State g_before;

// The records and the work buffer always; of the host's buffers the part a frame call may
// touch (the rest is poisoned during the call, so ASan guards it).
void capture(State& s, const Fence* host) {
    zq::Engine e = zq::global_engine();
    s.qv = e.qv;
    s.eq = e.eq;
    s.comp = e.comp;
    s.own_comp = g_comp;
    s.rms = e.rms;
    std::memcpy(s.work, e.work, sizeof s.work);
    if (host == nullptr) return;
    std::memcpy(s.a, g_a, sizeof(int16_t) * static_cast<size_t>(host->a));
    std::memcpy(s.b, g_b, sizeof(int16_t) * static_cast<size_t>(host->b));
    std::memcpy(s.own, g_own, sizeof(int16_t) * static_cast<size_t>(host->own));
}

bool same_prefix(const int16_t* x, const int16_t* y, long n) {
    return std::memcmp(x, y, sizeof(int16_t) * static_cast<size_t>(n)) == 0;
}

void expect_unchanged(const State& s, const Fence* host, const char* what) {
    zq::Engine e = zq::global_engine();
    if (std::memcmp(&s.qv, &e.qv, sizeof s.qv) != 0) fail("%s changed the front-end record", what);
    if (std::memcmp(&s.eq, &e.eq, sizeof s.eq) != 0) fail("%s changed the filter state", what);
    if (std::memcmp(&s.comp, &e.comp, sizeof s.comp) != 0) fail("%s changed CompMem_QV", what);
    if (std::memcmp(&s.own_comp, &g_comp, sizeof s.own_comp) != 0) {
        fail("%s changed the host's peak record", what);
    }
    if (std::memcmp(&s.rms, &e.rms, sizeof s.rms) != 0) fail("%s changed stRMSMem", what);
    if (std::memcmp(s.work, e.work, sizeof s.work) != 0) fail("%s changed the work buffer", what);
    if (host == nullptr) return;
    if (!same_prefix(s.a, g_a, host->a)) fail("%s changed host buffer A", what);
    if (!same_prefix(s.b, g_b, host->b)) fail("%s changed host buffer B", what);
    if (!same_prefix(s.own, g_own, host->own)) fail("%s changed the host's own buffer", what);
}

// A setter may change settings only: never the filter history, the work buffer or the
// running envelope and gains.
void expect_running_state_kept(const State& s, const char* what) {
    zq::Engine e = zq::global_engine();
    if (std::memcmp(s.eq.psEQ8DataHistory_fixed, e.eq.psEQ8DataHistory_fixed,
                    sizeof s.eq.psEQ8DataHistory_fixed) != 0) {
        fail("%s changed the filter history", what);
    }
    if (s.comp.stCompParameter.env != e.comp.stCompParameter.env ||
        s.comp.stCompParameter.l_gain != e.comp.stCompParameter.l_gain ||
        s.own_comp.stCompParameter.env != g_comp.stCompParameter.env ||
        s.own_comp.stCompParameter.l_gain != g_comp.stCompParameter.l_gain) {
        fail("%s changed a peak compressor's envelope or gain", what);
    }
    if (s.rms.stRMSParameter.l_gain != e.rms.stRMSParameter.l_gain) {
        fail("%s changed the RMS compressor's gain", what);
    }
    if (std::memcmp(s.work, e.work, sizeof s.work) != 0) fail("%s changed the work buffer", what);
}

// Invariants that hold after every call.
void expect_always() {
    zq::Engine e = zq::global_engine();
    const int16_t clarity = e.qv.ZandrelQVClarityLevel;
    if (clarity < 0 || clarity > 6) fail("clarity level %d outside 0..6", clarity);
    // With factors from the rate table only, a peak envelope starting in 0..32767 stays.
    for (const CompMemStruct* c : {&e.comp, &g_comp}) {
        if (c->stCompParameter.env < 0) fail("peak envelope %d below 0", c->stCompParameter.env);
    }
    if (e.rms.stRMSParameter.normalized < 0) fail("negative RMS normalisation");
}

// ---- Decoding -------------------------------------------------------------------------

// A 16-bit setting: mostly inside lo..hi, often at an edge, sometimes anything.
int16_t setting16(FuzzedDataProvider& p, int lo, int hi) {
    static const int kEdges[] = {-32768, -32767, -2, -1, 0, 1, 2, 8192, 8193, 32766, 32767};
    switch (p.ConsumeIntegralInRange(0, 3)) {
    case 0:
    case 1:
        return static_cast<int16_t>(p.ConsumeIntegralInRange(lo, hi));
    case 2: {
        const int k = p.ConsumeIntegralInRange(0, 12);
        if (k == 11) return static_cast<int16_t>(lo - 1);
        if (k == 12) return static_cast<int16_t>(hi + 1);
        return static_cast<int16_t>(kEdges[k]);
    }
    default:
        return p.ConsumeIntegral<int16_t>();
    }
}

// An int argument that carries a 16-bit quantity: the same, plus values past 16 bits.
int setting_int(FuzzedDataProvider& p, int lo, int hi) {
    switch (p.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return INT32_MIN;
    case 1:
        return INT32_MAX;
    case 2:
        return 65536 + p.ConsumeIntegralInRange(lo, hi);  // only the low half counts
    case 3:
        return p.ConsumeIntegral<int32_t>();
    default:
        return setting16(p, lo, hi);
    }
}

int16_t* host_buffer(FuzzedDataProvider& p) {
    switch (p.ConsumeIntegralInRange(0, 4)) {
    case 0:
        return nullptr;
    case 1:
    case 2:
        return g_a;
    default:
        return g_b;
    }
}

// A compressor's buffer as a host may give it: none, or a buffer of its own.
int16_t* comp_buffer(FuzzedDataProvider& p) { return p.ConsumeBool() ? g_own : nullptr; }

CompMemStruct* comp_record(FuzzedDataProvider& p) {
    switch (p.ConsumeIntegralInRange(0, 5)) {
    case 0:
        return nullptr;
    case 1:
        return &g_comp;
    default:
        return &CompMem_QV;
    }
}

// Host-side samples: one of a few signal shapes, or raw bytes.
void fill(FuzzedDataProvider& p) {
    int16_t* buf = p.ConsumeBool() ? g_a : g_b;
    const int n = p.ConsumeIntegralInRange(0, kHostLen);
    const int kind = p.ConsumeIntegralInRange(0, 5);
    const int16_t v = p.ConsumeIntegral<int16_t>();
    const int k = p.ConsumeIntegralInRange(1, 300);
    uint32_t seed = p.ConsumeIntegral<uint32_t>();
    for (int i = 0; i < n; ++i) {
        switch (kind) {
        case 0:
            buf[i] = 0;
            break;
        case 1:
            buf[i] = v;
            break;
        case 2:  // full-scale square
            buf[i] = (i / k) % 2 == 0 ? 32767 : -32768;
            break;
        case 3:  // noise, scaled down by a shift
            seed = seed * 1664525u + 1013904223u;
            buf[i] = static_cast<int16_t>(static_cast<int16_t>(seed >> 16) >> (k % 16));
            break;
        case 4:  // one impulse
            buf[i] = i == k ? v : 0;
            break;
        default:
            buf[i] = p.remaining_bytes() >= 2 ? p.ConsumeIntegral<int16_t>() : buf[i];
            break;
        }
    }
}

// ---- Frame calls ----------------------------------------------------------------------

size_t capacity(const int16_t* buf) {
    if (buf == nullptr) return 0;
    if (buf == zq::global_engine().work) return zq::kWorkLen;
    if (buf == g_own) return kOwnLen;
    fail("a compressor holds a buffer the host never gave it");
}

// Samples a peak-compressor frame call touches, 0 when it refuses; -1 when the frame
// would not fit the record's buffer (a host error, not made).
long comp_need(const CompMemStruct* c) {
    if (c == nullptr || c->CompInOutBuf == nullptr || c->CompFrameLength < 1 ||
        c->stCompParameter.spEnvBasedDRCCurve == nullptr) {
        return 0;
    }
    const long need = 2L * zq::pair_count(c->CompFrameLength);
    return static_cast<size_t>(need) <= capacity(c->CompInOutBuf) ? need : -1;
}
long rms_need(const RMSMemStruct& r) {
    if (r.RMSMode != 1 || r.RMSInOutBuf == nullptr || r.RMSFrameLength < 1) return 0;
    const long need = 2L * zq::pair_count(r.RMSFrameLength);
    return static_cast<size_t>(need) <= capacity(r.RMSInOutBuf) ? need : -1;
}

bool all_zero(const int16_t* p, long n) {
    for (long i = 0; i < n; ++i) {
        if (p[i] != 0) return false;
    }
    return true;
}

// Returns false when the call was skipped as a host error.
bool frame(Fnv& log) {
    zq::Engine e = zq::global_engine();
    const int fl = e.qv.ZandrelQVFrameLength;
    const int mode = e.qv.ZandrelQVMode;
    int16_t* in = e.qv.ZandrelQVInBuf;
    int16_t* out = e.qv.ZandrelQVOutBuf;
    const bool known = mode >= 0 && mode <= 3;
    const bool refused =
        fl < 1 || (mode != 0 && fl > zq::kWorkLen) || (known && (in == nullptr || out == nullptr));
    const long pairs = fl >> 1;
    long reads = 0, writes = 0;
    if (!refused && mode == 0) reads = writes = fl;
    if (!refused && mode == 1) reads = writes = pairs;
    if (!refused && (mode == 2 || mode == 3)) reads = writes = 2 * pairs;

    Fence fence;
    fence.need(in, reads);
    fence.need(out, writes);
    if (!refused && mode != 0) {
        const long cn = comp_need(&e.comp);
        const long rn = rms_need(e.rms);
        if (cn < 0 || rn < 0) return false;
        fence.need(e.work, 2L * zq::pair_count(fl));
        fence.need(e.comp.CompInOutBuf, cn);
        fence.need(e.rms.RMSInOutBuf, rn);
    }
    capture(g_before, &fence);
    fence.raise();
    const int32_t ret = ZandrelQVExe();
    Fence::lower();
    log.i64(ret);

    if (ret != (refused ? -1 : 0)) fail("ZandrelQVExe returned %d (fl %d, mode %d)", ret, fl, mode);
    if (refused) {
        expect_unchanged(g_before, &fence, "a refused frame");
        return true;
    }
    const int16_t* in_before = in == g_a ? g_before.a : in == g_b ? g_before.b : nullptr;
    if (mode == 0) {
        if (std::memcmp(out, in_before, sizeof(int16_t) * static_cast<size_t>(fl)) != 0) {
            fail("bypass did not copy %d samples exactly", fl);
        }
        // Apart from the copy, nothing changed.
        if (in != out) {
            std::memcpy(out == g_a ? g_before.a : g_before.b, out,
                        sizeof(int16_t) * static_cast<size_t>(fl));
        }
        expect_unchanged(g_before, &fence, "a bypass frame");
    } else if (known) {
        if (in != out && std::memcmp(in, in_before, sizeof(int16_t) * static_cast<size_t>(reads))) {
            fail("a frame wrote to its input buffer");
        }
        const bool stale_zero = (fl & 1) == 0 || g_before.work[fl - 1] == 0;
        if (all_zero(in_before, reads) && stale_zero && !all_zero(out, writes)) {
            fail("an all-zero frame (fl %d, mode %d) did not come out as zeros", fl, mode);
        }
    }
    // In any other mode both host buffers stayed poisoned for the whole call.
    if (out != nullptr) log.bytes(out, sizeof(int16_t) * static_cast<size_t>(writes));
    log.bytes(e.work, sizeof(int16_t) * zq::kWorkLen);
    return true;
}

bool comp_frame(CompMemStruct* c, Fnv& log) {
    const long need = comp_need(c);
    if (need < 0) return false;
    const bool refuse = c == nullptr || c->CompInOutBuf == nullptr || c->CompFrameLength < 1 ||
                        c->stCompParameter.spEnvBasedDRCCurve == nullptr;
    Fence fence;
    if (!refuse) fence.need(c->CompInOutBuf, need);
    capture(g_before, &fence);
    fence.raise();
    const int32_t ret = ZandrelCompExe_QV(c);
    Fence::lower();
    log.i64(ret);
    if (ret != (refuse ? -1 : 0)) fail("ZandrelCompExe_QV returned %d", ret);
    if (refuse) {
        expect_unchanged(g_before, &fence, "a refused peak frame");
    } else {
        log.bytes(c->CompInOutBuf, sizeof(int16_t) * static_cast<size_t>(need));
    }
    return true;
}

bool rms_frame(Fnv& log) {
    const RMSMemStruct& r = stRMSMem;
    const long need = rms_need(r);
    if (need < 0) return false;
    const bool off = r.RMSMode != 1;
    const bool refuse = !off && (r.RMSInOutBuf == nullptr || r.RMSFrameLength < 1);
    Fence fence;
    if (!off && !refuse) fence.need(r.RMSInOutBuf, need);
    capture(g_before, &fence);
    fence.raise();
    const int32_t ret = ZandrelRMSExe();
    Fence::lower();
    log.i64(ret);
    if (ret != (refuse ? -1 : 0)) fail("ZandrelRMSExe returned %d", ret);
    if (off || refuse) {
        expect_unchanged(g_before, &fence, off ? "an RMS frame while off" : "a refused RMS frame");
    } else {
        log.bytes(r.RMSInOutBuf, sizeof(int16_t) * static_cast<size_t>(need));
    }
    return true;
}

void all_zero_test(FuzzedDataProvider& p, Fnv& log) {
    int16_t* buf = p.ConsumeBool() ? g_a : g_b;
    const int16_t len = setting16(p, 0, 64);
    const long n = len > 0 ? len : 0;
    Fence fence;
    fence.need(buf, n);
    capture(g_before, &fence);
    fence.raise();
    const int32_t ret = Is_All_Zero(buf, len);
    Fence::lower();
    log.i64(ret);
    if (ret != (all_zero(buf, n) ? 1 : 0)) fail("Is_All_Zero(%d) returned %d", len, ret);
    expect_unchanged(g_before, &fence, "Is_All_Zero");
}

// ---- The sequence ---------------------------------------------------------------------

// clang-format off
enum Op {
    kInit, kInOut, kFrameLength, kMode, kRate, kGain, kLowCut, kClarity, kConfigAll, kExe,
    kIsAllZero, kCompInit, kCompInout, kCompFrameLength, kCompRate, kCompOutGain, kCompConfigAll,
    kCompExe, kRmsInit, kRmsInout, kRmsMode, kRmsFrameLength, kRmsRate, kRmsOutGain,
    kRmsConfigAll, kRmsExe, kFill, kExeRun, kOpCount
};
// clang-format on

// Runs the sequence from the state at load; per call, a hash of its result and output.
int run(const uint8_t* data, size_t size, uint64_t* hashes) {
    zq::Engine e = zq::global_engine();
    std::memset(&e.qv, 0, sizeof e.qv);
    std::memset(&e.eq, 0, sizeof e.eq);
    std::memset(e.work, 0, sizeof(int16_t) * zq::kWorkLen);
    std::memset(&e.comp, 0, sizeof e.comp);
    std::memset(&e.rms, 0, sizeof e.rms);
    std::memset(&g_comp, 0, sizeof g_comp);
    std::memset(g_a, 0, sizeof g_a);
    std::memset(g_b, 0, sizeof g_b);
    std::memset(g_own, 0, sizeof g_own);

    FuzzedDataProvider p(data, size);
    int ops = 0;
    while (p.remaining_bytes() > 0 && ops < kMaxOps) {
        Fnv log;
        const int op = p.ConsumeIntegralInRange(0, kOpCount - 1);
        log.i64(op);
        int32_t ret = 0, want = 0;
        bool setter = true;  // a setter keeps every running state
        const char* name = "";
        capture(g_before, nullptr);
        switch (op) {
        case kInit:
            name = "ZandrelQVInit";
            setter = false;
            ret = ZandrelQVInit();
            // Init keeps the work buffer, filter slots 3..7 and the clarity level.
            if (std::memcmp(g_before.work, e.work, sizeof g_before.work) != 0) {
                fail("Init changed the work buffer");
            }
            for (int ch = 0; ch < 2; ++ch) {
                if (std::memcmp(&g_before.eq.psEQ8DataHistory_fixed[ch][3],
                                &e.eq.psEQ8DataHistory_fixed[ch][3],
                                5 * sizeof(sEqBuffer_fixed)) != 0) {
                    fail("Init changed filter slots 3..7");
                }
            }
            if (g_before.qv.ZandrelQVClarityLevel != e.qv.ZandrelQVClarityLevel) {
                fail("Init changed the clarity level");
            }
            break;
        case kInOut:
            name = "ZandrelQVInOutConfig";
            ret = ZandrelQVInOutConfig(host_buffer(p), host_buffer(p));
            break;
        case kFrameLength:
            name = "ZandrelQVFrameLengthConfig";
            ret = ZandrelQVFrameLengthConfig(setting16(p, 1, zq::kWorkLen));
            break;
        case kMode:
            name = "ZandrelQVModeConfig";
            ret = ZandrelQVModeConfig(setting16(p, 0, 3));
            break;
        case kRate:
            name = "ZandrelQVSamplingRateConfig";
            ret = ZandrelQVSamplingRateConfig(setting16(p, 0, 7));
            break;
        case kGain:
            name = "ZandrelQVGainConfig";
            ret = ZandrelQVGainConfig(setting16(p, -9, 9));
            break;
        case kLowCut: {
            name = "ZandrelQVLowCutConfig";
            const int16_t level = setting16(p, 0, 6);
            want = static_cast<uint16_t>(level) > 6 ? -1 : 0;
            ret = ZandrelQVLowCutConfig(level);
            break;
        }
        case kClarity:
            name = "ZandrelQVClarityLevelConfig";
            ret = ZandrelQVClarityLevelConfig(setting16(p, 0, 6));
            break;
        case kConfigAll: {
            name = "ZandrelQVConfigAll";
            int16_t* in = host_buffer(p);
            int16_t* out = host_buffer(p);
            const int16_t rate = setting16(p, 0, 7);
            const int16_t fl = setting16(p, 1, zq::kWorkLen);
            const int16_t mode = setting16(p, 0, 3);
            const int16_t low_cut = setting16(p, 0, 6);
            const int16_t gain = setting16(p, -9, 9);
            const int16_t clarity = setting16(p, 0, 6);
            ret = ZandrelQVConfigAll(in, out, rate, fl, mode, low_cut, gain, clarity);
            break;
        }
        case kExe:
        case kExeRun: {
            // A run of frames, with the input refilled in between.
            const int frames = op == kExe ? 1 : p.ConsumeIntegralInRange(1, 8);
            for (int f = 0; f < frames; ++f) {
                if (f > 0) fill(p);
                if (!frame(log)) log.i64(-99);
                expect_always();
            }
            hashes[ops++] = log.h;
            continue;
        }
        case kIsAllZero:
            all_zero_test(p, log);
            hashes[ops++] = log.h;
            continue;
        case kCompInit: {
            name = "ZandrelCompInit_QV";
            setter = false;
            CompMemStruct* c = comp_record(p);
            want = c == nullptr ? -1 : 0;
            ret = ZandrelCompInit_QV(c);
            break;
        }
        case kCompInout: {
            name = "ZandrelCompInoutConfig_QV";
            CompMemStruct* c = comp_record(p);
            want = c == nullptr ? -1 : 0;
            ret = ZandrelCompInoutConfig_QV(c, comp_buffer(p));
            break;
        }
        case kCompFrameLength: {
            name = "ZandrelCompFrameLengConfig_QV";
            CompMemStruct* c = comp_record(p);
            want = c == nullptr ? -1 : 0;
            ret = ZandrelCompFrameLengConfig_QV(c, setting_int(p, 1, zq::kWorkLen));
            break;
        }
        case kCompRate: {
            name = "ZandrelCompSamplingRateConfig_QV";
            CompMemStruct* c = comp_record(p);
            want = c == nullptr ? -1 : 0;
            ret = ZandrelCompSamplingRateConfig_QV(c, setting_int(p, 0, 7));
            break;
        }
        case kCompOutGain: {
            name = "ZandrelCompOutGainConfig_QV";
            CompMemStruct* c = comp_record(p);
            want = c == nullptr ? -1 : 0;
            ret = ZandrelCompOutGainConfig_QV(c, setting_int(p, -9, 9));
            break;
        }
        case kCompConfigAll: {
            name = "ZandrelCompConfigALL_QV";
            CompMemStruct* c = comp_record(p);
            int16_t* buf = comp_buffer(p);
            const int fl = setting_int(p, 1, zq::kWorkLen);
            const int rate = setting_int(p, 0, 7);
            const int gain = setting_int(p, -9, 9);
            want = c == nullptr ? -1 : 0;
            ret = ZandrelCompConfigALL_QV(c, buf, fl, rate, gain);
            break;
        }
        case kCompExe:
            if (!comp_frame(comp_record(p), log)) log.i64(-99);
            expect_always();
            hashes[ops++] = log.h;
            continue;
        case kRmsInit:
            name = "ZandrelRMSInit";
            setter = false;
            ret = ZandrelRMSInit();
            break;
        case kRmsInout:
            name = "ZandrelRMSInoutConfig";
            ret = ZandrelRMSInoutConfig(comp_buffer(p));
            break;
        case kRmsMode:
            name = "ZandrelRMSModeConfig";
            ret = ZandrelRMSModeConfig(setting16(p, 0, 2));
            break;
        case kRmsFrameLength: {
            name = "ZandrelRMSFrameLengConfig";
            const int16_t fl = setting16(p, 1, zq::kWorkLen);
            want = fl <= 0 ? -1 : 0;
            ret = ZandrelRMSFrameLengConfig(fl);
            break;
        }
        case kRmsRate:
            name = "ZandrelRMSSamplingRateConfig";
            ret = ZandrelRMSSamplingRateConfig(setting16(p, 0, 7));
            break;
        case kRmsOutGain:
            name = "ZandrelRMSOutGainConfig";
            ret = ZandrelRMSOutGainConfig(setting16(p, -20, 0));
            break;
        case kRmsConfigAll: {
            name = "ZandrelRMSConfigALL";
            int16_t* buf = comp_buffer(p);
            const int16_t fl = setting16(p, 1, zq::kWorkLen);
            const int16_t rate = setting16(p, 0, 7);
            const int16_t gain = setting16(p, -20, 0);
            const int16_t mode = setting16(p, 0, 2);
            ret = ZandrelRMSConfigALL(buf, fl, rate, gain, mode);
            break;
        }
        case kRmsExe:
            if (!rms_frame(log)) log.i64(-99);
            expect_always();
            hashes[ops++] = log.h;
            continue;
        default:  // kFill: host-side samples, no library call
            fill(p);
            hashes[ops++] = log.h;
            continue;
        }
        log.i64(ret);
        if (ret != want) fail("%s returned %d, not %d", name, ret, want);
        if (ret == -1) expect_unchanged(g_before, nullptr, name);
        if (setter) expect_running_state_kept(g_before, name);
        expect_always();
        // The records after every configuration call.
        log.bytes(&e.qv, sizeof e.qv);
        log.bytes(&e.eq, sizeof e.eq);
        log.bytes(&e.comp, sizeof e.comp);
        log.bytes(&g_comp, sizeof g_comp);
        log.bytes(&e.rms, sizeof e.rms);
        hashes[ops++] = log.h;
    }
    return ops;
}

uint64_t g_first[kMaxOps], g_second[kMaxOps];

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const int n1 = run(data, size, g_first);
    const int n2 = run(data, size, g_second);
    if (n1 != n2) fail("the second run made %d calls, the first %d", n2, n1);
    for (int i = 0; i < n1; ++i) {
        if (g_first[i] != g_second[i]) fail("call %d differs between two runs from load", i);
    }
    return 0;
}
