// SPDX-License-Identifier: MIT
// The declared length of a sound file's audio, container by container, against the bytes
// the file holds. Every offset is 64-bit and every step of a chunk walk is checked
// against the file's end before it is taken, so neither a size near 2^64 nor a size of 0
// can wrap the walk back or hold it in place.
#include <inttypes.h>
#include <stdio.h>
#include <string.h>

#include "quelvane_input.h"

namespace {

constexpr uint64_t kNone = UINT64_MAX;
// 64-bit sizes from here up are writers' markers for a stream of unknown length.
constexpr uint64_t kStream = INT64_MAX;

struct Src {
    qvh_input_read_fn read;
    void* user;
    uint64_t size;
    // n bytes at `at`, all of them, or false.
    bool get(uint64_t at, void* buf, size_t n) const {
        if (at > size || n > size - at) return false;
        return read(user, at, buf, n) == n;
    }
};

uint32_t le16(const unsigned char* p) { return uint32_t{p[0]} | uint32_t{p[1]} << 8; }
uint32_t be16(const unsigned char* p) { return uint32_t{p[1]} | uint32_t{p[0]} << 8; }
uint32_t le32(const unsigned char* p) { return le16(p) | le16(p + 2) << 16; }
uint32_t be32(const unsigned char* p) { return be16(p + 2) | be16(p) << 16; }
uint64_t le64(const unsigned char* p) { return uint64_t{le32(p)} | uint64_t{le32(p + 4)} << 32; }
uint64_t be64(const unsigned char* p) { return uint64_t{be32(p + 4)} | uint64_t{be32(p)} << 32; }
uint32_t u16(const unsigned char* p, bool be) { return be ? be16(p) : le16(p); }
uint32_t u32(const unsigned char* p, bool be) { return be ? be32(p) : le32(p); }

// Round up to a multiple of a power of two, saturating: a size near 2^64 must not wrap.
uint64_t align_up(uint64_t v, uint64_t a) {
    return v > kNone - (a - 1) ? kNone : (v + a - 1) & ~(a - 1);
}
// a + b and a * b, saturating: a header's product of counts may pass 2^64.
uint64_t add(uint64_t a, uint64_t b) { return a > kNone - b ? kNone : a + b; }
uint64_t mul(uint64_t a, uint64_t b) { return b != 0 && a > kNone / b ? kNone - 1 : a * b; }

struct Probe {
    const Src& s;
    qvh_input_info* o;

