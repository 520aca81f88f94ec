// The data-output listener: what a frame leaves in the System V block as an
// outside C reader sees it, the order and units of the outputs, the no-SDK
// switch, the connected word, and the output unit's conversions.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "outputs/ExternalInterface.h"
#include "outputs/OutputUnit.h"
#include "outputs/SharedMemoryOutput.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/FakeUnits.h"

namespace {

using zavtest::BlockTestKeys;

DevicePose Target(const std::string& name, int id, float x, float y, float z) {
    DevicePose pose;
    pose.name = name;
    pose.id = id;
    pose.transformation_matrix.m[1] = 0.5f;  // a rotation entry, never scaled
    pose.transformation_matrix.m[3] = x;
    pose.transformation_matrix.m[7] = y;
    pose.transformation_matrix.m[11] = z;
    return pose;
}

DataPoint Marker(int id, float x, float y, float z) {
    DataPoint point;
    point.id = id;
    point.position = TVector<float>(x, y, z);
    return point;
}

// A fan-out whose other outputs do nothing, over a pool of `units` units.
struct BlockOnly {
    explicit BlockOnly(unsigned int units = 0)
        : listener([this] { return unitsLeft; }, ExternalInterface::FrameSinks()),
          unitsLeft(units) {}
    ExternalInterface listener;
    unsigned int unitsLeft;
};

// Creates the block and attaches the C reader; releases both at the end.
class BlockFixture : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateTrackerSharedMemory());
        block = br_attach(keys.segmentKey);
        ASSERT_NE(block, nullptr);
    }
    void TearDown() override {
        br_detach(block);
        SetSharedMemoryOutputEnabled(true);
        SetOutputUnit(0);
    }
    BlockTestKeys keys;
    void* block = nullptr;
};

using ExternalInterfaceTest = BlockFixture;

TEST_F(ExternalInterfaceTest, FramePublishesTargetsByIdAndMarkersByPosition) {
    TrackerData frame;
    frame.timestamp = 12.25;
    const std::string longName(85, 'n');
    frame.target_poses = {Target("wand", 7, 1, 2, 3), Target("too high", 100, 0, 0, 0),
                          Target("negative", -1, 0, 0, 0), Target(longName, 0, 4, 5, 6)};
    for (int i = 0; i < 150; ++i) frame.data_points.push_back(Marker(1000 + i, i * 0.5f, 1, 2));

    BlockOnly fanOut;
    fanOut.listener.OnTrackerData(1, frame);

    br_target target{};
    ASSERT_EQ(br_read_target(block, 7, &target), 1);
    EXPECT_STREQ(target.name, "wand");
    EXPECT_EQ(target.pose[3], 1.0f);
    EXPECT_EQ(target.pose[7], 2.0f);
    EXPECT_EQ(target.pose[11], 3.0f);
    EXPECT_EQ(target.pose[1], 0.5f);
    EXPECT_EQ(target.pose[0], 1.0f);
    EXPECT_EQ(target.timestamp, 12.25);

    ASSERT_EQ(br_read_target(block, 0, &target), 1);
    EXPECT_EQ(std::string(target.name), longName.substr(0, 79));
    EXPECT_EQ(target.name[79], '\0');

    // Ids outside 0 to 99 are nowhere: only slots 0 and 7 are valid.
    for (int id = 0; id < 100; ++id) {
        EXPECT_EQ(br_target_valid(block, id), (id == 0 || id == 7) ? 1 : 0) << "slot " << id;
    }

    // The first 100 markers in list order; the rest are dropped.
    br_marker marker{};
    for (int slot = 0; slot < 100; ++slot) {
        ASSERT_EQ(br_read_marker(block, slot, &marker), 1) << "slot " << slot;
        EXPECT_EQ(marker.id, 1000 + slot);
        EXPECT_EQ(marker.x, slot * 0.5f);
        EXPECT_EQ(marker.z, 2.0f);
        EXPECT_EQ(marker.timestamp, 12.25);
    }
    EXPECT_EQ(br_read_marker(block, 100, &marker), 0);
}

