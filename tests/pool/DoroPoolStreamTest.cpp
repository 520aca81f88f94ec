// The pool thread's stream reads in real time: fake units write tracker
// frames at a camera rate the way the server does (an unread frame is
// replaced after about a millisecond), and the pool must hand on their
// frames whether or not another unit of the pool is silent.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pool/DoroPool.h"
#include "pool/FakeUnits.h"

namespace {

using Clock = std::chrono::steady_clock;
using zavtest::FakeUnits;
using zavtest::TestPool;

// Frames of unit i carry the time stamp i * kUnitStride + frame index, so a
// merged frame (unit id -1) still tells whose frame it was.
constexpr double kUnitStride = 1.0e6;
// The first frames of a run are not counted: the first frame after a start
// is never handed on, and the units' status threads make their first polls.
constexpr int kWarmUpFrames = 25;

// Nanoseconds the calling thread has spent runnable but waiting for a
// processor, as the kernel counts it; 0 where the kernel does not say.
std::int64_t ThreadRunDelay() {
    std::ifstream stat("/proc/thread-self/schedstat");
    std::int64_t onCpu = 0;
    std::int64_t waiting = 0;
    if (!(stat >> onCpu >> waiting)) return 0;
    return waiting;
}

// Notes which frames of each unit reached the listeners and, at each
// delivery, how long the pool thread (the listeners' caller) had waited for
// a processor so far.
class DeliveryListener : public IDoroClientListener {
public:
    explicit DeliveryListener(int units) : m_delivered(static_cast<std::size_t>(units)) {}
    void OnTrackerData(std::uint32_t, const TrackerData& data) override {
        const int unit = static_cast<int>(data.timestamp / kUnitStride);
        const int frame = static_cast<int>(data.timestamp - unit * kUnitStride);
        const std::int64_t runDelay = ThreadRunDelay();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_runDelays.emplace(Clock::now(), runDelay);
        if (unit < 0 || unit >= static_cast<int>(m_delivered.size())) return;
        m_delivered[static_cast<std::size_t>(unit)].insert(frame);
    }
    bool Delivered(int unit, int frame) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_delivered[static_cast<std::size_t>(unit)].count(frame) != 0;
    }
    // How many of `frames` reached the listeners.
    std::size_t DeliveredOf(int unit, const std::vector<int>& frames) {
        std::size_t count = 0;
        for (int frame : frames) count += Delivered(unit, frame) ? 1 : 0;
        return count;
    }
    // How long the pool thread waited for a processor between its last
    // delivery before `from` and its first delivery after `to`; the whole
    // wait since the start when no delivery brackets the span.
    std::chrono::nanoseconds RunDelayAround(Clock::time_point from, Clock::time_point to) {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_runDelays.empty()) return std::chrono::nanoseconds(0);
        auto after = m_runDelays.lower_bound(to);
        auto before = m_runDelays.upper_bound(from);
        const std::int64_t first = before == m_runDelays.begin() ? 0 : std::prev(before)->second;
        const std::int64_t last =
            after == m_runDelays.end() ? m_runDelays.rbegin()->second : after->second;
        return std::chrono::nanoseconds(last - first);
    }

private:
    std::mutex m_mutex;
    std::vector<std::set<int>> m_delivered;
    // The pool thread's processor wait at each delivery, by time.
    std::multimap<Clock::time_point, std::int64_t> m_runDelays;
};

// A server's frame stream: frame k is due at start + k / rate and written
// as the server writes it (SendStream replaces an unread frame after about
// a millisecond). A busy machine may make the writer itself late: a frame
// whose slot has passed before the writer got to it is skipped.
//
// Only frames that the pool could have handed on are counted: frame k when
// it and frame k - 1 were both written and each stayed at least half a frame
// interval before the next write. A skipped frame, or one that the late
// writer replaced almost at once, is the writer's miss, and so is the frame
// after it, which the sequence rule must drop.
class FrameWriter {
public:
    FrameWriter(zavtest::FakeCommandServer& server, int unit, double rate, int frames)
        : m_server(server),
          m_unit(unit),
          m_rate(rate),
          m_written(static_cast<std::size_t>(frames)) {}

    void Start(Clock::time_point start) {
        m_thread = std::thread([this, start] { Write(start); });
    }
    void Join() { m_thread.join(); }

