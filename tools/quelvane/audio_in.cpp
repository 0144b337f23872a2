// SPDX-License-Identifier: MIT
// Audio input: libsndfile readers for paths, descriptors and memory, the container names
// the tool understands, and the quantiser that makes the engine's 16-bit samples.
#include "audio_in.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "text.h"

namespace qv {

namespace {

struct Container {
    const char* name;
    int major;
    int codec;  // the encoding written under this name; 0: 16-bit PCM
};

// Names accepted by -t and recognised as output extensions.
const Container kContainers[] = {
    {"wav", SF_FORMAT_WAV, 0},
    {"wave", SF_FORMAT_WAV, 0},
    {"flac", SF_FORMAT_FLAC, 0},
    {"ogg", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"oga", SF_FORMAT_OGG, SF_FORMAT_VORBIS},
    {"opus", SF_FORMAT_OGG, SF_FORMAT_OPUS},
    {"mp3", SF_FORMAT_MPEG, SF_FORMAT_MPEG_LAYER_III},
    {"aiff", SF_FORMAT_AIFF, 0},
    {"aif", SF_FORMAT_AIFF, 0},
    {"aifc", SF_FORMAT_AIFF, 0},
    {"au", SF_FORMAT_AU, 0},
    {"snd", SF_FORMAT_AU, 0},
    {"caf", SF_FORMAT_CAF, 0},
    {"w64", SF_FORMAT_W64, 0},
    {"rf64", SF_FORMAT_RF64, 0},
    {"voc", SF_FORMAT_VOC, 0},
    {"raw", SF_FORMAT_RAW, 0},
    {"pcm", SF_FORMAT_RAW, 0},
    {"s16", SF_FORMAT_RAW, 0},
    {"s16le", SF_FORMAT_RAW, 0},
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

int codec_from_name(const std::string& name) {
    const std::string lower = ascii_lower(name);
    for (const Container& c : kContainers) {
        if (lower == c.name) return c.codec;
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
    if (owns_fd_ && fd_ >= 0) ::close(fd_);
    fd_ = -1;
    owns_fd_ = false;
    source_ = Source::kNone;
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
    known_length_ = false;  // each source settles it
    at_end_ = false;
    return true;
}

namespace {

uint32_t le32(const unsigned char* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}
uint32_t be32(const unsigned char* p) {
    return uint32_t{p[3]} | uint32_t{p[2]} << 8 | uint32_t{p[1]} << 16 | uint32_t{p[0]} << 24;
}

// A pipe keeps its first bytes so that the header parser may seek back within them.
constexpr size_t kHeadKeep = 65536;

bool write_fully(int fd, const unsigned char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

}  // namespace

bool find_wav_data(const unsigned char* head, size_t head_len, uint32_t* size_offset,
                   uint32_t* size) {
    if (head_len < 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
        return false;
    // Walk the chunks up to "data"; chunk bodies are padded to even sizes.
    uint64_t at = 12;
    while (at + 8 <= head_len) {
        const uint32_t sz = le32(head + at + 4);
        if (std::memcmp(head + at, "data", 4) == 0) {
            *size_offset = static_cast<uint32_t>(at + 4);
            *size = sz;
            return true;
        }
        at += 8 + uint64_t{sz} + (sz & 1u);
    }
    return false;
}

// libsndfile virtual I/O over a file descriptor: positioned reads of a regular file, or
// a pipe read forward with its first bytes kept.
struct FdIo {
    static AudioReader* of(void* u) { return static_cast<AudioReader*>(u); }
    static sf_count_t length(void* u) {
        AudioReader* r = of(u);
        // A pipe has no length: libsndfile then takes the header's sizes as written.
        if (r->source_ == AudioReader::Source::kPipe) return SF_COUNT_MAX / 4;
        return r->file_len_;
    }
    static sf_count_t seek(sf_count_t offset, int whence, void* u) {
        AudioReader* r = of(u);
        sf_count_t base = whence == SEEK_CUR ? r->pos_ : 0;
        if (whence == SEEK_END) {
            if (r->source_ == AudioReader::Source::kPipe) return -1;
            base = r->file_len_;
        }
        const sf_count_t pos = base + offset;
        if (pos < 0) return -1;
        // A pipe cannot go back past what it kept, and while the header is parsed it does
        // not go past the kept head at all (a chunk size can send the parser gigabytes on).
        if (r->source_ == AudioReader::Source::kPipe &&
            ((pos >= static_cast<sf_count_t>(r->head_.size()) && pos < r->consumed_) ||
             (r->opening_ && pos > static_cast<sf_count_t>(kHeadKeep))))
            return -1;
        r->pos_ = pos;
        return pos;
    }
    static sf_count_t tell(void* u) { return of(u)->pos_; }
    static sf_count_t write(const void*, sf_count_t, void*) { return 0; }
    static sf_count_t read(void* ptr, sf_count_t count, void* u) {
        AudioReader* r = of(u);
        auto* out = static_cast<unsigned char*>(ptr);
        return r->source_ == AudioReader::Source::kPipe ? read_pipe(r, out, count)
                                                        : read_file(r, out, count);
    }
    static sf_count_t read_file(AudioReader* r, unsigned char* out, sf_count_t count) {
        sf_count_t done = 0;
        while (done < count) {
            const ssize_t n = ::pread(r->fd_, out + done, static_cast<size_t>(count - done),
                                      static_cast<off_t>(r->base_ + r->pos_));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += n;
            r->pos_ += n;
        }
        // A data size of 0 is shown as the streaming marker (see scan_header).
        const sf_count_t start = r->pos_ - done;
        if (r->patch_at_ != 0) {
            for (sf_count_t i = 0; i < 4; ++i) {
                const sf_count_t at = r->patch_at_ + i - start;
                if (at >= 0 && at < done) out[at] = 0xFF;
            }
        }
        return done;
    }
    // Reads from the pipe into the kept head until it holds `want` bytes or the pipe ends.
    static void grow(AudioReader* r, size_t want) {
        while (r->head_.size() < want && !r->eof_) {
            const size_t have = r->head_.size();
            r->head_.resize(want);
            const ssize_t n = ::read(r->fd_, r->head_.data() + have, want - have);
            r->head_.resize(have + (n > 0 ? static_cast<size_t>(n) : 0));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) r->eof_ = true;
        }
        r->consumed_ = static_cast<sf_count_t>(r->head_.size());
    }
    static sf_count_t read_pipe(AudioReader* r, unsigned char* out, sf_count_t count) {
        sf_count_t done = 0;
        while (done < count) {
            const auto kept = static_cast<sf_count_t>(r->head_.size());
            if (r->consumed_ == kept && r->head_.size() < kHeadKeep) {
                grow(r,
                     static_cast<size_t>(std::min<sf_count_t>(r->pos_ + count - done, kHeadKeep)));
            }
            if (r->pos_ < static_cast<sf_count_t>(r->head_.size())) {
                const sf_count_t n =
                    std::min(count - done, static_cast<sf_count_t>(r->head_.size()) - r->pos_);
                std::memcpy(out + done, r->head_.data() + r->pos_, static_cast<size_t>(n));
                done += n;
                r->pos_ += n;
                continue;
            }
            // While the header is parsed, libsndfile looks past the end of the data for
            // more chunks and then seeks back: on a pipe that would lose the audio, so
            // during the open nothing is read beyond the kept head.
            if (r->eof_ || r->opening_) break;
            // A forward seek: skip what lies between.
            unsigned char skip[4096];
            while (r->consumed_ < r->pos_ && !r->eof_) {
                const size_t want =
                    static_cast<size_t>(std::min<sf_count_t>(r->pos_ - r->consumed_, sizeof skip));
                const ssize_t n = ::read(r->fd_, skip, want);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0)
                    r->eof_ = true;
                else
                    r->consumed_ += n;
            }
            if (r->eof_ || r->consumed_ != r->pos_) break;
            const ssize_t n = ::read(r->fd_, out + done, static_cast<size_t>(count - done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                r->eof_ = true;
                break;
            }
            done += n;
            r->pos_ += n;
            r->consumed_ += n;
        }
        return done;
    }
};

namespace {
SF_VIRTUAL_IO fd_io = {FdIo::length, FdIo::seek, FdIo::read, FdIo::write, FdIo::tell};
}  // namespace

// A WAV that declares data size 0 was never finished by its writer, or is a live stream:
// shown to libsndfile as 0xFFFFFFFF, it is read to its end. 0xFFFFFFFF itself, and an AU
// stream's unknown size, declare no length either.
void AudioReader::scan_header() {
    unsigned char buf[4096];
    const unsigned char* h = buf;
    size_t n = 0;
    if (source_ == Source::kPipe) {
        h = head_.data();
        n = head_.size();
    } else {
        const ssize_t got = ::pread(fd_, buf, sizeof buf, static_cast<off_t>(base_));
        n = got > 0 ? static_cast<size_t>(got) : 0;
    }
    uint32_t at = 0, size = 0;
    if (find_wav_data(h, n, &at, &size) && (size == 0 || size == 0xFFFFFFFFu)) {
        streamed_wav_ = true;
        if (size == 0) {
            patch_at_ = at;
            if (source_ == Source::kPipe && at + 4 <= head_.size())
                std::memset(head_.data() + at, 0xFF, 4);
        }
    }
    if (n >= 12 && std::memcmp(h, ".snd", 4) == 0 && be32(h + 8) == 0xFFFFFFFFu)
        streamed_wav_ = true;
}

namespace {

// libsndfile's major format as the host layer's length rule names it; nullptr for the
// compressed streams and raw, which declare nothing it can check.
const char* container_name(int major) {
    switch (major) {
    case SF_FORMAT_WAV:
    case SF_FORMAT_WAVEX:
        return "WAV";
    case SF_FORMAT_RF64:
        return "RF64";
    case SF_FORMAT_W64:
        return "W64";
    case SF_FORMAT_AIFF:
        return "AIFF";
    case SF_FORMAT_AU:
        return "AU";
    case SF_FORMAT_CAF:
        return "CAF";
    case SF_FORMAT_NIST:
        return "NIST";
    case SF_FORMAT_VOC:
        return "VOC";
    case SF_FORMAT_SVX:
        return "SVX";
    case SF_FORMAT_MAT4:
        return "MAT4";
    case SF_FORMAT_MAT5:
        return "MAT5";
    case SF_FORMAT_HTK:
        return "HTK";
    case SF_FORMAT_SDS:
        return "SDS";
    case SF_FORMAT_AVR:
        return "AVR";
    case SF_FORMAT_WVE:
        return "WVE";
    case SF_FORMAT_MPC2K:
        return "MPC2K";
    case SF_FORMAT_XI:
        return "XI";
    case SF_FORMAT_IRCAM:
        return "IRCAM";
    case SF_FORMAT_PAF:
        return "PAF";
    case SF_FORMAT_PVF:
        return "PVF";
    default:
        return nullptr;
    }
}

size_t read_fd_at(void* user, uint64_t offset, void* buf, size_t n) {
    const auto* r = static_cast<const AudioReader*>(user);
    return r->read_at(offset, buf, n);
}

}  // namespace

size_t AudioReader::read_at(uint64_t offset, void* buf, size_t n) const {
    if (source_ == Source::kMemory) {
        if (offset >= static_cast<uint64_t>(mem_size_)) return 0;
        const size_t k = std::min<uint64_t>(n, static_cast<uint64_t>(mem_size_) - offset);
        std::memcpy(buf, mem_ + offset, k);
        return k;
    }
    size_t done = 0;
    auto* out = static_cast<unsigned char*>(buf);
    while (done < n) {
        const ssize_t got =
            ::pread(fd_, out + done, n - done,
                    static_cast<off_t>(static_cast<uint64_t>(base_) + offset + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

// The host layer's rule on what the header declares against what the file holds: a
// file that falls short is refused before a sample is processed.
bool AudioReader::check_declared_length(std::string* err) {
    probe_ = qvh_input_info{};
    const char* name = container_name(info_.format & SF_FORMAT_TYPEMASK);
    if (!name) return true;
    const uint64_t size = static_cast<uint64_t>(source_ == Source::kMemory ? mem_size_ : file_len_);
    qvh_input_probe(read_fd_at, this, size, name, &probe_);
    if (!qvh_input_refused(&probe_)) return true;
    char why[256];
    qvh_input_explain(&probe_, why, sizeof why);
    *err = why;
    return false;
}

bool AudioReader::open_file_fd(int fd, bool owned, const InputSpec& want, std::string* err) {
    source_ = Source::kFile;
    fd_ = fd;
    owns_fd_ = owned;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        *err = std::strerror(errno);
        return false;
    }
    const off_t here = spooled_ ? 0 : ::lseek(fd, 0, SEEK_CUR);
    base_ = here > 0 ? here : 0;
    file_len_ = static_cast<sf_count_t>(st.st_size) - base_;
    if (container_from_name(want.type) != SF_FORMAT_RAW) scan_header();
    pos_ = 0;
    if (!finish_open(sf_open_virtual(&fd_io, SFM_READ, &info_, this), want, err)) return false;
    known_length_ = info_.frames >= 0 && info_.frames < SF_COUNT_MAX;
    if (!check_declared_length(err)) {
        close();
        return false;
    }
    if (known_length_ && info_.frames == 0) {
        *err = "holds no audio frames";
        close();
        return false;
    }
    return true;
}

// Copies the rest of the pipe into a temporary file that has no name (or loses it at
// once), so it disappears however the process ends, and reads that instead.
bool AudioReader::spool(int fd, std::string* err) {
    const char* env = std::getenv("TMPDIR");
    const std::string dir = env && *env ? env : "/tmp";
    int t = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (t < 0) {
        std::string name = dir + "/quelvane-spool-XXXXXX";
        t = mkostemp(name.data(), O_CLOEXEC);
        if (t >= 0) ::unlink(name.c_str());
    }
    if (t < 0) {
        *err = "cannot spool the compressed stream in " + dir + ": " + std::strerror(errno);
        return false;
    }
    bool ok = write_fully(t, head_.data(), head_.size());
    std::vector<unsigned char> buf(1 << 20);
    while (ok) {
        const ssize_t n = ::read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            *err = std::string("read failed: ") + std::strerror(errno);
            ::close(t);
            return false;
        }
        if (n == 0) break;
        ok = write_fully(t, buf.data(), static_cast<size_t>(n));
    }
    if (!ok) {
        *err = "cannot spool the compressed stream in " + dir + ": " + std::strerror(errno);
        ::close(t);
        return false;
    }
    head_.clear();
    head_.shrink_to_fit();
    spooled_ = true;
    if (owns_fd_) ::close(fd_);
    fd_ = t;
    owns_fd_ = true;
    return true;
}

bool AudioReader::open_pipe(int fd, bool owned, const InputSpec& want, std::string* err) {
    source_ = Source::kPipe;
    fd_ = fd;
    owns_fd_ = owned;
    head_.clear();
    pos_ = consumed_ = 0;
    eof_ = false;
    FdIo::grow(this, 4096);
    // Only WAV and raw are read from the stream itself. libsndfile's other parsers seek
    // about the file and, on a stream of unknown length, can loop without end on a damaged
    // chunk size (a crafted 176-byte W64 did): every other container is spooled, and
    // then read as the regular file it has become.
    const int forced = container_from_name(want.type);
    const bool wav = head_.size() >= 12 && std::memcmp(head_.data(), "RIFF", 4) == 0 &&
                     std::memcmp(head_.data() + 8, "WAVE", 4) == 0;
    const bool streamed =
        forced == SF_FORMAT_RAW || (forced == 0 && wav) || (forced == SF_FORMAT_WAV && wav);
    if (!streamed) {
        if (!spool(fd, err)) return false;
        return open_file_fd(fd_, true, want, err);  // fd_ is now the spool file
    }
    if (container_from_name(want.type) != SF_FORMAT_RAW) {
        // A WAV's data chunk must begin within the kept head: libsndfile, told of a chunk
        // that runs on past the end of a stream of unknown length, never returns.
        uint32_t at = 0, size = 0;
        if (head_.size() >= 12 && std::memcmp(head_.data(), "RIFF", 4) == 0 &&
            std::memcmp(head_.data() + 8, "WAVE", 4) == 0 &&
            !find_wav_data(head_.data(), head_.size(), &at, &size)) {
            FdIo::grow(this, kHeadKeep);
            if (!find_wav_data(head_.data(), head_.size(), &at, &size)) {
                *err =
                    "is a WAV whose data chunk does not start within its first 64 KiB "
                    "(damaged, or too long a header to read from a pipe)";
                return false;
            }
        }
        scan_header();
    }
    opening_ = true;
    SNDFILE* f = sf_open_virtual(&fd_io, SFM_READ, &info_, this);
    opening_ = false;
    if (!finish_open(f, want, err)) return false;
    if (!is_raw() && !streamed_wav_ && info_.frames >= 0 && info_.frames < SF_COUNT_MAX / 8) {
        declared_ = static_cast<int64_t>(info_.frames);
        known_length_ = true;
    }
    return true;
}

bool AudioReader::open_path(const std::string& path, const InputSpec& want, std::string* err) {
    close();
    if (!prepare_info(want, &info_, err)) return false;
    // Open the descriptor ourselves: a directory must fail clearly.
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
    if (!S_ISREG(st.st_mode)) {
        const bool ok = open_pipe(fd, true, want, err);
        if (!ok) close();
        return ok;
    }
    if (!open_file_fd(fd, true, want, err)) {
        close();
        return false;
    }
    return true;
}

bool AudioReader::open_fd(int fd, const InputSpec& want, std::string* err) {
    close();
    if (!prepare_info(want, &info_, err)) return false;
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return open_file_fd(fd, false, want, err);
    return open_pipe(fd, false, want, err);
}

bool AudioReader::open_memory(const void* data, size_t size, const InputSpec& want,
                              std::string* err) {
    close();
    if (!prepare_info(want, &info_, err)) return false;
    source_ = Source::kMemory;
    mem_ = static_cast<const unsigned char*>(data);
    mem_size_ = static_cast<sf_count_t>(size);
    mem_pos_ = 0;
    static SF_VIRTUAL_IO io = {MemIo::length, MemIo::seek, MemIo::read, MemIo::write, MemIo::tell};
    if (!finish_open(sf_open_virtual(&io, SFM_READ, &info_, this), want, err)) return false;
    known_length_ = info_.frames >= 0 && info_.frames < SF_COUNT_MAX;
    if (!check_declared_length(err)) {
        close();
        return false;
    }
    if (known_length_ && info_.frames == 0) {
        *err = "holds no audio frames";
        close();
        return false;
    }
    return true;
}

int64_t AudioReader::missing_frames() const {
    if (!at_end_ || declared_ < 0 || read_frames_ >= declared_) return 0;
    return declared_ - read_frames_;
}

int64_t AudioReader::partial_frame_bytes() const {
    if (info_.channels < 1) return 0;
    if (is_raw()) {
        const sf_count_t bytes = source_ == Source::kPipe ? consumed_ : file_len_;
        return static_cast<int64_t>(bytes % (2 * info_.channels));
    }
    if (source_ != Source::kPipe) return static_cast<int64_t>(probe_.partial_bytes);
    // A pipe's length is known at its end: the kept head against every byte that came.
    const char* name = container_name(info_.format & SF_FORMAT_TYPEMASK);
    if (!at_end_ || !eof_ || !name) return 0;
    qvh_input_info info;
    qvh_input_probe_memory(head_.data(), head_.size(), static_cast<uint64_t>(consumed_), name,
                           &info);
    return qvh_input_refused(&info) ? 0 : static_cast<int64_t>(info.partial_bytes);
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

bool AudioReader::read_failed(long got, std::string* err) {
    if (got > 0) return false;
    const int e = sf_error(file_);
    if (e != SF_ERR_NO_ERROR) {
        *err = std::string("read failed: ") + sf_error_number(e);
        return true;
    }
    at_end_ = true;
    return false;
}

long AudioReader::read(double* buf, long n, std::string* err) {
    if (!file_) {
        *err = "not open";
        return -1;
    }
    sf_count_t got = sf_readf_double(file_, buf, n);
    if (got <= 0) return read_failed(static_cast<long>(got), err) ? -1 : 0;
    // A NaN or an infinity has no 16-bit value: refuse the file rather than guess one.
    // Integer sources cannot hold either, so only floating-point ones are scanned.
    if (float_) {
        const size_t values = static_cast<size_t>(got) * static_cast<size_t>(info_.channels);
        for (size_t i = 0; i < values; ++i) {
            if (!std::isfinite(buf[i])) {
                const int64_t frame = read_frames_ + static_cast<int64_t>(i) / info_.channels;
                *err = std::string("has a ") + (std::isnan(buf[i]) ? "NaN" : "infinite") +
                       " sample at frame " + std::to_string(frame);
                return -1;
            }
        }
    }
    read_frames_ += got;
    return static_cast<long>(got);
}

long AudioReader::read16(int16_t* buf, long n, std::string* err) {
    if (!file_) {
        *err = "not open";
        return -1;
    }
    sf_count_t got = sf_readf_short(file_, buf, n);
    if (got <= 0) return read_failed(static_cast<long>(got), err) ? -1 : 0;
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
