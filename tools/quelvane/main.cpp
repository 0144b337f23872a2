// SPDX-License-Identifier: MIT
// quelvane: the command-line host of the Quelvane engine. Parses the options, runs one
// file or a batch (in parallel child processes with -j, since the engine is one per
// process), prints tables and errors on stderr, writes the JSON report, and turns the
// outcome into the exit status: 0 ok, 1 usage, 2 processing or I/O, 3 clipping on request.
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "audio_out.h"
#include "batch.h"
#include "names.h"
#include "options.h"
#include "paths.h"
#include "process.h"
#include "safe_file.h"

using namespace qv;

namespace {

constexpr int kExitOk = 0, kExitUsage = 1, kExitFailed = 2, kExitClipped = 3;

// Runs one job in this process: table and error on stderr, JSON kept for the report.
JobOutcome run_here(const Options& opts, const FileJob& job, bool progress, int json_indent) {
    FileResult fr = process_file(opts, job, progress);
    JobOutcome o;
    o.code = fr.exit_code;
    if (fr.exit_code != 0) {
        print_error(fr.report.error);
    } else {
        o.clipped = fr.report.out.full_scale;
        if (!opts.quiet)
            for (const std::string& w : fr.report.warnings) print_error(w);
        if (!opts.quiet) {
            std::string t = report_table(fr.report);
            write_all(2, t.data(), t.size());
        }
    }
    if (!opts.report.empty()) o.json = report_json(fr.report, json_indent);
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    Options opts;
    std::string err;
    switch (parse_options(argc, argv, &opts, &err)) {
    case ParseResult::kExitOk: return kExitOk;
    case ParseResult::kUsageError: print_error(err); return kExitUsage;
    case ParseResult::kRun: break;
    }
    install_cleanup_handlers();

    bool batch = !opts.outdir.empty() || opts.inputs.size() > 1;
    std::vector<FileJob> jobs;
    if (!opts.outdir.empty() && !make_dirs(opts.outdir, &err)) {
        print_error(opts.outdir + ": cannot use as output folder: " + err);
        return kExitFailed;
    }
    for (const std::string& in : opts.inputs) {
        FileJob j;
        j.input = in;
        if (!opts.outdir.empty()) {
            j.output = opts.outdir + "/" + base_name(in);
            // -T in a batch: the outputs' names say what they now hold.
            if (!opts.output_type.empty()) {
                const std::string b = base_name(in);
                const size_t dot = b.rfind('.');
                j.output = opts.outdir + "/" + (dot == std::string::npos || dot == 0 ? b : b.substr(0, dot)) +
                           "." + opts.output_type;
            }
        }
        else if (!opts.measure) j.output = opts.output;
        j.plot = batch ? per_file_name(opts.plot, in) : opts.plot;
        j.trace = batch ? per_file_name(opts.gain_trace, in) : opts.gain_trace;
        jobs.push_back(j);
    }
    if (!batch && !opts.output.empty() && opts.output != "-" && opts.output_type.empty() &&
        container_for_path(opts.output) == 0) {
        print_error(opts.output + ": cannot tell the container from the extension (known: " +
                    known_containers() + "); or give -T TYPE");
        return kExitUsage;
    }
    // The report file is checked up front, so a long batch does not end in a refusal.
    SafeFile report_file;
    if (!opts.report.empty() && opts.report != "-") {
        if (!check_destination(opts.report, opts.overwrite, 0, 0, &err) ||
            !report_file.open(opts.report, opts.overwrite, &err)) {
            print_error(opts.report + ": " + err);
            return kExitFailed;
        }
    }

    bool progress = !opts.quiet && (opts.progress || isatty(2));
    std::vector<JobOutcome> outcomes;
    if (opts.jobs > 1 && jobs.size() > 1) {
        std::vector<std::string> names;
        for (const FileJob& j : jobs) names.push_back(j.input);
        outcomes = run_parallel(names, opts.jobs,
                                [&](size_t i) { return run_here(opts, jobs[i], false, 2); });
    } else {
        for (const FileJob& j : jobs) outcomes.push_back(run_here(opts, j, progress, batch ? 2 : 0));
    }

    int code = kExitOk;
    bool clipped = false;
    for (const JobOutcome& o : outcomes) {
        if (o.code != 0) code = kExitFailed;
        if (o.clipped > 0) clipped = true;
    }
    if (!opts.report.empty()) {
        std::string text;
        if (batch) {
            text = "[\n";
            for (size_t i = 0; i < outcomes.size(); ++i)
                text += outcomes[i].json + (i + 1 < outcomes.size() ? ",\n" : "\n");
            text += "]\n";
        } else {
            text = outcomes.empty() ? "null\n" : outcomes[0].json + "\n";
        }
        if (opts.report == "-") {
            if (!write_all(1, text.data(), text.size())) {
                print_error(std::string("stdout: cannot write the report: ") + std::strerror(errno));
                code = kExitFailed;
            }
        } else if (!write_all(report_file.fd(), text.data(), text.size()) ||
                   !report_file.commit(&err)) {
            print_error(opts.report + ": " + (err.empty() ? std::strerror(errno) : err));
            code = kExitFailed;
        }
    }
    if (code == kExitOk && opts.fail_on_clip && clipped) {
        if (!opts.quiet) print_error("output samples reached full scale (--fail-on-clip)");
        code = kExitClipped;
    }
    return code;
}
