// SPDX-License-Identifier: MIT
// ns per stereo pair (and, given the rate, times real time) from the process's CPU time
// over a benchmark's processing loop. Google Benchmark's own rate counters would print
// units of their own, so the figures are computed here and reported as plain numbers.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstddef>

namespace zqbench {

class PairClock {
public:
    PairClock() { clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &start_); }
    // pairs: stereo pairs (frames) processed per iteration; rate in Hz, 0 for no x_realtime.
    void report(benchmark::State& state, size_t pairs, double rate = 0) const {
        timespec end{};
        clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &end);
        const double ns = static_cast<double>(end.tv_sec - start_.tv_sec) * 1e9 +
                          static_cast<double>(end.tv_nsec - start_.tv_nsec);
        const double total = static_cast<double>(state.iterations()) * static_cast<double>(pairs);
        state.counters["ns_per_pair"] = ns / total;
        if (rate > 0) state.counters["x_realtime"] = (total / rate) / (ns * 1e-9);
    }

private:
    timespec start_{};
};

}  // namespace zqbench