    // The frames that count (see the class comment).
    std::vector<int> Counted() const {
        const auto halfInterval = std::chrono::duration<double>(0.5 / m_rate);
        const auto frames = static_cast<int>(m_written.size());
        // Whether frame k was written and stayed half an interval.
        std::vector<bool> stayed(m_written.size(), false);
        for (int k = 0; k < frames; ++k) {
            if (!Written(k)) continue;
            int next = k + 1;
            while (next < frames && !Written(next)) ++next;
            stayed[static_cast<std::size_t>(k)] =
                next == frames || At(next) - At(k) >= halfInterval;
        }
        std::vector<int> counted;
        for (int k = kWarmUpFrames; k < frames; ++k) {
            if (stayed[static_cast<std::size_t>(k)] && stayed[static_cast<std::size_t>(k - 1)]) {
                counted.push_back(k);
            }
        }
        return counted;
    }
    // When frame k was written and when the writer replaced it (or ended).
    std::pair<Clock::time_point, Clock::time_point> Available(int frame) const {
        const auto frames = static_cast<int>(m_written.size());
        int next = frame + 1;
        while (next < frames && !Written(next)) ++next;
        return {At(frame), next < frames ? At(next) : At(frame) + Interval()};
    }
    Clock::duration Interval() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / m_rate));
    }
    // How many frames the writer wrote.
    std::size_t WrittenCount() const {
        return static_cast<std::size_t>(std::count_if(
            m_written.begin(), m_written.end(), [](const auto& at) { return at.has_value(); }));
    }

private:
    bool Written(int frame) const { return m_written[static_cast<std::size_t>(frame)].has_value(); }
    Clock::time_point At(int frame) const { return *m_written[static_cast<std::size_t>(frame)]; }
    Clock::time_point Due(Clock::time_point start, int frame) const {
        return start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double>(frame / m_rate));
    }
    void Write(Clock::time_point start) {
        const auto frames = static_cast<int>(m_written.size());
        for (int frame = 0; frame < frames; ++frame) {
            std::this_thread::sleep_until(Due(start, frame));
            if (Clock::now() >= Due(start, frame + 1)) continue;  // the writer missed it
            TrackerData data;
            data.seqnumber = frame % 32;
            data.timestamp = m_unit * kUnitStride + frame;
            std::string body;
            SerializeData(data, body, Norvek::Protocol::kPortableBinaryArchive,
                          zavtest::AnnouncedVersion(), Norvek::Protocol::kServerSide);
            const Clock::time_point at = Clock::now();
            if (m_server.SendStream(DoroSharedMem::kMessageTrackerData, body)) {
                m_written[static_cast<std::size_t>(frame)] = at;
            }
        }
    }

    zavtest::FakeCommandServer& m_server;
    const int m_unit;
    const double m_rate;
    // When each frame was written; empty for a frame the writer missed.
    std::vector<std::optional<Clock::time_point>> m_written;
    std::thread m_thread;
};

struct DeliveryCase {
    int streamingUnits;
    double rate;
    bool pausedUnit;
    bool merge;
};

std::string CaseName(const DeliveryCase& c) {
    return std::to_string(c.streamingUnits) + " streaming at " +
           std::to_string(static_cast<int>(c.rate)) + " Hz" + (c.pausedUnit ? ", one paused" : "") +
           (c.merge ? ", merging" : "");
}

// What one run of a case measured.
struct DeliveryResult {
    std::size_t count = 0;    // counted frames delivered
    std::size_t judged = 0;   // counted frames not excused
    std::size_t excused = 0;  // lost while the pool thread waited for a processor
    std::size_t counted = 0;  // frames the writers wrote in time, after the warm-up
    std::size_t written = 0;

    bool MeetsTarget() const { return count * 100 >= judged * 99; }
    std::string Describe() const {
        return std::to_string(count) + " of " + std::to_string(judged) + " delivered (" +
               std::to_string(written) + " written, " + std::to_string(excused) +
               " lost while the pool thread waited for a processor)";
    }
};

