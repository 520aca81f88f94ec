#pragma once
// The worker threads of one REST server and the connections that wait for
// one: a connection handed over goes to an idle worker, or to a new one
// while fewer than the most exist, or waits in the queue for the next that
// becomes free. A few workers are kept; any other that has been idle for
// the idle time ends by itself, and the pool's own thread joins it, outside
// the lock that hands connections over.
//
// The HTTP library's thread pool ends idle threads by joining them one by
// one under the lock every start of a thread takes, and its dispatcher
// starts threads under the lock every hand-over and every worker's end
// take: after a burst, the hundreds of workers made for it retiring at once
// on busy processors (each join waits until its thread is scheduled) held
// every hand-over, and with it the whole server, for many seconds.
//
// Thread safety: every member may be called from any thread. m_mutex is a
// leaf: no other lock is taken under it, and connections are served
// without it.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <Poco/Net/StreamSocket.h>

namespace Norvek {

class RestWorkerPool {
public:
    // Threads kept when idle.
    static constexpr int kKeptThreads = 2;
    // Serves one connection, on a worker.
    using Serve = std::function<void(const Poco::Net::StreamSocket&)>;

    // At most `maxThreads` at once; a thread idle for `idleTime` ends.
    RestWorkerPool(int maxThreads, std::chrono::seconds idleTime, Serve serve);
    // Stops, then waits for the workers to end: `drainLimit` at most for
    // those still serving a connection, which are left to end by
    // themselves after it.
    ~RestWorkerPool();
    RestWorkerPool(const RestWorkerPool&) = delete;
    RestWorkerPool& operator=(const RestWorkerPool&) = delete;

    // Hands `socket` to a worker; false when `room` connections wait for
    // one already, or the pool has stopped (the connection is not taken).
    bool Enqueue(const Poco::Net::StreamSocket& socket, int room);
    // Hands `socket` to a worker only when one is free for it at once (idle
    // and not claimed by a connection queued already, or yet to be made);
    // false otherwise, and the connection is not taken.
    bool EnqueueIfFree(const Poco::Net::StreamSocket& socket);
    // Takes no more connections; those waiting for a worker are dropped
    // (their connections close), idle workers end.
    void Stop();

    // Threads that exist now, busy or idle.
    int Threads() const;
    // Connections waiting for a worker.
    int Queued() const;
    // Connections being served.
    int Current() const;
    // Connections handed to a worker since the start.
    int Total() const;

    // How long the destructor waits for workers still serving.
    static constexpr std::chrono::seconds kDrainLimit{10};

private:
    // What the workers share with the pool; it outlives the pool for a
    // worker still serving when the pool goes.
    struct State {
        Serve serve;
        int maxThreads = 0;
        std::chrono::seconds idleTime{};
        mutable std::mutex mutex;
        std::condition_variable work;      // a connection waits, or the stop
        std::condition_variable finished;  // a worker has ended
        std::deque<Poco::Net::StreamSocket> queue;
        int threads = 0;
        int idle = 0;
        int current = 0;
        int total = 0;
        bool stopped = false;
        bool ending = false;  // the pool goes: its own thread ends
        // The threads of the workers, and of those that ended and are to be
        // joined, by the pool's own thread.
        std::vector<std::thread> running;
        std::vector<std::thread> ended;
    };

    static void Work(const std::shared_ptr<State>& state);
    // Queues `socket`, with a worker made for it when no idle one takes it;
    // false when none can be had. Under the state's mutex.
    bool QueueLocked(const Poco::Net::StreamSocket& socket);
    // Joins the workers that ended, outside the lock that hands over.
    void Join();

    std::shared_ptr<State> m_state;
    std::thread m_joiner;  // started last; joined by the destructor
};

}  // namespace Norvek
