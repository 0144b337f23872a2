// SPDX-License-Identifier: MIT
// The input length rule on headers built byte by byte: the sizes that wrapped or stalled
// a chunk walk (near 2^64, 0, past the file's end), chunk orders the formats allow, counts
// whose product passes 2^64, and the figures of a partial last frame. Every case must
// return; the walk's own limit ends a file of nothing but empty chunks.
#include <gtest/gtest.h>
#include <quelvane_input.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Bytes = std::string;

// Lowest byte first: le(4000, 4) gives A0 0F 00 00. The cast keeps the low 8 bits of the shifted
// value. n may be at most 8, since a shift by 64 or more is undefined.
Bytes le(uint64_t v, int n) {
    Bytes b;
    for (int i = 0; i < n; ++i) b += static_cast<char>(v >> (8 * i));
    return b;
}
// Same bytes with the highest first: be(18, 4) gives 00 00 00 12. The limit of 8 for n holds here
// too.
Bytes be(uint64_t v, int n) {
    Bytes b;
    for (int i = n - 1; i >= 0; --i) b += static_cast<char>(v >> (8 * i));
    return b;
}
// RIFF WAVE with 16-bit stereo PCM (block 4) and the chunks given.
Bytes fmt16 =
    "fmt " + le(16, 4) + le(1, 2) + le(2, 2) + le(48000, 4) + le(192000, 4) + le(4, 2) + le(16, 2);
// The RIFF size leaves out its own 8-byte header, hence 4 for "WAVE" plus the chunks. With fmt16
// and a data header in front, audio starts at byte 12 + 24 + 8 = 44, the offset the cut cases use.
Bytes wav(const Bytes& chunks) { return "RIFF" + le(4 + chunks.size(), 4) + "WAVE" + chunks; }
// The explicit length is needed because the seventh byte is zero; built from a plain C string, the
// tail would end there.
const Bytes kW64Tail("\xF3\xAC\xD3\x11\x8C\xD1\x00\xC0\x4F\x8E\xDB\x8A", 12);
// size is written as given and not derived from body, so a case can declare a false one. A true
// size includes the 24 header bytes (4 + 12 + 8). Padding follows the real length: a 3-byte body
// makes 27 bytes, filled up to 32.
Bytes w64_chunk(const char* id, uint64_t size, const Bytes& body) {
    Bytes b = Bytes(id, 4) + kW64Tail + le(size, 8) + body;
    while (b.size() % 8) b += '\0';
    return b;
}
Bytes w64(const Bytes& chunks) {
    // 40 is the file header itself (4 + 12 + 8 + 4 + 12), which a W64 size counts, unlike a RIFF
    // size.
    return "riff" + Bytes(12, '\x01') + le(40 + chunks.size(), 8) + "wave" + kW64Tail + chunks;
}
Bytes w64_fmt() {
    // Drops the RIFF id and 4-byte size, leaving the 16-byte format body to be wrapped in a W64
    // header.
    const Bytes body = fmt16.substr(8);
    return w64_chunk("fmt ", 24 + body.size(), body);
}
Bytes aiff(const Bytes& chunks) { return "FORM" + be(4 + chunks.size(), 4) + "AIFF" + chunks; }
// COMM: stereo 16-bit, `frames` frames, 48 kHz as an 80-bit float.
Bytes comm(uint32_t frames) {
    // The body is 2 + 4 + 2 + 10 = 18 bytes, so the whole chunk takes 26. The rate needs its
    // explicit length because it contains zero bytes.
    return "COMM" + be(18, 4) + be(2, 2) + be(frames, 4) + be(16, 2) +
           Bytes("\x40\x0E\xBB\x80\x00\x00\x00\x00\x00\x00", 10);
}
// The 8 extra bytes are the two zero fields, offset and block size, that stand before the samples
// and count towards the chunk size.
Bytes ssnd(uint32_t bytes) { return "SSND" + be(8 + bytes, 4) + be(0, 8) + Bytes(bytes, 'a'); }

