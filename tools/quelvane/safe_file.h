// SPDX-License-Identifier: MIT
// Files the tool writes, written safely: a temporary file in the destination's folder,
// renamed into place only on success (or linked, so an output that appeared meanwhile is
// not replaced without -y). Every live temporary file is listed in the table of
// signals.h, whose handlers remove it, so an interrupted run leaves nothing behind.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv {

// Checks a destination before any work: not the input (same device and inode, so links
// and other spellings are caught), not a directory, and not existing unless overwrite.
// input_dev/ino may be 0 when the input is a stream. Returns false with a reason.
bool check_destination(const std::string& path, bool overwrite, dev_t input_dev,
                       ino_t input_ino, std::string* err);

class SafeFile {
public:
    SafeFile() = default;
    ~SafeFile();  // discards an uncommitted file
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    bool open(const std::string& path, bool overwrite, std::string* err);
    int fd() const { return fd_; }
    // fsync, close and move into place. The descriptor must no longer be in use.
    bool commit(std::string* err);
    void discard();
    const std::string& path() const { return path_; }

private:
    std::string path_, tmp_;
    int fd_ = -1;
    int slot_ = -1;
    bool overwrite_ = false;
};

// write() all of it, retrying on EINTR and short writes.
bool write_all(int fd, const void* data, size_t size);

}  // namespace qv
