#include "foundation/FairTimedMutex.h"

#include <algorithm>

namespace KOA {

bool FairTimedMutex::TakeIfFree() {
    if (m_held || !m_waiters.empty()) return false;
    m_held = true;
    return true;
}

void FairTimedMutex::lock() {
    std::unique_lock<std::mutex> state(m_stateMutex);
    if (TakeIfFree()) return;
    Waiter self;
    m_waiters.push_back(&self);
    self.wake.wait(state, [&self] { return self.granted; });
}

bool FairTimedMutex::try_lock() {
    std::lock_guard<std::mutex> state(m_stateMutex);
    return TakeIfFree();
}

bool FairTimedMutex::try_lock_until(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> state(m_stateMutex);
    if (TakeIfFree()) return true;
    Waiter self;
    m_waiters.push_back(&self);
    if (self.wake.wait_until(state, deadline, [&self] { return self.granted; })) return true;
    // Not handed over in time (it would have been granted, and so out of the
    // queue, otherwise).
    m_waiters.erase(std::find(m_waiters.begin(), m_waiters.end(), &self));
    return false;
}

void FairTimedMutex::unlock() {
    std::lock_guard<std::mutex> state(m_stateMutex);
    if (m_waiters.empty()) {
        m_held = false;
        return;
    }
    // Handed over while still held, so no newcomer can take it in between.
    Waiter* next = m_waiters.front();
    m_waiters.pop_front();
    next->granted = true;
    // Notified under the state lock: the waiter lives on its own stack and
    // cannot return (and free it) before it has the state lock back.
    next->wake.notify_one();
}

std::size_t FairTimedMutex::Waiting() const {
    std::lock_guard<std::mutex> state(m_stateMutex);
    return m_waiters.size();
}

}  // namespace KOA
