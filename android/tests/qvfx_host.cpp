// SPDX-License-Identifier: MIT
// A test host that drives libquelvanefx.so the way the device's audio framework does:
// dlopen, the library record by its symbol, descriptors, one effect per session, INIT,
// SET_CONFIG, parameters, ENABLE, process() on the framework's buffer sizes, parameter
// changes mid-stream, DISABLE and drain until -ENODATA, RESET, release. Every reply is
// checked, and each session's output is compared with a host-layer instance given the
// same input and settings at the same points of the stream: 16-bit output byte for byte,
// float output after conversion to 16 bits. Bad commands are sent mid-stream, so the
// comparison also proves that they changed nothing.
//
// Usage: qvfx_host LIBRARY DATA_DIR [TRANSCRIPT] [--strict]
//   DATA_DIR holds stereo48.s16 (48000 Hz stereo) and mono44.s16 (44100 Hz mono), raw
//   little-endian 16-bit recordings; exits 77 (skipped) when they are missing.
//   TRANSCRIPT receives session A's commands and replies.
//   --strict: a child process also runs a session in the kernel's strict seccomp mode,
//   where any system call but read, write and exit kills it (native runs only: an
//   emulator makes system calls of its own).
#include <dlfcn.h>
#include <linux/seccomp.h>
#include <quelvane_effect.h>
#include <quelvane_host.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef QVFX_COUNT_ALLOCS
#include "../../bench/alloc_count.h"
#endif

namespace {

// The host loads the effect library, drives several sessions through its C interface and holds
// each stream against a reference run on the same samples. Session wraps the calls on one handle,
// Reference owns a host-layer instance, and Stream joins the two and moves them forward one block
// at a time. A parameter change must reach both sides at the same block boundary, or the outputs
// part. CHECK adds to this shared count and lets the run go on, and main turns the total into the
// exit code.
int g_failures = 0;
// Null until main has read its arguments, and note() prints nothing while it is null. main falls
// back to stdout, so it is set before the first command is sent.
FILE *g_transcript = nullptr;

// Allocation calls made inside process(), counted by the executable's own malloc family
// (which the dynamic linker binds for the effect library too) where the build has it.
uint64_t g_process_calls = 0;
#ifdef QVFX_COUNT_ALLOCS
// Summed over every counted_process() call in the run, and main requires the total to be zero at
// the end.
uint64_t g_process_allocs = 0;
#endif

// Every process() call meant for the count goes through here. Only the library call sits between
// start and stop, so the vectors that the host allocates around it do not add to the total.
int32_t counted_process(qvfx_handle h, qvfx_buffer *in, qvfx_buffer *out) {
#ifdef QVFX_COUNT_ALLOCS
    zqbench::alloc_count_start();
    const int32_t rc = (*h)->process(h, in, out);
    g_process_allocs += zqbench::alloc_count_stop();
#else
    const int32_t rc = (*h)->process(h, in, out);
#endif
    ++g_process_calls;
    return rc;
}

// FNV-1a over the bytes of a session's output: the same on every target.
void fnv(uint64_t *h, const void *p, size_t n) {
    // The caller holds the running hash and passes it in again for each block, so the result
    // depends on the bytes and their order but not on how the stream was cut into blocks.
    const unsigned char *b = static_cast<const unsigned char *>(p);
    for (size_t i = 0; i < n; ++i) *h = (*h ^ b[i]) * 0x100000001b3ull;
}

// A failed check is counted and printed, and execution continues, so code that cannot go on after
// a failure needs its own return. The condition is evaluated once, and the message arguments only
// on failure, after the condition, so they may print values that the condition has just filled in.
// The do-while makes the macro one statement, usable as the body of a for or an if.
#define CHECK(cond, ...)                                                         \
    do {                                                                         \
        if (!(cond)) {                                                           \
            ++g_failures;                                                        \
            std::fprintf(stderr, "FAIL %s:%d: %s: ", __FILE__, __LINE__, #cond); \
            std::fprintf(stderr, __VA_ARGS__);                                   \
            std::fputc('\n', stderr);                                            \
        }                                                                        \
    } while (0)

// Formats one transcript line and adds the newline itself, so format strings passed here do not
// end in one.
void note(const char *fmt, ...) {
    if (g_transcript == nullptr) return;
    va_list ap;
    va_start(ap, fmt);
    std::vfprintf(g_transcript, fmt, ap);
    va_end(ap);
    std::fputc('\n', g_transcript);
}

// The code is the index, so the order of the names must follow the command codes. There are 21
// names, for codes 0 to 20; code 21, which bad_commands() sends, is the first to print as unknown.
const char *cmd_name(uint32_t code) {
    static const char *const names[] = {"INIT",
                                        "SET_CONFIG",
                                        "RESET",
                                        "ENABLE",
                                        "DISABLE",
                                        "SET_PARAM",
                                        "SET_PARAM_DEFERRED",
                                        "SET_PARAM_COMMIT",
                                        "GET_PARAM",
                                        "SET_DEVICE",
                                        "SET_VOLUME",
                                        "SET_AUDIO_MODE",
                                        "SET_CONFIG_REVERSE",
                                        "SET_INPUT_DEVICE",
                                        "GET_CONFIG",
                                        "GET_CONFIG_REVERSE",
                                        "GET_FEATURE_SUPPORTED_CONFIGS",
                                        "GET_FEATURE_CONFIG",
                                        "SET_FEATURE_CONFIG",
                                        "SET_AUDIO_SOURCE",
                                        "OFFLOAD"};
    return code < sizeof names / sizeof names[0] ? names[code] : "(unknown)";
}

// Indexed by parameter id like cmd_name(), but the bound 6 is written out, so a name added to the
// table needs the bound raised with it.
const char *param_name(uint32_t id) {
    static const char *const names[] = {"GAIN_MB", "LOW_CUT_HZ",         "CLARITY",
                                        "LIMITER", "LIMITER_CEILING_MB", "LATENCY_FRAMES"};
    return id < 6 ? names[id] : "(unknown)";
}

// A file that cannot be opened gives an empty vector, which main's length test then treats as a
// recording that is too short. Samples are taken in the machine's own byte order.
std::vector<int16_t> read_raw(const std::string &path) {
    std::vector<int16_t> v;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (f == nullptr) return v;
    int16_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 2, 4096, f)) > 0) v.insert(v.end(), buf, buf + n);
    // fread counts whole 2-byte items, so a stray last byte of an odd-sized file is dropped.
    std::fclose(f);
    return v;
}

// ---- One effect handle as the framework holds it ---------------------------------------
struct Session {
    // The label starts every message about this session. The struct has no destructor: whoever
    // called create_effect must also call release_effect on h.
    const char *label;
    bool log;
    const qvfx_library *lib;
    qvfx_handle h = nullptr;

