// The waiting set on its own, with limits small enough to reach: what it
// holds stays within its bound, and a request that is there is passed on
// however late the watch gets to it.

#include "remote/rest/RestPendingConnections.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <malloc.h>
#include <sys/socket.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define ZAV_SANITIZER_ALLOCATOR 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define ZAV_SANITIZER_ALLOCATOR 1
#endif
#ifdef ZAV_SANITIZER_ALLOCATOR
#include <sanitizer/allocator_interface.h>
#endif

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>
#include <Poco/Net/StreamSocket.h>

#include <gtest/gtest.h>

#include "remote/rest/RestRequestArrival.h"
#include "rest/RestServerFixture.h"

namespace {

using Clock = std::chrono::steady_clock;
using Norvek::RestPendingConnections;

// The bytes the process has allocated and not freed.
std::size_t AllocatedBytes() {
#ifdef ZAV_SANITIZER_ALLOCATOR
    return __sanitizer_get_current_allocated_bytes();
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

const std::string kVersion = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
const std::string kTimeout = "HTTP/1.1 408 Request Time-out\r\nContent-Length: 0\r\n\r\n";
const std::string kBusy = "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n";
const std::string kTooLarge = "HTTP/1.1 413 Request Entity Too Large\r\nContent-Length: 0\r\n\r\n";
const std::string kMalformed = "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n";
const std::string kVersion505 =
    "HTTP/1.1 505 HTTP Version Not Supported\r\nContent-Length: 0\r\n\r\n";

class PendingSetTest : public ::testing::Test {
protected:
    PendingSetTest() : m_listener(Poco::Net::SocketAddress("127.0.0.1", 0)) {
        limits.requestDeadline = std::chrono::seconds(5);
        limits.keepAliveIdle = std::chrono::seconds(5);
        limits.lingerTime = std::chrono::seconds(1);
        limits.lingerBytes = 256 * 1024;
        limits.writeBound = [] { return std::chrono::milliseconds(5000); };
        limits.heldBytes = 1024 * 1024;
        limits.turnsQueued = [] { return 1000; };
    }

    void TearDown() override {
        GatherQueueLooks(0, Clock::now());
        // The watch ends first: a dispatch it makes meanwhile reads
        // `pending`, which the reset writes.
        if (pending) pending->Stop();
        pending.reset();
        m_occupying.clear();
        m_holders.clear();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_dispatched.clear();
    }

    void Start() {
        pending = std::make_unique<RestPendingConnections>(
            [this](const Poco::Net::StreamSocket& socket) {
                switch (queueAnswer.load()) {
                    case QueueAnswer::Refuses:
                        return false;
                    case QueueAnswer::Throws:
                        throw std::runtime_error("no worker");
                    case QueueAnswer::Takes:
                        break;
                }
                Dispatched(socket);
                return true;
            },
            [this] {
                GatherQueueLook();
                const int value = queued.load();
                m_queueLooks.Pass();
                return value;
            },
            limits,
            RestPendingConnections::Answers{kTimeout, kBusy, kTooLarge, kMalformed, kVersion505});
    }

    // A new client connection, accepted and handed to the waiting set; any
    // thread may connect.
    Poco::Net::StreamSocket Connect() {
        std::lock_guard<std::mutex> lock(m_connectMutex);
        Poco::Net::StreamSocket client(m_listener.address());
        Poco::Net::StreamSocket accepted = m_listener.acceptConnection();
        pending->AddNew(accepted);
        // The waiting set holds a descriptor of its own.
        accepted.close();
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        return client;
    }

    // A client connection handed back by a worker with `next`, a request
    // of it that has arrived (or part of one).
    Poco::Net::StreamSocket ConnectKeptAlive(const std::string& next) {
        Poco::Net::StreamSocket client(m_listener.address());
        Poco::Net::StreamSocket accepted = m_listener.acceptConnection();
        pending->AddKeptAlive(accepted, Norvek::RestRequestArrival(next));
        accepted.close();
        client.setReceiveTimeout(Poco::Timespan(10, 0));
        return client;
    }

    // As many turns handed to workers (which never take them) as turns are
    // served at once: no other turn goes on while they are on their way.
    // A first request on its way to a worker (so the waiting set looks at
    // the workers' queue) and the queue at `share`, the turns' share of it
    // the test set in its limits: turns wait for room.
    Poco::Net::StreamSocket FillTurnsShareOfTheQueue(int share) {
        Poco::Net::StreamSocket first = Connect();
        Send(first, kVersion);
        EXPECT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == 1; }));
        queued = share;
        return first;
    }

    void OccupyTurnWorkers() {
        for (int i = 0; i < RestPendingConnections::kTurnWorkers; ++i) {
            m_occupying.push_back(ConnectKeptAlive("GET / HTTP/1.1\r\nHost: a\r\n\r\n"));
        }
        ASSERT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == m_occupying.size(); }));
    }

    static void Send(Poco::Net::StreamSocket& client, const std::string& bytes) {
        client.sendBytes(bytes.data(), static_cast<int>(bytes.size()));
    }

    // What the server sends first on `client`, waited for (20 s at most);
    // "" when it closes the connection instead.
    static std::string FirstReply(Poco::Net::StreamSocket& client) {
        client.setReceiveTimeout(Poco::Timespan(20, 0));
        char buffer[256];
        int n = 0;
        try {
            n = client.receiveBytes(buffer, sizeof buffer);
        } catch (const Poco::Exception&) {
            n = 0;
        }
        return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }

    // The answer waiting on `client`, or "" when none is there.
    static std::string Answer(Poco::Net::StreamSocket& client) {
        if (!client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) return {};
        char buffer[256];
        const int n = client.receiveBytes(buffer, sizeof buffer);
        return std::string(buffer, static_cast<std::size_t>(std::max(n, 0)));
    }

    // Clients that each send what their connection takes of `holding`, as
    // many as would hold 16 times the bound, and send it again on a new
    // connection when refused; returns once one of them has been refused:
    // the bound is reached.
    void HoldersReopeningAtTheBound(const std::string& holding) {
        m_holding = holding;
        for (std::size_t i = 0; i * holding.size() < 16 * limits.heldBytes; ++i) {
            m_holders.push_back(Connect());
            SendWhatFits(m_holders.back(), holding);
        }
        m_holdersRefused = 0;
        ASSERT_TRUE(resttest::WaitFor([&] {
            ReopenRefusedHolders();
            return m_holdersRefused > 0;
        }));
    }

    // Sends `request` at once on a new connection beside the holders; ""
    // when it is passed on, otherwise the answer it got.
    std::string SendBesideHolders(const std::string& request) {
        const std::size_t before = DispatchedCount();
        Poco::Net::StreamSocket client = Connect();
        std::thread sender([&] { Send(client, request); });
        std::string answer;
        EXPECT_TRUE(resttest::WaitFor(
            [&] {
                ReopenRefusedHolders();
                answer = Answer(client);
                return DispatchedCount() > before || !answer.empty();
            },
            std::chrono::seconds(20)));
        sender.join();
        // A worker takes it, and is done with its bytes.
        for (const Poco::Net::StreamSocket& dispatched : DispatchedSockets()) {
            if (dispatched.peerAddress() == client.address()) ServeAtOnce(dispatched);
        }
        return answer;
    }

    // A worker takes a connection handed over and is done with its request
    // at once: its memory counts no more.
    void ServeAtOnce(const Poco::Net::StreamSocket& dispatched) {
        pending->TakeHandOver(dispatched);
        pending->Served(dispatched);
    }

    // Sends what the connection takes of `bytes` without waiting.
    static void SendWhatFits(Poco::Net::StreamSocket& client, const std::string& bytes) {
        (void)!send(static_cast<int>(client.impl()->sockfd()), bytes.data(), bytes.size(),
                    MSG_DONTWAIT | MSG_NOSIGNAL);
    }

    // Whether the connection of `client` has been handed to a worker.
    bool WasDispatched(const Poco::Net::StreamSocket& client) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::any_of(m_dispatched.begin(), m_dispatched.end(),
                           [&](const Poco::Net::StreamSocket& dispatched) {
                               return dispatched.peerAddress() == client.address();
                           });
    }

    // The bytes the set held when the connection of `client` was
    // dispatched; none when it was not.
    std::optional<std::size_t> HeldAtDispatchOf(const Poco::Net::StreamSocket& client) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (std::size_t i = 0; i < m_dispatched.size(); ++i) {
            if (m_dispatched[i].peerAddress() == client.address()) return m_heldAtDispatch[i];
        }
        return std::nullopt;
    }

    std::vector<Poco::Net::StreamSocket> DispatchedSockets() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dispatched;
    }

    std::size_t DispatchedCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_dispatched.size();
    }

    // Holds the watch thread in its next hand-over (and any other thread
    // that hands over meanwhile) until Release.
    void HoldNextHandOver() { m_handOvers.Close(); }
    bool WatchHeld() { return m_handOvers.Waiting() > 0; }
    void Release() { m_handOvers.Open(); }
    // Lets the hand-over held now go on, holding the next one.
    void LetOneHandOver() { m_handOvers.Let(1); }

    // Holds the watch in the hand-over of a first request: what arrives
    // meanwhile comes to its next pass. Returns that first client.
    Poco::Net::StreamSocket HoldTheWatchInAHandOver() {
        Poco::Net::StreamSocket first = Connect();
        HoldNextHandOver();
        Send(first, kVersion);
        EXPECT_TRUE(resttest::WaitFor([&] { return WatchHeld(); }));
        return first;
    }

    // The start of a request that ends nowhere.
    static constexpr const char* kPart = "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nX-Part: ";

    // `count` kept-alive connections that have each sent kPart, reported to
    // the watch in that order; `before(i)` runs before the i-th sends.
    std::vector<Poco::Net::StreamSocket> HeldWithPart(int count,
                                                      const std::function<void(int)>& before = {}) {
        std::vector<Poco::Net::StreamSocket> held;
        for (int i = 0; i < count; ++i) {
            held.push_back(ConnectKeptAlive(""));
            if (before) before(i);
            Send(held.back(), kPart);
        }
        return held;
    }

    // From now until `deadline` (or a gathering of 0), each look at the workers'
    // queue waits until `count` looks have begun: threads that look at
    // once all look before any of them goes on.
    void GatherQueueLooks(int count, Clock::time_point deadline) {
        {
            std::lock_guard<std::mutex> lock(m_gatherMutex);
            m_gather = count;
            m_gatherDeadline = deadline;
            m_looks = 0;
        }
        m_gathered.notify_all();
    }
    int QueueLooks() {
        std::lock_guard<std::mutex> lock(m_gatherMutex);
        return m_looks;
    }

    // Holds the next look at the workers' queue, once it has read what the
    // queue holds, until ReleaseQueueLook.
    void HoldNextQueueLook() { m_queueLooks.Close(); }
    bool QueueLookHeld() { return m_queueLooks.Waiting() > 0; }
    void ReleaseQueueLook() { m_queueLooks.Open(); }

    RestPendingConnections::Limits limits{};
    // What the workers' queue holds, as the waiting set is told; one more
    // with each connection dispatched while `dispatchesQueue`.
    std::atomic<int> queued{0};
    std::atomic<bool> dispatchesQueue{false};
    // What the workers' queue does with a connection handed to it.
    enum class QueueAnswer { Takes, Refuses, Throws };
    std::atomic<QueueAnswer> queueAnswer{QueueAnswer::Takes};
    std::unique_ptr<RestPendingConnections> pending;

