// SPDX-License-Identifier: MIT
// What the tool's outputs are and how they end: a FIFO or a character device named as an
// output is written into and stays what it was; a pipe's first write carries audio in
// every streamed container; every catchable signal and a file-size limit leave no
// temporary file; a temporary left by a killed run is removed by the next run with that
// output, and nothing else is.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sndfile.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Reads a FIFO from the start of the run to its end, as `cat f.wav > x` would, but gives
// up after 20 s without a writer's end (a run that replaced the FIFO never comes).
class FifoReader {
public:
    explicit FifoReader(const std::string& path)
        : thread_([this, path] {
              // Non-blocking, so that waiting has a deadline; poll reports the hang-up only
              // of a writer that came after this open.
              int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK);
              if (fd < 0) return;
              const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
              char buf[65536];
              for (;;) {
                  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count();
                  pollfd p{fd, POLLIN, 0};
                  if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
                      timed_out_ = true;
                      break;
                  }
                  const ssize_t n = read(fd, buf, sizeof buf);
                  if (n > 0)
                      got_.append(buf, static_cast<size_t>(n));
                  else if (n == 0 || errno != EAGAIN)
                      break;
              }
              close(fd);
          }) {}
    // What was read; a failure when no writer came and went in time.
    std::string take() {
        thread_.join();
        EXPECT_FALSE(timed_out_) << "nothing wrote the FIFO to its end";
        return got_;
    }

private:
    std::string got_;
    bool timed_out_ = false;
    std::thread thread_;
};

std::string type_of(const std::string& path) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) return "none";
    return S_ISFIFO(st.st_mode)  ? "fifo"
           : S_ISLNK(st.st_mode) ? "link"
           : S_ISREG(st.st_mode) ? "file"
                                 : "other";
}

