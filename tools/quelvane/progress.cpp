// SPDX-License-Identifier: MIT
// The progress bar.
#include "progress.h"

#include <cmath>
#include <cstdio>
#include <ctime>

#include "text.h"

namespace qv {

namespace {

// Draws one file's progress on stderr, timed by the monotonic clock so that wall-clock changes
// don't disturb it. The constructor takes the start time, update() redraws once enough time has
// passed, and finish() draws regardless and ends the line. Both go through draw(), which has
// line() compose the text and then overwrites the previous one.
double now_s() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + 1e-9 * static_cast<double>(ts.tv_nsec);
}

}  // namespace

std::string clock_text(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // Rounding comes before the split, so seconds carry over: 59.6 gives 1:00, not 0:60.
    long s = std::lround(seconds);
    char b[32];
    if (s >= 3600)
        std::snprintf(b, sizeof b, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(b, sizeof b, "%ld:%02ld", s / 60, s % 60);
    return b;
}

Progress::Progress(bool on, std::string name, int64_t total, int rate)
    : on_(on), name_(printable(name)), total_(total), rate_(rate > 0 ? rate : 1) {
    if (on_) start_ = now_s();
}

void Progress::update(int64_t done) {
    if (!on_) return;
    double t = now_s();
    if (t - last_ < 0.1) return;
    last_ = t;
    draw(done);
}

void Progress::finish(int64_t done) {
    if (!on_) return;
    draw(done);
    write_stderr("\n");
}

std::string Progress::line(const std::string& name, int64_t done, int64_t total, int rate,
                           double elapsed) {
    const double audio_s = static_cast<double>(done) / rate;
    // Below a few milliseconds the speed is noise: show none.
    const double speed = elapsed > 0.005 ? audio_s / elapsed : 0;
    char b[160];
    std::string s = name;
    if (total > 0) {
        // Clamping done keeps the bar within its 30 cells when the total was too low; 50% fills
        // 15.
        int pct = static_cast<int>(100 * std::min(done, total) / total);
        int fill = pct * 30 / 100;
        std::snprintf(b, sizeof b, " [%-30.*s] %3d%%", fill, "##############################", pct);
        s += b;
    } else {
        std::snprintf(b, sizeof b, " %.1f s", audio_s);
        s += b;
    }
    s += "  " + clock_text(elapsed) + " elapsed";
    if (speed > 0) {
        std::snprintf(b, sizeof b, speed < 100 ? "  %.1fx" : "  %.0fx", speed);
        s += b;
        if (total > 0) {
            // With 30 of 120 s done in 10 s, the speed is 3x and the remaining 90 s take 30 s.
            double left = static_cast<double>(total - std::min(done, total)) / rate / speed;
            s += "  " + clock_text(left) + " left";
        }
    }
    return s;
}

void Progress::draw(int64_t done) {
    std::string s = line(name_, done, total_, rate_, now_s() - start_);
    const size_t len = s.size();
    // A 57-character line after a 60-character one gets three blanks; drawn_ keeps the unpadded
    // 57.
    if (len < drawn_) s.append(drawn_ - len, ' ');
    drawn_ = len;
    write_stderr("\r" + s);
}

}  // namespace qv