private:
    void GatherQueueLook() {
        std::unique_lock<std::mutex> lock(m_gatherMutex);
        if (m_gather == 0) return;
        ++m_looks;
        m_gathered.notify_all();
        m_gathered.wait_until(lock, m_gatherDeadline,
                              [this] { return m_gather == 0 || m_looks >= m_gather; });
    }

    void Dispatched(const Poco::Net::StreamSocket& socket) {
        // On the watch thread (or a worker's), without the set's own lock.
        if (dispatchesQueue) ++queued;
        const std::size_t held = pending->HeldBytes();
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_dispatched.push_back(socket);
            m_heldAtDispatch.push_back(held);
        }
        m_handOvers.Pass();
    }

    void ReopenRefusedHolders() {
        for (Poco::Net::StreamSocket& holder : m_holders) {
            if (!Answer(holder).empty()) {
                ++m_holdersRefused;
                holder = Connect();
                SendWhatFits(holder, m_holding);
            }
        }
    }

    Poco::Net::ServerSocket m_listener;
    std::mutex m_connectMutex;  // one connection accepted at a time
    std::vector<Poco::Net::StreamSocket> m_occupying;
    std::string m_holding;
    std::vector<Poco::Net::StreamSocket> m_holders;
    int m_holdersRefused = 0;
    std::mutex m_mutex;
    std::vector<Poco::Net::StreamSocket> m_dispatched;  // guarded by m_mutex
    // The set's bytes held as each was dispatched; guarded by m_mutex.
    std::vector<std::size_t> m_heldAtDispatch;
    std::mutex m_gatherMutex;
    std::condition_variable m_gathered;
    int m_gather = 0;                    // guarded by m_gatherMutex
    int m_looks = 0;                     // guarded by m_gatherMutex
    Clock::time_point m_gatherDeadline;  // guarded by m_gatherMutex
    resttest::CallGate m_handOvers{true};
    resttest::CallGate m_queueLooks{true};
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