TEST_F(ExternalInterfaceTest, SlotsTheFrameDidNotWriteLoseTheirMark) {
    BlockOnly fanOut;
    TrackerData first;
    first.timestamp = 1.0;
    first.target_poses = {Target("a", 1, 0, 0, 0), Target("b", 2, 0, 0, 0)};
    for (int i = 0; i < 5; ++i) first.data_points.push_back(Marker(i, 0, 0, 0));
    fanOut.listener.OnTrackerData(1, first);

    TrackerData second;
    second.timestamp = 2.0;
    second.target_poses = {Target("b", 2, 0, 0, 0)};
    for (int i = 0; i < 3; ++i) second.data_points.push_back(Marker(i, 0, 0, 0));
    fanOut.listener.OnTrackerData(1, second);

    EXPECT_EQ(br_target_valid(block, 1), 0);  // left the view
    br_target target{};
    ASSERT_EQ(br_read_target(block, 2, &target), 1);
    EXPECT_EQ(target.timestamp, 2.0);
    br_marker marker{};
    for (int slot = 0; slot < 5; ++slot) {
        EXPECT_EQ(br_read_marker(block, slot, &marker), slot < 3 ? 1 : 0) << "slot " << slot;
    }

    // An empty frame leaves nothing valid.
    fanOut.listener.OnTrackerData(1, TrackerData());
    EXPECT_EQ(br_read_target(block, 2, &target), 0);
    EXPECT_EQ(br_read_marker(block, 0, &marker), 0);
}

TEST_F(ExternalInterfaceTest, NoSdkOptionFillsNoSlotButTheWordsWork) {
    SetSharedMemoryOutputEnabled(false);
    BlockOnly fanOut;
    TrackerData frame;
    frame.target_poses = {Target("a", 3, 0, 0, 0)};
    frame.data_points = {Marker(1, 0, 0, 0)};
    fanOut.listener.OnTrackerData(1, frame);

    EXPECT_EQ(br_target_valid(block, 3), 0);
    br_marker marker{};
    EXPECT_EQ(br_read_marker(block, 0, &marker), 0);

    fanOut.listener.OnUnitDisconnected(1, "ZAV", "local");
    EXPECT_EQ(br_connected_word(block), 0);
    fanOut.listener.OnUnitConnected(2);
    EXPECT_EQ(br_connected_word(block), 1);
    ASSERT_TRUE(SetInstanceSignal(1));
    EXPECT_EQ(br_instance_word(block), 1);
}

TEST_F(ExternalInterfaceTest, ConnectedWordFollowsThePoolsUnits) {
    BlockOnly fanOut(0);
    ASSERT_TRUE(SetTrackerConnectedFlag(1));  // as start-up leaves it

    // A unit lost with no unit ever reported connected: the count stays 0.
    fanOut.listener.OnUnitDisconnected(1, "ZAV", "local");
    EXPECT_EQ(br_connected_word(block), 0);
    EXPECT_EQ(fanOut.listener.UnitCount(), 0);

    fanOut.unitsLeft = 2;
    fanOut.listener.OnUnitConnected(1);
    fanOut.listener.OnUnitConnected(2);
    EXPECT_EQ(br_connected_word(block), 1);
    EXPECT_EQ(fanOut.listener.UnitCount(), 2);

    // One of two units lost: the other still delivers.
    fanOut.unitsLeft = 1;
    fanOut.listener.OnUnitDisconnected(1, "ZAV", "a");
    EXPECT_EQ(br_connected_word(block), 1);

    // Units connected before this listener heard of them still count.
    fanOut.unitsLeft = 1;
    fanOut.listener.OnUnitDisconnected(2, "ZAV", "b");
    EXPECT_EQ(fanOut.listener.UnitCount(), 0);
    EXPECT_EQ(br_connected_word(block), 1);

    fanOut.unitsLeft = 0;
    fanOut.listener.OnUnitDisconnected(3, "ZAV", "c");
    EXPECT_EQ(br_connected_word(block), 0);
}

