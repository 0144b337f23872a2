// SPDX-License-Identifier: MIT
// Safe output files: a temporary file beside the destination, registered for the signal
// cleanup from the moment it exists, locked for the life of its run, moved into place
// only when complete; or, for a FIFO or a device, the destination itself as a stream.
#include "safe_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "cleanup.h"
#include "paths.h"

namespace qv {

namespace {

constexpr char kTempMark[] = ".quelvane-";
constexpr size_t kRandomChars = 6;
constexpr char kRandomAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

// The permissions a new file gets from open(2) under the current umask.
mode_t file_mode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// ".NAME.quelvane-" in NAME's folder, or ".quelvane-" where the long form would not fit
// the file system's name limit: a temporary name fits whenever NAME does. Six random
// characters follow.
std::string temp_prefix(const std::string& path) {
    const std::string dir = dir_of(path);
    const std::string base = base_name(path);
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    std::string name = "." + base + kTempMark;
    if (name.size() + kRandomChars > static_cast<size_t>(name_max)) name = kTempMark;
    return dir + "/" + name;
}

std::string random_chars() {
    unsigned char b[kRandomChars];
    if (getrandom(b, sizeof b, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof b)) {
        timespec t{};
        clock_gettime(CLOCK_MONOTONIC, &t);
        uint64_t x = static_cast<uint64_t>(t.tv_nsec) ^ (static_cast<uint64_t>(getpid()) << 32);
        for (unsigned char& c : b) {
            x = x * 6364136223846793005ull + 1442695040888963407ull;
            c = static_cast<unsigned char>(x >> 56);
        }
    }
    std::string s;
    for (unsigned char c : b) s += kRandomAlphabet[c % (sizeof kRandomAlphabet - 1)];
    return s;
}

bool is_stream_type(mode_t m) { return S_ISFIFO(m) || S_ISCHR(m); }

// What a file that is neither regular nor a stream is, for the refusal.
std::string refusal(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return "is a directory";
    const char* kind = S_ISBLK(st.st_mode)    ? "a block device"
                       : S_ISSOCK(st.st_mode) ? "a socket"
                                              : "not a regular file";
    return std::string("is ") + kind + "; quelvane writes files, FIFOs and character devices";
}

// The descriptor of this process that path names through the fd links of /proc
// (/dev/stdout, /dev/fd/2, /proc/self/fd/1), or -1. Writing there is writing into that
// descriptor, whatever it is (a pipe, or a file stdout was redirected into); a rename
// would replace the link itself (/dev/stdout) with a file.
int own_descriptor(const std::string& path) {
    const std::string self = "/proc/self/fd/", mine = "/proc/" + std::to_string(getpid()) + "/fd/";
    std::string p = resolved_path(path);
    for (int hops = 0; hops < 40; ++hops) {
        for (const std::string& prefix : {self, mine}) {
            if (p.compare(0, prefix.size(), prefix) != 0) continue;
            const std::string n = p.substr(prefix.size());
            if (!n.empty() && n.size() < 8 &&
                n.find_first_not_of("0123456789") == std::string::npos)
                return std::stoi(n);
        }
        struct stat st {};
        if (lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return -1;
        char buf[4096];
        const ssize_t k = readlink(p.c_str(), buf, sizeof buf);
        if (k <= 0 || static_cast<size_t>(k) >= sizeof buf) return -1;
        const std::string target(buf, static_cast<size_t>(k));
        p = resolved_path(target[0] == '/' ? target : dir_of(p) + "/" + target);
    }
    return -1;
}

const char* stream_kind_of(int fd, mode_t m) {
    return S_ISFIFO(m)   ? "a FIFO"
           : S_ISCHR(m)  ? (isatty(fd) ? "a terminal" : "a character device")
           : S_ISSOCK(m) ? "a socket"
                         : "an open descriptor";
}

enum class Dest { kFile, kStream, kRefused };

// What the destination is, taken from what is opened: an O_PATH descriptor tells the type
// without opening a device, and a FIFO or character device is then opened for writing
// (no O_CREAT, no O_TRUNC) and checked to be that same file. kFile: absent or regular (a
// path that cannot be reached is left to the creation of the temporary file to report).
Dest open_destination(const std::string& path, int* fd_out, const char** kind, std::string* err) {
    const int own = own_descriptor(path);
    if (own >= 0) {
        struct stat st {};
        const int fd = fstat(own, &st) == 0 ? fcntl(own, F_DUPFD_CLOEXEC, 3) : -1;
        if (fd < 0) {
            *err = std::string("cannot write: ") + std::strerror(errno);
            return Dest::kRefused;
        }
        *kind = stream_kind_of(fd, st.st_mode);
        *fd_out = fd;
        return Dest::kStream;
    }
    const int probe = ::open(path.c_str(), O_PATH | O_CLOEXEC);
    if (probe < 0) return Dest::kFile;
    struct stat st {};
    const bool known = fstat(probe, &st) == 0;
    ::close(probe);
    if (!known || S_ISREG(st.st_mode)) return Dest::kFile;
    if (!is_stream_type(st.st_mode)) {
        *err = refusal(st);
        return Dest::kRefused;
    }
    for (int waited = 0;;) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd >= 0) {
            struct stat now {};
            if (fstat(fd, &now) != 0 || now.st_dev != st.st_dev || now.st_ino != st.st_ino) {
                ::close(fd);
                *err = "was replaced while it was being opened";
                return Dest::kRefused;
            }
            fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
            *kind = stream_kind_of(fd, st.st_mode);
            *fd_out = fd;
            return Dest::kStream;
        }
        if (errno == EINTR) continue;
        // A FIFO that nothing reads yet: its reader may still be starting.
        if (errno == ENXIO && S_ISFIFO(st.st_mode) && waited < kFifoWaitMs) {
            usleep(10000);
            waited += 10;
            continue;
        }
        if (errno == ENXIO && S_ISFIFO(st.st_mode))
            *err = "is a FIFO that no program opened for reading within " +
                   std::to_string(kFifoWaitMs / 1000) + " s";
        else
            *err = std::string("cannot write: ") + std::strerror(errno);
        return Dest::kRefused;
    }
}

// Removes the temporary files of this output that runs killed outright left behind. Only
// a file that is unmistakably one: named exactly as this output's temporaries are (the
// short form names no output and is never touched), a regular file of this user with one
// link (no symbolic link followed), fully created (a temporary gets its mode only once it
// is locked), and not locked (its run holds the lock until the file has its final name,
// and the system lets go of it when the run dies, however it dies).
void remove_stale_temporaries(const std::string& path) {
    const std::string dir = dir_of(path);
    const std::string prefix = "." + base_name(path) + kTempMark;
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    const int dfd = dirfd(d);
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() != prefix.size() + kRandomChars || name.compare(0, prefix.size(), prefix))
            continue;
        if (name.find_first_not_of(kRandomAlphabet, prefix.size()) != std::string::npos) continue;
        struct stat st {};
        if (fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode) ||
            st.st_uid != geteuid() || st.st_nlink != 1 || (st.st_mode & 07777) == 0)
            continue;
        const int fd = openat(dfd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat now {};
        if (flock(fd, LOCK_EX | LOCK_NB) == 0 && fstat(fd, &now) == 0 && now.st_dev == st.st_dev &&
            now.st_ino == st.st_ino && (now.st_mode & 07777) != 0)
            unlinkat(dfd, name.c_str(), 0);
        ::close(fd);
    }
    closedir(d);
}

}  // namespace

