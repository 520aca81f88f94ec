#pragma once
// Counts every allocation of a benchmark program, so a benchmark can report
// how many allocations one iteration makes. Include it in exactly one source
// of the program: it replaces the global operator new and delete. The
// sanitizers bring their own allocator, so there the count stays 0.

#include <atomic>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZAV_BENCH_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAV_BENCH_SANITIZED 1
#endif

namespace zavbench {

inline std::atomic<long> g_allocations{0};

// The number of allocations the process has made so far.
inline long AllocationCount() {
    return g_allocations.load(std::memory_order_relaxed);
}

}  // namespace zavbench

#ifndef ZAV_BENCH_SANITIZED
// The replacements are kept out of line: inlined, GCC would see the
// std::free of a pointer from operator new and take the matching pair for a
// mismatched one.
[[gnu::noinline]] void* operator new(std::size_t size) {
    zavbench::g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* p) noexcept {
    std::free(p);
}
[[gnu::noinline]] void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#endif
