#include "remote/rest/RestWorkerPool.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <utility>

namespace Norvek {

RestWorkerPool::RestWorkerPool(int maxThreads, std::chrono::seconds idleTime, Serve serve)
    : m_state(std::make_shared<State>()) {
    m_state->serve = std::move(serve);
    m_state->maxThreads = std::max(1, maxThreads);
    m_state->idleTime = std::max(idleTime, std::chrono::seconds(1));
    m_joiner = std::thread([this] { Join(); });
}

RestWorkerPool::~RestWorkerPool() {
    Stop();
    State& state = *m_state;
    std::vector<std::thread> ended;
    std::vector<std::thread> running;
    {
        std::unique_lock<std::mutex> lock(state.mutex);
        state.ending = true;
        state.finished.notify_all();
        // Idle workers end at once; one still serving ends with its
        // connection, which the server has aborted.
        state.finished.wait_for(lock, kDrainLimit, [&state] { return state.threads == 0; });
        ended.swap(state.ended);
        running.swap(state.running);
    }
    m_joiner.join();
    for (std::thread& thread : ended) thread.join();
    // Those still serving keep the state they share, and end by themselves.
    for (std::thread& thread : running) thread.detach();
}

bool RestWorkerPool::Enqueue(const Poco::Net::StreamSocket& socket, int room) {
    State& state = *m_state;
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.stopped || static_cast<int>(state.queue.size()) >= room) return false;
    return QueueLocked(socket);
}

bool RestWorkerPool::EnqueueIfFree(const Poco::Net::StreamSocket& socket) {
    State& state = *m_state;
    std::lock_guard<std::mutex> lock(state.mutex);
    const bool free =
        state.idle > static_cast<int>(state.queue.size()) || state.threads < state.maxThreads;
    if (state.stopped || !free) return false;
    return QueueLocked(socket);
}

bool RestWorkerPool::QueueLocked(const Poco::Net::StreamSocket& socket) {
    State& state = *m_state;
    state.queue.push_back(socket);
    // A worker for each connection waiting that no idle worker takes. A
    // thread is made here, not waited for: it takes the lock once it runs.
    if (state.idle < static_cast<int>(state.queue.size()) && state.threads < state.maxThreads) {
        try {
            state.running.emplace_back([shared = m_state] { Work(shared); });
            ++state.threads;
        } catch (const std::system_error&) {
            // No thread to be had now: a worker that becomes free takes the
            // connection, unless there is none.
            if (state.threads == 0) {
                state.queue.pop_back();
                return false;
            }
        }
    }
    ++state.total;
    state.work.notify_one();
    return true;
}

void RestWorkerPool::Stop() {
    State& state = *m_state;
    std::deque<Poco::Net::StreamSocket> dropped;
    {
        std::lock_guard<std::mutex> lock(state.mutex);
        state.stopped = true;
        dropped.swap(state.queue);
    }
    state.work.notify_all();
    // The connections close as their last copies go, outside the lock.
}

void RestWorkerPool::Work(const std::shared_ptr<State>& shared) {
    State& state = *shared;
    std::unique_lock<std::mutex> lock(state.mutex);
    for (;;) {
        ++state.idle;
        const bool given = state.work.wait_for(
            lock, state.idleTime, [&state] { return state.stopped || !state.queue.empty(); });
        --state.idle;
        if (state.stopped) break;
        if (!given) {
            if (state.threads > kKeptThreads) break;
            continue;
        }
        std::optional<Poco::Net::StreamSocket> socket(std::move(state.queue.front()));
        state.queue.pop_front();
        ++state.current;
        lock.unlock();
        try {
            state.serve(*socket);
        } catch (...) {
            // A connection that fails just ends.
        }
        // Its last copy here goes before it counts as served.
        socket.reset();
        lock.lock();
        --state.current;
    }
    // The pool's own thread joins this one once it has ended.
    --state.threads;
    const auto self = std::find_if(
        state.running.begin(), state.running.end(),
        [](const std::thread& thread) { return thread.get_id() == std::this_thread::get_id(); });
    if (self != state.running.end()) {
        state.ended.push_back(std::move(*self));
        state.running.erase(self);
    }
    state.finished.notify_all();
}

void RestWorkerPool::Join() {
    State& state = *m_state;
    std::unique_lock<std::mutex> lock(state.mutex);
    while (!state.ending) {
        state.finished.wait(lock, [&state] { return state.ending || !state.ended.empty(); });
        std::vector<std::thread> ended;
        ended.swap(state.ended);
        lock.unlock();
        for (std::thread& thread : ended) thread.join();
        lock.lock();
    }
}

int RestWorkerPool::Threads() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->threads;
}

int RestWorkerPool::Queued() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return static_cast<int>(m_state->queue.size());
}

int RestWorkerPool::Current() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->current;
}

int RestWorkerPool::Total() const {
    std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->total;
}

}  // namespace Norvek
