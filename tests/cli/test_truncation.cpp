// SPDX-License-Identifier: MIT
// Truncated and hostile input files, end to end: every container libsndfile writes, cut
// inside its header, inside its audio and one byte short of the audio's end, must be
// refused (exit 2, one line, nothing written) where its header declares a length, and read
// with a warning for the partial last frame where it does not; a damaged chunk size ends
// with an error from a file, a pipe and a batch, under a time limit that fails the test.
#include <gtest/gtest.h>
#include <quelvane_input.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

// Seconds any one run may take: every case here ends in well under one.
constexpr int kLimit = 20;

struct Row {
    const char* ext;
    int format;
    int rate, channels;
    // 0: the header declares the length. Otherwise the bytes of one frame (or block) of a
    // container that declares none, so only a partial last frame can show a cut.
    uint32_t undeclared_frame;
    bool says_truncated;  // libsndfile opens the cut file, so the length rule speaks
};

// clang-format off
const Row kRows[] = {
    {"wav",   SF_FORMAT_WAV | SF_FORMAT_PCM_16,      48000, 2, 0, true},
    {"wav",   SF_FORMAT_WAV | SF_FORMAT_FLOAT,       48000, 2, 0, true},
    {"wav",   SF_FORMAT_WAV | SF_FORMAT_IMA_ADPCM,   48000, 2, 0, true},
    {"wav",   SF_FORMAT_WAV | SF_FORMAT_MS_ADPCM,    48000, 2, 0, true},
    {"wav",   SF_FORMAT_WAV | SF_FORMAT_GSM610,      8000,  1, 0, true},
    {"wav",   SF_FORMAT_WAV | SF_FORMAT_G721_32,     8000,  1, 0, true},
    {"wav",   SF_FORMAT_WAVEX | SF_FORMAT_PCM_24,    48000, 2, 0, true},
    {"rf64",  SF_FORMAT_RF64 | SF_FORMAT_PCM_16,     48000, 2, 0, true},
    {"w64",   SF_FORMAT_W64 | SF_FORMAT_PCM_16,      48000, 2, 0, true},
    {"w64",   SF_FORMAT_W64 | SF_FORMAT_IMA_ADPCM,   48000, 2, 0, true},
    {"aiff",  SF_FORMAT_AIFF | SF_FORMAT_PCM_16,     48000, 2, 0, true},
    {"aiff",  SF_FORMAT_AIFF | SF_FORMAT_IMA_ADPCM,  48000, 2, 0, true},
    {"au",    SF_FORMAT_AU | SF_FORMAT_PCM_16,       48000, 2, 0, true},
    {"au",    SF_FORMAT_AU | SF_FORMAT_G723_24,      8000,  1, 0, true},
    {"caf",   SF_FORMAT_CAF | SF_FORMAT_PCM_16,      48000, 2, 0, false},
    {"caf",   SF_FORMAT_CAF | SF_FORMAT_ALAC_16,     48000, 2, 0, false},
    {"nist",  SF_FORMAT_NIST | SF_FORMAT_PCM_16,     48000, 2, 0, true},
    {"voc",   SF_FORMAT_VOC | SF_FORMAT_PCM_16,      8000,  2, 0, true},
    {"svx",   SF_FORMAT_SVX | SF_FORMAT_PCM_16,      48000, 1, 0, true},
    {"mat4",  SF_FORMAT_MAT4 | SF_FORMAT_PCM_16,     48000, 2, 0, true},
    {"mat5",  SF_FORMAT_MAT5 | SF_FORMAT_PCM_16,     48000, 2, 0, true},
    {"htk",   SF_FORMAT_HTK | SF_FORMAT_PCM_16,      16000, 1, 0, false},
    {"sds",   SF_FORMAT_SDS | SF_FORMAT_PCM_16,      48000, 1, 0, true},
    {"avr",   SF_FORMAT_AVR | SF_FORMAT_PCM_16,      48000, 2, 0, true},
    {"wve",   SF_FORMAT_WVE | SF_FORMAT_ALAW,        8000,  1, 0, true},
    {"mpc2k", SF_FORMAT_MPC2K | SF_FORMAT_PCM_16,    48000, 2, 0, true},
    {"ircam", SF_FORMAT_IRCAM | SF_FORMAT_PCM_16,    48000, 2, 4, false},
    {"paf",   SF_FORMAT_PAF | SF_FORMAT_PCM_16,      48000, 2, 4, false},
    {"paf",   SF_FORMAT_PAF | SF_FORMAT_PCM_24,      48000, 2, 64, false},
    {"pvf",   SF_FORMAT_PVF | SF_FORMAT_PCM_16,      48000, 2, 4, false},
    {"xi",    SF_FORMAT_XI | SF_FORMAT_DPCM_16,      48000, 1, 2, false},
};
// clang-format on

