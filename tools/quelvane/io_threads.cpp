// SPDX-License-Identifier: MIT
// The read-ahead and write-behind threads and their rings of blocks.
#include "io_threads.h"

#include <csignal>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

#include "cleanup.h"

namespace qv {

namespace {

// A thread with the cleanup signals blocked (it inherits the mask), or none when the
// system gives none: the caller then works on its own thread.
template <typename F>
bool start_thread(std::thread* t, F f) {
    sigset_t old;
    block_cleanup_signals(&old);
    bool ok = true;
    try {
        *t = std::thread(f);
    } catch (const std::system_error&) {
        ok = false;
    }
    restore_signals(old);
    return ok;
}

}  // namespace

ReadAhead::ReadAhead(AudioReader& r, size_t block_frames, int channels, bool thread,
                     BlockWatch watch)
    : reader_(r),
      block_frames_(block_frames),
      channels_(static_cast<size_t>(channels)),
      watch_(std::move(watch)) {
    // If no thread starts, thread_ stays unjoinable, which is what sends next() to read on the
    // caller's thread.
    if (thread) start_thread(&thread_, [this] { run(); });
}

// A read in progress is not interrupted: run() sees stop_ only when it next takes the lock, so the
// join can last as long as one fill().
ReadAhead::~ReadAhead() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

// Loops because read16 may return fewer frames than asked. With 1024-frame blocks, reads of 600,
// 300 and 0 give a block of 900 and set at_end_; the next call returns 0 without touching the
// reader.
long ReadAhead::fill(std::vector<int16_t>* slot, std::string* err) {
    slot->resize(block_frames_ * channels_);
    int16_t* block = slot->data();
    size_t have = 0;
    while (have < block_frames_ && !at_end_) {
        const long got =
            reader_.read16(block + have * channels_, static_cast<long>(block_frames_ - have), err);
        if (got < 0) return -1;
        if (got == 0) at_end_ = true;
        have += static_cast<size_t>(got);
    }
    if (have > 0 && watch_) {
        // An exception leaving run() would end the whole program, so running out of memory in the
        // watch becomes an ordinary read error.
        try {
            watch_(block, have);
        } catch (const std::bad_alloc&) {
            *err = "out of memory";
            return -1;
        }
    }
    return static_cast<long>(have);
}

void ReadAhead::run() {
    for (;;) {
        std::unique_lock<std::mutex> lock(m_);
        // Both counters only grow, and the remainder by kSlots picks the slot. With filled_ 4 and
        // taken_ 2, blocks 2 and 3 sit in slots 2 and 0, and the next goes into slot 1.
        cv_.wait(lock, [this] { return stop_ || filled_ - taken_ < kSlots; });
        if (stop_) return;
        const size_t i = filled_ % kSlots;
        // The read needs no lock: next() does not touch this slot until filled_ counts it.
        lock.unlock();
        std::string err;
        const long n = fill(&slots_[i], &err);
        lock.lock();
        got_[i] = n;
        errors_[i] = err;
        ++filled_;
        cv_.notify_all();
        // The end or error is itself queued, as a block with a count of 0 or -1, so next() meets
        // it after the good blocks.
        if (n <= 0) return;
    }
}

long ReadAhead::next(std::vector<int16_t>** block, std::string* err) {
    if (!thread_.joinable()) {
        *block = &slots_[0];
        return fill(&slots_[0], err);
    }
    std::unique_lock<std::mutex> lock(m_);
    if (holding_) {
        // The block handed out last is free again.
        holding_ = false;
        // Counted here, not when the block was handed out, so that run() cannot refill a slot the
        // caller still uses.
        ++taken_;
        cv_.notify_all();
    }
    // After the end or an error the reader has stopped: there is no other block.
    if (over_) return 0;
    cv_.wait(lock, [this] { return filled_ > taken_; });
    const size_t i = taken_ % kSlots;
    holding_ = true;
    *block = &slots_[i];
    // An error is returned once; later calls give 0.
    over_ = got_[i] <= 0;
    if (got_[i] < 0) *err = errors_[i];
    return got_[i];
}

WriteBehind::WriteBehind(std::unique_ptr<AudioWriter> inner, int channels, bool thread)
    : inner_(std::move(inner)), channels_(static_cast<size_t>(channels)) {
    if (thread) start_thread(&thread_, [this] { run(); });
}

WriteBehind::~WriteBehind() {
    {
        std::lock_guard<std::mutex> g(m_);
        // Set before stop_, so that run() counts off the blocks still queued without writing them.
        drop_ = true;
    }
    stop();
}

void WriteBehind::stop() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> g(m_);
        stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
}

