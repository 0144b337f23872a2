// SPDX-License-Identifier: MIT
// Helpers of the tool's end-to-end tests: running the program with pipes (never a
// terminal), scratch folders, audio files made and read with libsndfile, the engine driven
// in-process as the reference host, and a small JSON reader for the report.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../test_signals.h"

namespace cli {

struct ToolRun {
    int code = -1;
    std::string out, err;
    bool timed_out = false;  // killed after the time limit: a hang
};

// Runs the tool with args; stdin gets `input` (empty: nothing, closed at once). A run
// still going after timeout_s seconds is killed and marked timed_out.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& input = "",
                 const std::string& cwd = "", int timeout_s = 300);

// Starts the tool with the descriptors and dispositions `setup` arranges in the child
// (which then execs it); returns its pid.
pid_t spawn(const std::vector<std::string>& args, const std::function<void()>& setup);
// Exit status, or 128 + the signal.
int wait_code(pid_t pid);
// Runs the tool to its end with stdin on /dev/null and stderr captured, after `setup`
// arranged the rest in the child (out stays empty).
ToolRun run_with(const std::vector<std::string>& args, const std::function<void()>& setup);
// Everything up to end of file.
std::string read_all(int fd);
// In a child: stdin from /dev/null.
void null_stdin();

// A fresh folder, removed with its content at destruction.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    std::vector<std::string> list() const;  // names, sorted, hidden files included

private:
    std::string path_;
};

std::string read_bytes(const std::string& path);
void write_bytes(const std::string& path, const std::string& data);

// Writes interleaved samples; format is an SF_FORMAT_* combination.
void write_audio16(const std::string& path, int format, int rate, int channels,
                   const std::vector<int16_t>& samples);
void write_audio_double(const std::string& path, int format, int rate, int channels,
                        const std::vector<double>& samples);
// 32-bit integer samples; a 24-bit file keeps the top 24 bits exactly.
void write_audio_int(const std::string& path, int format, int rate, int channels,
                     const std::vector<int32_t>& samples);
struct Audio {
    int rate = 0, channels = 0;
    int64_t frames = 0;
    std::vector<int16_t> samples;
};
Audio read_audio16(const std::string& path);
Audio read_audio16_memory(const std::string& bytes);

// Seeded programme-like test signal: tones, noise and a level step, interleaved.
using zq_signals::test_signal;

// The engine run in this process the way a host must: Init, every setting, frames of
// frame_length/2 time points, last one padded with zeros and cut back.
struct RefSettings {
    int rate_index = 0, frame_length = 960, mode = 2, low_cut = 1, gain = 6, clarity = 0;
};
std::vector<int16_t> reference(const std::vector<int16_t>& in, int channels, const RefSettings& s,
                               std::vector<std::pair<int, int>>* gains = nullptr);

// Index of the first difference, or -1.
long first_diff(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

// Minimal JSON value.
struct Json {
    enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
    bool b = false;
    double num = 0;
    std::string str;
    std::vector<Json> items;
    std::map<std::string, Json> fields;
    const Json& operator[](const std::string& key) const;
    const Json& operator[](size_t i) const { return items.at(i); }
    bool is_null() const { return kind == kNull; }
};
// Parses text; false on malformed JSON.
bool parse_json(const std::string& text, Json* out);

}  // namespace cli
