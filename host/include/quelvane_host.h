/* SPDX-License-Identifier: MIT */
/*
 * Quelvane host layer: many independent engines, host blocks of any length, float
 * samples and an optional true-peak limiter, around the same engine units that
 * lib_Zandrel_Quelvane.so exports. Every front end (the quelvane tool, the LV2
 * plugin, the Android effect, the Python package, the browser build) links this and
 * holds no signal processing of its own.
 *
 * Embedded style: the caller asks for the size and provides the memory; nothing here
 * allocates, locks or calls the system, so every call below is safe on an audio thread.
 * One caller at a time per instance; distinct instances are fully independent.
 *
 * Calling order:
 *   1. mem = storage of qvh_size() bytes, aligned to QVH_ALIGNMENT (16); qvh_size() is
 *      a multiple of it, so it is a valid size for aligned_alloc as it stands.
 *   2. qvh_settings_default(&settings), change what differs, then
 *      qvh_init(mem, size, &settings, &inst).
 *   3. qvh_process_*() with blocks of any length; qvh_set() between blocks.
 *   4. qvh_flush_*() once at the end of a stream to get the last qvh_latency() frames.
 *   5. qvh_reset() restarts the stream (fresh engine, same settings).
 *
 * Timing: the output of every process call is the input delayed by qvh_latency()
 * frames (the first qvh_latency() output frames of a stream are silence). After the
 * last block, qvh_flush_* writes exactly qvh_latency() frames, so a stream of N input
 * frames gives N + latency output frames of which the first latency are dropped:
 * exactly the input's length. With settings.whole_frames = 1 the caller promises
 * blocks that are whole engine frames; the frame latency is then 0 (only the
 * limiter's look-ahead remains). Only the stream's last block may end inside a frame:
 * the host pads that frame with zeros and hands back only the real frames; the stream
 * then ends (flush, then reset).
 *
 * Frames here are sample frames (one sample per channel), not the engine's frame
 * length, which counts int16 samples of both channels of its stereo work buffer.
 */
#ifndef QUELVANE_HOST_H
#define QUELVANE_HOST_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Error codes: 0 is success, every error is negative -------------------- */
enum {
    QVH_OK = 0,
    QVH_ERR_NULL = -1,     /* a required pointer is null */
    QVH_ERR_MEMORY = -2,   /* memory block too small or misaligned */
    QVH_ERR_RATE = -3,     /* sample rate not one of the eight engine rates */
    QVH_ERR_CHANNELS = -4, /* channels other than 1 and 2 */
    QVH_ERR_GAIN = -5,     /* gain step outside -9..9 */
    QVH_ERR_LOW_CUT = -6,  /* low cut not 200, 250, ..., 500 Hz */
    QVH_ERR_CLARITY = -7,  /* clarity outside 0..6 */
    QVH_ERR_FRAME = -8,    /* engine frame outside 1..4096 frames */
    QVH_ERR_LIMITER = -9,  /* limiter ceiling outside -20..0 dBTP, or not finite */
    QVH_ERR_BLOCK = -10,   /* block not a whole number of engine frames (whole_frames) */
    QVH_ERR_STATE = -11,   /* instance not initialised, or used after flush without reset */
    QVH_ERR_ENGINE = -12,  /* the engine refused a frame (should not happen) */
    QVH_ERR_VERSION = -13, /* settings record this library cannot read: its size not set
                              by qvh_settings_default(), or a field this library does
                              not know set (a header later than the library) */
    QVH_RESTARTED = 1      /* qvh_set: not an error; the change restarted the stream */
};

/* One line of English for a code, never null. */
const char *qvh_strerror(int code);

/* ---- The engine's facts -------------------------------------------------------- */
/* The alignment qvh_init needs; qvh_size() is a multiple of it. */
#define QVH_ALIGNMENT 16
/* The engine's eight sample rates. */
#define QVH_RATE_COUNT 8
/* The rates in Hz in the engine's index order: 48000 44100 32000 24000 22050 16000 11025
 * 8000. Static data, never null; *count (when given) gets QVH_RATE_COUNT. */
