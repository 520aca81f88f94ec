#include "tracking/LibraryRandom.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace LibraryRandom {
namespace {

#if defined(__GLIBC__)

// The library's default generator (its type 3): 31 words of state and a
// rear and a front position, the front one 3 words after the rear one. Each
// value makes the front word the sum of the front and rear words (modulo
// 2^32), is that sum shifted right by one, and moves both positions on by
// one, wrapping at 31. A state buffer starts with one word: the generator
// type (the word modulo 5) and, once the library has switched away from the
// buffer, the rear position (the word over 5).
constexpr int32_t kTypes = 5;
constexpr int32_t kType = 3;
constexpr int kDegree = 31;
constexpr int kSeparation = 3;
constexpr size_t kStateBytes = sizeof(int32_t) * (1 + kDegree);  // 128: a type 3 state

// The library's generator state from a state buffer's first word; false
// when the buffer holds another type or a position out of range.
bool ReadPosition(const char* state, int& rear) {
    int32_t header = 0;
    std::memcpy(&header, state, sizeof header);
    if (header < 0 || header % kTypes != kType || header / kTypes >= kDegree) return false;
    rear = static_cast<int>(header / kTypes);
    return true;
}

void WritePosition(char* state, int rear) {
    const int32_t header = kTypes * static_cast<int32_t>(rear) + kType;
    std::memcpy(state, &header, sizeof header);
}

// `count` values of the generator whose words follow the first word of
// `state`, from rear position `rear`, which moves on.
void Advance(char* state, int& rear, int* values, int count) {
    int32_t ring[kDegree];
    std::memcpy(ring, state + sizeof(int32_t), sizeof ring);
    const int front = (rear + kSeparation) % kDegree;
    // The words in the order in which the front position reaches them: each
    // value appends word k + 31 = word k + word k + 28 (the rear word is the
    // one written 3 values before). The last three sums stay in registers,
    // so the additions do not wait on memory.
    constexpr int kChunk = 256;
    uint32_t sequence[kDegree + kChunk];
    for (int k = 0; k < kDegree; ++k) {
        sequence[k] = static_cast<uint32_t>(ring[(front + k) % kDegree]);
    }
    for (int done = 0; done < count;) {
        const int step = std::min(kChunk, count - done);
        uint32_t back3 = sequence[kDegree - 3];
        uint32_t back2 = sequence[kDegree - 2];
        uint32_t back1 = sequence[kDegree - 1];
        for (int t = 0; t < step; ++t) {
            const uint32_t sum = sequence[t] + back3;
            sequence[kDegree + t] = sum;
            values[done + t] = static_cast<int>(sum >> 1);
            back3 = back2;
            back2 = back1;
            back1 = sum;
        }
        std::memmove(sequence, sequence + step, sizeof(uint32_t) * kDegree);
        done += step;
    }
    // The last 31 words, from the front position that the run has reached.
    const int moved = count % kDegree;
    const int newFront = (front + moved) % kDegree;
    for (int k = 0; k < kDegree; ++k) {
        ring[(newFront + k) % kDegree] = static_cast<int32_t>(sequence[k]);
    }
    std::memcpy(state + sizeof(int32_t), ring, sizeof ring);
    rear = (rear + moved) % kDegree;
}

// While a run is computed on the library's state, the library uses this one.
alignas(int32_t) char g_aside[kStateBytes];
// Buffer of the one-time check that the library's generator is the one above.
alignas(int32_t) char g_probe[kStateBytes];
bool g_asideReady = false;  // written only by the holder of g_running
// Held while a run (or the check) has the library's state switched away.
std::atomic_flag g_running = ATOMIC_FLAG_INIT;
// 0 not yet checked, 1 runs computed here, -1 runs call rand().
std::atomic<int> g_mode{0};

// Checks, on a state of its own, that the library's generator gives what
// Advance computes: the values of rand(), the words and the position after
// them. The library's current state is switched away from and back but not
// advanced.
bool GeneratorAsExpected() {
    char* current = initstate(20261215u, g_probe, sizeof g_probe);
    if (current == nullptr) return false;
    // Switching away writes the probe's position into its first word.
    if (setstate(current) != g_probe) return false;
    alignas(int32_t) char expected[kStateBytes];
    std::memcpy(expected, g_probe, sizeof expected);
    // More values than words, so that both positions wrap.
    constexpr int kValues = 3 * kDegree + 7;
    int drawn[kValues];
    setstate(g_probe);
    for (int& v : drawn) v = std::rand();
    // Back on the current state, whatever the answer.
    if (setstate(current) != g_probe) return false;

    int rear = 0;
    if (!ReadPosition(expected, rear)) return false;
    int computed[kValues];
    Advance(expected, rear, computed, kValues);
    WritePosition(expected, rear);
    return std::memcmp(drawn, computed, sizeof drawn) == 0 &&
           std::memcmp(expected, g_probe, sizeof expected) == 0;
}

// The run computed on the library's state; false (state untouched) when it
// cannot be.
bool DrawOnLibraryState(int* values, int count) {
    int mode = g_mode.load(std::memory_order_relaxed);
    if (mode == 0) {
        mode = GeneratorAsExpected() ? 1 : -1;
        g_mode.store(mode, std::memory_order_relaxed);
    }
    if (mode < 0) return false;
    // The library's current state, with its position written to its first
    // word; from here until it is switched back the library uses g_aside.
    char* current = nullptr;
    if (g_asideReady) {
        current = setstate(g_aside);
    } else {
        current = initstate(1u, g_aside, sizeof g_aside);
        g_asideReady = current != nullptr;
    }
    if (current == nullptr) return false;
    int rear = 0;
    if (current == g_aside || !ReadPosition(current, rear)) {
        setstate(current);
        return false;
    }
    Advance(current, rear, values, count);
    WritePosition(current, rear);
    // The library takes the position back from the first word.
    setstate(current);
    return true;
}

#endif

}  // namespace

void Draw(int* values, int count) {
    if (count <= 0) return;
#if defined(__GLIBC__)
    if (!g_running.test_and_set(std::memory_order_acquire)) {
        const bool done = DrawOnLibraryState(values, count);
        g_running.clear(std::memory_order_release);
        if (done) return;
    }
#endif
    for (int k = 0; k < count; ++k) values[k] = std::rand();
}

bool ComputesRuns() {
#if defined(__GLIBC__)
    return g_mode.load(std::memory_order_relaxed) == 1;
#else
    return false;
#endif
}

}  // namespace LibraryRandom
