// SPDX-License-Identifier: MIT
// Target passes: each runs every input of the search (one file, or the album) through
// the engine at one step and trim, and gives back the output's integrated loudness.
#include "target_run.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include <quelvane_host.h>
#include <quelvane_target.h>

#include "batch.h"
#include "process.h"

namespace qv {

namespace {

struct PassContext {
    const Options* opts;
    const std::vector<std::string>* inputs;
    std::string error;
};

constexpr int kPassFailed = 1;

int run_pass(void* user, int32_t step, double trim_db, double* lufs) {
    PassContext& c = *static_cast<PassContext*>(user);
    Options o = with_choice(*c.opts, TargetChoice{step, trim_db, 0, false, ""});
    const size_t n = c.inputs->size();
    std::vector<std::unique_ptr<PassLoudness>> meters(n);
    std::vector<std::string> errors(n);
    // An album's files run on the batch's threads; their loudness is combined at the end.
    run_parallel(*c.inputs, n > 1 ? c.opts->jobs : 1,
                 [&](size_t i) {
                     JobOutcome out;
                     meters[i].reset(new PassLoudness);
                     if (!measure_pass(o, (*c.inputs)[i], meters[i].get(), &errors[i]))
                         out.code = 2;
                     return out;
                 },
                 nullptr);
    std::vector<ebur128_state*> states;
    for (size_t i = 0; i < n; ++i) {
        if (!errors[i].empty() || !meters[i] || !meters[i]->st) {
            c.error = errors[i].empty() ? (*c.inputs)[i] + ": the pass failed" : errors[i];
            return kPassFailed;
        }
        states.push_back(meters[i]->st);
    }
    double v = -HUGE_VAL;
    if (ebur128_loudness_global_multiple(states.data(), states.size(), &v) != EBUR128_SUCCESS)
        v = -HUGE_VAL;
    *lufs = std::isfinite(v) ? v : -HUGE_VAL;
    return 0;
}

}  // namespace

bool choose_target(const Options& opts, const std::vector<std::string>& inputs,
                   TargetChoice* out, std::string* err) {
    PassContext ctx{&opts, &inputs, ""};
    qvh_target_request q;
    q.target_lufs = opts.target_lufs;
    q.limiter = opts.limit ? 1 : 0;
    // The user's step (6 unless given) is as good a first guess as any.
    q.first_step = opts.gain;
    qvh_target_result res;
    const int rc = qvh_target_search(&q, run_pass, &ctx, &res);
    if (rc != 0) {
        *err = ctx.error.empty() ? std::string("the loudness target search failed: ") + qvh_strerror(rc)
                                 : ctx.error;
        return false;
    }
    out->step = res.step;
    out->trim_db = res.trim_db;
    out->passes = res.passes;
    out->reached = res.status == QVH_TARGET_REACHED;
    char line[256];
    qvh_target_explain(&q, &res, line, sizeof line);
    out->why = line;
    return true;
}

Options with_choice(const Options& opts, const TargetChoice& c) {
    Options o = opts;
    o.gain = c.step;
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
    t.passes = c.passes;
    t.reached = c.reached;
    t.why = c.why;
    // The writing pass's own meter has the last word, where it ran.
    const auto& got = r->out.integrated_lufs;
    if (!opts.album && t.reached && got && std::isfinite(*got) &&
        std::fabs(*got - opts.target_lufs) > QVH_TARGET_TOLERANCE_LU) {
        t.reached = false;
        char b[200];
        std::snprintf(b, sizeof b, "%.1f LUFS is out of reach: the output measures %.1f LUFS",
                      opts.target_lufs, *got);
        t.why = b;
    }
}

}  // namespace qv
