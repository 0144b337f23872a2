// SPDX-License-Identifier: MIT
// The figures the benchmarks report. PairClock: ns per stereo pair (and, given the rate,
// times real time) from the process's CPU time over a processing loop; Google Benchmark's
// own rate counters would print units of their own, so the figures are plain numbers.
// FastestRunReporter: the console table, plus the fastest run of each benchmark and the
// allocation calls counted, for a summary of targets printed by a subclass.
#pragma once

#include <benchmark/benchmark.h>
#include <time.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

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

class FastestRunReporter : public benchmark::ConsoleReporter {
public:
    // With --benchmark_repetitions the fastest repetition ("min" aggregate) counts.
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            if (r.run_type == Run::RT_Aggregate && r.aggregate_name != "min") continue;
            const auto ns = r.counters.find("ns_per_pair");
            if (ns == r.counters.end()) continue;
            const std::string name = r.run_name.str();
            const auto it = best_.find(name);
            if (it == best_.end() || ns->second.value < it->second) best_[name] = ns->second.value;
            const auto allocs = r.counters.find("allocs");
            if (allocs == r.counters.end()) continue;
            counted_ = true;
            if (r.run_type == Run::RT_Iteration)
                allocs_ += static_cast<uint64_t>(allocs->second.value);
        }
    }

protected:
    // The fastest run of each benchmark, one a line, under a title that says "fastest run"
    // (bench/gbench prints from there); with a rate, times real time at that rate too.
    void print_fastest(double rate) const {
        if (rate > 0) {
            std::printf("\nFastest run of each (ns per stereo pair, times real time at %.0f Hz):\n",
                        rate);
        } else {
            std::printf("\nFastest run of each (ns per stereo pair):\n");
        }
        for (const auto& [name, ns] : best_) {
            if (rate > 0) {
                std::printf("  %-40s %8.2f ns  %10.0f x\n", name.c_str(), ns, 1e9 / (ns * rate));
            } else {
                std::printf("  %-56s %8.2f ns\n", name.c_str(), ns);
            }
        }
    }

    std::map<std::string, double> best_;  // fastest ns per pair by run name
    uint64_t allocs_ = 0;                 // allocation calls in every timed loop
    bool counted_ = false;                // some run counted them
};

// Runs the benchmarks the command line selects, reporting through `reporter`.
inline int run_benchmarks(int argc, char** argv, benchmark::BenchmarkReporter* reporter) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks(reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace zqbench
