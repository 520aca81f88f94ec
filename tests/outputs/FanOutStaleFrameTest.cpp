// A frame that the client took before it stopped running (SIGSTOP, a
// debugger, a starved machine) reaches the outputs only after it goes on.
// The live outputs (the System V block, VRPN, DTrack) must not present such
// a frame as current: its poses are as old as the pause.

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "LoopbackReceiver.h"
#include "VRPNTestClient.h"
#include "outputs/DTrackOutput.h"
#include "outputs/ExternalInterface.h"
#include "outputs/TrackerSharedMemory.h"
#include "outputs/VRPNOutput.h"
#include "outputs/vrpn/VRPNWire.h"
#include "protocol/TrackerData.h"

namespace {

using namespace std::chrono_literals;
using zavtest::LoopbackReceiver;
using zavtest::VRPNTestClient;

constexpr int kTargetId = 5;
// Longer than the bound after which a frame's poses are no longer current.
constexpr auto kPause = std::chrono::duration<double>(ExternalInterface::kStalePoseSeconds + 0.3);

// Stops this whole process, every thread of it, as SIGSTOP stops the
// client, and has a child continue it after `pause`.
void StopProcessFor(std::chrono::duration<double> pause) {
    // In a process group of its own first: a stopped member of a group that
    // has no parent outside it (the test runner started in the background
    // of a shell that has ended) gets SIGHUP, with every other member (the
    // runner and the other tests), as soon as any process of it ends.
    setpgid(0, 0);
    const pid_t self = getpid();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only calls that are safe in the child of a threaded process.
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(pause.count());
        wait.tv_nsec = static_cast<long>((pause.count() - static_cast<double>(wait.tv_sec)) * 1e9);
        while (nanosleep(&wait, &wait) != 0) {
        }
        kill(self, SIGCONT);
        _exit(0);
    }
    kill(self, SIGSTOP);
    int status = 0;
    waitpid(child, &status, 0);
}

// One target at x; x tells the frames apart in every output.
TrackerData FrameWithX(double stamp, float x) {
    TrackerData frame;
    frame.timestamp = stamp;
    DevicePose pose;
    pose.name = "wand";
    pose.id = kTargetId;
    pose.transformation_matrix.m[3] = x;
    frame.target_poses.push_back(pose);
    return frame;
}

// The x of every position report, until the one with `last` (or none
// comes within the client's deadline).
std::vector<double> ReportedXUntil(VRPNTestClient& client, double last) {
    std::vector<double> seen;
    VRPNTestClient::Message message;
    while (client.Next(message)) {
        if (message.type != vrpnwire::kPositionType) continue;
        seen.push_back(vrpnwire::GetF64(message.payload.data() + 8));
        if (seen.back() == last) break;
    }
    return seen;
}

// The target's x in metres from a datagram's "6d" line ("[id q][x y z ...",
// millimetres), or -1.
double DatagramX(const std::string& datagram) {
    const std::size_t line = datagram.find("6d ");
    const std::size_t body = datagram.find("][", line);
    if (line == std::string::npos || body == std::string::npos) return -1.0;
    return std::stod(datagram.substr(body + 2)) / 1000.0;
}

// The product's outputs behind one fan-out: the block with a C reader on
// it, DTrack to a loopback receiver, VRPN with a client joined.
class FanOutStaleFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(CreateTrackerSharedMemory());
        block = br_attach(keys.segmentKey);
        ASSERT_NE(block, nullptr);
        DTrackOutput& dtrack = DTrackOutput::Instance();
        dtrack.SetAddress(0, "127.0.0.1");
        dtrack.SetPort(0, receiver.Port());
        ASSERT_TRUE(dtrack.Start());
        VRPNOutput& vrpn = VRPNOutput::Instance();
        vrpn.SetInterface("127.0.0.1");
        vrpn.SetConfigFileEnabled(false);
        vrpn.Start(0);
        ASSERT_TRUE(vrpn.IsRunning());
        client =
            std::make_unique<VRPNTestClient>(VRPNTestClient::Connect(vrpn.GetPort(), "127.0.0.1"));
        ASSERT_TRUE(client->Handshake());
        const auto end = std::chrono::steady_clock::now() + 20s;
        while (vrpn.GetClients().empty() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(5ms);
        ASSERT_FALSE(vrpn.GetClients().empty());
    }
    void TearDown() override {
        client.reset();
        VRPNOutput::Instance().Stop();
        DTrackOutput::Instance().Stop();
        DTrackOutput::Instance().SetAddress(0, "");
        if (block != nullptr) br_detach(block);
    }

    // The target's x as a reader that follows the block's clock rule takes
    // it: none (-1) when its slot is not valid or the frame clock is stale.
    // The watch clears a stale slot's valid word only at its next look.
    double BlockX() {
        br_target target{};
        if (br_read_target(block, kTargetId, &target) != 1 || !br_frame_current(block)) return -1.0;
        return target.pose[3];
    }

    // The unit connects and its first frame (x = 1) reaches every live
    // output; `datagram` is its DTrack datagram.
    void FirstFrameGoesOut(ExternalInterface& fanOut, std::string& datagram) {
        fanOut.OnUnitConnected(1);
        fanOut.OnTrackerData(1, FrameWithX(1.0, 1.0f));
        ASSERT_TRUE(receiver.Receive(datagram));
        EXPECT_EQ(1.0, BlockX());
        EXPECT_EQ(std::vector<double>{1.0}, ReportedXUntil(*client, 1.0));
    }

    zavtest::BlockTestKeys keys;
    void* block = nullptr;
    LoopbackReceiver receiver;
    std::unique_ptr<VRPNTestClient> client;
};

