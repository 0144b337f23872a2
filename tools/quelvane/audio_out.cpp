// SPDX-License-Identifier: MIT
// Audio writers: libsndfile for files, a byte-exact little-endian writer for pipes.
#include "audio_out.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "audio_in.h"
#include "safe_file.h"
#include "wav_header.h"

namespace qv {

int container_for_path(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return container_from_name(path.substr(dot + 1));
}

int codec_for_path(const std::string& path) {
    size_t slash = path.rfind('/');
    size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return 0;
    return codec_from_name(path.substr(dot + 1));
}

int encoded_rate(int codec, int rate) {
    if (codec != SF_FORMAT_OPUS) return rate;
    switch (rate) {
    case 8000:
    case 12000:
    case 16000:
    case 24000:
    case 48000:
        return rate;
    default:
        return 48000;
    }
}

namespace {

// MP3's bit rates by MPEG version, which the sample rate decides (kbps).
struct Mp3Range {
    int low, high;
};
Mp3Range mp3_range(int rate) {
    if (rate >= 32000) return {32, 320};
    if (rate >= 16000) return {8, 160};
    return {8, 64};
}

// libsndfile sets an encoder's bit rate through a compression level 0..1. For MP3 at a
// constant bit rate the level picks high - level * (high - low) kbps, truncated; for Opus
// it picks (1 - level) * 250 + 6 kbps per channel. These invert both, with half a kbps
// of margin against the truncation.
bool set_bitrate(SNDFILE* f, int codec, double kbps, int rate, int channels, std::string* err) {
    double level;
    if (codec == SF_FORMAT_MPEG_LAYER_III) {
        const Mp3Range r = mp3_range(rate);
        if (kbps < r.low || kbps > r.high) {
            *err = "MP3 at " + std::to_string(rate) + " Hz takes --bitrate " +
                   std::to_string(r.low) + " to " + std::to_string(r.high) + " kbps";
            return false;
        }
        level = (r.high - kbps - 0.5) / (r.high - r.low);
    } else if (codec == SF_FORMAT_OPUS) {
        const double per_channel = kbps / channels;
        if (per_channel < 6 || per_channel > 256) {
            *err = "Opus takes --bitrate " + std::to_string(6 * channels) + " to " +
                   std::to_string(256 * channels) + " kbps for " + std::to_string(channels) +
                   (channels == 1 ? " channel" : " channels");
            return false;
        }
        level = 1.0 - (per_channel - 6.0 + 0.5) / 250.0;
    } else {
        *err = "--bitrate is for MP3 and Opus output";
        return false;
    }
    level = std::min(1.0, std::max(0.0, level));
    // MP3 takes the level only when a bit-rate mode follows it.
    int mode = SF_BITRATE_MODE_CONSTANT;
    if (!sf_command(f, SFC_SET_COMPRESSION_LEVEL, &level, sizeof level) ||
        (codec == SF_FORMAT_MPEG_LAYER_III &&
         !sf_command(f, SFC_SET_BITRATE_MODE, &mode, sizeof mode))) {
        *err = std::string("the encoder refused the bit rate: ") + sf_strerror(f);
        return false;
    }
    return true;
}

const char* codec_label(int codec) {
    switch (codec) {
    case SF_FORMAT_MPEG_LAYER_III:
        return "MP3 (8000 to 48000 Hz, 1 or 2 channels)";
    case SF_FORMAT_OPUS:
        return "Opus";
    case SF_FORMAT_VORBIS:
        return "Ogg Vorbis";
    default:
        return nullptr;
    }
}

// Audio bytes a container with 32-bit chunk sizes holds, its header and padding aside.
constexpr uint64_t k32BitLimit = 0xFFFFFFFFull - 4096;

// A stream written through libsndfile goes out in writes of at least this many bytes.
constexpr size_t kStreamChunk = size_t{64} << 10;

// Writeback is started for every completed stretch of this many bytes.
constexpr off_t kWritebackStep = off_t{8} << 20;

}  // namespace

const char* container_label(int major) {
    switch (major) {
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_AU:
        return "AU";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_RF64:
        return "RF64";
    default:
        return "this container";
    }
}

bool check_output_size(int major, int64_t frames, int channels, std::string* err) {
    if (major != SF_FORMAT_AIFF && major != SF_FORMAT_AU) return true;
    if (frames < 0) return true;  // checked while writing
    const uint64_t bytes = static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * 2u;
    if (bytes <= k32BitLimit) return true;
    *err = std::string("cannot hold ") + std::to_string(bytes) +
           " bytes of audio: " + container_label(major) +
           " sizes stop at 4 GiB (use .wav, which becomes RF64, or .w64, .caf, .flac)";
    return false;
}

SndfileWriter::~SndfileWriter() {
    if (file_) sf_close(file_);
}

bool SndfileWriter::open(int fd, int major, const Encoding& enc, int rate, int channels,
                         int64_t frames, std::string* err) {
    fd_ = fd;
    struct stat st {};
    regular_ = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    const uint64_t bytes =
        frames >= 0 ? static_cast<uint64_t>(frames) * static_cast<uint64_t>(channels) * 2u : 0;
    const bool downgrade = major == SF_FORMAT_WAV && frames < 0 && regular_;
    // RF64 carries 64-bit sizes; with the length unknown, libsndfile writes RF64 and
    // turns it back into a plain WAV at the end when it stayed small.
    if (major == SF_FORMAT_WAV && (frames < 0 ? regular_ : bytes > k32BitLimit))
        major = SF_FORMAT_RF64;
    if (!start(major, enc, rate, channels, err)) return false;
    if (downgrade) sf_command(file_, SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
    return true;
}

bool SndfileWriter::open_stream(int fd, int major, const Encoding& enc, int rate, int channels,
                                std::string* err) {
    fd_ = fd;
    virtual_ = true;
    return start(major, enc, rate, channels, err);
}

bool SndfileWriter::start(int major, const Encoding& enc, int rate, int channels,
                          std::string* err) {
    SF_INFO info{};
    info.samplerate = encoded_rate(enc.codec, rate);
    info.channels = channels;
    major_ = major;
    channels_ = channels;
    if (major == SF_FORMAT_AIFF || major == SF_FORMAT_AU) limit_bytes_ = k32BitLimit;
    const int sub = enc.codec                ? enc.codec
                    : major == SF_FORMAT_OGG ? SF_FORMAT_VORBIS
                                             : SF_FORMAT_PCM_16;
    info.format = major | sub | (major == SF_FORMAT_RAW ? SF_ENDIAN_LITTLE : 0);
    if (!sf_format_check(&info)) {
        const char* codec = codec_label(sub);
        *err = codec ? std::string(codec) + " cannot hold " + std::to_string(rate) + " Hz, " +
                           std::to_string(channels) + "-channel audio"
                     : "this container cannot hold 16-bit audio at this rate and channel count";
        return false;
    }
    if (info.samplerate != rate) {
        resampler_.reset(new Resampler(rate, info.samplerate, channels));
        if (!resampler_->ok()) {
            *err = resampler_->error();
            return false;
        }
    }
    if (virtual_) {
        static SF_VIRTUAL_IO io = {v_length, v_seek, v_read, v_write, v_tell};
        file_ = sf_open_virtual(&io, SFM_WRITE, &info, this);
    } else {
        file_ = sf_open_fd(fd_, SFM_WRITE, &info, SF_FALSE);
    }
    if (!file_) {
        *err = sf_strerror(nullptr);
        return false;
    }
    return enc.bitrate_kbps <= 0 ||
           set_bitrate(file_, enc.codec, enc.bitrate_kbps, info.samplerate, channels, err);
}

bool SndfileWriter::write_resampled(const std::vector<double>& x, std::string* err) {
    out_f_.assign(x.begin(), x.end());
    const auto n = static_cast<sf_count_t>(out_f_.size() / static_cast<size_t>(channels_));
    if (sf_writef_float(file_, out_f_.data(), n) != n || write_errno_ != 0) {
        *err = failure();
        return false;
    }
    return true;
}

sf_count_t SndfileWriter::v_length(void* self) {
    auto* w = static_cast<SndfileWriter*>(self);
    return w->sent_ + static_cast<sf_count_t>(w->held_.size());
}

sf_count_t SndfileWriter::v_seek(sf_count_t offset, int whence, void* self) {
    auto* w = static_cast<SndfileWriter*>(self);
    const sf_count_t base = whence == SEEK_CUR ? w->pos_ : whence == SEEK_END ? v_length(self) : 0;
    if (base + offset < 0) return -1;
    w->pos_ = base + offset;
    return w->pos_;
}

sf_count_t SndfileWriter::v_read(void*, sf_count_t, void*) { return 0; }

sf_count_t SndfileWriter::v_tell(void* self) { return static_cast<SndfileWriter*>(self)->pos_; }

sf_count_t SndfileWriter::v_write(const void* ptr, sf_count_t count, void* self) {
    auto* w = static_cast<SndfileWriter*>(self);
    const auto* p = static_cast<const unsigned char*>(ptr);
    int64_t at = w->pos_;
    const int64_t end = at + count;
    // Bytes already sent cannot be rewritten on a stream: the stream keeps what it had.
    if (at < w->sent_) {
        p += std::min(end, w->sent_) - at;
        at = std::min(end, w->sent_);
    }
    const int64_t length = v_length(self);
    if (end > length && at > length) w->held_.resize(static_cast<size_t>(at - w->sent_), 0);
    for (; at < end; ++at, ++p) {
        const size_t i = static_cast<size_t>(at - w->sent_);
        if (i < w->held_.size())
            w->held_[i] = *p;
        else
            w->held_.push_back(*p);
    }
    w->pos_ = end;
    // The headers go out with the first block of audio behind them, in one write.
    std::string ignored;
    if (w->held_.size() >= kStreamChunk && !w->send(0, &ignored)) return 0;
    return count;
}

bool SndfileWriter::send(size_t keep, std::string* err) {
    if (held_.size() <= keep) return true;
    const size_t n = held_.size() - keep;
    if (!write_all(fd_, held_.data(), n)) {
        write_errno_ = errno;
        *err = failure();
        return false;
    }
    held_.erase(held_.begin(), held_.begin() + static_cast<long>(n));
    sent_ += static_cast<int64_t>(n);
    return true;
}

std::string SndfileWriter::failure() const {
    return std::string("write failed: ") +
           (write_errno_ ? std::strerror(write_errno_) : sf_strerror(file_));
}

bool SndfileWriter::write(const int16_t* samples, size_t frames, std::string* err) {
    sf_count_t n = static_cast<sf_count_t>(frames);
    bytes_ += static_cast<uint64_t>(frames) * 2u * static_cast<uint64_t>(channels_);
    if (limit_bytes_ != 0 && bytes_ > limit_bytes_) {
        *err = std::string("more than 4 GiB of audio, which ") + container_label(major_) +
               " cannot hold (use .wav, which becomes RF64, or .w64, .caf, .flac)";
        return false;
    }
    if (resampler_) {
        in_.resize(frames * static_cast<size_t>(channels_));
        for (size_t i = 0; i < in_.size(); ++i) in_[i] = samples[i] / 32768.0;
        if (!resampler_->process(in_.data(), frames, &out_)) {
            *err = resampler_->error();
            return false;
        }
        if (!write_resampled(out_, err)) return false;
    } else if (major_ == SF_FORMAT_MPEG) {
        // libsndfile 1.2's 16-bit stereo MP3 path hands the encoder the wrong samples (noise
        // where the input is silent); its 32-bit path carries 16-bit values exactly.
        wide_.resize(frames * static_cast<size_t>(channels_));
        for (size_t i = 0; i < wide_.size(); ++i) wide_[i] = int32_t{samples[i]} * 65536;
        if (sf_writef_int(file_, wide_.data(), n) != n || write_errno_ != 0) {
            *err = failure();
            return false;
        }
    } else if (sf_writef_short(file_, samples, n) != n || write_errno_ != 0) {
        *err = failure();
        return false;
    }
    if (regular_) {
        // Start writing the finished stretch to disk now, without waiting for it, so the
        // fsync before the rename finds little left to do.
        const off_t at = ::lseek(fd_, 0, SEEK_CUR);
        if (at - flushed_ >= kWritebackStep) {
            ::sync_file_range(fd_, flushed_, at - flushed_, SYNC_FILE_RANGE_WRITE);
            flushed_ = at;
        }
    }
    return true;
}

bool SndfileWriter::finish(std::string* err) {
    if (resampler_) {
        if (!resampler_->flush(&out_)) {
            *err = resampler_->error();
            return false;
        }
        if (!write_resampled(out_, err)) return false;
    }
    int e = sf_close(file_);
    file_ = nullptr;
    if (write_errno_ != 0) {
        *err = failure();
        return false;
    }
    if (e != 0) {
        *err = std::string("write failed: ") + sf_error_number(e);
        return false;
    }
    return !virtual_ || send(0, err);
}

StreamWriter::StreamWriter(int fd, bool wav, int rate, int channels, int64_t frames)
    : fd_(fd), wav_(wav), rate_(rate), channels_(channels), frames_(frames) {}

// The WAV header goes out in the same write() as the first block of samples: a reader of
// the pipe whose first read returned the header alone would find no audio behind it and,
// seeking back on a pipe, give up (sox: "RIFF header not found").
void StreamWriter::put_header() {
    header_done_ = true;
    if (!wav_) return;
    unsigned char h[kWavHeaderBytes];
    uint32_t block = static_cast<uint32_t>(channels_) * 2u;
    uint64_t data = frames_ >= 0 ? static_cast<uint64_t>(frames_) * block : 0;
    bool fits = frames_ >= 0 && data <= 0xFFFFFFFFull - 36u;
    uint32_t data32 = fits ? static_cast<uint32_t>(data) : 0xFFFFFFFFu;
    uint32_t riff32 = fits ? static_cast<uint32_t>(data + 36u) : 0xFFFFFFFFu;
    pcm16_wav_header(h, static_cast<uint32_t>(rate_), static_cast<uint32_t>(channels_), riff32,
                     data32);
    bytes_.assign(h, h + sizeof h);
}

bool StreamWriter::write(const int16_t* samples, size_t frames, std::string* err) {
    bytes_.clear();
    if (!header_done_) put_header();
    const size_t n = frames * static_cast<size_t>(channels_);
    const size_t at = bytes_.size();
    bytes_.resize(at + 2 * n);
    for (size_t i = 0; i < n; ++i) {
        uint16_t u = static_cast<uint16_t>(samples[i]);
        bytes_[at + 2 * i] = static_cast<unsigned char>(u & 0xFFu);
        bytes_[at + 2 * i + 1] = static_cast<unsigned char>(u >> 8);
    }
    if (!bytes_.empty() && !write_all(fd_, bytes_.data(), bytes_.size())) {
        *err = std::string("write failed: ") + std::strerror(errno);
        return false;
    }
    return true;
}

// A stream that ended before any sample was written still gets its header.
bool StreamWriter::finish(std::string* err) { return header_done_ || write(nullptr, 0, err); }

}  // namespace qv
