// SPDX-License-Identifier: MIT
// The Quelvane LV2 plugin, stereo and mono: reads the host's control ports, hands them
// to one host-layer instance and passes the host's planar float blocks through it. All
// signal processing (re-framing, float conversion, bypass fade, limiter) is the host
// layer's; this unit only maps ports to settings and meters back to ports. Memory is
// taken once in instantiate; run allocates nothing, takes no lock and does no I/O.
#include "quelvane_lv2.h"

#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/urid/urid.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "quelvane_host.h"

namespace {

// Scratch for a null audio port, in frames: a block longer than this goes through the
// host layer in pieces of this length, which gives the same output (re-framing makes
// it independent of block length).
constexpr uint32_t kScratch = 1024;

struct Plugin {
    qvh_instance* h;
    void* mem;
    int32_t channels;
    const float* in[2];
    float* out[2];
    const float* ctl[qvlv2::kControlInputs];
    float* meter[qvlv2::kControlOutputs];
    qvh_settings cur;
    qvh_settings dflt;  // what a null or non-finite control reads as
    // The control values last mapped, so that a block with no change costs six compares.
    float last_ctl[qvlv2::kControlInputs];
    bool mapped;
    // No audio since instantiate or activate: settings can start a fresh stream instead
    // of fading into it (a plugin that starts bypassed starts dry).
    bool fresh;
    // Reading the meters costs four logarithms, as much as processing a few hundred
    // samples, so they are read 30 times a second (faster than host GUIs redraw) and
    // the ports get the cached figures in between.
    uint32_t meter_period;
    uint32_t since_meters;
    float peak_db, rms_db, limiter_gr_db;
    LV2_Log_Logger logger;
    // A missing input reads as silence; a missing output is written here and dropped.
    float zeros[kScratch];
    float sink[2][kScratch];
};

// The rate the host asks for as an engine rate, or 0 when it is not one of the eight.
int32_t engine_rate(double rate) {
    const int32_t r = qvh_nearest_rate(rate);
    return rate == static_cast<double>(r) ? r : 0;
}

// "8000, 11025, ... and 48000": the engine's rates, lowest first, as a sentence lists them.
void rate_list(char* buf, size_t size) {
    size_t n = 0;
    const int32_t* rates = qvh_rates(&n);
    size_t at = 0;
    buf[0] = '\0';
    for (size_t i = n; i-- > 0 && at < size;) {
        const char* sep = i + 1 == n ? "" : i == 0 ? " and " : ", ";
        const int w = std::snprintf(buf + at, size - at, "%s%d", sep, static_cast<int>(rates[i]));
        if (w < 0) break;
        at += static_cast<size_t>(w);
    }
}

// The rate as written with the fewest digits that read back as the same value, so a
// refused 47999.999 Hz is not shown as 48000 (which %g rounds it to).
void rate_text(double rate, char* buf, size_t size) {
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buf, size, "%.*g", digits, rate);
        if (!std::isfinite(rate) || std::strtod(buf, nullptr) == rate) return;
    }
}

// Integer controls take the nearest step inside the range; non-finite values give the
// default, so a host that writes garbage still gets a defined setting.
int32_t read_int(const float* p, int32_t dflt, int32_t lo, int32_t hi) {
    if (p == nullptr || !std::isfinite(*p)) return dflt;
    const double v = std::floor(static_cast<double>(*p) + 0.5);
    if (v <= lo) return lo;
    if (v >= hi) return hi;
    return static_cast<int32_t>(v);
}

// The low cut is an enumeration of 50 Hz steps: a value between two steps takes the
// lower one, as hosts expect of enumerations.
int32_t read_low_cut(const float* p, int32_t dflt) {
    if (p == nullptr || !std::isfinite(*p)) return dflt;
    const double k = std::floor((static_cast<double>(*p) - 200.0) / 50.0);
    if (k <= 0.0) return 200;
    if (k >= 6.0) return 500;
    return 200 + 50 * static_cast<int32_t>(k);
}

// Toggles are on above zero.
bool read_toggle(const float* p, bool dflt) {
    if (p == nullptr || std::isnan(*p)) return dflt;
    return *p > 0.0f;
}

float read_ceiling(const float* p, float dflt) {
    if (p == nullptr || !std::isfinite(*p)) return dflt;
    if (*p < -20.0f) return -20.0f;
    if (*p > 0.0f) return 0.0f;
    return *p;
}

