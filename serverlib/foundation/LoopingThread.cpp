#include "foundation/LoopingThread.h"

#include <boost/thread/locks.hpp>

namespace KOA {

LoopingThread::LoopingThread() = default;

LoopingThread::~LoopingThread() {
    m_alive.store(false);
}

void LoopingThread::StartThread() {
    // The flag is set under the start lock, where the thread decides whether
    // to end: either the thread sees it after Shutdown and loops again, or it
    // has already cleared the running flag and a new thread is started here.
    boost::lock_guard<boost::mutex> lock(m_startLock);
    m_alive.store(true);
    StartLocked();
}

void LoopingThread::RunThread() {
    for (;;) {
        Init();
        m_running.store(true);
        while (Alive()) {
            Run();
            Yield();
        }
        Shutdown();
        boost::lock_guard<boost::mutex> lock(m_startLock);
        if (!Alive()) {
            m_running.store(false);
            return;
        }
    }
}

}  // namespace KOA
