// SPDX-License-Identifier: MIT
// quelvane: the command-line host of the Quelvane engine. Parses the options, runs one
// file or a batch (on -j threads, one engine instance each), prints tables and errors on stderr,
// writes the JSON report, and turns the outcome into the exit status: 0 ok, 1 usage, 2 processing
// or I/O, 3 clipping or a missed loudness target on request.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "audio_out.h"
#include "batch.h"
#include "cleanup.h"
#include "exit_status.h"
#include "options.h"
#include "paths.h"
#include "process.h"
#include "safe_file.h"
#include "target_run.h"
#include "text.h"

using namespace qv;

namespace {

// Runs one job: table and error on stderr, JSON kept for the report. With a target, the
// search runs first (for this file, unless an album choice is given).
JobOutcome run_here(const Options& opts, const FileJob& job, bool progress, int json_indent,
                    const TargetChoice* album, size_t index) {
    FileResult fr;
    TargetChoice choice;
    std::string err;
    if (opts.target && !album && !choose_target(opts, {job.input}, progress, &choice, &err)) {
        fr.exit_code = kExitFailed;
        fr.report.input = job.input;
        fr.report.output = job.output;
        fr.report.error = err;
    } else if (opts.target) {
        if (album) {
            choice = *album;
            if (index < album->trims.size()) choice.trim_db = album->trims[index];
        }
        fr = process_file(with_choice(opts, choice), job, progress);
        if (fr.exit_code == 0) {
            report_target(opts, choice, &fr.report);
            // An album's miss and its step are said once, before the batch.
            if (!fr.report.target.reached && !album)
                fr.report.warnings.push_back(job.input + ": warning: " + fr.report.target.why);
            const std::string w = ceiling_warning(opts, choice.step);
            if (!album && !w.empty()) fr.report.warnings.push_back(job.input + ": " + w);
        }
    } else {
        fr = process_file(opts, job, progress);
    }
    JobOutcome o;
    o.code = fr.exit_code;
    if (fr.exit_code != 0) {
        print_error(fr.report.error);
    } else {
        o.saturated = fr.report.clip_out.saturated;
        o.flat_runs = fr.report.clip_out.flat_runs;
        if (fr.report.target.on && !fr.report.target.reached && opts.strict) o.code = kExitNotMet;
        if (!opts.quiet) {
            // One write per file, so that files finishing together on other threads do
            // not cut into its lines.
            std::string text;
            for (const std::string& w : fr.report.warnings)
                text += "quelvane: " + printable(w) + "\n";
            write_stderr(text + report_table(fr.report));
        }
    }
    if (!opts.report.empty()) o.json = report_json(fr.report, json_indent);
    return o;
}

// Descriptors 0-2 that are closed at start-up are opened on /dev/null, so that no file
// the run opens takes their place (a progress bar would be written into the output).
// Returns which of them were closed.
std::array<bool, 3> make_standard_descriptors_safe() {
    std::array<bool, 3> closed{};
    for (int fd = 0; fd < 3; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        closed[static_cast<size_t>(fd)] = true;
        int nfd = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        // open() takes the lowest free number, which is fd; anything else is moved there.
        if (nfd >= 0 && nfd != fd) {
            dup2(nfd, fd);
            close(nfd);
        }
    }
    return closed;
}

// A path the run writes, with what it is for, as the collision message names it.
struct Target {
    std::string path;
    std::string role;
    std::string id;  // file_identity()
};

// A file or a pipe: what a name like /dev/stdout then names too. A device (a terminal,
// /dev/null) can take several writers.
std::string descriptor_identity(int fd) {
    struct stat st {};
    if (fstat(fd, &st) != 0 || !(S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode))) return "";
    return "file " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
}

// Every path the run writes must name a file that is none of the inputs and none of the
// other written paths. Checked on identities (device and inode where the file exists,
// the resolved path where it does not), before anything is written.
bool check_collisions(const Options& opts, const std::vector<FileJob>& jobs, bool batch,
                      std::string* err) {
    std::vector<Target> inputs, targets;
    struct stat st {};
    for (const FileJob& j : jobs) {
        if (j.input == "-")
            inputs.push_back({"stdin", "", descriptor_identity(0)});
        else if (stat(j.input.c_str(), &st) == 0)
            inputs.push_back({j.input, "", file_identity(j.input)});
    }
    // stdout redirected into a file is written too.
    if (opts.output == "-" || opts.report == "-")
        targets.push_back({"stdout", "standard output", descriptor_identity(1)});
    for (const FileJob& j : jobs) {
        const std::string of = batch ? " of " + j.input : "";
        if (!j.output.empty() && j.output != "-")
            targets.push_back({j.output, "audio output" + of, ""});
        if (!j.plot.empty()) targets.push_back({j.plot, "plot" + of, ""});
        if (!j.trace.empty()) targets.push_back({j.trace, "gain trace" + of, ""});
    }
    if (!opts.report.empty() && opts.report != "-") targets.push_back({opts.report, "report", ""});
    for (size_t i = 0; i < targets.size(); ++i) {
        const Target& t = targets[i];
        if (t.path != "stdout") targets[i].id = file_identity(t.path);
        if (t.id.empty()) continue;
        for (const Target& in : inputs) {
            if (in.id == t.id) {
                *err = t.path + " (" + t.role + ") is the input " + in.path +
                       "; choose another name, nothing was written";
                return false;
            }
        }
        for (size_t k = 0; k < i; ++k) {
            if (targets[k].id == t.id) {
                *err = targets[k].path + " (" + targets[k].role + ") and " + t.path + " (" +
                       t.role + ") are the same file; choose another name, nothing was written";
                return false;
            }
        }
    }
    return true;
}