    // Passes a command on unchanged and logs it. The reply size is read before the call, because
    // the library may overwrite it with the size it actually wrote; the log should show the room
    // that was offered.
    int32_t command(uint32_t code, uint32_t size, void *cmd, uint32_t *reply_size, void *reply) {
        const uint32_t room = reply_size ? *reply_size : 0;
        const int32_t rc = (*h)->command(h, code, size, cmd, reply_size, reply);
        if (log)
            note("%s command(%s, %u bytes, reply room %u) -> %d%s", label, cmd_name(code), size,
                 room, rc, reply_size && reply ? "" : " (no reply buffer)");
        return rc;
    }
    // A command whose reply is one status word; returns the status (or the call's code).
    int32_t status_cmd(uint32_t code, uint32_t size = 0, void *cmd = nullptr) {
        // A value that is no expected status, so a call that returns 0 without writing its reply
        // is not taken for success.
        int32_t status = 12345;
        uint32_t rs = sizeof status;
        const int32_t rc = command(code, size, cmd, &rs, &status);
        // A refusal can come back as the call's own code or as the status in the reply. Both leave
        // through the same return value, so callers that test for -EINVAL accept either way.
        if (rc != 0) return rc;
        CHECK(rs == sizeof status, "%s %s: reply size %u", label, cmd_name(code), rs);
        if (log) note("%s   reply: status %d", label, status);
        return status;
    }
    // Builds the header, the id and the value in one byte buffer. psize and vsize change only what
    // the header claims and how long the command is said to be; the id and value are stored as 4
    // bytes whatever they say. That lets bad_commands() send wrong sizes without reading outside
    // the buffer.
    int32_t set_param(uint32_t id, int32_t value, uint32_t psize = 4, uint32_t vsize = 4) {
        unsigned char buf[sizeof(qvfx_param) + 16] = {};
        qvfx_param p{0, psize, vsize};
        // The fields are copied with memcpy because a byte array need not be aligned for the
        // structures and integers laid into it.
        std::memcpy(buf, &p, sizeof p);
        std::memcpy(buf + sizeof p, &id, 4);
        std::memcpy(buf + QVFX_PARAM_VALUE_OFFSET(4), &value, 4);
        if (log) note("%s set %s = %d", label, param_name(id), value);
        return status_cmd(QVFX_CMD_SET_PARAM,
                          static_cast<uint32_t>(QVFX_PARAM_VALUE_OFFSET(psize) + vsize), buf);
    }
    // GET_PARAM: the reply's status, and the value in *value.
    int32_t get_param(uint32_t id, int32_t *value) {
        // The request carries only the header and the id, while the reply needs room for the value
        // as well. Separate buffers keep the reply from being mistaken for the request's own
        // bytes.
        unsigned char buf[sizeof(qvfx_param) + 8] = {};
        qvfx_param p{0, 4, 4};
        std::memcpy(buf, &p, sizeof p);
        std::memcpy(buf + sizeof p, &id, 4);
        uint32_t rs = sizeof buf;
        unsigned char reply[sizeof buf] = {};
        const int32_t rc = command(QVFX_CMD_GET_PARAM, sizeof(qvfx_param) + 4, buf, &rs, reply);
        if (rc != 0) return rc;
        qvfx_param r;
        std::memcpy(&r, reply, sizeof r);
        uint32_t rid;
        std::memcpy(&rid, reply + sizeof r, 4);
        // The echo is checked even when the status is an error, but the value's size and the total
        // size only on success, since a refused read has no value to measure.
        CHECK(rid == id && r.psize == 4, "%s GET_PARAM echoes the parameter", label);
        if (r.status == 0) {
            CHECK(r.vsize == 4 && rs == QVFX_PARAM_VALUE_OFFSET(4) + 4, "%s GET_PARAM sizes",
                  label);
            // On any error *value keeps what the caller had in it, so callers must test the
            // returned status before using it.
            std::memcpy(value, reply + QVFX_PARAM_VALUE_OFFSET(4), 4);
        }
        if (log)
            note("%s   get %s: status %d, value %d", label, param_name(id), r.status,
                 r.status == 0 ? *value : 0);
        return r.status;
    }
    // in and out may be the same pointer, which is how the write-mode streams process in place.
    // frames counts frames, not samples: 240 stereo frames are 480 values.
    int32_t process(void *in, void *out, size_t frames) {
        qvfx_buffer bi{}, bo{};
        bi.frame_count = bo.frame_count = frames;
        bi.raw = in;
        bo.raw = out;
        return counted_process(h, &bi, &bo);
    }
};

qvfx_config make_config(uint32_t rate, uint32_t channels, uint8_t format, uint8_t out_access) {
    qvfx_config c;
    // Clearing the whole structure also leaves the buffer fields null. The mask below does not
    // name the buffer, so a session configured this way has no buffer to fall back on; session E
    // in other_modes() adds one itself.
    std::memset(&c, 0, sizeof c);
    // Both sides get the same rate, channels and format, and only the access mode differs. Tests
    // that need a mismatch edit one side afterwards.
    for (qvfx_buffer_config *b : {&c.input, &c.output}) {
        b->sampling_rate = rate;
        b->channels = channels;
        b->format = format;
        b->mask =
            QVFX_CONFIG_SMP_RATE | QVFX_CONFIG_CHANNELS | QVFX_CONFIG_FORMAT | QVFX_CONFIG_ACC_MODE;
    }
    c.input.access_mode = QVFX_ACCESS_READ;
    c.output.access_mode = out_access;
    return c;
}

// The parameter changes of a stream, and the reference instance that mirrors them.
struct Change {
    // The change is applied just before the block with this index, counted from 0.
    size_t block;
    uint32_t id;
    int32_t value;
};

// Translates one effect parameter into the reference's settings. Gain 900 becomes 9 and -300
// becomes -3; the integer division is exact only for multiples of 100, and the effect is expected
// to refuse others, such as 50. The ceiling is divided as a float, so -300 becomes -3.0. An id
// with no setting behind it is ignored.
void mirror(qvh_settings *s, uint32_t id, int32_t v) {
    switch (id) {
    case QUELVANE_PARAM_GAIN_MB:
        s->gain = v / 100;
        break;
    case QUELVANE_PARAM_LOW_CUT_HZ:
        s->low_cut_hz = v;
        break;
    case QUELVANE_PARAM_CLARITY:
        s->clarity = v;
        break;
    case QUELVANE_PARAM_LIMITER:
        // The parameter's 2 is mapped to the host layer's named standby constant, while 0 and 1
        // pass through as they are.
        s->limiter = v == 2 ? QVH_LIMITER_STANDBY : v;
        break;
    case QUELVANE_PARAM_LIMITER_CEILING_MB:
        s->limiter_ceiling_dbtp = static_cast<float>(v) / 100.0f;
        break;
    default:
        break;
    }
}

// Keeps a full copy of the settings, because qvh_set takes the whole structure and not a single
// field. The instance is built inside mem, so a copied Reference would still point into the
// original's storage.
struct Reference {
    std::vector<unsigned char> mem;
    qvh_instance *inst = nullptr;
    qvh_settings s{};
    // Starts from the host layer's defaults and overrides rate and channels only. The effect also
    // starts from its own defaults, so any parameter a test never sends must default to the same
    // behaviour on both sides.
    explicit Reference(int32_t rate, int32_t channels) : mem(qvh_size() + 16) {
        qvh_settings_default(&s);
        s.sample_rate = rate;
        s.channels = channels;
        // Rounds the start up to a multiple of 16. An address with remainder 8 moves forward by 8;
        // an aligned one gives (16 - 0) % 16 = 0 and stays. The step is at most 15 bytes, so the
        // 16 spare bytes always leave qvh_size() bytes behind it.
        void *p = mem.data() + (16 - reinterpret_cast<uintptr_t>(mem.data()) % 16) % 16;
        CHECK(qvh_init(p, qvh_size(), &s, &inst) == QVH_OK, "reference init");
    }
    void set(uint32_t id, int32_t v) {
        mirror(&s, id, v);
        // A return above zero is accepted here as well as QVH_OK; only a negative one counts as a
        // refusal.
        CHECK(qvh_set(inst, &s) >= 0, "reference set");
    }
};

// Block sizes the framework sends: 240 (5 ms) and 960 (20 ms) at 48 kHz, then odd ones.
size_t block_size(size_t i) {
    // Block 300 is the first to use this table, and 300 % 9 is 3, so the cycle begins at 1001
    // frames and then runs 97, 2, 4097 and so on. One full cycle is 6053 frames.
    static const size_t odd[] = {1, 7, 333, 1001, 97, 2, 4097, 512, 3};
    if (i < 150) return 240;
    if (i < 300) return 960;
    return odd[i % (sizeof odd / sizeof odd[0])];
}

