#include "remote/rest/RestWorkerPool.h"

#include <algorithm>

namespace Norvek {

namespace {

// How often idle threads are looked for: how late after its idle time a
// thread may retire.
constexpr std::chrono::seconds kRetireInterval{1};

}  // namespace

RestWorkerPool::RestWorkerPool(int maxThreads, std::chrono::seconds idleTime)
    : m_pool("RestWorker", std::min(kKeptThreads, maxThreads), maxThreads,
             static_cast<int>(std::max<std::chrono::seconds::rep>(idleTime.count(), 1))),
      m_thread([this] { Retire(); }) {}

RestWorkerPool::~RestWorkerPool() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void RestWorkerPool::Retire() {
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            if (m_wake.wait_for(lock, kRetireInterval, [this] { return m_ending; })) return;
        }
        // Threads idle for the idle time end (joined here, outside the
        // lock); the kept ones stay.
        m_pool.collect();
    }
}

}  // namespace Norvek
