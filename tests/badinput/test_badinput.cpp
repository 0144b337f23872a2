// SPDX-License-Identifier: MIT
// The tool's bad-input table. Each row builds its input in a fresh folder (WAV files put
// together byte by byte, so every header field can be wrong on purpose), runs the program
// and wants exactly one line on stderr naming the file, a non-zero exit status, the folder
// exactly as it was (no output, no temporary file, no folder created) and the input byte for
// byte unchanged.
#include "cli_support.h"
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <limits>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using cli::read_bytes;
using cli::write_bytes;

// Every entry below dir, as "relative/path size mode", sorted: what a run may not change.
void list_into(const std::string& dir, const std::string& rel, std::vector<std::string>* out) {
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        const std::string path = dir + "/" + name;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0) continue;
        out->push_back(rel + name + " " + std::to_string(st.st_size) + " " +
                       std::to_string(st.st_mode));
        if (S_ISDIR(st.st_mode)) list_into(path, rel + name + "/", out);
    }
    closedir(d);
}
std::vector<std::string> listing(const std::string& dir) {
    std::vector<std::string> v;
    list_into(dir, "", &v);
    std::sort(v.begin(), v.end());
    return v;
}

using cli::run_tool;
using cli::ScratchDir;
using cli::ToolRun;

// ---- WAV files put together by hand ---------------------------------------------------

void le16(std::string& s, uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
}
void le32(std::string& s, uint32_t v) {
    le16(s, v & 0xFFFF);
    le16(s, v >> 16);
}

struct Wav {
    uint16_t format = 1;  // 1 integer PCM, 3 IEEE float
    uint16_t channels = 2;
    uint32_t rate = 48000;
    uint16_t bits = 16;
    uint32_t fmt_size = 16;
    std::string data;
    int64_t data_size = -1;  // the size the header claims; -1: the real one
};

std::string bytes(const Wav& w) {
    std::string fmt;
    le16(fmt, w.format);
    le16(fmt, w.channels);
    le32(fmt, w.rate);
    le32(fmt, w.rate * w.channels * w.bits / 8u);
    le16(fmt, static_cast<uint32_t>(w.channels * w.bits / 8));
    le16(fmt, w.bits);
    std::string s = "RIFF";
    le32(s, static_cast<uint32_t>(4 + 8 + fmt.size() + 8 + w.data.size()));
    s += "WAVEfmt ";
    le32(s, w.fmt_size);
    s += fmt;
    s += "data";
    le32(s, static_cast<uint32_t>(w.data_size < 0 ? static_cast<int64_t>(w.data.size())
                                                  : w.data_size));
    s += w.data;
    return s;
}

// Frames of 16-bit samples, a quiet ramp on every channel.
std::string pcm16(int frames, int channels) {
    std::string s;
    for (int i = 0; i < frames * channels; ++i) le16(s, static_cast<uint32_t>((i * 37) % 4000));
    return s;
}
std::string float32(const std::vector<float>& v) {
    std::string s;
    for (float f : v) {
        uint32_t u;
        std::memcpy(&u, &f, sizeof u);
        le32(s, u);
    }
    return s;
}

Wav stereo() {
    Wav w;
    w.data = pcm16(480, 2);
    return w;
}
Wav with(Wav w, const std::function<void(Wav&)>& change) {
    change(w);
    return w;
}
std::vector<float> floats_with(float odd_one) {
    std::vector<float> v(2 * 256, 0.25f);
    v[101] = odd_one;
    return v;
}

// ---- The table --------------------------------------------------------------------------

// What one row sets up in its folder: the arguments, the path the error must name, and
// the input whose bytes must survive (empty for a directory).
struct RowSetup {
    std::vector<std::string> args;
    std::string named;
    std::string input;
};

struct Row {
    const char* name;
    std::function<RowSetup(const std::string& dir)> setup;
};

// An input file made of `content`, processed into out.wav beside it.
std::function<RowSetup(const std::string&)> input_file(const std::string& content) {
    return [content](const std::string& dir) {
        const std::string in = dir + "/in.wav";
        write_bytes(in, content);
        return RowSetup{{in, dir + "/out.wav"}, in, in};
    };
}
// A good input written to an output path below `out_rel`, made by `prepare`.
std::function<RowSetup(const std::string&)> output_to(
    const std::string& out_rel, const std::function<void(const std::string&)>& prepare,
    bool batch = false) {
    return [=](const std::string& dir) {
        const std::string in = dir + "/in.wav";
        write_bytes(in, bytes(stereo()));
        prepare(dir);
        const std::string out = dir + "/" + out_rel;
        if (batch) return RowSetup{{"-o", out, in}, out, in};
        return RowSetup{{in, out}, out, in};
    };
}

