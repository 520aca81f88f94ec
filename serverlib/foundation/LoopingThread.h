#pragma once
// A thread that calls Init() once, then Run() again and again while it is
// alive, then Shutdown() once, all on its own system thread.

#include <atomic>

#include <boost/thread/mutex.hpp>

#include "foundation/Thread.h"

namespace KOA {

class LoopingThread : public Thread {
public:
    LoopingThread();
    // Clears the alive flag; neither stops nor joins a running system thread.
    ~LoopingThread() override;

    // One pass of work.
    void Run() override = 0;
    // Sets the alive flag, then starts like Thread::StartThread. While the
    // system thread runs, only the flag changes: a loop still in progress
    // goes on, and a thread already in Shutdown runs Init and the loop again
    // once Shutdown returns, so that a restart is never lost.
    void StartThread() override;
    // Init, the loop of Run and Yield while alive, Shutdown; again from Init
    // when the thread was started anew during Shutdown.
    void RunThread() override;
    // Called once on the new thread before the loop.
    virtual void Init() {}
    // Called once on the thread after the loop.
    virtual void Shutdown() {}

    bool Alive() const { return m_alive.load(); }
    // Ends the loop after the pass in progress; does not join (the owner does).
    void StopThread() { m_alive.store(false); }

protected:
    // A mutex for the subclass's own use; this class takes it nowhere.
    boost::mutex m_mutex;
    std::atomic<bool> m_alive{true};
};

}  // namespace KOA