// When the last unit is gone the block claims nothing: the connected word
// is 0 and no slot stays marked valid, so a reader never takes the last
// poses of a lost server for a tracked target.
TEST_F(ExternalInterfaceTest, LastUnitLostLeavesNoSlotValid) {
    BlockOnly fanOut(1);
    TrackerData frame;
    frame.timestamp = 3.0;
    frame.target_poses = {Target("t", 4, 0.1f, 0.2f, 0.3f)};
    frame.data_points = {Marker(8, 0.5f, 0.25f, 2.0f), Marker(9, 0.5f, 0.25f, 2.0f)};
    ASSERT_TRUE(SetTrackerConnectedFlag(1));
    fanOut.listener.OnTrackerData(1, frame);
    ASSERT_EQ(br_target_valid(block, 4), 1);

    // Another unit still delivers: its next frame decides about the slots.
    fanOut.listener.OnUnitDisconnected(2, "ZAV", "b");
    EXPECT_EQ(br_target_valid(block, 4), 1);

    fanOut.unitsLeft = 0;
    fanOut.listener.OnUnitDisconnected(1, "ZAV", "local");
    EXPECT_EQ(br_connected_word(block), 0);
    br_target target{};
    br_marker marker{};
    for (int slot = 0; slot < 100; ++slot) {
        EXPECT_EQ(br_target_valid(block, slot), 0) << slot;
        EXPECT_EQ(br_read_marker(block, slot, &marker), 0) << slot;
    }
    EXPECT_EQ(br_read_target(block, 4, &target), 0);
}

// A reader that sees the connected word drop to 0 finds every slot of the
// lost unit cleared already: the word is the last thing a loss changes in
// the block. A reader looks without a pause while the last unit is lost
// again and again, until it has seen the word drop many times.
TEST_F(ExternalInterfaceTest, ConnectedWordDropsOnlyOnceTheSlotsAreCleared) {
    BlockOnly fanOut(0);
    TrackerData frame;
    frame.timestamp = 1.0;
    for (int id = 0; id < 100; ++id) frame.target_poses.push_back(Target("t", id, 0, 0, 1));
    for (int i = 0; i < 100; ++i) frame.data_points.push_back(Marker(i, 0, 0, 1));
    constexpr int kDropsToSee = 300;
    std::atomic<bool> stop{false};
    std::atomic<int> drops{0};
    std::atomic<int> validAfterDrop{0};
    std::atomic<int> connects{0};  // connects begun by the writer
    std::thread reader([&] {
        std::int32_t before = br_connected_word(block);
        while (!stop.load()) {
            const int looked = connects.load();
            const std::int32_t word = br_connected_word(block);
            if (before == 1 && word == 0) {
                // The slots the loss clears last. The writer may connect
                // again and write a new frame between the word's look and
                // the slots': a slot found valid counts only when the word
                // still says 0 after it and no connect began since the look.
                br_marker marker{};
                const bool valid =
                    br_read_marker(block, 99, &marker) != 0 || br_target_valid(block, 99) != 0;
                if (valid && br_connected_word(block) == 0 && connects.load() == looked)
                    ++validAfterDrop;
                ++drops;
            }
            before = word;
        }
    });
    int unwritten = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (drops.load() < kDropsToSee && std::chrono::steady_clock::now() < end) {
        fanOut.unitsLeft = 1;
        ++connects;
        fanOut.listener.OnUnitConnected(1);
        fanOut.listener.OnTrackerData(1, frame);
        if (br_target_valid(block, 99) != 1) ++unwritten;
        fanOut.unitsLeft = 0;
        fanOut.listener.OnUnitDisconnected(1, "ZAV", "local");
    }
    stop = true;
    reader.join();
    ASSERT_GE(drops.load(), kDropsToSee) << "the reader hardly ever ran";
    EXPECT_EQ(unwritten, 0);
    EXPECT_EQ(validAfterDrop.load(), 0) << "of " << drops.load() << " drops seen";
}

