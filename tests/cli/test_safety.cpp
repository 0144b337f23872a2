// SPDX-License-Identifier: MIT
// The tool's promises about files: no path it writes may be one of its inputs or another
// path it writes (every spelling of a file counts), empty names are refused, and the run
// leaves nothing behind when its streams close, it is signalled or started with closed
// descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli_support.h"

using namespace cli;

namespace {

constexpr int kWav16 = SF_FORMAT_WAV | SF_FORMAT_PCM_16;

// Every entry below dir (links not followed) with its bytes, or its link target, so a
// test sees any file made, removed or changed, temporary files included.
std::map<std::string, std::string> snapshot(const std::string& dir, const std::string& rel = "") {
    std::map<std::string, std::string> out;
    DIR* d = opendir((dir + "/" + rel).c_str());
    if (!d) return out;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n == "." || n == "..") continue;
        const std::string r = rel.empty() ? n : rel + "/" + n;
        const std::string full = dir + "/" + r;
        struct stat st {};
        lstat(full.c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            char buf[4096];
            ssize_t k = readlink(full.c_str(), buf, sizeof buf);
            out[r] = "link -> " + std::string(buf, k > 0 ? static_cast<size_t>(k) : 0);
        } else if (S_ISFIFO(st.st_mode)) {
            out[r] = "fifo";  // reading it would wait for a writer
        } else if (S_ISDIR(st.st_mode)) {
            out[r] = "folder";
            for (auto& kv : snapshot(dir, r)) out.insert(kv);
        } else {
            out[r] = read_bytes(full);
        }
    }
    closedir(d);
    return out;
}

std::string lines_of(const std::string& s) {
    return std::to_string(std::count(s.begin(), s.end(), '\n'));
}

// "@name" stands for dir/name, "@@name" for the bare name (run in dir).
std::vector<std::string> expand(const std::vector<std::string>& args, const std::string& dir) {
    std::vector<std::string> out;
    for (const std::string& a : args) {
        if (a.rfind("@@", 0) == 0)
            out.push_back(a.substr(2));
        else if (a.rfind("@", 0) == 0)
            out.push_back(dir + "/" + a.substr(1));
        else
            out.push_back(a);
    }
    return out;
}

}  // namespace