// ---- Bad commands: each refused as documented; the stream goes on unchanged ----------
void bad_commands(Session &s, bool stereo) {
    const bool was = s.log;
    // Silences the individual calls; main writes one summary line for them all.
    s.log = false;
    // Parameters out of range, unknown, read-only, wrongly sized.
    struct {
        // Each entry breaks one rule. Gain 50 is in range but no multiple of 100, 225 lies between
        // two accepted low-cut steps, the limiter takes 0 to 2, and the latency can be read but
        // not set.
        uint32_t id;
        int32_t v;
    } bad[] = {{QUELVANE_PARAM_GAIN_MB, 950},
               {QUELVANE_PARAM_GAIN_MB, 1000},
               {QUELVANE_PARAM_GAIN_MB, -1000},
               {QUELVANE_PARAM_GAIN_MB, 50},
               {QUELVANE_PARAM_LOW_CUT_HZ, 150},
               {QUELVANE_PARAM_LOW_CUT_HZ, 225},
               {QUELVANE_PARAM_LOW_CUT_HZ, 550},
               {QUELVANE_PARAM_CLARITY, -1},
               {QUELVANE_PARAM_CLARITY, 7},
               {QUELVANE_PARAM_LIMITER, 3},
               {QUELVANE_PARAM_LIMITER, -1},
               {QUELVANE_PARAM_LIMITER_CEILING_MB, 1},
               {QUELVANE_PARAM_LIMITER_CEILING_MB, -2001},
               {QUELVANE_PARAM_LATENCY_FRAMES, 0},
               {99, 0}};
    for (auto &b : bad)
        CHECK(s.set_param(b.id, b.v) == -EINVAL, "%s SET_PARAM %s=%d refused", s.label,
              param_name(b.id), b.v);
    // Clarity 1 is a value the effect would take, so only the declared size can be the cause of
    // the refusal.
    CHECK(s.set_param(QUELVANE_PARAM_CLARITY, 1, 2, 4) == -EINVAL, "psize 2 refused");
    CHECK(s.set_param(QUELVANE_PARAM_CLARITY, 1, 4, 2) == -EINVAL, "vsize 2 refused");

    int32_t status = 0;
    uint32_t rs = 4;
    // Eight zero bytes do not even hold the header and an id, so the library must look at the
    // command size before it reads the fields.
    unsigned char small[8] = {};
    CHECK(s.command(QVFX_CMD_SET_PARAM, sizeof small, small, &rs, &status) == -EINVAL,
          "SET_PARAM shorter than its header's sizes");
    // The reply size is both input and output, so it is filled again before a call that follows
    // one which may have changed it.
    rs = 4;
    CHECK(s.command(QVFX_CMD_SET_PARAM, 20, nullptr, &rs, &status) == -EINVAL,
          "SET_PARAM without data");
    // Calls command() directly because status_cmd() always supplies a reply buffer.
    CHECK(s.command(QVFX_CMD_INIT, 0, nullptr, nullptr, nullptr) == -EINVAL, "INIT without reply");
    rs = 2;
    CHECK(s.command(QVFX_CMD_ENABLE, 0, nullptr, &rs, &status) == -EINVAL, "reply too small");
    rs = 4;
    unsigned char gp[sizeof(qvfx_param) + 4] = {};
    qvfx_param p{0, 4, 4};
    std::memcpy(gp, &p, sizeof p);
    // rs is still 4 here, which has no room for the header, the id and the value of an answer.
    CHECK(s.command(QVFX_CMD_GET_PARAM, sizeof gp, gp, &rs, gp) == -EINVAL,
          "GET_PARAM reply too small");

    // Configurations the engine cannot run; the current one stays.
    qvfx_config before, after;
    // A snapshot of the live configuration, compared byte for byte after all the refusals below.
    rs = sizeof before;
    CHECK(s.command(QVFX_CMD_GET_CONFIG, 0, nullptr, &rs, &before) == 0, "GET_CONFIG");
    // Rate, channels, format and access come from the live session, so each configuration in the
    // list differs from a working one in a single property and is refused for that property alone.
    const uint32_t rate = before.input.sampling_rate, ch = before.input.channels;
    const uint8_t fmt = before.input.format, acc = before.output.access_mode;
    qvfx_config bad_cfg[] = {make_config(96000, ch, fmt, acc),
                             make_config(12000, ch, fmt, acc),
                             make_config(rate, 0x3Fu, fmt, acc),
                             make_config(rate, 0u, fmt, acc),
                             make_config(rate, ch, 0x6u, acc),
                             make_config(rate, ch, 0x3u, acc),
                             make_config(rate, ch, fmt, QVFX_ACCESS_READ)};
    for (auto &c : bad_cfg)
        CHECK(s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof c, &c) == -EINVAL,
              "unsupported configuration refused");
    qvfx_config mixed = make_config(rate, ch, fmt, acc);
    // Picks the other of two rates that the effect accepts by themselves, so the refusal must come
    // from input and output disagreeing.
    mixed.output.sampling_rate = rate == 48000 ? 44100 : 48000;
    CHECK(s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof mixed, &mixed) == -EINVAL, "resampling refused");
    mixed = make_config(rate, ch, fmt, acc);
    // The flag must match the session's real channel count. With the wrong flag, input and output
    // would agree and the configuration would be a valid one.
    mixed.output.channels = stereo ? QVFX_CHANNEL_OUT_MONO : QVFX_CHANNEL_OUT_STEREO;
    CHECK(s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof mixed, &mixed) == -EINVAL, "remixing refused");
    CHECK(s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof mixed - 4, &mixed) == -EINVAL,
          "SET_CONFIG of the wrong size");
    CHECK(s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof mixed, nullptr) == -EINVAL,
          "SET_CONFIG without data");
    rs = sizeof after;
    CHECK(s.command(QVFX_CMD_GET_CONFIG, 0, nullptr, &rs, &after) == 0 &&
              std::memcmp(&before, &after, sizeof before) == 0,
          "configuration unchanged");

    // Commands this effect does not have.
    for (uint32_t code : {uint32_t{QVFX_CMD_SET_CONFIG_REVERSE},
                          uint32_t{QVFX_CMD_GET_CONFIG_REVERSE}, uint32_t{21}, uint32_t{999},
                          uint32_t{QVFX_CMD_FIRST_PROPRIETARY}, uint32_t{0xFFFFFFFFu}}) {
        // Offers plenty of reply room each time, so the refusal cannot be put down to a reply that
        // is too small.
        rs = sizeof after;
        CHECK(s.command(code, 0, nullptr, &rs, &after) == -EINVAL, "command %u refused", code);
    }
    uint32_t dev = 2;
    CHECK(s.command(QVFX_CMD_SET_DEVICE, 2, &dev, nullptr, nullptr) == -EINVAL,
          "SET_DEVICE of the wrong size");

    // process() with bad buffers writes nothing.
    int16_t sentinel[8] = {11, 22, 33, 44, 55, 66, 77, 88}, copy[8];
    std::memcpy(copy, sentinel, sizeof copy);
    qvfx_buffer bi{}, bo{};
    bi.frame_count = 2;
    bi.raw = sentinel;
    bo.frame_count = 3;
    bo.raw = sentinel;
    CHECK(counted_process(s.h, &bi, &bo) == -EINVAL, "frame counts differ");
    bo.frame_count = 2;
    bo.raw = nullptr;
    CHECK(counted_process(s.h, &bi, &bo) == -EINVAL, "null output buffer");
    // Depends on the session having been configured without buffers. Session E makes the same call
    // with buffers in its configuration, and there it must succeed.
    CHECK(counted_process(s.h, nullptr, nullptr) == -EINVAL, "no buffer given or configured");
    // Goes to the function table directly, because counted_process() would dereference the null
    // handle itself. This call is therefore not in the call count.
    CHECK((*s.h)->process(nullptr, &bi, &bi) == -EINVAL, "null handle");
    CHECK(std::memcmp(sentinel, copy, sizeof copy) == 0, "bad process wrote nothing");
    // Zero frames move neither the session nor the reference, so the two stay in step.
    CHECK(s.process(sentinel, sentinel, 0) == 0, "an empty buffer is accepted");
    s.log = was;
}

// ---- One session's stream --------------------------------------------------------------
struct StreamResult {
    // frames counts frames, while the last three count single samples, two per stereo frame.
    // changed_by_effect is there so that an effect which merely passes its input through cannot
    // earn a good result.
    size_t frames = 0, blocks = 0, compared = 0, differing = 0, changed_by_effect = 0;
};

template <typename T>
T sample_at(const std::vector<int16_t> &pcm, size_t i);
template <>
int16_t sample_at<int16_t>(const std::vector<int16_t> &pcm, size_t i) {
    return pcm[i];
}
template <>
float sample_at<float>(const std::vector<int16_t> &pcm, size_t i) {
    // Dividing by 32768, a power of two, is exact in float, so every 16-bit value has its own
    // float in the range -1 to just under 1.
    return static_cast<float>(pcm[i]) / 32768.0f;
}

// The accumulate base: a second signal that the effect's output is added to.
template <typename T>
T base_at(const std::vector<int16_t> &pcm, size_t i) {
    // Reads from elsewhere in the same recording, index 0 from sample 13 and index 1 from sample
    // 20, at a quarter of the level. It is a pure function of the index, so the check can compute
    // the base again after process() has overwritten it. The recording must not be empty, because
    // of the modulo.
    return sample_at<T>(pcm, (i * 7 + 13) % pcm.size()) / static_cast<T>(4);
}
template <>
int16_t base_at<int16_t>(const std::vector<int16_t> &pcm, size_t i) {
    // Integer division drops the remainder towards zero, so the base stays within -8192 and 8191.
    return static_cast<int16_t>(pcm[(i * 7 + 13) % pcm.size()] / 4);
}

// Clamps a sum formed in 32 bits: 38000 becomes 32767 and -38000 becomes -32768, where a plain
// cast would wrap round.
int16_t sat16(int32_t v) {
    return static_cast<int16_t>(v > 32767 ? 32767 : v < -32768 ? -32768 : v);
}

