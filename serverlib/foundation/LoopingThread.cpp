#include "foundation/LoopingThread.h"

namespace KOA {

LoopingThread::LoopingThread() = default;

LoopingThread::~LoopingThread() {
    m_alive.store(false);
}

void LoopingThread::StartThread() {
    m_alive.store(true);
    Thread::StartThread();
}

void LoopingThread::RunThread() {
    Init();
    m_running.store(true);
    while (Alive()) {
        Run();
        Yield();
    }
    Shutdown();
    m_running.store(false);
}

}  // namespace KOA
