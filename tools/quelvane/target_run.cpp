// SPDX-License-Identifier: MIT
// Target passes: each runs every input of the search (one file, or the album) through
// the engine at one step and trim, and gives back the output's integrated loudness.
#include "target_run.h"

#include <quelvane_host.h>
#include <quelvane_target.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>

#include "batch.h"
#include "process.h"
#include "text.h"

namespace qv {

namespace {

struct PassContext {
    const Options* opts = nullptr;
    const std::vector<std::string>* inputs = nullptr;
    std::string error;
    bool want_input = false;  // --album: the inputs' loudness, on the first pass
    std::vector<double> in_lufs;
    double in_combined = -HUGE_VAL;
    std::map<int, std::vector<double>> at_step;  // each file's loudness at a step, no trim
    std::string shown;  // non-empty: a line on stderr after each pass, naming this
    int passes = 0;
};

// "talk.wav: target pass 2, step +4, trim -0.30 dB: -17.3 LUFS"
void show_pass(PassContext& c, int step, double gain_db, double trim_db, double lufs) {
    ++c.passes;
    if (c.shown.empty()) return;
    char g[48] = "", b[200];
    if (gain_db > 0) std::snprintf(g, sizeof g, ", input gain %+.2f dB", gain_db);
    std::snprintf(b, sizeof b, ": target pass %d, step %+d%s, trim %+.2f dB: %.1f LUFS\n", c.passes,
                  step, g, trim_db, lufs);
    write_stderr(printable(c.shown) + b);
}

constexpr int kPassFailed = 1;

double loudness_of(const qvh_meter* const* m, size_t n) {
    const double v = qvh_meter_integrated_multiple(m, n);
    return std::isfinite(v) ? v : -HUGE_VAL;
}

// Every input at `step` after an input gain of gain_db, file k trimmed by trims[k]. Fills
// each file's loudness and returns the combined one (an album's files run on the batch's
// threads); *one, when given, gets the first file's other figures.
bool run_files(PassContext& c, int step, double gain_db, const std::vector<double>& trims,
               std::vector<double>* each, double* combined, PassLoudness* one = nullptr) {
    const size_t n = c.inputs->size();
    std::vector<std::unique_ptr<PassLoudness>> out(n), in(n);
    std::vector<std::string> errors(n);
    const bool with_input = c.want_input && c.in_lufs.empty();
    run_parallel(
        *c.inputs, n > 1 ? c.opts->jobs : 1,
        [&](size_t i) {
            JobOutcome o;
            TargetChoice at;
            at.step = step;
            at.input_gain_db = gain_db;
            at.trim_db = trims[i];
            Options opt = with_choice(*c.opts, at);
            out[i].reset(new PassLoudness);
            if (with_input) in[i].reset(new PassLoudness);
            if (!measure_pass(opt, (*c.inputs)[i], out[i].get(), in[i].get(), &errors[i]))
                o.code = 2;
            return o;
        },
        nullptr);
    std::vector<const qvh_meter*> outs, ins;
    each->assign(n, -HUGE_VAL);
    for (size_t i = 0; i < n; ++i) {
        if (!errors[i].empty() || !out[i] || !out[i]->m) {
            c.error = errors[i].empty() ? (*c.inputs)[i] + ": the pass failed" : errors[i];
            return false;
        }
        outs.push_back(out[i]->m);
        (*each)[i] = loudness_of(&outs.back(), 1);
        if (with_input) ins.push_back(in[i]->m);
    }
    *combined = loudness_of(outs.data(), outs.size());
    if (one && n > 0) {
        one->limiter_db = out[0]->limiter_db;
        one->input_peak_dbfs = out[0]->input_peak_dbfs;
        one->seconds = out[0]->seconds;
    }
    show_pass(c, step, gain_db, trims.empty() ? 0.0 : trims[0], *combined);
    if (with_input) {
        for (const qvh_meter* m : ins) c.in_lufs.push_back(loudness_of(&m, 1));
        c.in_combined = loudness_of(ins.data(), ins.size());
    }
    return true;
}

int run_pass(void* user, qvh_target_pass* p) {
    PassContext& c = *static_cast<PassContext*>(user);
    std::vector<double> each;
    PassLoudness one;
    if (!run_files(c, p->step, p->input_gain_db, std::vector<double>(c.inputs->size(), p->trim_db),
                   &each, &p->lufs, &one))
        return kPassFailed;
    if (p->trim_db == 0.0 && p->input_gain_db == 0.0) c.at_step[p->step] = each;
    // An album keeps to the fixed bound on a boost (its files' trims differ).
    p->limiter_db = c.opts->album ? NAN : one.limiter_db;
    p->input_peak_dbfs = one.input_peak_dbfs;
    p->seconds = one.seconds;
    return 0;
}

// A trim within what the target rules allow: any attenuation, a boost only with the
// limiter and at most QVH_TARGET_MAX_BOOST_DB.
double allowed(double trim, bool limiter) {
    if (trim > 0 && !limiter) return 0;
    return std::min(trim, QVH_TARGET_MAX_BOOST_DB);
}

}  // namespace

bool choose_target(const Options& opts, const std::vector<std::string>& inputs, bool progress,
                   TargetChoice* out, std::string* err) {
    // Every pass reads the input again from its start: a pipe or a FIFO cannot be.
    for (const std::string& in : inputs) {
        struct stat st {};
        if (stat(in.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
            *err = in + ": --target reads its input several times; give a regular file, not a " +
                   (S_ISFIFO(st.st_mode) ? "FIFO" : "device or folder");
            return false;
        }
    }
    PassContext ctx;
    if (progress) ctx.shown = inputs.size() == 1 ? inputs[0] : "album";
    ctx.opts = &opts;
    ctx.inputs = &inputs;
    ctx.want_input = opts.album;
    qvh_target_request q;
    q.target_lufs = opts.target_lufs;
    q.limiter = opts.limit ? 1 : 0;
    // The user's step (6 unless given) is as good a first guess as any.
    q.first_step = opts.gain;
    // An album's files keep their levels against each other: no gain before the engine.
    q.input_gain = opts.album ? 0 : 1;
    qvh_target_result res;
    const int rc = qvh_target_search(&q, run_pass, &ctx, &res);
    if (rc != 0) {
        *err = ctx.error.empty()
                   ? std::string("the loudness target search failed: ") + qvh_strerror(rc)
                   : ctx.error;
        return false;
    }
    out->step = res.step;
    out->input_gain_db = res.input_gain_db;
    out->trim_db = res.trim_db;
    out->passes = res.passes;
    out->reached = res.status == QVH_TARGET_REACHED;
    char line[256];
    qvh_target_explain(&q, &res, line, sizeof line);
    out->why = line;
    if (!opts.album) return true;

    // One step for the album; then each file's own trim puts it where its input stood
    // against the album's loudness, since the engine moves louder and quieter files,
    // and files of other character, by different amounts.
    const std::vector<double>& at = ctx.at_step[res.step];
    const double album = std::isfinite(res.expected_lufs) ? res.expected_lufs : opts.target_lufs;
    const size_t n = inputs.size();
    std::vector<double> want(n), trims(n, 0.0);
    // A file that would need more boost than is allowed lowers the whole album, so that
    // the differences stay: the album then lands below the target, and says so.
    double lower = 0;
    for (size_t k = 0; k < n; ++k) {
        const bool live = std::isfinite(ctx.in_lufs[k]) && std::isfinite(at[k]);
        want[k] = live ? album + (ctx.in_lufs[k] - ctx.in_combined) : -HUGE_VAL;
        if (live) lower = std::max(lower, (want[k] - at[k]) - allowed(want[k] - at[k], opts.limit));
    }
    for (size_t k = 0; k < n; ++k) {
        if (!std::isfinite(want[k])) continue;
        want[k] -= lower;
        trims[k] = allowed(want[k] - at[k], opts.limit);
    }
    if (lower > QVH_TARGET_TOLERANCE_LU) {
        out->reached = false;
        char b[240];
        std::snprintf(
            b, sizeof b,
            "%.1f LUFS is out of reach for the album: it lands %.1f dB lower, so "
            "that no file needs %s",
            opts.target_lufs, lower,
            opts.limit ? "more than 3 dB of boost" : "a boost (allowed only with the limiter)");
        out->why = b;
    }
    if (opts.limit) {
        // The limiter takes part of a boost: measure the trimmed files once and correct.
        std::vector<double> got;
        double combined = 0;
        if (!run_files(ctx, res.step, 0.0, trims, &got, &combined)) {
            *err = ctx.error;
            return false;
        }
        ++out->passes;
        for (size_t k = 0; k < n; ++k)
            if (std::isfinite(want[k]) && std::isfinite(got[k]))
                trims[k] = allowed(trims[k] + (want[k] - got[k]), true);
    }
    out->trims = trims;
    return true;
}

std::string ceiling_warning(const Options& opts, int step) {
    if (opts.limit || step >= 0) return "";
    // A negative step's ceiling is the peak compressor's target, set once per frame from
    // an envelope that follows the peaks: a transient passes before the gain comes down.
    char b[240];
    std::snprintf(b, sizeof b,
                  "warning: --target chose gain step %d, whose %d dBFS ceiling is a per-frame "
                  "target that follows the envelope, not a hard ceiling: peaks can exceed it "
                  "(add --true-peak DBTP for a hard one)",
                  step, step);
    return b;
}

Options with_choice(const Options& opts, const TargetChoice& c) {
    Options o = opts;
    o.gain = c.step;
    o.input_gain_db = c.input_gain_db;
    o.trim_db = c.trim_db;
    return o;
}

void report_target(const Options& opts, const TargetChoice& c, Report* r) {
    TargetReport& t = r->target;
    t.on = true;
    t.album = opts.album;
    t.target_lufs = opts.target_lufs;
    t.step = c.step;
    t.trim_db = c.trim_db;
    t.input_gain_db = c.input_gain_db;
    t.passes = c.passes;
    t.reached = c.reached;
    t.why = c.why;
    // The writing pass's own meter has the last word, where it ran.
    qvh_report f;
    qvh_report_init(&f);
    f.target = 1;
    f.target_album = opts.album;
    f.target_lufs = opts.target_lufs;
    f.target_reached = t.reached;
    if (r->out.integrated_lufs) f.out.integrated_lufs = *r->out.integrated_lufs;
    char b[200];
    if (qvh_report_target_confirm(&f, b, sizeof b)) {
        t.reached = false;
        t.why = b;
    }
}

}  // namespace qv
