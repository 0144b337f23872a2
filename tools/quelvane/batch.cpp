// SPDX-License-Identifier: MIT
// Batch jobs in child processes. Each child runs one job and writes its outcome into a
// pipe as "code clipped\n" followed by the JSON text, then exits; the parent polls all
// pipes so no child blocks on a full one, and reads an outcome only from a child that
// exited normally after sending a well-formed first line.
#include "batch.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include "names.h"
#include "safe_file.h"
#include "signals.h"

namespace qv {

namespace {

constexpr int kExitFailed = 2;

struct Child {
    size_t index;
    int fd;
    std::string data;
};

std::string encode(const JobOutcome& o) {
    return std::to_string(o.code) + " " + std::to_string(o.clipped) + "\n" + o.json;
}

bool decode(const std::string& data, JobOutcome* o) {
    unsigned long long clipped = 0;
    int code = kExitFailed;
    size_t nl = data.find('\n');
    if (nl == std::string::npos || std::sscanf(data.c_str(), "%d %llu", &code, &clipped) != 2)
        return false;
    o->code = code;
    o->clipped = clipped;
    o->json = data.substr(nl + 1);
    return true;
}

}  // namespace

std::vector<JobOutcome> run_parallel(const std::vector<std::string>& names, int parallel,
                                     const JobFunction& run_one, const DoneFunction& on_done) {
    std::vector<JobOutcome> out(names.size());
    std::map<pid_t, Child> running;
    size_t next = 0;
    auto cannot_start = [&](size_t i) {
        out[i].code = kExitFailed;
        print_error(names[i] + ": cannot start a job: " + std::strerror(errno));
        if (on_done) on_done(i, out[i]);
    };
    std::fflush(nullptr);
    while (next < names.size() || !running.empty()) {
        while (next < names.size() && static_cast<int>(running.size()) < parallel) {
            int fds[2];
            if (pipe(fds) != 0) {
                cannot_start(next++);
                continue;
            }
            pid_t pid = fork();
            if (pid == 0) {
                forget_inherited_cleanup();
                close(fds[0]);
                for (auto& kv : running) close(kv.second.fd);
                JobOutcome o = run_one(next);
                // A table or message that could not reach stderr fails the file.
                if (stderr_lost() && o.code == 0) o.code = kExitFailed;
                std::string msg = encode(o);
                write_all(fds[1], msg.data(), msg.size());
                close(fds[1]);
                std::fflush(nullptr);
                _exit(0);
            }
            close(fds[1]);
            if (pid < 0) {
                close(fds[0]);
                cannot_start(next++);
                continue;
            }
            register_child(pid);
            running[pid] = Child{next, fds[0], {}};
            ++next;
        }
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
            if (!WIFEXITED(status) || !decode(c.data, &out[c.index])) {
                out[c.index].code = kExitFailed;
                print_error(names[c.index] + ": the job ended abnormally");
            }
            if (on_done) on_done(c.index, out[c.index]);
            running.erase(pids[i]);
        }
    }
    return out;
}

}  // namespace qv