bool same(const qvh_settings& a, const qvh_settings& b) {
    return a.gain == b.gain && a.low_cut_hz == b.low_cut_hz && a.clarity == b.clarity &&
           a.bypass == b.bypass && a.limiter == b.limiter &&
           a.limiter_ceiling_dbtp == b.limiter_ceiling_dbtp;
}

// Settings from the control ports; changes reach the engine between blocks, so they
// take effect from the next engine frame without re-initialising anything.
void apply_controls(Plugin* p) {
    using namespace qvlv2;
    bool changed = !p->mapped;
    for (uint32_t i = 0; i < kControlInputs; ++i) {
        // A null port reads as its default; NaN never equals itself and is mapped anew.
        const float v = p->ctl[i] ? *p->ctl[i] : std::numeric_limits<float>::quiet_NaN();
        changed = changed || !(v == p->last_ctl[i]);
        p->last_ctl[i] = v;
    }
    if (!changed) return;
    p->mapped = true;
    qvh_settings s = p->cur;
    const qvh_settings& d = p->dflt;
    s.gain = read_int(p->ctl[kGain], d.gain, -9, 9);
    s.low_cut_hz = read_low_cut(p->ctl[kLowCut], d.low_cut_hz);
    s.clarity = read_int(p->ctl[kClarity], d.clarity, 0, 6);
    // The limiter's "off" is standby: the look-ahead stays in the latency and no gain is
    // applied, so switching it neither moves the audio nor restarts the engine.
    s.limiter = read_toggle(p->ctl[kLimiter], d.limiter != 0) ? 1 : QVH_LIMITER_STANDBY;
    s.limiter_ceiling_dbtp = read_ceiling(p->ctl[kCeiling], d.limiter_ceiling_dbtp);
    s.bypass = read_toggle(p->ctl[kEnabled], d.bypass == 0) ? 0 : 1;
    if (same(s, p->cur)) return;
    // Every value above is inside the host layer's ranges, so this cannot refuse; if it
    // ever did, the previous settings stay in force.
    if (qvh_set(p->h, &s) < 0) return;
    p->cur = s;
    if (p->fresh) qvh_reset(p->h);
}

void write_meters(Plugin* p, uint32_t n) {
    using namespace qvlv2;
    p->since_meters += n;
    if (p->since_meters >= p->meter_period) {
        p->since_meters = 0;
        qvh_meters m;
        qvh_meters_get(p->h, &m);
        // A gain of exactly 0 reads as -inf dB; meters show their floor instead.
        p->peak_db = std::isfinite(m.peak_gain_db) ? m.peak_gain_db : -40.0f;
        p->rms_db = std::isfinite(m.rms_gain_db) ? m.rms_gain_db : -40.0f;
        // The host layer reports the limiter's gain (0 or below); the port shows the
        // reduction as a positive figure, as gain-reduction meters do.
        p->limiter_gr_db = m.limiter_gain_db < 0.0f ? -m.limiter_gain_db : 0.0f;
    }
    if (p->meter[kLatency]) *p->meter[kLatency] = static_cast<float>(qvh_latency(p->h));
    if (p->meter[kPeakGain]) *p->meter[kPeakGain] = p->peak_db;
    if (p->meter[kRmsGain]) *p->meter[kRmsGain] = p->rms_db;
    if (p->meter[kLimiterGr]) *p->meter[kLimiterGr] = p->limiter_gr_db;
}

