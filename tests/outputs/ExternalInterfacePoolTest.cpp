// The connected word over the real tracker pool: the pool takes a lost unit
// out before it reports it, so the word drops only with the last unit.

#include <gtest/gtest.h>

#include <memory>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "outputs/ExternalInterface.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/FakeUnits.h"

namespace {

using zavtest::FakeUnits;
using zavtest::TestPool;
using zavtest::WaitUntil;

constexpr int kCapabilitiesQuery = 58;
constexpr int kFramerateQuery = 57;

TEST(ExternalInterfacePoolTest, ConnectedWordDropsWithTheLastUnit) {
    zavtest::BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);

    FakeUnits units;  // outlives the pool's units
    auto pool = std::make_unique<TestPool>(units.Factory(), zavtest::FastConnect());
    ExternalInterface listener([&] { return pool->GetNumUnits(); },
                               ExternalInterface::FrameSinks());
    for (const char* address : {"a", "b"}) {
        auto& server = units.Serve(address);
        server.ScriptAlways(kCapabilitiesQuery, FakeUnits::Capabilities(2));
        server.ScriptAlways(kFramerateQuery, FakeUnits::Framerate(60.0));
    }
    // The first unit as start-up connects it (the word set directly), the
    // second as a later connection reports it.
    int error = 0;
    ASSERT_EQ(pool->ConnectWithId("a", nullptr, &error, 1), 1u);
    ASSERT_TRUE(SetTrackerConnectedFlag(1));
    ASSERT_EQ(pool->ConnectWithId("b", nullptr, &error, 2), 2u);
    listener.OnUnitConnected(2);
    EXPECT_EQ(br_connected_word(block), 1);
    // Registered after the listener, so it hears each event after it.
    zavtest::RecordingClientListener events;
    pool->AddListener(&listener);
    pool->AddListener(&events);
    pool->Start();

    testing::internal::CaptureStdout();
    units.Server("a").PlayDead();
    ASSERT_TRUE(WaitUntil([&] { return !events.LinesStartingWith("disconnected").empty(); }, 10.0));
    EXPECT_EQ(pool->GetNumUnits(), 1u);
    EXPECT_EQ(br_connected_word(block), 1);

    units.Server("b").PlayDead();
    EXPECT_TRUE(WaitUntil([&] { return br_connected_word(block) == 0; }, 10.0));
    EXPECT_EQ(listener.UnitCount(), 0);
    testing::internal::GetCapturedStdout();

    pool->RemoveListener(&events);
    pool->RemoveListener(&listener);
    pool.reset();
    br_detach(block);
}

}  // namespace
