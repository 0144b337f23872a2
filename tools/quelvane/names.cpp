// SPDX-License-Identifier: MIT
// Messages of the quelvane tool.
#include "names.h"

#include <quelvane_report.h>

#include <atomic>
#include <cstdio>
#include <mutex>

#include "safe_file.h"

namespace qv {

namespace {

// Batch jobs on several threads report at once: each text goes out whole.
std::atomic<bool> g_stderr_lost{false};
std::mutex g_stderr_lock;

// Length of the well-formed UTF-8 sequence at s[i] (1..4), or 0 when the byte there
// starts none: no overlong forms, no surrogates, nothing above U+10FFFF.
size_t utf8_length(const std::string& s, size_t i) {
    const auto b = [&](size_t k) { return static_cast<unsigned char>(s[i + k]); };
    const size_t left = s.size() - i;
    const unsigned c = b(0);
    if (c < 0x80) return 1;
    size_t n;
    unsigned lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c >= 0xC2 && c <= 0xDF)
        n = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0) lo = 0xA0;
        if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0) lo = 0x90;
        if (c == 0xF4) hi = 0x8F;
    } else {
        return 0;
    }
    if (left < n || b(1) < lo || b(1) > hi) return 0;
    for (size_t k = 2; k < n; ++k)
        if (b(k) < 0x80 || b(k) > 0xBF) return 0;
    return n;
}

}  // namespace

// The host layer's report writes the names the same way.
template <typename Print>
static std::string escaped(const std::string& text, Print print) {
    std::string o;
    o.resize(print(text.data(), text.size(), nullptr, 0));
    print(text.data(), text.size(), &o[0], o.size() + 1);
    return o;
}

std::string printable(const std::string& text) { return escaped(text, qvh_text_printable); }

std::string valid_utf8(const std::string& text) {
    std::string o;
    for (size_t i = 0; i < text.size();) {
        const size_t n = utf8_length(text, i);
        if (n == 0) {
            o += "\xEF\xBF\xBD";  // U+FFFD
            ++i;
        } else {
            o.append(text, i, n);
            i += n;
        }
    }
    return o;
}

std::string json_string(const std::string& raw) { return escaped(raw, qvh_text_json); }

void write_stderr(const std::string& text) {
    std::lock_guard<std::mutex> g(g_stderr_lock);
    if (!write_all(2, text.data(), text.size())) g_stderr_lost = true;
}

bool stderr_lost() { return g_stderr_lost; }

void print_error(const std::string& msg) { write_stderr("quelvane: " + printable(msg) + "\n"); }

}  // namespace qv
