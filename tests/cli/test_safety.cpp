// SPDX-License-Identifier: MIT
// The tool's promises about files: no path it writes may be one of its inputs or another
// path it writes (every spelling of a file counts), empty names are refused, and the run
// leaves nothing behind when its streams close, it is signalled or started with closed
// descriptors.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
        if (a.rfind("@@", 0) == 0) out.push_back(a.substr(2));
        else if (a.rfind("@", 0) == 0) out.push_back(dir + "/" + a.substr(1));
        else out.push_back(a);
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
        {"report replaces the input", {"-y", "--report", "@in.wav", "@in.wav", "@out.wav"},
         {"in.wav (report) is the input"}},
        {"plot replaces the input", {"-y", "--plot", "@@in.wav", "@@in.wav", "@@out.wav"},
         {"in.wav (plot) is the input in.wav"}},
        {"trace replaces the input", {"-y", "--gain-trace", "@in.wav", "@in.wav", "@out.wav"},
         {"(gain trace) is the input"}},
        {"report is the audio output", {"-y", "--report", "@o.wav", "@in.wav", "@o.wav"},
         {"o.wav (audio output)", "o.wav (report)", "same file"}},
        {"plot is the audio output", {"-y", "--plot", "@o.wav", "@in.wav", "@o.wav"},
         {"(audio output)", "(plot)"}},
        {"trace is the audio output", {"-y", "--gain-trace", "@o.wav", "@in.wav", "@o.wav"},
         {"(audio output)", "(gain trace)"}},
        {"plot is the trace", {"--plot", "@p.x", "--gain-trace", "@p.x", "@in.wav", "@out.wav"},
         {"(plot)", "(gain trace)"}},
        {"report is the trace", {"--report", "@p.x", "--gain-trace", "@p.x", "@in.wav", "@out.wav"},
         {"(gain trace)", "(report)"}},
        {"two batch inputs of one name", {"-y", "-o", "@dup", "@a/x.wav", "@b/x.wav"},
         {"audio output of @a/x.wav", "audio output of @b/x.wav"}},
        {"the same without -y", {"-o", "@dup", "@a/x.wav", "@b/x.wav"}, {"dup/x.wav", "same file"}},
        {"batch plots of one stem", {"--measure", "--plot", "@p.svg", "@a/x.wav", "@b/x.wav"},
         {"p-x.svg (plot of @a/x.wav)", "p-x.svg (plot of @b/x.wav)"}},
        {"batch output over its input", {"-y", "-o", "@a", "@a/x.wav"},
         {"@a/x.wav (audio output of @a/x.wav) is the input @a/x.wav"}},
        {"report over a batch input", {"--measure", "--report", "@b/x.wav", "@a/x.wav", "@b/x.wav"},
         {"(report) is the input @b/x.wav"}},
        {"measure report over its input", {"--measure", "--report", "@a/x.wav", "@a/x.wav"},
         {"(report) is the input"}},
        {"hard link", {"-y", "@in.wav", "@hard.wav"}, {"hard.wav", "is the input", "in.wav"}},
        {"symbolic link", {"-y", "@in.wav", "@sym.wav"}, {"sym.wav", "is the input"}},
        {"./ spelling", {"-y", "@@in.wav", "@@./in.wav"}, {"./in.wav (audio output) is the input in.wav"}},
        {"absolute and relative", {"-y", "@@in.wav", "@in.wav"}, {"is the input in.wav"}},
        {"folder through a link", {"-y", "@in.wav", "@dl/in.wav"}, {"dl/in.wav", "is the input"}},
        {"new file, two spellings", {"--report", "@@new.json", "--plot", "@@dl/../s/new.json", "@@in.wav", "@@out.wav"},
         {"dl/../s/new.json (plot)", "new.json (report)"}},
        {"new file through a linked folder", {"--report", "@dl/n.json", "--gain-trace", "@n.json", "@in.wav", "@out.wav"},
         {"n.json (gain trace)", "dl/n.json (report)"}},
        {"new batch folder, two spellings", {"-o", "@new", "--plot", "@new/./p.svg", "--report", "@new/p-x.svg", "@a/x.wav"},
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
        {"empty report", {"--report", "", "@in.wav", "@out.wav"}, "--report names an empty file name"},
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