TEST_F(PendingSetTest, ConcurrentBytesHeldStayWithinTheBoundAndTheSlowestGiveWay) {
    // Small partial requests held without progress, then large ones sent
    // at once, more than the bound takes beside them: the bound is kept by
    // refusing the requests furthest behind the pace, the small ones that
    // came first and then the oldest large ones, never the newest.
    Start();
    const std::size_t small = 10 * 1000;
    const std::size_t big = 90 * 1000;
    std::vector<Poco::Net::StreamSocket> clients;
    std::vector<std::size_t> sizes;
    for (int i = 0; i < 8; ++i) {
        clients.push_back(Connect());
        sizes.push_back(small);
        Send(clients.back(), PartialRequest(small));
    }
    ASSERT_TRUE(resttest::WaitFor([&] { return pending->HeldBytes() == 8 * small; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const std::size_t fitting = (limits.heldBytes - 8 * small) / big;
    for (std::size_t i = 0; i < fitting + 2; ++i) {
        clients.push_back(Connect());
        sizes.push_back(big);
        Send(clients.back(), PartialRequest(big));
    }
    // Settled once every one is either held whole or refused.
    std::size_t most = 0;
    std::vector<std::string> answers(clients.size());
    const bool settled = resttest::WaitFor(
        [&] {
            const std::size_t held = pending->HeldBytes();
            most = std::max(most, pending->HeldMemory());
            std::size_t kept = 0;
            for (std::size_t i = 0; i < clients.size(); ++i) {
                if (answers[i].empty()) answers[i] = Answer(clients[i]);
                kept += answers[i].empty() ? sizes[i] : 0;
            }
            return held == kept;
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(settled) << pending->HeldBytes() << " bytes held";
    EXPECT_LE(most, limits.heldBytes);
    EXPECT_GT(pending->HeldMemory(), limits.heldBytes - big);
    for (std::size_t i = 0; i < clients.size(); ++i) {
        // The small ones held longest for their bytes; the newest large one
        // came at the speed of the link.
        if (i < 8) {
            EXPECT_EQ(answers[i], kBusy) << i;
        } else if (!answers[i].empty()) {
            EXPECT_EQ(answers[i], kBusy) << i;
        }
    }
    EXPECT_EQ(answers.back(), "");
    EXPECT_EQ(DispatchedCount(), 0u);
}

TEST_F(PendingSetTest, ConcurrentWholeRequestIsPassedOnWhenTheWatchComesLate) {
    // The watch thread is held up past another connection's deadline, while
    // that connection's whole request arrives in time: the connection waits
    // in the set (its deadline running) before the watch is held.
    limits.requestDeadline = std::chrono::milliseconds(300);
    Start();
    Poco::Net::StreamSocket second = Connect();
    ASSERT_TRUE(resttest::WaitFor([&] { return pending->Count() == 1; }));
    HoldNextHandOver();
    Poco::Net::StreamSocket first = Connect();
    Send(first, kVersion);
    ASSERT_TRUE(resttest::WaitFor([&] { return WatchHeld(); }));
    Send(second, kVersion);
    std::this_thread::sleep_for(limits.requestDeadline * 3);
    Release();
    EXPECT_TRUE(
        resttest::WaitFor([&] { return DispatchedCount() == 2; }, std::chrono::seconds(10)));
    EXPECT_EQ(Answer(second), "");
}

// Whether the client's connection has been closed by the other side with
// nothing sent.
bool ClosedQuietly(Poco::Net::StreamSocket& client) {
    if (!client.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) return false;
    char buffer[256];
    try {
        return client.receiveBytes(buffer, sizeof buffer) == 0;
    } catch (const Poco::Exception&) {
        return true;
    }
}

TEST_F(PendingSetTest, ConcurrentEachConnectionExpiresAtItsOwnDeadline) {
    // Connections with different deadlines, one of which moves later: each
    // is timed out once its own deadline has passed, and none before.
    limits.keepAliveIdle = std::chrono::milliseconds(300);
    Start();
    const auto start = Clock::now();
    // A new connection that sends nothing has the request deadline.
    Poco::Net::StreamSocket silent = Connect();
    // A kept-alive connection that sends nothing has the keep-alive time.
    Poco::Net::StreamSocket idle = ConnectKeptAlive("");
    // One that begins a request at once has the request deadline from then.
    Poco::Net::StreamSocket begun = ConnectKeptAlive("");
    Send(begun, "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\n");
    ASSERT_TRUE(resttest::WaitFor([&] { return ClosedQuietly(idle); }));
    // Long past the kept-alive one's first deadline, well within theirs.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (Clock::now() - start < limits.requestDeadline - std::chrono::seconds(1)) {
        EXPECT_EQ(Answer(silent), "");
        EXPECT_EQ(Answer(begun), "");
        EXPECT_EQ(pending->Count(), 2u);
    }
    silent.setReceiveTimeout(Poco::Timespan(20, 0));
    begun.setReceiveTimeout(Poco::Timespan(20, 0));
    for (Poco::Net::StreamSocket* client : {&silent, &begun}) {
        char buffer[256];
        const int n = client->receiveBytes(buffer, sizeof buffer);
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(n, 0))), kTimeout);
    }
    EXPECT_GE(Clock::now() - start, limits.requestDeadline);
}

// A whole request with a body of `body` bytes.
std::string WholeRequest(std::size_t body) {
    return "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
           std::to_string(body) + "\r\n\r\n" + std::string(body, 'a');
}

TEST_F(PendingSetTest, ConcurrentFullSpeedUploadIsPassedOnBesideHoldersOfEverySize) {
    // Clients hold partial requests without progress, more than the bound
    // takes, and reopen at once when refused; then a client sends a whole
    // 64 KiB request at once. Its bytes come at the speed of the link, so
    // the holders give way to it, whatever their sizes.
    struct Case {
        std::string name;
        std::vector<std::size_t> sizes;  // the holders' bytes, in turn
    };
    const std::vector<Case> cases = {
        {"medium", {20 * 1000}},
        {"small", {3 * 1000}},
        {"mixed", {2 * 1000, 20 * 1000, 45 * 1000, 8 * 1000, 60 * 1000}},
        {"larger than the upload", {90 * 1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Start();
        std::vector<Poco::Net::StreamSocket> holders;
        std::vector<std::size_t> sizes;
        std::size_t offered = 0;
        for (std::size_t i = 0; offered < limits.heldBytes * 3 / 2; ++i) {
            sizes.push_back(c.sizes[i % c.sizes.size()]);
            holders.push_back(Connect());
            Send(holders.back(), PartialRequest(sizes.back()));
            offered += sizes.back();
        }
        // The bound is reached and the holders' bytes are all read.
        std::size_t lastHeld = 0;
        for (int stable = 0; stable < 25;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            const std::size_t held = pending->HeldBytes();
            stable = held == lastHeld ? stable + 1 : 0;
            lastHeld = held;
        }
        EXPECT_GT(pending->HeldMemory(), limits.heldBytes - 100 * 1000);

        Poco::Net::StreamSocket upload = Connect();
        const std::string request = WholeRequest(64 * 1024);
        std::thread sender([&] { Send(upload, request); });
        std::size_t most = 0;
        std::string uploadAnswer;
        const bool passed = resttest::WaitFor(
            [&] {
                most = std::max(most, pending->HeldMemory());
                // The refused reopen at once and send again.
                for (std::size_t i = 0; i < holders.size(); ++i) {
                    if (!Answer(holders[i]).empty()) {
                        holders[i] = Connect();
                        Send(holders[i], PartialRequest(sizes[i]));
                    }
                }
                uploadAnswer = Answer(upload);
                return DispatchedCount() == 1 || !uploadAnswer.empty();
            },
            std::chrono::seconds(20));
        sender.join();
        EXPECT_TRUE(passed);
        EXPECT_EQ(DispatchedCount(), 1u);
        EXPECT_EQ(uploadAnswer, "");
        EXPECT_LE(most, limits.heldBytes);
        TearDown();
    }
}

// A chunked request of `chunks` one-byte chunks that never ends: six bytes
// of framing for each byte of body.
std::string EndlessChunkedRequest(std::size_t chunks) {
    std::string request =
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
        "chunked\r\n\r\n";
    for (std::size_t i = 0; i < chunks; ++i) request += "1\r\na\r\n";
    return request;
}

TEST_F(PendingSetTest, ConcurrentSmallRequestPassesOnBesideHoldersThatSendMoreThanAShareAtOnce) {
    // Holders each send far more than the watch reads of a connection at a
    // look, together far more than the bound, and reopen at once when
    // refused: their bytes always wait to be read. A small request sent
    // beside them still finds room: a holder gives way to it, not the
    // request itself.
    limits.heldBytes = 256 * 1024;
    Start();
    HoldersReopeningAtTheBound(EndlessChunkedRequest(25000));
    int refused = 0;
    std::string refusal;
    for (int i = 0; i < 60; ++i) {
        const std::string answer = SendBesideHolders(kVersion);
        if (!answer.empty()) {
            ++refused;
            refusal = answer;
        }
    }
    EXPECT_EQ(refused, 0) << refusal;
    EXPECT_LE(pending->HeldMemory(), limits.heldBytes);
}

TEST_F(PendingSetTest, ConcurrentUploadWhoseBytesAllCameIsReadWholeBeforeOlderRequests) {
    // Hundreds of clients each send 30 KB of a chunked body at once (more
    // than a look reads), then a client sends a whole 64 KiB upload: its
    // bytes all there, the upload is read whole at its first look and goes
    // on, not after the watch has read on every request begun before it.
    limits.heldBytes = 32 * 1024 * 1024;
    Start();
    Poco::Net::StreamSocket first = Connect();
    HoldNextHandOver();
    Send(first, kVersion);
    ASSERT_TRUE(resttest::WaitFor([&] { return WatchHeld(); }));
    const std::string holding = EndlessChunkedRequest(5000);
    std::vector<Poco::Net::StreamSocket> holders;
    for (int i = 0; i < 300; ++i) {
        holders.push_back(Connect());
        SendWhatFits(holders.back(), holding);
    }
    Poco::Net::StreamSocket upload = Connect();
    std::thread sender([&] { Send(upload, WholeRequest(64 * 1024)); });
    // Every byte sent has arrived before the watch goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    Release();
    sender.join();
    ASSERT_TRUE(resttest::WaitFor([&] { return HeldAtDispatchOf(upload).has_value(); }));
    // Read before half the holders' bytes were.
    EXPECT_LT(*HeldAtDispatchOf(upload), 150 * holding.size());
    EXPECT_TRUE(resttest::WaitFor([&] { return pending->HeldBytes() == 300 * holding.size(); }));
}

TEST_F(PendingSetTest,
       ConcurrentFullSpeedUploadIsPassedOnBesideHoldersThatSendMoreThanAShareAtOnce) {
    // Holders each send more than the watch reads of a connection at a look
    // and then nothing, together far more than the bound, and reopen at
    // once when refused, so the watch always has new bytes of many to read
    // in shares. A 64 KiB upload sent at once beside them needs more looks
    // than any of them: it is read on and passed on, not refused for the
    // watch's slowness.
    limits.heldBytes = 256 * 1024;
    // One-byte chunks each: 30 KB and 150 KB of framing.
    const std::vector<std::size_t> holdings = {5000, 25000};
    for (const std::size_t chunks : holdings) {
        SCOPED_TRACE(chunks);
        Start();
        HoldersReopeningAtTheBound(EndlessChunkedRequest(chunks));
        int refused = 0;
        std::string refusal;
        for (int i = 0; i < 5; ++i) {
            const std::string answer = SendBesideHolders(WholeRequest(64 * 1024));
            if (!answer.empty()) {
                ++refused;
                refusal = answer;
            }
        }
        EXPECT_EQ(refused, 0) << refusal;
        TearDown();
    }
}

// A request that holds `bytes` bytes without ending: a padded head of 62 KB
// and one-byte chunks (six bytes each) for the rest, as attackers send.
std::string PaddedChunkHolding(std::size_t bytes) {
    std::string request =
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: "
        "chunked\r\n";
    for (int i = 0; i < 15; ++i) {
        request += "X-Pad" + std::to_string(i) + ": " + std::string(4000, 'a') + "\r\n";
    }
    request += "\r\n";
    while (request.size() + 6 <= bytes) request += "1\r\na\r\n";
    return request;
}

TEST_F(PendingSetTest, ConcurrentMemoryOfHeldAndRefusedRequestsStaysWithinTheBound) {
    // Client after client sends 185 KB of a request at once and keeps its
    // connection open, refused or not, far more than the bound takes: the
    // memory the set takes (what it holds, what the refused leave behind
    // as they linger) stays within the bound, and the bound counts all of
    // it.
    limits.heldBytes = 2 * 1024 * 1024;
    limits.lingerTime = std::chrono::seconds(20);
    Start();
    const std::string holding = PaddedChunkHolding(185 * 1000);
    const std::size_t base = AllocatedBytes();
    std::size_t most = 0;
    std::vector<Poco::Net::StreamSocket> clients;
    std::vector<bool> refused;
    for (int i = 0; i < 40; ++i) {
        clients.push_back(Connect());
        refused.push_back(false);
        SendWhatFits(clients.back(), holding);
        // Each is read whole (held, or refused) before the next.
        const bool settled = resttest::WaitFor([&] {
            most = std::max(most, AllocatedBytes() - std::min(base, AllocatedBytes()));
            std::size_t held = 0;
            for (std::size_t c = 0; c < clients.size(); ++c) {
                if (!refused[c]) refused[c] = !Answer(clients[c]).empty();
                held += refused[c] ? 0 : 1;
            }
            return pending->HeldBytes() >= held * holding.size();
        });
        ASSERT_TRUE(settled) << pending->HeldBytes() << " bytes held";
        EXPECT_LE(pending->HeldMemory(), limits.heldBytes);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    const std::size_t now = AllocatedBytes() - std::min(base, AllocatedBytes());
    most = std::max(most, now);
    const auto kept = std::count(refused.begin(), refused.end(), false);
    EXPECT_LT(kept, 15);
    // The refused, lingering still, hold no memory of their requests; the
    // requests held take what their bytes do.
    EXPECT_LE(pending->HeldMemory(), kept * holding.size() * 11 / 10);
    // The bound, and the connections' own small objects besides (and, at
    // the most, the request whose memory is being grown, copied once).
    const std::size_t objects = clients.size() * 4096;
    EXPECT_LE(now, pending->HeldMemory() + objects) << "bytes allocated now";
    EXPECT_LE(most, limits.heldBytes + holding.size() + objects) << "bytes allocated at most";
}

TEST_F(PendingSetTest, ConcurrentRequestsTheWorkersQueueRefusesKeepNoMemoryWhileTheyLinger) {
    // Whole uploads that the workers' queue has no room for are answered
    // busy and linger with their connections open: their bytes, read
    // already, are given back as they are answered.
    limits.lingerTime = std::chrono::seconds(20);
    Start();
    queueAnswer = QueueAnswer::Refuses;
    const std::string upload = WholeRequest(60 * 1000);
    const std::size_t base = AllocatedBytes();
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < 20; ++i) {
        clients.push_back(Connect());
        Send(clients.back(), upload);
        EXPECT_EQ(FirstReply(clients.back()), kBusy);
    }
    EXPECT_EQ(pending->Count(), clients.size());
    EXPECT_EQ(pending->HeldMemory(), 0u);
    EXPECT_LE(AllocatedBytes() - std::min(base, AllocatedBytes()), clients.size() * 4096);
}

TEST_F(PendingSetTest, ConcurrentRequestsCountFromTheirHandOverUntilTheirWorkerIsDone) {
    // Whole uploads go to workers: their bytes count towards the bound from
    // the hand-over, and still while the workers serve them, so a request
    // beyond the bound is refused meanwhile, and so is a next request that a
    // worker read itself; once the workers are done, they count no more.
    limits.heldBytes = 1024 * 1024;
    Start();
    const std::string upload = WholeRequest(60 * 1000);
    std::vector<Poco::Net::StreamSocket> clients;
    int refused = 0;
    for (int i = 0; i < 30; ++i) {
        clients.push_back(Connect());
        Send(clients.back(), upload);
        std::string answer;
        ASSERT_TRUE(resttest::WaitFor([&] {
            answer = Answer(clients.back());
            return DispatchedCount() + refused == clients.size() || !answer.empty();
        }));
        if (!answer.empty()) {
            EXPECT_EQ(answer, kBusy);
            ++refused;
        }
        EXPECT_LE(pending->HeldMemory(), limits.heldBytes);
    }
    const std::size_t handedOver = DispatchedCount();
    EXPECT_GE(pending->HeldMemory(), handedOver * upload.size());
    EXPECT_GT(refused, 0);
    const std::vector<Poco::Net::StreamSocket> served = DispatchedSockets();
    for (const Poco::Net::StreamSocket& dispatched : served) pending->TakeHandOver(dispatched);
    EXPECT_GE(pending->HeldMemory(), handedOver * upload.size());
    Poco::Net::StreamSocket late = Connect();
    Send(late, upload);
    EXPECT_EQ(FirstReply(late), kBusy);
    EXPECT_FALSE(pending->Serving(served.front(), limits.heldBytes));
    for (const Poco::Net::StreamSocket& dispatched : served) pending->Served(dispatched);
    EXPECT_EQ(pending->HeldMemory(), 0u);
    Poco::Net::StreamSocket next = Connect();
    Send(next, upload);
    EXPECT_TRUE(resttest::WaitFor([&] { return WasDispatched(next); }));
}

TEST_F(PendingSetTest, ConcurrentRequestsArePassedOnWhileMemoryIsGivenBack) {
    // Giving freed memory back to the system may take a second on a
    // fragmented heap (held here): the watch goes on reading and passing
    // on requests meanwhile, so no request waits for it.
    auto giveBack = std::make_shared<resttest::CallGate>();
    const resttest::GateOpenedAtEnd openAtEnd{giveBack};
    limits.giveBack = [giveBack] { giveBack->Pass(); };
    Start();
    // The memory held rises far and falls back: memory is to be given back.
    const std::string upload = WholeRequest(60 * 1000);
    std::vector<Poco::Net::StreamSocket> clients;
    for (int i = 0; i < 6; ++i) {
        clients.push_back(Connect());
        Send(clients.back(), upload);
        ASSERT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == clients.size(); }));
    }
    for (const Poco::Net::StreamSocket& dispatched : DispatchedSockets()) ServeAtOnce(dispatched);
    ASSERT_TRUE(resttest::WaitFor([&] { return giveBack->Waiting() == 1; }));

    Poco::Net::StreamSocket next = Connect();
    Send(next, kVersion);
    EXPECT_TRUE(resttest::WaitFor([&] { return WasDispatched(next); }, std::chrono::seconds(10)));
    EXPECT_EQ(giveBack->Waiting(), 1);
}

