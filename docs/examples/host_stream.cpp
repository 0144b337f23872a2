// SPDX-License-Identifier: MIT
// The host layer from C++: one engine instance of its own, float samples in blocks of
// any length (here 100 frames, which is no multiple of the engine's 10 ms frame), the
// latency dropped from the front and the tail flushed, so the output lines up with the
// input sample for sample. Build: c++ -std=c++17 host_stream.cpp -I include
// -I host/include -L build/host/host -lquelvane_host
#include <cmath>
#include <cstdio>
#include <vector>

#include "quelvane_host.h"

int main() {
    qvh_settings s;
    qvh_settings_default(&s);
    s.sample_rate = 44100;
    s.channels = 1;
    s.gain = -3;  // loud passages turned down toward -3 dBFS instead of a boost
    s.limiter = 1;
    s.limiter_ceiling_dbtp = -3.0f;

    qvh::Engine engine(s);
    if (engine.error() != QVH_OK) {
        std::fprintf(stderr, "quelvane: %s\n", qvh_strerror(engine.error()));
        return 1;
    }

    const size_t n = 44100, block = 100;
    std::vector<float> in(n), out(n + engine.latency());
    for (size_t i = 0; i < n; ++i)
        in[i] = 0.9f * std::sin(6.2831853f * 1000.0f * float(i) / 44100.0f);
    for (size_t i = 0; i < n; i += block) {
        const size_t len = i + block <= n ? block : n - i;
        if (int e = engine.process(in.data() + i, out.data() + i, len); e != QVH_OK) {
            std::fprintf(stderr, "quelvane: %s\n", qvh_strerror(e));
            return 1;
        }
    }
    if (qvh_flush_f32(engine.get(), out.data() + n) < 0) return 1;

    // Output sample i + latency belongs to input sample i.
    float peak = 0.0f;
    for (size_t i = engine.latency(); i < out.size(); ++i)
        peak = std::fmax(peak, std::fabs(out[i]));
    std::printf("latency %zu frames, output peak %.2f dBFS\n", engine.latency(),
                20.0 * std::log10(peak));
    return peak <= std::pow(10.0f, -3.0f / 20.0f) ? 0 : 1;
}
