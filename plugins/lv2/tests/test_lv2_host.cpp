// SPDX-License-Identifier: MIT
// A small lilv host that loads the built bundle the way DAWs do (lilv world, URID map,
// log feature, control ports as floats, planar audio blocks of the host's choosing)
// and checks the plugin against the host layer and the exported engine: bytes with the
// limiter off, float samples with it on, settings changed between blocks, bypass,
// activation, refused sample rates, and the bad inputs a host can hand over.
#include <gtest/gtest.h>
#include <lilv/lilv.h>
#include <linux/seccomp.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/urid/urid.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "alloc_count.h"
#include "quelvane_host.h"
#include "quelvane_lv2.h"
#include "test_signals.h"
#include "zandrel_quelvane.h"

namespace {

using Planar = std::vector<std::vector<float>>;
using Blocks = std::vector<uint32_t>;

// A control port change made by the host before the block that starts at frame `at`.
struct Change {
    size_t at;
    std::string symbol;
    float value;
};

// Block lengths a host may send, cycled: single frames, odd lengths, exactly one engine
// frame at 48 kHz, blocks longer than a frame, and empty blocks.
const Blocks kMixedBlocks = {1, 7, 480, 1000, 4096, 33, 2, 0, 129, 3000};

// ---- Host features ------------------------------------------------------------------

std::vector<std::string>& urid_table() {
    static std::vector<std::string> t;
    return t;
}

LV2_URID map_uri(LV2_URID_Map_Handle, const char* uri) {
    auto& t = urid_table();
    for (size_t i = 0; i < t.size(); ++i)
        if (t[i] == uri) return static_cast<LV2_URID>(i + 1);
    t.emplace_back(uri);
    return static_cast<LV2_URID>(t.size());
}

std::string& log_text() {
    static std::string s;
    return s;
}

int log_vprintf(LV2_Log_Handle, LV2_URID, const char* fmt, va_list ap) {
    char buf[1024];
    const int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
    log_text() += buf;
    return n;
}

int log_printf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = log_vprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}

LV2_URID_Map g_map = {nullptr, map_uri};
LV2_Log_Log g_log = {nullptr, log_printf, log_vprintf};
const LV2_Feature g_map_feature = {LV2_URID__map, &g_map};
const LV2_Feature g_log_feature = {LV2_LOG__log, &g_log};
const LV2_Feature* const g_features[] = {&g_map_feature, &g_log_feature, nullptr};
const LV2_Feature* const g_no_features[] = {nullptr};

// ---- The lilv world with the bundle loaded -------------------------------------------

struct World {
    LilvWorld* w = lilv_world_new();
    const LilvPlugin* stereo = nullptr;
    const LilvPlugin* mono = nullptr;
    World() {
        LilvNode* bundle = lilv_new_file_uri(w, nullptr, QV_LV2_BUNDLE);
        lilv_world_load_bundle(w, bundle);
        lilv_node_free(bundle);
        stereo = find(qvlv2::kStereoUri);
        mono = find(qvlv2::kMonoUri);
    }
    const LilvPlugin* find(const char* uri) {
        LilvNode* n = lilv_new_uri(w, uri);
        const LilvPlugin* p = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(w), n);
        lilv_node_free(n);
        return p;
    }
    // A node kept for the life of the process (the world outlives every test).
    const LilvNode* uri(const char* u) {
        nodes.push_back(lilv_new_uri(w, u));
        return nodes.back();
    }
    std::vector<LilvNode*> nodes;
};

World& world() {
    static World* w = new World;
    return *w;
}

// ---- One plugin instance driven like a host drives it --------------------------------

class Host {
public:
    Host(const LilvPlugin* p, double rate, const LV2_Feature* const* features = g_features)
        : plugin_(p) {
        inst_ = lilv_plugin_instantiate(p, rate, features);
        if (!inst_) return;
        const uint32_t ports = lilv_plugin_get_num_ports(p);
        values_.assign(ports, 0.0f);
        std::vector<float> defaults(ports, std::numeric_limits<float>::quiet_NaN());
        lilv_plugin_get_port_ranges_float(p, nullptr, nullptr, defaults.data());
        for (uint32_t i = 0; i < ports; ++i) {
            const LilvPort* port = lilv_plugin_get_port_by_index(p, i);
            if (lilv_port_is_a(p, port, world().uri(LV2_CORE__ControlPort))) {
                values_[i] = std::isnan(defaults[i]) ? 0.0f : defaults[i];
                lilv_instance_connect_port(inst_, i, &values_[i]);
            } else if (lilv_port_is_a(p, port, world().uri(LV2_CORE__InputPort))) {
                audio_in_.push_back(i);
            } else {
                audio_out_.push_back(i);
            }
        }
        lilv_instance_activate(inst_);
    }
    ~Host() {
        if (!inst_) return;
        lilv_instance_deactivate(inst_);
        lilv_instance_free(inst_);
    }
    Host(const Host&) = delete;
    Host& operator=(const Host&) = delete;

    bool ok() const { return inst_ != nullptr; }
    LilvInstance* instance() const { return inst_; }
    size_t channels() const { return audio_in_.size(); }

    uint32_t index(const std::string& symbol) const {
        LilvNode* s = lilv_new_string(world().w, symbol.c_str());
        const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, s);
        lilv_node_free(s);
        EXPECT_NE(port, nullptr) << symbol;
        return port ? lilv_port_get_index(plugin_, port) : 0;
    }
    void set(const std::string& symbol, float v) { values_[index(symbol)] = v; }
    float* value(const std::string& symbol) { return &values_[index(symbol)]; }
    float get(const std::string& symbol) const { return values_[index(symbol)]; }
    void connect(const std::string& symbol, void* data) {
        lilv_instance_connect_port(inst_, index(symbol), data);
    }

    // Runs `in` through in blocks of the cycled lengths, applying each change before the
    // first block that starts at or after its frame (that block's start goes to `applied`).
    Planar process(const Planar& in, const Blocks& blocks, const std::vector<Change>& changes = {},
                   float* max_limiter_gr = nullptr, std::vector<size_t>* applied = nullptr) {
        const size_t frames = in[0].size();
        Planar out(in.size(), std::vector<float>(frames, -7.0f));
        size_t pos = 0, b = 0, c = 0;
        while (pos < frames) {
            for (; c < changes.size() && changes[c].at <= pos; ++c) {
                set(changes[c].symbol, changes[c].value);
                if (applied) applied->push_back(pos);
            }
            const size_t n = std::min<size_t>(blocks[b++ % blocks.size()], frames - pos);
            for (size_t ch = 0; ch < in.size(); ++ch) {
                lilv_instance_connect_port(inst_, audio_in_[ch],
                                           const_cast<float*>(in[ch].data() + pos));
                lilv_instance_connect_port(inst_, audio_out_[ch], out[ch].data() + pos);
            }
            lilv_instance_run(inst_, static_cast<uint32_t>(n));
            if (max_limiter_gr) *max_limiter_gr = std::max(*max_limiter_gr, get("limiter_gr"));
            pos += n;
        }
        return out;
    }