TEST_F(PendingSetTest, ConcurrentUploadAtAnyHonestPaceIsPassedOnBesideBurstsThatStall) {
    // Attackers open a connection every 10 ms, send 185 KB of a request at
    // once and then nothing, far more than the bound takes. 60 KB uploads
    // sent at 0.5, 1 and 2 MB/s and at once beside them are passed on: a
    // burst earns no time past its end, so the attackers that stopped give
    // way before an upload that is still sending.
    limits.heldBytes = 4 * 1024 * 1024;
    Start();
    std::atomic<bool> attacking{true};
    std::thread attack([&] {
        const std::string burst = PaddedChunkHolding(185 * 1000);
        std::vector<Poco::Net::StreamSocket> attackers;
        while (attacking) {
            // The refused go; the others stay open.
            attackers.erase(std::remove_if(attackers.begin(), attackers.end(),
                                           [](Poco::Net::StreamSocket& attacker) {
                                               return !Answer(attacker).empty();
                                           }),
                            attackers.end());
            attackers.push_back(Connect());
            SendWhatFits(attackers.back(), burst);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    ASSERT_TRUE(
        resttest::WaitFor([&] { return pending->HeldMemory() > limits.heldBytes - 400 * 1000; }));
    const std::string upload = WholeRequest(60 * 1000);
    constexpr std::size_t kPiece = 5000;
    // Bytes a second; 0 for all at once.
    for (const double pace : {0.5e6, 1e6, 2e6, 0.0}) {
        for (int attempt = 0; attempt < 3; ++attempt) {
            SCOPED_TRACE((pace > 0 ? std::to_string(static_cast<int>(pace / 1000)) + " kB/s"
                                   : std::string("at once")) +
                         ", upload " + std::to_string(attempt));
            Poco::Net::StreamSocket client = Connect();
            const auto start = Clock::now();
            std::thread sender([&] {
                for (std::size_t sent = 0; sent < upload.size(); sent += kPiece) {
                    if (pace > 0) {
                        std::this_thread::sleep_until(
                            start + std::chrono::microseconds(
                                        static_cast<std::int64_t>(sent / pace * 1e6)));
                    }
                    Send(client, upload.substr(sent, kPiece));
                }
            });
            std::string answer;
            const bool settled = resttest::WaitFor([&] {
                answer = Answer(client);
                return WasDispatched(client) || !answer.empty();
            });
            sender.join();
            EXPECT_TRUE(settled);
            EXPECT_EQ(answer, "");
            // A worker takes it, and is done with its bytes.
            for (const Poco::Net::StreamSocket& dispatched : DispatchedSockets()) {
                if (dispatched.peerAddress() == client.address()) ServeAtOnce(dispatched);
            }
        }
    }
    attacking = false;
    attack.join();
}

TEST_F(PendingSetTest, ConcurrentRequestCutShortByTheClientsEndTakesNoWorker) {
    // The client ends its side within a request: a head cut short is
    // answered as malformed, and a body cut short or blank lines get no
    // answer, as a worker would, but here, without a worker.
    struct Case {
        std::string name;
        std::string bytes;
        std::string answer;
    };
    const std::vector<Case> cases = {
        {"head cut short", "GET /ZAVapi/GetVersionInfo HTTP/1.1\r\nHos", kMalformed},
        {"request line cut short", "GE", kMalformed},
        {"body cut short",
         "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: a\r\nContent-Length: 100\r\n\r\n{\"a\"", ""},
        {"blank lines", "\r\n\r\n", ""},
    };
    Start();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Poco::Net::StreamSocket client = Connect();
        Send(client, c.bytes);
        client.shutdownSend();
        client.setReceiveTimeout(Poco::Timespan(20, 0));
        std::string answer;
        char buffer[256];
        for (int n = 1; n > 0;) {
            try {
                n = client.receiveBytes(buffer, sizeof buffer);
            } catch (const Poco::Exception&) {
                n = 0;
            }
            answer.append(buffer, static_cast<std::size_t>(std::max(n, 0)));
        }
        EXPECT_EQ(answer, c.answer);
        EXPECT_EQ(DispatchedCount(), 0u);
    }
}

TEST_F(PendingSetTest, ConcurrentTurnsCountTowardsTheBoundAndGiveWayOldestFirst) {
    // Connections back after their turn, with whole requests, while every
    // turn worker is busy: their bytes are held like any others, and the
    // bound is kept by refusing the turn that has waited longest rather
    // than the newest request.
    Start();
    OccupyTurnWorkers();
    const std::string request = WholeRequest(60 * 1000);
    std::vector<Poco::Net::StreamSocket> turns;
    const std::size_t count = limits.heldBytes / request.size() + 1;
    for (std::size_t i = 0; i < count; ++i) {
        turns.push_back(ConnectKeptAlive(request));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_LE(pending->HeldMemory(), limits.heldBytes);
    EXPECT_GE(pending->HeldBytes(), (count - 1) * request.size());
    EXPECT_TRUE(resttest::WaitFor(
        [&] { return turns.front().poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ); },
        std::chrono::seconds(5)));
    EXPECT_EQ(Answer(turns.front()), kBusy);
    EXPECT_EQ(Answer(turns.back()), "");
    EXPECT_EQ(DispatchedCount(), std::size_t{RestPendingConnections::kTurnWorkers});
}

TEST_F(PendingSetTest, ConcurrentTurnGoesOnBesideConnectionsServedForTheirFirstRequests) {
    // Connections that workers serve for their first requests (never-reading
    // clients' first batches, event streams) do not hold back a connection
    // back after its turn: only turns count towards the turns served at once.
    Start();
    std::vector<Poco::Net::StreamSocket> first;
    for (int i = 0; i < 100; ++i) {
        first.push_back(Connect());
        Send(first.back(), kVersion);
    }
    ASSERT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == first.size(); }));
    Poco::Net::StreamSocket turn = ConnectKeptAlive(kVersion);
    EXPECT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == first.size() + 1; }));
    EXPECT_EQ(Answer(turn), "");
}

