// The waiting set on its own, with limits small enough to reach: what it
// holds stays within its bound, and a request that is there is passed on
// however late the watch gets to it.

#include "remote/rest/RestPendingConnections.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include "rest/RestServerFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Norvek::RestPendingConnections;

const std::string kVersion = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kTimeout = "HTTP/1.1 408 Request Time-out\r\nContent-Length: 0\r\n\r\n";
const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
const std::string kTooLarge = "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n";

class PendingSetTest : public ::testing::Test {
protected:
    PendingSetTest() : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        limits.requestDeadline = std::chrono::seconds(5);
        limits.keepAliveIdle = std::chrono::seconds(5);
        limits.lingerTime = std::chrono::seconds(1);
        limits.lingerBytes = 256 * 1024;
        limits.writeBound = [] { return std::chrono::milliseconds(5000); };
        limits.heldBytes = 1024 * 1024;
    }

    void TearDown() override {
        pending.reset();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatched.clear();
    }

    void Start() {
        pending = std::make_unique<RestPendingConnections>(
            [this](const Poco::Net::StreamSocket& socket) {
                Dispatched(socket);
                return true;
            },
            [] { return 0; }, limits, kTimeout, kBusy, kTooLarge);
    }

    // A new client connection, accepted and handed to the waiting set.
    Poco::Net::StreamSocket Connect() {
        Poco::Net::StreamSocket client(m_listener.address());
        Poco::Net::StreamSocket accepted = m_listener.acceptConnection();
        pending->AddNew(accepted);
        // The waiting set holds a descriptor of its own.
        accepted.close();
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        return client;
    }

    static void Send(Poco::Net::StreamSocket& client, const std::string& bytes) {
        client.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    }

    // The answer waiting on `client`, or "" when none is there.
    static std::string Answer(Poco::Net::StreamSocket& client) {
        if (!client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) return {};
        char buffer[256];
        const int n = client.receiveBytes(buffer, sizeof buffer);
        return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }

    std::size_t DispatchedCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dispatched.size();
    }

    // Holds the watch thread in its next hand-over until Release.
    void HoldNextHandOver() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_hold = true;
    }
    bool WatchHeld() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_held;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_hold = false;
        }
        m_changed.notify_all();
    }

    RestPendingConnections::Limits limits{};
    std::unique_ptr<RestPendingConnections> pending;

private:
    void Dispatched(const Poco::Net::StreamSocket& socket) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_dispatched.push_back(socket);
        m_held = m_hold;
        m_changed.wait(lock, [this] { return !m_hold; });
        m_held = false;
    }

    Poco::Net::ServerSocket m_listener;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Poco::Net::StreamSocket> m_dispatched;  // guarded by m_mutex
    bool m_hold = false;                                // guarded by m_mutex
    bool m_held = false;                                // guarded by m_mutex
};

// Part of a request of `bytes` bytes: a head (with header lines that the
// HTTP library takes, enough for the bytes) and the start of a body that
// never ends.
std::string PartialRequest(std::size_t bytes) {
    std::string head =
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 65536\r\n";
    const std::size_t body = std::min<std::size_t>(bytes / 2, 60000);
    for (int i = 0; head.size() + 4000 + body < bytes; ++i) {
        head += "X-Pad" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
    }
    head += "X-End: " + std::string(bytes - body - head.size() - 11, 'a') + "\r\n\r\n";
    return head + std::string(body, 'a');
}

TEST_F(PendingSetTest, ConcurrentBytesHeldStayWithinTheBoundAndTheLargestGiveWay) {
    Start();
    const std::size_t small = 10 * 1000;
    const std::size_t big = 90 * 1000;
    std::vector<Poco::Net::StreamSocket> smalls;
    for (int i = 0; i < 8; ++i) {
        smalls.push_back(Connect());
        Send(smalls.back(), PartialRequest(small));
    }
    ASSERT_TRUE(resttest::WaitFor([&] { return pending->HeldBytes() == smalls.size() * small; }));
    // More large partial requests than the bound takes beside the small
    // ones.
    const std::size_t fitting = (limits.heldBytes - smalls.size() * small) / big;
    std::vector<Poco::Net::StreamSocket> bigs;
    for (std::size_t i = 0; i < fitting + 2; ++i) {
        bigs.push_back(Connect());
        Send(bigs.back(), PartialRequest(big));
    }
    // Settled once every large one is either held or refused.
    std::size_t most = 0;
    std::vector<std::string> answers(bigs.size());
    std::size_t refused = 0;
    const bool settled = resttest::WaitFor(
        [&] {
            const std::size_t held = pending->HeldBytes();
            most = std::max(most, held);
            for (std::size_t i = 0; i < bigs.size(); ++i) {
                if (answers[i].empty()) {
                    answers[i] = Answer(bigs[i]);
                    refused += answers[i].empty() ? 0 : 1;
                }
            }
            return held == smalls.size() * small + (bigs.size() - refused) * big;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(settled) << pending->HeldBytes() << " bytes held, " << refused << " refused";
    EXPECT_LE(most, limits.heldBytes);
    EXPECT_EQ(refused, bigs.size() - fitting);
    for (const std::string& answer : answers) {
        if (!answer.empty()) {
            EXPECT_EQ(answer, kBusy);
        }
    }
    // The small requests are never the ones that give way.
    for (Poco::Net::StreamSocket& client : smalls) EXPECT_EQ(Answer(client), "");
    EXPECT_EQ(DispatchedCount(), 0u);
}

TEST_F(PendingSetTest, ConcurrentWholeRequestIsPassedOnWhenTheWatchComesLate) {
    // The watch thread is held up past another connection's deadline, while
    // that connection's whole request arrives in time.
    limits.requestDeadline = std::chrono::milliseconds(300);
    Start();
    HoldNextHandOver();
    Poco::Net::StreamSocket first = Connect();
    Send(first, kVersion);
    ASSERT_TRUE(resttest::WaitFor([&] { return WatchHeld(); }));
    Poco::Net::StreamSocket second = Connect();
    Send(second, kVersion);
    std::this_thread::sleep_for(limits.requestDeadline * 3);
    Release();
    EXPECT_TRUE(
        resttest::WaitFor([&] { return DispatchedCount() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(Answer(second), "");
}

}  // namespace