private:
    const LilvPlugin* plugin_;
    LilvInstance* inst_ = nullptr;
    std::vector<float> values_;
    std::vector<uint32_t> audio_in_, audio_out_;
};

// ---- References ----------------------------------------------------------------------

// A host-layer instance in memory of its own.
class Ref {
public:
    explicit Ref(const qvh_settings& s) : mem_(std::aligned_alloc(QVH_ALIGNMENT, qvh_size())) {
        EXPECT_EQ(qvh_init(mem_.get(), qvh_size(), &s, &h_), QVH_OK);
    }
    qvh_instance* get() const { return h_; }

private:
    struct Free {
        void operator()(void* p) const { std::free(p); }
    };
    std::unique_ptr<void, Free> mem_;
    qvh_instance* h_ = nullptr;
};

qvh_settings settings(int32_t rate, int32_t channels, int32_t gain = 6, int32_t low_cut = 250,
                      int32_t clarity = 0) {
    qvh_settings s;
    qvh_settings_default(&s);
    s.limiter = QVH_LIMITER_STANDBY;  // the plugin's limiter "off": look-ahead kept
    s.sample_rate = rate;
    s.channels = channels;
    s.gain = gain;
    s.low_cut_hz = low_cut;
    s.clarity = clarity;
    return s;
}

// What a control value means for the settings, for the exact values the tests send.
void apply(qvh_settings* s, const std::string& symbol, float v) {
    if (symbol == "gain") s->gain = static_cast<int32_t>(v);
    if (symbol == "low_cut") s->low_cut_hz = static_cast<int32_t>(v);
    if (symbol == "clarity") s->clarity = static_cast<int32_t>(v);
    if (symbol == "limiter") s->limiter = v > 0.0f ? 1 : QVH_LIMITER_STANDBY;
    if (symbol == "ceiling") s->limiter_ceiling_dbtp = v;
    if (symbol == "enabled") s->bypass = !(v > 0.0f);
}

// The host layer on the same float samples, block lengths and changes.
Planar ref_process(qvh_settings s, const Planar& in, const Blocks& blocks,
                   const std::vector<Change>& changes = {}) {
    Ref r(s);
    const size_t frames = in[0].size();
    Planar out(in.size(), std::vector<float>(frames));
    size_t pos = 0, b = 0, c = 0;
    while (pos < frames) {
        bool changed = false;
        for (; c < changes.size() && changes[c].at <= pos; ++c) {
            apply(&s, changes[c].symbol, changes[c].value);
            changed = true;
        }
        if (changed) {
            EXPECT_EQ(qvh_set(r.get(), &s), QVH_OK);  // the plugin's changes never restart
        }
        const size_t n = std::min<size_t>(blocks[b++ % blocks.size()], frames - pos);
        const float* ip[2] = {in[0].data() + pos, in.size() > 1 ? in[1].data() + pos : nullptr};
        float* op[2] = {out[0].data() + pos, out.size() > 1 ? out[1].data() + pos : nullptr};
        EXPECT_EQ(qvh_process_f32_planar(r.get(), ip, op, n), QVH_OK);
        pos += n;
    }
    return out;
}

int16_t rate_index(int32_t rate) {
    const int32_t rates[] = {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000};
    for (int16_t i = 0; i < 8; ++i)
        if (rates[i] == rate) return i;
    return -1;
}

// The exported engine over whole 10 ms frames of interleaved stereo, with settings
// changed before the frames the schedule names: what the plugin must give, byte for
// byte, delayed by its latency.
struct EngineChange {
    size_t frame;
    const char* what;
    int16_t value;
};
std::vector<int16_t> engine_stereo(const std::vector<int16_t>& in, int32_t rate, int16_t gain,
                                   int16_t low_cut_hz, int16_t clarity,
                                   const std::vector<EngineChange>& changes = {}) {
    const auto fl = static_cast<size_t>(rate / 100) * 2;
    std::vector<int16_t> out(in.size() / fl * fl);
    std::vector<int16_t> ibuf(fl), obuf(fl);
    ZandrelQVInit();
    ZandrelQVConfigAll(ibuf.data(), obuf.data(), rate_index(rate), static_cast<int16_t>(fl), 2,
                       static_cast<int16_t>((low_cut_hz - 200) / 50), gain, clarity);
    if (gain == 0) {
        ZandrelQVGainConfig(1);
        ZandrelQVGainConfig(0);
    }
    size_t c = 0;
    for (size_t f = 0; f * fl < out.size(); ++f) {
        for (; c < changes.size() && changes[c].frame <= f; ++c) {
            const std::string w = changes[c].what;
            if (w == "gain") {
                ZandrelQVGainConfig(changes[c].value == 0 ? 1 : changes[c].value);
                if (changes[c].value == 0) ZandrelQVGainConfig(0);
            }
            if (w == "low_cut")
                ZandrelQVLowCutConfig(static_cast<int16_t>((changes[c].value - 200) / 50));
            if (w == "clarity") ZandrelQVClarityLevelConfig(changes[c].value);
        }
        std::copy(in.begin() + static_cast<ptrdiff_t>(f * fl),
                  in.begin() + static_cast<ptrdiff_t>((f + 1) * fl), ibuf.begin());
        EXPECT_EQ(ZandrelQVExe(), 0);
        std::copy(obuf.begin(), obuf.end(), out.begin() + static_cast<ptrdiff_t>(f * fl));
    }
    return out;
}

// ---- Signals -------------------------------------------------------------------------