const int32_t *qvh_rates(size_t *count);
/* The engine rate nearest to hz, a tie going to the higher rate (which loses less);
 * NaN and +infinity give 48000. hz is an engine rate exactly when the result equals it. */
int32_t qvh_nearest_rate(double hz);

/* ---- Settings, in user units ------------------------------------------------- */
/* The record grows at its end from version to version. Its first field holds the size it
 * had when the caller was compiled (qvh_settings_default() sets it), so a later library
 * reads the fields that record has and takes its defaults for the ones added since; an
 * earlier library reads a later record when the fields it does not know are all zero
 * (zero is each added field's earlier behaviour), and refuses it otherwise. */
typedef struct {
    uint32_t size;              /* sizeof(qvh_settings) of the caller's header */
    int32_t sample_rate;        /* Hz: 48000 44100 32000 24000 22050 16000 11025 8000 */
    int32_t channels;           /* 1 (mono) or 2 (interleaved or planar stereo) */
    int32_t gain;               /* -9..-1: loud passages turned down toward that many
                                   dBFS; 0: the +1 dB curve, as 1;
                                   1..9: boost of that many dB (default 6) */
    int32_t low_cut_hz;         /* 200, 250, ..., 500 (default 250) */
    int32_t clarity;            /* 0 (off) .. 6 (default 0) */
    int32_t bypass;             /* non-zero: exact pass-through with the same latency */
    int32_t frame;              /* engine frame in sample frames, 1..4096; 0: 10 ms */
    int32_t whole_frames;       /* non-zero: blocks are whole frames, zero frame latency */
    int32_t limiter;            /* 0: off; QVH_LIMITER_STANDBY: look-ahead kept, no gain;
                                   any other value: true-peak limiter after the engine */
    float limiter_ceiling_dbtp; /* -20..0 (default -1) */
} qvh_settings;

/* limiter = 2: the limiter's delay and detector run, its gain is not applied. Switching
 * between on and standby keeps the latency and the stream (a plugin's limiter switch);
 * only 0 <-> non-zero restarts. */
#define QVH_LIMITER_STANDBY 2

/* Defaults equal to the tool's: 48000 Hz, stereo, gain 6, 250 Hz, clarity 0, 10 ms
 * frames, limiter off at -1 dBTP; and the record's size. qvh_settings_default() is
 * inline: it passes the caller's sizeof, so the library writes no byte past the record
 * the caller has (none for a size below this version's record or above 4096), and
 * zeros the fields it does not know. */
void qvh_settings_default_sized(qvh_settings *s, size_t size);
/* QVH_OK or the first error code a settings record would give, without an instance. */
int qvh_settings_check(const qvh_settings *s);

/* ---- Instance ---------------------------------------------------------------- */
typedef struct qvh_instance qvh_instance;

/* Bytes of memory one instance needs (the engine's records, its work buffer, the
 * re-framing buffers and the limiter's look-ahead), independent of the settings; a
 * multiple of QVH_ALIGNMENT. */
size_t qvh_size(void);
/* Builds an instance in mem. On an error nothing is written to *out. */
int qvh_init(void *mem, size_t size, const qvh_settings *s, qvh_instance **out);
/* Applies changed settings between blocks, in the order the engine needs (rate before
 * low cut). A change of rate, channels, frame, whole_frames or limiter on/off (each
 * changes the latency or the frame) restarts the stream (as qvh_reset) and returns
 * QVH_RESTARTED; gain, low cut, clarity, bypass and the limiter's ceiling take effect
 * from the next engine frame (QVH_OK). Bypass fades over 5 ms each way, and the engine
 * keeps running under it so that the way back joins a live signal. On an error (< 0)
 * the instance is unchanged. */
int qvh_set(qvh_instance *h, const qvh_settings *s);
/* The settings in force (the defaults for an instance not initialised), into a record of
 * size bytes; qvh_get() is inline and passes the caller's sizeof. */
