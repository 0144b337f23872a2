// SPDX-License-Identifier: MIT
// Host instances: one complete engine state in caller memory (front-end record, filter
// state, work buffer, both compressor records) driven through the engine's own units
// via zq::Engine, plus the re-framing that lets hosts pass blocks of any length, the
// bypass fade and the limiter stage after the engine.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "convert.h"
#include "engine.h"
#include "limiter.h"
#include "quelvane_host.h"
#include "rates.h"

namespace {

constexpr uint32_t kMagic = 0x51564831u;  // "QVH1"
constexpr int kMaxFrame = zq::kWorkLen / 2;

}  // namespace

struct qvh_instance {
    uint32_t magic;
    int32_t flushed;  // a flush ended the stream: reset before more audio
    qvh_settings s;
    int32_t rate_index;
    int32_t frame;     // sample frames per engine frame
    int32_t channels;  // 1 or 2
    int32_t pos;       // input frames waiting in fin, 0..frame - 1
    int32_t fade;      // bypass mix: 0 all engine, fade_len all dry
    int32_t fade_len;
    int32_t real;   // input sample frames of the caller's in fin; the rest is padding
    int32_t ended;  // whole_frames: a short last block ended the stream; flush or reset
    int32_t tail;   // after that block: frames of fout handed out, the rest the flush's
    uint64_t clipped, non_finite, frames;
    qvh_frame_gains* cap;  // per-frame gains, while a capture runs
    size_t cap_len, cap_count;
    ZandrelQVMemStruct qv;
    EQintStruct eq;
    CompMemStruct comp;
    RMSMemStruct rms;
    qvh_impl::Limiter lim;
    alignas(16) int16_t work[zq::kWorkLen];
    // One engine frame in the caller's channel layout (interleaved or mono): the frame
    // being filled, and the last processed one being read out.
    alignas(16) int16_t fin[zq::kWorkLen];
    alignas(16) int16_t fout[zq::kWorkLen];
};

