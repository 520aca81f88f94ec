#include "remote/rest/DoroRestServer.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"
#include "remote/rest/MallocArenas.h"
#include "rest/FakeTrackerInterface.h"
#include "rest/RestServerFixture.h"
#include "rest/RestTestClient.h"

namespace {

using Norvek::DoroRestServer;

std::string ConstructionError(const std::string& address, const std::string& port) {
    auto tracker = std::make_shared<resttest::FakeTrackerInterface>();
    try {
        DoroRestServer server(address, port, "ZAVapi", tracker, 3000);
    } catch (const Norvek::HttpException& e) {
        return std::string(e.where()) + ": " + e.what();
    }
    return "no error";
}

TEST(DoroRestServerTest, ServesRequestsAfterStartWithTheDefaultStreamLimit) {
    auto tracker = std::make_shared<resttest::FakeTrackerInterface>();
    for (int unused : {0, 3000}) {
        DoroRestServer server("127.0.0.1", "0", "ZAVapi", tracker, unused);
        EXPECT_NE(server.Port(), 0);
        EXPECT_EQ(server.Streams().MaxStreamCount(), 14);
        // Workers for every stream and for the clients of plain requests.
        EXPECT_EQ(server.MaxThreads(), 14 + DoroRestServer::kRequestWorkers);
        server.start();
        const resttest::Reply reply = resttest::Get(server.Port(), "/ZAVapi/GetVersionInfo");
        EXPECT_EQ(reply.status, 200);
        server.stop();
    }
}

// A client socket connecting without waiting; -1 when none could be made.
int ConnectWithoutWaiting(unsigned short port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 &&
        errno != EINPROGRESS) {
        close(fd);
        return -1;
    }
    return fd;
}

TEST(DoroRestServerTest, BurstOfTwoThousandConnectionsWaitsWholeForTheServerToAccept) {
    // Two thousand clients connecting at once (nothing is accepted before
    // start) all get their connection: none is dropped for want of room in
    // the listening socket's queue, which would cost it a second or more.
    constexpr int kBurst = 2000;
    int systemCap = 0;
    std::ifstream("/proc/sys/net/core/somaxconn") >> systemCap;
    if (systemCap < kBurst) GTEST_SKIP() << "net.core.somaxconn is " << systemCap;
    auto tracker = std::make_shared<resttest::FakeTrackerInterface>();
    const DoroRestServer server("127.0.0.1", "0", "ZAVapi", tracker);
    std::vector<pollfd> clients;
    for (int i = 0; i < kBurst; ++i) {
        const int fd = ConnectWithoutWaiting(server.Port());
        ASSERT_GE(fd, 0) << "client " << i;
        clients.push_back(pollfd{fd, POLLOUT, 0});
    }
    // A connection the queue took is writable at once; one whose opening
    // the system dropped stays unconnected until a retry finds room, which
    // never comes while nothing is accepted.
    int connected = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (connected < kBurst && std::chrono::steady_clock::now() < deadline) {
        poll(clients.data(), clients.size(), 100);
        connected = 0;
        for (pollfd& client : clients) {
            int error = 0;
            socklen_t length = sizeof error;
            getsockopt(client.fd, SOL_SOCKET, SO_ERROR, &error, &length);
            if ((client.revents & POLLOUT) != 0 && error == 0) ++connected;
        }
    }
    EXPECT_EQ(connected, kBurst);
    for (const pollfd& client : clients) close(client.fd);
}

// Any program or application that runs a REST server gets the bound on
// malloc arenas that keeps image streams' memory flat, not only zav-rest.
TEST(DoroRestServerTest, MakingTheServerBoundsTheMallocArenas) {
#if !defined(__GLIBC__)
    GTEST_SKIP() << "not glibc";
#endif
    if (std::getenv("MALLOC_ARENA_MAX") != nullptr || std::getenv("GLIBC_TUNABLES") != nullptr)
        GTEST_SKIP() << "the environment chooses the arenas";
    auto tracker = std::make_shared<resttest::FakeTrackerInterface>();
    const DoroRestServer server("127.0.0.1", "0", "ZAVapi", tracker);
    EXPECT_EQ(Norvek::MallocArenaBound(), Norvek::kMallocArenas);
}

TEST(DoroRestServerTest, AddressErrorsBecomeHttpExceptions) {
    EXPECT_EQ(ConstructionError("127.0.0.1", "no-such-service"),
              "DoroRestServer(982): Invalid address configuration.");
    EXPECT_EQ(ConstructionError("127.0.0.1", "70000"),
              "DoroRestServer(982): Invalid address configuration.");
    // 192.0.2.1 is a documentation address that no interface here has.
    EXPECT_EQ(ConstructionError("192.0.2.1", "0"),
              "DoroRestServer(982): Invalid address configuration.");
    EXPECT_EQ(ConstructionError("no-such-host.invalid", "7278"),
              "DoroRestServer(977): Host not found.");
}

