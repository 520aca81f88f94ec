#include "foundation/Thread.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <thread>

#include <boost/thread/locks.hpp>

namespace KOA {

Thread::Thread() = default;

Thread::~Thread() {
    m_running.store(false);
    KillThread();
}

void Thread::StartThread() {
    // Checking the flag under the lock makes two concurrent calls start at
    // most one system thread.
    boost::lock_guard<boost::mutex> lock(m_startLock);
    StartLocked();
}

void Thread::StartLocked() {
    if (m_running.load()) return;
    if (m_thread != nullptr) KillThread();
    m_running.store(true);
    try {
        m_thread = new boost::thread(&Thread::RunThread, this);
        m_threadExists.store(true);
    } catch (...) {
        // No thread will ever clear the flag, so clear it here: otherwise the
        // object could never be started again.
        m_running.store(false);
        throw;
    }
}

void Thread::RunThread() {
    m_running.store(true);
    Run();
    m_running.store(false);
}

void Thread::KillThread() {
    if (m_thread == nullptr) return;
    m_threadExists.store(false);
    m_thread->detach();
    delete m_thread;
    m_thread = nullptr;
}

void Thread::Join() {
    if (m_thread == nullptr) return;
    // boost::thread::join throws the deadlock error when called from the
    // thread itself, and returns at once for a thread that was already joined.
    m_thread->join();
}

void Thread::Yield() {
    // Read through a flag of its own: the loop calls this on the new thread,
    // possibly before StartThread has stored the thread object.
    if (m_threadExists.load()) boost::this_thread::yield();
}

int Thread::SetPriority(unsigned int /*priority*/) {
    return 0;
}

std::chrono::system_clock::time_point Thread::SleepDeadline(float milliseconds) {
    const auto now = std::chrono::system_clock::now();
    const double micros = static_cast<double>(milliseconds) * 1000.0;
    if (!(micros > 0.0)) return now;  // negative, zero or not a number
    // About 31 years: far beyond any real sleep, and small enough that the
    // deadline stays representable in the clock's 64-bit nanoseconds.
    constexpr double kLongestMicros = 1e15;
    const auto rounded = static_cast<std::int64_t>(std::llround(std::min(micros, kLongestMicros)));
    return now + std::chrono::microseconds(rounded);
}

void Thread::Sleep(float milliseconds) const {
    // Sleeping until a time of day means that a change of the system clock
    // during the sleep moves its end, as the callers expect.
    std::this_thread::sleep_until(SleepDeadline(milliseconds));
}

void Thread::SleepThread(float milliseconds) const {
    Sleep(milliseconds);
}

}  // namespace KOA
