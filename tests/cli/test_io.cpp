// SPDX-License-Identifier: MIT
// The tool's input and output paths end to end: containers on stdin (FLAC and Ogg spooled,
// WAV streamed), WAV data sizes of 0 and 0xFFFFFFFF, one truncation rule for every
// container, raw input by name, the output type for stdout and odd names, and outputs too
// long for 32-bit containers. Audio is checked bit for bit against the engine in-process.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
constexpr int kFrames = 10000;

void put32(std::string* s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) (*s)[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
}

size_t data_size_offset(const std::string& wav) {
    size_t at = wav.find("data");
    EXPECT_NE(at, std::string::npos);
    return at + 4;
}

// Every sample of an audio image, read in pieces: a stream's header may give no length.
std::vector<int16_t> decode(const std::string& bytes) {
    ScratchDir d;
    write_bytes(d.file("x"), bytes);
    SF_INFO info{};
    SNDFILE* f = sf_open(d.file("x").c_str(), SFM_READ, &info);
    EXPECT_NE(f, nullptr) << sf_strerror(nullptr);
    std::vector<int16_t> all;
    if (!f) return all;
    std::vector<int16_t> buf(4096 * static_cast<size_t>(info.channels));
    for (sf_count_t n; (n = sf_readf_short(f, buf.data(), 4096)) > 0;)
        all.insert(all.end(), buf.begin(), buf.begin() + n * info.channels);
    sf_close(f);
    return all;
}

// The samples of an audio image, compared with the reference.
void expect_processed(const std::string& bytes, const std::vector<int16_t>& want) {
    std::vector<int16_t> got = decode(bytes);
    EXPECT_EQ(got.size(), want.size());
    EXPECT_EQ(first_diff(got, want), -1);
}

class CliIo : public ::testing::Test {
protected:
    void SetUp() override {
        in_ = test_signal(48000, 2, kFrames, 21);
        want_ = reference(in_, 2, RefSettings{});
        write_audio16(dir_.file("in.wav"), kWav16, 48000, 2, in_);
        wav_ = read_bytes(dir_.file("in.wav"));
    }
    ScratchDir dir_;
    std::vector<int16_t> in_, want_;
    std::string wav_;
};

}  // namespace

