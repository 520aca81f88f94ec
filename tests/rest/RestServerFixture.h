#pragma once
// A started REST server on 127.0.0.1 (a free port) over a fake tracker.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "remote/rest/DoroRestServer.h"
#include "rest/FakeTrackerInterface.h"
#include "rest/RestTestClient.h"

namespace resttest {

// Polls `condition` for up to `limit`, generous for a busy machine.
template <typename Condition>
bool WaitFor(Condition condition,
             std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Holds the calls that pass through it until the test lets them go, one at
// a time or all at once; closed when made, or again by Close.
class CallGate {
public:
    explicit CallGate(bool open = false) : m_open(open) {}

    void Pass() {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [&] { return m_open || m_permits > 0; });
        if (!m_open) --m_permits;
        --m_waiting;
    }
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
    int Waiting() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_waiting;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_waiting = 0;
    int m_permits = 0;
    bool m_open;
};

// Lets every call through the gate when the test ends, however it ends, so
// no worker stays held when the server stops.
struct GateOpenedAtEnd {
    std::shared_ptr<CallGate> gate;
    ~GateOpenedAtEnd() { gate->Open(); }
};

class RestServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        tracker = std::make_shared<FakeTrackerInterface>();
        server =
            std::make_unique<Norvek::DoroRestServer>("127.0.0.1", "0", "ZAVapi", tracker, 3000);
        server->start();
        port = server->Port();
    }
    void TearDown() override { server.reset(); }

    template <typename Condition>
    static bool WaitFor(Condition condition,
                        std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
        return resttest::WaitFor(condition, limit);
    }

    std::shared_ptr<FakeTrackerInterface> tracker;
    std::unique_ptr<Norvek::DoroRestServer> server;
    unsigned short port = 0;
};

}  // namespace resttest