// Runs the whole recording through session s in the framework's block sizes, with the
// parameter changes, against the reference. Both sessions advance one block at a time
// in turn, so this is a step function called by the caller's loop.
template <typename T>
struct Stream {
    // The session and the recording are borrowed and must outlive the stream. Only the reference
    // is owned.
    Session *s;
    Reference ref;
    const std::vector<int16_t> &pcm;
    size_t ch;
    bool accumulate;
    std::vector<Change> changes;
    // pos counts frames, so every index into the recording multiplies it by ch. block selects both
    // the size of the next block and the changes due before it.
    size_t pos = 0, block = 0;
    StreamResult r;
    // The usual FNV-1a starting value. It runs on through all of this stream's step() calls, but
    // drain() does not add to it.
    uint64_t hash = 0xcbf29ce484222325ull;

    // The rate and channel count must be the ones the session is configured with; nothing here
    // compares them.
    Stream(Session *session, int32_t rate, size_t channels, const std::vector<int16_t> &p, bool acc,
           std::vector<Change> c)
        : s(session),
          ref(rate, static_cast<int32_t>(channels)),
          pcm(p),
          ch(channels),
          accumulate(acc),
          changes(std::move(c)) {}

    bool done() const { return pos >= pcm.size() / ch; }

    // Processes n frames from the recording's position; checks against the reference.
    // In write mode the framework's buffer is processed in place.
    void step(size_t n, bool check_equal = true) {
        const size_t total = pcm.size() / ch;
        // Shortens the last block to what is left. The subtraction is unsigned and relies on pos
        // never passing total, which this clamp itself ensures.
        if (n > total - pos) n = total - pos;
        std::vector<T> in(n * ch), out(n * ch);
        std::vector<int16_t> in16(n * ch), want(n * ch);
        for (size_t i = 0; i < n * ch; ++i) {
            // The reference reads this copy, since process() overwrites in when the stream works
            // in place.
            in16[i] = pcm[pos * ch + i];
            in[i] = sample_at<T>(pcm, pos * ch + i);
            out[i] = accumulate ? base_at<T>(pcm, pos * ch + i) : in[i];
        }
        // In write mode the same buffer serves as input and output; in accumulate mode out already
        // holds the base that the effect adds to.
        const int32_t rc = s->process(in.data(), accumulate ? out.data() : in.data(), n);
        if (!accumulate) out = in;
        // Hashes the raw output, base included, before any conversion for the comparison.
        fnv(&hash, out.data(), out.size() * sizeof(T));
        CHECK(rc == 0, "%s process(%zu frames) -> %d", s->label, n, rc);
        // The reference always takes 16 bits: the float path must match it after
        // conversion, which is exact here since every input is a 16-bit value.
        CHECK(qvh_process_i16(ref.inst, in16.data(), want.data(), n) == QVH_OK, "reference");
        for (size_t i = 0; i < n * ch; ++i) {
            int16_t got;
            if constexpr (sizeof(T) == 2) {
                got = accumulate ? static_cast<int16_t>(out[i] - base_at<T>(pcm, pos * ch + i))
                                 : static_cast<int16_t>(out[i]);
                if (accumulate) {
                    // Saturating accumulation: compare the sum itself.
                    const int16_t sum = sat16(int32_t{base_at<T>(pcm, pos * ch + i)} + want[i]);
                    // Turns the result into something the common test below understands: want
                    // itself for a match, or want with its lowest bit flipped for a mismatch. The
                    // got value printed for an accumulating 16-bit stream is then this marker and
                    // not the effect's real output.
                    got = out[i] == sum ? want[i] : static_cast<int16_t>(want[i] ^ 1);
                }
            } else {
                // Subtracting the base loses nothing when the effect's share is a 16-bit value
                // over 32768. Share and base are then both multiples of 1/131072, and their sum
                // needs far fewer than float's 24 bits.
                const float x = accumulate ? out[i] - base_at<T>(pcm, pos * ch + i) : out[i];
                qvh_f32_to_i16(&x, &got, 1, nullptr, nullptr);
            }
            if (!check_equal) continue;
            ++r.compared;
            if (got != want[i]) {
                // Only the first difference is printed, with its frame in the recording; later
                // ones are just counted.
                if (r.differing == 0)
                    std::fprintf(stderr, "%s: first difference at frame %zu: got %d want %d\n",
                                 s->label, pos + i / ch, got, want[i]);
                ++r.differing;
            }
            // Compares the reference's output with the input at the same position, so it measures
            // the effect, not the library's agreement with it.
            if (want[i] != in16[i]) ++r.changed_by_effect;
        }
        pos += n;
        r.frames += n;
        ++r.blocks;
    }

    // The next block in the framework's sizes, with this block's parameter changes first.
    void next() {
        // Changes are matched by block number and stay in the list after use. Each goes to the
        // session and then to the reference before any frame of the block, so both switch at the
        // same frame.
        for (const Change &c : changes) {
            if (c.block != block) continue;
            CHECK(s->set_param(c.id, c.value) == 0, "%s mid-stream %s=%d", s->label,
                  param_name(c.id), c.value);
            ref.set(c.id, c.value);
        }
        step(block_size(block));
        ++block;
    }
};

template <typename T>
void report(const char *what, const Stream<T> &st) {
    // EQUAL needs both no difference and at least one changed sample. The two checks that follow
    // count these conditions as separate failures.
    std::printf(
        "%s: %zu frames in %zu blocks, output hash %016llx; %zu samples compared, "
        "%zu differ from the host layer; %zu changed by the effect: %s\n",
        what, st.r.frames, st.r.blocks, static_cast<unsigned long long>(st.hash), st.r.compared,
        st.r.differing, st.r.changed_by_effect,
        st.r.differing == 0 && st.r.changed_by_effect > 0 ? "EQUAL" : "NOT EQUAL");
    CHECK(st.r.differing == 0, "%s output equals the host layer's", what);
    CHECK(st.r.changed_by_effect > 0, "%s effect changed the signal", what);
}

// DISABLE, then process until -ENODATA: the owed frames are the reference's output, the
// rest of the block and every later block are the input itself.
template <typename T>
void drain(Stream<T> &st, size_t blk) {
    // Read before DISABLE and compared with the reference, because this number decides below how
    // many frames the effect still owes.
    int32_t latency = -1;
    CHECK(st.s->get_param(QUELVANE_PARAM_LATENCY_FRAMES, &latency) == 0, "latency");
    CHECK(latency == static_cast<int32_t>(qvh_latency(st.ref.inst)), "%s latency %d", st.s->label,
          latency);
    CHECK(st.s->status_cmd(QVFX_CMD_DISABLE) == 0, "%s DISABLE", st.s->label);
    size_t owed = static_cast<size_t>(latency), drained = 0, calls = 0;
    int32_t rc = 0;
    // Ends at -ENODATA. The limit of 1000 calls and the end of the recording stop the loop if that
    // code never comes, and the check after the loop then fails.
    while (!st.done() && calls < 1000) {
        const size_t total = st.pcm.size() / st.ch;
        const size_t n = blk < total - st.pos ? blk : total - st.pos;
        std::vector<T> in(n * st.ch), out(n * st.ch);
        std::vector<int16_t> in16(n * st.ch), want(n * st.ch);
        for (size_t i = 0; i < n * st.ch; ++i) {
            in16[i] = st.pcm[st.pos * st.ch + i];
            in[i] = sample_at<T>(st.pcm, st.pos * st.ch + i);
            // Unlike step(), this hands over a separate output buffer even in write mode, zeroed
            // so that frames the effect leaves unwritten do not look like copied input.
            out[i] = st.accumulate ? base_at<T>(st.pcm, st.pos * st.ch + i) : T{};
        }
        rc = st.s->process(in.data(), out.data(), n);
        ++calls;
        // The part of this block that is still owed. With 479 frames owed and blocks of 240, the
        // first call has k = 240, the second k = 239 followed by one frame of plain input, and any
        // later call k = 0.
        const size_t k = n < owed ? n : owed;
        // The reference moves on by the owed frames only, so its output covers exactly the tail. k
        // can be 0 here, and that call must succeed too.
        CHECK(qvh_process_i16(st.ref.inst, in16.data(), want.data(), k) == QVH_OK, "reference");
        for (size_t i = 0; i < n * st.ch; ++i) {
            const size_t at = st.pos * st.ch + i;
            // Owed frames carry the reference's output, later ones the input.
            const T expect_effect = i < k * st.ch
                                        ? static_cast<T>(sizeof(T) == 2 ? static_cast<T>(want[i])
                                                                        : static_cast<T>(want[i]) /
                                                                              static_cast<T>(32768))
                                        : in[i];
            T expect = expect_effect;
            if (st.accumulate) {
                if constexpr (sizeof(T) == 2)
                    expect = sat16(int32_t{base_at<T>(st.pcm, at)} + int32_t{expect_effect});
                else
                    expect = base_at<T>(st.pcm, at) + expect_effect;
            }
            if (out[i] != expect) {
                // One failure for each call is enough, so the loop stops at the first wrong
                // sample.
                CHECK(false, "%s drain frame %zu of call %zu", st.s->label, i / st.ch, calls);
                break;
            }
        }
        st.pos += n;
        owed -= k;
        drained += k;
        // Leaves only after this block's contents have been compared, so the call that returns
        // -ENODATA must have passed its input through as well.
        if (rc == -ENODATA) break;
        CHECK(rc == 0, "%s process while draining -> %d", st.s->label, rc);
    }
    CHECK(rc == -ENODATA, "%s drained with -ENODATA", st.s->label);
    CHECK(drained == static_cast<size_t>(latency), "%s drained %zu of %d frames", st.s->label,
          drained, latency);
    std::printf(
        "%s: DISABLE drained %zu frames (the latency) in %zu calls of %zu frames, then "
        "-ENODATA\n",
        st.s->label, drained, calls, blk);
    if (st.s->log)
        note(
            "%s DISABLE, process x %zu of %zu frames: owed %zu frames processed, "
            "last call -> %d (-ENODATA)",
            st.s->label, calls, blk, drained, rc);
}