void WriteBehind::run() {
    std::string err;
    for (;;) {
        std::unique_lock<std::mutex> lock(m_);
        cv_.wait(lock, [this] { return stop_ || queued_ > written_; });
        if (queued_ == written_) return;  // stopped, and everything written
        const size_t i = written_ % kSlots;
        const bool skip = failed_ || drop_, watched = watched_[i];
        lock.unlock();
        bool ok = true;
        if (!skip && watched) {
            try {
                watch_(slots_[i].data() + first_[i], frames_[i]);
            } catch (const std::bad_alloc&) {
                err = "out of memory";
                ok = false;
            }
        }
        // A block whose watch failed is not written. Skipped blocks leave ok true, so error_ keeps
        // the first failure's reason.
        ok = ok && (skip || inner_->write(slots_[i].data() + first_[i], frames_[i], &err));
        lock.lock();
        if (!ok) {
            failed_ = true;
            error_ = err;
        }
        // Failed and dropped blocks count too; otherwise flush() and wait_watched() would wait
        // forever.
        ++written_;
        cv_.notify_all();
    }
}

bool WriteBehind::take_slot(size_t* slot, std::string* err) {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return failed_ || queued_ - written_ < kSlots; });
    if (failed_) {
        *err = error_;
        return false;
    }
    // The slot is the caller's alone until it is queued.
    *slot = queued_ % kSlots;
    return true;
}

void WriteBehind::queue(bool watched) {
    {
        std::lock_guard<std::mutex> g(m_);
        watched_[queued_ % kSlots] = watched;
        ++queued_;
        // If the fifth block is watched this becomes 5, and wait_watched() returns once written_
        // reaches 5, even with later unwatched blocks pending.
        if (watched) watched_upto_ = queued_;
    }
    cv_.notify_all();
}

void WriteBehind::wait_watched() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return written_ >= watched_upto_; });
}

bool WriteBehind::write(const int16_t* samples, size_t frames, std::string* err) {
    if (!thread_.joinable()) return inner_->write(samples, frames, err);
    size_t i = 0;
    if (!take_slot(&i, err)) return false;
    slots_[i].assign(samples, samples + frames * channels_);
    first_[i] = 0;
    frames_[i] = frames;
    queue(false);
    return true;
}

bool WriteBehind::write_block(std::vector<int16_t>* block, size_t first, size_t frames,
                              std::string* err) {
    if (!thread_.joinable()) return inner_->write(block->data() + first, frames, err);
    return hand_over(block, first, frames, err, false);
}

bool WriteBehind::write_block_watched(std::vector<int16_t>* block, size_t first, size_t frames,
                                      std::string* err) {
    // Needs watching() to be true: unlike write_block(), this has no direct path, and only the
    // thread empties the ring.
    return hand_over(block, first, frames, err, true);
}

bool WriteBehind::hand_over(std::vector<int16_t>* block, size_t first, size_t frames,
                            std::string* err, bool watched) {
    size_t i = 0;
    if (!take_slot(&i, err)) return false;
    // The vector the caller gets back holds old samples or nothing, at whatever size it had, so it
    // must be resized before it is filled.
    std::swap(slots_[i], *block);
    first_[i] = first;
    frames_[i] = frames;
    queue(watched);
    return true;
}

bool WriteBehind::flush(std::string* err) {
    if (!thread_.joinable()) return inner_->flush(err);
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait(lock, [this] { return queued_ == written_; });
    // write() returns true once its block is queued, so a failure in the last blocks first shows
    // here.
    if (failed_) {
        *err = error_;
        return false;
    }
    return true;
}

bool WriteBehind::finish(std::string* err) {
    if (!flush(err)) return false;
    // Joined first, so that the inner writer is finished with no other thread using it. After a
    // failed flush() the destructor ends the thread.
    stop();
    return inner_->finish(err);
}

}  // namespace qv
