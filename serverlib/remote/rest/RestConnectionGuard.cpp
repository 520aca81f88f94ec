#include "remote/rest/RestConnectionGuard.h"

#include <algorithm>

namespace Norvek {

RestConnectionGuard::RestConnectionGuard() : m_thread([this] { Watch(); }) {}

RestConnectionGuard::~RestConnectionGuard() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_ending = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

RestConnectionGuard::Id RestConnectionGuard::Add(const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const Id id = m_nextId++;
    Entry& entry = m_entries[id];
    entry.socket = socket;
    if (m_stopped) ShutDown(entry.socket, false);
    return id;
}

void RestConnectionGuard::Remove(Id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_entries.erase(id);
}

void RestConnectionGuard::Arm(Id id, Clock::time_point deadline) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        const auto found = m_entries.find(id);
        if (found == m_entries.end()) return;
        found->second.armed = true;
        found->second.deadline = deadline;
    }
    m_changed.notify_all();
}

void RestConnectionGuard::Disarm(Id id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(id);
    if (found != m_entries.end()) found->second.armed = false;
}

bool RestConnectionGuard::Expired(Id id) const {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_entries.find(id);
    return found != m_entries.end() && found->second.expired;
}

void RestConnectionGuard::ShutDownAll() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    for (auto& entry : m_entries) ShutDown(entry.second.socket, false);
}

bool RestConnectionGuard::Stopped() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stopped;
}

std::size_t RestConnectionGuard::Count() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_entries.size();
}

void RestConnectionGuard::Watch() {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_ending) {
        const Clock::time_point next = ExpireOverdue(Clock::now());
        if (next == Clock::time_point::max()) {
            m_changed.wait(lock);
        } else {
            m_changed.wait_until(lock, next);
        }
    }
}

RestConnectionGuard::Clock::time_point RestConnectionGuard::ExpireOverdue(Clock::time_point now) {
    Clock::time_point next = Clock::time_point::max();
    for (auto& item : m_entries) {
        Entry& entry = item.second;
        if (!entry.armed) continue;
        if (entry.deadline > now) {
            next = std::min(next, entry.deadline);
            continue;
        }
        // The sending side stays open for the worker's 408 answer.
        entry.armed = false;
        entry.expired = true;
        ShutDown(entry.socket, true);
    }
    return next;
}

void RestConnectionGuard::ShutDown(Poco::Net::StreamSocket& socket, bool receiveOnly) {
    try {
        if (receiveOnly) {
            socket.shutdownReceive();
        } else {
            socket.shutdown();
        }
    } catch (...) {
        // Already shut or reset by the peer: nothing more to end.
    }
}

}  // namespace Norvek