// One job per input: its output, plot and gain trace names.
std::vector<FileJob> make_jobs(const Options& opts, bool batch) {
    std::vector<FileJob> jobs;
    for (const std::string& in : opts.inputs) {
        FileJob j;
        j.input = in;
        if (!opts.outdir.empty()) {
            j.output = join_path(opts.outdir, base_name(in));
            // -T in a batch: the outputs' names say what they now hold.
            if (!opts.output_type.empty())
                j.output = join_path(opts.outdir, stem(in) + "." + opts.output_type);
        } else if (!opts.measure)
            j.output = opts.output;
        j.plot = batch ? per_file_name(opts.plot, in) : opts.plot;
        j.trace = batch ? per_file_name(opts.gain_trace, in) : opts.gain_trace;
        jobs.push_back(j);
    }
    return jobs;
}

// What can be refused before any file is read: an output of no known container, names
// that collide, an output folder that cannot be made, a report file that cannot be
// written (checked up front, so a long batch does not end in a refusal). kExitOk, or the
// exit status after the message.
int check_before_run(const Options& opts, const std::vector<FileJob>& jobs, bool batch,
                     SafeFile* report_file) {
    std::string err;
    if (!batch && !opts.output.empty() && opts.output != "-" && opts.output_type.empty() &&
        container_for_path(opts.output) == 0) {
        print_error(opts.output + ": cannot tell the container from the extension (known: " +
                    known_containers() + "); or give -T TYPE");
        return kExitUsage;
    }
    if (!check_collisions(opts, jobs, batch, &err)) {
        print_error(err);
        return kExitUsage;
    }
    if (!opts.outdir.empty() && !make_dirs(opts.outdir, &err)) {
        print_error(opts.outdir + ": cannot use as output folder: " + err);
        return kExitFailed;
    }
    if (!opts.report.empty() && opts.report != "-") {
        if (!check_destination(opts.report, opts.overwrite, 0, 0, &err) ||
            !report_file->open(opts.report, opts.overwrite, &err)) {
            print_error(opts.report + ": " + err);
            return kExitFailed;
        }
    }
    return kExitOk;
}

// Every job, on -j threads or one after the other, with a line per finished file in a
// batch ("3/18 x.wav done"). --album: one search over the whole batch before any file
// is written; false when it fails.
bool run_jobs(const Options& opts, const std::vector<FileJob>& jobs, bool batch, bool progress,
              std::vector<JobOutcome>* outcomes) {
    keep_freed_blocks();
    size_t finished = 0;
    auto file_done = [&](size_t i, const JobOutcome& o) {
        ++finished;
        if (!progress || !batch) return;
        write_stderr(std::to_string(finished) + "/" + std::to_string(jobs.size()) + " " +
                     printable(jobs[i].input) + (o.code == 0 ? " done\n" : " failed\n"));
    };
    TargetChoice album_choice;
    const TargetChoice* album = nullptr;
    if (opts.album) {
        std::vector<std::string> names;
        for (const FileJob& j : jobs) names.push_back(j.input);
        std::string err;
        if (!choose_target(opts, names, progress, &album_choice, &err)) {
            print_error("--album: " + err);
            return false;
        }
        album = &album_choice;
        if (!album_choice.reached && !opts.quiet)
            print_error("--album: warning: " + album_choice.why);
        const std::string w = ceiling_warning(opts, album_choice.step);
        if (!w.empty() && !opts.quiet) print_error("--album: " + w);
    }
    if (opts.jobs > 1 && jobs.size() > 1) {
        std::vector<std::string> names;
        for (const FileJob& j : jobs) names.push_back(j.input);
        *outcomes = run_parallel(
            names, opts.jobs, [&](size_t i) { return run_here(opts, jobs[i], false, 2, album, i); },
            file_done);
    } else {
        for (size_t i = 0; i < jobs.size(); ++i) {
            outcomes->push_back(run_here(opts, jobs[i], progress, batch ? 2 : 0, album, i));
            file_done(i, outcomes->back());
        }
    }
    // A job that ended without handing back its report still has its place in the array.
    for (size_t i = 0; i < outcomes->size(); ++i) {
        if (opts.report.empty() || !(*outcomes)[i].json.empty()) continue;
        Report r;
        r.input = jobs[i].input;
        r.output = jobs[i].output;
        r.error = jobs[i].input + ": the job ended abnormally";
        (*outcomes)[i].json = report_json(r, batch ? 2 : 0);
    }
    return true;
}

