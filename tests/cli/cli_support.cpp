// SPDX-License-Identifier: MIT
// Implementation of the end-to-end test helpers.
#include "cli_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <ftw.h>
#include <poll.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zandrel_quelvane.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace cli {

// Starts the program under test in child processes, writes and reads its audio files, and computes
// the samples and gains it should give by driving the engine in this process. run_tool has its own
// pipes and time limit, while run_with builds on spawn, null_stdin, read_all and wait_code for
// tests that arrange the child themselves. The audio writers share one open-write-close helper and
// differ in the libsndfile call they hand it. The engine keeps its state in globals, so reference
// initialises and configures it on each call before the first frame. The JSON reader is a
// recursive descent over one string.
ToolRun run_tool(const std::vector<std::string>& args, const std::string& input,
                 const std::string& cwd, int timeout_s) {
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) throw std::runtime_error("pipe");
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // The child goes on with the three copies dup2 made. Its copy of in[1] has to go in
        // particular: a process that holds the write end of its own stdin never sees end of file
        // there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(QUELVANE_BIN));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUELVANE_BIN, argv.data());
        // Reached when execv fails. _exit skips the exit handlers and destructors inherited from
        // the test process, and 127 is the shell's code for a command that could not be started.
        _exit(127);
    }
    // The parent drops its copies of the child's ends: a read on out[0] or err[0] reports end of
    // file only once no process holds the write end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    ToolRun r;
    size_t sent = 0;
    int in_fd = in[1];
    // The -1 keeps a closed stdin out of the poll set and out of the close after the loop.
    if (input.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    fcntl(err[0], F_SETFL, O_NONBLOCK);
    bool out_open = true, err_open = true;
    // Counted in whole seconds and shared by the drain loop and the wait for the exit below, so
    // timeout_s covers the whole run.
    const time_t deadline = time(nullptr) + timeout_s;
    // Feed stdin and drain both outputs together, so no pipe fills up and stalls the tool.
    while ((out_open || err_open) && time(nullptr) < deadline) {
        std::vector<pollfd> p;
        if (out_open) p.push_back({out[0], POLLIN, 0});
        if (err_open) p.push_back({err[0], POLLIN, 0});
        if (in_fd >= 0) p.push_back({in_fd, POLLOUT, 0});
        // The limit of one second brings the loop back to its deadline check even while the tool
        // is silent.
        if (poll(p.data(), p.size(), 1000) < 0) break;
        for (const pollfd& q : p) {
            // poll also reports POLLHUP and POLLERR unasked, so a pipe whose writer has gone still
            // gets here and is read until read returns 0.
            if (!q.revents) continue;
            if (q.fd == in_fd) {
                ssize_t n =
                    write(in_fd, input.data() + sent, std::min<size_t>(65536, input.size() - sent));
                // write may take fewer bytes than offered, so sent moves by the count it returned.
                // A raw stream of 120004 bytes is offered as 65536 bytes first and the rest in
                // later rounds.
                if (n > 0) sent += static_cast<size_t>(n);
                if (n < 0 || sent == input.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t n = read(q.fd, buf, sizeof buf);
            std::string& dst = q.fd == out[0] ? r.out : r.err;
            if (n > 0)
                dst.append(buf, static_cast<size_t>(n));
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                // End of file or a lasting error retires this stream; EAGAIN and EINTR leave it in
                // the set for the next round.
                if (q.fd == out[0])
                    out_open = false;
                else
                    err_open = false;
            }
        }
    }
    if (in_fd >= 0) close(in_fd);
    close(out[0]);
    close(err[0]);
    int status = 0;
    // A tool can close both outputs and still be running, so the wait polls too. If the drain loop
    // ran out of time with the child still alive, the first pass here finds the deadline gone and
    // kills it.
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (time(nullptr) >= deadline) {
            kill(pid, SIGKILL);
            // This wait blocks until the killed child is reaped and fetches the status that gives
            // r.code = 128 + 9 = 137.
            waitpid(pid, &status, 0);
            r.timed_out = true;
            break;
        }
        usleep(10000);
    }
    r.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

// setup runs in the child between fork and exec, so the descriptors and signal dispositions it
// changes are the child's alone. The caller has to reap the returned pid, for instance with
// wait_code.
pid_t spawn(const std::vector<std::string>& args, const std::function<void()>& setup) {
    pid_t pid = fork();
    if (pid == 0) {
        setup();
        std::vector<char*> argv{const_cast<char*>(QUELVANE_BIN)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QUELVANE_BIN, argv.data());
        _exit(127);
    }
    return pid;
}

// Waits without a time limit, unlike run_tool. A normal exit keeps its code; death by SIGTERM (15)
// gives 143.
int wait_code(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// stdin and stderr are in place before the caller's setup runs, so setup may still replace them.
// Stdout stays that of the test process unless setup redirects it.
ToolRun run_with(const std::vector<std::string>& args, const std::function<void()>& setup) {
    int err[2];
    if (pipe(err) != 0) throw std::runtime_error("pipe");
    pid_t pid = spawn(args, [&] {
        null_stdin();
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
        setup();
    });
    // With this write end left open in the parent, read_all below would never reach end of file.
    close(err[1]);
    ToolRun r;
    // Drained before the wait: a child that writes more than the pipe holds would block on stderr
    // while the parent waited for it to exit.
    r.err = read_all(err[0]);
    close(err[0]);
    r.code = wait_code(pid);
    return r;
}

// Stops at end of file or at the first failed read, and leaves the descriptor for the caller to
// close.
std::string read_all(int fd) {
    std::string s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    return s;
}

void null_stdin() {
    int fd = open("/dev/null", O_RDONLY);
    dup2(fd, 0);
    close(fd);
}

ScratchDir::ScratchDir() {
    // mkdtemp overwrites the six X's in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/quelvane-cli-XXXXXX";
    if (!mkdtemp(tmpl)) throw std::runtime_error("mkdtemp");
    path_ = tmpl;
}

// FTW_DEPTH visits a folder's content before the folder itself, as remove needs it empty. FTW_PHYS
// reports symbolic links as links and does not walk through them. The 16 is how many descriptors
// the walk may hold open.
ScratchDir::~ScratchDir() {
    nftw(
        path_.c_str(),
        [](const char* p, const struct stat*, int, struct FTW*) {
            chmod(p, 0700);  // a test may have left a folder read-only
            return remove(p);
        },
        16, FTW_DEPTH | FTW_PHYS);
}

// Looks at the top level alone. A folder that cannot be opened gives an empty list, just like an
// empty one.
std::vector<std::string> ScratchDir::list() const {
    std::vector<std::string> names;
    DIR* d = opendir(path_.c_str());
    if (!d) return names;
    while (dirent* e = readdir(d)) {
        std::string n = e->d_name;
        if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened gives an empty string, the same as an empty file.
std::string read_bytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

void write_bytes(const std::string& path, const std::string& data) {
    std::ofstream f(path, std::ios::binary);
    f << data;
}

namespace {

// Opens `path` for writing with the given format, hands it to `write`, closes it.
template <class Write>
void write_audio_with(const std::string& path, int format, int rate, int channels, Write write) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    SNDFILE* f = sf_open(path.c_str(), SFM_WRITE, &info);
    // There is no handle to ask after a failed open, so sf_strerror(nullptr) supplies the reason.
    if (!f)
        throw std::runtime_error(std::string("cannot write ") + path + ": " + sf_strerror(nullptr));
    write(f);
    sf_close(f);
}

}  // namespace

// sf_writef_short counts frames, not samples: 9600 interleaved stereo samples are written as 4800
// frames, and a remainder too short for a frame is dropped.
void write_audio16(const std::string& path, int format, int rate, int channels,
                   const std::vector<int16_t>& samples) {
    write_audio_with(path, format, rate, channels, [&](SNDFILE* f) {
        sf_writef_short(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    });
}

void write_audio_double(const std::string& path, int format, int rate, int channels,
                        const std::vector<double>& samples) {
    write_audio_with(path, format, rate, channels, [&](SNDFILE* f) {
        // Integer files get exactly x * 2^(bits-1); float files keep the values, beyond 1 too.
        sf_command(f, SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
        sf_writef_double(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    });
}

// libsndfile takes each int as a full 32-bit sample, so a 24-bit value has to arrive multiplied by
// 256.
void write_audio_int(const std::string& path, int format, int rate, int channels,
                     const std::vector<int32_t>& samples) {
    write_audio_with(path, format, rate, channels, [&](SNDFILE* f) {
        sf_writef_int(f, samples.data(), static_cast<sf_count_t>(samples.size()) / channels);
    });
}

namespace {
// Takes over f and closes it. A null f from a failed open gives an empty Audio with rate and
// channels 0, so a missing output file shows up as a mismatch in the test.
Audio read_from(SNDFILE* f, const SF_INFO& info) {
    Audio a;
    if (!f) return a;
    a.rate = info.samplerate;
    a.channels = info.channels;
    // Read to the end: a stream's header (a FLAC from a pipe) may give no length.
    const size_t ch = static_cast<size_t>(info.channels);
    std::vector<int16_t> block(65536 * ch);
    sf_count_t got;
    while ((got = sf_readf_short(f, block.data(), 65536)) > 0)
        a.samples.insert(a.samples.end(), block.begin(),
                         block.begin() + static_cast<long>(static_cast<size_t>(got) * ch));
    // The header's length is reported where it holds one, apart from the samples read, so a test
    // can check both. A negative or SF_COUNT_MAX length falls back to the count of what was read.
    a.frames = info.frames >= 0 && info.frames < SF_COUNT_MAX
                   ? info.frames
                   : static_cast<int64_t>(a.samples.size() / ch);
    sf_close(f);
    return a;
}
}  // namespace

Audio read_audio16(const std::string& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(path.c_str(), SFM_READ, &info);
    return read_from(f, info);
}

// Captured bytes go through a temporary file so that the same reader serves them. It is unlinked
// on the short-write path as well as after reading, and a failure gives an empty Audio.
Audio read_audio16_memory(const std::string& bytes) {
    char tmpl[] = "/tmp/quelvane-cli-mem-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return {};
    if (write(fd, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(fd);
        unlink(tmpl);
        return {};
    }
    close(fd);
    Audio a = read_audio16(tmpl);
    unlink(tmpl);
    return a;
}

std::vector<int16_t> reference(const std::vector<int16_t>& in, int channels, const RefSettings& s,
                               std::vector<std::pair<int, int>>* gains) {
    size_t ch = static_cast<size_t>(channels);
    // A frame length of 960 means 480 time points, hence 480 samples in mono and 960 in stereo. In
    // mode 0 the engine is told that sample count, in the other modes frame_length itself.
    size_t pairs = static_cast<size_t>(s.frame_length / 2);
    size_t per = pairs * ch;
    std::vector<int16_t> buf(per), work(per), out;
    ZandrelQVInit();
    int engine_fl = s.mode == 0 ? static_cast<int>(per) : s.frame_length;
    // Input and output are both buf, so frames are processed in place, and buf has to keep its
    // storage until the last frame is done.
    ZandrelQVConfigAll(buf.data(), buf.data(), static_cast<int16_t>(s.rate_index),
                       static_cast<int16_t>(engine_fl), static_cast<int16_t>(s.mode),
                       static_cast<int16_t>(s.low_cut), static_cast<int16_t>(s.gain),
                       static_cast<int16_t>(s.clarity));
    // Setting 0 straight into the peak compressor: the front end would see no change.
    if (s.gain == 0) ZandrelCompOutGainConfig_QV(&CompMem_QV, 0);
    size_t total = in.size() / ch;
    for (size_t start = 0; start < total; start += pairs) {
        // With 30001 time points and frames of 480, 62 frames are full and the last has valid =
        // 241; just those 241 are copied out at the end of the loop.
        size_t valid = std::min(pairs, total - start);
        std::fill(work.begin(), work.end(), int16_t{0});
        std::copy(in.begin() + static_cast<long>(start * ch),
                  in.begin() + static_cast<long>((start + valid) * ch), work.begin());
        // Mode 3 takes the channels one after the other: with 441 time points, interleaved sample
        // 2 * i + 1 goes to buf[441 + i]. The indices hold for two channels only.
        if (s.mode == 3) {
            for (size_t i = 0; i < pairs; ++i) {
                buf[i] = work[2 * i];
                buf[pairs + i] = work[2 * i + 1];
            }
        } else {
            // Both vectors have the same size, so this copies into the existing storage and the
            // pointer given to ZandrelQVConfigAll stays good. A swap or a move would leave the
            // engine on the wrong buffer.
            buf = work;
        }
        ZandrelQVExe();
        if (s.mode == 3) {
            for (size_t i = 0; i < pairs; ++i) {
                work[2 * i] = buf[i];
                work[2 * i + 1] = buf[pairs + i];
            }
        } else {
            work = buf;
        }
        // Read after the frame has run. The upper 16 bits of each l_gain are the integers the
        // tool's gain trace prints.
        if (gains)
            gains->push_back({static_cast<int>(CompMem_QV.stCompParameter.l_gain >> 16),
                              static_cast<int>(stRMSMem.stRMSParameter.l_gain >> 16)});
        out.insert(out.end(), work.begin(), work.begin() + static_cast<long>(valid * ch));
    }
    return out;
}

// If one vector is the start of the other, the result is the shorter length: {1, 2} against {1, 2,
// 3} gives 2. Callers check the index against each size before using it.
long first_diff(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return static_cast<long>(i);
    }
    return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// A missing key gives a shared null value, so lookups can be chained through absent fields. Its
// num is 0 and its str empty; is_null tells it from a real number or string.
const Json& Json::operator[](const std::string& key) const {
    static const Json null_value;
    auto it = fields.find(key);
    return it == fields.end() ? null_value : it->second;
}

namespace {

// i is the next unread character. After a failed str or value it can stand anywhere, so the whole
// parse is given up; a failed lit leaves it in place, which lets value try null, true and false in
// turn.
struct Parser {
    const std::string& s;
    size_t i = 0;
    void ws() {
        while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    }
    bool lit(const char* w) {
        size_t n = std::strlen(w);
        if (s.compare(i, n, w) != 0) return false;
        i += n;
        return true;
    }
    bool str(std::string* o) {
        if (i >= s.size() || s[i] != '"') return false;
        ++i;
        while (i < s.size() && s[i] != '"') {
            if (s[i] == '\\') {
                if (++i >= s.size()) return false;
                char c = s[i];
                if (c == 'u') {
                    if (i + 4 >= s.size()) return false;
                    *o += static_cast<char>(std::strtol(s.substr(i + 1, 4).c_str(), nullptr, 16));
                    i += 4;
                } else {
                    *o += c == 'n' ? '\n' : c == 't' ? '\t' : c == 'r' ? '\r' : c;
                }
                ++i;
            } else {
                *o += s[i++];
            }
        }
        // The loop also ends when the text runs out; without a closing quote the string is
        // malformed.
        if (i >= s.size()) return false;
        ++i;
        return true;
    }
    bool value(Json* v) {
        ws();
        if (i >= s.size()) return false;
        char c = s[i];
        if (c == '{') {
            v->kind = Json::kObject;
            ++i;
            ws();
            if (i < s.size() && s[i] == '}') return ++i, true;
            // A comma leads back to the top, where a key is required, so a trailing comma as in
            // {"a":1,} fails.
            for (;;) {
                ws();
                std::string k;
                if (!str(&k)) return false;
                ws();
                if (i >= s.size() || s[i++] != ':') return false;
                if (!value(&v->fields[k])) return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') return ++i, true;
                return false;
            }
        }
        if (c == '[') {
            v->kind = Json::kArray;
            ++i;
            ws();
            if (i < s.size() && s[i] == ']') return ++i, true;
            for (;;) {
                v->items.emplace_back();
                // The pointer to the last element holds during the recursion, which can grow the
                // element's own vectors but not this one.
                if (!value(&v->items.back())) return false;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') return ++i, true;
                return false;
            }
        }
        if (c == '"') {
            v->kind = Json::kString;
            return str(&v->str);
        }
        if (lit("null")) return v->kind = Json::kNull, true;
        if (lit("true")) return v->kind = Json::kBool, v->b = true, true;
        if (lit("false")) return v->kind = Json::kBool, v->b = false, true;
        // Whatever is left must be a number. strtod reports in end where it stopped; if it did not
        // move, the character starts no value and the parse fails.
        char* end = nullptr;
        v->num = std::strtod(s.c_str() + i, &end);
        if (end == s.c_str() + i) return false;
        v->kind = Json::kNumber;
        i = static_cast<size_t>(end - s.c_str());
        return true;
    }
};

}  // namespace

// The whole text has to be used up apart from white space, so "{} x" is rejected.
bool parse_json(const std::string& text, Json* out) {
    Parser p{text};
    if (!p.value(out)) return false;
    p.ws();
    return p.i == text.size();
}

}  // namespace cli