std::vector<int16_t> interleave16(const Planar& x) {
    std::vector<int16_t> v(x[0].size() * x.size());
    for (size_t i = 0; i < x[0].size(); ++i)
        for (size_t c = 0; c < x.size(); ++c)
            v[i * x.size() + c] = static_cast<int16_t>(std::lrint(x[c][i] * 32768.0f));
    return v;
}

// Number of samples where a and b differ as floats (bit patterns of equal values match).
size_t count_diff(const Planar& a, const Planar& b) {
    size_t d = 0;
    for (size_t c = 0; c < a.size(); ++c)
        for (size_t i = 0; i < a[c].size(); ++i) d += a[c][i] != b[c][i];
    return d;
}

size_t latency_of(const qvh_settings& s) { return qvh_latency(Ref(s).get()); }

// ---- The bundle's description --------------------------------------------------------

struct PortRow {
    const char* symbol;
    bool input;
    float dflt, min, max;
    size_t scale_points;
};

const PortRow kControlRows[] = {
    {"gain", true, 6, -9, 9, 19},        {"low_cut", true, 250, 200, 500, 7},
    {"clarity", true, 0, 0, 6, 0},       {"limiter", true, 0, 0, 1, 0},
    {"ceiling", true, -1, -20, 0, 0},    {"enabled", true, 1, 0, 1, 0},
    {"latency", false, NAN, 0, 8192, 0}, {"peak_gain", false, NAN, -40, 12, 0},
    {"rms_gain", false, NAN, -40, 0, 0}, {"limiter_gr", false, NAN, 0, 30, 0},
};

bool has_property(const LilvPlugin* p, const LilvPort* port, const char* uri) {
    return lilv_port_has_property(p, port, world().uri(uri));
}

TEST(Bundle, DescribesBothPluginsAndEveryControlPort) {
    World& w = world();
    ASSERT_NE(w.stereo, nullptr) << "bundle not loaded from " << QV_LV2_BUNDLE;
    ASSERT_NE(w.mono, nullptr);
    for (const LilvPlugin* p : {w.stereo, w.mono}) {
        const uint32_t audio = p == w.stereo ? 4 : 2;
        SCOPED_TRACE(p == w.stereo ? "stereo" : "mono");
        ASSERT_EQ(lilv_plugin_get_num_ports(p), audio + 10);
        for (uint32_t i = 0; i < 10; ++i) {
            const PortRow& row = kControlRows[i];
            SCOPED_TRACE(row.symbol);
            const LilvPort* port = lilv_plugin_get_port_by_index(p, audio + i);
            EXPECT_STREQ(lilv_node_as_string(lilv_port_get_symbol(p, port)), row.symbol);
            EXPECT_TRUE(lilv_port_is_a(p, port, w.uri(LV2_CORE__ControlPort)));
            EXPECT_EQ(lilv_port_is_a(p, port, w.uri(LV2_CORE__InputPort)), row.input);
            LilvNode *def = nullptr, *min = nullptr, *max = nullptr;
            lilv_port_get_range(p, port, &def, &min, &max);
            if (!std::isnan(row.dflt)) {
                ASSERT_NE(def, nullptr);
                EXPECT_EQ(lilv_node_as_float(def), row.dflt);
            }
            ASSERT_NE(min, nullptr);
            ASSERT_NE(max, nullptr);
            EXPECT_EQ(lilv_node_as_float(min), row.min);
            EXPECT_EQ(lilv_node_as_float(max), row.max);
            lilv_node_free(def);
            lilv_node_free(min);
            lilv_node_free(max);
            LilvScalePoints* sp = lilv_port_get_scale_points(p, port);
            EXPECT_EQ(sp ? lilv_scale_points_size(sp) : 0u, row.scale_points);
            lilv_scale_points_free(sp);
        }
        const LilvPort* gain = lilv_plugin_get_port_by_index(p, audio);
        const LilvPort* low_cut = lilv_plugin_get_port_by_index(p, audio + 1);
        EXPECT_TRUE(has_property(p, gain, LV2_CORE__integer));
        EXPECT_TRUE(has_property(p, low_cut, LV2_CORE__enumeration));
        // Scale points name each gain step for what it does.
        LilvScalePoints* sp = lilv_port_get_scale_points(p, gain);
        size_t named = 0;
        LILV_FOREACH(scale_points, it, sp) {
            const LilvScalePoint* pt = lilv_scale_points_get(sp, it);
            const float v = lilv_node_as_float(lilv_scale_point_get_value(pt));
            const std::string label = lilv_node_as_string(lilv_scale_point_get_label(pt));
            const std::string want =
                v < 0   ? "Turn down toward " + std::to_string(static_cast<int>(v)) + " dBFS"
                : v > 0 ? "Boost +" + std::to_string(static_cast<int>(v)) + " dB"
                        : "Boost +1 dB (same as 1)";
            EXPECT_EQ(label, want);
            ++named;
        }
        EXPECT_EQ(named, 19u);
        lilv_scale_points_free(sp);

        // The defaults a host shows are the host layer's.
        qvh_settings d;
        qvh_settings_default(&d);
        const std::pair<const char*, float> dflt[] = {
            {"gain", static_cast<float>(d.gain)},
            {"low_cut", static_cast<float>(d.low_cut_hz)},
            {"clarity", static_cast<float>(d.clarity)},
            {"limiter", d.limiter != 0 ? 1.0f : 0.0f},
            {"ceiling", d.limiter_ceiling_dbtp},
            {"enabled", d.bypass != 0 ? 0.0f : 1.0f},
        };
        for (const auto& [symbol, value] : dflt) {
            LilvNode* sym = lilv_new_string(w.w, symbol);
            const LilvPort* port = lilv_plugin_get_port_by_symbol(p, sym);
            lilv_node_free(sym);
            ASSERT_NE(port, nullptr) << symbol;
            LilvNode* def = nullptr;
            lilv_port_get_range(p, port, &def, nullptr, nullptr);
            ASSERT_NE(def, nullptr) << symbol;
            EXPECT_EQ(lilv_node_as_float(def), value) << symbol;
            lilv_node_free(def);
        }

        EXPECT_TRUE(lilv_plugin_has_latency(p));
        EXPECT_EQ(lilv_plugin_get_latency_port_index(p), audio + 6);
        const LilvPort* en = lilv_plugin_get_port_by_designation(p, w.uri(LV2_CORE__InputPort),
                                                                 w.uri(LV2_CORE__enabled));
        ASSERT_NE(en, nullptr);
        EXPECT_EQ(lilv_port_get_index(p, en), audio + 5);
        LilvNodes* opt = lilv_plugin_get_optional_features(p);
        EXPECT_TRUE(lilv_nodes_contains(opt, w.uri(LV2_CORE__hardRTCapable)));
        lilv_nodes_free(opt);
        LilvNodes* req = lilv_plugin_get_required_features(p);
        EXPECT_EQ(lilv_nodes_size(req), 0u);
        lilv_nodes_free(req);
    }
}

