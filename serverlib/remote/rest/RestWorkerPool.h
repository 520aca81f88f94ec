#pragma once
// The worker threads of one REST server: a few are kept, the others are
// made when requests need them and retire once they have been idle for the
// pool's idle time. The HTTP library's thread pool retires idle threads
// only when it is asked for a thread (and then only every 32nd time), so
// after a burst of requests that no others follow, every thread made would
// stay; this pool's own thread has it retire them once a second instead.
//
// Thread safety: Pool() and Threads() may be used from any thread; the
// retiring thread takes only the library pool's lock (a leaf here).

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <Poco/ThreadPool.h>

namespace Norvek {

class RestWorkerPool {
public:
    // Threads kept when idle.
    static constexpr int kKeptThreads = 2;

    // At most `maxThreads` at once; a thread idle for `idleTime` retires
    // (whole seconds, at least one).
    RestWorkerPool(int maxThreads, std::chrono::seconds idleTime);
    // Stops retiring, then ends the pool's threads (they must have no work
    // left).
    ~RestWorkerPool();
    RestWorkerPool(const RestWorkerPool&) = delete;
    RestWorkerPool& operator=(const RestWorkerPool&) = delete;

    Poco::ThreadPool& Pool() { return m_pool; }
    // Threads that exist now, busy or idle.
    int Threads() const { return m_pool.allocated(); }

private:
    void Retire();

    Poco::ThreadPool m_pool;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_ending = false;  // guarded by m_mutex
    std::thread m_thread;   // started last; joined by the destructor
};

}  // namespace Norvek