TEST_F(PendingSetTest, ConcurrentNewConnectionIsReadBeforeTheReportsOfThoseHeld) {
    // Hundreds of held connections receive part of a request while the
    // watch is held up, and then a new client sends a whole request: the
    // watch reads the new connection's request as it takes the connection
    // on, not behind the reports of every connection held already, so a
    // burst on the others does not hold up a new client.
    Start();
    Poco::Net::StreamSocket first = HoldTheWatchInAHandOver();
    const std::string part = kPart;
    std::vector<Poco::Net::StreamSocket> held = HeldWithPart(300);
    Poco::Net::StreamSocket fresh = Connect();
    Send(fresh, kVersion);
    // Every byte sent has arrived before the watch goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Release();
    ASSERT_TRUE(resttest::WaitFor([&] { return HeldAtDispatchOf(fresh).has_value(); }));
    // Read before the first report's share of the held connections.
    EXPECT_LT(*HeldAtDispatchOf(fresh), 100 * part.size());
    EXPECT_TRUE(resttest::WaitFor([&] { return pending->HeldBytes() == 300 * part.size(); }));
}

TEST_F(PendingSetTest, ConcurrentConnectionAcceptedDuringAPassIsReadBeforeThePassEnds) {
    // A pass of the watch reads hundreds of connections' reports; a new
    // client whose connection is accepted while the pass is under way has
    // its request read at the pass's next look, not once the pass is over:
    // the others' reports do not hold it up.
    Start();
    Poco::Net::StreamSocket waiting = Connect();
    ASSERT_TRUE(resttest::WaitFor([&] { return pending->Count() == 1; }));
    Poco::Net::StreamSocket first = HoldTheWatchInAHandOver();
    // The next pass's reports: part of a request on 100 held connections,
    // a whole one on `waiting` (held in its hand-over), then 100 more parts.
    const std::string part = kPart;
    std::vector<Poco::Net::StreamSocket> held = HeldWithPart(200, [&](int i) {
        if (i == 100) Send(waiting, kVersion);
    });
    // Every byte sent has arrived before the watch goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    LetOneHandOver();
    ASSERT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == 2 && WatchHeld(); }));
    ASSERT_TRUE(WasDispatched(waiting));
    Poco::Net::StreamSocket fresh = Connect();
    Send(fresh, kVersion);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    Release();
    ASSERT_TRUE(resttest::WaitFor([&] { return HeldAtDispatchOf(fresh).has_value(); }));
    // Read right after the look at `waiting`: the held connections reported
    // after it were not read yet.
    EXPECT_LE(*HeldAtDispatchOf(fresh), 101 * part.size());
    EXPECT_TRUE(resttest::WaitFor([&] { return pending->HeldBytes() == 200 * part.size(); }));
}