bool check_destination(const std::string& path, bool overwrite, dev_t input_dev, ino_t input_ino,
                       std::string* err) {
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
    if (!S_ISREG(st.st_mode) && !is_stream_type(st.st_mode)) {
        *err = refusal(st);
        return false;
    }
    if (!overwrite) {
        *err = S_ISREG(st.st_mode) ? "exists (use -y to replace it)"
                                   : "exists (use -y to write into it)";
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
    int fd = -1;
    switch (open_destination(path, &fd, &kind_, err)) {
    case Dest::kRefused:
        return false;
    case Dest::kStream:
        if (!overwrite) {
            ::close(fd);
            *err = "exists (use -y to write into it)";
            return false;
        }
        fd_ = fd;
        stream_ = true;
        return true;
    case Dest::kFile:
        break;
    }
    remove_stale_temporaries(path);
    return open_temporary(err);
}

bool SafeFile::open_temporary(std::string* err) {
    const std::string prefix = temp_prefix(path_);
    // Claim the slot first, so that a signal between the creation and the registration
    // cannot leave the file behind (the name is recorded once the file exists).
    sigset_t old;
    block_cleanup_signals(&old);
    int slot = claim_temp_slot(prefix + std::string(kRandomChars, 'X'));
    if (slot < 0) {
        restore_signals(old);
        *err = "path too long or too many open outputs";
        return false;
    }
    std::string name;
    int fd = -1;
    for (int tries = 0; tries < 100 && fd < 0; ++tries) {
        name = prefix + random_chars();
        // Mode 0 until locked: another run's search for stale temporaries passes it by.
        fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
        if (fd < 0 && errno != EEXIST) break;
    }
    const int create_errno = errno;
    if (fd >= 0)
        rename_temp_slot(slot, name);
    else
        release_temp_slot(slot);
    restore_signals(old);
    if (fd < 0) {
        *err = std::string("cannot create a file in ") + dir_of(path_) + ": " +
               std::strerror(create_errno);
        return false;
    }
    fd_ = fd;
    tmp_ = name;
    slot_ = slot;
    // The lock lives on a second descriptor, so that it outlasts the close that reports
    // the last write errors and covers the rename. Blocking: another run's check holds it
    // for an instant at most. A file system without locks leaves the file unlocked, and
    // then no other run can take it for a stale one either.
    flock(fd, LOCK_EX);
    lock_fd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    fchmod(fd, file_mode());
    return true;
}

bool SafeFile::commit(std::string* err) {
    if (fd_ < 0) {
        *err = "not open";
        return false;
    }
    bool ok = stream_ || fsync(fd_) == 0;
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
    if (stream_) {
        stream_ = false;
        return true;
    }
    // What was a regular file or nothing when the run began must not have become a FIFO
    // or a device since: a rename would replace it.
    struct stat st {};
    if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        *err = "is no longer a regular file; not replaced";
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
    release_temp_slot(slot_);
    slot_ = -1;
    tmp_.clear();
    discard();  // lets go of the lock
    return true;
}

void SafeFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) unlink(tmp_.c_str());
    tmp_.clear();
    release_temp_slot(slot_);
    slot_ = -1;
    if (lock_fd_ >= 0) ::close(lock_fd_);
    lock_fd_ = -1;
    stream_ = false;
}

}  // namespace qv
