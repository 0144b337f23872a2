// SPDX-License-Identifier: MIT
// A counting allocator for the benchmark binaries: malloc and its relatives (and so
// every operator new, which ends in malloc) are replaced by versions that forward to
// the C library and count the calls made while counting is switched on. A benchmark
// switches it on around its processing loop to show that processing never allocates.
#ifndef ZQ_BENCH_ALLOC_COUNT_H
#define ZQ_BENCH_ALLOC_COUNT_H

#include <cstdint>

namespace zqbench {

// Starts counting from zero.
void alloc_count_start();
// Stops counting and returns the number of allocation calls since the start.
uint64_t alloc_count_stop();

}  // namespace zqbench

#endif
