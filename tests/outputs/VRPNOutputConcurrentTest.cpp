// The VRPN output started and stopped on the main thread while frames
// arrive at 500 Hz on another and clients come and go on a third: no crash,
// no race (this suite also runs under ThreadSanitizer), no box under the
// output's lock, and every client is let go when the output stops.

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VRPNLockProbe.h"
#include "VRPNTestClient.h"
#include "outputs/VRPNOutput.h"
#include "protocol/TrackerData.h"

namespace {

TrackerData FourTargets() {
    TrackerData frame;
    for (int id = 1; id <= 4; ++id) {
        DevicePose pose;
        pose.id = id;
        pose.transformation_matrix(2, 3) = 0.5f * static_cast<float>(id);
        frame.target_poses.push_back(pose);
    }
    return frame;
}

TEST(VRPNOutputConcurrentTest, StartAndStopWhileFramesArriveAndClientsConnect) {
    VRPNOutput& output = VRPNOutput::Instance();
    output.SetInterface("127.0.0.1");
    output.SetConfigFileEnabled(false);
    std::atomic<int> boxes{0};
    std::atomic<int> boxesUnderLock{0};
    output.SetMessageBox([&](const std::string&, const std::string&) {
        ++boxes;
        // Another thread must be able to take the output's lock now.
        if (!zavtest::VRPNOutputLockIsFree()) ++boxesUnderLock;
    });

    std::atomic<bool> stop{false};
    std::atomic<long> frames{0};
    std::thread pool([&] {
        const TrackerData frame = FourTargets();
        auto next = std::chrono::steady_clock::now();
        while (!stop) {
            output.Update(frame);
            ++frames;
            next += std::chrono::microseconds(2000);
            std::this_thread::sleep_until(next);
        }
    });
    std::atomic<int> sessions{0};
    std::thread clients([&] {
        while (!stop) {
            // Stopped, the output names its default port, where it does not
            // listen here (this test's servers take free ports).
            const int port = output.GetPort();
            if (port == VRPNOutput::kDefaultPort) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            zavtest::VRPNTestClient client(zavtest::VRPNTestClient::Connect(port));
            if (client.Socket() < 0 || !client.Handshake()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
            // Reads reports until the output stops and lets the client go.
            if (client.WaitClosed()) ++sessions;
        }
    });

    const int busy = zavtest::ListenOn("127.0.0.1", 0);
    ASSERT_GE(busy, 0);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    int cycles = 0;
    while (std::chrono::steady_clock::now() < end || cycles < 5) {
        output.Start(cycles % 4 == 3 ? zavtest::PortOf(busy) : 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        output.GetClients();
        output.Stop();
        ++cycles;
    }
    stop = true;
    output.Stop();
    pool.join();
    clients.join();
    close(busy);
    output.SetMessageBox(nullptr);

    EXPECT_FALSE(output.IsRunning());
    EXPECT_GT(frames.load(), 0);
    EXPECT_GT(sessions.load(), 0);
    EXPECT_EQ(cycles / 4, boxes.load());
    EXPECT_EQ(0, boxesUnderLock.load());
}

}  // namespace