// Each way a run could write over its input or write one file twice, in the spellings a
// user meets: hard link, symbolic link, "./", absolute, a folder reached through a link,
// ".." in a path that does not exist yet. Each is a one-line usage error naming both
// paths, before anything is written (no output folder made, no temporary file).
TEST(CliSafety, WrittenPathsNeverCollideWithInputsOrEachOther) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        std::vector<std::string> named;  // both paths, as given
    };
    const Case cases[] = {
        {"report replaces the input",
         {"-y", "--report", "@in.wav", "@in.wav", "@out.wav"},
         {"in.wav (report) is the input"}},
        {"plot replaces the input",
         {"-y", "--plot", "@@in.wav", "@@in.wav", "@@out.wav"},
         {"in.wav (plot) is the input in.wav"}},
        {"trace replaces the input",
         {"-y", "--gain-trace", "@in.wav", "@in.wav", "@out.wav"},
         {"(gain trace) is the input"}},
        {"report is the audio output",
         {"-y", "--report", "@o.wav", "@in.wav", "@o.wav"},
         {"o.wav (audio output)", "o.wav (report)", "same file"}},
        {"plot is the audio output",
         {"-y", "--plot", "@o.wav", "@in.wav", "@o.wav"},
         {"(audio output)", "(plot)"}},
        {"trace is the audio output",
         {"-y", "--gain-trace", "@o.wav", "@in.wav", "@o.wav"},
         {"(audio output)", "(gain trace)"}},
        {"plot is the trace",
         {"--plot", "@p.x", "--gain-trace", "@p.x", "@in.wav", "@out.wav"},
         {"(plot)", "(gain trace)"}},
        {"report is the trace",
         {"--report", "@p.x", "--gain-trace", "@p.x", "@in.wav", "@out.wav"},
         {"(gain trace)", "(report)"}},
        {"two batch inputs of one name",
         {"-y", "-o", "@dup", "@a/x.wav", "@b/x.wav"},
         {"audio output of @a/x.wav", "audio output of @b/x.wav"}},
        {"the same without -y", {"-o", "@dup", "@a/x.wav", "@b/x.wav"}, {"dup/x.wav", "same file"}},
        {"batch plots of one stem",
         {"--measure", "--plot", "@p.svg", "@a/x.wav", "@b/x.wav"},
         {"p-x.svg (plot of @a/x.wav)", "p-x.svg (plot of @b/x.wav)"}},
        {"batch output over its input",
         {"-y", "-o", "@a", "@a/x.wav"},
         {"@a/x.wav (audio output of @a/x.wav) is the input @a/x.wav"}},
        {"report over a batch input",
         {"--measure", "--report", "@b/x.wav", "@a/x.wav", "@b/x.wav"},
         {"(report) is the input @b/x.wav"}},
        {"measure report over its input",
         {"--measure", "--report", "@a/x.wav", "@a/x.wav"},
         {"(report) is the input"}},
        {"hard link", {"-y", "@in.wav", "@hard.wav"}, {"hard.wav", "is the input", "in.wav"}},
        {"symbolic link", {"-y", "@in.wav", "@sym.wav"}, {"sym.wav", "is the input"}},
        {"./ spelling",
         {"-y", "@@in.wav", "@@./in.wav"},
         {"./in.wav (audio output) is the input in.wav"}},
        {"absolute and relative", {"-y", "@@in.wav", "@in.wav"}, {"is the input in.wav"}},
        {"folder through a link", {"-y", "@in.wav", "@dl/in.wav"}, {"dl/in.wav", "is the input"}},
        {"new file, two spellings",
         {"--report", "@@new.json", "--plot", "@@dl/../s/new.json", "@@in.wav", "@@out.wav"},
         {"dl/../s/new.json (plot)", "new.json (report)"}},
        {"new file through a linked folder",
         {"--report", "@dl/n.json", "--gain-trace", "@n.json", "@in.wav", "@out.wav"},
         {"n.json (gain trace)", "dl/n.json (report)"}},
        {"new batch folder, two spellings",
         {"-o", "@new", "--plot", "@new/./p.svg", "--report", "@new/p-x.svg", "@a/x.wav"},
         {"(plot of @a/x.wav)", "(report)"}},
    };
    ScratchDir scratch;
    // The folder is named s so that "dl/../s" leads back into it.
    const std::string dir = scratch.file("s");
    mkdir(dir.c_str(), 0755);
    const std::vector<int16_t> sig = test_signal(48000, 2, 4800, 3);
    write_audio16(dir + "/in.wav", kWav16, 48000, 2, sig);
    mkdir((dir + "/a").c_str(), 0755);
    mkdir((dir + "/b").c_str(), 0755);
    write_audio16(dir + "/a/x.wav", kWav16, 48000, 2, sig);
    write_audio16(dir + "/b/x.wav", kWav16, 48000, 2, test_signal(48000, 2, 4800, 4));
    ASSERT_EQ(link((dir + "/in.wav").c_str(), (dir + "/hard.wav").c_str()), 0);
    ASSERT_EQ(symlink("in.wav", (dir + "/sym.wav").c_str()), 0);
    ASSERT_EQ(symlink(".", (dir + "/dl").c_str()), 0);
    const auto before = snapshot(dir);

    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = run_tool(expand(c.args, dir), "", dir);
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(lines_of(r.err), "1") << r.err;
        EXPECT_EQ(r.err.rfind("quelvane: ", 0), 0u) << r.err;
        for (const std::string& n : c.named) {
            // "@" in a wanted text stands for the folder, as in the arguments.
            std::string m;
            for (char ch : n) m += ch == '@' ? dir + "/" : std::string(1, ch);
            EXPECT_NE(r.err.find(m), std::string::npos) << "missing '" << m << "' in: " << r.err;
        }
        EXPECT_TRUE(snapshot(dir) == before) << "the run wrote something";
    }

    // What is no collision still runs: distinct new names, and -y over a file that is
    // none of the inputs.
    write_bytes(dir + "/old.wav", "an old output");
    ToolRun ok = run_tool({"-q", "-y", "--report", dir + "/r.json", "--plot", dir + "/p.svg",
                           dir + "/in.wav", dir + "/old.wav"});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(read_audio16(dir + "/old.wav").frames, 4800);
    EXPECT_EQ(read_bytes(dir + "/in.wav"), before.at("in.wav"));
}

