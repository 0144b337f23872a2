// SPDX-License-Identifier: MIT
// Safe output files and the signal cleanup. The handler touches only a static table of
// fixed-size paths and calls only async-signal-safe functions (unlink, kill, signal, raise).
#include "safe_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"

namespace qv {

namespace {

constexpr int kSlots = 16;
constexpr int kPathMax = 4096;
constexpr int kChildren = 64;

char g_paths[kSlots][kPathMax];
volatile sig_atomic_t g_used[kSlots];
volatile pid_t g_children[kChildren];
mode_t g_file_mode = 0644;

void on_signal(int sig) {
    for (int i = 0; i < kChildren; ++i) {
        if (g_children[i] > 0) kill(g_children[i], sig);
    }
    for (int i = 0; i < kSlots; ++i) {
        if (g_used[i]) unlink(g_paths[i]);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

int claim_slot(const std::string& path) {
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

void release_slot(int slot) {
    if (slot >= 0) g_used[slot] = 0;
}

}  // namespace

void install_cleanup_handlers() {
    mode_t mask = umask(0);
    umask(mask);
    g_file_mode = static_cast<mode_t>(0666 & ~mask);
    struct sigaction sa {};
    sa.sa_handler = on_signal;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP}) sigaction(sig, &sa, nullptr);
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

bool check_destination(const std::string& path, bool overwrite, dev_t input_dev,
                       ino_t input_ino, std::string* err) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
        if (errno == ENOENT) {
            // A dangling symlink would be replaced by our rename: treat it as existing.
            if (lstat(path.c_str(), &st) == 0 && !overwrite) {
                *err = "exists (use -y to replace it)";
                return false;
            }
            return true;
        }
        *err = std::strerror(errno);
        return false;
    }
    if (input_ino != 0 && st.st_dev == input_dev && st.st_ino == input_ino) {
        *err = "is the input file; choose another output";
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *err = "is a directory";
        return false;
    }
    if (!overwrite) {
        *err = "exists (use -y to replace it)";
        return false;
    }
    return true;
}

bool write_all(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

SafeFile::~SafeFile() { discard(); }

bool SafeFile::open(const std::string& path, bool overwrite, std::string* err) {
    discard();
    path_ = path;
    overwrite_ = overwrite;
    std::string tmpl = dir_of(path) + "/." + base_name(path) + ".quelvane-XXXXXX";
    if (tmpl.size() >= kPathMax) {
        *err = "path too long";
        return false;
    }
    // Claim the slot with the template first, so that a signal between mkstemp and the
    // registration cannot leave the file behind (the template name is updated in place).
    std::string buf = tmpl;
    int slot = claim_slot(tmpl);
    if (slot < 0) {
        *err = "too many open outputs";
        return false;
    }
    sigset_t block, old;
    sigemptyset(&block);
    sigaddset(&block, SIGINT);
    sigaddset(&block, SIGTERM);
    sigaddset(&block, SIGHUP);
    sigprocmask(SIG_BLOCK, &block, &old);
    int fd = mkstemp(&buf[0]);
    if (fd >= 0) std::memcpy(g_paths[slot], buf.c_str(), buf.size() + 1);
    sigprocmask(SIG_SETMASK, &old, nullptr);
    if (fd < 0) {
        release_slot(slot);
        *err = std::string("cannot create a file in ") + dir_of(path) + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, g_file_mode);
    fd_ = fd;
    tmp_ = buf;
    slot_ = slot;
    return true;
}

bool SafeFile::commit(std::string* err) {
    if (fd_ < 0) {
        *err = "not open";
        return false;
    }
    bool ok = fsync(fd_) == 0;
    int e = errno;
    if (::close(fd_) != 0 && ok) {
        ok = false;
        e = errno;
    }
    fd_ = -1;
    if (!ok) {
        *err = std::string("cannot write: ") + std::strerror(e);
        discard();
        return false;
    }
    if (overwrite_) {
        if (rename(tmp_.c_str(), path_.c_str()) != 0) {
            *err = std::string("cannot rename into place: ") + std::strerror(errno);
            discard();
            return false;
        }
    } else if (link(tmp_.c_str(), path_.c_str()) == 0) {
        unlink(tmp_.c_str());
    } else if (errno == EEXIST) {
        *err = "exists (use -y to replace it)";
        discard();
        return false;
    } else {
        // File systems without hard links: check once more, then rename.
        struct stat st {};
        if (lstat(path_.c_str(), &st) == 0) {
            *err = "exists (use -y to replace it)";
            discard();
            return false;
        }
        if (rename(tmp_.c_str(), path_.c_str()) != 0) {
            *err = std::string("cannot rename into place: ") + std::strerror(errno);
            discard();
            return false;
        }
    }
    release_slot(slot_);
    slot_ = -1;
    tmp_.clear();
    return true;
}

void SafeFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) unlink(tmp_.c_str());
    tmp_.clear();
    release_slot(slot_);
    slot_ = -1;
}

}  // namespace qv
