// SPDX-License-Identifier: MIT
// Build step of the bundle: copies the configured Turtle, replacing each %DEFAULT_...%
// placeholder with the host layer's default for that control, so the defaults a host
// shows are qvh_settings_default()'s and nothing else. Usage: ttl_defaults IN OUT.
#include <cstdio>
#include <cstring>
#include <string>

#include "quelvane_host.h"

namespace {

// A float as Turtle reads it back exactly, with a decimal point so that it stays a
// decimal literal: -1 gives "-1.0".
std::string decimal(float v) {
    char buf[32];
    for (int digits = 1; digits <= 9; ++digits) {
        std::snprintf(buf, sizeof buf, "%.*f", digits, static_cast<double>(v));
        float back = 0.0f;
        if (std::sscanf(buf, "%f", &back) == 1 && back == v) break;
    }
    return buf;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: ttl_defaults IN OUT\n");
        return 1;
    }
    qvh_settings s;
    qvh_settings_default(&s);
    const struct {
        const char* name;
        std::string value;
    } values[] = {
        {"%DEFAULT_GAIN%", std::to_string(s.gain)},
        {"%DEFAULT_LOW_CUT%", std::to_string(s.low_cut_hz)},
        {"%DEFAULT_CLARITY%", std::to_string(s.clarity)},
        // The port is a toggle: on is any limiter, off the plugin's standby.
        {"%DEFAULT_LIMITER%", s.limiter != 0 ? "1" : "0"},
        {"%DEFAULT_CEILING%", decimal(s.limiter_ceiling_dbtp)},
        {"%DEFAULT_ENABLED%", s.bypass != 0 ? "0" : "1"},
    };
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::perror(argv[1]);
        return 1;
    }
    std::string text;
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
    std::fclose(in);
    for (const auto& v : values) {
        const size_t len = std::strlen(v.name);
        bool found = false;
        for (size_t at; (at = text.find(v.name)) != std::string::npos; found = true)
            text.replace(at, len, v.value);
        if (!found) {
            std::fprintf(stderr, "%s: no %s\n", argv[1], v.name);
            return 1;
        }
    }
    if (text.find("%DEFAULT_") != std::string::npos) {
        std::fprintf(stderr, "%s: a placeholder without a default\n", argv[1]);
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr || std::fwrite(text.data(), 1, text.size(), out) != text.size() ||
        std::fclose(out) != 0) {
        std::perror(argv[2]);
        return 1;
    }
    return 0;
}