TEST_F(PendingSetTest, ConcurrentKeptAliveRequestTakesATurnBehindFirstRequests) {
    // A kept-alive connection's next request that arrives here whole is a
    // turn, like a connection a worker gives back: while as many turns are
    // served as may be, it waits and a new connection's first request goes
    // on; it goes on once a turn ends. So a flood of requests on connections
    // kept alive cannot take the workers' queue from new clients.
    Start();
    OccupyTurnWorkers();
    const std::size_t occupied = RestPendingConnections::kTurnWorkers;
    Poco::Net::StreamSocket keptAlive = ConnectKeptAlive("");
    Send(keptAlive, kVersion);
    Poco::Net::StreamSocket first = Connect();
    Send(first, kVersion);
    EXPECT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == occupied + 1; }));
    EXPECT_TRUE(WasDispatched(first));
    // Far longer than a turn waits for requests that have just arrived.
    std::this_thread::sleep_for(RestPendingConnections::kTurnWait * 20);
    EXPECT_FALSE(WasDispatched(keptAlive));
    pending->NextTurn(true);
    EXPECT_TRUE(resttest::WaitFor([&] { return WasDispatched(keptAlive); }));
    EXPECT_EQ(Answer(keptAlive), "");
}

TEST_F(PendingSetTest, ConcurrentTurnsTakeNoMoreThanTheirShareOfTheWorkersQueue) {
    // The workers' queue holds the turns' share: a connection back for
    // another turn waits, while a request that has just arrived on another
    // connection is passed on at once; the turn goes on once the queue has
    // room for it again.
    limits.turnsQueued = [] { return 4; };
    Start();
    Poco::Net::StreamSocket first = FillTurnsShareOfTheQueue(4);
    Poco::Net::StreamSocket turn = ConnectKeptAlive(kVersion);
    Poco::Net::StreamSocket other = Connect();
    Send(other, kVersion);
    EXPECT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == 2; }));
    // Far longer than a turn waits for requests that have just arrived.
    std::this_thread::sleep_for(RestPendingConnections::kTurnWait * 20);
    EXPECT_EQ(DispatchedCount(), 2u);
    queued = 3;
    EXPECT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == 3; }));
    EXPECT_EQ(Answer(turn), "");
}

