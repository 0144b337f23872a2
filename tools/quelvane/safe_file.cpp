// SPDX-License-Identifier: MIT
// Safe output files: a temporary file beside the destination, registered for the signal
// cleanup from the moment it exists, moved into place only when complete.
#include "safe_file.h"

#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "paths.h"
#include "signals.h"

namespace qv {

namespace {

// The permissions a new file gets from open(2) under the current umask; mkstemp's are 0600.
mode_t file_mode() {
    static const mode_t mode = [] {
        mode_t mask = umask(0);
        umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

// ".NAME.quelvane-XXXXXX" in NAME's folder, or ".quelvane-XXXXXX" where the long form
// would not fit the file system's name limit: a temporary name fits whenever NAME does.
std::string temp_template(const std::string& path) {
    const std::string dir = dir_of(path);
    const std::string base = base_name(path);
    long name_max = pathconf(dir.c_str(), _PC_NAME_MAX);
    if (name_max <= 0) name_max = 255;
    const std::string suffix = ".quelvane-XXXXXX";
    std::string name = "." + base + suffix;
    if (name.size() > static_cast<size_t>(name_max)) name = suffix;
    return dir + "/" + name;
}

}  // namespace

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
    std::string buf = temp_template(path);
    // Claim the slot with the template first, so that a signal between mkstemp and the
    // registration cannot leave the file behind (the template name is updated in place).
    int slot = claim_temp_slot(buf);
    if (slot < 0) {
        *err = "path too long or too many open outputs";
        return false;
    }
    sigset_t old;
    block_cleanup_signals(&old);
    int fd = mkostemp(&buf[0], O_CLOEXEC);
    if (fd >= 0) rename_temp_slot(slot, buf);
    restore_signals(old);
    if (fd < 0) {
        release_temp_slot(slot);
        *err = std::string("cannot create a file in ") + dir_of(path) + ": " + std::strerror(errno);
        return false;
    }
    fchmod(fd, file_mode());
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
    release_temp_slot(slot_);
    slot_ = -1;
    tmp_.clear();
    return true;
}

void SafeFile::discard() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    if (!tmp_.empty()) unlink(tmp_.c_str());
    tmp_.clear();
    release_temp_slot(slot_);
    slot_ = -1;
}

}  // namespace qv
