#pragma once
// Base class of every long-running activity: the subclass writes the work in
// Run(), the base class owns the system thread (a Boost.Thread thread).

#include <atomic>
#include <chrono>

#include <boost/thread/mutex.hpp>
#include <boost/thread/thread.hpp>

namespace KOA {

class Thread {
public:
    Thread();
    // Clears the running flag and detaches the system thread; it never waits.
    // The owner stops and joins the thread before destroying the object.
    virtual ~Thread();

    // The thread body, written by every subclass.
    virtual void Run() = 0;
    // Starts the system thread unless the object is already running. When the
    // system thread cannot be created, the thread library's exception
    // propagates and the object stays startable.
    virtual void StartThread();
    // Executed by the system thread: running flag on, Run() once, flag off.
    virtual void RunThread();

    // Detaches and frees the system thread object; the thread itself goes on
    // running to the end of its body. It stops nothing.
    void KillThread();
    // Waits until the system thread has ended; returns at once when there is
    // none. Called from the thread itself it throws the thread library's
    // deadlock error ("boost thread: trying joining itself").
    void Join();
    // Yields the processor of the calling thread while a system thread exists.
    void Yield();
    // Thread priorities are not changed; kept for callers that ask.
    int SetPriority(unsigned int priority);
    // Block the calling thread for the given number of milliseconds (fractions
    // allowed). Negative or not-a-number durations do not block.
    void Sleep(float milliseconds) const;
    void SleepThread(float milliseconds) const;

    // True from the moment StartThread decides to start until the body returns.
    bool IsRunning() const { return m_running.load(); }

    // The time of day at which Sleep(milliseconds) ends: now plus the duration
    // rounded to the microsecond, computed in 64 bits so that long sleeps do
    // not wrap. Exposed so that the conversion can be checked on its own.
    static std::chrono::system_clock::time_point SleepDeadline(float milliseconds);

protected:
    // Starts the system thread unless the object is running; the caller holds
    // m_startLock.
    void StartLocked();

    // Held by StartThread while it decides to start and creates the system
    // thread. Nothing else is locked while it is held, and no callback runs
    // under it.
    boost::mutex m_startLock;
    // The system thread, null before the first start and after KillThread.
    // Subclasses read it to join with a time-out of their own.
    boost::thread* m_thread = nullptr;
    std::atomic<bool> m_running{false};

private:
    // Whether m_thread is set, readable from the thread itself without a race.
    std::atomic<bool> m_threadExists{false};

    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;
};

}  // namespace KOA