TEST_F(PendingSetTest, ConcurrentPassersOfTurnsKeepTheTurnsBoundsTogether) {
    // Turns wait; room for one more is made, a turn's end or a place in the
    // workers' queue, and the watch and seven workers pass turns on at
    // once, all looking at the workers' queue before any goes on: one turn
    // goes on, not one for each thread that found room.
    limits.turnsQueued = [] { return 4; };
    for (const bool turnEnds : {true, false}) {
        SCOPED_TRACE(turnEnds ? "a turn ends" : "the queue takes one more turn");
        Start();
        if (turnEnds) {
            OccupyTurnWorkers();
        } else {
            // A connection on its way to a worker: the queue is looked at.
            FillTurnsShareOfTheQueue(4);
            dispatchesQueue = true;
        }
        std::vector<Poco::Net::StreamSocket> turns;
        for (int i = 0; i < 20; ++i) turns.push_back(ConnectKeptAlive(kVersion));
        // Far longer than a turn waits for requests that have just arrived.
        std::this_thread::sleep_for(RestPendingConnections::kTurnWait * 5);
        const std::size_t before = DispatchedCount();
        const Clock::time_point gatherEnd = Clock::now() + std::chrono::milliseconds(500);
        GatherQueueLooks(8, gatherEnd);
        std::vector<std::thread> passers;
        if (turnEnds) {
            passers.emplace_back([&] { pending->NextTurn(true); });
        } else {
            queued = 3;  // the watch finds it at its next pass
        }
        ASSERT_TRUE(resttest::WaitFor([&] { return QueueLooks() > 0; }));
        while (passers.size() < 8) passers.emplace_back([&] { pending->NextTurn(false); });
        for (std::thread& passer : passers) passer.join();
        // A passer that found another passing left the look to it, which
        // may still wait in its look at the queue until the gathering ends.
        std::this_thread::sleep_until(gatherEnd + std::chrono::milliseconds(200));
        EXPECT_EQ(DispatchedCount(), before + 1);
        TearDown();
        queued = 0;
        dispatchesQueue = false;
    }
}

TEST_F(PendingSetTest, ConcurrentWorkerAskingForAPassNeverWaitsForTheThreadPassing) {
    // Every worker that lets go of a connection asks for turns to be passed
    // on. While the watch passes them (here held in its look at the workers'
    // queue), a worker's ask returns at once rather than queue behind it:
    // hundreds of workers waiting on one another serve nothing. The watch
    // looks again for the ask it missed and passes one turn for the room
    // made, not one per ask.
    limits.turnsQueued = [] { return 4; };
    Start();
    Poco::Net::StreamSocket first = FillTurnsShareOfTheQueue(4);
    dispatchesQueue = true;
    std::vector<Poco::Net::StreamSocket> turns;
    for (int i = 0; i < 3; ++i) turns.push_back(ConnectKeptAlive(kVersion));
    // Far longer than a turn waits for requests that have just arrived.
    std::this_thread::sleep_for(RestPendingConnections::kTurnWait * 5);
    const std::size_t before = DispatchedCount();
    GatherQueueLooks(2, Clock::now() + std::chrono::seconds(60));
    queued = 3;
    ASSERT_TRUE(resttest::WaitFor([&] { return QueueLooks() == 1; }));
    std::atomic<bool> asked{false};
    std::thread worker([&] {
        pending->NextTurn(false);
        asked = true;
    });
    const bool returned =
        resttest::WaitFor([&] { return asked.load(); }, std::chrono::milliseconds(5000));
    EXPECT_TRUE(returned) << "the ask waited for the watch's pass";
    EXPECT_EQ(QueueLooks(), 1);
    GatherQueueLooks(0, Clock::now());
    worker.join();
    EXPECT_TRUE(resttest::WaitFor([&] { return DispatchedCount() == before + 1; }));
    std::this_thread::sleep_for(RestPendingConnections::kTurnWait * 5);
    EXPECT_EQ(DispatchedCount(), before + 1);
}