    int32_t finish(int32_t status) {
        o->status = status;
        return status;
    }
    int32_t cut(uint64_t at) {
        o->problem_at = at;
        return finish(QVH_INPUT_HEADER_CUT);
    }
    int32_t damaged(uint64_t at) {
        o->problem_at = at;
        return finish(QVH_INPUT_DAMAGED);
    }
    void format(uint32_t frame_bytes, uint32_t block_frames) {
        o->frame_bytes = frame_bytes;
        o->block_frames = frame_bytes ? block_frames : 0;
    }
    // The audio starts at `offset` and runs `declared` bytes (kNone: to the end of the
    // file); declared_frames, when the header gives it apart, is already set.
    int32_t data(uint64_t offset, uint64_t declared) {
        o->data_offset = offset;
        if (offset > s.size) return cut(s.size);
        const uint64_t there = s.size - offset;
        o->declared_bytes = declared;
        o->present_bytes = declared == kNone || declared > there ? there : declared;
        if (o->frame_bytes) {
            const uint64_t blocks = o->present_bytes / o->frame_bytes;
            o->partial_bytes = o->present_bytes % o->frame_bytes;
            o->present_frames = static_cast<int64_t>(blocks * o->block_frames);
            if (declared != kNone && o->declared_frames < 0 && o->block_frames == 1)
                o->declared_frames = static_cast<int64_t>(declared / o->frame_bytes);
            if (o->declared_frames >= 0 && o->present_frames > o->declared_frames)
                o->present_frames = o->declared_frames;  // a block codec's padded last block
        }
        if (declared == kNone) return finish(QVH_INPUT_UNDECLARED);
        if (declared > there) return finish(QVH_INPUT_TRUNCATED);
        // A header whose frame count exceeds its data (AIFF's COMM against its SSND).
        if (o->declared_frames >= 0 && o->present_frames >= 0 && o->block_frames == 1 &&
            o->present_frames < o->declared_frames)
            return finish(QVH_INPUT_TRUNCATED);
        return finish(QVH_INPUT_COMPLETE);
    }
};

// Bytes per sample of WAV's fixed-size codes (PCM, float, A-law, mu-law); 0 otherwise.
bool wav_pcm_tag(uint32_t tag) { return tag == 1 || tag == 3 || tag == 6 || tag == 7; }

const unsigned char kW64Tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                    0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// WAV's 'fmt ' body: the block size, and frames per block for the ADPCM codes.
void wav_fmt(Probe& p, const unsigned char* f, size_t n, bool be) {
    if (n < 16) return;
    uint32_t tag = u16(f, be);
    const uint32_t block = u16(f + 12, be);
    if (tag == 0xFFFE && n >= 26) tag = u16(f + 24, be);  // WAVE_FORMAT_EXTENSIBLE
    if (wav_pcm_tag(tag)) {
        p.format(block, 1);
    } else if ((tag == 0x11 || tag == 0x02) && n >= 20) {
        // IMA and MS ADPCM: frames per block in the extension.
        p.format(block, u16(f + 18, be));
    } else if (tag == 0x31) {
        p.format(block, 320);  // GSM 6.10, two frames of 160 samples per 65 bytes
    }
}

// RIFF/RIFX WAVE, RF64/BW64 (sizes of 0xFFFFFFFF in ds64) and Sony W64 (16-byte GUIDs,
// 64-bit sizes that include the chunk header, bodies padded to 8).
int32_t riff(Probe& p, bool be, bool rf64, bool w64) {
    const Src& s = p.s;
    const size_t head = w64 ? 24 : 8;
    uint64_t ds64_data = kNone;
    uint64_t at = w64 ? 40 : 12;
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS; ++i) {
        unsigned char h[24];
        if (!s.get(at, h, head)) return p.cut(at);
        uint64_t size = w64 ? le64(h + 16) : u32(h + 4, be);
        const uint64_t body = at + head;
        const bool known = !w64 || memcmp(h + 4, kW64Tail, 12) == 0;
        if (w64) {
            // A data chunk smaller than its header is a writer's stream marker (sox on a
            // pipe writes 23): no length. Any other chunk that small cannot be stepped over.
            if (size < head && known && memcmp(h, "data", 4) == 0) return p.data(body, kNone);
            // So is a size of 2^63 - 1 or more (ffmpeg's on a pipe): no file is that long.
            if (size >= kStream && known && memcmp(h, "data", 4) == 0) return p.data(body, kNone);
            if (size < head) return p.damaged(at);
            size -= head;
        }
        if (known && memcmp(h, "ds64", 4) == 0 && rf64) {
            unsigned char d[16];
            if (!s.get(body, d, 16)) return p.cut(body);
            ds64_data = le64(d + 8);
        } else if (known && memcmp(h, "fmt ", 4) == 0) {
            unsigned char f[26] = {};
            const size_t n = size < 26 ? static_cast<size_t>(size) : 26;
            if (!s.get(body, f, n)) return p.cut(body);
            wav_fmt(p, f, n, be);
        } else if (!w64 && memcmp(h, "fact", 4) == 0 && size >= 4 && p.o->frame_bytes &&
                   p.o->block_frames > 1) {
            unsigned char f[4];
            if (!s.get(body, f, 4)) return p.cut(body);
            p.o->declared_frames = u32(f, be);
        } else if (known && memcmp(h, "data", 4) == 0) {
            if (w64) return p.data(body, size);
            if (rf64 && size == 0xFFFFFFFFu)
                return p.data(body, ds64_data >= kStream ? kNone : ds64_data);
            // 0 (a writer that never came back) and 0xFFFFFFFF (a stream) declare nothing.
            if (size == 0 || size == 0xFFFFFFFFu) return p.data(body, kNone);
            return p.data(body, size);
        }
        const uint64_t next = add(body, align_up(size, w64 ? 8 : 2));
        if (next > s.size) return p.cut(at);
        at = next;
    }
    return p.damaged(at);
}

