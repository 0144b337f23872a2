// SPDX-License-Identifier: MIT
// Reading and writing beside the engine. ReadAhead reads the next blocks of 16-bit frames
// on a thread of its own while the engine runs on the block before; WriteBehind hands
// each block of output to a thread that writes it while the engine goes on. Each holds a
// fixed ring of a few blocks, so memory stays constant however long the stream.
//
// Both take a thread only where a read or a write always ends: a regular file. A pipe,
// a FIFO or a device is read and written on the caller's thread as before, so that a run
// that fails never waits on a peer that neither sends nor takes anything. The threads
// start with the cleanup signals blocked, so that the handlers run on the main thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio_in.h"
#include "audio_out.h"

namespace qv {

// What only reads the audio (its meters), called with each block in order on the thread
// that reads or writes it, so that it runs beside the engine.
using BlockWatch = std::function<void(const int16_t* block, size_t frames)>;

class ReadAhead {
public:
    // Blocks of block_frames frames from r; on a thread when `thread`. watch sees each
    // block once it is read, before it is handed out.
    ReadAhead(AudioReader& r, size_t block_frames, int channels, bool thread,
              BlockWatch watch = {});
    ~ReadAhead();
    ReadAhead(const ReadAhead&) = delete;
    ReadAhead& operator=(const ReadAhead&) = delete;
    // The next block, full but at the end of the stream: its frame count, 0 at the end,
    // -1 after a read error (the reason in *err). *block is the caller's until the next
    // call: to change in place, or to exchange with another vector (a writer's, so that
    // the samples are not copied); the reader sizes whatever vector it gets back.
    long next(std::vector<int16_t>** block, std::string* err);

private:
    static constexpr size_t kSlots = 3;
    long fill(std::vector<int16_t>* slot, std::string* err);
    void run();

    AudioReader& reader_;
    size_t block_frames_, channels_;
    BlockWatch watch_;
    bool at_end_ = false;  // the reader said end: never read again (a terminal would wait)
    std::vector<int16_t> slots_[kSlots];
    long got_[kSlots] = {};
    std::string errors_[kSlots];
    // Blocks filled and blocks given back; while holding_, the caller has block taken_.
    size_t filled_ = 0, taken_ = 0;
    bool holding_ = false, stop_ = false, over_ = false;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

class WriteBehind : public AudioWriter {
public:
    // Writes through inner, on a thread when `thread`.
    WriteBehind(std::unique_ptr<AudioWriter> inner, int channels, bool thread);
    // Writes not yet made are dropped: the output is abandoned.
    ~WriteBehind() override;
    bool write(const int16_t* samples, size_t frames, std::string* err) override;
    // The block is taken over without a copy: *block gets a free slot's vector in return.
    bool write_block(std::vector<int16_t>* block, size_t first, size_t frames,
                     std::string* err) override;
    // Every write made; false with the first failure's reason.
    bool flush(std::string* err) override;
    bool finish(std::string* err) override;

    // Where there is a thread (watching()): watch sees each block handed over by
    // write_block_watched on that thread, just before it is written (set before the
    // first write).
    void set_watch(BlockWatch watch) { watch_ = std::move(watch); }
    bool watching() const { return thread_.joinable() && static_cast<bool>(watch_); }
    bool write_block_watched(std::vector<int16_t>* block, size_t first, size_t frames,
                             std::string* err);
    // Until the watch has seen every block handed to it: then what it measures is the
    // caller's again.
    void wait_watched();

private:
    static constexpr size_t kSlots = 3;
    void run();
    void stop();
    // The next free slot, waited for; false after a failed write (the reason in *err).
    bool take_slot(size_t* slot, std::string* err);
    void queue(bool watched);  // the slot taken last, filled, goes to the thread
    bool hand_over(std::vector<int16_t>* block, size_t first, size_t frames, std::string* err,
                   bool watched);

    std::unique_ptr<AudioWriter> inner_;
    size_t channels_;
    std::vector<int16_t> slots_[kSlots];
    size_t first_[kSlots] = {}, frames_[kSlots] = {};
    bool watched_[kSlots] = {};
    size_t queued_ = 0, written_ = 0;  // blocks handed over, blocks written (or dropped)
    size_t watched_upto_ = 0;          // blocks handed over up to the last watched one
    BlockWatch watch_;
    bool failed_ = false, stop_ = false, drop_ = false;
    std::string error_;
    std::mutex m_;
    std::condition_variable cv_;
    std::thread thread_;
};

}  // namespace qv