void qvh_get_sized(const qvh_instance *h, qvh_settings *s, size_t size);
/* Fresh engine (filter history cleared, gains fading in), pending samples dropped. */
int qvh_reset(qvh_instance *h);
/* Output delay in sample frames: the re-framing delay plus the limiter's look-ahead. */
size_t qvh_latency(const qvh_instance *h);
/* The engine frame in force, in sample frames: settings.frame, or 10 ms (rate / 100)
 * when it is 0; 0 for an instance that is not initialised. */
size_t qvh_frame(const qvh_instance *h);

/* ---- Processing: n sample frames in, n sample frames out --------------------- */
/* Interleaved int16 (L,R,... or mono). in and out may be the same buffer. With the
 * limiter off the bytes equal the exported library's for the same frames. */
int qvh_process_i16(qvh_instance *h, const int16_t *in, int16_t *out, size_t n);
/* Interleaved float32, full scale +-1.0. Rounded to the nearest 16-bit step (no
 * dither), clipped and counted; NaN and infinities read as 0 and counted. The output is
 * the 16-bit result / 32768 exactly (bypass too passes the input's 16-bit rounding).
 * in and out may be the same buffer. */
int qvh_process_f32(qvh_instance *h, const float *in, float *out, size_t n);
/* Planar float32: in[c][i], out[c][i] for c < channels; in[c] and out[c] may be the
 * same buffer. */
int qvh_process_f32_planar(qvh_instance *h, const float *const *in, float *const *out, size_t n);
/* The last qvh_latency() frames of the stream, the input padded with zeros. Writes
 * exactly qvh_latency() frames; returns that count (>= 0) or an error code. */
int64_t qvh_flush_i16(qvh_instance *h, int16_t *out);
int64_t qvh_flush_f32(qvh_instance *h, float *out);
int64_t qvh_flush_f32_planar(qvh_instance *h, float *const *out);

/* ---- Meters, after the last engine frame ------------------------------------- */
typedef struct {
    float peak_gain_db;        /* peak compressor's smoothed gain */
    float rms_gain_db;         /* RMS compressor's smoothed gain */
    float limiter_gain_db;     /* limiter's current gain (0 or negative) */
    float limiter_min_gain_db; /* deepest limiter gain since init or reset */
    uint64_t clipped;          /* float samples clipped on the way in, since init */
    uint64_t non_finite;       /* NaN or infinite float samples read as 0, since init */
    uint64_t frames;           /* input sample frames processed since init or reset */
    int32_t peak_gain_q11;     /* peak compressor's gain, raw: 2048 = 0 dB */
    int32_t rms_gain_q15;      /* RMS compressor's gain, raw: 32767 = 0 dB */
} qvh_meters;
void qvh_meters_get(const qvh_instance *h, qvh_meters *m);

/* ---- Per-frame gains ------------------------------------------------------------ */
/* Each engine frame's gains, as a gain trace or a report needs them. */
typedef struct {
    int32_t peak_gain_q11;    /* peak compressor's smoothed gain after the frame: 2048 = 0 dB */
    int32_t rms_gain_q15;     /* RMS compressor's smoothed gain after the frame: 32767 = 0 dB */
    int32_t limiter_gain_q30; /* limiter's gain after the frame: 1 << 30 = 0 dB */
    int32_t frames;           /* input sample frames in it: the engine frame, fewer in a
                                 zero-padded last frame, 0 in the flush's padding */
} qvh_frame_gains;
/* From the next engine frame on, every engine frame the instance runs (in process and
 * flush calls, across resets and restarts) writes its gains to buf[k], k counting
 * from 0, while k < capacity. buf null stops the capture. */
int qvh_capture_gains(qvh_instance *h, qvh_frame_gains *buf, size_t capacity);
/* Engine frames run since qvh_capture_gains: entries written, or more when the buffer
 * ran out (those beyond capacity were not written); 0 without a capture. */
size_t qvh_gains_captured(const qvh_instance *h);