// IFF: AIFF/AIFC (COMM and SSND) and 8SVX/16SV (VHDR and BODY); big-endian sizes, bodies
// padded to even.
int32_t iff(Probe& p, bool svx) {
    const Src& s = p.s;
    uint64_t at = 12;
    bool have_format = svx;
    // AIFF lets COMM follow SSND: the sound chunk is then kept until COMM is seen.
    uint64_t sound_at = kNone, sound_bytes = 0;
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS; ++i) {
        unsigned char h[8];
        if (!s.get(at, h, 8)) break;
        const uint64_t size = be32(h + 4), body = at + 8;
        if (!svx && memcmp(h, "COMM", 4) == 0) {
            unsigned char c[22] = {};
            const size_t n = size < 22 ? static_cast<size_t>(size) : 22;
            if (n < 18 || !s.get(body, c, n)) return p.cut(body);
            const uint32_t channels = be16(c), bits = be16(c + 6);
            p.o->declared_frames = be32(c + 2);
            const unsigned char* comp = n >= 22 ? c + 18 : nullptr;
            const auto is = [&](const char* id) { return comp && memcmp(comp, id, 4) == 0; };
            uint32_t bytes = (bits + 7) / 8;
            if (is("ulaw") || is("ULAW") || is("alaw") || is("ALAW")) bytes = 1;
            if (is("fl32") || is("FL32")) bytes = 4;
            if (is("fl64") || is("FL64")) bytes = 8;
            if (is("ima4")) {
                p.format(34 * channels, 64);  // COMM counts packets here, not frames
                p.o->declared_frames = -1;
            } else if (!comp || is("NONE") || is("none") || is("twos") || is("sowt") ||
                       is("raw ") || is("in24") || is("in32") || is("ulaw") || is("ULAW") ||
                       is("alaw") || is("ALAW") || is("fl32") || is("FL32") || is("fl64") ||
                       is("FL64")) {
                p.format(channels * bytes, 1);
            }
            have_format = true;
            if (sound_at != kNone) return p.data(sound_at, sound_bytes);
        } else if (!svx && memcmp(h, "SSND", 4) == 0) {
            unsigned char o[4];
            if (size < 8) return p.damaged(at);
            if (!s.get(body, o, 4)) return p.cut(body);
            const uint64_t skip = be32(o);
            if (skip > size - 8) return p.damaged(at);
            if (have_format) return p.data(body + 8 + skip, size - 8 - skip);
            sound_at = body + 8 + skip;
            sound_bytes = size - 8 - skip;
        } else if (svx && memcmp(h, "BODY", 4) == 0) {
            return p.data(body, size);
        }
        const uint64_t next = body + size + (size & 1);
        if (next > s.size) break;
        at = next;
    }
    // The walk ended (the file's end, or a chunk running past it) without both chunks:
    // with the sound chunk seen, the data is judged by bytes alone.
    if (sound_at != kNone) {
        p.format(0, 0);
        p.o->declared_frames = -1;
        return p.data(sound_at, sound_bytes);
    }
    return p.cut(at);
}

