// SPDX-License-Identifier: MIT
// The Quelvane effect library for a device's audio path: the library record "AELI", one
// effect handle per audio session, each on a host-layer instance of its own, driven by
// the framework's commands and process() calls. All signal processing, re-framing and
// format conversion is the host layer's; this unit only translates the framework's
// records, commands and buffer modes into host-layer calls.
//
// The framework calls one handle from one thread at a time (its effect module holds one
// lock around command() and process()), so nothing here locks; distinct handles share
// no state.
#include "quelvane_effect.h"

#include <quelvane_host.h>

#include <cstdlib>
#include <cstring>

namespace {

// ---- Descriptor figures ----------------------------------------------------------
// ARMv5TE instructions per stereo pair of process() on the 16-bit path, clarity 6 (the
// heaviest engine setting), 960-frame buffers of speech at 48000 Hz: the engine's chain
// with its DSP-instruction primitives plus the host layer's re-framing, measured by
// android/bench/qemu-count. This is the default path the figure must describe; with the
// limiter on it is about 385, and the float path about 1075 (software floating point on
// an ARM9E, which has no FPU). The framework counts the figure against its budget for
// all effects, so charging every session for options it may not use would crowd others
// out.
constexpr double kArmv5teInstructionsPerPair = 175.9;
// 0.1 MIPS units at 48000 pairs per second, rounded up: 8.44 MIPS.
constexpr uint16_t kCpuLoad = static_cast<uint16_t>(
    static_cast<int>(kArmv5teInstructionsPerPair * 48000.0 / 100000.0 + 0.999));
static_assert(kCpuLoad == 85, "175.9 instructions per pair at 48 kHz is 8.44 MIPS");

// Accumulate mode processes through this many frames of scratch at a time.
constexpr size_t kScratchFrames = 256;

constexpr uint32_t kMagic = 0x51564658u;  // "QVFX": a live handle of this library

enum class Run { kStopped, kActive, kDraining };

struct Effect {
    const qvfx_interface *itf;  // first: a handle is the address of this pointer
    uint32_t magic;
    int32_t session;
    int32_t io;
    bool configured;  // a SET_CONFIG has been accepted since INIT
    Run run;
    size_t drain_left;  // frames of processed audio still owed after DISABLE
    qvfx_config config;
    qvh_settings settings;  // what the instance runs with
    qvh_settings deferred;  // SET_PARAM_DEFERRED values awaiting COMMIT
    int32_t ceiling_mb;     // the limiter ceiling as set, for GET_PARAM
    int32_t deferred_ceiling_mb;
    qvh_instance *inst;
    alignas(16) union {
        int16_t s16[kScratchFrames * 2];
        float f32[kScratchFrames * 2];
    } scratch;
};

constexpr size_t kInstanceOffset =
    (sizeof(Effect) + QVH_ALIGNMENT - 1) / QVH_ALIGNMENT * QVH_ALIGNMENT;

extern const qvfx_interface kInterface;

const qvfx_uuid kTypeUuid = QUELVANE_EFFECT_TYPE_UUID;
const qvfx_uuid kImplUuid = QUELVANE_EFFECT_UUID;

bool same_uuid(const qvfx_uuid &a, const qvfx_uuid &b) {
    return a.time_low == b.time_low && a.time_mid == b.time_mid &&
           a.time_hi_and_version == b.time_hi_and_version && a.clock_seq == b.clock_seq &&
           std::memcmp(a.node, b.node, sizeof a.node) == 0;
}

void fill_descriptor(qvfx_descriptor *d) {
    std::memset(d, 0, sizeof *d);
    d->type = kTypeUuid;
    d->uuid = kImplUuid;
    d->api_version = QVFX_CONTROL_API_VERSION;
    // An insert effect that belongs at the end of the chain: it sets the output's peak
    // level, so an equaliser after it would undo the ceiling.
    d->flags = QVFX_FLAG_TYPE_INSERT | QVFX_FLAG_INSERT_LAST | QVFX_FLAG_INPUT_DIRECT |
               QVFX_FLAG_OUTPUT_DIRECT;
    d->cpu_load = kCpuLoad;
    d->memory_usage = static_cast<uint16_t>((kInstanceOffset + qvh_size() + 1023u) / 1024u);
    std::strncpy(d->name, QUELVANE_EFFECT_NAME, sizeof d->name - 1);
    std::strncpy(d->implementor, QUELVANE_EFFECT_IMPLEMENTOR, sizeof d->implementor - 1);
}

Effect *effect_of(qvfx_handle h) {
    if (h == nullptr || *h != &kInterface) return nullptr;
    Effect *e = reinterpret_cast<Effect *>(h);
    return e->magic == kMagic ? e : nullptr;
}

// ---- Configuration -----------------------------------------------------------------
void default_buffer_config(qvfx_buffer_config *b, uint8_t access) {
    std::memset(b, 0, sizeof *b);
    b->sampling_rate = 48000;
    b->channels = QVFX_CHANNEL_OUT_STEREO;
    b->format = QVFX_FORMAT_PCM_16_BIT;
    b->access_mode = access;
    b->mask = QVFX_CONFIG_ALL;
}

void default_config(qvfx_config *c) {
    default_buffer_config(&c->input, QVFX_ACCESS_READ);
    default_buffer_config(&c->output, QVFX_ACCESS_WRITE);
}

// The fields the mask marks replace the current ones.
void merge_buffer_config(qvfx_buffer_config *cur, const qvfx_buffer_config &in) {
    if (in.mask & QVFX_CONFIG_BUFFER) cur->buffer = in.buffer;
    if (in.mask & QVFX_CONFIG_SMP_RATE) cur->sampling_rate = in.sampling_rate;
    if (in.mask & QVFX_CONFIG_CHANNELS) cur->channels = in.channels;
    if (in.mask & QVFX_CONFIG_FORMAT) cur->format = in.format;
    if (in.mask & QVFX_CONFIG_ACC_MODE) cur->access_mode = in.access_mode;
    if (in.mask & QVFX_CONFIG_PROVIDER) cur->buffer_provider = in.buffer_provider;
    cur->mask = static_cast<uint16_t>(cur->mask | in.mask);
}

int channel_count(uint32_t mask) {
    if (mask == QVFX_CHANNEL_OUT_MONO) return 1;
    if (mask == QVFX_CHANNEL_OUT_STEREO) return 2;
    return 0;
}

// One of the engine's rates: the nearest of them is the rate itself.
bool rate_supported(uint32_t rate) { return qvh_nearest_rate(rate) == static_cast<int64_t>(rate); }

// The engine neither resamples nor remixes: input and output must agree.
bool config_supported(const qvfx_config &c) {
    const qvfx_buffer_config &i = c.input, &o = c.output;
    return rate_supported(i.sampling_rate) && o.sampling_rate == i.sampling_rate &&
           channel_count(i.channels) != 0 && o.channels == i.channels &&
           (i.format == QVFX_FORMAT_PCM_16_BIT || i.format == QVFX_FORMAT_PCM_FLOAT) &&
           o.format == i.format &&
           (o.access_mode == QVFX_ACCESS_WRITE || o.access_mode == QVFX_ACCESS_ACCUMULATE);
}

// ---- Parameters ----------------------------------------------------------------------
// Writes the parameter into s (and *ceiling_mb); -EINVAL for an unknown ID, a read-only
// one or a value out of range, leaving both unchanged.
int32_t param_to_settings(uint32_t id, int32_t v, qvh_settings *s, int32_t *ceiling_mb) {
    qvh_settings t = *s;
    switch (id) {
    case QUELVANE_PARAM_GAIN_MB:
        if (v < -900 || v > 900 || v % 100 != 0) return -EINVAL;
        t.gain = v / 100;
        break;
    case QUELVANE_PARAM_LOW_CUT_HZ:
        if (v < 200 || v > 500 || v % 50 != 0) return -EINVAL;
        t.low_cut_hz = v;
        break;
    case QUELVANE_PARAM_CLARITY:
        if (v < 0 || v > 6) return -EINVAL;
        t.clarity = v;
        break;
    case QUELVANE_PARAM_LIMITER:
        if (v != 0 && v != 1 && v != 2) return -EINVAL;
        t.limiter = v == 2 ? QVH_LIMITER_STANDBY : v;
        break;
    case QUELVANE_PARAM_LIMITER_CEILING_MB:
        if (v < -2000 || v > 0) return -EINVAL;
        t.limiter_ceiling_dbtp = static_cast<float>(v) / 100.0f;
        break;
    default:
        return -EINVAL;
    }
    if (qvh_settings_check(&t) != QVH_OK) return -EINVAL;
    *s = t;
    if (id == QUELVANE_PARAM_LIMITER_CEILING_MB) *ceiling_mb = v;
    return 0;
}

int32_t param_value(const Effect &e, uint32_t id, int32_t *v) {
    switch (id) {
    case QUELVANE_PARAM_GAIN_MB:
        *v = e.settings.gain * 100;
        return 0;
    case QUELVANE_PARAM_LOW_CUT_HZ:
        *v = e.settings.low_cut_hz;
        return 0;
    case QUELVANE_PARAM_CLARITY:
        *v = e.settings.clarity;
        return 0;
    case QUELVANE_PARAM_LIMITER:
        *v = e.settings.limiter == QVH_LIMITER_STANDBY ? 2 : e.settings.limiter;
        return 0;
    case QUELVANE_PARAM_LIMITER_CEILING_MB:
        *v = e.ceiling_mb;
        return 0;
    case QUELVANE_PARAM_LATENCY_FRAMES:
        *v = static_cast<int32_t>(qvh_latency(e.inst));
        return 0;
    default:
        return -EINVAL;
    }
}

// Applies new settings to the instance; on a refusal nothing changes. A change that
// restarts the stream (the host layer says which) empties the delay line: a draining
// effect then has nothing left to give.
int32_t apply(Effect *e, const qvh_settings &s) {
    const int r = qvh_set(e->inst, &s);
    if (r < 0) return -EINVAL;
    e->settings = s;
    if (r == QVH_RESTARTED && e->run == Run::kDraining) {
        e->run = Run::kStopped;
        e->drain_left = 0;
    }
    return 0;
}

// A parameter record of cmd_size bytes: header, parameter, padding, value. Returns the
// value offset, or 0 when the sizes do not fit together.
size_t param_layout(const void *cmd, uint32_t cmd_size, qvfx_param *hdr, bool with_value) {
    if (cmd == nullptr || cmd_size < sizeof(qvfx_param)) return 0;
    std::memcpy(hdr, cmd, sizeof *hdr);
    if (hdr->psize > 64 || hdr->vsize > 64) return 0;
    const size_t off = QVFX_PARAM_VALUE_OFFSET(hdr->psize);
    const size_t need = with_value ? off + hdr->vsize : sizeof(qvfx_param) + hdr->psize;
    return cmd_size >= need ? off : 0;
}

bool reply_room(const uint32_t *reply_size, const void *reply, uint32_t need) {
    return reply != nullptr && reply_size != nullptr && *reply_size >= need;
}

void reply_status(uint32_t *reply_size, void *reply, int32_t status) {
    std::memcpy(reply, &status, sizeof status);
    *reply_size = sizeof status;
}

// ---- Commands ------------------------------------------------------------------------
int32_t effect_reset_defaults(Effect *e) {
    qvh_settings s;
    qvh_settings_default(&s);
    qvh_instance *inst = nullptr;
    void *mem = reinterpret_cast<unsigned char *>(e) + kInstanceOffset;
    if (qvh_init(mem, qvh_size(), &s, &inst) != QVH_OK) return -ENODEV;
    e->inst = inst;
    e->settings = s;
    e->deferred = s;
    e->ceiling_mb = static_cast<int32_t>(s.limiter_ceiling_dbtp * 100.0f);
    e->deferred_ceiling_mb = e->ceiling_mb;
    e->configured = false;
    e->run = Run::kStopped;
    e->drain_left = 0;
    default_config(&e->config);
    return 0;
}

int32_t cmd_set_config(Effect *e, uint32_t cmd_size, const void *cmd, uint32_t *reply_size,
                       void *reply) {
    if (cmd == nullptr || cmd_size != sizeof(qvfx_config) || !reply_room(reply_size, reply, 4))
        return -EINVAL;
    qvfx_config in;
    std::memcpy(&in, cmd, sizeof in);
    qvfx_config c = e->config;
    merge_buffer_config(&c.input, in.input);
    merge_buffer_config(&c.output, in.output);
    int32_t status = -EINVAL;
    if (config_supported(c)) {
        qvh_settings s = e->settings;
        s.sample_rate = static_cast<int32_t>(c.input.sampling_rate);
        s.channels = channel_count(c.input.channels);
        status = apply(e, s);
        if (status == 0) {
            e->config = c;
            e->configured = true;
            e->deferred.sample_rate = s.sample_rate;
            e->deferred.channels = s.channels;
        }
    }
    reply_status(reply_size, reply, status);
    return 0;
}

int32_t cmd_set_param(Effect *e, uint32_t code, uint32_t cmd_size, const void *cmd,
                      uint32_t *reply_size, void *reply) {
    qvfx_param hdr;
    const size_t off = param_layout(cmd, cmd_size, &hdr, true);
    if (off == 0) return -EINVAL;
    const bool deferred = code == QVFX_CMD_SET_PARAM_DEFERRED;
    if (!deferred && !reply_room(reply_size, reply, 4)) return -EINVAL;
    int32_t status = -EINVAL;
    if (hdr.psize == 4 && hdr.vsize == 4) {
        uint32_t id;
        int32_t v;
        std::memcpy(&id, static_cast<const unsigned char *>(cmd) + sizeof hdr, 4);
        std::memcpy(&v, static_cast<const unsigned char *>(cmd) + off, 4);
        if (deferred) {
            status = param_to_settings(id, v, &e->deferred, &e->deferred_ceiling_mb);
        } else {
            qvh_settings s = e->settings;
            int32_t ceiling = e->ceiling_mb;
            status = param_to_settings(id, v, &s, &ceiling);
            if (status == 0) status = apply(e, s);
            if (status == 0) {
                e->ceiling_mb = ceiling;
                // A later COMMIT starts from what runs now.
                (void)param_to_settings(id, v, &e->deferred, &e->deferred_ceiling_mb);
            }
        }
    }
    if (deferred) return status;  // no reply: the outcome is the return value
    reply_status(reply_size, reply, status);
    return 0;
}

int32_t cmd_get_param(const Effect *e, uint32_t cmd_size, const void *cmd, uint32_t *reply_size,
                      void *reply) {
    qvfx_param hdr;
    const size_t off = param_layout(cmd, cmd_size, &hdr, false);
    if (off == 0 || !reply_room(reply_size, reply, static_cast<uint32_t>(off))) return -EINVAL;
    unsigned char *r = static_cast<unsigned char *>(reply);
    // The reply repeats the parameter; the command and reply may share memory.
    std::memmove(r + sizeof hdr, static_cast<const unsigned char *>(cmd) + sizeof hdr, hdr.psize);
    int32_t v = 0;
    hdr.status = -EINVAL;
    hdr.vsize = 0;
    if (hdr.psize == 4 && *reply_size >= off + 4) {
        uint32_t id;
        std::memcpy(&id, r + sizeof hdr, 4);
        hdr.status = param_value(*e, id, &v);
        if (hdr.status == 0) {
            hdr.vsize = 4;
            std::memcpy(r + off, &v, 4);
        }
    }
    std::memcpy(r, &hdr, sizeof hdr);
    *reply_size = static_cast<uint32_t>(off + hdr.vsize);
    return 0;
}

int32_t effect_command(qvfx_handle self, uint32_t code, uint32_t cmd_size, void *cmd,
                       uint32_t *reply_size, void *reply) {
    Effect *e = effect_of(self);
    if (e == nullptr) return -EINVAL;
    switch (code) {
    case QVFX_CMD_INIT: {
        if (!reply_room(reply_size, reply, 4)) return -EINVAL;
        reply_status(reply_size, reply, effect_reset_defaults(e));
        return 0;
    }
    case QVFX_CMD_SET_CONFIG:
        return cmd_set_config(e, cmd_size, cmd, reply_size, reply);
    case QVFX_CMD_GET_CONFIG:
        if (!reply_room(reply_size, reply, sizeof(qvfx_config))) return -EINVAL;
        std::memcpy(reply, &e->config, sizeof e->config);
        *reply_size = sizeof e->config;
        return 0;
    case QVFX_CMD_RESET:
        if (qvh_reset(e->inst) != QVH_OK) return -EINVAL;
        // The delay line is empty now: a draining effect has nothing left to give.
        if (e->run == Run::kDraining) {
            e->run = Run::kStopped;
            e->drain_left = 0;
        }
        return 0;
    case QVFX_CMD_ENABLE: {
        if (!reply_room(reply_size, reply, 4)) return -EINVAL;
        int32_t status = 0;
        if (!e->configured) {
            status = -ENOSYS;
        } else if (e->run == Run::kStopped) {
            // A fresh stream: the engine's gains fade in from silence.
            status = qvh_reset(e->inst) == QVH_OK ? 0 : -EINVAL;
            if (status == 0) e->run = Run::kActive;
        } else {
            // Enabled again while draining: the delay line still holds processed audio,
            // so carrying on is seamless.
            e->run = Run::kActive;
            e->drain_left = 0;
        }
        reply_status(reply_size, reply, status);
        return 0;
    }
    case QVFX_CMD_DISABLE:
        if (!reply_room(reply_size, reply, 4)) return -EINVAL;
        if (e->run == Run::kActive) {
            // The last latency frames of processed audio are still in the delay line.
            e->drain_left = qvh_latency(e->inst);
            e->run = e->drain_left > 0 ? Run::kDraining : Run::kStopped;
        }
        reply_status(reply_size, reply, 0);
        return 0;
    case QVFX_CMD_SET_PARAM:
    case QVFX_CMD_SET_PARAM_DEFERRED:
        return cmd_set_param(e, code, cmd_size, cmd, reply_size, reply);
    case QVFX_CMD_SET_PARAM_COMMIT: {
        if (!reply_room(reply_size, reply, 4)) return -EINVAL;
        const int32_t status = apply(e, e->deferred);
        if (status == 0) e->ceiling_mb = e->deferred_ceiling_mb;
        reply_status(reply_size, reply, status);
        return 0;
    }
    case QVFX_CMD_GET_PARAM:
        return cmd_get_param(e, cmd_size, cmd, reply_size, reply);
    case QVFX_CMD_SET_DEVICE:
    case QVFX_CMD_SET_INPUT_DEVICE:
    case QVFX_CMD_SET_AUDIO_MODE:
    case QVFX_CMD_SET_AUDIO_SOURCE:
        // Accepted and ignored: the processing does not depend on device, mode or source
        // (the descriptor asks for none of these notifications).
        return cmd != nullptr && cmd_size == sizeof(uint32_t) ? 0 : -EINVAL;
    case QVFX_CMD_SET_VOLUME:
        // Not a volume controller: nothing to return, the framework applies the volume.
        if (cmd == nullptr || cmd_size == 0 || cmd_size % sizeof(uint32_t) != 0) return -EINVAL;
        if (reply_size != nullptr) *reply_size = 0;
        return 0;
    case QVFX_CMD_OFFLOAD: {
        if (cmd == nullptr || cmd_size != sizeof(qvfx_offload_param) ||
            !reply_room(reply_size, reply, 4))
            return -EINVAL;
        qvfx_offload_param p;
        std::memcpy(&p, cmd, sizeof p);
        // Runs on the application processor only: an offloaded thread cannot host it.
        reply_status(reply_size, reply, p.is_offload ? -ENOSYS : 0);
        return 0;
    }
    case QVFX_CMD_GET_FEATURE_SUPPORTED_CONFIGS: {
        if (cmd == nullptr || cmd_size != 2 * sizeof(uint32_t) ||
            !reply_room(reply_size, reply, 2 * sizeof(uint32_t)))
            return -EINVAL;
        const int32_t r[2] = {-ENOSYS, 0};
        std::memcpy(reply, r, sizeof r);
        *reply_size = sizeof r;
        return 0;
    }
    case QVFX_CMD_GET_FEATURE_CONFIG:
    case QVFX_CMD_SET_FEATURE_CONFIG:
        if (cmd == nullptr || cmd_size < sizeof(uint32_t) || !reply_room(reply_size, reply, 4))
            return -EINVAL;
        reply_status(reply_size, reply, -ENOSYS);
        return 0;
    default:
        // No reverse stream, no proprietary commands.
        return -EINVAL;
    }
}

// ---- Processing ------------------------------------------------------------------------
// The identity: the output equals the input (write) or has the input added (accumulate).
void pass_through(const Effect &e, const qvfx_buffer &in, const qvfx_buffer &out, size_t from,
                  size_t n) {
    const size_t ch = static_cast<size_t>(e.settings.channels);
    const size_t a = from * ch, count = n * ch;
    const bool acc = e.config.output.access_mode == QVFX_ACCESS_ACCUMULATE;
    if (e.config.input.format == QVFX_FORMAT_PCM_16_BIT) {
        if (!acc) {
            if (in.s16 != out.s16) std::memmove(out.s16 + a, in.s16 + a, count * 2);
            return;
        }
        for (size_t i = a; i < a + count; ++i) {
            const int32_t s = int32_t{out.s16[i]} + int32_t{in.s16[i]};
            out.s16[i] = static_cast<int16_t>(s > 32767 ? 32767 : s < -32768 ? -32768 : s);
        }
    } else {
        if (!acc) {
            if (in.f32 != out.f32) std::memmove(out.f32 + a, in.f32 + a, count * 4);
            return;
        }
        for (size_t i = a; i < a + count; ++i) out.f32[i] += in.f32[i];
    }
}

// n frames from frame 0 through the instance.
int process_frames(Effect *e, const qvfx_buffer &in, const qvfx_buffer &out, size_t n) {
    const bool f32 = e->config.input.format == QVFX_FORMAT_PCM_FLOAT;
    if (e->config.output.access_mode == QVFX_ACCESS_WRITE) {
        return f32 ? qvh_process_f32(e->inst, in.f32, out.f32, n)
                   : qvh_process_i16(e->inst, in.s16, out.s16, n);
    }
    // Accumulate: the processed block goes through scratch and is added to the output.
    const size_t ch = static_cast<size_t>(e->settings.channels);
    for (size_t done = 0; done < n;) {
        const size_t k = n - done < kScratchFrames ? n - done : kScratchFrames;
        const size_t a = done * ch;
        int rc = f32 ? qvh_process_f32(e->inst, in.f32 + a, e->scratch.f32, k)
                     : qvh_process_i16(e->inst, in.s16 + a, e->scratch.s16, k);
        if (rc != QVH_OK) return rc;
        qvfx_buffer src{}, dst{};
        src.raw = e->scratch.s16;
        dst.raw = f32 ? static_cast<void *>(out.f32 + a) : static_cast<void *>(out.s16 + a);
        pass_through(*e, src, dst, 0, k);
        done += k;
    }
    return QVH_OK;
}

const qvfx_buffer *resolve(const qvfx_buffer *given, const qvfx_buffer_config &cfg) {
    if (given != nullptr) return given->raw != nullptr ? given : nullptr;
    if ((cfg.mask & QVFX_CONFIG_BUFFER) && cfg.buffer.raw != nullptr) return &cfg.buffer;
    return nullptr;
}

int32_t effect_process(qvfx_handle self, qvfx_buffer *in_buf, qvfx_buffer *out_buf) {
    Effect *e = effect_of(self);
    if (e == nullptr || !e->configured) return -EINVAL;
    const qvfx_buffer *in = resolve(in_buf, e->config.input);
    const qvfx_buffer *out = resolve(out_buf, e->config.output);
    if (in == nullptr || out == nullptr || in->frame_count != out->frame_count) return -EINVAL;
    const size_t n = in->frame_count;
    if (n == 0) return e->run == Run::kStopped ? -ENODATA : 0;
    switch (e->run) {
    case Run::kStopped:
        pass_through(*e, *in, *out, 0, n);
        return -ENODATA;
    case Run::kActive:
        return process_frames(e, *in, *out, n) == QVH_OK ? 0 : -EINVAL;
    case Run::kDraining: {
        // The owed frames come out processed; the rest of the block is the input itself,
        // which is what the framework passes on once this effect has stopped.
        const size_t k = n < e->drain_left ? n : e->drain_left;
        if (process_frames(e, *in, *out, k) != QVH_OK) return -EINVAL;
        pass_through(*e, *in, *out, k, n - k);
        e->drain_left -= k;
        if (e->drain_left == 0) e->run = Run::kStopped;
        return 0;
    }
    }
    return -EINVAL;
}

int32_t effect_get_descriptor(qvfx_handle self, qvfx_descriptor *out) {
    if (effect_of(self) == nullptr || out == nullptr) return -EINVAL;
    fill_descriptor(out);
    return 0;
}

const qvfx_interface kInterface = {effect_process, effect_command, effect_get_descriptor, nullptr};

// ---- Library ---------------------------------------------------------------------------
int32_t lib_create(const qvfx_uuid *uuid, int32_t session, int32_t io, qvfx_handle *out) {
    if (uuid == nullptr || out == nullptr) return -EINVAL;
    if (!same_uuid(*uuid, kImplUuid)) return -ENOENT;
    void *mem = nullptr;
    if (posix_memalign(&mem, QVH_ALIGNMENT, kInstanceOffset + qvh_size()) != 0) return -ENOMEM;
    std::memset(mem, 0, kInstanceOffset);
    Effect *e = static_cast<Effect *>(mem);
    e->itf = &kInterface;
    e->session = session;
    e->io = io;
    if (effect_reset_defaults(e) != 0) {
        std::free(mem);
        return -ENODEV;
    }
    e->magic = kMagic;
    *out = reinterpret_cast<qvfx_handle>(e);
    return 0;
}

int32_t lib_release(qvfx_handle h) {
    Effect *e = effect_of(h);
    if (e == nullptr) return -EINVAL;
    e->magic = 0;
    e->itf = nullptr;
    std::free(e);
    return 0;
}

int32_t lib_get_descriptor(const qvfx_uuid *uuid, qvfx_descriptor *out) {
    if (uuid == nullptr || out == nullptr) return -EINVAL;
    if (!same_uuid(*uuid, kImplUuid)) return -ENOENT;
    fill_descriptor(out);
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const qvfx_library AELI = {
    QVFX_LIBRARY_TAG, QVFX_LIBRARY_API_VERSION, "Quelvane", QUELVANE_EFFECT_IMPLEMENTOR, lib_create,
    lib_release,      lib_get_descriptor};
