// SPDX-License-Identifier: MIT
// Audio input of the quelvane tool: opens a file, a descriptor (stdin) or a block of memory
// through libsndfile, raw s16le included, and reads interleaved frames as doubles in
// [-1, 1), or as 16-bit samples where the source holds no more than 16 bits. Files and
// pipes go through our own I/O callbacks: a pipe streams in constant memory (only its
// first 64 KiB are kept, for the header), except FLAC and Ogg, whose decoders seek and so
// are spooled to an unlinked temporary file in TMPDIR first. A WAV whose data size is 0
// (a recorder that never came back to fill it in) is read as a stream, to its end. The quantiser
// turns them into the engine's 16-bit samples: scaled by 32768, rounded and clipped, with TPDF
// dither from a fixed seed for sources deeper than 16 bits. read_all_16() is the whole input path
// in one call, for in-process users such as fuzzers.
#pragma once

#include <quelvane_host.h>
#include <quelvane_input.h>
#include <sndfile.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qv {

// What the command line says about the input: a forced container ("" = from the file)
// and, for raw input, its rate and channel count.
struct InputSpec {
    std::string type;
    int rate = 0;
    int channels = 0;
};

class AudioReader {
public:
    AudioReader() = default;
    ~AudioReader();
    AudioReader(const AudioReader&) = delete;
    AudioReader& operator=(const AudioReader&) = delete;

    // Each returns false with a one-phrase reason in *err.
    bool open_path(const std::string& path, const InputSpec& want, std::string* err);
    bool open_fd(int fd, const InputSpec& want, std::string* err);
    bool open_memory(const void* data, size_t size, const InputSpec& want, std::string* err);
    void close();

    int rate() const { return info_.samplerate; }
    int channels() const { return info_.channels; }
    // Frames the input will deliver, known before reading: a file's, or what the header
    // of a pipe declares; -1 when unknown (raw or streamed WAV on a pipe).
    int64_t frames() const { return known_length_ ? static_cast<int64_t>(info_.frames) : -1; }
    // After the last read: the frames the header declared but the stream did not hold
    // (0 when complete or unknown).
    int64_t missing_frames() const;
    // Bytes of a trailing partial frame, dropped: raw input's, or what the container's
    // data holds past its last whole frame (a pipe's known at its end).
    int64_t partial_frame_bytes() const;
    // n bytes of the source at offset (from where the audio file starts); fewer at its end.
    size_t read_at(uint64_t offset, void* buf, size_t n) const;
    bool spooled() const { return spooled_; }
    // True when the source holds more than 16 bits per sample (24/32-bit, float, lossy).
    bool deep() const { return deep_; }
    // True when samples arrive as floating point (float or double PCM, lossy codecs):
    // only these can be NaN, infinite or beyond full scale.
    bool float_samples() const { return float_; }
    bool is_raw() const { return (info_.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_RAW; }
    std::string format_name() const;

    // Reads up to n frames into buf (n * channels doubles). Returns the frames read, 0 at
    // the end, -1 on a decoding error (reason in *err).
    long read(double* buf, long n, std::string* err);
    // The same as 16-bit samples, for sources that are not deep(): no float round trip.
    long read16(int16_t* buf, long n, std::string* err);

private:
    bool finish_open(SNDFILE* f, const InputSpec& want, std::string* err);
    static bool prepare_info(const InputSpec& want, SF_INFO* info, std::string* err);
    bool open_file_fd(int fd, bool owned, const InputSpec& want, std::string* err);
    bool open_pipe(int fd, bool owned, const InputSpec& want, std::string* err);
    bool spool(int fd, std::string* err);
    void scan_header();
    bool check_declared_length(std::string* err);
    bool read_failed(long got, std::string* err);

    // The byte source behind libsndfile's callbacks.
    enum class Source { kNone, kFile, kPipe, kMemory } source_ = Source::kNone;
    int fd_ = -1;
    bool owns_fd_ = false;
    bool spooled_ = false;
    sf_count_t base_ = 0;              // a file's offset where the audio file starts
    sf_count_t file_len_ = 0;          // from base_
    std::vector<unsigned char> head_;  // a pipe's first bytes, header patched in place
    sf_count_t pos_ = 0;               // libsndfile's position
    sf_count_t consumed_ = 0;          // bytes taken from the pipe
    bool eof_ = false;
    bool opening_ = false;       // libsndfile is parsing the header
    bool streamed_wav_ = false;  // WAV data size 0 or 0xFFFFFFFF: no length declared
    uint32_t patch_at_ = 0;      // offset of a data size of 0 shown as 0xFFFFFFFF (0: none)
    int64_t declared_ = -1;      // frames a pipe's header declares
    qvh_input_info probe_{};     // a file's declared length against its size
    friend struct FdIo;

    SNDFILE* file_ = nullptr;
    SF_INFO info_{};
    int64_t read_frames_ = 0;  // frames delivered so far, for error messages
    bool deep_ = false;
    bool float_ = false;
    bool known_length_ = false;
    bool at_end_ = false;
    // Memory source for open_memory().
    const unsigned char* mem_ = nullptr;
    sf_count_t mem_size_ = 0;
    sf_count_t mem_pos_ = 0;
    friend struct MemIo;
};

// A RIFF WAVE image's data chunk: its size field's offset and value. False when the
// image is not a WAV or the data chunk is not within the first head_len bytes.
bool find_wav_data(const unsigned char* head, size_t head_len, uint32_t* size_offset,
                   uint32_t* size);

// Full-scale doubles to int16: x * 32768, rounded half away from zero, clipped to
// -32768..32767. With dither, a triangular value in (-1, 1) LSB is added before rounding;
// the generator starts from the same seed for every file, so runs repeat exactly. The
// arithmetic is the host layer's, which every front end shares.
class Quantizer {
public:
    static constexpr uint64_t kDefaultSeed = QVH_DITHER_SEED;
    explicit Quantizer(bool dither, uint64_t seed = kDefaultSeed) {
        qvh_dither_init(&d_, dither ? 1 : 0, seed);
    }
    int16_t operator()(double x) {
        int16_t y;
        qvh_f64_to_i16(&x, &y, 1, &d_, nullptr);
        return y;
    }
    // n samples at once, the generator carried on as sample by sample.
    void convert(const double* x, int16_t* y, size_t n) { qvh_f64_to_i16(x, y, n, &d_, nullptr); }
    bool dither() const { return d_.enabled != 0; }

private:
    qvh_dither d_;
};

// The whole input of one file as the engine sees it.
struct Audio16 {
    int rate = 0;
    int channels = 0;
    bool deep = false;
    std::vector<int16_t> samples;  // interleaved
};

// Opens and reads everything into 16-bit, dithering deep sources unless dither is false.
// Stops with an error past max_frames frames, so hostile input cannot exhaust memory.
bool read_all_16(const std::string& path, const InputSpec& want, bool dither, Audio16* out,
                 std::string* err, size_t max_frames = size_t{1} << 28);
bool read_all_16_memory(const void* data, size_t size, const InputSpec& want, bool dither,
                        Audio16* out, std::string* err, size_t max_frames = size_t{1} << 24);

// Container lookups by name ("wav", "flac", "raw", ...) for -t and output extensions.
// Returns the SF_FORMAT_* major type, or 0 when the name is unknown.
int container_from_name(const std::string& name);
// The encoding written under that name: SF_FORMAT_VORBIS (ogg), SF_FORMAT_OPUS (opus),
// SF_FORMAT_MPEG_LAYER_III (mp3), or 0 for 16-bit PCM.
int codec_from_name(const std::string& name);
std::string known_containers();

}  // namespace qv