// Runs one case: about three seconds of frames through a fresh pool.
void RunDeliveryCase(const DeliveryCase& c, DeliveryResult* result) {
    const int frames = c.rate > 100.0 ? 500 : 200;
    FakeUnits units;
    std::vector<std::string> streaming;
    for (int i = 0; i < c.streamingUnits; ++i) streaming.push_back("s" + std::to_string(i));
    std::vector<std::string> addresses = streaming;
    if (c.pausedUnit) addresses.insert(addresses.begin(), "paused");
    for (const std::string& address : addresses) {
        auto& server = units.Serve(address);
        server.ScriptAlways(58, FakeUnits::Capabilities(2));
        server.ScriptAlways(57, FakeUnits::Framerate(c.rate));
    }
    // The listener outlives the pool's threads when an assertion ends the
    // case before it is removed.
    DeliveryListener listener(c.streamingUnits);
    TestPool pool(units.Factory(), zavtest::FastConnect());
    pool.SetMergeStreams(c.merge);
    pool.AddListener(&listener);
    int error = 0;
    for (std::size_t i = 0; i < addresses.size(); ++i) {
        const auto id = static_cast<std::uint32_t>(i + 1);
        ASSERT_EQ(pool.ConnectWithId(addresses[i], nullptr, &error, id), id) << error;
    }
    pool.Start();
    ASSERT_TRUE(pool.IsStarted());

    std::vector<std::unique_ptr<FrameWriter>> writers;
    for (int i = 0; i < c.streamingUnits; ++i) {
        writers.push_back(std::make_unique<FrameWriter>(
            units.Server(streaming[static_cast<std::size_t>(i)]), i, c.rate, frames));
    }
    const auto start = Clock::now() + std::chrono::milliseconds(20);
    for (auto& writer : writers) writer->Start(start);
    for (auto& writer : writers) writer->Join();

    std::vector<std::vector<int>> countedFrames;
    for (const auto& writer : writers) {
        countedFrames.push_back(writer->Counted());
        result->written += writer->WrittenCount();
    }
    const auto delivered = [&] {
        std::size_t count = 0;
        for (int i = 0; i < c.streamingUnits; ++i) {
            count += listener.DeliveredOf(i, countedFrames[static_cast<std::size_t>(i)]);
        }
        return count;
    };
    for (const auto& counted : countedFrames) result->counted += counted.size();
    // The last frames may still be on their way through the pool thread.
    zavtest::WaitUntil([&] { return delivered() == result->counted; }, 1.0);

    // A frame lost while the kernel kept the pool thread waiting for a
    // processor for half the time the frame was there is the machine's
    // miss, and so is the frame after it, which the sequence rule drops.
    // A pool thread that sleeps or waits on a unit is not excused: only
    // time spent runnable counts.
    for (int i = 0; i < c.streamingUnits; ++i) {
        const FrameWriter& writer = *writers[static_cast<std::size_t>(i)];
        int waitedFrame = -2;  // the last frame lost to a processor wait
        for (int frame : countedFrames[static_cast<std::size_t>(i)]) {
            if (listener.Delivered(i, frame)) {
                ++result->judged;
                ++result->count;
                continue;
            }
            const auto [from, to] = writer.Available(frame);
            const bool waited = listener.RunDelayAround(from, to) * 2 >= to - from;
            const bool machineMiss = waited || frame == waitedFrame + 1;
            if (waited) waitedFrame = frame;
            if (machineMiss) {
                ++result->excused;
            } else {
                ++result->judged;
            }
        }
    }
    // A busy machine may make the writers miss frames and keep the pool
    // thread off the processor, never for most of the frames.
    EXPECT_GE(result->counted * 2, static_cast<std::size_t>(c.streamingUnits * frames));
    EXPECT_LE(result->excused * 2, result->counted);
    pool.RemoveListener(&listener);
}

// A silent unit must not cost the others their frames: at least 99 % of the
// frames the streaming units wrote (less those the machine made the writer
// or the pool thread miss, see above) reach the listeners, with or without a
// paused unit (polled first, under the lowest id), merging on or off.
//
// A virtual machine's processor can be taken away from the whole guest, which
// no thread of ours sees as a wait; a case that falls short is run again, up
// to three times. The fault this guards against loses nearly every frame of
// every run, so a second run cannot hide it.
TEST(DoroPoolStreamTest, StreamingUnitsFramesAreDeliveredBesideAPausedUnit) {
    std::vector<DeliveryCase> cases;
    for (int streaming : {1, 2}) {
        for (double rate : {60.0, 250.0}) {
            for (bool paused : {false, true}) {
                for (bool merge : {false, true}) cases.push_back({streaming, rate, paused, merge});
            }
        }
    }
    constexpr int kRuns = 3;
    for (const DeliveryCase& c : cases) {
        SCOPED_TRACE(CaseName(c));
        std::vector<std::string> shortRuns;
        for (int run = 1; run <= kRuns; ++run) {
            DeliveryResult result;
            RunDeliveryCase(c, &result);
            if (::testing::Test::HasFatalFailure()) return;
            if (result.MeetsTarget()) break;
            shortRuns.push_back(result.Describe());
            std::cout << CaseName(c) << ", run " << run << ": " << result.Describe() << std::endl;
        }
        EXPECT_LT(shortRuns.size(), static_cast<std::size_t>(kRuns))
            << "every run fell short; the last: " << shortRuns.back();
    }
}

}  // namespace