// ---- Output equal to the engine's and the host layer's --------------------------------

struct EngineCase {
    int32_t rate;
    int16_t gain, low_cut, clarity;
};

class StereoBytes : public ::testing::TestWithParam<EngineCase> {};

TEST_P(StereoBytes, EqualTheEngineDelayedByTheLatency) {
    const EngineCase k = GetParam();
    Host host(world().stereo, k.rate);
    ASSERT_TRUE(host.ok());
    host.set("gain", k.gain);
    host.set("low_cut", k.low_cut);
    host.set("clarity", k.clarity);
    const size_t frames = static_cast<size_t>(k.rate) * 3 / 2;
    const Planar in = zq_signals::chord_programme(frames, 2, k.rate);
    const Planar out = host.process(in, kMixedBlocks);

    const auto lat = static_cast<size_t>(host.get("latency"));
    EXPECT_EQ(lat, latency_of(settings(k.rate, 2, k.gain, k.low_cut, k.clarity)));
    const std::vector<int16_t> eng =
        engine_stereo(interleave16(in), k.rate, k.gain, k.low_cut, k.clarity);
    const size_t n = std::min(frames - lat, eng.size() / 2);
    ASSERT_GT(n, frames / 2);
    size_t bad = 0;
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < lat; ++i) bad += out[c][i] != 0.0f;
        for (size_t i = 0; i < n; ++i)
            bad += out[c][lat + i] * 32768.0f != static_cast<float>(eng[2 * i + c]);
    }
    EXPECT_EQ(bad, 0u);
    // The chain did something: the output is not the input delayed.
    size_t changed = 0;
    for (size_t i = 0; i < n; ++i) changed += out[0][lat + i] != in[0][i];
    EXPECT_GT(changed, n / 2);
}

INSTANTIATE_TEST_SUITE_P(Settings, StereoBytes,
                         ::testing::Values(EngineCase{48000, 6, 250, 0},
                                           EngineCase{48000, -3, 400, 4},
                                           EngineCase{48000, 0, 200, 6},
                                           EngineCase{44100, 9, 500, 2},
                                           EngineCase{8000, -9, 300, 1}),
                         [](const ::testing::TestParamInfo<EngineCase>& i) {
                             const EngineCase& k = i.param;
                             return std::to_string(k.rate) + "Hz_gain" +
                                    (k.gain < 0 ? "Minus" : "") + std::to_string(std::abs(k.gain)) +
                                    "_lowcut" + std::to_string(k.low_cut) + "_clarity" +
                                    std::to_string(k.clarity);
                         });

TEST(Process, MonoEqualsTheHostLayersBytes) {
    for (int32_t rate : {48000, 22050}) {
        Host host(world().mono, rate);
        ASSERT_TRUE(host.ok());
        host.set("gain", 4);
        host.set("clarity", 3);
        const Planar in = zq_signals::chord_programme(static_cast<size_t>(rate), 1, rate);
        const Planar out = host.process(in, kMixedBlocks);
        Ref r(settings(rate, 1, 4, 250, 3));
        std::vector<int16_t> x = interleave16(in), y(x.size());
        ASSERT_EQ(qvh_process_i16(r.get(), x.data(), y.data(), x.size()), QVH_OK);
        size_t bad = 0;
        for (size_t i = 0; i < y.size(); ++i)
            bad += out[0][i] * 32768.0f != static_cast<float>(y[i]);
        EXPECT_EQ(bad, 0u) << rate;
    }
}

// A 16-bit source handed over as v / 32768, every value from -32768 to 32767 among
// them: the plugin's output holds exactly the host layer's int16 output for those
// values, so a host that feeds 16-bit audio gets 16-bit audio back unaltered by the
// float path (bypass gives the values themselves).
TEST(Process, SixteenBitInputGivesTheHostLayersInt16Output) {
    for (uint32_t channels : {1u, 2u}) {
        for (bool bypass : {false, true}) {
            Host host(channels == 1 ? world().mono : world().stereo, 44100);
            ASSERT_TRUE(host.ok());
            host.set("gain", 9);
            host.set("clarity", 2);
            host.set("enabled", bypass ? 0.0f : 1.0f);
            // Programme driven into full scale, then each value once per channel in a
            // scrambled order (40503 is odd, so i * 40503 mod 65536 is a permutation).
            Planar in = zq_signals::chord_programme(44100, channels, 44100, 2.0);
            for (uint32_t i = 0; i < 65536; ++i) {
                for (uint32_t c = 0; c < channels; ++c) {
                    const auto v = static_cast<int32_t>(((i + 977 * c) * 40503u) & 0xFFFFu);
                    in[c].push_back(static_cast<float>(v - 32768) / 32768.0f);
                }
            }
            const Planar out = host.process(in, kMixedBlocks);
            qvh_settings s = settings(44100, static_cast<int32_t>(channels), 9, 250, 2);
            s.bypass = bypass;
            Ref r(s);
            std::vector<int16_t> x = interleave16(in), y(x.size());
            ASSERT_EQ(qvh_process_i16(r.get(), x.data(), y.data(), x.size() / channels), QVH_OK);
            size_t bad = 0, first = SIZE_MAX;
            for (size_t i = 0; i < y.size(); ++i) {
                const bool differ =
                    out[i % channels][i / channels] * 32768.0f != static_cast<float>(y[i]);
                bad += differ;
                if (differ && first == SIZE_MAX) first = i;
            }
            EXPECT_EQ(bad, 0u) << channels << " channels, bypass " << bypass << ", first at "
                               << first;
            if (bypass) {
                const size_t lat = static_cast<size_t>(host.get("latency"));
                for (size_t i = 0; i + lat < in[0].size(); i += 4099)
                    EXPECT_EQ(out[0][i + lat], in[0][i]) << i;
            }
        }
    }
}