/* ---- Conversion, also used on its own by the tool ---------------------------- */
/* TPDF dither state (xorshift64*); the tool's fixed seed is QVH_DITHER_SEED. */
#define QVH_DITHER_SEED 0x5175656C76616E65ull
typedef struct {
    uint64_t state;
    int32_t enabled;
} qvh_dither;
void qvh_dither_init(qvh_dither *d, int enabled, uint64_t seed);
/* float -> int16: x * 32768, TPDF dither when enabled (d may be null: none), clip,
 * round half away from zero: the tool's quantiser, sample for sample. Returns the count
 * of samples whose rounded value did not fit (so 1.0 counts, 32767/32768 does not);
 * NaN and infinities read as 0 and are added to *non_finite when it is given. */
uint64_t qvh_f32_to_i16(const float *in, int16_t *out, size_t n, qvh_dither *d,
                        uint64_t *non_finite);
uint64_t qvh_f64_to_i16(const double *in, int16_t *out, size_t n, qvh_dither *d,
                        uint64_t *non_finite);
/* int16 -> float: x / 32768, exact. */
void qvh_i16_to_f32(const int16_t *in, float *out, size_t n);

/* The two calls that write a settings record, with the caller's size built in. (The
 * shared library also exports both names for programs built against 1.1, whose record
 * had no size field.) */
#ifndef QVH_NO_INLINE_SETTINGS
static inline void qvh_settings_default(qvh_settings *s) {
    qvh_settings_default_sized(s, sizeof *s);
}
static inline void qvh_get(const qvh_instance *h, qvh_settings *s) {
    qvh_get_sized(h, s, sizeof *s);
}
#endif

#ifdef __cplusplus
}
#endif

/* A thin owner of one instance's memory, for C++ front ends. Header-only, so the
 * libraries themselves need no C++ runtime. It allocates with the aligned operator new
 * of C++17; with an earlier standard the header offers the C interface alone. */
#if defined(__cplusplus) && __cplusplus >= 201703L
#include <memory>
#include <new>
namespace qvh {
class Engine {
public:
    // Throws nothing: check error() after construction.
    explicit Engine(const qvh_settings &s)
        : mem_(::operator new(qvh_size(), std::align_val_t(QVH_ALIGNMENT), std::nothrow)) {
        if (!mem_) {
            err_ = QVH_ERR_MEMORY;
            return;
        }
        err_ = qvh_init(mem_.get(), qvh_size(), &s, &h_);
    }
    Engine(const Engine &) = delete;
    Engine &operator=(const Engine &) = delete;
    int error() const { return err_; }
    qvh_instance *get() const { return h_; }
    // QVH_OK, QVH_RESTARTED or an error (< 0).
    int set(const qvh_settings &s) { return qvh_set(h_, &s); }
    int reset() { return qvh_reset(h_); }
    size_t latency() const { return qvh_latency(h_); }
    size_t frame() const { return qvh_frame(h_); }
    int capture_gains(qvh_frame_gains *buf, size_t capacity) {
        return qvh_capture_gains(h_, buf, capacity);
    }
    size_t gains_captured() const { return qvh_gains_captured(h_); }
    int process(const int16_t *in, int16_t *out, size_t n) {
        return qvh_process_i16(h_, in, out, n);
    }
    int process(const float *in, float *out, size_t n) { return qvh_process_f32(h_, in, out, n); }
    int64_t flush(int16_t *out) { return qvh_flush_i16(h_, out); }
    int64_t flush(float *out) { return qvh_flush_f32(h_, out); }
    qvh_meters meters() const {
        qvh_meters m;
        qvh_meters_get(h_, &m);
        return m;
    }

private:
    struct Free {
        void operator()(void *p) const { ::operator delete(p, std::align_val_t(QVH_ALIGNMENT)); }
    };
    std::unique_ptr<void, Free> mem_;
    qvh_instance *h_ = nullptr;
    int err_ = QVH_ERR_STATE;
};
}  // namespace qvh
#endif /* C++17 */

#endif /* QUELVANE_HOST_H */
