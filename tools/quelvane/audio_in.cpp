// SPDX-License-Identifier: MIT
// Audio input: libsndfile readers for paths, descriptors and memory, the container names
// the tool understands, and the quantiser that makes the engine's 16-bit samples.
#include "audio_in.h"

#include <cerrno>
#include <cmath>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "names.h"

namespace qv {

namespace {

struct Container {
    const char* name;
    int major;
};

// Names accepted by -t and recognised as output extensions.
const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV},   {"wave", SF_FORMAT_WAV},  {"flac", SF_FORMAT_FLAC},
    {"ogg", SF_FORMAT_OGG},   {"oga", SF_FORMAT_OGG},   {"aiff", SF_FORMAT_AIFF},
    {"aif", SF_FORMAT_AIFF},  {"aifc", SF_FORMAT_AIFF}, {"au", SF_FORMAT_AU},
    {"snd", SF_FORMAT_AU},    {"caf", SF_FORMAT_CAF},   {"w64", SF_FORMAT_W64},
    {"rf64", SF_FORMAT_RF64}, {"voc", SF_FORMAT_VOC},   {"raw", SF_FORMAT_RAW},
    {"pcm", SF_FORMAT_RAW},   {"s16", SF_FORMAT_RAW},   {"s16le", SF_FORMAT_RAW},
};

// Sub-formats that carry at most 16 bits: these reach the engine without dither, exactly.
bool is_shallow(int sub) {
    switch (sub) {
    case SF_FORMAT_PCM_S8:
    case SF_FORMAT_PCM_U8:
    case SF_FORMAT_PCM_16:
    case SF_FORMAT_ULAW:
    case SF_FORMAT_ALAW:
    case SF_FORMAT_IMA_ADPCM:
    case SF_FORMAT_MS_ADPCM:
    case SF_FORMAT_GSM610:
    case SF_FORMAT_VOX_ADPCM:
    case SF_FORMAT_NMS_ADPCM_16:
    case SF_FORMAT_NMS_ADPCM_24:
    case SF_FORMAT_NMS_ADPCM_32:
    case SF_FORMAT_G721_32:
    case SF_FORMAT_G723_24:
    case SF_FORMAT_G723_40:
    case SF_FORMAT_DWVW_12:
    case SF_FORMAT_DWVW_16:
    case SF_FORMAT_DPCM_8:
    case SF_FORMAT_DPCM_16:
    case SF_FORMAT_ALAC_16:
        return true;
    default:
        return false;
    }
}

// Integer sub-formats deeper than 16 bits: decoded values stay within full scale.
bool is_deep_integer(int sub) {
    switch (sub) {
    case SF_FORMAT_PCM_24:
    case SF_FORMAT_PCM_32:
    case SF_FORMAT_DWVW_24:
    case SF_FORMAT_DWVW_N:
    case SF_FORMAT_ALAC_20:
    case SF_FORMAT_ALAC_24:
    case SF_FORMAT_ALAC_32:
        return true;
    default:
        return false;
    }
}

}  // namespace

int container_from_name(const std::string& name) {
    const std::string lower = ascii_lower(name);
    for (const Container& c : kContainers) {
        if (lower == c.name) return c.major;
    }
    return 0;
}

std::string known_containers() {
    std::string s;
    for (const Container& c : kContainers) {
        if (!s.empty()) s += ", ";
        s += c.name;
    }
    return s;
}

// libsndfile virtual I/O over a block of memory, read-only.
struct MemIo {
    static sf_count_t length(void* user) { return static_cast<AudioReader*>(user)->mem_size_; }
    static sf_count_t seek(sf_count_t offset, int whence, void* user) {
        auto* r = static_cast<AudioReader*>(user);
        sf_count_t base = whence == SEEK_CUR ? r->mem_pos_ : whence == SEEK_END ? r->mem_size_ : 0;
        sf_count_t pos = base + offset;
        if (pos < 0 || pos > r->mem_size_) return -1;
        r->mem_pos_ = pos;
        return pos;
    }
    static sf_count_t read(void* ptr, sf_count_t count, void* user) {
        auto* r = static_cast<AudioReader*>(user);
        sf_count_t left = r->mem_size_ - r->mem_pos_;
        if (count > left) count = left;
        if (count <= 0) return 0;
        std::memcpy(ptr, r->mem_ + r->mem_pos_, static_cast<size_t>(count));
        r->mem_pos_ += count;
        return count;
    }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t tell(void* user) { return static_cast<AudioReader*>(user)->mem_pos_; }
};

