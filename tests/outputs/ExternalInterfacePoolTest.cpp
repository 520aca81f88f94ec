// The connected word over the real tracker pool: the pool takes a lost unit
// out before it reports it, so the word drops only with the last unit.

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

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

// A fake unit at `address` that answers the connect's queries as a 60 Hz
// unit does.
void ServeUnit(FakeUnits& units, const char* address) {
    auto& server = units.Serve(address);
    server.ScriptAlways(kCapabilitiesQuery, FakeUnits::Capabilities(2));
    server.ScriptAlways(kFramerateQuery, FakeUnits::Framerate(60.0));
}

// Unit "a" served and connected as start-up connects it (the connected word
// set directly), frames handed on unmerged.
void ConnectUnitA(FakeUnits& units, TestPool& pool) {
    ServeUnit(units, "a");
    int error = 0;
    ASSERT_EQ(pool.ConnectWithId("a", nullptr, &error, 1), 1u);
    ASSERT_TRUE(SetTrackerConnectedFlag(1));
    ASSERT_EQ(pool.SetMergeStreams(false), 0);
}

TEST(ExternalInterfacePoolTest, ConnectedWordDropsWithTheLastUnit) {
    zavtest::BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);

    FakeUnits units;  // outlives the pool's units
    auto pool = std::make_unique<TestPool>(units.Factory(), zavtest::FastConnect());
    ExternalInterface listener([&] { return pool->GetNumUnits(); },
                               ExternalInterface::FrameSinks());
    for (const char* address : {"a", "b"}) ServeUnit(units, address);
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

// A frame of one unit with one target (slot `slot`) and one marker,
// encoded as its server streams it.
std::string FrameWithTarget(int number, int slot) {
    TrackerData frame;
    frame.seqnumber = number;
    frame.timestamp = 0.1 * number;
    DevicePose target;
    target.name = "t";
    target.id = slot;
    frame.target_poses.push_back(target);
    DataPoint marker;
    marker.id = 1;
    frame.data_points.push_back(marker);
    std::string body;
    SerializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive,
                  zavtest::AnnouncedVersion(), Norvek::Protocol::kServerSide);
    return body;
}

// However the last unit leaves the pool while its server stays dead (the
// idle tick's status check disconnects it, a tracker error's reconnection
// disconnects every unit first, or the pool finds it dead), the block is
// left with the connected word 0 and no valid slot: the last poses of the
// dead server never pass for tracked targets.
TEST(ExternalInterfacePoolTest, EveryWayTheLastUnitLeavesClearsTheBlock) {
    zavtest::BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    constexpr int kSlot = 3;
    const std::vector<std::pair<const char*, std::function<void(TestPool&)>>> ways = {
        {"Disconnect", [](TestPool& pool) { pool.Disconnect(1); }},
        {"DisconnectAll", [](TestPool& pool) { pool.DisconnectAll(); }},
        {"found dead", [](TestPool&) {}},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.first);
        FakeUnits units;  // outlives the pool's units
        auto pool = std::make_unique<TestPool>(units.Factory(), zavtest::FastConnect());
        ExternalInterface listener([&] { return pool->GetNumUnits(); },
                                   ExternalInterface::FrameSinks());
        ASSERT_NO_FATAL_FAILURE(ConnectUnitA(units, *pool));
        auto& server = units.Server("a");
        pool->AddListener(&listener);
        pool->Start();
        for (int number = 1; number < 4; ++number) {
            server.SendStream(DoroSharedMem::kMessageTrackerData, FrameWithTarget(number, kSlot));
            ASSERT_TRUE(server.WaitStreamTaken());
        }
        ASSERT_TRUE(WaitUntil([&] { return br_target_valid(block, kSlot) == 1; }));

        testing::internal::CaptureStdout();
        server.PlayDead();
        way.second(*pool);
        EXPECT_TRUE(WaitUntil([&] { return br_connected_word(block) == 0; }, 10.0));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(pool->GetNumUnits(), 0u);
        EXPECT_EQ(br_target_valid(block, kSlot), 0);
        br_marker marker{};
        EXPECT_EQ(br_read_marker(block, 0, &marker), 0);

        pool->RemoveListener(&listener);
        pool.reset();
    }
    br_detach(block);
}

// A listener that lets every unit go when the pool hands it the first
// frame, on the pool thread, while the pool's other listeners still have
// that frame to come.
class LetGoOnFirstFrame : public IDoroClientListener {
public:
    explicit LetGoOnFirstFrame(TestPool& pool) : m_pool(pool) {}
    void OnTrackerData(std::uint32_t, const TrackerData&) override {
        if (!m_done.exchange(true)) m_pool.DisconnectAll();
    }

private:
    TestPool& m_pool;
    std::atomic<bool> m_done{false};
};

// The last unit leaves while the pool hands its frame to the listeners: the
// outputs hear of the loss before the frame reaches them, and that frame of
// the lost unit makes none of its slots valid again.
TEST(ExternalInterfacePoolTest, FrameOfTheLastUnitArrivingAfterItsLossLeavesNoSlotValid) {
    zavtest::BlockTestKeys keys;
    ASSERT_TRUE(CreateTrackerSharedMemory());
    void* block = br_attach(keys.segmentKey);
    ASSERT_NE(block, nullptr);
    constexpr int kSlot = 5;
    FakeUnits units;  // outlives the pool's units
    auto pool = std::make_unique<TestPool>(units.Factory(), zavtest::FastConnect());
    ExternalInterface outputs([&] { return pool->GetNumUnits(); }, ExternalInterface::FrameSinks());
    LetGoOnFirstFrame ahead(*pool);
    // Told after the outputs: its line of the frame says they are done.
    zavtest::RecordingClientListener events;
    ASSERT_NO_FATAL_FAILURE(ConnectUnitA(units, *pool));
    auto& server = units.Server("a");
    pool->AddListener(&ahead);
    pool->AddListener(&outputs);
    pool->AddListener(&events);
    pool->Start();

    testing::internal::CaptureStdout();
    // Frames until one has reached the listeners: the first one that does
    // is the last, as the unit leaves with it.
    bool done = false;
    for (int number = 1; number < 50 && !done; ++number) {
        server.SendStream(DoroSharedMem::kMessageTrackerData, FrameWithTarget(number, kSlot));
        server.WaitStreamTaken();
        done = WaitUntil([&] { return !events.LinesStartingWith("tracker").empty(); }, 0.2);
    }
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(done);
    EXPECT_EQ(events.LinesStartingWith("disconnected").size(), 1u);
    EXPECT_EQ(pool->GetNumUnits(), 0u);
    EXPECT_EQ(br_connected_word(block), 0);
    EXPECT_EQ(br_target_valid(block, kSlot), 0);
    br_marker marker{};
    EXPECT_EQ(br_read_marker(block, 0, &marker), 0);

    pool->RemoveListener(&events);
    pool->RemoveListener(&outputs);
    pool->RemoveListener(&ahead);
    pool.reset();
    br_detach(block);
}

}  // namespace