// Apple CAF: 'desc' (bytes and frames per packet), 'pakt' (the valid frames of a packet
// codec), 'data' (size with its 4-byte edit count, -1 when it runs to the end).
int32_t caf(Probe& p) {
    const Src& s = p.s;
    uint64_t at = 8;
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS; ++i) {
        unsigned char h[12];
        if (!s.get(at, h, 12)) return p.cut(at);
        const uint64_t size = be64(h + 4), body = at + 12;
        if (memcmp(h, "desc", 4) == 0) {
            unsigned char d[32];
            if (size < 32 || !s.get(body, d, 32)) return p.cut(body);
            const uint32_t bpp = be32(d + 16), fpp = be32(d + 20);
            if (bpp && fpp) p.format(bpp, fpp);
        } else if (memcmp(h, "pakt", 4) == 0) {
            // Packets (8 bytes), then the valid frames (8 bytes).
            unsigned char f[8];
            if (size < 16 || !s.get(body + 8, f, 8)) return p.cut(body);
            p.o->declared_frames = static_cast<int64_t>(be64(f) & 0x7FFFFFFFFFFFFFFFull);
        } else if (memcmp(h, "data", 4) == 0) {
            if (size == kNone) return p.data(body + 4, kNone);
            if (size < 4) return p.damaged(at);
            return p.data(body + 4, size - 4);
        }
        if (size > s.size - body) return p.cut(at);
        at = body + size;
    }
    return p.damaged(at);
}

// NIST SPHERE: a text header of "name -type value" lines, its size on the second line.
int32_t nist(Probe& p) {
    const Src& s = p.s;
    char t[4097] = {};
    unsigned char head[16];
    if (!s.get(0, head, 16)) return p.cut(0);
    uint64_t header = 0;
    for (int i = 8; i < 16; ++i)
        if (head[i] >= '0' && head[i] <= '9') header = header * 10 + (head[i] - '0');
    if (header < 16) return p.damaged(8);
    const size_t n = header < 4096 ? static_cast<size_t>(header) : 4096;
    if (!s.get(0, t, n)) return p.cut(0);
    const auto field = [&](const char* name, int64_t* v) {
        const char* at = strstr(t, name);
        if (!at) return false;
        at = strstr(at, "-i");
        if (!at) return false;
        int64_t x = 0;
        for (at += 2; *at == ' '; ++at) {
        }
        for (; *at >= '0' && *at <= '9' && x < (INT64_C(1) << 48); ++at) x = x * 10 + (*at - '0');
        *v = x;
        return true;
    };
    int64_t count = -1, channels = 1, bytes = 2;
    field("channel_count", &channels);
    field("sample_n_bytes", &bytes);
    if (strstr(t, "ulaw") || strstr(t, "alaw")) bytes = 1;
    if (channels > 0 && channels < 65536 && bytes > 0 && bytes <= 8)
        p.format(static_cast<uint32_t>(channels * bytes), 1);
    if (!field("sample_count", &count)) return p.data(header, kNone);
    p.o->declared_frames = count;
    return p.data(header,
                  p.o->frame_bytes ? mul(static_cast<uint64_t>(count), p.o->frame_bytes) : kNone);
}

// Creative VOC: blocks of a type byte and a 24-bit size up to a terminator; types 1 and 9
// carry sound, 2 continues it.
int32_t voc(Probe& p) {
    const Src& s = p.s;
    unsigned char h[26];
    if (!s.get(0, h, 26)) return p.cut(0);
    uint64_t at = le16(h + 20);
    uint64_t first = kNone, end = 0;
    int sound = 0;
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS && at < s.size; ++i) {
        unsigned char b[16];
        if (!s.get(at, b, 1)) return p.cut(at);
        if (b[0] == 0) break;  // the terminator
        if (!s.get(at, b, 4)) return p.cut(at);
        const uint64_t size = b[1] | uint32_t{b[2]} << 8 | uint32_t{b[3]} << 16;
        const uint64_t body = at + 4;
        const bool audio = b[0] == 1 || b[0] == 2 || b[0] == 9;
        const size_t skip = b[0] == 1 ? 2 : b[0] == 9 ? 12 : 0;
        if (audio) {
            if (size < skip) return p.damaged(at);
            if (first == kNone) {
                unsigned char f[12];
                if (!s.get(body, f, skip)) return p.cut(body);
                // Type 9 gives bits and channels; type 1 is 8-bit mono.
                if (b[0] == 9) p.format(((f[4] + 7u) / 8u) * f[5], 1);
                if (b[0] == 1) p.format(1, 1);
                first = body + skip;
            }
            end = body + size;
            ++sound;
        }
        if (size > s.size - body) {
            if (!audio) return p.cut(at);
            break;
        }
        at = body + size;
    }
    if (first == kNone) return p.cut(at);
    // Several blocks: their headers lie among the samples, so only bytes can be counted.
    if (sound > 1) p.format(0, 0);
    return p.data(first, end - first);
}

