#include "AllocationWatch.h"

#include <cstdlib>
#include <new>

namespace zavtest {

std::atomic<std::size_t> AllocationWatch::s_largest{0};

AllocationWatch::AllocationWatch() {
    s_largest.store(0);
}

std::size_t AllocationWatch::Largest() const {
    return s_largest.load();
}

void AllocationWatch::Note(std::size_t size) {
    std::size_t seen = s_largest.load(std::memory_order_relaxed);
    while (size > seen && !s_largest.compare_exchange_weak(seen, size)) {
    }
}

}  // namespace zavtest

// ThreadSanitizer's runtime brings its own operator new and delete, which a
// program cannot replace; there the watch sees no request. (The tests that
// use it are not among those run under ThreadSanitizer.)
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define ZAV_THREAD_SANITIZER_RUNTIME 1
#endif
#endif
#if defined(__SANITIZE_THREAD__)
#define ZAV_THREAD_SANITIZER_RUNTIME 1
#endif

#ifndef ZAV_THREAD_SANITIZER_RUNTIME

namespace {

void* Allocate(std::size_t size) {
    zavtest::AllocationWatch::Note(size);
    void* memory = std::malloc(size == 0 ? 1 : size);
    if (memory == nullptr) throw std::bad_alloc();
    return memory;
}

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}

void* operator new[](std::size_t size) {
    return Allocate(size);
}

void operator delete(void* memory) noexcept {
    std::free(memory);
}

void operator delete[](void* memory) noexcept {
    std::free(memory);
}

void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}

// The no-throw forms share the replaced release above, so they must come
// from the same heap (GL drivers loaded by the GL tests use them).
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    zavtest::AllocationWatch::Note(size);
    return std::malloc(size == 0 ? 1 : size);
}

void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    zavtest::AllocationWatch::Note(size);
    return std::malloc(size == 0 ? 1 : size);
}

void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

#endif  // ZAV_THREAD_SANITIZER_RUNTIME
