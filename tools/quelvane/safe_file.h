// SPDX-License-Identifier: MIT
// Files the tool writes, written safely: a temporary file in the destination's folder,
// renamed into place only on success (or linked, so an output that appeared meanwhile is
// not replaced without -y). Every live temporary file is listed in the table of
// cleanup.h, whose handlers remove it, so an interrupted run leaves nothing behind; and
// each holds a lock for as long as its run lives, so that a temporary left by a run that
// was killed outright (SIGKILL) is told from a live one and removed by the next run that
// writes the same output.
//
// A destination that is a FIFO or a character device (a terminal, /dev/null) is no file
// to replace: it is opened and written as a stream, and nothing is renamed over it.
#pragma once

#include <sys/types.h>

#include <string>

namespace qv {

// How long a FIFO named on the command line is given for the program at its other end
// to open it (input: to write, or close; output: to open it for reading).
constexpr int kFifoWaitMs = 10000;

// Checks a destination before any work: not the input (same device and inode, so links
// and other spellings are caught), not a directory or another kind of file that cannot
// be written as a stream, and not existing unless overwrite. input_dev/ino may be 0 when
// the input is a stream. Returns false with a reason.
bool check_destination(const std::string& path, bool overwrite, dev_t input_dev, ino_t input_ino,
                       std::string* err);

class SafeFile {
public:
    SafeFile() = default;
    ~SafeFile();  // discards an uncommitted file
    SafeFile(const SafeFile&) = delete;
    SafeFile& operator=(const SafeFile&) = delete;

    // A regular or new path: a temporary file beside it. A FIFO or character device
    // (only with overwrite): the device itself, opened for writing. The type is taken
    // from the file that is opened, so a path swapped meanwhile is never misjudged.
    bool open(const std::string& path, bool overwrite, std::string* err);
    int fd() const { return fd_; }
    // Written as a stream (a FIFO or a device): nothing to go back in, no rename.
    bool is_stream() const { return stream_; }
    // "a FIFO", "a terminal", "a character device": what a stream destination is.
    const char* stream_kind() const { return kind_; }
    // fsync, close and move into place (a stream: close). The descriptor must no longer
    // be in use.
    bool commit(std::string* err);
    void discard();
    const std::string& path() const { return path_; }

private:
    bool open_temporary(std::string* err);
    std::string path_, tmp_;
    int fd_ = -1;
    int lock_fd_ = -1;  // holds the temporary's lock until it has its final name
    int slot_ = -1;
    bool overwrite_ = false;
    bool stream_ = false;
    const char* kind_ = "";
};

// write() all of it, retrying on EINTR and short writes.
bool write_all(int fd, const void* data, size_t size);

}  // namespace qv