LV2_Handle instantiate(const LV2_Descriptor* d, double rate, const char*,
                       const LV2_Feature* const* features) {
    LV2_URID_Map* map = nullptr;
    LV2_Log_Log* log = nullptr;
    for (int i = 0; features && features[i]; ++i) {
        if (!std::strcmp(features[i]->URI, LV2_URID__map))
            map = static_cast<LV2_URID_Map*>(features[i]->data);
        else if (!std::strcmp(features[i]->URI, LV2_LOG__log))
            log = static_cast<LV2_Log_Log*>(features[i]->data);
    }
    LV2_Log_Logger logger;
    // Log types are URIDs: without a map the host's log cannot be addressed, so the
    // logger falls back to standard error.
    lv2_log_logger_init(&logger, map, map ? log : nullptr);

    const int32_t r = engine_rate(rate);
    if (r == 0) {
        char given[32], rates[120];
        rate_text(rate, given, sizeof given);
        rate_list(rates, sizeof rates);
        char msg[240];
        std::snprintf(msg, sizeof msg,
                      "Quelvane: sample rate %s Hz is not supported; supported rates are %s Hz\n",
                      given, rates);
        lv2_log_error(&logger, "%s", msg);
        // Some hosts keep plugin log lines out of sight (GStreamer files them at its INFO
        // level and itself only says "not-negotiated"): a refusal is worth a line on
        // standard error too. Without a host log the logger has printed it there already.
        if (logger.log) std::fputs(msg, stderr);
        return nullptr;
    }

    auto* p = static_cast<Plugin*>(std::calloc(1, sizeof(Plugin)));
    if (!p) return nullptr;
    const size_t size = qvh_size();
    p->mem = std::aligned_alloc(QVH_ALIGNMENT, size);
    p->logger = logger;
    p->channels = std::strcmp(d->URI, qvlv2::kMonoUri) == 0 ? 1 : 2;

    qvh_settings_default(&p->dflt);
    qvh_settings s = p->dflt;
    s.sample_rate = r;
    s.channels = p->channels;
    s.limiter = QVH_LIMITER_STANDBY;
    p->fresh = true;
    p->meter_period = static_cast<uint32_t>(r / 30);
    p->since_meters = p->meter_period;
    const int err = p->mem ? qvh_init(p->mem, size, &s, &p->h) : QVH_ERR_MEMORY;
    if (err != QVH_OK) {
        lv2_log_error(&logger, "Quelvane: cannot start the engine: %s\n", qvh_strerror(err));
        std::free(p->mem);
        std::free(p);
        return nullptr;
    }
    p->cur = s;
    return p;
}

void connect_port(LV2_Handle handle, uint32_t port, void* data) {
    auto* p = static_cast<Plugin*>(handle);
    const auto ch = static_cast<uint32_t>(p->channels);
    if (port < ch) {
        p->in[port] = static_cast<const float*>(data);
    } else if (port < 2 * ch) {
        p->out[port - ch] = static_cast<float*>(data);
    } else if (port < 2 * ch + qvlv2::kControlInputs) {
        p->ctl[port - 2 * ch] = static_cast<const float*>(data);
    } else if (port < 2 * ch + qvlv2::kControlInputs + qvlv2::kControlOutputs) {
        p->meter[port - 2 * ch - qvlv2::kControlInputs] = static_cast<float*>(data);
    }
}

// A fresh stream: filter history cleared, gains fading in, nothing pending.
void activate(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    qvh_reset(p->h);
    p->fresh = true;
    p->since_meters = p->meter_period;
}

// Deactivation keeps the engine as it is; the next activate starts afresh.
void deactivate(LV2_Handle) {}

void run(LV2_Handle handle, uint32_t n) {
    auto* p = static_cast<Plugin*>(handle);
    apply_controls(p);
    const int32_t ch = p->channels;
    bool complete = true;
    for (int32_t c = 0; c < ch; ++c) complete = complete && p->in[c] && p->out[c];
    if (complete) {
        qvh_process_f32_planar(p->h, p->in, p->out, n);
    } else {
        // A port the host connected to null: its input is silence, its output goes
        // nowhere; the stream's timing and the other channel stay as they would be.
        for (uint32_t done = 0; done < n;) {
            const uint32_t len = n - done < kScratch ? n - done : kScratch;
            const float* in[2];
            float* out[2];
            for (int32_t c = 0; c < ch; ++c) {
                in[c] = p->in[c] ? p->in[c] + done : p->zeros;
                out[c] = p->out[c] ? p->out[c] + done : p->sink[c];
            }
            qvh_process_f32_planar(p->h, in, out, len);
            done += len;
        }
    }
    if (n > 0) p->fresh = false;
    write_meters(p, n);
}

void cleanup(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    std::free(p->mem);
    std::free(p);
}

const void* extension_data(const char*) { return nullptr; }

const LV2_Descriptor kDescriptors[] = {
    {qvlv2::kStereoUri, instantiate, connect_port, activate, run, deactivate, cleanup,
     extension_data},
    {qvlv2::kMonoUri, instantiate, connect_port, activate, run, deactivate, cleanup,
     extension_data},
};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index < 2 ? &kDescriptors[index] : nullptr;
}