AudioReader::~AudioReader() { close(); }

void AudioReader::close() {
    if (file_) sf_close(file_);
    file_ = nullptr;
}

bool AudioReader::prepare_info(const InputSpec& want, SF_INFO* info, std::string* err) {
    *info = SF_INFO{};
    if (want.type.empty()) return true;
    int major = container_from_name(want.type);
    if (major == 0) {
        *err = "unknown type '" + want.type + "' (known: " + known_containers() + ")";
        return false;
    }
    if (major != SF_FORMAT_RAW) return true;  // other containers describe themselves
    if (want.rate <= 0) {
        *err = "raw input needs its sample rate (-r)";
        return false;
    }
    info->samplerate = want.rate;
    info->channels = want.channels > 0 ? want.channels : 2;
    info->format = SF_FORMAT_RAW | SF_FORMAT_PCM_16 | SF_ENDIAN_LITTLE;
    return true;
}

bool AudioReader::finish_open(SNDFILE* f, const InputSpec& want, std::string* err) {
    if (!f) {
        *err = sf_strerror(nullptr);
        return false;
    }
    file_ = f;
    int major = info_.format & SF_FORMAT_TYPEMASK;
    if (!want.type.empty() && container_from_name(want.type) != SF_FORMAT_RAW &&
        container_from_name(want.type) != major) {
        // A forced container must match what libsndfile found, or we would misreport it.
        *err = "is not a " + want.type + " file";
        close();
        return false;
    }
    if (info_.channels < 1 || info_.samplerate < 1) {
        *err = "has no channels or no sample rate";
        close();
        return false;
    }
    deep_ = !is_shallow(info_.format & SF_FORMAT_SUBMASK);
    float_ = deep_ && !is_deep_integer(info_.format & SF_FORMAT_SUBMASK);
    read_frames_ = 0;
    // Integer data read as double comes out divided by 2^(bits-1): x * 32768 is exact.
    sf_command(file_, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
    known_length_ = info_.seekable != 0 && info_.frames >= 0 && info_.frames < SF_COUNT_MAX;
    if (known_length_ && info_.frames == 0) {
        *err = "holds no audio frames";
        close();
        return false;
    }
    return true;
}

namespace {
uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
}  // namespace

bool check_wav_length(const unsigned char* head, size_t head_len, uint64_t file_size,
                      std::string* err) {
    if (head_len < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return true;
    // Walk the chunks up to "data"; chunk bodies are padded to even sizes.
    uint64_t at = 12;
    while (at + 8 <= head_len) {
        const uint32_t size = le32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            const uint64_t available = file_size - (at + 8);
            if (size != 0 && size != 0xFFFFFFFFu && size > available) {
                *err = "is truncated: its data chunk declares " + std::to_string(size) +
                       " bytes but the file holds " + std::to_string(available);
                return false;
            }
            return true;
        }
        at += 8 + uint64_t{size} + (size & 1u);
    }
    return true;
}

bool AudioReader::open_path(const std::string& path, const InputSpec& want, std::string* err) {
    close();
    if (!prepare_info(want, &info_, err)) return false;
    // Open the descriptor ourselves: a directory or a FIFO must fail clearly, not hang.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *err = std::strerror(errno);
        return false;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *err = S_ISDIR(st.st_mode) ? "is a directory" : std::strerror(errno);
        ::close(fd);
        return false;
    }
    if (S_ISREG(st.st_mode) && want.type.empty()) {
        unsigned char head[4096];
        const ssize_t n = ::pread(fd, head, sizeof head, 0);
        if (n > 0 && !check_wav_length(head, static_cast<size_t>(n),
                                       static_cast<uint64_t>(st.st_size), err)) {
            ::close(fd);
            return false;
        }
    }
    SNDFILE* f = sf_open_fd(fd, SFM_READ, &info_, SF_TRUE);
    if (!f) {
        *err = sf_strerror(nullptr);
        return false;  // libsndfile closed fd
    }
    return finish_open(f, want, err);
}

