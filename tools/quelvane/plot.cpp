// SPDX-License-Identifier: MIT
// SVG rendering of the plot: polylines thinned to at most one point per pixel column
// (mean of the column), axes with ticks in dB and seconds, no external resources.
#include "plot.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "text.h"

namespace qv {

namespace {

// Builds the complete SVG in memory as one string and keeps nothing between calls. render_svg
// widens a default dB range over the finite values of the curves, rounds it into a Panel, then
// appends axes, curves and legends in that order, since later SVG elements paint over earlier
// ones. The Panel is the shared mapping from seconds and dB to picture units, so grid, curves and
// level lines agree. Its range must not be empty, because the mapping divides by it.
constexpr double kWidth = 960, kPanelH = 240, kLeft = 64, kRight = 150, kTop = 40, kGap = 56;
// 960 - 64 - 150 = 746 units; the legend stands in the right margin.
constexpr double kPlotW = kWidth - kLeft - kRight;

// Text for an XML element: markup escaped, control bytes (which XML forbids) made spaces,
// and a file name that is not UTF-8 made valid with U+FFFD, as in the JSON report.
std::string esc(const std::string& s) {
    std::string o;
    // Repairing the UTF-8 first lets the loop go byte by byte: the bytes of a multibyte character
    // are all 0x80 or above and match no case below. The cast to unsigned char keeps them from
    // counting as control bytes where char is signed. Tabs and newlines become spaces too.
    for (char c : valid_utf8(s)) {
        if (c == '&')
            o += "&amp;";
        else if (c == '<')
            o += "&lt;";
        else if (c == '>')
            o += "&gt;";
        else if (c == '"')
            o += "&quot;";
        else if (static_cast<unsigned char>(c) < 0x20)
            o += ' ';
        else
            o += c;
    }
    return o;
}

// The format must take exactly one double; text beyond 63 characters is cut.
std::string fmt(const char* f, double a) {
    char b[64];
    std::snprintf(b, sizeof b, f, a);
    return b;
}

struct Panel {
    double top, lo, hi, duration;
    // A zero duration puts every time at the left edge instead of dividing by zero.
    double x(double t) const { return kLeft + kPlotW * (duration > 0 ? t / duration : 0); }
    double y(double v) const {
        // Values outside the range are drawn on the panel's edge. SVG's y grows downwards, so hi
        // lands at top: with top 40 and a range of -60 to 0, -15 dB gives 40 + 240 * 15 / 60 =
        // 100.
        v = std::min(hi, std::max(lo, v));
        return top + kPanelH * (hi - v) / (hi - lo);
    }
};

// One polyline per run of defined values, one point per pixel column: the column's mean,
// or for a peak curve its maximum, so that thinning never hides a peak.
std::string series(const Panel& p, const std::vector<float>& v, double step, const char* color,
                   bool peak = false) {
    std::string o;
    std::string pts;
    // Rounded down: 6000 values over 746 units give 8 per point, 1400 give 1. The minimum of 1
    // keeps the loop below advancing on short curves.
    size_t per_px =
        std::max<size_t>(1, static_cast<size_t>(static_cast<double>(v.size()) / kPlotW));
    // Ends the current run; with no points gathered it adds nothing, so a long gap leaves no empty
    // polylines.
    auto flush = [&]() {
        if (!pts.empty())
            o += "<polyline fill=\"none\" stroke=\"" + std::string(color) +
                 "\" stroke-width=\"1.5\" points=\"" + pts + "\"/>\n";
        pts.clear();
    };
    for (size_t i = 0; i < v.size(); i += per_px) {
        double sum = 0, top = -HUGE_VAL;
        size_t n = 0;
        for (size_t k = i; k < std::min(v.size(), i + per_px); ++k) {
            if (std::isfinite(v[k])) {
                sum += v[k];
                top = std::max(top, static_cast<double>(v[k]));
                ++n;
            }
        }
        // Only a column without one finite value breaks the line; a shorter gap is bridged by the
        // column's remaining values.
        if (n == 0) {
            flush();
            continue;
        }
        // The point stands at the column's middle: i = 16 with 8 values per point and a 0.1 s step
        // gives (16 + 4) * 0.1 = 2 s.
        double t = (static_cast<double>(i) + static_cast<double>(per_px) / 2.0) * step;
        // The mean is taken over the dB values themselves, not over power.
        double value = peak ? top : sum / static_cast<double>(n);
        pts += fmt("%.1f", p.x(t)) + "," + fmt("%.1f", p.y(value)) + " ";
    }
    // The last run has no gap after it to end it.
    flush();
    return o;
}

std::string axes(const Panel& p, const std::string& label, double tick) {
    std::string o;
    o += "<rect x=\"" + fmt("%.0f", kLeft) + "\" y=\"" + fmt("%.0f", p.top) + "\" width=\"" +
         fmt("%.0f", kPlotW) + "\" height=\"" + fmt("%.0f", kPanelH) +
         "\" fill=\"#fafafa\" stroke=\"#888\"/>\n";
    // Starts at the lowest multiple of tick inside the range. The 1e-9 keeps the tick at hi when
    // the repeated additions round slightly above it.
    for (double v = std::ceil(p.lo / tick) * tick; v <= p.hi + 1e-9; v += tick) {
        double y = p.y(v);
        o += "<line x1=\"" + fmt("%.0f", kLeft) + "\" x2=\"" + fmt("%.0f", kLeft + kPlotW) +
             "\" y1=\"" + fmt("%.1f", y) + "\" y2=\"" + fmt("%.1f", y) +
             "\" stroke=\"#ddd\"/>\n<text x=\"" + fmt("%.0f", kLeft - 6) + "\" y=\"" +
             fmt("%.1f", y + 4) + "\" text-anchor=\"end\">" + fmt("%.0f", v) + "</text>\n";
    }
    o += "<text x=\"14\" y=\"" + fmt("%.0f", p.top + kPanelH / 2) +
         "\" transform=\"rotate(-90 14 " + fmt("%.0f", p.top + kPanelH / 2) +
         ")\" text-anchor=\"middle\">" + esc(label) + "</text>\n";
    // Time ticks: 1, 2 or 5 times a power of ten, about eight of them.
    double d = p.duration > 0 ? p.duration : 1;
    double raw = d / 8, mag = std::pow(10.0, std::floor(std::log10(raw)));
    // Rounds the step down: 100 s gives raw 12.5, mag 10 and a step of 10; 180 s gives raw 22.5
    // and a step of 20.
    double step = raw / mag < 2 ? mag : raw / mag < 5 ? 2 * mag : 5 * mag;
    for (double t = 0; t <= d + 1e-9; t += step) {
        o += "<text x=\"" + fmt("%.1f", p.x(t)) + "\" y=\"" + fmt("%.0f", p.top + kPanelH + 16) +
             "\" text-anchor=\"middle\">" + fmt(step < 1 ? "%.1f" : "%.0f", t) + "</text>\n";
    }
    return o;
}

// Here top is the height of the sample line itself, not a panel's edge. The text is escaped but
// the colour goes in as it is.
std::string legend(double top, const char* color, const std::string& text) {
    double x = kLeft + kPlotW + 12;
    return "<line x1=\"" + fmt("%.0f", x) + "\" x2=\"" + fmt("%.0f", x + 20) + "\" y1=\"" +
           fmt("%.0f", top) + "\" y2=\"" + fmt("%.0f", top) + "\" stroke=\"" + color +
           "\" stroke-width=\"2\"/>\n<text x=\"" + fmt("%.0f", x + 26) + "\" y=\"" +
           fmt("%.0f", top + 4) + "\">" + esc(text) + "</text>\n";
}

// Only ever widens lo and hi, so the caller must set them first and can chain calls over several
// curves.
void range_of(const std::vector<float>& v, double* lo, double* hi) {
    for (float x : v) {
        // An infinity would make the range, and with it the axis, endless.
        if (!std::isfinite(x)) continue;
        *lo = std::min(*lo, static_cast<double>(x));
        *hi = std::max(*hi, static_cast<double>(x));
    }
}

}  // namespace

std::string render_svg(const PlotData& d) {
    // 40 + 480 + 56 + 40 = 616; the last 40 hold the time labels and the axis title.
    double height = kTop + 2 * kPanelH + kGap + 40;
    std::string o = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    o += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + fmt("%.0f", kWidth) +
         "\" height=\"" + fmt("%.0f", height) + "\" viewBox=\"0 0 " + fmt("%.0f", kWidth) + " " +
         fmt("%.0f", height) + "\" font-family=\"sans-serif\" font-size=\"11\">\n";
    o += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";
    o += "<text x=\"" + fmt("%.0f", kLeft) + "\" y=\"22\" font-size=\"14\">" + esc(d.title) +
         "</text>\n";

    // The starting range stands when the curves hold no finite value.
    double llo = -60, lhi = 0;
    range_of(d.in_lufs, &llo, &lhi);
    range_of(d.out_lufs, &llo, &lhi);
    range_of(d.out_peak_dbfs, &llo, &lhi);
    // Rounded outwards to whole tens, so -63.2 becomes -70 and 2.1 becomes 10. Nothing below -70
    // widens the panel.
    Panel top{kTop, std::max(-70.0, std::floor(llo / 10) * 10), std::ceil(lhi / 10) * 10,
              d.duration_s};
    if (top.hi <= top.lo) top.hi = top.lo + 10;
    o += axes(top, "loudness (LUFS), peak (dBFS)", 10);
    // Drawn before the loudness curves, so that they lie on top of it.
    o += series(top, d.out_peak_dbfs, d.loudness_step_s, "#d8a0a0", true);
    o += series(top, d.in_lufs, d.loudness_step_s, "#888888");
    o += series(top, d.out_lufs, d.loudness_step_s, "#1f6fd0");
    // The step's target and the limiter's ceiling are peak levels: they belong with the
    // peak curve, on the dB axis. A dashed line and its legend entry each.
    auto level_line = [&](const char* cls, double db, const char* color, const char* dash,
                          double legend_y, const std::string& text) {
        // Panel::y clamps, so a level outside the range lies on the panel's edge; legend_y is
        // independent of the level.
        const double y = top.y(db);
        const double x = kLeft + kPlotW + 12;
        return "<line class=\"" + std::string(cls) + "\" x1=\"" + fmt("%.0f", kLeft) + "\" x2=\"" +
               fmt("%.0f", kLeft + kPlotW) + "\" y1=\"" + fmt("%.1f", y) + "\" y2=\"" +
               fmt("%.1f", y) + "\" stroke=\"" + color + "\" stroke-dasharray=\"" + dash +
               "\"/>\n<line x1=\"" + fmt("%.0f", x) + "\" x2=\"" + fmt("%.0f", x + 20) +
               "\" y1=\"" + fmt("%.0f", legend_y) + "\" y2=\"" + fmt("%.0f", legend_y) +
               "\" stroke=\"" + color + "\" stroke-dasharray=\"" + dash + "\"/>\n<text x=\"" +
               fmt("%.0f", x + 26) + "\" y=\"" + fmt("%.0f", legend_y + 4) + "\">" + esc(text) +
               "</text>\n";
    };
    o += legend(top.top + 12, "#888888", "input loudness");
    o += legend(top.top + 30, "#1f6fd0", "output loudness");
    o += legend(top.top + 48, "#d8a0a0", "output peak");
    o += level_line("ceiling", d.ceiling_dbfs, "#c02020", "6 3", top.top + 66,
                    "step target " + fmt("%.1f", d.ceiling_dbfs) + " dBFS");
    // Takes the last legend slot, so leaving it out moves no other entry.
    if (d.limiter)
        o += level_line("limiter-ceiling", d.limiter_dbtp, "#202020", "2 2", top.top + 84,
                        "limiter " + fmt("%.1f", d.limiter_dbtp) + " dBTP");

    double glo = -3, ghi = 3;
    range_of(d.peak_db, &glo, &ghi);
    range_of(d.rms_db, &glo, &ghi);
    // Rounded outwards to multiples of 3, then held within -40 and 12. At the -40 limit the first
    // tick is -39.
    Panel bottom{kTop + kPanelH + kGap, std::max(-40.0, std::floor(glo / 3) * 3),
                 std::min(12.0, std::ceil(ghi / 3) * 3), d.duration_s};
    if (bottom.hi <= bottom.lo) bottom.hi = bottom.lo + 3;
    o += axes(bottom, "compressor gain (dB)", 3);
    o += series(bottom, d.peak_db, d.frame_s, "#e07000");
    o += series(bottom, d.rms_db, d.frame_s, "#2a9d3a");
    o += legend(bottom.top + 12, "#e07000", "peak compressor");
    o += legend(bottom.top + 30, "#2a9d3a", "RMS compressor");
    o += "<text x=\"" + fmt("%.0f", kLeft + kPlotW / 2) + "\" y=\"" + fmt("%.0f", height - 8) +
         "\" text-anchor=\"middle\">time (s)</text>\n";
    o += "</svg>\n";
    return o;
}

}  // namespace qv
