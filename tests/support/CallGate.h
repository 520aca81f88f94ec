#pragma once
// Holds the calls that pass through it (a test seam's hook, a fake's method)
// until the test lets them go, one at a time or all at once, and tells how
// many wait in it. Made closed unless asked open; Close shuts it again.
//
// Any thread may call any member; the gate's own mutex is a leaf.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

namespace zavtest {

class CallGate {
public:
    explicit CallGate(bool open = false) : m_open(open) {}

    // Waits here until the gate is open or a call is let through.
    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_open || m_permits > 0; });
        if (!m_open) --m_permits;
        --m_waiting;
        m_changed.notify_all();
    }
    // Lets `count` more calls through a closed gate.
    void Let(int count) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_permits += count;
        m_changed.notify_all();
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_open = false;
    }
    // The calls waiting in the gate now.
    int Waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }
    // Whether exactly `count` calls wait in the gate within `limit`
    // (generous for a busy machine).
    bool WaitUntilWaiting(int count, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, limit, [&] { return m_waiting == count; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    int m_permits = 0;
    bool m_open;
};

// Lets every call through the gate when the test ends, however it ends, so
// that no thread of the code under test stays held.
struct GateOpenedAtEnd {
    std::shared_ptr<CallGate> gate;
    ~GateOpenedAtEnd() { gate->Open(); }
};

}  // namespace zavtest