// One file image with the expected probe result. A frame count of -1 means that none is known, and
// hint is the format name passed along, or null to go by the content.
struct Case {
    const char* name;
    Bytes file;
    const char* hint;
    int32_t status;
    int64_t declared_frames, present_frames;
    uint64_t partial_bytes;
};

TEST(InputLength, HeadersBuiltByHand) {
    const Bytes audio(4000, 'x');  // 1000 frames of 16-bit stereo
    // A chunk whose 8-byte padding wraps a size near 2^64 back to a step of 0.
    const Bytes wrap = w64_chunk("fact", UINT64_MAX, le(0, 8));
    Bytes many;  // empty chunks only: the walk's limit ends it
    // Ten chunks more than the limit, each 8 bytes long, so the walk has to stop at the limit and
    // not at the end of the file. The case expects DAMAGED.
    for (int i = 0; i < QVH_INPUT_MAX_CHUNKS + 10; ++i) many += "JUNK" + le(0, 4);
    // Frames are whole blocks of 4 bytes and the rest is partial: 2001 bytes give 500 frames and 1
    // byte, 3999 give 999 and 3. In the W64 wrap case, UINT64_MAX + 7 overflows to 6, which rounds
    // down to a step of 0. A W64 size of 23, below the 24-byte header, is damage in a JUNK chunk
    // but means undeclared in a data chunk. RF64 declares 4 * 2^32 bytes, hence 2^32 frames. The
    // RAW hint overrides a valid WAV header.
    const Case cases[] = {
        {"WAV complete", wav(fmt16 + "data" + le(4000, 4) + audio), nullptr, QVH_INPUT_COMPLETE,
         1000, 1000, 0},
        {"WAV cut inside the audio", wav(fmt16 + "data" + le(4000, 4) + audio).substr(0, 44 + 2001),
         nullptr, QVH_INPUT_TRUNCATED, 1000, 500, 1},
        {"WAV one byte short", wav(fmt16 + "data" + le(4000, 4) + audio).substr(0, 44 + 3999),
         nullptr, QVH_INPUT_TRUNCATED, 1000, 999, 3},
        {"WAV data with a partial frame", wav(fmt16 + "data" + le(4003, 4) + audio + "abc"),
         nullptr, QVH_INPUT_COMPLETE, 1000, 1000, 3},
        {"WAV streamed, ends mid-frame", wav(fmt16 + "data" + le(0xFFFFFFFF, 4) + audio + "ab"),
         nullptr, QVH_INPUT_UNDECLARED, -1, 1000, 2},
        {"WAV size 0: never filled in", wav(fmt16 + "data" + le(0, 4) + audio), nullptr,
         QVH_INPUT_UNDECLARED, -1, 1000, 0},
        {"WAV empty chunks before data",
         wav(fmt16 + "JUNK" + le(0, 4) + "data" + le(8, 4) + "12345678"), nullptr,
         QVH_INPUT_COMPLETE, 2, 2, 0},
        {"WAV chunk past the end before data", wav(fmt16 + "LIST" + le(0xFFFFFFFF, 4) + audio),
         nullptr, QVH_INPUT_HEADER_CUT, -1, -1, 0},
        {"WAV of empty chunks only", wav(many), nullptr, QVH_INPUT_DAMAGED, -1, -1, 0},
        {"RIFX: big-endian sizes",
         "RIFX" + be(4 + 8 + 16 + 8 + 4, 4) + "WAVE" + "fmt " + be(16, 4) + be(1, 2) + be(2, 2) +
             be(48000, 4) + be(192000, 4) + be(4, 2) + be(16, 2) + "data" + be(8, 4) + "1234",
         nullptr, QVH_INPUT_TRUNCATED, 2, 1, 0},
        {"RF64 declares 2^32 frames",
         "RF64" + le(UINT32_MAX, 4) + "WAVE" + "ds64" + le(28, 4) + le(0, 8) +
             le(uint64_t{4} << 32, 8) + le(0, 8) + le(0, 4) + fmt16 + "data" + le(UINT32_MAX, 4) +
             audio,
         nullptr, QVH_INPUT_TRUNCATED, int64_t{1} << 32, 1000, 0},
        {"W64 complete", w64(w64_fmt() + w64_chunk("data", 24 + 4000, audio)), nullptr,
         QVH_INPUT_COMPLETE, 1000, 1000, 0},
        {"W64 chunk size wraps", w64(w64_fmt() + wrap + w64_chunk("data", 24 + 4000, audio)),
         nullptr, QVH_INPUT_HEADER_CUT, -1, -1, 0},
        {"W64 chunk smaller than its header", w64(w64_fmt() + w64_chunk("JUNK", 23, audio)),
         nullptr, QVH_INPUT_DAMAGED, -1, -1, 0},
        {"W64 streamed: data size 2^63 - 1", w64(w64_fmt() + w64_chunk("data", INT64_MAX, audio)),
         nullptr, QVH_INPUT_UNDECLARED, -1, 1000, 0},
        {"W64 streamed: data size 23", w64(w64_fmt() + w64_chunk("data", 23, audio)), nullptr,
         QVH_INPUT_UNDECLARED, -1, 1000, 0},
        {"AIFF complete", aiff(comm(1000) + ssnd(4000)), nullptr, QVH_INPUT_COMPLETE, 1000, 1000,
         0},
        {"AIFF: COMM after SSND", aiff(ssnd(4000) + comm(1000)), nullptr, QVH_INPUT_COMPLETE, 1000,
         1000, 0},
        {"AIFF: COMM counts more than SSND holds", aiff(comm(1001) + ssnd(4000)), nullptr,
         QVH_INPUT_TRUNCATED, 1001, 1000, 0},
        {"AIFF cut one byte short", aiff(comm(1000) + ssnd(4000)).substr(0, 12 + 26 + 16 + 3999),
         nullptr, QVH_INPUT_TRUNCATED, 1000, 999, 3},
        {"AU streamed",
         ".snd" + be(24, 4) + be(UINT32_MAX, 4) + be(3, 4) + be(48000, 4) + be(2, 4) + audio + "a",
         nullptr, QVH_INPUT_UNDECLARED, -1, 1000, 1},
        {"MAT4: rows * cols passes 2^64",
         le(0, 4) + le(UINT32_MAX, 4) + le(UINT32_MAX, 4) + le(1, 4) + le(9, 4) +
             Bytes("wavedata\0", 9),
         "MAT4", QVH_INPUT_TRUNCATED, UINT32_MAX, -1, 0},
        {"HTK has no magic: by name",
         be(1000, 4) + be(208, 4) + be(2, 2) + be(0, 2) + audio.substr(0, 1999), "HTK",
         QVH_INPUT_TRUNCATED, 1000, 999, 1},
        {"not a container", Bytes("hello, world, these are no samples"), nullptr, QVH_INPUT_UNKNOWN,
         -1, -1, 0},
        {"a raw file that looks like a WAV", wav(fmt16 + "data" + le(4000, 4)), "RAW",
         QVH_INPUT_UNKNOWN, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        qvh_input_info i;
        // The length is passed twice because the bytes given are the whole file here. The status
        // is both returned and stored in i, and the two must agree.
        const int32_t status =
            qvh_input_probe_memory(c.file.data(), c.file.size(), c.file.size(), c.hint, &i);
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(i.status, c.status);
        // These results give no figures to rely on; the -1, -1, 0 in their rows just fill the
        // fields and are not compared.
        if (c.status == QVH_INPUT_HEADER_CUT || c.status == QVH_INPUT_DAMAGED ||
            c.status == QVH_INPUT_UNKNOWN)
            continue;
        EXPECT_EQ(i.declared_frames, c.declared_frames);
        EXPECT_EQ(i.present_frames, c.present_frames);
        EXPECT_EQ(i.partial_bytes, c.partial_bytes);
    }
}

// The messages the front ends print after the file's name.
TEST(InputLength, Explanations) {
    const Bytes audio(4000, 'x');
    const Bytes file = wav(fmt16 + "data" + le(4000, 4) + audio);
    // Cutting 1000 of 4000 audio bytes leaves 3000, or 750 frames. Cut at 30, the file ends inside
    // the fmt body, which starts at byte 20 and needs to reach 36. The last case has a block size
    // of 0, so no frame count can be formed and the message counts bytes.
    const struct {
        Bytes bytes;
        const char* want;
    } cases[] = {
        {file, ""},
        {file.substr(0, file.size() - 1000),
         "is truncated: its header declares 1000 frames, the file holds 750 (250 missing)"},
        {file.substr(0, 30),
         "is truncated or damaged: its WAV header runs past the end of the "
         "file (from byte 20)"},
        {wav(fmt16 + "data" + le(4003, 4) + audio + "abc"),
         "warning: ends with a partial frame of 3 bytes, dropped"},
        {wav("fmt " + le(16, 4) + le(0x40, 2) + le(1, 2) + le(8000, 4) + le(4000, 4) + le(0, 2) +
             le(4, 2) + "data" + le(400, 4) + Bytes(100, 'g')),
         "is truncated: its header declares 400 bytes of audio, the file holds 100 (300 missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.want);
        qvh_input_info i;
        qvh_input_probe_memory(c.bytes.data(), c.bytes.size(), c.bytes.size(), nullptr, &i);
        char buf[256];
        const size_t n = qvh_input_explain(&i, buf, sizeof buf);
        EXPECT_STREQ(buf, c.want);
        // The returned length leaves out the terminating zero.
        EXPECT_EQ(n, std::string(c.want).size());
        // Refusals begin with "is", so the first letter tells them from the warning and from the
        // empty text of a complete file, both of which are accepted.
        EXPECT_EQ(qvh_input_refused(&i) != 0, c.want[0] == 'i');
    }
    // A short buffer is cut and terminated; the length needed is still returned.
    qvh_input_info i;
    // 44 header bytes and 56 of audio remain, so the file counts as truncated and has a message
    // longer than the small buffer.
    const Bytes cut = file.substr(0, 100);
    qvh_input_probe_memory(cut.data(), cut.size(), cut.size(), nullptr, &i);
    char small[8];
    EXPECT_GT(qvh_input_explain(&i, small, sizeof small), sizeof small);
    // Seven characters and the terminator fill the 8 bytes.
    EXPECT_STREQ(small, "is trun");
}

// Handed only the first bytes of a longer file, the probe says where it needs more.
TEST(InputLength, HeaderPastTheBytesGiven) {
    const Bytes file = wav(fmt16 + "data" + le(4000, 4) + Bytes(4000, 'x'));
    qvh_input_info i;
    // 20 bytes end right after the fmt chunk's header, before its body. The third argument still
    // gives the full file size, and problem_at tells a caller how far it has to read before trying
    // again.
    qvh_input_probe_memory(file.data(), 20, file.size(), nullptr, &i);
    EXPECT_EQ(i.status, QVH_INPUT_HEADER_CUT);
    EXPECT_GE(i.problem_at, 20u);
    // 64 bytes cover the 44-byte header. The audio need not be in memory: the full size of 4044
    // less 44 leaves 4000 bytes, or 1000 frames.
    qvh_input_probe_memory(file.data(), 64, file.size(), nullptr, &i);
    EXPECT_EQ(i.status, QVH_INPUT_COMPLETE);
    EXPECT_EQ(i.declared_frames, 1000);
}

}  // namespace