TEST(Process, LimiterOutputEqualsTheHostLayerAndShowsOnTheMeter) {
    Host host(world().stereo, 48000);
    ASSERT_TRUE(host.ok());
    host.set("gain", 9);
    host.set("limiter", 1);
    host.set("ceiling", -3);
    const Planar in = zq_signals::chord_programme(72000, 2, 48000, 2.0);
    float max_gr = 0.0f;
    const Planar out = host.process(in, kMixedBlocks, {}, &max_gr);
    qvh_settings s = settings(48000, 2, 9);
    s.limiter = 1;
    s.limiter_ceiling_dbtp = -3.0f;
    EXPECT_EQ(count_diff(out, ref_process(s, in, kMixedBlocks)), 0u);
    EXPECT_EQ(static_cast<size_t>(host.get("latency")), latency_of(s));
    EXPECT_GT(max_gr, 0.0f);
    EXPECT_LE(max_gr, 30.0f);
    const float peak = host.get("peak_gain"), rms = host.get("rms_gain");
    EXPECT_TRUE(peak >= -40.0f && peak <= 12.0f) << peak;
    EXPECT_TRUE(rms >= -40.0f && rms <= 0.0f) << rms;
}

// ---- Controls ------------------------------------------------------------------------

TEST(Controls, ChangesBetweenBlocksTakeEffectFromTheNextEngineFrame) {
    // Changes land in the middle of engine frames (480 frames at 48 kHz) and between
    // blocks of every length.
    const std::vector<Change> changes = {{14417, "gain", -6},
                                         {28901, "clarity", 5},
                                         {43207, "low_cut", 450},
                                         {57603, "gain", 0},
                                         {62000, "clarity", 0}};
    const Planar in = zq_signals::chord_programme(76800, 2, 48000);
    Host host(world().stereo, 48000);
    ASSERT_TRUE(host.ok());
    std::vector<size_t> applied;
    const Planar out = host.process(in, kMixedBlocks, changes, nullptr, &applied);
    EXPECT_EQ(count_diff(out, ref_process(settings(48000, 2), in, kMixedBlocks, changes)), 0u);
    ASSERT_EQ(applied.size(), changes.size());

    // The engine with its setters called between frames: the change reaches the frame
    // being gathered when the host made it. Nothing is re-initialised, so the only
    // transition is the engine's own gain smoothing.
    std::vector<EngineChange> ec;
    for (size_t k = 0; k < changes.size(); ++k)
        ec.push_back(
            {applied[k] / 480, changes[k].symbol.c_str(), static_cast<int16_t>(changes[k].value)});
    const std::vector<int16_t> eng = engine_stereo(interleave16(in), 48000, 6, 250, 0, ec);
    const size_t lat = static_cast<size_t>(host.get("latency"));
    size_t bad = 0, first = 0;
    for (size_t c = 0; c < 2; ++c)
        for (size_t i = 0; i + lat < in[0].size() && 2 * i < eng.size(); ++i)
            if (out[c][lat + i] * 32768.0f != static_cast<float>(eng[2 * i + c]) && bad++ == 0)
                first = i;
    EXPECT_EQ(bad, 0u) << "first at frame " << first;
}

TEST(Controls, TheLimiterSwitchesWithoutMovingTheAudioOrRestartingTheEngine) {
    // Loud material at +9 dB, the limiter on for the middle of the stream only.
    const std::vector<Change> changes = {{30011, "limiter", 1}, {60007, "limiter", 0}};
    const Planar in = zq_signals::chord_programme(120000, 2, 48000, 2.0);
    Host host(world().stereo, 48000), plain(world().stereo, 48000);
    for (Host* h : {&host, &plain}) {
        h->set("gain", 9);
        h->set("ceiling", -2);
    }
    float max_gr = 0.0f;
    const Planar out = host.process(in, kMixedBlocks, changes, &max_gr);
    const Planar never = plain.process(in, kMixedBlocks);
    EXPECT_EQ(host.get("latency"), plain.get("latency"));
    EXPECT_GT(max_gr, 0.0f);
    qvh_settings s = settings(48000, 2, 9);
    s.limiter_ceiling_dbtp = -2.0f;
    EXPECT_EQ(count_diff(out, ref_process(s, in, kMixedBlocks, changes)), 0u);
    // Before the limiter comes in, and once it has let go again, the output is the
    // unlimited stream's: nothing moved in time and the engine ran on undisturbed.
    size_t before = 0, after = 0, limited = 0;
    for (size_t c = 0; c < 2; ++c) {
        for (size_t i = 0; i < 30000; ++i) before += out[c][i] != never[c][i];
        for (size_t i = 40000; i < 60000; ++i) limited += out[c][i] != never[c][i];
        for (size_t i = 100000; i < 120000; ++i) after += out[c][i] != never[c][i];
    }
    EXPECT_EQ(before, 0u);
    EXPECT_EQ(after, 0u);
    EXPECT_GT(limited, 1000u);
}

TEST(Controls, TheCeilingMovesLiveAndTheOutputStaysUnderIt) {
    // The ceiling raised and lowered while loud material runs, the limiter on and in
    // standby: every sample stays under the ceiling in force (a sample peak is never
    // above the true peak) and the output is the host layer's.
    // The engine holds boosted peaks near -0.5 dBFS, so ceilings just above that leave
    // held peaks between the old ceiling and the new one.
    // Raising it far (-20 to 0 dBTP) leaves held peaks between the old ceiling and the
    // new one, in standby and on.
    const std::vector<Change> changes = {
        {20011, "ceiling", -0.45f}, {40003, "limiter", 0},      {45001, "ceiling", -20.0f},
        {47003, "enabled", 0},      {50009, "ceiling", 0.0f},   {55001, "enabled", 1},
        {60013, "limiter", 1},      {66001, "ceiling", -20.0f}, {70001, "ceiling", 0.0f},
        {75001, "ceiling", -6.0f},  {80021, "ceiling", -0.2f},  {100007, "ceiling", -3.0f}};
    const Planar in = zq_signals::chord_programme(120000, 2, 48000, 1.0);
    Host host(world().stereo, 48000);
    host.set("gain", 6);
    host.set("limiter", 1);
    const Planar out = host.process(in, kMixedBlocks, changes);
    qvh_settings s = settings(48000, 2, 6);
    s.limiter = 1;
    EXPECT_EQ(count_diff(out, ref_process(s, in, kMixedBlocks, changes)), 0u);
    const size_t lat = static_cast<size_t>(host.get("latency"));
    // Where the limiter is on and a ceiling has been in force for a while (its release
    // and the look-ahead behind), the peak of every 1000 frames is under it.
    const struct {
        size_t from, to;
        float db;
    } spans[] = {{2000 + lat, 20000 + lat, -1.0f},
                 {22000 + lat, 40000 + lat, -0.45f},
                 {82000 + lat, 100000 + lat, -0.2f},
                 {102000 + lat, 119000, -3.0f}};
    for (const auto& sp : spans) {
        const float lim = std::pow(10.0f, sp.db / 20.0f) + 1.0f / 32768.0f;
        float peak = 0.0f;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = sp.from; i < sp.to; ++i) peak = std::max(peak, std::fabs(out[c][i]));
        EXPECT_LE(peak, lim) << "ceiling " << sp.db << " dBTP from frame " << sp.from;
    }
}