// Frames that stop coming while the unit stays in the pool (a server stopped
// or busy, a pool thread that no longer delivers): once the last frame is
// older than the bound, no slot of it is valid, with nobody calling the
// fan-out; the next frame makes its slots valid again.
TEST_F(ExternalInterfaceTest, WatchThreadClearsSlotsOfAFrameOlderThanTheBound) {
    BlockOnly fanOut(1);
    TrackerData frame;
    frame.timestamp = 3.0;
    frame.target_poses = {Target("t", 4, 0.1f, 0.2f, 0.3f)};
    frame.data_points = {Marker(8, 0.5f, 0.25f, 2.0f)};
    fanOut.listener.OnTrackerData(1, frame);
    const auto written = std::chrono::steady_clock::now();
    ASSERT_EQ(br_target_valid(block, 4), 1);
    // The watch clears the slots one after another (targets, then markers),
    // so a look between the two sees the target cleared and the marker not.
    br_marker marker{};
    EXPECT_TRUE(zavtest::WaitUntil(
        [&] { return br_target_valid(block, 4) == 0 && br_read_marker(block, 0, &marker) == 0; },
        30.0));
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - written).count();
    EXPECT_GE(seconds, ExternalInterface::kStalePoseSeconds);

    frame.timestamp = 4.0;
    fanOut.listener.OnTrackerData(1, frame);
    EXPECT_EQ(br_target_valid(block, 4), 1);
    EXPECT_EQ(br_read_marker(block, 0, &marker), 1);
}

// A restarted server stamps its frames from 0 again; what the outputs
// publish goes on from the last stamp instead of running backwards.
TEST_F(ExternalInterfaceTest, StampsNeverRunBackwardsAcrossAServerRestart) {
    std::vector<double> dtrack, logged;
    ExternalInterface::FrameSinks sinks;
    sinks.dtrack = [&](const TrackerData& frame, FrameAge::Clock::time_point) {
        dtrack.push_back(frame.timestamp);
    };
    sinks.trackLog = [&](const TrackerData& frame) { logged.push_back(frame.timestamp); };
    // The units in the pool: none while the lost unit is reported, the
    // restarted server's unit once it has joined and sends frames.
    unsigned int units = 1;
    ExternalInterface fanOut([&] { return units; }, sinks);

    TrackerData frame;
    frame.target_poses = {Target("t", 3, 0.1f, 0.2f, 0.3f)};
    // Before the restart, the lost unit, then the new server's clock; the
    // second unit (the merged frame's id) keeps a clock of its own.
    const struct {
        std::uint32_t unit;
        double stamp;
    } frames[] = {{1, 284.05}, {1, 284.07}, {2, 10.0}, {1, -0.30}, {1, -0.28}, {2, 10.02}};
    for (const auto& f : frames) {
        if (f.stamp == -0.30) {
            units = 0;
            fanOut.OnUnitDisconnected(1, "ZAV", "local");
            units = 1;
        }
        frame.timestamp = f.stamp;
        fanOut.OnTrackerData(f.unit, frame);
    }
    ASSERT_EQ(dtrack.size(), 6u);
    EXPECT_EQ(dtrack, logged);
    EXPECT_EQ(dtrack[1], 284.07);
    // Unit 1 after its restart: after its last stamp, 0.02 s apart as sent.
    EXPECT_GE(dtrack[3], 284.07);
    EXPECT_NEAR(dtrack[4] - dtrack[3], 0.02, 1e-9);
    // Unit 2's clock is left alone.
    EXPECT_EQ(dtrack[2], 10.0);
    EXPECT_EQ(dtrack[5], 10.02);
    br_target target{};
    ASSERT_EQ(br_read_target(block, 3, &target), 1);
    EXPECT_EQ(target.timestamp, dtrack[5]);
    // The frame the pool handed over is left as it was.
    EXPECT_EQ(frame.timestamp, 10.02);
}

// Records what each output received, and when.
struct Recorder {
    std::vector<std::string> order;
    TrackerData vrpn, dtrack, trackLog;
    bool blockWrittenFirst = false;
};