// An empty name is never read as "not given"; -j without -o or --measure is not a pair
// of files.
TEST(CliSafety, EmptyNamesAndJobsWithoutBatchAreUsageErrors) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        const char* message;
    };
    const Case cases[] = {
        {"empty output", {"@in.wav", ""}, "OUTPUT is an empty file name"},
        {"empty input", {"", "@out.wav"}, "INPUT is an empty file name"},
        {"empty batch input", {"-o", "@out", "@in.wav", ""}, "INPUT is an empty file name"},
        {"empty report",
         {"--report", "", "@in.wav", "@out.wav"},
         "--report names an empty file name"},
        {"empty plot", {"--plot", "", "@in.wav", "@out.wav"}, "--plot names an empty file name"},
        {"empty trace", {"--gain-trace", "", "@in.wav", "@out.wav"}, "--gain-trace names an empty"},
        {"empty folder", {"-o", "", "@in.wav"}, "-o OUTDIR names an empty"},
        {"-j on two files", {"-y", "-j", "2", "@in.wav", "@p2.wav"}, "-j runs a batch"},
        {"-j 1 on two files", {"-j", "1", "@in.wav", "@out.wav"}, "-j runs a batch"},
    };
    ScratchDir scratch;
    const std::string dir = scratch.path();
    write_audio16(dir + "/in.wav", kWav16, 48000, 2, test_signal(48000, 2, 4800, 1));
    write_audio16(dir + "/p2.wav", kWav16, 48000, 2, test_signal(48000, 2, 4800, 2));
    const auto before = snapshot(dir);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ToolRun r = run_tool(expand(c.args, dir));
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(lines_of(r.err), "1") << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(snapshot(dir) == before);
    }
    // -j with --measure stays a batch of reports.
    ToolRun m = run_tool({"-q", "-j", "2", "--measure", dir + "/in.wav", dir + "/p2.wav"});
    EXPECT_EQ(m.code, 0) << m.err;
}