// A WAV whose header gives no length (data size 0 from a recorder that never finished it,
// or the streaming 0xFFFFFFFF) is read to its end, from a file and from stdin; a WAV on
// stdin with real sizes gives a stdout WAV with the true sizes.
TEST_F(CliIo, WavSizesZeroAndStreamingAreReadToTheEnd) {
    for (uint32_t size : {0u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(size);
        std::string w = wav_;
        put32(&w, data_size_offset(w), size);
        put32(&w, 4, size);
        write_bytes(dir_.file("s.wav"), w);
        ToolRun r = run_tool({"-q", "-y", dir_.file("s.wav"), dir_.file("o.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        expect_processed(read_bytes(dir_.file("o.wav")), want_);
        r = run_tool({"-q", "-", "-"}, w);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.out.size(), 44u + kFrames * 4u);
        uint32_t declared = 0;
        std::memcpy(&declared, r.out.data() + 40, 4);
        EXPECT_EQ(declared, 0xFFFFFFFFu) << "no length known: the streaming header";
        expect_processed(r.out, want_);
    }
    ToolRun r = run_tool({"-q", "-", "-"}, wav_);
    ASSERT_EQ(r.code, 0) << r.err;
    uint32_t riff = 0, data = 0;
    std::memcpy(&riff, r.out.data() + 4, 4);
    std::memcpy(&data, r.out.data() + 40, 4);
    EXPECT_EQ(data, kFrames * 4u);
    EXPECT_EQ(riff, kFrames * 4u + 36u);
}

// A header that declares more audio than the file holds is an error naming the missing
// frames, for every container with sizes in its header and for a WAV on stdin; nothing is
// written.
TEST_F(CliIo, TruncationIsOneRuleForEveryContainer) {
    const struct {
        const char* name;
        int format;
    } cases[] = {
        {"t.wav", kWav16},
        {"t.w64", SF_FORMAT_W64 | SF_FORMAT_PCM_16},
        {"t.rf64", SF_FORMAT_RF64 | SF_FORMAT_PCM_16},
        {"t.au", SF_FORMAT_AU | SF_FORMAT_PCM_16},
        {"t.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_16},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write_audio16(dir_.file(c.name), c.format, 48000, 2, in_);
        std::string whole = read_bytes(dir_.file(c.name));
        // Cut 1000 frames off where the audio ends (a container may keep chunks after it).
        std::string last(16, '\0');
        const bool big_endian = c.format == (SF_FORMAT_AU | SF_FORMAT_PCM_16) ||
                                c.format == (SF_FORMAT_AIFF | SF_FORMAT_PCM_16);
        for (size_t i = 0; i < 8; ++i) {
            const auto u = static_cast<uint16_t>(in_[in_.size() - 8 + i]);
            last[2 * i] = static_cast<char>(big_endian ? u >> 8 : u & 0xFF);
            last[2 * i + 1] = static_cast<char>(big_endian ? u & 0xFF : u >> 8);
        }
        const size_t end = whole.rfind(last);
        ASSERT_NE(end, std::string::npos);
        write_bytes(dir_.file(c.name), whole.substr(0, end + 16 - 1000 * 4));
        ToolRun r = run_tool({"-q", dir_.file(c.name), dir_.file("o.wav")});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("(1000 missing)"), std::string::npos) << r.err;
        EXPECT_EQ(access(dir_.file("o.wav").c_str(), F_OK), -1);
    }
    ToolRun r = run_tool({"-q", "-", "-"}, wav_.substr(0, wav_.size() - 1000 * 4));
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("stdin: is truncated: its header declares 10000 frames, the stream held "
                         "9000 (1000 missing)"),
              std::string::npos)
        << r.err;
}

// FLAC and Ogg on stdin go through a spool file in TMPDIR, gone afterwards; FLAC stays
// bit-exact. Raw input is recognised by its name when -r is given; a partial last frame
// warns.
TEST_F(CliIo, CompressedStdinAndRawByName) {
    const std::string tmp = dir_.file("tmp");
    ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
    setenv("TMPDIR", tmp.c_str(), 1);
    write_audio16(dir_.file("in.flac"), SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 48000, 2, in_);
    ToolRun r = run_tool({"-q", "-", "-"}, read_bytes(dir_.file("in.flac")));
    ASSERT_EQ(r.code, 0) << r.err;
    expect_processed(r.out, want_);
    write_audio16(dir_.file("in.ogg"), SF_FORMAT_OGG | SF_FORMAT_VORBIS, 48000, 2, in_);
    r = run_tool({"-q", "-", "-"}, read_bytes(dir_.file("in.ogg")));
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(decode(r.out).size(), in_.size());
    unsetenv("TMPDIR");
    ScratchDir none;
    EXPECT_TRUE(ScratchDir().list().empty());
    DIR* d = opendir(tmp.c_str());
    ASSERT_NE(d, nullptr);
    int entries = 0;
    while (dirent* e = readdir(d)) entries += e->d_name[0] != '.';
    closedir(d);
    EXPECT_EQ(entries, 0) << "the spool file must not outlive the run";

    std::string raw(reinterpret_cast<const char*>(in_.data()), in_.size() * 2);
    for (const char* name : {"in.raw", "in.s16", "in.pcm"}) {
        SCOPED_TRACE(name);
        write_bytes(dir_.file(name), raw);
        r = run_tool({"-q", "-y", "-r", "48000", "-C", "2", dir_.file(name), dir_.file("o.wav")});
        ASSERT_EQ(r.code, 0) << r.err;
        expect_processed(read_bytes(dir_.file("o.wav")), want_);
    }
    write_bytes(dir_.file("odd.raw"), raw + "abc");
    r = run_tool({"-y", "-r", "48000", "-C", "2", dir_.file("odd.raw"), dir_.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(
        r.err.find("odd.raw: warning: raw input ends with a partial frame of 3 bytes, dropped"),
        std::string::npos)
        << r.err;
    r = run_tool({"-q", "-y", "-r", "48000", "-C", "2", dir_.file("in.wav"), dir_.file("o.wav")});
    EXPECT_EQ(r.code, 1) << "-r on a WAV is a usage error";
}

// Containers other than WAV and raw are spooled from stdin and read as files: a W64 and an
// AIFF arrive bit-exact. (The damaged W64 that made the stream parser loop without end is
// in the file fuzzer's corpus, which reads every input from a pipe too.)
TEST_F(CliIo, OtherContainersOnStdinAreSpooled) {
    for (int format : {SF_FORMAT_W64 | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_16}) {
        SCOPED_TRACE(format);
        write_audio16(dir_.file("in.x"), format, 48000, 2, in_);
        ToolRun r = run_tool({"-q", "-", "-"}, read_bytes(dir_.file("in.x")));
        ASSERT_EQ(r.code, 0) << r.err;
        expect_processed(r.out, want_);
    }
}

// -T gives the container where the name cannot: stdout, an unknown extension, a batch.
TEST_F(CliIo, OutputType) {
    ToolRun r = run_tool({"-q", "-T", "flac", dir_.file("in.wav"), "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.compare(0, 4, "fLaC"), 0);
    expect_processed(r.out, want_);
    r = run_tool({"-q", "-T", "raw", dir_.file("in.wav"), "-"});
    ASSERT_EQ(r.code, 0) << r.err;
    ASSERT_EQ(r.out.size(), kFrames * 4u);
    std::vector<int16_t> got(kFrames * 2);
    std::memcpy(got.data(), r.out.data(), r.out.size());
    EXPECT_EQ(first_diff(got, want_), -1);
    r = run_tool({"-q", "-T", "aiff", dir_.file("in.wav"), "-"});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("is a pipe"), std::string::npos) << r.err;
    r = run_tool({"-q", "-T", "FLAC", dir_.file("in.wav"), dir_.file("out.bin")});
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(read_bytes(dir_.file("out.bin")).compare(0, 4, "fLaC"), 0);
    r = run_tool({"-q", "-T", "flac", "-o", dir_.file("b"), dir_.file("in.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    expect_processed(read_bytes(dir_.file("b/in.flac")), want_);
    r = run_tool({"-q", "-T", "mp9", dir_.file("in.wav"), "-"});
    EXPECT_EQ(r.code, 1);
}

// An output longer than 4 GiB cannot go into AIFF or AU: refused before anything is
// written (the input is a sparse RF64 file of 4.25 GiB of silence).
TEST_F(CliIo, TooLongForThirtyTwoBitContainersIsRefusedUpFront) {
    const uint64_t data = 0x110000000ull;
    std::string h = "RF64";
    auto le = [&](uint64_t v, int n) {
        for (int i = 0; i < n; ++i) h += static_cast<char>(v >> (8 * i));
    };
    le(0xFFFFFFFFu, 4);
    h += "WAVEds64";
    le(28, 4);
    le(data + 80 - 8, 8);
    le(data, 8);
    le(data / 4, 8);
    le(0, 4);
    h += "fmt ";
    le(16, 4);
    le(1, 2);
    le(2, 2);
    le(48000, 4);
    le(48000 * 4, 4);
    le(4, 2);
    le(16, 2);
    h += "data";
    le(0xFFFFFFFFu, 4);
    const std::string big = dir_.file("big.rf64");
    write_bytes(big, h);
    ASSERT_EQ(truncate(big.c_str(), static_cast<off_t>(h.size() + data)), 0);
    for (const char* out : {"o.aiff", "o.au"}) {
        SCOPED_TRACE(out);
        ToolRun r = run_tool({"-q", big, dir_.file(out)});
        EXPECT_EQ(r.code, 2);
        EXPECT_NE(r.err.find("sizes stop at 4 GiB"), std::string::npos) << r.err;
        EXPECT_EQ(access(dir_.file(out).c_str(), F_OK), -1);
    }
}

// Resampling by an extreme ratio (1 Hz to the engine's 8000 Hz and back) works in pieces
// and gives the input's rate and length back.
TEST_F(CliIo, ExtremeResampleRatioKeepsRateAndLength) {
    std::vector<int16_t> slow(300);
    for (size_t i = 0; i < slow.size(); ++i) slow[i] = static_cast<int16_t>((i % 7) * 1000);
    write_audio16(dir_.file("slow.wav"), kWav16, 1, 1, slow);
    ToolRun r = run_tool({"-q", "--resample", dir_.file("slow.wav"), dir_.file("o.wav")});
    ASSERT_EQ(r.code, 0) << r.err;
    Audio a = read_audio16(dir_.file("o.wav"));
    EXPECT_EQ(a.rate, 1);
    EXPECT_EQ(a.frames, 300);
}