// MATLAB 5: top-level elements; the audio is the data element of the matrix that
// libsndfile names "wavedata", after its flags, dimensions and name.
int32_t mat5(Probe& p) {
    const Src& s = p.s;
    unsigned char h[128];
    if (!s.get(0, h, 128)) return p.cut(0);
    const bool be = h[126] == 'M';
    uint64_t at = 128;
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS; ++i) {
        // Inside the matrix: flags (16 bytes), dimensions (tag, rows, cols), name (tag,
        // 8 bytes), then the data element's tag and the samples.
        unsigned char t[56];
        if (!s.get(at, t, 8)) return p.cut(at);
        const uint64_t size = u32(t + 4, be), body = at + 8;
        if (u32(t, be) == 14 && s.get(body, t, 56) && u32(t + 16, be) == 5 &&
            u32(t + 32, be) == 1 && u32(t + 36, be) == 8 && memcmp(t + 40, "wavedata", 8) == 0) {
            const uint32_t rows = u32(t + 24, be), cols = u32(t + 28, be);
            const uint32_t type = u32(t + 48, be);
            static const uint32_t kBytes[] = {0, 1, 1, 2, 2, 4, 4, 4, 0, 8};
            const uint32_t b = type < 10 ? kBytes[type] : 0;
            if (b && rows < 65536) p.format(rows * b, 1);
            p.o->declared_frames = cols;
            return p.data(body + 56, u32(t + 52, be));
        }
        const uint64_t next = add(body, align_up(size, 8));
        if (next > s.size) return p.cut(at);
        at = next;
    }
    return p.damaged(at);
}

// MATLAB 4: matrices of a 20-byte header, a name and rows * cols elements; the type's
// thousands digit gives the byte order, its tens digit the element.
int32_t mat4(Probe& p) {
    const Src& s = p.s;
    uint64_t at = 0;
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS; ++i) {
        unsigned char h[20];
        char name[9] = {};
        if (!s.get(at, h, 20)) return p.cut(at);
        const bool be = le32(h) > 9999;
        const uint32_t type = u32(h, be), rows = u32(h + 4, be), cols = u32(h + 8, be);
        const uint32_t imag = u32(h + 12, be), namelen = u32(h + 16, be);
        static const uint32_t kBytes[] = {8, 4, 4, 2, 2, 1};
        const uint32_t digit = type / 10 % 10;
        if (type > 9999 || digit > 5 || namelen > 4096) return p.damaged(at);
        const uint64_t body = at + 20 + namelen;
        const uint64_t bytes = mul(mul(rows, cols), kBytes[digit] * (imag ? 2u : 1u));
        if (namelen == 9 && s.get(at + 20, name, 8) && memcmp(name, "wavedata", 8) == 0) {
            if (rows < 65536) p.format(rows * kBytes[digit], 1);
            p.o->declared_frames = cols;
            return p.data(body, bytes);
        }
        const uint64_t next = add(body, bytes);
        if (next > s.size) return p.cut(at);
        at = next;
    }
    return p.damaged(at);
}

