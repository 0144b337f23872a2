// SPDX-License-Identifier: MIT
// The signal handlers and their tables.
#include "signals.h"

#include <cstring>

#include <unistd.h>

namespace qv {

namespace {

constexpr int kSlots = 16;
constexpr int kPathMax = 4096;
constexpr int kChildren = 64;

char g_paths[kSlots][kPathMax];
volatile sig_atomic_t g_used[kSlots];
volatile pid_t g_children[kChildren];

constexpr int kInterrupts[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int kLimits[] = {SIGXCPU, SIGALRM};

void clean_up(int sig) {
    for (int i = 0; i < kChildren; ++i) {
        if (g_children[i] > 0) kill(g_children[i], sig);
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i]) unlink(g_paths[i]);
    }
}

void on_interrupt(int sig) {
    clean_up(sig);
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_limit(int sig) {
    clean_up(sig);
    const char* msg = sig == SIGXCPU ? "quelvane: stopped by SIGXCPU (CPU time limit reached)\n"
                                     : "quelvane: stopped by SIGALRM (time limit reached)\n";
    ssize_t ignored = write(2, msg, std::strlen(msg));
    (void)ignored;
    _exit(2);
}

}  // namespace

void install_signal_handlers() {
    struct sigaction sa {};
    sigemptyset(&sa.sa_mask);
    // A second signal during the cleanup waits; the table is walked once.
    for (int sig : kInterrupts) sigaddset(&sa.sa_mask, sig);
    for (int sig : kLimits) sigaddset(&sa.sa_mask, sig);
    sa.sa_handler = on_interrupt;
    for (int sig : kInterrupts) sigaction(sig, &sa, nullptr);
    sa.sa_handler = on_limit;
    for (int sig : kLimits) sigaction(sig, &sa, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void register_child(pid_t pid) {
    for (int i = 0; i < kChildren; ++i) {
        if (g_children[i] == 0) {
            g_children[i] = pid;
            return;
        }
    }
}

void unregister_child(pid_t pid) {
    for (int i = 0; i < kChildren; ++i) {
        if (g_children[i] == pid) g_children[i] = 0;
    }
}

void forget_inherited_cleanup() {
    for (int i = 0; i < kChildren; ++i) g_children[i] = 0;
    for (int i = 0; i < kSlots; ++i) g_used[i] = 0;
}

int claim_temp_slot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (!g_used[i]) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            g_used[i] = 1;  // set after the path, so the handler never sees half a name
            return i;
        }
    }
    return -1;
}

void rename_temp_slot(int slot, const std::string& path) {
    // Same length as the claimed name (a mkstemp template filled in), so the handler
    // sees either name whole or a name of the same file.
    if (slot >= 0 && path.size() < kPathMax) std::memcpy(g_paths[slot], path.c_str(), path.size() + 1);
}

void release_temp_slot(int slot) {
    if (slot >= 0) g_used[slot] = 0;
}

void block_cleanup_signals(sigset_t* old) {
    sigset_t block;
    sigemptyset(&block);
    for (int sig : kInterrupts) sigaddset(&block, sig);
    for (int sig : kLimits) sigaddset(&block, sig);
    sigprocmask(SIG_BLOCK, &block, old);
}

void restore_signals(const sigset_t& old) { sigprocmask(SIG_SETMASK, &old, nullptr); }

}  // namespace qv