bool exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

TEST(CliTruncation, EveryContainerCutInItsHeaderItsAudioAndOneByteShort) {
    constexpr size_t kFrames = 4800;
    for (const Row& row : kRows) {
        ScratchDir dir;
        const std::string in = dir.file(std::string("in.") + row.ext);
        const std::string out = dir.file("out.wav");
        SCOPED_TRACE(std::string(row.ext) + " format 0x" + [&] {
            char b[16];
            snprintf(b, sizeof b, "%x", row.format);
            return std::string(b);
        }());
        write_audio16(in, row.format, row.rate, row.channels,
                      test_signal(row.rate, row.channels, kFrames, 7));
        const std::string whole = read_bytes(in);
        // Where the audio lies, from the length rule itself; the verdicts below are the
        // tool's, and the complete file must pass.
        std::string name = row.ext;  // libsndfile's name of the container, for HTK and MAT4
        for (char& c : name) c = static_cast<char>(toupper(c));
        qvh_input_info info;
        qvh_input_probe_memory(whole.data(), whole.size(), whole.size(), name.c_str(), &info);
        const uint64_t end =
            row.undeclared_frame ? whole.size() : info.data_offset + info.declared_bytes;
        ASSERT_GT(info.data_offset, 0u);
        ASSERT_LE(end, whole.size());
        ToolRun r = run_tool({"-y", in, out}, "", "", kLimit);
        ASSERT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(r.err.find("partial frame"), std::string::npos) << r.err;

        const uint64_t half = (end - info.data_offset) / 2;
        const struct {
            const char* where;
            uint64_t at;
        } cuts[] = {
            {"inside the header", info.data_offset / 2},
            // Halfway, on a frame boundary where only a partial frame could tell.
            {"inside the audio",
             info.data_offset + half - half % std::max(row.undeclared_frame, 1u)},
            {"one byte short of the audio's end", end - 1},
        };
        for (const auto& cut : cuts) {
            SCOPED_TRACE(cut.where);
            write_bytes(in, whole.substr(0, cut.at));
            unlink(out.c_str());
            r = run_tool({"-y", in, out}, "", "", kLimit);
            ASSERT_FALSE(r.timed_out);
            const bool in_header = cut.at < info.data_offset;
            if (row.undeclared_frame && !in_header) {
                // Nothing declares the length: a cut on a frame boundary cannot be seen, one
                // inside a frame leaves a partial frame, dropped with a warning.
                EXPECT_EQ(r.code, 0) << r.err;
                const uint64_t partial = (cut.at - info.data_offset) % row.undeclared_frame;
                const std::string warning =
                    "warning: ends with a partial frame of " + std::to_string(partial) + " byte";
                EXPECT_EQ(r.err.find(warning) != std::string::npos, partial > 0) << r.err;
                continue;
            }
            EXPECT_EQ(r.code, 2) << r.err;
            EXPECT_FALSE(exists(out));
            EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;  // one line
            EXPECT_NE(r.err.find(in + ": cannot read: "), std::string::npos) << r.err;
            if (row.says_truncated && !in_header) {
                EXPECT_NE(r.err.find("is truncated"), std::string::npos) << r.err;
            }
        }
    }
}