struct RoundRow {
    const char* symbol;
    float value;
    int32_t gain, low_cut, clarity;
};

TEST(Controls, ValuesBetweenStepsAndOutOfRangeMapAsHostsExpect) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const RoundRow rows[] = {
        // The low cut is an enumeration: between two steps, the lower one.
        {"low_cut", 200.0f, 6, 200, 0},
        {"low_cut", 249.9f, 6, 200, 0},
        {"low_cut", 250.0f, 6, 250, 0},
        {"low_cut", 299.0f, 6, 250, 0},
        {"low_cut", 499.0f, 6, 450, 0},
        {"low_cut", 500.0f, 6, 500, 0},
        {"low_cut", 1000.0f, 6, 500, 0},
        {"low_cut", 0.0f, 6, 200, 0},
        {"low_cut", nan, 6, 250, 0},
        // Integer steps take the nearest step inside the range; garbage the default.
        {"gain", 4.4f, 4, 250, 0},
        {"gain", 4.6f, 5, 250, 0},
        {"gain", 30.0f, 9, 250, 0},
        {"gain", -30.0f, -9, 250, 0},
        {"gain", inf, 6, 250, 0},
        {"clarity", 2.6f, 6, 250, 3},
        {"clarity", 9.0f, 6, 250, 6},
        {"clarity", -1.0f, 6, 250, 0},
    };
    const Planar in = zq_signals::chord_programme(24000, 2, 48000);
    const Blocks blocks = {256};
    for (const RoundRow& r : rows) {
        SCOPED_TRACE(std::string(r.symbol) + " = " + std::to_string(r.value));
        Host host(world().stereo, 48000);
        ASSERT_TRUE(host.ok());
        host.set(r.symbol, r.value);
        const Planar out = host.process(in, blocks);
        EXPECT_EQ(count_diff(out, ref_process(settings(48000, 2, r.gain, r.low_cut, r.clarity), in,
                                              blocks)),
                  0u);
    }
    // The ceiling is clamped into -20..0 dBTP.
    for (float v : {-50.0f, 3.0f}) {
        Host host(world().stereo, 48000);
        host.set("limiter", 1);
        host.set("ceiling", v);
        const Planar out = host.process(zq_signals::chord_programme(24000, 2, 48000, 2.0), blocks);
        qvh_settings s = settings(48000, 2);
        s.limiter = 1;
        s.limiter_ceiling_dbtp = v < 0 ? -20.0f : 0.0f;
        EXPECT_EQ(count_diff(out, ref_process(s, zq_signals::chord_programme(24000, 2, 48000, 2.0),
                                              blocks)),
                  0u)
            << v;
    }
}

// ---- Bypass through the enabled designation -----------------------------------------

float max_step(const Planar& y, size_t from, size_t to) {
    float m = 0.0f;
    for (const auto& ch : y)
        for (size_t i = std::max<size_t>(from, 1); i < to && i < ch.size(); ++i)
            m = std::max(m, std::fabs(ch[i] - ch[i - 1]));
    return m;
}

TEST(Bypass, PassesTheInputWithTheSameLatencyAndSwitchesWithoutAClick) {
    // No noise bursts: their steps would hide a hard switch between wet and dry.
    const Planar in = zq_signals::chord_programme(96000, 2, 48000, 1.5, 0.0);
    {
        Host host(world().stereo, 48000);
        host.set("enabled", 0);
        const Planar out = host.process(in, kMixedBlocks);
        const size_t lat = static_cast<size_t>(host.get("latency"));
        EXPECT_EQ(lat, latency_of(settings(48000, 2)));
        size_t bad = 0;
        for (size_t c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[c].size(); ++i)
                bad += out[c][i] != (i < lat ? 0.0f : in[c][i - lat]);
        EXPECT_EQ(bad, 0u);
    }
    // Switching: a quiet 1 kHz tone, which the +9 dB boost makes about three times
    // louder, so that a hard switch between wet and dry would be a step far larger than
    // any step of either signal.
    const std::vector<Change> changes = {
        {24011, "enabled", 0}, {48133, "enabled", 1}, {72007, "enabled", 0}};
    Planar tone(2, std::vector<float>(96000));
    for (size_t i = 0; i < tone[0].size(); ++i)
        tone[0][i] = tone[1][i] =
            static_cast<float>(std::round(1600.0 * std::sin(2 * 3.14159265358979 * 1000.0 *
                                                            static_cast<double>(i) / 48000.0)) /
                               32768.0);
    Host host(world().stereo, 48000);
    host.set("gain", 9);
    const Planar out = host.process(tone, kMixedBlocks, changes);
    EXPECT_EQ(count_diff(out, ref_process(settings(48000, 2, 9), tone, kMixedBlocks, changes)), 0u);
    // Around each switch the output moves no faster than the processed or the dry
    // signal does: a fade, not a jump between the two.
    Host wet_host(world().stereo, 48000);
    wet_host.set("gain", 9);
    const Planar wet = wet_host.process(tone, kMixedBlocks);
    const size_t lat = static_cast<size_t>(host.get("latency"));
    for (const Change& c : changes) {
        const size_t from = c.at + lat - 960, to = c.at + lat + 2400;
        const float bound = std::max(max_step(wet, from, to), max_step(tone, from - lat, to - lat));
        EXPECT_LE(max_step(out, from, to), bound + 0.002f) << "switch at " << c.at;
        float jump = 0.0f;  // how far apart the two signals are there: what a hard switch shows
        for (size_t i = from; i < to; ++i)
            jump = std::max(jump, std::fabs(wet[0][i] - tone[0][i - lat]));
        EXPECT_GT(jump, 2.0f * bound) << "the test signal would not show a hard switch at " << c.at;
    }
}

