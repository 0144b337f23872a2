// SPDX-License-Identifier: MIT
// Batch jobs on threads. Workers take the next index from a shared counter, so a long
// file does not hold back the rest; outcomes go into their own slots, and on_done runs
// under a lock so the per-file lines never interleave.
#include "batch.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <atomic>
#include <exception>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "cleanup.h"
#include "exit_status.h"
#include "text.h"

namespace qv {

void keep_freed_blocks() {
#ifdef __GLIBC__
    // Each file takes a few blocks of up to 1 MiB (65280 frames; 256 KiB in stereo) for its
    // reader and writer and frees them at its end. Above glibc's mmap threshold every one
    // is a mapping of its own, faulted in page by page and unmapped when freed, and in one
    // process each mapping change stalls the page faults of the files running beside it:
    // -j 4 in memory ran 2 to 4 % slower than four processes of -j 1 doing the same files.
    // Served from the heap, and kept there once freed, the next file's blocks reuse the
    // same pages. The heap keeps at most what was live at once, so memory stays constant.
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    mallopt(M_TRIM_THRESHOLD, 16 << 20);
#endif
}

std::vector<JobOutcome> run_parallel(const std::vector<std::string>& names, int parallel,
                                     const JobFunction& run_one, const DoneFunction& on_done) {
    std::vector<JobOutcome> out(names.size());
    std::atomic<size_t> next{0};
    std::mutex done_lock;
    auto finish = [&](size_t i) {
        std::lock_guard<std::mutex> g(done_lock);
        if (on_done) on_done(i, out[i]);
    };
    auto worker = [&] {
        for (size_t i; (i = next.fetch_add(1)) < names.size();) {
            try {
                out[i] = run_one(i);
            } catch (const std::bad_alloc&) {
                out[i] = JobOutcome{};
                out[i].code = kExitFailed;
                print_error(names[i] + ": out of memory");
            } catch (const std::exception& e) {
                out[i] = JobOutcome{};
                out[i].code = kExitFailed;
                print_error(names[i] + ": " + e.what());
            }
            finish(i);
        }
    };
    const size_t n = std::min(names.size(), static_cast<size_t>(parallel < 1 ? 1 : parallel));
    // The workers inherit blocked cleanup signals, so Ctrl-C is handled on this thread,
    // which only waits: it can then wait for a file being created elsewhere.
    sigset_t old;
    block_cleanup_signals(&old);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < n; ++t) {
        try {
            threads.emplace_back(worker);
        } catch (const std::system_error&) {
            break;  // fewer threads: the ones that started take the rest
        }
    }
    restore_signals(old);
    if (threads.empty()) worker();
    for (std::thread& t : threads) t.join();
    return out;
}

}  // namespace qv