// The process stopped after the pool took the unit's next frame and before
// the fan-out got it: the frame comes more than the bound after the unit's
// previous one, and may be as old as that pause. No live output carries it;
// the unit's next frame goes out everywhere.
TEST_F(FanOutStaleFrameTest, FrameTakenBeforeAPauseOfTheProcessIsNotPresentedAsCurrent) {
    ExternalInterface fanOut([] { return 1u; }, ExternalInterface::ProductSinks());
    std::string datagram;
    ASSERT_NO_FATAL_FAILURE(FirstFrameGoesOut(fanOut, datagram));

    StopProcessFor(kPause);
    fanOut.OnTrackerData(1, FrameWithX(1.02, 2.0f));
    EXPECT_EQ(-1.0, BlockX()) << "the block carries a pose as old as the pause";
    std::vector<double> sent;
    for (const std::string& one : receiver.Drain(300ms)) sent.push_back(DatagramX(one));
    EXPECT_EQ(std::vector<double>{}, sent) << "DTrack sent the pose of before the pause";

    fanOut.OnTrackerData(1, FrameWithX(1.04, 3.0f));
    EXPECT_EQ(3.0, BlockX());
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ(3.0, DatagramX(datagram));
    EXPECT_EQ(std::vector<double>{3.0}, ReportedXUntil(*client, 3.0))
        << "VRPN reported the pose of before the pause";
}

// The process stopped inside the fan-out, after the block and before VRPN
// and DTrack: neither sends the frame once it goes on.
TEST_F(FanOutStaleFrameTest, FrameHeldThroughAPauseInsideTheFanOutIsNotSent) {
    ExternalInterface::FrameSinks sinks = ExternalInterface::ProductSinks();
    bool stop = false;
    const ExternalInterface::LiveFrameSink vrpn = sinks.vrpn;
    sinks.vrpn = [&](const TrackerData& frame, FrameAge::Clock::time_point takenAt) {
        if (stop) StopProcessFor(kPause);
        vrpn(frame, takenAt);
    };
    ExternalInterface fanOut([] { return 1u; }, sinks);
    fanOut.OnUnitConnected(1);
    fanOut.OnTrackerData(1, FrameWithX(1.0, 1.0f));
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ(std::vector<double>{1.0}, ReportedXUntil(*client, 1.0));

    stop = true;
    fanOut.OnTrackerData(1, FrameWithX(1.02, 2.0f));
    stop = false;
    std::vector<double> sent;
    for (const std::string& one : receiver.Drain(300ms)) sent.push_back(DatagramX(one));
    EXPECT_EQ(std::vector<double>{}, sent) << "DTrack sent the pose of before the pause";

    // The server went on meanwhile: its next frame's stamp tells the pause.
    fanOut.OnTrackerData(1, FrameWithX(1.04 + kPause.count() + 0.3, 3.0f));
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ(3.0, DatagramX(datagram));
    EXPECT_EQ(std::vector<double>{3.0}, ReportedXUntil(*client, 3.0))
        << "VRPN reported the pose of before the pause";
}

// A frame held up on its way while the process ran (a server that stalled
// between taking the frame and sending it, at a mode switch on a busy
// machine) comes more than the bound after the unit's previous one, its
// stamp only a frame later: no live output carries it, and the unit's next
// frame, its stamp up to date, goes out everywhere.
TEST_F(FanOutStaleFrameTest, FrameHeldOnItsWayWhileTheProcessRanIsNotPresentedAsCurrent) {
    ExternalInterface fanOut([] { return 1u; }, ExternalInterface::ProductSinks());
    std::string datagram;
    ASSERT_NO_FATAL_FAILURE(FirstFrameGoesOut(fanOut, datagram));

    const auto silent = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(kPause);
    fanOut.OnTrackerData(1, FrameWithX(1.02, 2.0f));
    EXPECT_NE(2.0, BlockX()) << "the block carries a pose as old as the hold";
    std::vector<double> sent;
    for (const std::string& one : receiver.Drain(300ms)) sent.push_back(DatagramX(one));
    EXPECT_EQ(std::vector<double>{}, sent) << "DTrack sent the held pose";

    const double passed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - silent).count();
    fanOut.OnTrackerData(1, FrameWithX(1.0 + passed, 3.0f));
    EXPECT_EQ(3.0, BlockX());
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ(3.0, DatagramX(datagram));
    EXPECT_EQ(std::vector<double>{3.0}, ReportedXUntil(*client, 3.0))
        << "VRPN reported the held pose";
}

}  // namespace