// Headers with their length at a fixed place.
int32_t fixed(Probe& p, const char* name) {
    const Src& s = p.s;
    unsigned char h[300];
    if (strcmp(name, "AU") == 0) {
        if (!s.get(0, h, 24)) return p.cut(0);
        const bool be = h[0] == '.';
        const uint32_t offset = u32(h + 4, be), size = u32(h + 8, be), enc = u32(h + 12, be);
        const uint32_t ch = u32(h + 20, be);
        static const uint32_t kBytes[] = {0, 1, 1, 2, 3, 4, 4, 8};
        const uint32_t b = enc < 8 ? kBytes[enc] : enc == 27 ? 1 : 0;
        if (b && ch < 65536) p.format(b * ch, 1);
        return p.data(offset, size == 0xFFFFFFFFu ? kNone : size);
    }
    if (strcmp(name, "HTK") == 0) {
        if (!s.get(0, h, 12)) return p.cut(0);
        p.format(be16(h + 8), 1);
        p.o->declared_frames = be32(h);
        return p.data(12, uint64_t{be32(h)} * be16(h + 8));
    }
    if (strcmp(name, "AVR") == 0) {
        if (!s.get(0, h, 128)) return p.cut(0);
        const uint32_t ch = be16(h + 12) ? 2 : 1, bits = be16(h + 14);
        p.format(ch * ((bits + 7) / 8), 1);
        p.o->declared_frames = be32(h + 26);
        return p.data(128, uint64_t{be32(h + 26)} * p.o->frame_bytes);
    }
    if (strcmp(name, "WVE") == 0) {
        if (!s.get(0, h, 32)) return p.cut(0);
        p.format(1, 1);
        return p.data(32, be32(h + 18));
    }
    if (strcmp(name, "MPC2K") == 0) {
        if (!s.get(0, h, 42)) return p.cut(0);
        const uint32_t ch = h[21] ? 2 : 1;
        p.format(2 * ch, 1);
        p.o->declared_frames = le32(h + 30);
        return p.data(42, uint64_t{le32(h + 30)} * 2 * ch);
    }
    if (strcmp(name, "SDS") == 0) {
        // A 21-byte dump header, then packets of 127 bytes holding 120 bytes of 7-bit
        // groups: 40 samples of 16 bits (3 groups), 60 of 8 bits (2 groups).
        if (!s.get(0, h, 21)) return p.cut(0);
        const uint32_t bits = h[6], groups = (bits + 6) / 7;
        if (groups == 0 || groups > 4) return p.damaged(6);
        const uint64_t words = h[10] | uint32_t{h[11]} << 7 | uint32_t{h[12]} << 14;
        const uint32_t per = 120 / groups;
        p.format(127, per);
        p.o->declared_frames = static_cast<int64_t>(words);
        return p.data(21, (words + per - 1) / per * 127);
    }
    if (strcmp(name, "XI") == 0) {
        if (!s.get(0, h, 298)) return p.cut(0);
        const uint32_t samples = le16(h + 296);
        unsigned char sh[40];
        if (samples < 1 || !s.get(298, sh, 40)) return p.cut(298);
        const uint32_t bytes = (sh[14] & 0x10) ? 2 : 1;
        p.format(bytes, 1);
        const uint32_t length = le32(sh);
        return p.data(298 + 40 * uint64_t{samples}, length ? length : kNone);
    }
    if (strcmp(name, "IRCAM") == 0) {
        if (!s.get(0, h, 16)) return p.cut(0);
        const bool be = h[0] == 0;
        const uint32_t ch = u32(h + 8, be), code = u32(h + 12, be);
        if (ch < 65536) p.format(ch * (code & 0xF), 1);
        return p.data(1024, kNone);
    }
    if (strcmp(name, "PAF") == 0) {
        if (!s.get(0, h, 24)) return p.cut(0);
        const bool be = h[0] == ' ';
        const uint32_t fmt = u32(h + 16, be), ch = u32(h + 20, be);
        if (ch < 65536) {
            if (fmt == 0) p.format(2 * ch, 1);
            if (fmt == 1) p.format(32 * ch, 10);  // 10 samples of 24 bits in 32 bytes
            if (fmt == 2) p.format(ch, 1);
        }
        return p.data(2048, kNone);
    }
    if (strcmp(name, "PVF") == 0) {
        if (!s.get(0, h, s.size < 64 ? static_cast<size_t>(s.size) : 64)) return p.cut(0);
        uint32_t v[3] = {}, k = 0;
        uint64_t at = 5;
        for (; at < 64 && at < s.size && h[at] != '\n'; ++at) {
            if (h[at] == ' ') {
                ++k;
            } else if (k < 3 && h[at] >= '0' && h[at] <= '9' && v[k] < 1000000) {
                v[k] = v[k] * 10 + (h[at] - '0');
            }
        }
        if (at >= 64 || at >= s.size) return p.cut(at);
        if (v[0] < 65536) p.format(v[0] * (v[2] / 8), 1);
        return p.data(at + 1, kNone);
    }
    return p.finish(QVH_INPUT_UNKNOWN);
}

