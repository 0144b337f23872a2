// SPDX-License-Identifier: MIT
// Text made safe to show and the one-line messages on stderr.
#include "text.h"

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

std::string valid_utf8(const std::string& text) { return escaped(text, qvh_text_utf8); }

std::string json_string(const std::string& raw) { return escaped(raw, qvh_text_json); }

void write_stderr(const std::string& text) {
    std::lock_guard<std::mutex> g(g_stderr_lock);
    if (!write_all(2, text.data(), text.size())) g_stderr_lost = true;
}

bool stderr_lost() { return g_stderr_lost; }

void print_error(const std::string& msg) { write_stderr("quelvane: " + printable(msg) + "\n"); }

}  // namespace qv