const Row kRows[] = {
    {"TruncatedHeader", input_file(bytes(stereo()).substr(0, 30))},
    {"OnlyTheRiffTag", input_file(bytes(stereo()).substr(0, 8))},
    {"NotAWaveForm",
     input_file([] {
         std::string s = bytes(stereo());
         s.replace(8, 4, "WAVX");
         return s;
     }())},
    {"FmtChunkTooShort", input_file(bytes(with(stereo(), [](Wav& w) { w.fmt_size = 2; })))},
    {"UnknownSampleFormat",
     input_file(bytes(with(stereo(), [](Wav& w) { w.format = 0x5555; })))},
    {"DataChunkLongerThanFile",
     input_file(bytes(with(stereo(), [](Wav& w) { w.data_size = 1 << 20; })))},
    {"ZeroFrames", input_file(bytes(with(stereo(), [](Wav& w) { w.data.clear(); })))},
    {"ZeroChannels",
     input_file(bytes(with(stereo(), [](Wav& w) { w.channels = 0; })))},
    {"EightChannels",
     input_file(bytes(with(stereo(), [](Wav& w) {
         w.channels = 8;
         w.data = pcm16(120, 8);
     })))},
    {"SampleRate1Hz", input_file(bytes(with(stereo(), [](Wav& w) { w.rate = 1; })))},
    {"SampleRate384kHz", input_file(bytes(with(stereo(), [](Wav& w) { w.rate = 384000; })))},
    {"NaNFloatSamples",
     input_file(bytes(with(stereo(), [](Wav& w) {
         w.format = 3;
         w.bits = 32;
         w.data = float32(floats_with(std::numeric_limits<float>::quiet_NaN()));
     })))},
    {"InfiniteFloatSamples",
     input_file(bytes(with(stereo(), [](Wav& w) {
         w.format = 3;
         w.bits = 32;
         w.data = float32(floats_with(std::numeric_limits<float>::infinity()));
     })))},
    {"DirectoryAsInput",
     [](const std::string& dir) {
         const std::string in = dir + "/in.wav";
         mkdir(in.c_str(), 0755);
         return RowSetup{{in, dir + "/out.wav"}, in, ""};
     }},
    {"OutputFolderMissing", output_to("missing/out.wav", [](const std::string&) {})},
    {"OutputFolderIsAFile",
     output_to("plain/out.wav", [](const std::string& d) { write_bytes(d + "/plain", "x"); })},
    {"BatchFolderUnderAFile",
     output_to("plain/sub", [](const std::string& d) { write_bytes(d + "/plain", "x"); }, true)},
    // A name that is not clean text still gives one line: the newline and the byte 0xFF
    // are shown escaped.
    {"NameWithNewlineAndByteFF",
     [](const std::string& dir) {
         const std::string in = dir + "/bad\nname\xff.wav";
         write_bytes(in, bytes(stereo()).substr(0, 30));
         return RowSetup{{in, dir + "/out.wav"}, dir + "/bad\\x0Aname\\xFF.wav", in};
     }},
    {"OutputFolderReadOnly",
     output_to("ro/out.wav", [](const std::string& d) { mkdir((d + "/ro").c_str(), 0555); })},
};

// Rows print as their names in test listings.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

class BadInput : public ::testing::TestWithParam<Row> {};

TEST_P(BadInput, OneLineErrorNoOutputInputUntouched) {
    const Row& row = GetParam();
    if (std::strcmp(row.name, "OutputFolderReadOnly") == 0 && geteuid() == 0) {
        GTEST_SKIP() << "running as root, which writes into a read-only folder anyway; "
                        "the folder below a regular file covers the unwritable case";
    }
    ScratchDir scratch;
    const std::string& dir = scratch.path();
    const RowSetup s = row.setup(dir);
    const std::string input_before = s.input.empty() ? "" : read_bytes(s.input);
    const std::vector<std::string> before = listing(dir);

    // stdin closed at once: the tool must never wait for input here.
    const ToolRun r = run_tool(s.args);
    EXPECT_NE(r.code, 0) << r.err;
    EXPECT_NE(r.code, 127) << "the program did not start";
    EXPECT_LT(r.code, 128) << "the program died from a signal";
    // One line, ending in a newline, naming the file.
    ASSERT_FALSE(r.err.empty());
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_EQ(r.err.back(), '\n') << r.err;
    EXPECT_NE(r.err.find(s.named), std::string::npos) << "the error does not name " << s.named
                                                       << ": " << r.err;
    EXPECT_EQ(r.out, "") << "nothing belongs on stdout";
    // No output, no temporary file, no folder made; the input as it was.
    EXPECT_EQ(listing(dir), before);
    if (!s.input.empty()) {
        EXPECT_TRUE(read_bytes(s.input) == input_before) << "the input changed";
    }
}

INSTANTIATE_TEST_SUITE_P(Tool, BadInput, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             return std::string(row.param.name);
                         });

}  // namespace