// libsndfile's name of the container the first bytes show.
const char* identify(const Src& s) {
    unsigned char h[28] = {};
    // As many of the first bytes as there are: the magic is in the first 28.
    const size_t n = s.read(s.user, 0, h, s.size < 28 ? static_cast<size_t>(s.size) : 28);
    if (n < 4) return "";
    const auto is = [&](size_t at, const char* m) {
        const size_t k = strlen(m);
        return at + k <= n && memcmp(h + at, m, k) == 0;
    };
    if ((is(0, "RIFF") || is(0, "RIFX")) && is(8, "WAVE")) return "WAV";
    if ((is(0, "RF64") || is(0, "BW64")) && is(8, "WAVE")) return "RF64";
    if (is(0, "riff") && is(24, "wave")) return "W64";
    if (is(0, "FORM") && (is(8, "AIFF") || is(8, "AIFC"))) return "AIFF";
    if (is(0, "FORM") && (is(8, "8SVX") || is(8, "16SV"))) return "SVX";
    if (is(0, ".snd") || is(0, "dns.")) return "AU";
    if (is(0, "caff")) return "CAF";
    if (is(0, "NIST_1A")) return "NIST";
    if (is(0, "Creative Voice File")) return "VOC";
    if (is(0, "2BIT")) return "AVR";
    if (is(0, "ALawSoundFile**")) return "WVE";
    if (is(0, "Extended Instrument:")) return "XI";
    if (is(0, " paf") || is(0, "fap ")) return "PAF";
    if (is(0, "PVF1\n")) return "PVF";
    if (is(0, "MATLAB 5.0")) return "MAT5";
    if (is(0, "\xF0\x7E") && n > 3 && h[3] == 1) return "SDS";
    if (n >= 4 && ((h[0] == 0x64 && h[1] == 0xA3 && h[3] == 0) ||
                   (h[0] == 0 && h[2] == 0xA3 && h[3] == 0x64)))
        return "IRCAM";
    if (is(0, "\x01\x04")) return "MPC2K";
    return "";
}

}  // namespace