// The same rule for a 16-bit WAV on stdin, streamed: a header that declares more than
// arrives fails at the end; a stream whose size says "unknown" and ends inside a frame
// loses that frame with a warning, as does a file whose data chunk holds a partial frame.
TEST(CliTruncation, PartialLastWavFrameWarnsFromAFileAndAPipe) {
    ScratchDir dir;
    constexpr size_t kFrames = 1000;
    const std::vector<int16_t> x = test_signal(48000, 2, kFrames, 3);
    write_audio16(dir.file("a.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2, x);
    std::string wav = read_bytes(dir.file("a.wav"));
    const size_t size_at = wav.find("data") + 4;
    ASSERT_EQ(wav.size(), size_at + 4 + 4 * kFrames);
    // Three stray bytes after the last whole frame, declared by the data chunk.
    std::string odd = wav + std::string("\x01\x02\x03", 3);
    const uint32_t bytes = 4 * kFrames + 3;
    for (size_t i = 0; i < 4; ++i) odd[size_at + i] = static_cast<char>(bytes >> (8 * i));
    write_bytes(dir.file("odd.wav"), odd);
    ToolRun r = run_tool({"-y", dir.file("odd.wav"), dir.file("o.wav")}, "", "", kLimit);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_NE(r.err.find("odd.wav: warning: ends with a partial frame of 3 bytes, dropped"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(read_audio16(dir.file("o.wav")).frames, static_cast<int64_t>(kFrames));

    // The same bytes on stdin, and as a stream of unknown length.
    std::string streamed = odd;
    for (size_t i = 0; i < 4; ++i) streamed[size_at + i] = '\xFF';
    for (const std::string* image : {&odd, &streamed}) {
        r = run_tool({"-y", "-", dir.file("p.wav")}, *image, "", kLimit);
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_NE(r.err.find("stdin: warning: ends with a partial frame of 3 bytes, dropped"),
                  std::string::npos)
            << r.err;
        EXPECT_EQ(read_audio16(dir.file("p.wav")).frames, static_cast<int64_t>(kFrames));
    }
    // A whole file has nothing to warn about.
    r = run_tool({"-y", "-", dir.file("p.wav")}, wav, "", kLimit);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err.find("partial frame"), std::string::npos) << r.err;
}

// A W64 whose chunk size is near 2^64: rounded up to the 8-byte chunk alignment it wrapped
// to a step of 0 and the header walk spun at full CPU. The fuzzer's reproducer, kept in its
// corpus (first byte: the fuzzer's input selector).
TEST(CliTruncation, WrappingW64ChunkSizeEndsWithAnErrorFromFilePipeAndBatch) {
    const std::string seed = read_bytes(ZQ_SOURCE_DIR "/fuzz/corpus/file/w64-fact-size-wraps-hang");
    ASSERT_GT(seed.size(), 1u);
    const std::string w64 = seed.substr(1);
    ScratchDir dir;
    write_bytes(dir.file("bad.w64"), w64);
    write_audio16(dir.file("good.wav"), SF_FORMAT_WAV | SF_FORMAT_PCM_16, 48000, 2,
                  test_signal(48000, 2, 4800, 1));
    const struct {
        const char* how;
        std::vector<std::string> args;
        std::string input;
    } runs[] = {
        {"file", {"-y", dir.file("bad.w64"), dir.file("o.wav")}, ""},
        {"pipe", {"-y", "-", dir.file("o.wav")}, w64},
        {"batch", {"-y", "-o", dir.file("out"), dir.file("bad.w64"), dir.file("good.wav")}, ""},
    };
    mkdir(dir.file("out").c_str(), 0700);
    for (const auto& run : runs) {
        SCOPED_TRACE(run.how);
        const ToolRun r = run_tool(run.args, run.input, "", kLimit);
        ASSERT_FALSE(r.timed_out) << "the tool hung";
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find("is truncated or damaged: its W64 header runs past the end"),
                  std::string::npos)
            << r.err;
    }
    // The batch still processed the good file.
    EXPECT_EQ(read_audio16(dir.file("out/good.wav")).frames, 4800);
}

}  // namespace
