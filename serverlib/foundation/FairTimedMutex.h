#pragma once
// A timed mutex that is handed to its waiters in the order they came
// (first in, first out), for a lock that many callers queue on at once.
//
// A plain mutex lets whichever waiter the scheduler wakes first take it, and
// a thread that releases it and asks again at once often wins over those
// that waited: with hundreds of callers queued, a few waited seconds while
// others were served many times. Here the releasing thread hands the lock
// straight to the oldest waiter, so a caller waits for those before it and
// no more.
//
// Meets the standard's TimedLockable requirements (lock, try_lock,
// try_lock_for, try_lock_until, unlock), so std::lock_guard and
// std::unique_lock take it. try_lock takes the lock only when nobody holds it
// and nobody waits for it. A timed wait that runs out leaves the queue
// without a trace; the waits use the steady clock.
//
// Internal lock: m_stateMutex guards the holder flag and the queue; it is a
// leaf, held only to look at or change them.

#include <chrono>
#include <condition_variable>
#include <list>
#include <mutex>

namespace KOA {

class FairTimedMutex {
public:
    FairTimedMutex() = default;
    FairTimedMutex(const FairTimedMutex&) = delete;
    FairTimedMutex& operator=(const FairTimedMutex&) = delete;

    void lock();
    bool try_lock();
    template <typename Rep, typename Period>
    bool try_lock_for(const std::chrono::duration<Rep, Period>& wait) {
        return try_lock_until(std::chrono::steady_clock::now() + wait);
    }
    bool try_lock_until(std::chrono::steady_clock::time_point deadline);
    void unlock();

    // Callers waiting for the lock now (for tests and diagnostics).
    std::size_t Waiting() const;

private:
    // One queued caller, on its own stack: woken alone when the lock is
    // handed to it, so a release wakes one thread, not all of them.
    struct Waiter {
        std::condition_variable wake;
        bool granted = false;
    };

    // With m_stateMutex held: takes the lock when it is free and nobody waits.
    bool TakeIfFree();

    mutable std::mutex m_stateMutex;
    bool m_held = false;           // guarded by m_stateMutex
    std::list<Waiter*> m_waiters;  // guarded by m_stateMutex; oldest first
};

}  // namespace KOA