namespace {

bool valid_utf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

// `quelvane long.wav - | head -c 1000`: the closed pipe is a write error on one line,
// exit 2, and no temporary file (plot, trace) is left; the report says what failed.
TEST(CliSafety, ClosedStdoutIsAnIoErrorAndLeavesNoTemporaryFiles) {
    ScratchDir dir;
    write_audio16(dir.file("long.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000 * 10, 5));
    int out[2], err[2];
    ASSERT_EQ(pipe(out), 0);
    ASSERT_EQ(pipe(err), 0);
    pid_t pid = spawn({"-q", "--report", dir.file("r.json"), "--plot", dir.file("p.svg"),
                       "--gain-trace", dir.file("t.csv"), dir.file("long.wav"), "-"},
                      [&] {
                          null_stdin();
                          dup2(out[1], 1);
                          dup2(err[1], 2);
                          for (int fd : {out[0], out[1], err[0], err[1]}) close(fd);
                      });
    close(out[1]);
    close(err[1]);
    char head[1000];
    size_t got = 0;
    while (got < sizeof head) {
        ssize_t n = read(out[0], head + got, sizeof head - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    EXPECT_EQ(got, sizeof head);
    close(out[0]);
    const std::string msg = read_all(err[0]);
    close(err[0]);
    EXPECT_EQ(wait_code(pid), 2) << msg;
    EXPECT_EQ(lines_of(msg), "1") << msg;
    EXPECT_NE(msg.find("stdout"), std::string::npos) << msg;
    EXPECT_NE(msg.find("Broken pipe"), std::string::npos) << msg;
    EXPECT_EQ(dir.list(), (std::vector<std::string>{"long.wav", "r.json"}));
    Json j;
    ASSERT_TRUE(parse_json(read_bytes(dir.file("r.json")), &j));
    EXPECT_NE(j["error"].str.find("Broken pipe"), std::string::npos);
}

// A batch whose stderr is a closed pipe still processes every file and writes the whole
// report; the lost messages make the exit status 2. Serial and parallel.
TEST(CliSafety, BatchWithClosedStderrRunsEveryFile) {
    for (const char* jobs : {"1", "2"}) {
        SCOPED_TRACE(jobs);
        ScratchDir dir;
        const std::vector<std::string> names = {"a.wav", "b.wav", "c.wav"};
        std::vector<std::string> args = {
            "-S", "-j", jobs, "-o", dir.file("out"), "--report", dir.file("r.json")};
        for (size_t i = 0; i < names.size(); ++i) {
            write_audio16(dir.file(names[i]), kWav16, 48000, 2,
                          test_signal(48000, 2, 48000, static_cast<uint32_t>(i)));
            args.push_back(dir.file(names[i]));
        }
        int err[2];
        ASSERT_EQ(pipe(err), 0);
        close(err[0]);
        pid_t pid = spawn(args, [&] {
            null_stdin();
            dup2(err[1], 2);
            close(err[1]);
        });
        close(err[1]);
        EXPECT_EQ(wait_code(pid), 2);
        Json j;
        ASSERT_TRUE(parse_json(read_bytes(dir.file("r.json")), &j));
        ASSERT_EQ(j.items.size(), 3u);
        for (size_t i = 0; i < names.size(); ++i) {
            EXPECT_TRUE(j[i]["error"].is_null()) << names[i];
            EXPECT_EQ(read_audio16(dir.file("out/" + names[i])).frames, 48000) << names[i];
        }
        EXPECT_EQ(dir.list(),
                  (std::vector<std::string>{"a.wav", "b.wav", "c.wav", "out", "r.json"}));
    }
}

// Ctrl-C during a batch on threads removes every temporary file: the audio of the job
// still reading (a FIFO that stalls halfway through its data), and the report. Files
// finished before the signal stay, complete.
TEST(CliSafety, InterruptDuringThreadedBatchRemovesEveryTemporaryFile) {
    ScratchDir dir;
    const std::vector<int16_t> sig = test_signal(48000, 2, 4800, 7);
    write_audio16(dir.file("a.wav"), kWav16, 48000, 2, sig);
    write_audio16(dir.file("b.wav"), kWav16, 48000, 2, sig);
    write_audio16(dir.file("whole.wav"), kWav16, 48000, 2, test_signal(48000, 2, 96000, 8));
    const std::string whole = read_bytes(dir.file("whole.wav"));
    ASSERT_EQ(mkfifo(dir.file("slow.wav").c_str(), 0644), 0);
    pid_t pid = spawn({"-q", "-j", "3", "-o", dir.file("out"), "--report", dir.file("r.json"),
                       dir.file("a.wav"), dir.file("slow.wav"), dir.file("b.wav")},
                      [] {
                          null_stdin();
                          int fd = open("/dev/null", O_WRONLY);
                          dup2(fd, 2);
                          close(fd);
                      });
    int writer = open(dir.file("slow.wav").c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, whole.data(), whole.size() / 2),
              static_cast<ssize_t>(whole.size() / 2));
    // Wait until the other two are done and the stalled job's output exists.
    auto temps = [&] {
        std::vector<std::string> t;
        for (const auto& kv : snapshot(dir.path()))
            if (kv.first.find("quelvane-") != std::string::npos) t.push_back(kv.first);
        return t;
    };
    for (int i = 0; i < 500; ++i) {
        if (access(dir.file("out/a.wav").c_str(), F_OK) == 0 &&
            access(dir.file("out/b.wav").c_str(), F_OK) == 0 && temps().size() == 2)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(temps().size(), 2u) << "the report's and the stalled job's temporary files";
    kill(pid, SIGINT);
    EXPECT_EQ(wait_code(pid), 128 + SIGINT);
    close(writer);
    EXPECT_EQ(temps(), std::vector<std::string>{}) << "temporary files left";
    EXPECT_EQ(read_audio16(dir.file("out/a.wav")).samples.size(), sig.size());
    EXPECT_EQ(read_audio16(dir.file("out/b.wav")).samples.size(), sig.size());
    EXPECT_NE(access(dir.file("out/slow.wav").c_str(), F_OK), 0);
    EXPECT_NE(access(dir.file("r.json").c_str(), F_OK), 0);
}

// SIGXCPU (a CPU limit) and SIGALRM (a timer) end the run like an error: one line, exit
// 2, every temporary file removed.
TEST(CliSafety, LimitSignalsCleanUpAndExitWithTwo) {
    for (int sig : {SIGXCPU, SIGALRM}) {
        SCOPED_TRACE(sig);
        ScratchDir dir;
        int in[2], err[2];
        ASSERT_EQ(pipe(in), 0);
        ASSERT_EQ(pipe(err), 0);
        pid_t pid = spawn(
            {"-q", "-t", "raw", "-r", "8000", "-C", "2", "--report", dir.file("r.json"), "--plot",
             dir.file("p.svg"), "--gain-trace", dir.file("t.csv"), "-", dir.file("out.wav")},
            [&] {
                dup2(in[0], 0);
                dup2(err[1], 2);
                for (int fd : {in[0], in[1], err[0], err[1]}) close(fd);
            });
        close(in[0]);
        close(err[1]);
        std::vector<char> chunk(16000, 1);
        ASSERT_EQ(write(in[1], chunk.data(), chunk.size()), static_cast<ssize_t>(chunk.size()));
        for (int i = 0; i < 200 && dir.list().size() < 4; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        ASSERT_EQ(dir.list().size(), 4u) << "report, plot, trace and audio temporary files";
        kill(pid, sig);
        const std::string msg = read_all(err[0]);
        close(err[0]);
        EXPECT_EQ(wait_code(pid), 2);
        close(in[1]);
        EXPECT_EQ(lines_of(msg), "1") << msg;
        EXPECT_NE(msg.find(sig == SIGXCPU ? "SIGXCPU" : "SIGALRM"), std::string::npos) << msg;
        EXPECT_EQ(dir.list(), std::vector<std::string>{});
    }
}

// Started with a standard descriptor closed, the tool opens it on /dev/null first: the
// progress bar never lands in the output; a closed stdin or stdout asked for is an error.
TEST(CliSafety, ClosedStandardDescriptorsAreMadeSafe) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000, 8));
    ToolRun normal = run_tool({"-q", dir.file("in.wav"), dir.file("want.wav")});
    ASSERT_EQ(normal.code, 0) << normal.err;
    pid_t pid = spawn({"-S", dir.file("in.wav"), dir.file("got.wav")}, [] { close(2); });
    EXPECT_EQ(wait_code(pid), 0);
    EXPECT_TRUE(read_bytes(dir.file("got.wav")) == read_bytes(dir.file("want.wav")));

    int err[2];
    ASSERT_EQ(pipe(err), 0);
    pid = spawn({dir.file("in.wav"), "-"}, [&] {
        close(1);
        dup2(err[1], 2);
        close(err[0]);
        close(err[1]);
    });
    close(err[1]);
    std::string msg = read_all(err[0]);
    close(err[0]);
    EXPECT_EQ(wait_code(pid), 2);
    EXPECT_NE(msg.find("stdout: is closed"), std::string::npos) << msg;

    pid = spawn({"-", dir.file("o.wav")}, [] {
        close(0);
        int fd = open("/dev/null", O_WRONLY);
        dup2(fd, 2);
        close(fd);
    });
    EXPECT_EQ(wait_code(pid), 2);
    EXPECT_NE(access(dir.file("o.wav").c_str(), F_OK), 0);
}

// Names that are not clean text: a newline and a byte 0xFF. The message stays one line
// with the bytes escaped; the JSON report stays valid UTF-8 and names the file.
TEST(CliSafety, NamesAreEscapedInMessagesAndJson) {
    ScratchDir dir;
    const std::string odd = dir.file("odd\nname\xff.wav");
    write_bytes(odd, "not audio at all");
    ToolRun bad = run_tool({"--report", dir.file("r.json"), odd, dir.file("o.wav")});
    EXPECT_EQ(bad.code, 2);
    EXPECT_EQ(lines_of(bad.err), "1") << bad.err;
    EXPECT_NE(bad.err.find("odd\\x0Aname\\xFF.wav"), std::string::npos) << bad.err;
    const std::string text = read_bytes(dir.file("r.json"));
    EXPECT_TRUE(valid_utf8(text)) << text;
    Json j;
    ASSERT_TRUE(parse_json(text, &j)) << text;
    EXPECT_EQ(j["input"].str, dir.file("odd\nname\xEF\xBF\xBD.wav"));

    write_audio16(odd, kWav16, 8000, 1, test_signal(8000, 1, 800, 9));
    ToolRun ok = run_tool({"--report", "-", odd, dir.file("back\\slash.wav")});
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_TRUE(valid_utf8(ok.out));
    Json k;
    ASSERT_TRUE(parse_json(ok.out, &k)) << ok.out;
    EXPECT_EQ(k["output"].str, dir.file("back\\slash.wav"));
    // The table's first line names both files, escaped, on one line.
    EXPECT_NE(ok.err.find("odd\\x0Aname\\xFF.wav -> "), std::string::npos) << ok.err;
    EXPECT_NE(ok.err.find("back\\\\slash.wav\n"), std::string::npos) << ok.err;
}

// Output names up to the file system's limit (255 bytes) are written: the temporary name
// is shortened where the usual one would not fit.
TEST(CliSafety, LongestFileNamesAreWritten) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 8000, 1, test_signal(8000, 1, 800, 10));
    for (size_t len : {238u, 239u, 250u, 255u}) {
        SCOPED_TRACE(len);
        const std::string name = std::string(len - 4, 'n') + ".wav";
        ToolRun r = run_tool({"-q", "--gain-trace", dir.file(std::string(len - 4, 't') + ".csv"),
                              dir.file("in.wav"), dir.file(name)});
        EXPECT_EQ(r.code, 0) << r.err;
        EXPECT_EQ(read_audio16(dir.file(name)).frames, 800);
    }
    ToolRun r = run_tool({"-q", dir.file("in.wav"), dir.file(std::string(252, 'x') + ".wav")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("File name too long"), std::string::npos) << r.err;
}

// A FIFO that no program writes to ends with an error instead of waiting for ever; one
// that is written reads like a stream.
TEST(CliSafety, FifoInputWithoutWriterFails) {
    ScratchDir dir;
    ASSERT_EQ(mkfifo(dir.file("f.wav").c_str(), 0644), 0);
    ToolRun r = run_tool({"-q", dir.file("f.wav"), dir.file("o.wav")});
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("f.wav: is a FIFO that nothing wrote to"), std::string::npos) << r.err;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"f.wav"});

    write_audio16(dir.file("in.wav"), kWav16, 8000, 1, test_signal(8000, 1, 8000, 11));
    std::thread feeder([&] {
        int fd = open(dir.file("f.wav").c_str(), O_WRONLY);
        const std::string bytes = read_bytes(dir.file("in.wav"));
        ssize_t n = write(fd, bytes.data(), bytes.size());
        (void)n;
        close(fd);
    });
    ToolRun ok = run_tool({"-q", dir.file("f.wav"), dir.file("o.wav")});
    feeder.join();
    EXPECT_EQ(ok.code, 0) << ok.err;
    EXPECT_EQ(read_audio16(dir.file("o.wav")).frames, 8000);
}