// ---- Lifecycle -----------------------------------------------------------------------

TEST(Lifecycle, ActivateStartsAFreshStreamAndDeactivateKeepsTheInstance) {
    const Planar first = zq_signals::chord_programme(30000, 2, 48000, 1.7);
    const Planar second = zq_signals::chord_programme(40000, 2, 48000);
    Host used(world().stereo, 48000);
    used.set("clarity", 2);
    used.process(first, {333});
    lilv_instance_deactivate(used.instance());
    lilv_instance_activate(used.instance());
    const Planar again = used.process(second, kMixedBlocks);
    Host fresh(world().stereo, 48000);
    fresh.set("clarity", 2);
    EXPECT_EQ(count_diff(again, fresh.process(second, kMixedBlocks)), 0u);
}

// ---- Sample rates --------------------------------------------------------------------

TEST(Rates, EveryEngineRateRunsAndReportsItsLatency) {
    for (int32_t rate : {48000, 44100, 32000, 24000, 22050, 16000, 11025, 8000}) {
        for (const LilvPlugin* p : {world().stereo, world().mono}) {
            Host host(p, rate);
            ASSERT_TRUE(host.ok()) << rate;
            const Planar in =
                zq_signals::chord_programme(static_cast<size_t>(rate / 5), host.channels(), rate);
            const Planar out = host.process(in, {64});
            EXPECT_EQ(static_cast<size_t>(host.get("latency")),
                      latency_of(settings(rate, static_cast<int32_t>(host.channels()))))
                << rate;
            EXPECT_EQ(
                count_diff(out, ref_process(settings(rate, static_cast<int32_t>(host.channels())),
                                            in, {64})),
                0u)
                << rate;
        }
    }
}

TEST(Rates, OtherRatesAreRefusedWithALogLineNamingTheSupportedOnes) {
    // The line names the rate given, with the digits that tell it from an engine rate.
    const struct {
        double rate;
        const char* shown;
    } rates[] = {{96000.0, "96000"},
                 {88200.0, "88200"},
                 {0.0, "0"},
                 {-48000.0, "-48000"},
                 {44100.5, "44100.5"},
                 {47999.999, "47999.999"},
                 {48000.000001, "48000.000001"},
                 {1e12, "1e+12"},
                 {std::numeric_limits<double>::quiet_NaN(), "nan"}};
    for (const auto& k : rates) {
        log_text().clear();
        Host host(world().stereo, k.rate);
        EXPECT_FALSE(host.ok()) << k.shown;
        EXPECT_NE(log_text().find(std::string("sample rate ") + k.shown + " Hz is not supported"),
                  std::string::npos)
            << log_text();
        EXPECT_NE(log_text().find("8000, 11025, 16000, 22050, 24000, 32000, 44100 and 48000 Hz"),
                  std::string::npos)
            << log_text();
    }
    // Without the log feature the line goes to standard error.
    ::testing::internal::CaptureStderr();
    Host host(world().mono, 96000.0, g_no_features);
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(host.ok());
    EXPECT_NE(err.find("96000 Hz is not supported"), std::string::npos) << err;
}

// ---- Bad input from the host ---------------------------------------------------------

TEST(BadInput, NonFiniteSamplesAreReadAsSilence) {
    const Planar in = zq_signals::chord_programme(48000, 2, 48000);
    Planar bad = in, zeroed = in;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const size_t at[] = {0, 1, 479, 480, 9000, 9001, 9002, 30000, 47999};
    for (size_t k = 0; k < std::size(at); ++k) {
        const size_t c = k % 2;
        bad[c][at[k]] = k % 3 == 0 ? nan : k % 3 == 1 ? inf : -inf;
        zeroed[c][at[k]] = 0.0f;
    }
    Host a(world().stereo, 48000), b(world().stereo, 48000);
    const Planar out = a.process(bad, kMixedBlocks);
    EXPECT_EQ(count_diff(out, b.process(zeroed, kMixedBlocks)), 0u);
    for (const auto& ch : out)
        for (float v : ch) ASSERT_TRUE(std::isfinite(v));
}

TEST(BadInput, NullAudioPortsReadAsSilenceAndWriteNowhere) {
    const Planar in = zq_signals::chord_programme(48000, 2, 48000);
    const Blocks blocks = {3000, 5, 1024, 1025};  // longer and shorter than the scratch
    Planar right_silent = in;
    std::fill(right_silent[1].begin(), right_silent[1].end(), 0.0f);
    Host normal(world().stereo, 48000);
    const Planar want = normal.process(right_silent, blocks);

    // Input right connected to null: as if it were silent.
    Host h(world().stereo, 48000);
    Planar out(2, std::vector<float>(in[0].size()));
    size_t pos = 0, b = 0;
    while (pos < in[0].size()) {
        const size_t n = std::min<size_t>(blocks[b++ % blocks.size()], in[0].size() - pos);
        h.connect("in_l", const_cast<float*>(in[0].data() + pos));
        h.connect("in_r", nullptr);
        h.connect("out_l", out[0].data() + pos);
        h.connect("out_r", out[1].data() + pos);
        lilv_instance_run(h.instance(), static_cast<uint32_t>(n));
        pos += n;
    }
    EXPECT_EQ(count_diff(out, want), 0u);

    // Output left connected to null: the right output is unaffected.
    Host h2(world().stereo, 48000);
    std::vector<float> right(in[0].size());
    pos = b = 0;
    while (pos < in[0].size()) {
        const size_t n = std::min<size_t>(blocks[b++ % blocks.size()], in[0].size() - pos);
        h2.connect("in_l", const_cast<float*>(in[0].data() + pos));
        h2.connect("in_r", const_cast<float*>(in[1].data() + pos));
        h2.connect("out_l", nullptr);
        h2.connect("out_r", right.data() + pos);
        lilv_instance_run(h2.instance(), static_cast<uint32_t>(n));
        pos += n;
    }
    Host full(world().stereo, 48000);
    EXPECT_EQ(right, full.process(in, blocks)[1]);
}

