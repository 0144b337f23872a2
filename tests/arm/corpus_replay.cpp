// SPDX-License-Identifier: MIT
// Replays a fuzzer's seed corpus without libFuzzer: every file of the directory given,
// in name order, through the target's LLVMFuzzerTestOneInput, which aborts on the
// first difference it finds. The cross builds run it under qemu, so the corpora check
// each target's kernels (its fast forms among them) as the fuzzers check the native one.
// Usage: corpus_replay DIRECTORY
// 64-bit inode numbers and offsets on 32-bit targets too: a host file system's large
// inode numbers would end readdir with EOVERFLOW otherwise.
#define _FILE_OFFSET_BITS 64
#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: corpus_replay DIRECTORY\n");
        return 2;
    }
    const std::string dir = argv[1];
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) {
        std::fprintf(stderr, "corpus_replay: cannot open %s\n", dir.c_str());
        return 2;
    }
    std::vector<std::string> names;
    errno = 0;
    while (const dirent* e = readdir(d)) {
        if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    const int error = errno;
    closedir(d);
    if (error != 0) {
        std::fprintf(stderr, "corpus_replay: cannot list %s (errno %d)\n", dir.c_str(), error);
        return 2;
    }
    std::sort(names.begin(), names.end());
    size_t bytes = 0;
    for (const std::string& name : names) {
        std::FILE* f = std::fopen((dir + "/" + name).c_str(), "rb");
        if (f == nullptr) {
            std::fprintf(stderr, "corpus_replay: cannot read %s\n", name.c_str());
            return 2;
        }
        std::vector<uint8_t> data;
        uint8_t block[4096];
        size_t got;
        while ((got = std::fread(block, 1, sizeof block, f)) > 0)
            data.insert(data.end(), block, block + got);
        std::fclose(f);
        LLVMFuzzerTestOneInput(data.data(), data.size());
        bytes += data.size();
    }
    if (names.empty()) {
        std::fprintf(stderr, "corpus_replay: %s is empty\n", dir.c_str());
        return 2;
    }
    std::printf("%zu inputs, %zu bytes: no difference\n", names.size(), bytes);
    return 0;
}
