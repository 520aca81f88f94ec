#pragma once
// Watches the live connections of one REST server. A connection is armed
// with a deadline while its request (head and body) is arriving; when the
// deadline passes before the connection disarms it, the guard shuts the
// connection's receiving side, so the worker's blocked read ends at once
// and the worker can answer 408 and move on. A client that trickles its
// request a byte at a time therefore holds a worker for one deadline at
// most, however it paces its bytes.
//
// Stopping the server shuts every registered connection down (both ways)
// and every connection registered afterwards at once.
//
// Thread safety: every operation may be called from any thread. The guard's
// lock is a leaf; socket shutdowns are made under it, so a connection that
// has removed itself is never touched again (its descriptor may be reused
// as soon as it is closed).

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <thread>

#include <Poco/Net/StreamSocket.h>

namespace Norvek {

class RestConnectionGuard {
public:
    using Clock = std::chrono::steady_clock;
    using Id = std::uint64_t;

    RestConnectionGuard();
    ~RestConnectionGuard();
    RestConnectionGuard(const RestConnectionGuard&) = delete;
    RestConnectionGuard& operator=(const RestConnectionGuard&) = delete;

    // Registers a connection (unarmed); it must be removed before its socket
    // is closed.
    Id Add(const Poco::Net::StreamSocket& socket);
    void Remove(Id id);
    // Sets or clears the time by which the connection's request must have
    // arrived.
    void Arm(Id id, Clock::time_point deadline);
    void Disarm(Id id);
    // True when the guard shut the connection because its deadline passed.
    bool Expired(Id id) const;

    // Shuts every connection down, now and from now on.
    void ShutDownAll();
    bool Stopped() const;

    // Connections registered now.
    std::size_t Count() const;

private:
    struct Entry {
        Poco::Net::StreamSocket socket;
        bool armed = false;
        bool expired = false;
        Clock::time_point deadline;
    };

    void Watch();
    // Shuts the receiving side of every armed connection past its deadline
    // and returns the earliest deadline still ahead (max() when none).
    Clock::time_point ExpireOverdue(Clock::time_point now);
    static void ShutDown(Poco::Net::StreamSocket& socket, bool receiveOnly);

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::map<Id, Entry> m_entries;  // guarded by m_mutex
    Id m_nextId = 1;                // guarded by m_mutex
    bool m_stopped = false;         // guarded by m_mutex
    bool m_ending = false;          // guarded by m_mutex
    std::thread m_thread;           // started last, joined by the destructor
};

// Registers a connection for the life of the object.
class RestConnectionGuardEntry {
public:
    RestConnectionGuardEntry(RestConnectionGuard& guard, const Poco::Net::StreamSocket& socket)
        : m_guard(guard), m_id(guard.Add(socket)) {}
    ~RestConnectionGuardEntry() { m_guard.Remove(m_id); }
    RestConnectionGuardEntry(const RestConnectionGuardEntry&) = delete;
    RestConnectionGuardEntry& operator=(const RestConnectionGuardEntry&) = delete;

    void Arm(RestConnectionGuard::Clock::duration within) {
        m_guard.Arm(m_id, RestConnectionGuard::Clock::now() + within);
    }
    void Disarm() { m_guard.Disarm(m_id); }
    bool Expired() const { return m_guard.Expired(m_id); }

private:
    RestConnectionGuard& m_guard;
    RestConnectionGuard::Id m_id;
};

}  // namespace Norvek
