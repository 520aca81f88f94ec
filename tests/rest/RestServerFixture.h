/*
 * Starts a real REST server for each test and gives test bodies the fake tracker behind it, the
 * server and its port. SetUp builds the tracker first, because the server takes it at
 * construction, and reads the port only after the start. WaitFor lets a test poll for results that
 * arrive from other threads.
 */
#pragma once
// A started REST server on 127.0.0.1 (a free port) over a fake tracker.

#include <chrono>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "remote/rest/DoroRestServer.h"
#include "rest/FakeTrackerInterface.h"
#include "rest/RestTestClient.h"
#include "support/CallGate.h"

namespace resttest {

// Polls `condition` for up to `limit`, generous for a busy machine.
template <typename Condition>
bool WaitFor(Condition condition,
             std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // Checked only after the condition has failed, so the condition runs at least once, even
        // with a zero limit.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

using zavtest::CallGate;
using zavtest::GateOpenedAtEnd;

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
        // The qualifier matters: a plain WaitFor here would find this member and recurse.
        return resttest::WaitFor(condition, limit);
    }

    std::shared_ptr<FakeTrackerInterface> tracker;
    std::unique_ptr<Norvek::DoroRestServer> server;
    unsigned short port = 0;
};

}  // namespace resttest