std::vector<std::string> names_in(const std::string& folder) {
    std::vector<std::string> out;
    if (DIR* d = opendir(folder.c_str())) {
        while (const dirent* e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                out.push_back(e->d_name);
        closedir(d);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// Whether a name is one of the tool's temporary files.
bool is_temporary(const std::string& name) { return name.find(".quelvane-") != std::string::npos; }

std::vector<std::string> temporaries(const ScratchDir& dir) {
    std::vector<std::string> t;
    for (const std::string& n : dir.list())
        if (is_temporary(n)) t.push_back(n);
    return t;
}

}  // namespace

// A FIFO that a reader drains, and a character device (/dev/null, only ever through a
// link in the scratch folder, so that a tool that replaces it replaces the link), take the audio,
// the report, the plot and the trace as streams; the FIFO stays a FIFO and the link a link, and no
// temporary file is made beside them. Containers that must go back to their header are refused
// there; a FIFO is written only with -y, as any existing output; a socket or a folder is refused.
TEST(CliOutputs, FifosAndDevicesAreWrittenIntoNeverReplaced) {
    ScratchDir dir;
    const std::vector<int16_t> sig = test_signal(48000, 2, 48000, 21);
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, sig);
    ToolRun ref = run_tool({"-q", dir.file("in.wav"), dir.file("ref.wav")});
    ASSERT_EQ(ref.code, 0) << ref.err;
    const std::vector<int16_t> want = read_audio16(dir.file("ref.wav")).samples;
    const std::string raw_want(reinterpret_cast<const char*>(want.data()), want.size() * 2);

    struct Case {
        const char* name;  // the FIFO's name: its extension picks the container
        std::vector<std::string> extra;
        int code;
        const char* message;  // "" when it succeeds
    };
    const Case cases[] = {
        {"f.wav", {"-y"}, 0, ""},
        {"f.raw", {"-y"}, 0, ""},
        {"f.flac", {"-y"}, 0, ""},
        {"f.aiff", {"-y"}, 2, "f.aiff: is a FIFO, and AIFF must go back to its header"},
        {"f.wav", {}, 2, "f.wav: exists (use -y to write into it)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.extra.empty() ? "" : " -y"));
        const std::string fifo = dir.file(c.name);
        ASSERT_EQ(mkfifo(fifo.c_str(), 0644), 0);
        std::unique_ptr<FifoReader> reader;
        if (!c.extra.empty()) reader.reset(new FifoReader(fifo));
        std::vector<std::string> args = c.extra;
        for (const std::string& a : {std::string("-q"), dir.file("in.wav"), fifo})
            args.push_back(a);
        ToolRun r = run_tool(args);
        const std::string got = reader ? reader->take() : "";
        EXPECT_EQ(r.code, c.code) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(type_of(fifo), "fifo");
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
        if (c.code == 0 && std::string(c.name) == "f.raw") {
            EXPECT_TRUE(got == raw_want);
        } else if (c.code == 0) {
            EXPECT_EQ(first_diff(read_audio16_memory(got).samples, want), -1);
        }
        unlink(fifo.c_str());
    }

    // The report, the plot and the trace into FIFOs, the audio into /dev/null by a link.
    ASSERT_EQ(symlink("/dev/null", dir.file("null.wav").c_str()), 0);
    for (const char* n : {"r.json", "p.svg", "t.csv"})
        ASSERT_EQ(mkfifo(dir.file(n).c_str(), 0644), 0);
    FifoReader report(dir.file("r.json")), plot(dir.file("p.svg")), trace(dir.file("t.csv"));
    ToolRun side =
        run_tool({"-q", "-y", "--report", dir.file("r.json"), "--plot", dir.file("p.svg"),
                  "--gain-trace", dir.file("t.csv"), dir.file("in.wav"), dir.file("null.wav")});
    EXPECT_EQ(side.code, 0) << side.err;
    Json j;
    EXPECT_TRUE(parse_json(report.take(), &j));
    EXPECT_EQ(j["frames"].num, 48000);
    EXPECT_NE(plot.take().find("</svg>"), std::string::npos);
    EXPECT_EQ(trace.take().rfind("frame,end_s,", 0), 0u);
    EXPECT_EQ(type_of(dir.file("null.wav")), "link");
    for (const char* n : {"r.json", "p.svg", "t.csv"}) EXPECT_EQ(type_of(dir.file(n)), "fifo");
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    // stdout that is that FIFO and a report named by the FIFO's path are one stream (as
    // `--report /dev/stdout in.wav -` on a pipe is): a collision, nothing written.
    ASSERT_EQ(mkfifo(dir.file("both").c_str(), 0644), 0);
    FifoReader both(dir.file("both"));
    ToolRun same =
        run_with({"-q", "-y", "--report", dir.file("both"), dir.file("in.wav"), "-"}, [&] {
            int fd = open(dir.file("both").c_str(), O_WRONLY);
            dup2(fd, 1);
            close(fd);
        });
    EXPECT_EQ(same.code, 1) << same.err;
    EXPECT_NE(same.err.find("are the same file"), std::string::npos) << same.err;
    EXPECT_EQ(both.take(), "");

    // A link to /proc/self/fd/1, which is what /dev/stdout is, names the run's own stdout:
    // the report goes into the file stdout was redirected into, and the link stays.
    ASSERT_EQ(symlink("/proc/self/fd/1", dir.file("so").c_str()), 0);
    ToolRun so = run_with(
        {"-q", "-y", "--report", dir.file("so"), dir.file("in.wav"), dir.file("o.wav")}, [&] {
            int fd = open(dir.file("redirected").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            close(fd);
        });
    EXPECT_EQ(so.code, 0) << so.err;
    EXPECT_EQ(type_of(dir.file("so")), "link");
    Json k;
    EXPECT_TRUE(parse_json(read_bytes(dir.file("redirected")), &k));
    EXPECT_EQ(k["frames"].num, 48000);

    // A socket and a folder are no streams: refused before anything is written.
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string sock_path = dir.file("s.wav");
    ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
    std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    mkdir(dir.file("d.wav").c_str(), 0755);
    for (const char* n : {"s.wav", "d.wav"}) {
        ToolRun r = run_tool({"-q", "-y", dir.file("in.wav"), dir.file(n)});
        EXPECT_EQ(r.code, 2) << r.err;
        EXPECT_NE(r.err.find(std::string(n) == "s.wav" ? "is a socket" : "is a directory"),
                  std::string::npos)
            << r.err;
    }
    close(sock);
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// Every container the tool streams sends its headers with audio behind them, in one
// write: a reader of a pipe whose first read returned the WAV header alone would seek
// back on the pipe and fail (sox: "RIFF header not found"). stdout is a packet socket
// here, so that each write arrives as one packet whatever the timing: the first must
// fill a 4096-byte read. The FLAC stream is as long as the file: the final header
// rewrite, which a stream cannot take, is dropped, not appended.
TEST(CliOutputs, FirstWriteOnAStreamCarriesAudio) {
    ScratchDir dir;
    const std::vector<int16_t> sig = test_signal(48000, 2, 48000 * 2, 22);
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, sig);
    for (const char* type : {"wav", "raw", "flac", "ogg"}) {
        SCOPED_TRACE(type);
        int out[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET, 0, out), 0);
        const int big = 1 << 20;  // the system caps it; the tool's writes stay far below
        setsockopt(out[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
        pid_t pid = spawn({"-q", "-T", type, dir.file("in.wav"), "-"}, [&] {
            null_stdin();
            dup2(out[1], 1);
            close(out[0]);
            close(out[1]);
        });
        close(out[1]);
        std::vector<size_t> writes;
        std::string got;
        std::vector<char> buf(1 << 20);
        for (ssize_t n; (n = recv(out[0], buf.data(), buf.size(), 0)) > 0;) {
            writes.push_back(static_cast<size_t>(n));
            got.append(buf.data(), static_cast<size_t>(n));
        }
        close(out[0]);
        EXPECT_EQ(wait_code(pid), 0);
        ASSERT_FALSE(writes.empty());
        EXPECT_GE(writes[0], 4096u);
        const std::string file = dir.file(std::string("o.") + type);
        ASSERT_EQ(run_tool({"-q", "-y", dir.file("in.wav"), file}).code, 0);
        const std::string whole = read_bytes(file);
        const std::string t = type;
        if (t == "flac") {
            EXPECT_EQ(got.size(), whole.size());
        }
        if (t == "raw") {
            EXPECT_TRUE(got == whole);
        }
        // The samples the file holds (Ogg is lossy: its decoded length only).
        const Audio a = t == "raw" ? Audio{} : read_audio16_memory(got);
        if (t == "wav" || t == "flac") {
            EXPECT_EQ(first_diff(a.samples, read_audio16(file).samples), -1);
        }
        if (t == "ogg") {
            EXPECT_EQ(a.frames, 48000 * 2);
        }
    }
}

namespace {

// Starts a run that stalls on its stdin (raw audio from a pipe the test holds) once its
// four temporary files (report, plot, trace, audio) exist; `setup` runs in the child.
struct StalledRun {
    pid_t pid = -1;
    int feed = -1;
    StalledRun(
        const ScratchDir& dir, const std::function<void()>& setup = [] {}) {
        int in[2];
        if (pipe(in) != 0) return;
        pid = spawn({"-q", "-y", "-t", "raw", "-r", "8000", "-C", "2", "--report",
                     dir.file("r.json"), "--plot", dir.file("p.svg"), "--gain-trace",
                     dir.file("t.csv"), "-", dir.file("out.wav")},
                    [&] {
                        dup2(in[0], 0);
                        close(in[0]);
                        close(in[1]);
                        int null = open("/dev/null", O_WRONLY);
                        dup2(null, 2);
                        close(null);
                        setup();
                    });
        close(in[0]);
        feed = in[1];
        std::vector<char> chunk(16000, 1);
        if (write(feed, chunk.data(), chunk.size()) != static_cast<ssize_t>(chunk.size())) return;
        for (int i = 0; i < 300 && temporaries(dir).size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ~StalledRun() {
        if (feed >= 0) close(feed);
    }
};

}  // namespace

// Every signal whose default ends the process removes the temporary files before the
// run ends by it; a signal the run was started with ignored (nohup, a background job)
// stays ignored, and the run completes.
TEST(CliOutputs, SignalsCleanUpAndInheritedIgnoresStay) {
    for (int sig : {SIGTERM, SIGQUIT, SIGUSR1, SIGUSR2, SIGHUP, SIGRTMIN + 1}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        StalledRun run(dir, [] {
            struct rlimit none {};
            setrlimit(RLIMIT_CORE, &none);  // SIGQUIT's default dumps core
        });
        ASSERT_EQ(temporaries(dir).size(), 4u);
        kill(run.pid, sig);
        EXPECT_EQ(wait_code(run.pid), 128 + sig);
        EXPECT_EQ(dir.list(), std::vector<std::string>{});
    }
    for (int sig : {SIGHUP, SIGINT}) {
        SCOPED_TRACE(strsignal(sig));
        ScratchDir dir;
        StalledRun run(dir, [sig] { signal(sig, SIG_IGN); });
        ASSERT_EQ(temporaries(dir).size(), 4u);
        kill(run.pid, sig);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        int status = 0;
        EXPECT_EQ(waitpid(run.pid, &status, WNOHANG), 0) << "the ignored signal ended the run";
        close(run.feed);
        run.feed = -1;
        EXPECT_EQ(wait_code(run.pid), 0);
        EXPECT_EQ(read_audio16(dir.file("out.wav")).frames, 4000);  // 16000 bytes of stereo
        EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    }
}

// `ulimit -f`: the file that passes the limit fails as a write error, its temporary file
// removed, and the batch goes on with the next file (no SIGXFSZ death, exit 153).
TEST(CliOutputs, FileSizeLimitIsAWriteErrorAndTheBatchGoesOn) {
    ScratchDir dir;
    write_audio16(dir.file("a.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000, 23));
    write_audio16(dir.file("big.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000 * 3, 24));
    write_audio16(dir.file("c.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000, 25));
    const ToolRun r =
        run_with({"-q", "-o", dir.file("out"), "--report", dir.file("r.json"), dir.file("a.wav"),
                  dir.file("big.wav"), dir.file("c.wav")},
                 [] {
                     struct rlimit lim {
                         500 * 1024, 500 * 1024
                     };
                     setrlimit(RLIMIT_FSIZE, &lim);  // as `ulimit -f 500` in a subshell
                 });
    const std::string& msg = r.err;
    EXPECT_EQ(r.code, 2) << msg;
    EXPECT_NE(msg.find(dir.file("out/big.wav") + ": write failed: "), std::string::npos) << msg;
    EXPECT_NE(msg.find("File too large"), std::string::npos) << msg;
    EXPECT_EQ(read_audio16(dir.file("out/a.wav")).frames, 48000);
    EXPECT_EQ(read_audio16(dir.file("out/c.wav")).frames, 48000);
    EXPECT_EQ(type_of(dir.file("out/big.wav")), "none");
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
    EXPECT_EQ(names_in(dir.file("out")), (std::vector<std::string>{"a.wav", "c.wav"}));
    Json j;
    ASSERT_TRUE(parse_json(read_bytes(dir.file("r.json")), &j));
    EXPECT_TRUE(j[0]["error"].is_null());
    EXPECT_NE(j[1]["error"].str.find("File too large"), std::string::npos);
    EXPECT_TRUE(j[2]["error"].is_null());
}

// The audio is written on a thread of its own, a few blocks behind the engine: a write
// that fails there still fails the run before the plot and the gain trace are moved into
// place, and nothing of the run is left.
TEST(CliOutputs, AWriteThatFailsBehindTheEngineLeavesNoSideFiles) {
    ScratchDir dir;
    // 120000 frames: a first block of 65280 frames (255 KiB) fits under the limit of
    // 300 KiB, the last one does not, so the failure is known only after the engine is done.
    write_audio16(dir.file("big.wav"), kWav16, 48000, 2, test_signal(48000, 2, 120000, 26));
    const ToolRun r = run_with({"-q", "--plot", dir.file("p.svg"), "--gain-trace",
                                dir.file("g.csv"), dir.file("big.wav"), dir.file("out.wav")},
                               [] {
                                   struct rlimit lim {
                                       300 * 1024, 300 * 1024
                                   };
                                   setrlimit(RLIMIT_FSIZE, &lim);
                               });
    EXPECT_EQ(r.code, 2) << r.err;
    EXPECT_NE(r.err.find(dir.file("out.wav") + ": write failed: "), std::string::npos) << r.err;
    for (const char* name : {"out.wav", "p.svg", "g.csv"})
        EXPECT_EQ(type_of(dir.file(name)), "none") << name;
    EXPECT_EQ(temporaries(dir), std::vector<std::string>{});
}

// SIGKILL cannot be caught: the killed run's temporary files stay, and the next run with
// the same outputs removes them. Files that only look alike stay: another output's, a
// longer name, a symbolic link, a file still being created (mode 0), and one whose run
// is alive (it holds the lock).
TEST(CliOutputs, StaleTemporariesOfAKilledRunAreRemovedByTheNextRun) {
    ScratchDir dir;
    std::vector<std::string> left;
    {
        StalledRun run(dir);
        left = temporaries(dir);
        ASSERT_EQ(left.size(), 4u);
        kill(run.pid, SIGKILL);
        EXPECT_EQ(wait_code(run.pid), 128 + SIGKILL);
    }
    EXPECT_EQ(temporaries(dir), left);
    const std::vector<std::string> decoys = {
        ".other.wav.quelvane-Ab12Cd", ".out.wav.quelvane-Ab12Cde", ".out.wav.quelvane-LINK01",
        ".out.wav.quelvane-ZERO00",   ".out.wav.quelvane-LIVE01",  ".out.wav.quelvane-Ab-2Cd"};
    write_bytes(dir.file("target"), "not the tool's");
    for (const std::string& d : decoys) {
        if (d.find("LINK") != std::string::npos)
            ASSERT_EQ(symlink("target", dir.file(d).c_str()), 0);
        else
            write_bytes(dir.file(d), "decoy");
    }
    chmod(dir.file(".out.wav.quelvane-ZERO00").c_str(), 0);
    const int live = open(dir.file(".out.wav.quelvane-LIVE01").c_str(), O_RDONLY);
    ASSERT_EQ(flock(live, LOCK_EX), 0);

    write_audio16(dir.file("in.wav"), kWav16, 8000, 1, test_signal(8000, 1, 8000, 26));
    ToolRun r =
        run_tool({"-q", "-y", "--report", dir.file("r.json"), "--plot", dir.file("p.svg"),
                  "--gain-trace", dir.file("t.csv"), dir.file("in.wav"), dir.file("out.wav")});
    close(live);
    EXPECT_EQ(r.code, 0) << r.err;
    std::vector<std::string> want = decoys;
    for (const char* n : {"in.wav", "out.wav", "p.svg", "r.json", "t.csv", "target"})
        want.push_back(n);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(dir.list(), want);
    EXPECT_EQ(read_bytes(dir.file("target")), "not the tool's");
}

// A plot of an input whose name is not UTF-8 is a well-formed SVG (as an XML parser reads
// it): the bytes that are not UTF-8 become U+FFFD, as in the JSON report.
TEST(CliOutputs, PlotOfANonUtf8NameIsWellFormedSvg) {
    if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
    ScratchDir dir;
    const std::string odd = dir.file("odd\xff\xfe <&>\x01.wav");
    write_audio16(odd, kWav16, 8000, 1, test_signal(8000, 1, 8000, 27));
    ToolRun r = run_tool({"-q", "--measure", "--plot", dir.file("p.svg"), odd});
    ASSERT_EQ(r.code, 0) << r.err;
    const std::string cmd =
        "/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; "
        "t = E.parse(sys.argv[1]).getroot(); "
        "open(sys.argv[2], \"w\", encoding=\"utf-8\").write("
        "[e.text for e in t if e.tag.endswith(\"text\")][0])' " +
        dir.file("p.svg") + " " + dir.file("title.txt");
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_bytes(dir.file("p.svg")).substr(0, 400);
    EXPECT_EQ(read_bytes(dir.file("title.txt"))
                  .rfind("quelvane: odd\xEF\xBF\xBD\xEF\xBF\xBD <&> .wav", 0),
              0u)
        << read_bytes(dir.file("title.txt"));
}