extern "C" int32_t qvh_input_probe(qvh_input_read_fn read, void* user, uint64_t file_size,
                                   const char* hint, qvh_input_info* out) {
    if (!out) return QVH_INPUT_UNKNOWN;
    memset(out, 0, sizeof *out);
    out->declared_bytes = kNone;
    out->declared_frames = -1;
    out->present_frames = -1;
    out->status = QVH_INPUT_UNKNOWN;
    if (!read) return QVH_INPUT_UNKNOWN;
    const Src s{read, user, file_size};
    // The reader's own verdict, when the caller has one, names the container: a raw file
    // may begin with any bytes. Otherwise the magic decides.
    const char* name = hint && *hint ? hint : identify(s);
    if (strcmp(name, "WAVEX") == 0) name = "WAV";
    if (strlen(name) >= sizeof out->container) return QVH_INPUT_UNKNOWN;
    memcpy(out->container, name, strlen(name) + 1);
    Probe p{s, out};
    unsigned char h[4] = {};
    if (strcmp(name, "WAV") == 0) {
        s.get(0, h, 4);
        return riff(p, h[3] == 'X', false, false);
    }
    if (strcmp(name, "RF64") == 0) return riff(p, false, true, false);
    if (strcmp(name, "W64") == 0) return riff(p, false, false, true);
    if (strcmp(name, "AIFF") == 0) return iff(p, false);
    if (strcmp(name, "SVX") == 0) {
        s.get(8, h, 4);
        p.format(memcmp(h, "16SV", 4) == 0 ? 2 : 1, 1);
        return iff(p, true);
    }
    if (strcmp(name, "CAF") == 0) return caf(p);
    if (strcmp(name, "NIST") == 0) return nist(p);
    if (strcmp(name, "VOC") == 0) return voc(p);
    if (strcmp(name, "MAT5") == 0) return mat5(p);
    if (strcmp(name, "MAT4") == 0) return mat4(p);
    return fixed(p, name);
}

namespace {
struct Mem {
    const unsigned char* bytes;
    size_t n;
};
size_t read_memory(void* user, uint64_t offset, void* buf, size_t n) {
    const Mem* m = static_cast<const Mem*>(user);
    if (offset >= m->n) return 0;
    const size_t k = n < m->n - offset ? n : static_cast<size_t>(m->n - offset);
    memcpy(buf, m->bytes + offset, k);
    return k;
}
}  // namespace

extern "C" int32_t qvh_input_probe_memory(const void* bytes, size_t n, uint64_t file_size,
                                          const char* hint, qvh_input_info* out) {
    Mem m{static_cast<const unsigned char*>(bytes), bytes ? n : 0};
    return qvh_input_probe(read_memory, &m, file_size, hint, out);
}

extern "C" int32_t qvh_input_refused(const qvh_input_info* info) {
    return info && (info->status == QVH_INPUT_TRUNCATED || info->status == QVH_INPUT_HEADER_CUT ||
                    info->status == QVH_INPUT_DAMAGED);
}

extern "C" size_t qvh_input_explain(const qvh_input_info* i, char* buf, size_t size) {
    char tmp[2];
    if (!buf || size == 0) {
        buf = tmp;
        size = sizeof tmp;
    }
    buf[0] = 0;
    if (!i) return 0;
    int n = 0;
    switch (i->status) {
    case QVH_INPUT_TRUNCATED:
        if (i->declared_frames >= 0 && i->present_frames >= 0) {
            n = snprintf(buf, size,
                         "is truncated: its header declares %" PRId64
                         " frames, the file holds %" PRId64 " (%" PRId64 " missing)",
                         i->declared_frames, i->present_frames,
                         i->declared_frames - i->present_frames);
        } else {
            const uint64_t d = i->declared_bytes, h = i->present_bytes;
            n = snprintf(buf, size,
                         "is truncated: its header declares %" PRIu64
                         " bytes of audio, the file holds %" PRIu64 " (%" PRIu64 " missing)",
                         d, h, d - h);
        }
        break;
    case QVH_INPUT_HEADER_CUT:
        n = snprintf(buf, size,
                     "is truncated or damaged: its %s header runs past the end of the file (from "
                     "byte %" PRIu64 ")",
                     i->container, i->problem_at);
        break;
    case QVH_INPUT_DAMAGED:
        n = snprintf(buf, size, "has a damaged %s header (a chunk size at byte %" PRIu64 ")",
                     i->container, i->problem_at);
        break;
    case QVH_INPUT_COMPLETE:
    case QVH_INPUT_UNDECLARED:
        if (i->partial_bytes > 0)
            n = snprintf(buf, size,
                         "warning: ends with a partial frame of %" PRIu64 " byte%s, dropped",
                         i->partial_bytes, i->partial_bytes == 1 ? "" : "s");
        break;
    default:
        break;
    }
    return n > 0 ? static_cast<size_t>(n) : 0;
}