TEST_F(ExternalInterfaceTest, OutputsRunInOrderAndOnlyBlockAndLogGetTheOutputUnit) {
    Recorder seen;
    ExternalInterface::FrameSinks sinks;
    sinks.vrpn = [&](const TrackerData& frame, FrameAge::Clock::time_point) {
        seen.order.push_back("vrpn");
        seen.vrpn = frame;
        seen.blockWrittenFirst = br_target_valid(block, 5) == 1;
    };
    sinks.dtrack = [&](const TrackerData& frame, FrameAge::Clock::time_point) {
        seen.order.push_back("dtrack");
        seen.dtrack = frame;
    };
    sinks.trackLog = [&](const TrackerData& frame) {
        seen.order.push_back("log");
        seen.trackLog = frame;
    };
    ExternalInterface fanOut([] { return 0u; }, sinks);

    TrackerData frame;
    frame.timestamp = 4.0;
    frame.seqnumber = 17;
    frame.target_poses = {Target("t", 5, 0.1f, 0.2f, 0.3f)};
    frame.data_points = {Marker(8, 0.5f, 0.25f, 2.0f)};
    SetOutputUnit(1);
    fanOut.OnTrackerData(1, frame);

    EXPECT_EQ(seen.order, (std::vector<std::string>{"vrpn", "dtrack", "log"}));
    EXPECT_TRUE(seen.blockWrittenFirst);
    // Metres for VRPN and DTrack, millimetres for the block and the log.
    EXPECT_EQ(seen.vrpn.target_poses[0].transformation_matrix.m[3], 0.1f);
    EXPECT_EQ(seen.dtrack.data_points[0].position.z, 2.0f);
    EXPECT_EQ(seen.trackLog.target_poses[0].transformation_matrix.m[3], 0.1f * 1000.0f);
    EXPECT_EQ(seen.trackLog.data_points[0].position.x, 500.0f);
    EXPECT_EQ(seen.trackLog.seqnumber, 17);
    br_target target{};
    ASSERT_EQ(br_read_target(block, 5, &target), 1);
    EXPECT_EQ(target.pose[11], 0.3f * 1000.0f);
    br_marker marker{};
    ASSERT_EQ(br_read_marker(block, 0, &marker), 1);
    EXPECT_EQ(marker.y, 250.0f);
    // The frame the pool handed over is left as it was.
    EXPECT_EQ(frame.target_poses[0].transformation_matrix.m[3], 0.1f);
}

// The output unit's conversions for every unit value.
TEST(OutputUnitTest, ConversionsFollowTheUnit) {
    struct Case {
        int unit;
        float toMeters;  // of 250
        float toUnit;    // of 0.25
        float scaledX;   // a translation of 1.5 m after scaling
    };
    const Case cases[] = {
        {0, 250.0f, 0.25f, 1.5f},
        {1, 0.25f, 250.0f, 1500.0f},
        {2, 250.0f, 0.25f, 1.5f},  // an unknown unit leaves values alone
        {-1, 250.0f, 0.25f, 1.5f},
    };
    EXPECT_EQ(GetOutputUnit(), 0);
    for (const Case& c : cases) {
        SetOutputUnit(c.unit);
        EXPECT_EQ(GetOutputUnit(), c.unit);
        EXPECT_EQ(UnitToMeters(250.0f), c.toMeters) << "unit " << c.unit;
        EXPECT_EQ(MetersToUnit(0.25f), c.toUnit) << "unit " << c.unit;
        TrackerData frame;
        frame.timestamp = 3.5;
        frame.target_poses = {Target("x", 2, 1.5f, 1.5f, 1.5f)};
        frame.data_points = {Marker(4, 1.5f, 1.5f, 1.5f)};
        ScaleToOutputUnit(frame);
        const float* pose = frame.target_poses[0].transformation_matrix.m;
        EXPECT_EQ(pose[3], c.scaledX) << "unit " << c.unit;
        EXPECT_EQ(pose[7], c.scaledX);
        EXPECT_EQ(pose[11], c.scaledX);
        EXPECT_EQ(pose[1], 0.5f);
        EXPECT_EQ(pose[15], 1.0f);
        EXPECT_EQ(frame.data_points[0].position.y, c.scaledX);
        EXPECT_EQ(frame.data_points[0].id, 4);
        EXPECT_EQ(frame.timestamp, 3.5);
    }
    SetOutputUnit(0);
}

}  // namespace