TEST(DoroRestServerTest, APortThatAnotherServerHoldsIsRefused) {
    // The other server shares its port with anyone who asks; ours must not.
    Poco::Net::ServerSocket other;
    other.bind(Poco::Net::SocketAddress("127.0.0.1", 0), true, true);
    other.listen();
    EXPECT_EQ(ConstructionError("127.0.0.1", std::to_string(other.address().port())),
              "DoroRestServer(982): Invalid address configuration.");

    auto tracker = std::make_shared<resttest::FakeTrackerInterface>();
    DoroRestServer first("127.0.0.1", "0", "ZAVapi", tracker);
    EXPECT_EQ(ConstructionError("127.0.0.1", std::to_string(first.Port())),
              "DoroRestServer(982): Invalid address configuration.");
}

class WorkerTest : public resttest::RestServerTest {
protected:
    // The status of a GET of `path`; 0 when no answer came in time.
    int Status(const std::string& path) {
        try {
            return resttest::Get(port, path).status;
        } catch (const std::exception&) {
            return 0;
        }
    }
};

TEST_F(WorkerTest, ConcurrentWorkersRetireOnceIdleForTheIdleTime) {
    // The shipped idle time is a minute; the test's is a second.
    EXPECT_EQ(DoroRestServer::kWorkerIdleTime, std::chrono::seconds(60));
    server = std::make_unique<DoroRestServer>("127.0.0.1", "0", "ZAVapi", tracker);
    server->SetWorkerIdleTime(std::chrono::seconds(1));
    server->start();
    port = server->Port();
    // Each open stream keeps a worker of its own.
    const int streams = 8;
    {
        std::vector<std::unique_ptr<resttest::EventStream>> open;
        for (int i = 0; i < streams; ++i) {
            open.push_back(
                std::make_unique<resttest::EventStream>(port, "/ZAVapi/StartTrackerDataStream"));
            EXPECT_EQ(open.back()->Status(), 200);
        }
        EXPECT_GE(server->Workers(), streams);
        EXPECT_EQ(resttest::Post(port, "/ZAVapi/CloseStreams").status, 200);
        for (auto& stream : open) EXPECT_TRUE(stream->WaitForEnd());
    }
    // No request follows: the idle workers retire all the same, down to the
    // two kept.
    EXPECT_TRUE(WaitFor([&] { return server->Workers() <= 2; })) << server->Workers();
    EXPECT_EQ(resttest::Get(port, "/ZAVapi/GetVersionInfo").status, 200);
}

// A worker thread's end, held while its gate is closed: what a thread has
// made for itself goes at its end, after the pool has let it go.
struct HeldAtThreadEnd {
    std::shared_ptr<resttest::CallGate> gate;
    ~HeldAtThreadEnd() { gate->Pass(); }
};

TEST_F(WorkerTest, ConcurrentWorkersTakingLongToEndHoldBackNoRequest) {
    // The workers made for a burst retire once idle, and their threads take
    // long to end, as hundreds of them do at once on busy processors (held
    // here at their end). Requests that come meanwhile and need workers of
    // their own are served all the same: no hand-over waits for a retiring
    // thread to end.
    server = std::make_unique<DoroRestServer>("127.0.0.1", "0", "ZAVapi", tracker);
    server->SetWorkerIdleTime(std::chrono::seconds(1));
    server->start();
    port = server->Port();
    auto calls = std::make_shared<resttest::CallGate>();
    auto ends = std::make_shared<resttest::CallGate>();
    const resttest::GateOpenedAtEnd openCalls{calls};
    const resttest::GateOpenedAtEnd openEnds{ends};
    tracker->failure = [calls, ends] {
        thread_local const HeldAtThreadEnd held{ends};
        calls->Pass();
    };
    const auto requests = [&](int count) {
        std::vector<std::thread> clients;
        for (int i = 0; i < count; ++i) {
            clients.emplace_back([&] { EXPECT_EQ(Status("/ZAVapi/GetFramerate"), 200); });
        }
        return clients;
    };
    std::vector<std::thread> burst = requests(6);
    ASSERT_TRUE(WaitFor([&] { return calls->Waiting() == 6; }));
    calls->Let(6);
    for (std::thread& client : burst) client.join();
    // A retiring worker is held at its end.
    ASSERT_TRUE(WaitFor([&] { return ends->Waiting() > 0; }));
    std::vector<std::thread> next = requests(3);
    EXPECT_TRUE(WaitFor([&] { return calls->Waiting() == 3; }, std::chrono::seconds(20)))
        << calls->Waiting() << " of 3 requests served";
    EXPECT_EQ(Status("/ZAVapi/GetVersionInfo"), 200);
    calls->Open();
    for (std::thread& client : next) client.join();
    ends->Open();
}

}  // namespace