// A session whose process() and parameter changes run in strict seccomp mode: the child
// is killed at the first system call (a lock that sleeps, an allocation that maps
// memory, a clock read, a log line).
bool strict_session(const qvfx_library *lib, const std::vector<int16_t> &pcm) {
    // Empties the stdio buffers first, so that the child does not inherit text which is still
    // waiting to be written by the parent.
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        const qvfx_uuid impl = QUELVANE_EFFECT_UUID;
        // Logging is off because a transcript line could need system calls that strict mode does
        // not allow. The child's failure count is lost with it, so it reports through its exit
        // code: 2 for set-up, 3 for prctl, 4 for a command and 5 for process().
        Session s{"S", false, lib};
        qvfx_config c =
            make_config(48000, QVFX_CHANNEL_OUT_STEREO, QVFX_FORMAT_PCM_16_BIT, QVFX_ACCESS_WRITE);
        if (lib->create_effect(&impl, 33, 13, &s.h) != 0 || s.status_cmd(QVFX_CMD_INIT) != 0 ||
            s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof c, &c) != 0 ||
            s.set_param(QUELVANE_PARAM_LIMITER, 2) != 0 || s.status_cmd(QVFX_CMD_ENABLE) != 0)
            _exit(2);
        // Allocated before the mode is switched on, since growing the heap may need a system call
        // that would kill the child.
        std::vector<int16_t> buf(2 * 960);
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) _exit(3);
        const size_t blocks = pcm.size() / buf.size();
        for (size_t b = 0; b < 200; ++b) {
            // Wraps round when the recording has fewer than 200 blocks. At least one full block of
            // 1920 samples is needed for the modulo, and main's minimum of 96000 samples gives 50.
            std::memcpy(buf.data(), pcm.data() + b % blocks * buf.size(), buf.size() * 2);
            if (b == 50 && s.set_param(QUELVANE_PARAM_CLARITY, 6) != 0) syscall(SYS_exit, 4);
            if (b == 100 && s.set_param(QUELVANE_PARAM_LIMITER, 1) != 0) syscall(SYS_exit, 4);
            // The changes are spread over the run so that each is followed by 50 blocks in its new
            // state, the last 50 of them after DISABLE.
            if (b == 150 && s.status_cmd(QVFX_CMD_DISABLE) != 0) syscall(SYS_exit, 4);
            const int32_t rc = s.process(buf.data(), buf.data(), 960);
            // Block 150 comes right after DISABLE and still has to return 0, because it carries
            // the owed frames. From block 151 on, -ENODATA is accepted too.
            if (rc != 0 && !(b > 150 && rc == -ENODATA)) syscall(SYS_exit, 5);
        }
        syscall(SYS_exit, 0);  // exit_group, which _exit uses, is not allowed
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return false;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;
    // A forbidden system call shows up as a signal; an orderly exit shows one of the child's own
    // codes.
    std::fprintf(stderr, "strict session: %s %d\n",
                 WIFSIGNALED(status) ? "killed by signal" : "exit",
                 WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
    return false;
}

// A change while draining: one that applies live (gain, the limiter from standby to on)
// leaves the owed frames to come; one that restarts the stream (the limiter from off to
// on, a new rate) empties the delay line, so the drain ends at once.
void drain_and_change(const qvfx_library *lib, const std::vector<int16_t> &pcm) {
    const qvfx_uuid impl = QUELVANE_EFFECT_UUID;
    const struct {
        const char *what;
        bool config;  // a SET_CONFIG to the rate in value, else SET_PARAM id = value
        uint32_t id;
        int32_t value;
        int32_t limiter_before;
        // The expected outcome: true when the change empties the delay line, so that the next
        // process() returns -ENODATA.
        bool ends;
    } cases[] = {
        {"gain", false, QUELVANE_PARAM_GAIN_MB, 300, 0, false},
        {"limiter standby -> on", false, QUELVANE_PARAM_LIMITER, 1, 2, false},
        {"limiter off -> on", false, QUELVANE_PARAM_LIMITER, 1, 0, true},
        {"rate 44100", true, 0, 44100, 0, true},
    };
    for (const auto &c : cases) {
        // Each case gets a session of its own, so a restart in one cannot affect the next.
        Session s{"R", false, lib};
        qvfx_config cfg =
            make_config(48000, QVFX_CHANNEL_OUT_STEREO, QVFX_FORMAT_PCM_16_BIT, QVFX_ACCESS_WRITE);
        CHECK(lib->create_effect(&impl, 41, 17, &s.h) == 0 && s.status_cmd(QVFX_CMD_INIT) == 0 &&
                  s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof cfg, &cfg) == 0 &&
                  s.set_param(QUELVANE_PARAM_LIMITER, c.limiter_before) == 0 &&
                  s.status_cmd(QVFX_CMD_ENABLE) == 0,
              "%s: session set up", c.what);
        std::vector<int16_t> buf(2 * 960);
        // Ten blocks fill the delay line well past the latency, so real frames are owed at
        // DISABLE. They read 19200 samples, which main's minimum length covers.
        for (int b = 0; b < 10; ++b) {
            std::memcpy(buf.data(), pcm.data() + static_cast<size_t>(b) * buf.size(),
                        buf.size() * 2);
            CHECK(s.process(buf.data(), buf.data(), 960) == 0, "%s: process", c.what);
        }
        CHECK(s.status_cmd(QVFX_CMD_DISABLE) == 0, "%s: DISABLE", c.what);
        // 100 frames are fewer than the latency, which other_modes() finds to be 479 at 48000 Hz
        // with the limiter at its default. Frames are therefore still owed when the change
        // arrives, and again for the second call of 100.
        CHECK(s.process(buf.data(), buf.data(), 100) == 0, "%s: draining", c.what);
        int32_t status;
        if (c.config) {
            qvfx_config to = make_config(static_cast<uint32_t>(c.value), QVFX_CHANNEL_OUT_STEREO,
                                         QVFX_FORMAT_PCM_16_BIT, QVFX_ACCESS_WRITE);
            status = s.status_cmd(QVFX_CMD_SET_CONFIG, sizeof to, &to);
        } else {
            status = s.set_param(c.id, c.value);
        }
        CHECK(status == 0, "%s: accepted while draining", c.what);
        const int32_t rc = s.process(buf.data(), buf.data(), 100);
        // Only the return code is judged here; the samples of a drain are compared in drain().
        CHECK(rc == (c.ends ? -ENODATA : 0), "%s while draining: process -> %d", c.what, rc);
        std::printf("drain, then %s: %s\n", c.what,
                    rc == -ENODATA ? "the restart ends the drain" : "still draining");
        CHECK(lib->release_effect(s.h) == 0, "%s: release", c.what);
    }
}

