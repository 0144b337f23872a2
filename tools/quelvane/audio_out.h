// SPDX-License-Identifier: MIT
// Audio output of the quelvane tool, 16-bit (MP3, Opus and Vorbis encode the 16-bit
// samples): libsndfile for files (the container named by the extension), and a plain writer for
// pipes that emits raw s16le or WAV. A WAV header on a pipe carries the exact size when the length
// is known in advance, and the usual streaming sizes (0xFFFFFFFF) when it is not.
#pragma once

#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "resample.h"

namespace qv {

class AudioWriter {
public:
    virtual ~AudioWriter() = default;
    virtual bool write(const int16_t* samples, size_t frames, std::string* err) = 0;
    // frames frames from sample `first` of *block; a writer that writes later may take
    // the vector over and leave another in its place.
    virtual bool write_block(std::vector<int16_t>* block, size_t first, size_t frames,
                             std::string* err) {
        return write(block->data() + first, frames, err);
    }
    // Every write made (a writer that writes later makes them now); false with the reason
    // of a write that failed.
    virtual bool flush(std::string* /*err*/) { return true; }
    // Completes headers; the caller then commits the file.
    virtual bool finish(std::string* err) = 0;
};

// Output container for a path from its extension: SF_FORMAT_* major type, or 0.
int container_for_path(const std::string& path);
// The encoding its extension names (see codec_from_name), 0 for 16-bit PCM.
int codec_for_path(const std::string& path);

// How a lossy output is encoded (--bitrate).
struct Encoding {
    int codec = 0;            // SF_FORMAT_VORBIS, _OPUS, _MPEG_LAYER_III; 0: 16-bit PCM
    double bitrate_kbps = 0;  // MP3: constant bit rate; Opus: target; 0: the encoder's default
};

// Opus codes 8, 12, 16, 24 and 48 kHz only: the rate an output of that codec is written
// at (48 kHz for the other engine rates, converted on the way); any other codec keeps it.
int encoded_rate(int codec, int rate);

// "AIFF", "AU", ...: the container's name in a message.
const char* container_label(int major);

// Containers with 32-bit sizes (AIFF, AU, CAF is not one) cannot hold 4 GiB of audio:
// false with the reason when `frames` (known in advance, or -1) would not fit. A WAV
// that would not fit is written as RF64 instead, so it passes.
bool check_output_size(int major, int64_t frames, int channels, std::string* err);

class SndfileWriter : public AudioWriter {
public:
    ~SndfileWriter() override;
    // Writes to fd (not closed). major is the container, e.g. SF_FORMAT_FLAC; frames the
    // length when known in advance (-1: unknown). A WAV too long for 32-bit sizes, or
    // of unknown length, is written as RF64 that libsndfile turns back into a plain WAV
    // when it stays under 4 GiB.
    // enc names a lossy codec and its settings; an Opus output at a rate Opus does not
    // code is converted to 48 kHz with libsoxr as it is written.
    bool open(int fd, int major, const Encoding& enc, int rate, int channels, int64_t frames,
              std::string* err);
    // A stream that cannot go back (a pipe, a FIFO, a device) for FLAC and Ogg: the
    // encoder's bytes are gathered so that the first write carries audio, and a rewrite of
    // bytes already sent (FLAC's final STREAMINFO) is dropped instead of appended.
    bool open_stream(int fd, int major, const Encoding& enc, int rate, int channels,
                     std::string* err);
    bool write(const int16_t* samples, size_t frames, std::string* err) override;
    bool finish(std::string* err) override;

private:
    bool start(int major, const Encoding& enc, int rate, int channels, std::string* err);
    bool write_resampled(const std::vector<double>& x, std::string* err);
    bool send(size_t keep, std::string* err);  // writes out all but the last `keep` bytes
    static sf_count_t v_length(void* self);
    static sf_count_t v_seek(sf_count_t offset, int whence, void* self);
    static sf_count_t v_read(void* ptr, sf_count_t count, void* self);
    static sf_count_t v_write(const void* ptr, sf_count_t count, void* self);
    static sf_count_t v_tell(void* self);
    std::string failure() const;

    SNDFILE* file_ = nullptr;
    int fd_ = -1;
    // The stream's bytes: sent_ of them written out, held_ still here (a rewrite there
    // lands), pos_ where the encoder writes next.
    bool virtual_ = false;
    int64_t sent_ = 0, pos_ = 0;
    std::vector<unsigned char> held_;
    int write_errno_ = 0;
    bool regular_ = false;      // a file on disk: start its writeback while processing
    off_t flushed_ = 0;         // writeback started up to here
    uint64_t limit_bytes_ = 0;  // of audio, for 32-bit containers (0: none)
    uint64_t bytes_ = 0;
    int major_ = 0;
    int channels_ = 0;
    std::unique_ptr<Resampler> resampler_;  // Opus at a rate it does not code
    std::vector<double> in_, out_;
    std::vector<float> out_f_;
    std::vector<int32_t> wide_;  // MP3's samples, written through the 32-bit path
};

class StreamWriter : public AudioWriter {
public:
    // frames < 0: length unknown, streaming header. wav false: raw s16le.
    StreamWriter(int fd, bool wav, int rate, int channels, int64_t frames);
    bool write(const int16_t* samples, size_t frames, std::string* err) override;
    bool finish(std::string* err) override;

private:
    void put_header();  // into bytes_, which the first write() sends with its samples
    int fd_;
    bool wav_;
    int rate_, channels_;
    int64_t frames_;
    bool header_done_ = false;
    std::vector<unsigned char> bytes_;
};

}  // namespace qv
