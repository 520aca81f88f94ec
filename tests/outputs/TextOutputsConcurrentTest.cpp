// The DTrack output and the track log started and stopped on the main thread
// while frames arrive at 500 Hz on another, as from the pool: no crash, no
// datagram after a stop, no box while an output's lock is held and every box
// on the main thread. Run under ThreadSanitizer by CI (the names say
// Concurrent).

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "LoopbackReceiver.h"
#include "TestSupport.h"
#include "TrackLogTestSupport.h"
#include "outputs/DTrackOutput.h"

namespace {

using namespace std::chrono_literals;

TrackerData BusyFrame(double timestamp) {
    TrackerData frame;
    frame.timestamp = timestamp;
    for (int t = 0; t < 4; ++t) {
        frame.target_poses.push_back(
            zavtest::LogTarget("T" + std::to_string(t), 0.1f * t, 0.2f, 0.3f, 10.0 * t));
        frame.target_poses.back().id = t;
    }
    for (int m = 0; m < 40; ++m) frame.data_points.push_back(zavtest::LogMarker(40 - m, 1, 2, 3));
    return frame;
}

// Hands frames to `sink` every 2 ms until it is destroyed.
class FrameSource {
public:
    template <typename Sink>
    explicit FrameSource(Sink sink)
        : m_thread([this, sink] {
              double t = 0.0;
              while (!m_stop) {
                  sink(BusyFrame(t));
                  t += 0.002;
                  ++m_sent;
                  std::this_thread::sleep_for(2ms);
              }
          }) {}
    ~FrameSource() {
        m_stop = true;
        m_thread.join();
    }
    // Waits until `count` more frames have been handed over.
    bool WaitFrames(long count) {
        const long target = m_sent + count;
        return zavtest::PollUntil([&] { return m_sent >= target; });
    }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<long> m_sent{0};
    std::thread m_thread;
};

TEST(DTrackOutputConcurrentTest, StartAndStopWhileFramesArrive) {
    zavtest::LoopbackReceiver receiver;
    DTrackOutput output([] { return 4; });
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, receiver.Port());
    FrameSource source([&output](const TrackerData& frame) { output.SendFrame(frame); });
    for (int cycle = 0; cycle < 30; ++cycle) {
        output.SetLineFlags({cycle % 2 == 0, true, cycle % 3 == 0, cycle % 4 == 0});
        ASSERT_TRUE(output.Start());
        if (cycle % 5 == 0) {
            ASSERT_TRUE(output.Start());  // a restart while running
        }
        ASSERT_TRUE(source.WaitFrames(2));
        output.Stop();
        ASSERT_TRUE(source.WaitFrames(1));
    }
    // Every datagram is whole; none comes once stopped.
    std::vector<std::string> datagrams = receiver.Drain(300ms);
    EXPECT_FALSE(datagrams.empty());
    for (const std::string& datagram : datagrams) {
        EXPECT_EQ(0u, datagram.rfind("fr ", 0)) << datagram.substr(0, 40);
        EXPECT_EQ("\r\n", datagram.substr(datagram.size() - 2));
    }
    ASSERT_TRUE(source.WaitFrames(20));
    EXPECT_TRUE(receiver.Drain(100ms).empty()) << "sent while stopped";
}

TEST(TrackLogOutputConcurrentTest, StartAndStopWhileFramesArrive) {
    zavtest::TrackLogHarness h;
    h.SetNames({"T0", "T1", "T9"});
    h.choice = 2;  // overwrite the file of the cycle before
    h.log.SetLogMarkers(true);
    h.log.SetFile(h.folder.file("busy.csv"));
    // A box must find the log's lock free: another thread can take it.
    std::atomic<int> boxesUnderLock{0};
    h.onBox = [&h, &boxesUnderLock](zavclient::MessageBoxRequest&) {
        auto probe = std::async(std::launch::async, [&h] { return h.log.IsRunning(); });
        if (probe.wait_for(10s) != std::future_status::ready) ++boxesUnderLock;
    };
    FrameSource source([&h](const TrackerData& frame) { h.log.WriteFrame(frame); });
    for (int cycle = 0; cycle < 20; ++cycle) {
        // Every other log closes itself at its frame limit, on the frames' thread.
        h.log.SetFramesToLog(cycle % 2 == 0 ? 3 : 0);
        ASSERT_EQ(1, h.log.Start());
        ASSERT_TRUE(source.WaitFrames(5));
        h.log.Stop();
        h.RunPosted();
    }
    EXPECT_EQ(0, boxesUnderLock.load());
    const std::vector<zavtest::ShownBox> boxes = h.Boxes();
    EXPECT_FALSE(boxes.empty());
    for (const zavtest::ShownBox& box : boxes) {
        EXPECT_EQ(std::this_thread::get_id(), box.thread) << box.title;
    }
}

}  // namespace
