// SPDX-License-Identifier: MIT
// Report formatting: the tool's record handed to the host layer's report, which prints
// the stderr table and the JSON object (null for undefined values).
#include "report.h"

#include <cmath>

namespace qv {

namespace {

double value(const std::optional<double>& v) { return v ? *v : NAN; }

qvh_report_levels levels(const Levels& l, const ClipCounts& c) {
    qvh_report_levels o;
    qvh_report_levels_set(&o, nullptr, &c);
    o.integrated_lufs = value(l.integrated_lufs);
    o.range_lu = value(l.range_lu);
    o.true_peak_dbtp = value(l.true_peak_dbtp);
    o.sample_peak_dbfs = value(l.sample_peak_dbfs);
    o.rms_dbfs = value(l.rms_dbfs);
    o.full_scale = l.full_scale;
    return o;
}

// The record points into r's strings: it lives no longer than r.
qvh_report fields(const Report& r) {
    qvh_report o;
    qvh_report_init(&o);
    o.input = r.input.c_str();
    o.output = r.output.c_str();
    o.error = r.error.c_str();
    o.format = r.format.c_str();
    o.sample_rate = r.rate;
    o.engine_rate = r.engine_rate;
    o.resampled = r.resampled;
    o.channels = r.channels;
    o.frame_length = r.frame_length;
    o.mode = r.mode;
    o.frames = r.frames;
    o.gain = r.gain;
    o.low_cut_hz = r.low_cut_hz;
    o.clarity = r.clarity;
    o.dither = r.dither;
    o.clipped_input = r.clipped_in;
    o.in = levels(r.in, r.clip_in);
    o.out = levels(r.out, r.clip_out);
    if (r.quietest) {
        o.quietest = 1;
        o.quietest_end_s = r.quietest->end_s;
        o.quietest_in_lufs = r.quietest->in_lufs;
        o.quietest_out_lufs = r.quietest->out_lufs;
    }
    for (int k = 0; k < 3; ++k) {
        o.peak_gain_db[k] = r.peak.db[k];
        o.rms_gain_db[k] = r.rms.db[k];
    }
    o.limiter = r.limiter.on;
    o.limiter_ceiling_dbtp = r.limiter.ceiling_dbtp;
    o.limiter_max_reduction_db = r.limiter.max_reduction_db;
    const TargetReport& t = r.target;
    o.target = t.on;
    o.target_album = t.album;
    o.target_lufs = t.target_lufs;
    o.target_step = t.step;
    o.target_trim_db = t.trim_db;
    o.target_input_gain_db = t.input_gain_db;
    o.target_passes = t.passes;
    o.target_reached = t.reached;
    o.target_why = t.why.c_str();
    return o;
}

// One call to size the text, one to write it.
template <typename Print>
std::string text(Print print) {
    std::string s;
    s.resize(print(nullptr, 0));
    print(&s[0], s.size() + 1);
    return s;
}

}  // namespace

std::string report_json(const Report& r, int indent) {
    const qvh_report f = fields(r);
    return text([&](char* b, size_t n) { return qvh_report_json(&f, indent, b, n); });
}

std::string report_table(const Report& r) {
    const qvh_report f = fields(r);
    return text([&](char* b, size_t n) { return qvh_report_table(&f, b, n); });
}

}  // namespace qv