// How the jobs ended, counted.
struct Tally {
    size_t failed = 0, clipped = 0, missed = 0;
    uint64_t saturated = 0, flat_runs = 0;
    std::string failed_names;  // the first few
};

Tally tally(const std::vector<FileJob>& jobs, const std::vector<JobOutcome>& outcomes) {
    Tally t;
    for (size_t i = 0; i < outcomes.size(); ++i) {
        const JobOutcome& o = outcomes[i];
        if (o.code == kExitNotMet) {
            ++t.missed;
        } else if (o.code != 0) {
            // The summary names the first few, so they need not be searched for.
            if (++t.failed <= 3)
                t.failed_names += (t.failed > 1 ? ", " : ": ") + printable(jobs[i].input);
        }
        if (o.saturated + o.flat_runs > 0) ++t.clipped;
        t.saturated += o.saturated;
        t.flat_runs += o.flat_runs;
    }
    return t;
}

// The JSON report: an array for a batch, one object (or null) for one file.
bool write_report(const Options& opts, const std::vector<JobOutcome>& outcomes, bool batch,
                  SafeFile* report_file) {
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
            return false;
        }
        return true;
    }
    std::string err;
    if (!write_all(report_file->fd(), text.data(), text.size()) || !report_file->commit(&err)) {
        print_error(opts.report + ": " + (err.empty() ? std::strerror(errno) : err));
        return false;
    }
    return true;
}

// The exit status from how the jobs ended, with the lines that say why, and a batch's
// summary line after however many lines came before.
int finish_run(const Options& opts, size_t files, const Tally& t, bool batch, int code) {
    // A closed stderr loses messages and tables: an I/O error, though the files are done.
    if (stderr_lost()) code = kExitFailed;
    if (code == kExitOk && t.missed) {
        if (!opts.quiet) print_error("the loudness target was not reached (--strict)");
        code = kExitNotMet;
    }
    if (code == kExitOk && opts.fail_on_clip && t.clipped) {
        if (!opts.quiet)
            print_error("output clipped" +
                        (batch ? " in " + std::to_string(t.clipped) + " of " +
                                     std::to_string(files) + " files"
                               : std::string()) +
                        ": " + std::to_string(t.saturated) +
                        " samples at the engine's saturation level (+32763/-32764 or beyond), " +
                        std::to_string(t.flat_runs) + " flat runs (--fail-on-clip)");
        code = kExitNotMet;
    }
    if (batch && !opts.quiet) {
        std::string line = std::to_string(files) + " file" + (files == 1 ? "" : "s") + ": " +
                           std::to_string(files - t.failed) + " done, " + std::to_string(t.failed) +
                           " failed" + t.failed_names + (t.failed > 3 ? ", ..." : "");
        if (t.missed) line += "; " + std::to_string(t.missed) + " missed the target (--strict)";
        if (t.clipped) line += "; " + std::to_string(t.clipped) + " clipped";
        write_stderr("quelvane: " + line + "\n");
    }
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    const std::array<bool, 3> closed = make_standard_descriptors_safe();
    Options opts;
    std::string err;
    switch (parse_options(argc, argv, &opts, &err)) {
    case ParseResult::kDone:
        return kExitOk;
    case ParseResult::kUsageError:
        print_error(err);
        return kExitUsage;
    case ParseResult::kRun:
        break;
    }
    install_signal_handlers();
    if (closed[0] && opts.inputs.size() == 1 && opts.inputs[0] == "-") {
        print_error("stdin: is closed; give an input file or a stream");
        return kExitFailed;
    }
    if (closed[1] && (opts.output == "-" || opts.report == "-")) {
        print_error("stdout: is closed; name an output file");
        return kExitFailed;
    }
    const bool batch = !opts.outdir.empty() || opts.inputs.size() > 1;
    const std::vector<FileJob> jobs = make_jobs(opts, batch);
    SafeFile report_file;
    const int refused = check_before_run(opts, jobs, batch, &report_file);
    if (refused != kExitOk) return refused;
    const bool progress = !opts.quiet && (opts.progress || isatty(2));
    std::vector<JobOutcome> outcomes;
    if (!run_jobs(opts, jobs, batch, progress, &outcomes)) return kExitFailed;
    const Tally t = tally(jobs, outcomes);
    int code = t.failed > 0 ? kExitFailed : kExitOk;
    if (!opts.report.empty() && !write_report(opts, outcomes, batch, &report_file))
        code = kExitFailed;
    return finish_run(opts, outcomes.size(), t, batch, code);
}