// Sessions C (16-bit, accumulate, stereo) and D (float, write, mono) at the other rates
// in turn: each rate is accepted, its latency is the host layer's, and the output equals
// the host layer's. Then E takes its buffers from SET_CONFIG and gets process(NULL, NULL).
void other_modes(const qvfx_library *lib, const std::vector<int16_t> &stereo,
                 const std::vector<int16_t> &mono) {
    const qvfx_uuid impl = QUELVANE_EFFECT_UUID;
    const int32_t rates[] = {8000, 11025, 16000, 22050, 24000, 32000, 44100, 48000};
    size_t compared = 0, differing = 0;
    // The recordings are not resampled. The same samples are simply declared to be at each rate,
    // which is enough because the reference is given the same declaration.
    for (int32_t rate : rates) {
        Session c{"C", false, lib}, d{"D", false, lib};
        CHECK(lib->create_effect(&impl, 40, 13, &c.h) == 0 &&
                  lib->create_effect(&impl, 41, 13, &d.h) == 0,
              "create C, D");
        qvfx_config cc = make_config(static_cast<uint32_t>(rate), QVFX_CHANNEL_OUT_STEREO,
                                     QVFX_FORMAT_PCM_16_BIT, QVFX_ACCESS_ACCUMULATE);
        qvfx_config cd = make_config(static_cast<uint32_t>(rate), QVFX_CHANNEL_OUT_MONO,
                                     QVFX_FORMAT_PCM_FLOAT, QVFX_ACCESS_WRITE);
        CHECK(c.status_cmd(QVFX_CMD_INIT) == 0 &&
                  c.status_cmd(QVFX_CMD_SET_CONFIG, sizeof cc, &cc) == 0,
              "C at %d Hz", rate);
        CHECK(d.status_cmd(QVFX_CMD_INIT) == 0 &&
                  d.status_cmd(QVFX_CMD_SET_CONFIG, sizeof cd, &cd) == 0,
              "D at %d Hz", rate);
        // The change at block 20, and session D's at block 30, fall inside the 60 blocks run
        // below, so every rate also sees a change in mid-stream.
        Stream<int16_t> sc(&c, rate, 2, stereo, true, {{20, QUELVANE_PARAM_GAIN_MB, 900}});
        Stream<float> sd(&d, rate, 1, mono, false, {{30, QUELVANE_PARAM_CLARITY, 5}});
        CHECK(c.set_param(QUELVANE_PARAM_CLARITY, 3) == 0 &&
                  d.set_param(QUELVANE_PARAM_GAIN_MB, -500) == 0,
              "C, D settings");
        // These settings were sent outside next(), so the references have to be told by hand
        // before the first block.
        sc.ref.set(QUELVANE_PARAM_CLARITY, 3);
        sd.ref.set(QUELVANE_PARAM_GAIN_MB, -500);
        CHECK(c.status_cmd(QVFX_CMD_ENABLE) == 0 && d.status_cmd(QVFX_CMD_ENABLE) == 0,
              "C, D enable");
        int32_t lat = -1;
        CHECK(c.get_param(QUELVANE_PARAM_LATENCY_FRAMES, &lat) == 0 &&
                  lat == static_cast<int32_t>(qvh_latency(sc.ref.inst)) && lat == rate / 100 - 1,
              "C latency %d at %d Hz", lat, rate);
        // Blocks 0 to 59 are all 240 frames long, so each stream covers 14400 frames at each rate.
        for (int i = 0; i < 60; ++i) {
            sc.next();
            sd.next();
        }
        compared += sc.r.compared + sd.r.compared;
        differing += sc.r.differing + sd.r.differing;
        CHECK(sc.r.differing == 0 && sd.r.differing == 0, "C, D equal to the host layer at %d Hz",
              rate);
        CHECK(lib->release_effect(c.h) == 0 && lib->release_effect(d.h) == 0, "release C, D");
    }
    std::printf(
        "sessions C (16-bit, accumulate, stereo) and D (float, write, mono) at all eight "
        "rates: %zu samples compared, %zu differ from the host layer\n",
        compared, differing);

    // E: the buffers named in SET_CONFIG serve a process() given none.
    Session e{"E", false, lib};
    // Session E is sent no parameters, so this reference keeps its defaults too.
    Reference ref(32000, 2);
    CHECK(lib->create_effect(&impl, 42, 13, &e.h) == 0, "create E");
    // The effect is given this vector's address through its configuration, so buf must not be
    // resized or destroyed while session E can still process.
    std::vector<int16_t> buf(2 * 320), want(2 * 320);
    qvfx_config ce =
        make_config(32000, QVFX_CHANNEL_OUT_STEREO, QVFX_FORMAT_PCM_16_BIT, QVFX_ACCESS_WRITE);
    for (qvfx_buffer_config *b : {&ce.input, &ce.output}) {
        // Input and output name the same memory, so E works in place. The full mask is what tells
        // the effect that the buffer fields count this time.
        b->buffer.frame_count = 320;
        b->buffer.s16 = buf.data();
        b->mask = QVFX_CONFIG_ALL;
    }
    CHECK(e.status_cmd(QVFX_CMD_INIT) == 0 &&
              e.status_cmd(QVFX_CMD_SET_CONFIG, sizeof ce, &ce) == 0 &&
              e.status_cmd(QVFX_CMD_ENABLE) == 0,
          "E configured with its buffers");
    size_t diff = 0;
    for (size_t blk = 0; blk < 100; ++blk) {
        std::memcpy(buf.data(), stereo.data() + blk * buf.size(), buf.size() * 2);
        // The reference has to read buf first, because the call after it overwrites the input with
        // the output.
        CHECK(qvh_process_i16(ref.inst, buf.data(), want.data(), 320) == QVH_OK, "reference");
        CHECK(counted_process(e.h, nullptr, nullptr) == 0, "E process(NULL, NULL)");
        // Adds one for each buffer with any difference, so diff counts buffers and not samples.
        diff += buf != want;
    }
    CHECK(diff == 0, "E output equals the host layer's in %zu of 100 buffers", 100 - diff);
    std::printf(
        "session E (buffers from SET_CONFIG, process(NULL, NULL)): 100 buffers, %zu differ\n",
        diff);
    CHECK(lib->release_effect(e.h) == 0, "release E");
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: qvfx_host LIBRARY DATA_DIR [TRANSCRIPT]\n");
        return 2;
    }
    const std::string dir = argv[2];
    const std::vector<int16_t> stereo = read_raw(dir + "/stereo48.s16");
    const std::vector<int16_t> mono = read_raw(dir + "/mono44.s16");
    // One second of each recording: 96000 samples are 48000 stereo frames. Fixed-length reads
    // elsewhere, such as E's 64000 samples, rely on this minimum.
    if (stereo.size() < 96000 || mono.size() < 44100) {
        std::printf("recordings missing in %s: skipped\n", dir.c_str());
        return 77;
    }
    bool strict = false;
    // Anything that is not --strict is taken as the transcript's path, and a path that cannot be
    // opened falls back to stdout below.
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--strict") == 0)
            strict = true;
        else
            g_transcript = std::fopen(argv[i], "w");
    }
    if (g_transcript == nullptr) g_transcript = stdout;

    // ---- The library, as the effects factory loads it ----
    void *so = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (so == nullptr) {
        std::fprintf(stderr, "dlopen %s: %s\n", argv[1], dlerror());
        return 1;
    }
    const qvfx_library *lib =
        static_cast<const qvfx_library *>(dlsym(so, QVFX_LIBRARY_INFO_SYM_AS_STR));
    CHECK(lib != nullptr, "symbol AELI");
    // CHECK only counts the failure, so this return is what keeps the null record from being read.
    if (lib == nullptr) return 1;
    note("dlopen(%s), dlsym(\"AELI\"): tag 0x%08x, version 0x%08x, name \"%s\", implementor \"%s\"",
         argv[1], lib->tag, lib->version, lib->name, lib->implementor);
    CHECK(lib->tag == QVFX_LIBRARY_TAG, "library tag");
    // The major version is in the upper 16 bits; any minor version in the lower ones is accepted.
    CHECK(lib->version >> 16 == 3, "library interface major version 3");
    CHECK(lib->name && lib->implementor, "library strings");

    const qvfx_uuid impl = QUELVANE_EFFECT_UUID, type = QUELVANE_EFFECT_TYPE_UUID;
    qvfx_descriptor d;
    CHECK(lib->get_descriptor(&impl, &d) == 0, "descriptor by UUID");
    CHECK(std::memcmp(&d.uuid, &impl, sizeof impl) == 0 &&
              std::memcmp(&d.type, &type, sizeof type) == 0,
          "descriptor UUIDs");
    CHECK(d.api_version == QVFX_CONTROL_API_VERSION, "control API 2.0");
    CHECK((d.flags & QVFX_FLAG_TYPE_MASK) == QVFX_FLAG_TYPE_INSERT, "insert effect");
    CHECK((d.flags &
           (QVFX_FLAG_VOLUME_MASK | QVFX_FLAG_DEVICE_MASK | QVFX_FLAG_OFFLOAD_SUPPORTED)) == 0,
          "asks for no notifications, not offloadable");
    CHECK(d.cpu_load > 0 && d.memory_usage > 0, "figures");
    // The figure is in units of 1024 bytes. It has to cover the instance and may exceed it by less
    // than 16384 bytes, for the effect's own data and the rounding up.
    CHECK(static_cast<size_t>(d.memory_usage) * 1024 >= qvh_size() &&
              static_cast<size_t>(d.memory_usage) * 1024 < qvh_size() + 16384,
          "memory %u KB for an instance of %zu bytes", d.memory_usage, qvh_size());
    CHECK(std::strcmp(d.name, QUELVANE_EFFECT_NAME) == 0, "name");
    note(
        "get_descriptor(%s): api 0x%08x, flags 0x%08x, cpu load %u (0.1 MIPS), memory %u KB, "
        "name \"%s\", implementor \"%s\"",
        QUELVANE_EFFECT_UUID_STR, d.api_version, d.flags, d.cpu_load, d.memory_usage, d.name,
        d.implementor);
    std::printf("descriptor: cpu load %u x 0.1 MIPS, memory %u KB (instance %zu bytes)\n",
                d.cpu_load, d.memory_usage, qvh_size());

    // Must still be null after the refused create, so a library that hands out a handle along with
    // an error is caught.
    qvfx_handle none = nullptr;
    CHECK(lib->get_descriptor(&type, &d) == -ENOENT, "descriptor for another UUID");
    CHECK(lib->get_descriptor(nullptr, &d) == -EINVAL, "descriptor without UUID");
    CHECK(lib->create_effect(&type, 1, 2, &none) == -ENOENT && none == nullptr,
          "create other UUID");
    CHECK(lib->create_effect(&impl, 1, 2, nullptr) == -EINVAL, "create without handle");
    CHECK(lib->release_effect(nullptr) == -EINVAL, "release null");

    // ---- Two sessions, created, initialised and configured in the framework's order ----
    Session a{"A", true, lib}, b{"B", false, lib};
