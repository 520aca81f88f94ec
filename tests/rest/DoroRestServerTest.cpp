#include "remote/rest/DoroRestServer.h"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"
#include "remote/rest/MallocArenas.h"
#include "rest/FakeTrackerInterface.h"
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

}  // namespace
