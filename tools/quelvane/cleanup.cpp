// SPDX-License-Identifier: MIT
// The temporary-file table and the signal handlers that clear it.
#include "cleanup.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace qv {

namespace {

// A batch of 64 jobs has up to three temporary files each (audio, plot, gain trace),
// plus the report.
constexpr int kSlots = 256;
constexpr int kPathMax = 4096;

// Slot states: free, a file being created (its name may still change), a live file.
enum : int { kFree = 0, kCreating = 2, kLive = 1 };
static_assert(std::atomic<int>::is_always_lock_free, "the handler reads the slot states");

char g_paths[kSlots][kPathMax];
std::atomic<int> g_used[kSlots];

// Every signal whose default action ends the process, except the faults: each is caught
// so that the temporary files go first. The faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL,
// SIGTRAP, SIGSYS) keep their default, so that a crash keeps its core dump and the
// sanitizers their report; like SIGKILL, they leave the temporary files to the next run.
constexpr int kInterrupts[] = {
    SIGHUP,    SIGINT, SIGQUIT, SIGTERM, SIGUSR1, SIGUSR2, SIGABRT, SIGPROF, SIGVTALRM, SIGIO,
#ifdef SIGPWR
    SIGPWR,
#endif
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
};
constexpr int kLimits[] = {SIGXCPU, SIGALRM};

// The signals the cleanup handles: the lists above and the real-time signals.
void add_cleanup_signals(sigset_t* set) {
    for (int sig : kInterrupts) sigaddset(set, sig);
    for (int sig : kLimits) sigaddset(set, sig);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) sigaddset(set, sig);
}

// Installs handler for sig unless the run was started with sig ignored: `nohup` and a
// shell's background jobs ask for that, and the run keeps it.
void catch_unless_ignored(int sig, const struct sigaction& sa) {
    struct sigaction now {};
    if (sigaction(sig, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) return;
    sigaction(sig, &sa, nullptr);
}

void clean_up() {
    // Another thread may be between creating a file and recording its final name (the
    // creating thread itself has these signals blocked): wait for it, briefly, so that
    // the file it creates is removed too.
    for (long spin = 0; spin < 100000000L; ++spin) {
        bool creating = false;
        for (int i = 0; i < kSlots && !creating; ++i) creating = g_used[i].load() == kCreating;
        if (!creating) break;
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i].load() == kLive) unlink(g_paths[i]);
    }
}

void on_interrupt(int sig) {
    clean_up();
    signal(sig, SIG_DFL);
    raise(sig);
}

void on_limit(int sig) {
    clean_up();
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
    add_cleanup_signals(&sa.sa_mask);
    sa.sa_handler = on_interrupt;
    for (int sig : kInterrupts) catch_unless_ignored(sig, sa);
    for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) catch_unless_ignored(sig, sa);
    sa.sa_handler = on_limit;
    for (int sig : kLimits) catch_unless_ignored(sig, sa);
    // A closed pipe and a file-size limit (ulimit -f) are write errors of the file
    // concerned, reported as such; the batch goes on.
    signal(SIGPIPE, SIG_IGN);
    signal(SIGXFSZ, SIG_IGN);
}

int claim_temp_slot(const std::string& path) {
    if (path.size() >= kPathMax) return -1;
    for (int i = 0; i < kSlots; ++i) {
        int expected = kFree;
        // Taken atomically, since batch jobs on several threads open files at once.
        if (g_used[i].compare_exchange_strong(expected, kCreating)) {
            std::memcpy(g_paths[i], path.c_str(), path.size() + 1);
            return i;
        }
    }
    return -1;
}

void rename_temp_slot(int slot, const std::string& path) {
    if (slot < 0) return;
    if (path.size() < kPathMax) std::memcpy(g_paths[slot], path.c_str(), path.size() + 1);
    g_used[slot].store(kLive);  // after the name, so the handler never sees half of one
}

void release_temp_slot(int slot) {
    if (slot >= 0) g_used[slot].store(kFree);
}

void block_cleanup_signals(sigset_t* old) {
    sigset_t block;
    sigemptyset(&block);
    add_cleanup_signals(&block);
    pthread_sigmask(SIG_BLOCK, &block, old);
}

void restore_signals(const sigset_t& old) { pthread_sigmask(SIG_SETMASK, &old, nullptr); }

}  // namespace qv