TEST(BadInput, NullControlPortsTakeTheDefaultsAndNullMetersAreSkipped) {
    const Planar in = zq_signals::chord_programme(24000, 2, 48000);
    Host h(world().stereo, 48000);
    for (const char* sym : {"gain", "low_cut", "clarity", "limiter", "ceiling", "enabled",
                            "latency", "peak_gain", "rms_gain", "limiter_gr"})
        h.connect(sym, nullptr);
    const Planar out = h.process(in, kMixedBlocks);
    EXPECT_EQ(count_diff(out, ref_process(settings(48000, 2), in, kMixedBlocks)), 0u);
}

TEST(BadInput, EmptyBlocksChangeNothingAndStillReportTheLatency) {
    const Planar in = zq_signals::chord_programme(20000, 2, 48000);
    Host fresh(world().stereo, 48000);
    lilv_instance_run(fresh.instance(), 0);  // audio ports not even connected yet
    EXPECT_EQ(static_cast<size_t>(fresh.get("latency")), latency_of(settings(48000, 2)));
    Host a(world().stereo, 48000), b(world().stereo, 48000);
    EXPECT_EQ(count_diff(a.process(in, {0, 100, 0, 0, 480, 0, 7}), b.process(in, {100, 480, 7})),
              0u);
}

TEST(BadInput, InPlaceBuffersGiveTheSameOutput) {
    const Planar in = zq_signals::chord_programme(30000, 2, 48000);
    Planar io = in;
    Host h(world().stereo, 48000);
    for (size_t pos = 0; pos < io[0].size(); pos += 300) {
        h.connect("in_l", io[0].data() + pos);
        h.connect("out_l", io[0].data() + pos);
        h.connect("in_r", io[1].data() + pos);
        h.connect("out_r", io[1].data() + pos);
        lilv_instance_run(h.instance(), 300);
    }
    Host ref(world().stereo, 48000);
    EXPECT_EQ(count_diff(io, ref.process(in, {300})), 0u);
}

// ---- Real-time safety ----------------------------------------------------------------

// Blocks of 256 with every setting moving: what the run loop does under strict checks.
void busy_run(Host& h, const Planar& in, Planar& out) {
    const char* syms[] = {"gain", "clarity", "low_cut", "limiter", "enabled", "ceiling"};
    const float vals[][2] = {{6, -4}, {0, 5}, {250, 400}, {0, 1}, {1, 0}, {-1, -6}};
    for (size_t pos = 0, k = 0; pos + 256 <= in[0].size(); pos += 256, ++k) {
        if (k % 10 == 0) {
            const size_t s = (k / 10) % 6;
            h.set(syms[s], vals[s][(k / 60) % 2]);
        }
        for (size_t c = 0; c < 2; ++c) {
            h.connect(c ? "in_r" : "in_l", const_cast<float*>(in[c].data() + pos));
            h.connect(c ? "out_r" : "out_l", out[c].data() + pos);
        }
        lilv_instance_run(h.instance(), 256);
    }
}

TEST(RealTime, RunAllocatesNothing) {
#ifdef QV_NO_ALLOC_COUNT
    GTEST_SKIP() << "no counting allocator beside a sanitizer's";
#endif
    const Planar in = zq_signals::chord_programme(96000, 2, 48000, 2.0);
    Planar out = in;
    Host h(world().stereo, 48000);
    // Port lookups by symbol allocate in lilv; resolve them all before counting.
    const uint32_t idx[] = {h.index("in_l"),  h.index("in_r"), h.index("out_l"),
                            h.index("out_r"), h.index("gain"), h.index("limiter")};
    float gain = 6, limiter = 1;
    h.connect("gain", &gain);
    h.connect("limiter", &limiter);
#ifndef QV_NO_ALLOC_COUNT
    zqbench::alloc_count_start();
#endif
    for (size_t pos = 0, k = 0; pos + 256 <= in[0].size(); pos += 256, ++k) {
        gain = k % 20 < 10 ? 6.0f : -4.0f;
        limiter = k % 40 < 20 ? 1.0f : 0.0f;
        for (size_t c = 0; c < 2; ++c) {
            lilv_instance_connect_port(h.instance(), idx[c],
                                       const_cast<float*>(in[c].data() + pos));
            lilv_instance_connect_port(h.instance(), idx[2 + c], out[c].data() + pos);
        }
        lilv_instance_run(h.instance(), 256);
    }
#ifndef QV_NO_ALLOC_COUNT
    EXPECT_EQ(zqbench::alloc_count_stop(), 0u);
#endif
}

TEST(RealTime, RunMakesNoSystemCall) {
    const Planar in = zq_signals::chord_programme(96000, 2, 48000, 2.0);
    Planar out = in;
    Host h(world().stereo, 48000);
    busy_run(h, in, out);  // warms every page the strict run touches
    float* gain = h.value("gain");
    float* limiter = h.value("limiter");
    float* enabled = h.value("enabled");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Strict mode allows read, write, exit and sigreturn only; any other system call
        // (an allocation reaching mmap, a lock that sleeps, a log line) kills the child.
        // lilv_instance_run calls the plugin's run directly, so the loop is the plugin's
        // work plus plain stores into the port values.
        if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) syscall(SYS_exit, 2);
        const LV2_Descriptor* d = lilv_instance_get_descriptor(h.instance());
        LV2_Handle handle = lilv_instance_get_handle(h.instance());
        for (size_t pos = 0, k = 0; pos + 256 <= in[0].size(); pos += 256, ++k) {
            *gain = k % 20 < 10 ? 6.0f : -4.0f;
            *limiter = k % 40 < 20 ? 1.0f : 0.0f;
            *enabled = k % 70 < 60 ? 1.0f : 0.0f;
            d->connect_port(handle, 0, const_cast<float*>(in[0].data() + pos));
            d->connect_port(handle, 1, const_cast<float*>(in[1].data() + pos));
            d->connect_port(handle, 2, out[0].data() + pos);
            d->connect_port(handle, 3, out[1].data() + pos);
            d->run(handle, 256);
        }
        syscall(SYS_exit, 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status))
        << "killed by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 0);
}

}  // namespace