namespace {

zq::Engine engine_of(qvh_instance* h) { return zq::Engine{h->qv, h->eq, h->work, h->comp, h->rms}; }

bool live(const qvh_instance* h) { return h != nullptr && h->magic == kMagic; }

int frame_of(const qvh_settings& s) { return s.frame > 0 ? s.frame : s.sample_rate / 100; }

// Fresh engine with the instance's settings, in the order the engine needs: Init, then
// the rate before the low cut (ConfigAll's order), then the gain step.
void start(qvh_instance* h) {
    const qvh_settings& s = h->s;
    h->rate_index = qvh_impl::rate_index(s.sample_rate);
    h->frame = frame_of(s);
    h->channels = s.channels;
    zq::Engine e = engine_of(h);
    zq::qv_init(e);
    zq::qv_config_all(e, h->fin, h->fout, static_cast<int16_t>(h->rate_index),
                      static_cast<int16_t>(2 * h->frame),
                      static_cast<int16_t>(s.channels == 1 ? 1 : 2),
                      static_cast<int16_t>((s.low_cut_hz - 200) / 50), static_cast<int16_t>(s.gain),
                      static_cast<int16_t>(s.clarity));
    if (s.gain == 0) {
        // Init records a gain of 0 while the peak compressor holds +6 dB, so a plain 0
        // would be taken as unchanged. Passing through 1 makes the 0 a change.
        zq::qv_gain_config(e, 1);
        zq::qv_gain_config(e, 0);
    }
    std::memset(h->work, 0, sizeof h->work);
    std::memset(h->fin, 0, sizeof h->fin);
    std::memset(h->fout, 0, sizeof h->fout);
    h->pos = 0;
    h->fade_len = s.sample_rate / 200;
    h->fade = s.bypass ? h->fade_len : 0;
    h->flushed = 0;
    h->real = h->ended = h->tail = 0;
    h->frames = 0;
    qvh_impl::limiter_reset(h->lim, s.sample_rate, s.channels, s.limiter != 0,
                            s.limiter_ceiling_dbtp);
}

// The bypass mix over one processed frame: fout moves toward the dry input by one step
// per sample frame while a fade runs; all-engine and all-dry frames are left exact.
void bypass_mix(qvh_instance* h) {
    const int target = h->s.bypass ? h->fade_len : 0;
    const int n = h->frame, ch = h->channels;
    if (h->fade == target) {
        if (target != 0)
            std::memcpy(h->fout, h->fin, sizeof(int16_t) * static_cast<size_t>(n * ch));
        return;
    }
    for (int i = 0; i < n; ++i) {
        if (h->fade < target) ++h->fade;
        if (h->fade > target) --h->fade;
        // Q15 weight of the dry signal; 32768 at the end of the fade gives dry exactly.
        const int32_t w = static_cast<int32_t>((static_cast<int64_t>(h->fade) << 15) / h->fade_len);
        for (int c = 0; c < ch; ++c) {
            const int32_t wet = h->fout[i * ch + c], dry = h->fin[i * ch + c];
            const int32_t v =
                wet + static_cast<int32_t>((static_cast<int64_t>(dry - wet) * w + 16384) >> 15);
            h->fout[i * ch + c] = static_cast<int16_t>(v);
        }
    }
}

// The limiter's gain reaches the output unless it stands by or the bypass is fully dry;
// its delay line runs in every case, so the latency never changes.
bool limiting(const qvh_instance* h) {
    return h->s.limiter != QVH_LIMITER_STANDBY && !(h->s.bypass && h->fade == h->fade_len);
}

// One engine frame from fin to fout, then the bypass mix and the limiter; its gains go
// to the capture.
bool run_frame(qvh_instance* h) {
    zq::Engine e = engine_of(h);
    if (zq::qv_exe(e) != 0) return false;
    bypass_mix(h);
    qvh_impl::limiter_process(h->lim, h->fout, static_cast<size_t>(h->frame), limiting(h));
    if (h->cap != nullptr) {
        if (h->cap_count < h->cap_len) {
            qvh_frame_gains& g = h->cap[h->cap_count];
            // The high halves of the smoothed gain words; l_gain is never negative.
            g.peak_gain_q11 = h->comp.stCompParameter.l_gain >> 16;
            g.rms_gain_q15 = h->rms.stRMSParameter.l_gain >> 16;
            g.limiter_gain_q30 = h->lim.gain_q30;
            g.frames = h->real;
        }
        ++h->cap_count;
    }
    h->real = 0;
    return true;
}

// Readers copy caller frames [k, k + m) into dst (interleaved, the instance's channels);
// writers copy src into caller frames [k, k + m).
// Readers of the caller's audio are real input; the flush's zeros are padding.
struct ReadI16 {
    static constexpr bool kReal = true;
    const int16_t* in;
    int ch;
    void operator()(qvh_instance*, int16_t* dst, size_t k, size_t m) const {
        std::memcpy(dst, in + k * static_cast<size_t>(ch),
                    sizeof(int16_t) * m * static_cast<size_t>(ch));
    }
};
struct WriteI16 {
    int16_t* out;
    int ch;
    void operator()(const int16_t* src, size_t k, size_t m) const {
        std::memmove(out + k * static_cast<size_t>(ch), src,
                     sizeof(int16_t) * m * static_cast<size_t>(ch));
    }
};
struct ReadF32 {
    static constexpr bool kReal = true;
    const float* in;
    int ch;
    void operator()(qvh_instance* h, int16_t* dst, size_t k, size_t m) const {
        const size_t n = m * static_cast<size_t>(ch);
        h->clipped +=
            qvh_impl::quantize_block(in + k * static_cast<size_t>(ch), dst, n, &h->non_finite);
    }
};
struct WriteF32 {
    float* out;
    int ch;
    void operator()(const int16_t* src, size_t k, size_t m) const {
        const size_t n = m * static_cast<size_t>(ch);
        float* dst = out + k * static_cast<size_t>(ch);
        for (size_t i = 0; i < n; ++i) dst[i] = qvh_impl::to_float(src[i]);
    }
};
struct ReadPlanar {
    static constexpr bool kReal = true;
    const float* const* in;
    int ch;
    void operator()(qvh_instance* h, int16_t* dst, size_t k, size_t m) const {
        for (int c = 0; c < ch; ++c) {
            const float* src = in[c] + k;
            for (size_t i = 0; i < m; ++i)
                dst[i * static_cast<size_t>(ch) + static_cast<size_t>(c)] =
                    qvh_impl::quantize(src[i], nullptr, &h->clipped, &h->non_finite);
        }
    }
};
struct WritePlanar {
    float* const* out;
    int ch;
    void operator()(const int16_t* src, size_t k, size_t m) const {
        for (int c = 0; c < ch; ++c) {
            float* dst = out[c] + k;
            for (size_t i = 0; i < m; ++i)
                dst[i] =
                    qvh_impl::to_float(src[i * static_cast<size_t>(ch) + static_cast<size_t>(c)]);
        }
    }
};
struct ReadZeros {
    static constexpr bool kReal = false;
    void operator()(qvh_instance* h, int16_t* dst, size_t, size_t m) const {
        std::memset(dst, 0, sizeof(int16_t) * m * static_cast<size_t>(h->channels));
    }
};

// The re-framing. Output frame k is processed frame k - (frame - 1): the sample that
// completes a frame triggers the engine and leaves as the first of it, so a frame of
// one sample frame costs no delay. Each segment is read whole before any of it is
// written, so in and out may be the same buffer.
template <class Read, class Write>
int stream(qvh_instance* h, const Read& rd, const Write& wr, size_t n) {
    const size_t F = static_cast<size_t>(h->frame), ch = static_cast<size_t>(h->channels);
    if (h->s.whole_frames) {
        const size_t whole = n - n % F;
        for (size_t k = 0; k < whole; k += F) {
            rd(h, h->fin, k, F);
            h->real = h->frame;
            if (!run_frame(h)) return QVH_ERR_ENGINE;
            wr(h->fout, k, F);
        }
        if (whole < n) {
            // The stream's last block ends inside a frame: the frame runs padded with
            // zeros, as callers pad it, and only its real frames leave now. The rest of
            // fout is the limiter's delayed output of the real audio, the flush's first.
            const size_t r = n - whole;
            rd(h, h->fin, whole, r);
            std::memset(h->fin + r * ch, 0, sizeof(int16_t) * (F - r) * ch);
            h->real = static_cast<int32_t>(r);
            if (!run_frame(h)) return QVH_ERR_ENGINE;
            wr(h->fout, whole, r);
            h->ended = 1;
            h->tail = static_cast<int32_t>(r);
        }
        return QVH_OK;
    }
    size_t k = 0;
    while (k < n) {
        const size_t q = static_cast<size_t>(h->pos);
        const size_t m = n - k < F - q ? n - k : F - q;
        rd(h, h->fin + q * ch, k, m);
        if (Read::kReal) h->real += static_cast<int32_t>(m);
        if (q + m == F) {
            wr(h->fout + (q + 1) * ch, k, m - 1);
            if (!run_frame(h)) return QVH_ERR_ENGINE;
            wr(h->fout, k + m - 1, 1);
            h->pos = 0;
        } else {
            wr(h->fout + (q + 1) * ch, k, m);
            h->pos = static_cast<int32_t>(q + m);
        }
        k += m;
    }
    return QVH_OK;
}

// After a short last block: the frames of the padded frame's output not yet handed out,
// at most total; returns how many it wrote.
template <class Write>
size_t write_padded_tail(qvh_instance* h, const Write& wr, size_t total) {
    if (!h->ended) return 0;
    const size_t left = static_cast<size_t>(h->frame - h->tail);
    const size_t m = left < total ? left : total;
    wr(h->fout + static_cast<size_t>(h->tail) * static_cast<size_t>(h->channels), 0, m);
    return m;
}

template <class Write>
int64_t flush(qvh_instance* h, const Write& wr) {
    const size_t total = qvh_latency(h);
    if (h->s.whole_frames) {
        // No frame is pending: only the limiter's look-ahead holds samples. Zeros push
        // them out through the limiter alone (after the rest of a padded short last
        // block), up to one engine frame (what fout holds) at a time; a one-sample frame
        // moves one sample per step.
        const size_t F = static_cast<size_t>(h->frame);
        size_t k = write_padded_tail(h, wr, total);
        while (k < total) {
            const size_t m = total - k < F ? total - k : F;
            std::memset(h->fout, 0, sizeof(int16_t) * m * static_cast<size_t>(h->channels));
            qvh_impl::limiter_process(h->lim, h->fout, m, limiting(h));
            wr(h->fout, k, m);
            k += m;
        }
    } else {
        const int r = stream(h, ReadZeros{}, wr, total);
        if (r != QVH_OK) return r;
    }
    h->flushed = 1;
    return static_cast<int64_t>(total);
}

int check_ready(const qvh_instance* h) {
    if (h == nullptr) return QVH_ERR_NULL;
    if (!live(h) || h->flushed) return QVH_ERR_STATE;
    return QVH_OK;
}

// Ready for audio: also not ended by a short last block.
int check_open(const qvh_instance* h) {
    const int r = check_ready(h);
    if (r != QVH_OK) return r;
    return h->ended ? QVH_ERR_STATE : QVH_OK;
}

float db_of(double ratio) {
    return ratio > 0 ? static_cast<float>(20.0 * std::log10(ratio)) : -INFINITY;
}

}  // namespace

