// SPDX-License-Identifier: MIT
// The progress bar of one file on stderr: how far (a bar and a percentage when the length
// is known, seconds of audio otherwise), the time elapsed, the speed as a multiple of
// real time, and the time left at that speed. Redrawn in place at most ten times a
// second; when off, it does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace qv {

class Progress {
public:
    // total: frames expected, < 0 when unknown; rate: frames per second of audio.
    Progress(bool on, std::string name, int64_t total, int rate);
    void update(int64_t done);
    // Draws the last state and ends the line.
    void finish(int64_t done);

    // The line for `done` frames after `elapsed` seconds, without the leading "\r".
    static std::string line(const std::string& name, int64_t done, int64_t total, int rate,
                            double elapsed);

private:
    void draw(int64_t done);
    bool on_;
    std::string name_;
    int64_t total_;
    int rate_;
    double start_ = 0, last_ = 0;
    size_t drawn_ = 0;  // length of the last line, to blank what a shorter one leaves
};

// "1:05" or "1:02:05".
std::string clock_text(double seconds);

}  // namespace qv
