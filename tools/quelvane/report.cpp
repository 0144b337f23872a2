// SPDX-License-Identifier: MIT
// Report formatting: the stderr table and the JSON object (null for undefined values).
#include "report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "options.h"
#include "text.h"

namespace qv {

void GainAccumulator::add(double linear) {
    if (n_ == 0 || linear < min_) min_ = linear;
    if (n_ == 0 || linear > max_) max_ = linear;
    ++n_;
    if (linear > 0) {
        sum_db_ += 20.0 * std::log10(linear);
        ++n_db_;
    }
}

GainStats GainAccumulator::stats() const {
    GainStats g;
    if (n_ == 0) return g;
    if (min_ > 0) g.min_db = 20.0 * std::log10(min_);
    if (max_ > 0) g.max_db = 20.0 * std::log10(max_);
    if (n_db_ > 0) g.mean_db = sum_db_ / static_cast<double>(n_db_);
    return g;
}

double ceiling_dbfs(int gain) { return gain < 0 ? gain : -0.5; }

namespace {

std::string num(const std::optional<double>& v, int decimals = 2) {
    if (!v || !std::isfinite(*v)) return "null";
    char b[64];
    std::snprintf(b, sizeof b, "%.*f", decimals, *v);
    return b;
}

std::string quote(const std::string& s) { return json_string(s); }

std::string levels_json(const Levels& l, const ClipCounts& c, const std::string& pad) {
    return "{\n" + pad + "  \"integrated_lufs\": " + num(l.integrated_lufs) + ",\n" + pad +
           "  \"loudness_range_lu\": " + num(l.range_lu) + ",\n" + pad +
           "  \"true_peak_dbtp\": " + num(l.true_peak_dbtp) + ",\n" + pad +
           "  \"sample_peak_dbfs\": " + num(l.sample_peak_dbfs) + ",\n" + pad +
           "  \"rms_dbfs\": " + num(l.rms_dbfs) + ",\n" + pad +
           "  \"full_scale_samples\": " + std::to_string(l.full_scale) + ",\n" + pad +
           "  \"saturated_samples\": " + std::to_string(c.saturated) + ",\n" + pad +
           "  \"flat_runs\": " + std::to_string(c.flat_runs) + ",\n" + pad +
           "  \"longest_flat_run\": " + std::to_string(c.longest_run) + "\n" + pad + "}";
}

std::string gain_json(const GainStats& g) {
    return "{\"min_db\": " + num(g.min_db) + ", \"mean_db\": " + num(g.mean_db) +
           ", \"max_db\": " + num(g.max_db) + "}";
}

std::string cell(const std::optional<double>& v, const char* fmt = "%9.1f") {
    char b[32];
    if (!v || !std::isfinite(*v)) return "        -";
    std::snprintf(b, sizeof b, fmt, *v);
    return b;
}

}  // namespace

std::string report_json(const Report& r, int indent) {
    std::string p(static_cast<size_t>(indent), ' ');
    std::string o = p + "{\n";
    o += p + "  \"input\": " + quote(r.input) + ",\n";
    o += p + "  \"output\": " + (r.output.empty() ? "null" : quote(r.output)) + ",\n";
    if (!r.error.empty()) {
        o += p + "  \"error\": " + quote(r.error) + "\n" + p + "}";
        return o;
    }
    o += p + "  \"error\": null,\n";
    o += p + "  \"format\": " + quote(r.format) + ",\n";
    o += p + "  \"sample_rate\": " + std::to_string(r.rate) + ",\n";
    o += p + "  \"engine_rate\": " + std::to_string(r.engine_rate) + ",\n";
    o += p + "  \"resampled\": " + (r.resampled ? "true" : "false") + ",\n";
    o += p + "  \"channels\": " + std::to_string(r.channels) + ",\n";
    o += p + "  \"frames\": " + std::to_string(r.frames) + ",\n";
    o += p + "  \"duration_s\": " +
         num(r.rate > 0 ? std::optional<double>(static_cast<double>(r.frames) / r.rate)
                        : std::nullopt,
             3) +
         ",\n";
    o += p + "  \"frame_length\": " + std::to_string(r.frame_length) + ",\n";
    o += p + "  \"settings\": {\"gain\": " + std::to_string(r.gain) +
         ", \"low_cut_level\": " + std::to_string(r.low_cut) +
         ", \"low_cut_hz\": " + std::to_string(200 + 50 * r.low_cut) +
         ", \"clarity\": " + std::to_string(r.clarity) + ", \"mode\": " + quote(mode_name(r.mode)) +
         ", \"dither\": " + (r.dither ? "true" : "false") + "},\n";
    o += p + "  \"clipped_input_samples\": " + std::to_string(r.clipped_in) + ",\n";
    o += p + "  \"ceiling\": {\"sample_peak_dbfs\": " + num(ceiling_dbfs(r.gain), 1) +
         ", \"kind\": \"envelope target\"},\n";
    o += p + "  \"limiter\": {\"on\": " + (r.limiter.on ? "true" : "false") +
         ", \"ceiling_dbtp\": " + (r.limiter.on ? num(r.limiter.ceiling_dbtp, 1) : "null") +
         ", \"max_reduction_db\": " + (r.limiter.on ? num(r.limiter.max_reduction_db) : "null") +
         "},\n";
    if (r.target.on) {
        o += p + "  \"target\": {\"lufs\": " + num(r.target.target_lufs, 1) +
             ", \"album\": " + (r.target.album ? "true" : "false") +
             ", \"step\": " + std::to_string(r.target.step) +
             ", \"input_gain_db\": " + num(r.target.input_gain_db) +
             ", \"trim_db\": " + num(r.target.trim_db) +
             ", \"reached_lufs\": " + num(r.out.integrated_lufs) +
             ", \"true_peak_dbtp\": " + num(r.out.true_peak_dbtp) +
             ", \"reached\": " + (r.target.reached ? "true" : "false") +
             ", \"why_not_closer\": " + (r.target.why.empty() ? "null" : quote(r.target.why)) +
             ", \"passes\": " + std::to_string(r.target.passes) + "},\n";
    } else {
        o += p + "  \"target\": null,\n";
    }
    o += p + "  \"quietest_3s\": " +
         (r.quietest ? "{\"end_s\": " + num(r.quietest->end_s, 1) +
                           ", \"input_lufs\": " + num(r.quietest->in_lufs) +
                           ", \"output_lufs\": " + num(r.quietest->out_lufs) + "}"
                     : std::string("null")) +
         ",\n";
    o += p + "  \"input_levels\": " + levels_json(r.in, r.clip_in, p + "  ") + ",\n";
    o += p + "  \"output_levels\": " + levels_json(r.out, r.clip_out, p + "  ") + ",\n";
    o += p + "  \"peak_compressor_gain\": " + gain_json(r.peak) + ",\n";
    o += p + "  \"rms_compressor_gain\": " + gain_json(r.rms) + "\n";
    o += p + "}";
    return o;
}

std::string report_table(const Report& r) {
    char b[512];
    // Names go in whole (a path may be longer than any line buffer) and made printable.
    std::string o = (r.input == "-" ? "stdin" : printable(r.input)) + " -> " +
                    (r.output.empty()  ? "(measured only)"
                     : r.output == "-" ? "stdout"
                                       : printable(r.output)) +
                    "\n";
    std::string rate = std::to_string(r.rate) + " Hz";
    if (r.resampled) rate += " (engine at " + std::to_string(r.engine_rate) + " Hz)";
    std::snprintf(
        b, sizeof b,
        "  %s, %d ch, %.3f s, frame %d (%.1f ms), %s, gain %+d, low-cut %d Hz, "
        "clarity %d%s\n",
        rate.c_str(), r.channels, r.rate > 0 ? static_cast<double>(r.frames) / r.rate : 0.0,
        r.frame_length, r.engine_rate > 0 ? 1000.0 * (r.frame_length / 2) / r.engine_rate : 0.0,
        mode_name(r.mode), r.gain, 200 + 50 * r.low_cut, r.clarity, r.dither ? ", dithered" : "");
    o += b;
    o += "                          input    output\n";
    auto row = [&](const char* name, const std::optional<double>& a,
                   const std::optional<double>& z) {
        o += "  " + std::string(name) + cell(a) + " " + cell(z) + "\n";
    };
    row("integrated (LUFS)   ", r.in.integrated_lufs, r.out.integrated_lufs);
    row("loudness range (LU) ", r.in.range_lu, r.out.range_lu);
    row("true peak (dBTP)    ", r.in.true_peak_dbtp, r.out.true_peak_dbtp);
    row("sample peak (dBFS)  ", r.in.sample_peak_dbfs, r.out.sample_peak_dbfs);
    row("RMS (dBFS)          ", r.in.rms_dbfs, r.out.rms_dbfs);
    if (r.quietest) {
        std::snprintf(b, sizeof b, "  quietest 3 s (LUFS) %s %s   (%.1f..%.1f s)\n",
                      cell(r.quietest->in_lufs).c_str(), cell(r.quietest->out_lufs).c_str(),
                      r.quietest->end_s - 3.0, r.quietest->end_s);
        o += b;
    }
    auto count = [&](const char* name, uint64_t a, uint64_t z) {
        std::snprintf(b, sizeof b, "  %s%9llu %9llu\n", name, static_cast<unsigned long long>(a),
                      static_cast<unsigned long long>(z));
        o += b;
    };
    count("full-scale samples  ", r.in.full_scale, r.out.full_scale);
    count("saturated samples   ", r.clip_in.saturated, r.clip_out.saturated);
    count("flat runs           ", r.clip_in.flat_runs, r.clip_out.flat_runs);
    if (r.clip_out.any()) {
        const std::string what =
            r.clip_out.flat_runs > 0
                ? "longest flat run " + std::to_string(r.clip_out.longest_run) + " samples"
                : "at the engine's saturation level";
        std::snprintf(b, sizeof b, "  output clipped (%s)%s\n", what.c_str(),
                      r.mode != 0 ? ": a lower gain step or clarity avoids it" : "");
        o += b;
    }
    const std::string tp = r.out.true_peak_dbtp ? cell(r.out.true_peak_dbtp, "%.1f") : "n/a";
    const std::string sp = r.out.sample_peak_dbfs ? cell(r.out.sample_peak_dbfs, "%.1f") : "n/a";
    if (r.limiter.on) {
        const bool held =
            r.out.true_peak_dbtp && *r.out.true_peak_dbtp <= r.limiter.ceiling_dbtp + 0.05;
        std::snprintf(
            b, sizeof b,
            "  limiter on at %.1f dBTP, took at most %.2f dB; output true peak %s dBTP%s\n",
            r.limiter.ceiling_dbtp, r.limiter.max_reduction_db, tp.c_str(),
            held ? ": the ceiling held" : "");
        o += b;
    } else if (r.mode != 0) {
        // The step's level is what its curve aims the peak envelope at, frame by frame;
        // the samples between are not held to it.
        std::snprintf(b, sizeof b,
                      "  gain %+d aims the peak envelope at %.1f dBFS frame by frame, not a "
                      "ceiling: output peaks %s dBFS, %s dBTP\n",
                      r.gain, ceiling_dbfs(r.gain), sp.c_str(), tp.c_str());
        o += b;
    }
    if (r.target.on) {
        char gain[48] = "";
        if (r.target.input_gain_db > 0)
            std::snprintf(gain, sizeof gain, ", input gain %+.2f dB", r.target.input_gain_db);
        std::snprintf(b, sizeof b,
                      "  target %.1f LUFS%s: step %+d%s, trim %+.2f dB, reached %s LUFS, true "
                      "peak %s dBTP (%d measuring passes)\n",
                      r.target.target_lufs, r.target.album ? " (album)" : "", r.target.step, gain,
                      r.target.trim_db, cell(r.out.integrated_lufs, "%.1f").c_str(),
                      cell(r.out.true_peak_dbtp, "%.1f").c_str(), r.target.passes);
        o += b;
        if (!r.target.why.empty()) o += "  " + printable(r.target.why) + "\n";
    }
    if (r.mode == 0) {
        o += "  compressors not used (bypass)\n";
    } else {
        o += "  gain (dB)                 min      mean       max\n";
        o += "  peak compressor     " + cell(r.peak.min_db) + " " + cell(r.peak.mean_db) + " " +
             cell(r.peak.max_db) + "\n";
        o += "  RMS compressor      " + cell(r.rms.min_db) + " " + cell(r.rms.mean_db) + " " +
             cell(r.rms.max_db) + "\n";
    }
    return o;
}

}  // namespace qv