// A gain trace that cannot be written (here a file-size limit, as a full disk would) is
// named in the error, not the input or the audio output.
TEST(CliSafety, TraceWriteErrorNamesTheTrace) {
    ScratchDir dir;
    write_audio16(dir.file("in.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000 * 20, 12));
    const ToolRun r =
        run_with({"--measure", "-q", "--gain-trace", dir.file("t.csv"), dir.file("in.wav")}, [] {
            signal(SIGXFSZ, SIG_IGN);  // a failed write, not a signal, as on a full disk
            struct rlimit lim {
                20000, 20000
            };
            setrlimit(RLIMIT_FSIZE, &lim);
        });
    const std::string& msg = r.err;
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(msg.rfind("quelvane: " + dir.file("t.csv") + ": cannot write: ", 0), 0u) << msg;
    EXPECT_EQ(dir.list(), std::vector<std::string>{"in.wav"});
}

// The bar shows elapsed time, speed and time left; a batch adds "N/M name done" lines;
// without a terminal and without -S there is neither. The first file is long enough
// (30 s) for the speed to show: the bar shows none below 5 ms of processing.
TEST(CliSafety, ProgressShowsSpeedAndBatchLines) {
    ScratchDir dir;
    write_audio16(dir.file("a.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000 * 30, 13));
    write_audio16(dir.file("b.wav"), kWav16, 48000, 2, test_signal(48000, 2, 48000, 14));
    ToolRun one = run_tool({"-S", dir.file("a.wav"), dir.file("o.wav")});
    EXPECT_EQ(one.code, 0) << one.err;
    EXPECT_NE(one.err.find("] 100%"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find(" elapsed"), std::string::npos) << one.err;
    EXPECT_NE(one.err.find("x  0:00 left"), std::string::npos) << one.err;
    for (const char* jobs : {"1", "2"}) {
        ToolRun b = run_tool(
            {"-S", "-j", jobs, "-o", dir.file("out"), "-y", dir.file("a.wav"), dir.file("b.wav")});
        EXPECT_EQ(b.code, 0) << b.err;
        EXPECT_NE(b.err.find("/2 " + dir.file("a.wav") + " done\n"), std::string::npos) << b.err;
        EXPECT_NE(b.err.find("/2 " + dir.file("b.wav") + " done\n"), std::string::npos) << b.err;
        EXPECT_NE(b.err.find("2/2 "), std::string::npos) << b.err;
    }
    ToolRun quiet = run_tool({"-y", "-o", dir.file("out"), dir.file("a.wav"), dir.file("b.wav")});
    EXPECT_EQ(quiet.code, 0);
    EXPECT_EQ(quiet.err.find('\r'), std::string::npos);
    EXPECT_EQ(quiet.err.find(" done\n"), std::string::npos);
}