#ifdef QVFX_COUNT_ALLOCS
    // Shows that the counter really sees the library's allocations. Without this, a count of zero
    // inside process() would prove nothing.
    zqbench::alloc_count_start();
#endif
    CHECK(lib->create_effect(&impl, 17, 13, &a.h) == 0 && a.h != nullptr, "create A");
#ifdef QVFX_COUNT_ALLOCS
    // The counter sees the library's allocations: creating an effect makes one.
    CHECK(zqbench::alloc_count_stop() >= 1, "create_effect allocates, and the count sees it");
#endif
    note("A create_effect(%s, session 17, io 13) -> 0", QUELVANE_EFFECT_UUID_STR);
    CHECK(lib->create_effect(&impl, 25, 13, &b.h) == 0 && b.h != nullptr && b.h != a.h, "create B");
    CHECK((*a.h)->get_descriptor(a.h, &d) == 0 && std::memcmp(&d.uuid, &impl, sizeof impl) == 0,
          "handle descriptor");
    CHECK((*a.h)->get_descriptor(a.h, nullptr) == -EINVAL, "handle descriptor null");
    note("A get_descriptor -> 0");

    for (Session *s : {&a, &b}) CHECK(s->status_cmd(QVFX_CMD_INIT) == 0, "%s INIT", s->label);
    // Before a configuration: ENABLE refused, process() refused and writes nothing.
    CHECK(a.status_cmd(QVFX_CMD_ENABLE) == -ENOSYS, "ENABLE before SET_CONFIG");
    {
        // Two stereo frames of 16 bits, with the first and last values checked for any write.
        int16_t buf[4] = {1, 2, 3, 4};
        CHECK(a.process(buf, buf, 2) == -EINVAL && buf[0] == 1 && buf[3] == 4,
              "process before SET_CONFIG");
        note("A process(2 frames) before SET_CONFIG -> -EINVAL, buffer untouched");
    }
    qvfx_config ca =
        make_config(48000, QVFX_CHANNEL_OUT_STEREO, QVFX_FORMAT_PCM_16_BIT, QVFX_ACCESS_WRITE);
    // Session B differs from A in rate, channels, format and access mode, so state shared between
    // the two handles by mistake would have a good chance of showing.
    qvfx_config cb =
        make_config(44100, QVFX_CHANNEL_OUT_MONO, QVFX_FORMAT_PCM_FLOAT, QVFX_ACCESS_ACCUMULATE);
    CHECK(a.status_cmd(QVFX_CMD_SET_CONFIG, sizeof ca, &ca) == 0, "A SET_CONFIG");
    CHECK(b.status_cmd(QVFX_CMD_SET_CONFIG, sizeof cb, &cb) == 0, "B SET_CONFIG");
    {
        qvfx_config got;
        uint32_t rs = sizeof got;
        CHECK(a.command(QVFX_CMD_GET_CONFIG, 0, nullptr, &rs, &got) == 0 && rs == sizeof got &&
                  got.input.sampling_rate == 48000 &&
                  got.output.channels == QVFX_CHANNEL_OUT_STEREO &&
                  got.output.format == QVFX_FORMAT_PCM_16_BIT &&
                  got.output.access_mode == QVFX_ACCESS_WRITE,
              "A GET_CONFIG");
        note("A   reply: %u Hz, channel mask 0x%x, format %u, output access %u",
             got.input.sampling_rate, got.output.channels, got.output.format,
             got.output.access_mode);
    }
    // Device and mode notifications, accepted; no volume control.
    {
        uint32_t v = 2;  // a speaker
        CHECK(a.command(QVFX_CMD_SET_DEVICE, 4, &v, nullptr, nullptr) == 0, "SET_DEVICE");
        v = 0;
        CHECK(a.command(QVFX_CMD_SET_AUDIO_MODE, 4, &v, nullptr, nullptr) == 0, "SET_AUDIO_MODE");
        uint32_t vol[2] = {1u << 24, 1u << 24}, rs = sizeof vol;
        // A reply size of 0 means that the effect handed no volumes back, although there was room
        // for two.
        CHECK(a.command(QVFX_CMD_SET_VOLUME, sizeof vol, vol, &rs, vol) == 0 && rs == 0,
              "SET_VOLUME, no volume returned");
        qvfx_offload_param off{0, 13};
        CHECK(a.status_cmd(QVFX_CMD_OFFLOAD, sizeof off, &off) == 0, "OFFLOAD false accepted");
        off.is_offload = 1;
        CHECK(a.status_cmd(QVFX_CMD_OFFLOAD, sizeof off, &off) == -ENOSYS, "OFFLOAD true declined");
        // Here the call itself succeeds, and the refusal is the first word of the reply.
        uint32_t feat[2] = {0, 4}, fr[2] = {};
        rs = sizeof fr;
        CHECK(a.command(QVFX_CMD_GET_FEATURE_SUPPORTED_CONFIGS, sizeof feat, feat, &rs, fr) == 0 &&
                  static_cast<int32_t>(fr[0]) == -ENOSYS,
              "no auxiliary-channel feature");
    }

    // Defaults, then each session's own settings.
    int32_t v = 0;
    // The streams rely on these defaults for whatever they do not set, since the reference starts
    // from its own.
    CHECK(a.get_param(QUELVANE_PARAM_GAIN_MB, &v) == 0 && v == 600, "default gain");
    CHECK(a.get_param(QUELVANE_PARAM_LOW_CUT_HZ, &v) == 0 && v == 250, "default low cut");
    CHECK(a.get_param(QUELVANE_PARAM_CLARITY, &v) == 0 && v == 0, "default clarity");
    CHECK(a.get_param(QUELVANE_PARAM_LIMITER, &v) == 0 && v == 0, "default limiter");
    CHECK(a.get_param(99, &v) == -EINVAL, "unknown parameter");

    // The change blocks reach all three size ranges: 100 among the 240-frame blocks, 200 and 250
    // among the 960-frame ones, and 320 onwards among the odd sizes. The limiter passes through
    // off, on and standby.
    Stream<int16_t> sa(&a, 48000, 2, stereo, false,
                       {{0, QUELVANE_PARAM_GAIN_MB, 900},
                        {0, QUELVANE_PARAM_LOW_CUT_HZ, 300},
                        {0, QUELVANE_PARAM_CLARITY, 4},
                        {100, QUELVANE_PARAM_CLARITY, 6},
                        {200, QUELVANE_PARAM_GAIN_MB, -300},
                        {250, QUELVANE_PARAM_LOW_CUT_HZ, 450},
                        {320, QUELVANE_PARAM_LIMITER, 1},
                        {340, QUELVANE_PARAM_LIMITER_CEILING_MB, -300},
                        {360, QUELVANE_PARAM_GAIN_MB, 500},
                        {380, QUELVANE_PARAM_LIMITER, 2},
                        {400, QUELVANE_PARAM_LIMITER, 1},
                        {420, QUELVANE_PARAM_LIMITER, 2}});
    Stream<float> sb(&b, 44100, 1, mono, true,
                     {{0, QUELVANE_PARAM_GAIN_MB, 300},
                      {0, QUELVANE_PARAM_CLARITY, 2},
                      {0, QUELVANE_PARAM_LOW_CUT_HZ, 200},
                      {120, QUELVANE_PARAM_GAIN_MB, -600},
                      {260, QUELVANE_PARAM_CLARITY, 0},
                      {310, QUELVANE_PARAM_LIMITER, 2},
                      {330, QUELVANE_PARAM_LIMITER, 1}});
    // Parameters sent before ENABLE, as an app does right after attaching.
    for (Session *s : {&a, &b}) {
        auto &ch = s == &a ? sa.changes : sb.changes;
        for (const Change &c : ch) {
            if (c.block != 0) continue;
            CHECK(s->set_param(c.id, c.value) == 0, "%s %s=%d", s->label, param_name(c.id),
                  c.value);
            (s == &a ? sa.ref : sb.ref).set(c.id, c.value);
        }
    }
    // next() would send the block 0 changes a second time, so they are dropped. The fixed count of
    // three depends on both lists starting with exactly three such entries.
    sa.changes.erase(sa.changes.begin(), sa.changes.begin() + 3);
    sb.changes.erase(sb.changes.begin(), sb.changes.begin() + 3);
    CHECK(a.get_param(QUELVANE_PARAM_GAIN_MB, &v) == 0 && v == 900, "gain set");

    // Deferred parameters take effect at COMMIT only.
    {
        const bool was = b.log;
        unsigned char buf[sizeof(qvfx_param) + 8] = {};
        qvfx_param p{0, 4, 4};
        const uint32_t id = QUELVANE_PARAM_LOW_CUT_HZ;
        const int32_t val = 350;
        std::memcpy(buf, &p, sizeof p);
        std::memcpy(buf + sizeof p, &id, 4);
        std::memcpy(buf + sizeof p + 4, &val, 4);
        CHECK(b.command(QVFX_CMD_SET_PARAM_DEFERRED, sizeof buf, buf, nullptr, nullptr) == 0,
              "deferred");
        // The read still gives 200, sent just before, so the deferred 350 is held back until the
        // commit.
        CHECK(b.get_param(id, &v) == 0 && v == 200, "deferred not yet applied");
        CHECK(b.status_cmd(QVFX_CMD_SET_PARAM_COMMIT) == 0, "commit");
        CHECK(b.get_param(id, &v) == 0 && v == 350, "committed");
        // Told to the reference only once the commit has gone through, to keep both at the same
        // settings.
        sb.ref.set(id, val);
        b.log = was;
    }

    for (Session *s : {&a, &b}) CHECK(s->status_cmd(QVFX_CMD_ENABLE) == 0, "%s ENABLE", s->label);
    CHECK(a.get_param(QUELVANE_PARAM_LATENCY_FRAMES, &v) == 0 &&
              v == static_cast<int32_t>(qvh_latency(sa.ref.inst)),
          "latency");

    // ---- The stream: both sessions side by side, block by block ----
    const bool log_a = a.log;
    note(
        "A process() in blocks of 240 (x150), 960 (x150), then 1, 7, 333, 1001, 97, 2, 4097, "
        "512, 3 frames; parameter changes at blocks 100, 200, 250, 320, 340, 360, 380, 400, 420; "
        "bad commands "
        "at block 180");
    // Each stream keeps its last second for the drain and the restart below.
    auto room = [](const auto &st, size_t rate) { return st.pos + rate < st.pcm.size() / st.ch; };
    // Once A has used up its room its block number stands still while B goes on, so without this
    // flag the bad commands could be sent again on every round at block 180.
    bool bad_sent = false;
    // The largest block is 4097 frames, so a step begun with a second to spare cannot reach the
    // end. At least 43903 frames remain for A and 40003 for B.
    while (room(sa, 48000) || room(sb, 44100)) {
        if (sa.block == 180 && !bad_sent) {
            bad_sent = true;
            note(
                "A bad commands: 17 SET_PARAM out of range or malformed, 6 malformed calls, "
                "11 unsupported or malformed SET_CONFIG, 6 unknown codes, 4 bad process() calls");
            bad_commands(a, true);
            bad_commands(b, false);
        }
        a.log = false;  // the transcript summarises the stream; changes are noted here
        if (room(sa, 48000)) {
            for (const Change &c : sa.changes)
                if (c.block == sa.block)
                    note("A before block %zu: SET_PARAM %s = %d -> reply status 0", sa.block,
                         param_name(c.id), c.value);
            sa.next();
        }
        if (room(sb, 44100)) sb.next();
        a.log = log_a;
    }
    note("A process(): %zu blocks, %zu frames, every call -> 0", sa.r.blocks, sa.r.frames);
    report("session A (48000 Hz stereo, 16-bit, write, in place)", sa);
    report("session B (44100 Hz mono, float, accumulate)", sb);

    // ---- The other two buffer modes, every rate, and buffers given by SET_CONFIG ----
    other_modes(lib, stereo, mono);

    // ---- Disable and drain; enable again after a RESET: a fresh stream ----
    drain(sa, 240);
    drain(sb, 333);
    drain_and_change(lib, stereo);
    {
        int16_t buf[480];
        std::memcpy(buf, stereo.data() + sa.pos * 2, sizeof buf);
        CHECK(a.process(buf, buf, 240) == -ENODATA &&
                  std::memcmp(buf, stereo.data() + sa.pos * 2, sizeof buf) == 0,
              "disabled: -ENODATA, input untouched");
        note("A process(240 frames) after the drain -> -ENODATA, buffer untouched");
    }
    CHECK(a.command(QVFX_CMD_RESET, 0, nullptr, nullptr, nullptr) == 0, "RESET");
    CHECK(a.status_cmd(QVFX_CMD_ENABLE) == 0, "ENABLE again");
    // The reference restarts at the same point as the effect. No parameter is sent again, so both
    // have to carry on with the settings they held before.
    CHECK(qvh_reset(sa.ref.inst) == QVH_OK, "reference reset");
    StreamResult before = sa.r;
    // Only the counts start afresh, so the report covers this part alone. The position and the
    // hash carry on.
    sa.r = StreamResult{};
    // Asks for up to 96000 frames but ends with the recording, where step() shortens the last
    // block.
    for (int i = 0; i < 100 && !sa.done(); ++i) sa.step(960);
    note("A process() x %zu of 960 frames after ENABLE: equal to a fresh host-layer stream: %s",
         sa.r.blocks, sa.r.differing == 0 ? "yes" : "no");
    report("session A after RESET and ENABLE", sa);
    sa.r = before;

    if (strict) {
        const bool ok = strict_session(lib, stereo);
        // The child exits before main's release calls, so the parent's sessions A and B are
        // untouched by it.
        CHECK(ok, "a session in strict seccomp mode: no system call in process() or commands");
        std::printf("strict seccomp session (200 process() calls, SET_PARAM, DISABLE, drain): %s\n",
                    ok ? "no system call" : "FAILED");
    }

    // ---- Release ----
    CHECK(lib->release_effect(a.h) == 0, "release A");
    note("A release_effect -> 0");
    CHECK(lib->release_effect(b.h) == 0, "release B");

#ifdef QVFX_COUNT_ALLOCS
    std::printf("allocation calls inside %llu process() calls: %llu\n",
                static_cast<unsigned long long>(g_process_calls),
                static_cast<unsigned long long>(g_process_allocs));
    CHECK(g_process_allocs == 0, "process() allocates nothing");
#endif
    // stdout stays open because the final verdict is still to be printed on it.
    if (g_transcript != stdout) std::fclose(g_transcript);
    // Comes after every release, since the function table and the library record are inside the
    // loaded library.
    dlclose(so);
    std::printf("%s: %d failure(s)\n", g_failures == 0 ? "PASS" : "FAIL", g_failures);
    // Reduced to 0 or 1, because an exit status keeps only eight bits and 256 failures would read
    // as success.
    return g_failures == 0 ? 0 : 1;
}
