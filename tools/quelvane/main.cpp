// SPDX-License-Identifier: MIT
// quelvane: the command-line host of the Quelvane engine. Parses the options, runs one
// file or a batch (in parallel child processes with -j, since the engine is one per
// process), prints tables and errors on stderr, writes the JSON report, and turns the
// outcome into the exit status: 0 ok, 1 usage, 2 processing or I/O, 3 clipping on request.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "audio_out.h"
#include "options.h"
#include "process.h"
#include "safe_file.h"

using namespace qv;

namespace {

constexpr int kExitOk = 0, kExitUsage = 1, kExitFailed = 2, kExitClipped = 3;

void print_error(const std::string& msg) {
    std::string line = "quelvane: " + msg + "\n";
    write_all(2, line.data(), line.size());
}

std::string base_name(const std::string& path) {
    std::string p = path;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string stem(const std::string& path) {
    std::string b = base_name(path);
    size_t dot = b.rfind('.');
    return dot == std::string::npos || dot == 0 ? b : b.substr(0, dot);
}

// "plot.svg" for input "a/song.flac" becomes "plot-song.svg".
std::string per_file_name(const std::string& name, const std::string& input) {
    if (name.empty()) return name;
    size_t slash = name.rfind('/');
    size_t dot = name.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return name + "-" + stem(input);
    return name.substr(0, dot) + "-" + stem(input) + name.substr(dot);
}

bool make_dirs(const std::string& dir, std::string* err) {
    std::string cur;
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!cur.empty() && mkdir(cur.c_str(), 0777) != 0 && errno != EEXIST) {
                *err = std::strerror(errno);
                return false;
            }
        }
        if (i < dir.size()) cur += dir[i];
    }
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        *err = "is not a directory";
        return false;
    }
    return true;
}

struct Outcome {
    int code = 0;
    uint64_t clipped = 0;
    std::string json;
};

// Runs one job in this process: table and error on stderr, JSON kept for the report.
Outcome run_here(const Options& opts, const FileJob& job, bool progress, int json_indent) {
    FileResult fr = process_file(opts, job, progress);
    Outcome o;
    o.code = fr.exit_code;
    if (fr.exit_code != 0) {
        print_error(fr.report.error);
    } else {
        o.clipped = fr.report.out.full_scale;
        if (!opts.quiet) {
            std::string t = report_table(fr.report);
            write_all(2, t.data(), t.size());
        }
    }
    if (!opts.report.empty()) o.json = report_json(fr.report, json_indent);
    return o;
}

// -j N: up to N children at a time, each one file; results come back through a pipe as
// "code clipped\n" followed by the JSON text.
std::vector<Outcome> run_parallel(const Options& opts, const std::vector<FileJob>& jobs) {
    std::vector<Outcome> out(jobs.size());
    struct Child {
        size_t index;
        int fd;
        std::string data;
    };
    std::map<pid_t, Child> running;
    size_t next = 0;
    std::fflush(nullptr);
    while (next < jobs.size() || !running.empty()) {
        while (next < jobs.size() && static_cast<int>(running.size()) < opts.jobs) {
            int fds[2];
            if (pipe(fds) != 0) {
                out[next].code = kExitFailed;
                print_error(jobs[next].input + ": cannot start a job: " + std::strerror(errno));
                ++next;
                continue;
            }
            pid_t pid = fork();
            if (pid == 0) {
                close(fds[0]);
                for (auto& kv : running) close(kv.second.fd);
                Outcome o = run_here(opts, jobs[next], false, 2);
                std::string msg = std::to_string(o.code) + " " + std::to_string(o.clipped) +
                                  "\n" + o.json;
                write_all(fds[1], msg.data(), msg.size());
                close(fds[1]);
                std::fflush(nullptr);
                _exit(0);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                out[next].code = kExitFailed;
                print_error(jobs[next].input + ": cannot start a job: " + std::strerror(errno));
                ++next;
                continue;
            }
            register_child(pid);
            running[pid] = Child{next, fds[0], {}};
            ++next;
        }
        // Read whatever the children send, so none blocks on a full pipe.
        std::vector<pollfd> pfds;
        std::vector<pid_t> pids;
        for (auto& kv : running) {
            pfds.push_back(pollfd{kv.second.fd, POLLIN, 0});
            pids.push_back(kv.first);
        }
        if (pfds.empty()) continue;
        if (poll(pfds.data(), pfds.size(), -1) < 0 && errno != EINTR) break;
        for (size_t i = 0; i < pfds.size(); ++i) {
            if (!(pfds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Child& c = running[pids[i]];
            char buf[4096];
            ssize_t n = read(c.fd, buf, sizeof buf);
            if (n > 0) {
                c.data.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            close(c.fd);
            int status = 0;
            waitpid(pids[i], &status, 0);
            unregister_child(pids[i]);
            Outcome& o = out[c.index];
            unsigned long long clipped = 0;
            int code = kExitFailed;
            size_t nl = c.data.find('\n');
            if (WIFEXITED(status) && nl != std::string::npos &&
                std::sscanf(c.data.c_str(), "%d %llu", &code, &clipped) == 2) {
                o.code = code;
                o.clipped = clipped;
                o.json = c.data.substr(nl + 1);
            } else {
                o.code = kExitFailed;
                print_error(jobs[c.index].input + ": the job ended abnormally");
            }
            running.erase(pids[i]);
        }
    }
    return out;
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
        if (!opts.outdir.empty()) j.output = opts.outdir + "/" + base_name(in);
        else if (!opts.measure) j.output = opts.output;
        j.plot = batch ? per_file_name(opts.plot, in) : opts.plot;
        j.trace = batch ? per_file_name(opts.gain_trace, in) : opts.gain_trace;
        jobs.push_back(j);
    }
    if (!batch && !opts.output.empty() && opts.output != "-" &&
        container_for_path(opts.output) == 0) {
        print_error(opts.output + ": cannot tell the container from the extension (known: " +
                    known_containers() + ")");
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
    std::vector<Outcome> outcomes;
    if (opts.jobs > 1 && jobs.size() > 1) {
        outcomes = run_parallel(opts, jobs);
    } else {
        for (const FileJob& j : jobs) outcomes.push_back(run_here(opts, j, progress, batch ? 2 : 0));
    }

    int code = kExitOk;
    bool clipped = false;
    for (const Outcome& o : outcomes) {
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