extern "C" {

const char* qvh_strerror(int code) {
    switch (code) {
    case QVH_OK:
        return "success";
    case QVH_ERR_NULL:
        return "a required pointer is null";
    case QVH_ERR_MEMORY:
        return "the memory block is too small or not aligned to 16 bytes";
    case QVH_ERR_RATE:
        return "unsupported sample rate (48000, 44100, 32000, 24000, 22050, 16000, 11025 or 8000 "
               "Hz)";
    case QVH_ERR_CHANNELS:
        return "channels must be 1 or 2";
    case QVH_ERR_GAIN:
        return "gain step must be within -9..9";
    case QVH_ERR_LOW_CUT:
        return "low cut must be 200, 250, 300, 350, 400, 450 or 500 Hz";
    case QVH_ERR_CLARITY:
        return "clarity must be within 0..6";
    case QVH_ERR_FRAME:
        return "engine frame must be 1..4096 sample frames (0: 10 ms)";
    case QVH_ERR_LIMITER:
        return "limiter ceiling must be a number within -20..0 dBTP";
    case QVH_ERR_BLOCK:
        return "block is not a whole number of engine frames";
    case QVH_ERR_STATE:
        return "instance not initialised, or its stream ended by a flush or a short last block "
               "without a reset";
    case QVH_ERR_ENGINE:
        return "the engine refused a frame";
    case QVH_ERR_VERSION:
        return "settings record of a size, or with a field set, that this library does not "
               "know: start it with qvh_settings_default()";
    case QVH_RESTARTED:
        return "success; the change restarted the stream";
    default:
        return "unknown error code";
    }
}

namespace {

// The smallest record the library reads: the first one with a size field. A record
// between it and this library's own takes the defaults for the fields it lacks; a
// larger one, from a later header, is read when every field this library does not know
// is zero (a field is added so that zero keeps the earlier behaviour). A size above
// kMaxSettings is no record's: it is refused before anything past the size field is read.
constexpr size_t kFirstSizedSettings = 44;
constexpr size_t kMaxSettings = 4096;
static_assert(offsetof(qvh_settings, size) == 0 && sizeof(qvh_settings) == kFirstSizedSettings,
              "qvh_settings grows only at its end; fields past a caller's size default");

void defaults(qvh_settings* s) {
    std::memset(s, 0, sizeof *s);
    s->size = sizeof *s;
    s->sample_rate = 48000;
    s->channels = 2;
    s->gain = 6;
    s->low_cut_hz = 250;
    s->clarity = 0;
    s->frame = 0;
    s->limiter_ceiling_dbtp = -1.0f;
}

// The caller's record as this library's, or false for one it cannot read.
bool read_settings(const qvh_settings* in, qvh_settings* out) {
    const size_t size = in->size;
    if (size < kFirstSizedSettings || size > kMaxSettings) return false;
    const auto* bytes = reinterpret_cast<const unsigned char*>(in);
    for (size_t i = sizeof *out; i < size; ++i)
        if (bytes[i] != 0) return false;
    defaults(out);
    std::memcpy(out, in, size < sizeof *out ? size : sizeof *out);
    out->size = sizeof *out;
    return true;
}

// Into a caller's record of size bytes: the fields it has, its size, zeros past ours.
void write_settings(const qvh_settings& from, qvh_settings* to, size_t size) {
    if (to == nullptr || size < kFirstSizedSettings || size > kMaxSettings) return;
    auto* bytes = reinterpret_cast<unsigned char*>(to);
    const size_t n = size < sizeof from ? size : sizeof from;
    std::memcpy(bytes, &from, n);
    if (size > n) std::memset(bytes + n, 0, size - n);
    to->size = static_cast<uint32_t>(size);
}

int check(const qvh_settings& s) {
    if (qvh_impl::rate_index(s.sample_rate) < 0) return QVH_ERR_RATE;
    if (s.channels != 1 && s.channels != 2) return QVH_ERR_CHANNELS;
    if (s.gain < -9 || s.gain > 9) return QVH_ERR_GAIN;
    if (s.low_cut_hz < 200 || s.low_cut_hz > 500 || s.low_cut_hz % 50 != 0) return QVH_ERR_LOW_CUT;
    if (s.clarity < 0 || s.clarity > zq::kClarityLevels) return QVH_ERR_CLARITY;
    if (s.frame < 0 || s.frame > kMaxFrame) return QVH_ERR_FRAME;
    // Written so that NaN fails too.
    if (!(s.limiter_ceiling_dbtp >= -20.0f && s.limiter_ceiling_dbtp <= 0.0f))
        return QVH_ERR_LIMITER;
    return QVH_OK;
}

// The caller's record, read and checked.
int take_settings(const qvh_settings* in, qvh_settings* out) {
    if (in == nullptr) return QVH_ERR_NULL;
    if (!read_settings(in, out)) return QVH_ERR_VERSION;
    return check(*out);
}

}  // namespace

void qvh_settings_default_sized(qvh_settings* s, size_t size) {
    qvh_settings d;
    defaults(&d);
    write_settings(d, s, size);
}

int qvh_settings_check(const qvh_settings* s) {
    qvh_settings mine;
    return take_settings(s, &mine);
}

size_t qvh_size(void) {
    constexpr size_t kAlign = QVH_ALIGNMENT;
    return (sizeof(qvh_instance) + kAlign - 1) / kAlign * kAlign;
}

int qvh_init(void* mem, size_t size, const qvh_settings* s, qvh_instance** out) {
    if (mem == nullptr || s == nullptr || out == nullptr) return QVH_ERR_NULL;
    if (size < qvh_size() || reinterpret_cast<uintptr_t>(mem) % QVH_ALIGNMENT != 0)
        return QVH_ERR_MEMORY;
    qvh_settings mine;
    const int r = take_settings(s, &mine);
    if (r != QVH_OK) return r;
    auto* h = static_cast<qvh_instance*>(mem);
    std::memset(h, 0, sizeof *h);
    h->s = mine;
    h->magic = kMagic;
    start(h);
    h->clipped = h->non_finite = 0;
    *out = h;
    return QVH_OK;
}

int qvh_set(qvh_instance* h, const qvh_settings* s) {
    if (h == nullptr || s == nullptr) return QVH_ERR_NULL;
    if (!live(h)) return QVH_ERR_STATE;
    qvh_settings mine;
    const int r = take_settings(s, &mine);
    if (r != QVH_OK) return r;
    const qvh_settings old = h->s;
    h->s = mine;
    s = &h->s;
    if (s->sample_rate != old.sample_rate || s->channels != old.channels ||
        frame_of(*s) != frame_of(old) || (s->whole_frames != 0) != (old.whole_frames != 0) ||
        (s->limiter != 0) != (old.limiter != 0)) {
        start(h);
        return QVH_RESTARTED;
    }
    zq::Engine e = engine_of(h);
    // The rate is unchanged here, so the low cut's coefficients come from the right row.
    if (s->low_cut_hz != old.low_cut_hz)
        zq::qv_low_cut_config(e, static_cast<int16_t>((s->low_cut_hz - 200) / 50));
    if (s->clarity != old.clarity) zq::qv_clarity_level_config(e, static_cast<int16_t>(s->clarity));
    // The engine's stored gain always equals the previous setting, so any new value,
    // 0 included, is a change it forwards.
    if (s->gain != old.gain) zq::qv_gain_config(e, static_cast<int16_t>(s->gain));
    if (s->limiter_ceiling_dbtp != old.limiter_ceiling_dbtp)
        qvh_impl::limiter_set_ceiling(h->lim, s->limiter_ceiling_dbtp);
    return QVH_OK;
}

void qvh_get_sized(const qvh_instance* h, qvh_settings* s, size_t size) {
    if (!live(h)) {
        qvh_settings_default_sized(s, size);
        return;
    }
    write_settings(h->s, s, size);
}

int qvh_reset(qvh_instance* h) {
    if (h == nullptr) return QVH_ERR_NULL;
    if (!live(h)) return QVH_ERR_STATE;
    start(h);
    return QVH_OK;
}

size_t qvh_latency(const qvh_instance* h) {
    if (!live(h)) return 0;
    const size_t reframe = h->s.whole_frames ? 0 : static_cast<size_t>(h->frame - 1);
    return reframe + static_cast<size_t>(h->lim.lookahead);
}

size_t qvh_frame(const qvh_instance* h) { return live(h) ? static_cast<size_t>(h->frame) : 0; }

int qvh_process_i16(qvh_instance* h, const int16_t* in, int16_t* out, size_t n) {
    const int r = check_open(h);
    if (r != QVH_OK) return r;
    if (n == 0) return QVH_OK;
    if (in == nullptr || out == nullptr) return QVH_ERR_NULL;
    const int e = stream(h, ReadI16{in, h->channels}, WriteI16{out, h->channels}, n);
    if (e == QVH_OK) h->frames += n;
    return e;
}

int qvh_process_f32(qvh_instance* h, const float* in, float* out, size_t n) {
    const int r = check_open(h);
    if (r != QVH_OK) return r;
    if (n == 0) return QVH_OK;
    if (in == nullptr || out == nullptr) return QVH_ERR_NULL;
    const int e = stream(h, ReadF32{in, h->channels}, WriteF32{out, h->channels}, n);
    if (e == QVH_OK) h->frames += n;
    return e;
}

int qvh_process_f32_planar(qvh_instance* h, const float* const* in, float* const* out, size_t n) {
    const int r = check_open(h);
    if (r != QVH_OK) return r;
    if (n == 0) return QVH_OK;
    if (in == nullptr || out == nullptr) return QVH_ERR_NULL;
    for (int c = 0; c < h->channels; ++c) {
        if (in[c] == nullptr || out[c] == nullptr) return QVH_ERR_NULL;
    }
    const int e = stream(h, ReadPlanar{in, h->channels}, WritePlanar{out, h->channels}, n);
    if (e == QVH_OK) h->frames += n;
    return e;
}

int64_t qvh_flush_i16(qvh_instance* h, int16_t* out) {
    const int r = check_ready(h);
    if (r != QVH_OK) return r;
    if (out == nullptr && qvh_latency(h) > 0) return QVH_ERR_NULL;
    return flush(h, WriteI16{out, h->channels});
}

int64_t qvh_flush_f32(qvh_instance* h, float* out) {
    const int r = check_ready(h);
    if (r != QVH_OK) return r;
    if (out == nullptr && qvh_latency(h) > 0) return QVH_ERR_NULL;
    return flush(h, WriteF32{out, h->channels});
}

int64_t qvh_flush_f32_planar(qvh_instance* h, float* const* out) {
    const int r = check_ready(h);
    if (r != QVH_OK) return r;
    if (qvh_latency(h) > 0) {
        if (out == nullptr) return QVH_ERR_NULL;
        for (int c = 0; c < h->channels; ++c) {
            if (out[c] == nullptr) return QVH_ERR_NULL;
        }
    }
    return flush(h, WritePlanar{out, h->channels});
}

int qvh_capture_gains(qvh_instance* h, qvh_frame_gains* buf, size_t capacity) {
    if (h == nullptr) return QVH_ERR_NULL;
    if (!live(h)) return QVH_ERR_STATE;
    h->cap = buf;
    h->cap_len = buf != nullptr ? capacity : 0;
    h->cap_count = 0;
    return QVH_OK;
}

size_t qvh_gains_captured(const qvh_instance* h) { return live(h) ? h->cap_count : 0; }

void qvh_meters_get(const qvh_instance* h, qvh_meters* m) {
    if (m == nullptr) return;
    std::memset(m, 0, sizeof *m);
    if (!live(h)) return;
    // The high halves of the smoothed gain words; l_gain is never negative.
    m->peak_gain_q11 = h->comp.stCompParameter.l_gain >> 16;
    m->rms_gain_q15 = h->rms.stRMSParameter.l_gain >> 16;
    m->peak_gain_db = db_of(m->peak_gain_q11 / 2048.0);
    m->rms_gain_db = db_of(m->rms_gain_q15 / 32767.0);
    m->limiter_gain_db = db_of(h->lim.gain_q30 / 1073741824.0);
    m->limiter_min_gain_db = db_of(h->lim.min_gain_q30 / 1073741824.0);
    m->clipped = h->clipped;
    m->non_finite = h->non_finite;
    m->frames = h->frames;
}

}  // extern "C"
