// SPDX-License-Identifier: MIT
// The counting allocator: malloc, calloc, realloc and the aligned forms defined in the
// executable, which the dynamic linker then binds for every library in the process
// (libstdc++'s operator new included). Each forwards to glibc's own entry point and,
// while counting is on, adds one to a relaxed atomic counter.
#include "alloc_count.h"

#include <atomic>
#include <cerrno>
#include <cstddef>

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);
}

namespace {
std::atomic<bool> g_on{false};
std::atomic<uint64_t> g_calls{0};

inline void count() {
    if (g_on.load(std::memory_order_relaxed)) g_calls.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace

namespace zqbench {
void alloc_count_start() {
    g_calls.store(0, std::memory_order_relaxed);
    g_on.store(true, std::memory_order_seq_cst);
}
uint64_t alloc_count_stop() {
    g_on.store(false, std::memory_order_seq_cst);
    return g_calls.load(std::memory_order_relaxed);
}
}  // namespace zqbench

extern "C" {

void* malloc(size_t n) {
    count();
    return __libc_malloc(n);
}
void* calloc(size_t n, size_t size) {
    count();
    return __libc_calloc(n, size);
}
void* realloc(void* p, size_t n) {
    count();
    return __libc_realloc(p, n);
}
void free(void* p) { __libc_free(p); }
void* memalign(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}
void* aligned_alloc(size_t align, size_t n) {
    count();
    return __libc_memalign(align, n);
}
int posix_memalign(void** out, size_t align, size_t n) {
    count();
    if (align < sizeof(void*) || (align & (align - 1)) != 0) return EINVAL;
    void* p = __libc_memalign(align, n);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}

}  // extern "C"
