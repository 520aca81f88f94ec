#include "remote/rest/DoroRestServer.h"

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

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

using WorkerTest = resttest::RestServerTest;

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

}  // namespace