TEST_F(PendingSetTest, ConcurrentTurnsThatNoWorkerTakesLeaveTheirPlaceAmongThoseServed) {
    // More turns than are served at once are handed over and not taken:
    // the workers' queue refuses them (they get the busy answer) or cannot
    // take them (they close). None of them is served, so the next turn
    // still goes on at once.
    for (const QueueAnswer answer : {QueueAnswer::Refuses, QueueAnswer::Throws}) {
        SCOPED_TRACE(answer == QueueAnswer::Refuses ? "refused" : "not taken");
        Start();
        queueAnswer = answer;
        for (int i = 0; i < RestPendingConnections::kTurnWorkers + 4; ++i) {
            Poco::Net::StreamSocket turn = ConnectKeptAlive(kVersion);
            ASSERT_EQ(FirstReply(turn), answer == QueueAnswer::Refuses ? kBusy : "");
        }
        queueAnswer = QueueAnswer::Takes;
        Poco::Net::StreamSocket next = ConnectKeptAlive(kVersion);
        std::string nextAnswer;
        EXPECT_TRUE(resttest::WaitFor([&] {
            nextAnswer = Answer(next);
            return DispatchedCount() == 1 || !nextAnswer.empty();
        }));
        EXPECT_EQ(DispatchedCount(), 1u);
        EXPECT_EQ(nextAnswer, "");
        TearDown();
    }
}

TEST_F(PendingSetTest, ConcurrentTurnThatFindsNoWorkerIsAnsweredBusyAtItsDeadline) {
    // Every turn worker stays busy: a connection back after its turn with a
    // whole request gets the busy answer once the request deadline has
    // passed, instead of waiting as long as the workers are held.
    limits.requestDeadline = std::chrono::milliseconds(300);
    Start();
    OccupyTurnWorkers();
    const auto start = Clock::now();
    Poco::Net::StreamSocket turn = ConnectKeptAlive(kVersion);
    EXPECT_EQ(FirstReply(turn), kBusy);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    EXPECT_EQ(pending->HeldBytes(), 0u);
    EXPECT_EQ(DispatchedCount(), std::size_t{RestPendingConnections::kTurnWorkers});
}

TEST_F(PendingSetTest, ConcurrentPassAskedWhileThePasserReadsAFullQueueIsNotLost) {
    // The watch is held in a hand-over, and a worker that passes turns on
    // is held in its look at the workers' queue, which has read "full".
    // Room is made meanwhile and another worker asks for a pass, which it
    // leaves to the one passing: that one looks again once its look has
    // ended and passes the turn on, without the watch.
    limits.turnsQueued = [] { return 4; };
    Start();
    Poco::Net::StreamSocket first = FillTurnsShareOfTheQueue(4);
    Poco::Net::StreamSocket turn = ConnectKeptAlive(kVersion);
    // Far longer than a turn waits for requests that have just arrived.
    std::this_thread::sleep_for(RestPendingConnections::kTurnWait * 5);
    HoldNextHandOver();
    Poco::Net::StreamSocket other = Connect();
    Send(other, kVersion);
    ASSERT_TRUE(resttest::WaitFor([&] { return WatchHeld(); }));
    const std::size_t before = DispatchedCount();
    HoldNextQueueLook();
    std::thread passer([&] { pending->NextTurn(false); });
    ASSERT_TRUE(resttest::WaitFor([&] { return QueueLookHeld(); }));
    queued = 3;
    std::thread asker([&] { pending->NextTurn(false); });
    asker.join();
    ReleaseQueueLook();
    EXPECT_TRUE(resttest::WaitFor([&] { return WasDispatched(turn); }, std::chrono::seconds(5)));
    EXPECT_EQ(DispatchedCount(), before + 1);
    Release();
    passer.join();
}

TEST_F(PendingSetTest, ConcurrentTurnThatComesWhileTheWatchSleepsGoesOnAtTheTurnsTick) {
    // The watch sleeps long while nothing is due. A worker gives a
    // connection back for its turn while a request waits for a worker, so
    // the turn waits kTurnWait and then needs a look: the watch wakes as the
    // turn comes and passes it on at the turns' tick, not after its sleep.
    limits.idleTick = std::chrono::seconds(60);
    Start();
    Poco::Net::StreamSocket first = FillTurnsShareOfTheQueue(1);
    // Settled into its sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    Poco::Net::StreamSocket turn = ConnectKeptAlive(kVersion);
    EXPECT_TRUE(resttest::WaitFor([&] { return WasDispatched(turn); }, std::chrono::seconds(20)));
}

TEST_F(PendingSetTest, ConcurrentMemoryCountedComesBackToNothingAfterRandomTraffic) {
    // Clients connect and leave, leave within a request's body, finish
    // their requests, send heads that are refused, or come back for a
    // turn; the workers' queue takes, refuses or cannot take what it is
    // handed, and workers serve what they took. Once every client has gone,
    // nothing is counted: every way out gives back what its request counted.
    limits.lingerTime = std::chrono::milliseconds(200);
    Start();
    std::mt19937 random(75);
    std::vector<Poco::Net::StreamSocket> open;
    std::size_t workedOn = 0;
    const auto serveHandedOver = [&] {
        const std::vector<Poco::Net::StreamSocket> dispatched = DispatchedSockets();
        for (; workedOn < dispatched.size(); ++workedOn) {
            const bool turn = pending->TakeHandOver(dispatched[workedOn]);
            pending->Served(dispatched[workedOn]);
            pending->NextTurn(turn);
        }
    };
    const std::string refusedHead =
        "POST /ZAVapi/SetExposure HTTP/1.1\r\nHost: a\r\nContent-Length: 999999999\r\n\r\n";
    for (int i = 0; i < 300; ++i) {
        queueAnswer = static_cast<QueueAnswer>(random() % 3);
        const std::string request = WholeRequest(100 + random() % 5000);
        // Within the body: a client that leaves there gets no answer.
        const std::size_t part = request.size() - 1 - random() % 100;
        switch (random() % 6) {
            case 0:
                Connect();
                break;
            case 1: {
                Poco::Net::StreamSocket client = Connect();
                Send(client, request.substr(0, part));
                std::this_thread::sleep_for(std::chrono::milliseconds(random() % 3));
                break;
            }
            case 2:
                open.push_back(Connect());
                Send(open.back(), request.substr(0, part));
                Send(open.back(), request.substr(part));
                break;
            case 3:
                open.push_back(Connect());
                Send(open.back(), refusedHead);
                break;
            case 4:
                open.push_back(ConnectKeptAlive(request));
                break;
            default:
                ConnectKeptAlive(request.substr(0, part));
                break;
        }
        serveHandedOver();
    }
    open.clear();
    EXPECT_TRUE(resttest::WaitFor([&] {
        serveHandedOver();
        return pending->Count() == 0 && pending->HeldMemory() == 0;
    })) << pending->Count()
        << " connections held, " << pending->HeldMemory() << " bytes counted";
}

}  // namespace