bool AudioReader::open_fd(int fd, const InputSpec& want, std::string* err) {
    close();
    if (!prepare_info(want, &info_, err)) return false;
    return finish_open(sf_open_fd(fd, SFM_READ, &info_, SF_FALSE), want, err);
}

bool AudioReader::open_memory(const void* data, size_t size, const InputSpec& want,
                              std::string* err) {
    close();
    if (!prepare_info(want, &info_, err)) return false;
    if (want.type.empty() &&
        !check_wav_length(static_cast<const unsigned char*>(data), size, size, err)) {
        return false;
    }
    mem_ = static_cast<const unsigned char*>(data);
    mem_size_ = static_cast<sf_count_t>(size);
    mem_pos_ = 0;
    static SF_VIRTUAL_IO io = {MemIo::length, MemIo::seek, MemIo::read, MemIo::write,
                               MemIo::tell};
    return finish_open(sf_open_virtual(&io, SFM_READ, &info_, this), want, err);
}

std::string AudioReader::format_name() const {
    SF_FORMAT_INFO fi{};
    std::string s;
    fi.format = info_.format & SF_FORMAT_TYPEMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) s = fi.name;
    fi = SF_FORMAT_INFO{};
    fi.format = info_.format & SF_FORMAT_SUBMASK;
    if (sf_command(nullptr, SFC_GET_FORMAT_INFO, &fi, sizeof fi) == 0 && fi.name) {
        s += s.empty() ? "" : ", ";
        s += fi.name;
    }
    return s;
}

long AudioReader::read(double* buf, long n, std::string* err) {
    if (!file_) {
        *err = "not open";
        return -1;
    }
    sf_count_t got = sf_readf_double(file_, buf, n);
    if (got <= 0) {
        int e = sf_error(file_);
        if (e != SF_ERR_NO_ERROR) {
            *err = std::string("read failed: ") + sf_error_number(e);
            return -1;
        }
        return 0;
    }
    // A NaN or an infinity has no 16-bit value: refuse the file rather than guess one.
    // Integer sources cannot hold either, so only floating-point ones are scanned.
    if (!float_) {
        read_frames_ += got;
        return static_cast<long>(got);
    }
    const size_t values = static_cast<size_t>(got) * static_cast<size_t>(info_.channels);
    for (size_t i = 0; i < values; ++i) {
        if (!std::isfinite(buf[i])) {
            const int64_t frame = read_frames_ + static_cast<int64_t>(i) / info_.channels;
            *err = std::string("has a ") + (std::isnan(buf[i]) ? "NaN" : "infinite") +
                   " sample at frame " + std::to_string(frame);
            return -1;
        }
    }
    read_frames_ += got;
    return static_cast<long>(got);
}



namespace {

bool read_everything(AudioReader& r, bool dither, Audio16* out, std::string* err,
                     size_t max_frames) {
    out->rate = r.rate();
    out->channels = r.channels();
    out->deep = r.deep();
    out->samples.clear();
    Quantizer q(dither && r.deep());
    const long chunk = 4096;
    std::vector<double> buf(static_cast<size_t>(chunk) * static_cast<size_t>(r.channels()));
    size_t frames = 0;
    for (;;) {
        long got = r.read(buf.data(), chunk, err);
        if (got < 0) return false;
        if (got == 0) break;
        frames += static_cast<size_t>(got);
        if (frames > max_frames) {
            *err = "longer than " + std::to_string(max_frames) + " frames";
            return false;
        }
        size_t n = static_cast<size_t>(got) * static_cast<size_t>(r.channels());
        for (size_t i = 0; i < n; ++i) out->samples.push_back(q(buf[i]));
    }
    if (frames == 0) {
        *err = "holds no audio frames";
        return false;
    }
    return true;
}

}  // namespace

bool read_all_16(const std::string& path, const InputSpec& want, bool dither, Audio16* out,
                 std::string* err, size_t max_frames) {
    AudioReader r;
    if (!r.open_path(path, want, err)) return false;
    return read_everything(r, dither, out, err, max_frames);
}

bool read_all_16_memory(const void* data, size_t size, const InputSpec& want, bool dither,
                        Audio16* out, std::string* err, size_t max_frames) {
    AudioReader r;
    if (!r.open_memory(data, size, want, err)) return false;
    return read_everything(r, dither, out, err, max_frames);
}

}  // namespace qv
