// The pool under concurrent use for a bounded time: interface operations
// from one thread (mode switches, unit queries, disconnects and reconnects,
// listener changes) while the pool thread dispatches frames of three units,
// their status threads poll, and one unit dies and comes back. Also a unit
// disconnected while a listener still handles its frame.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <iostream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "pool/DoroPool.h"
#include "pool/FakeUnits.h"

namespace {

using zavtest::FakeUnits;
using zavtest::TestPool;

// Counts frames; calls a per-unit operation from the frame callback, which
// the pool allows there.
class BusyListener : public IDoroClientListener {
public:
    explicit BusyListener(ZAVInterface& pool) : m_pool(pool) {}
    void OnTrackerData(std::uint32_t unitId, const TrackerData&) override {
        int mode = 0;
        m_pool.GetMode(unitId, mode);
        ++frames;
    }
    void OnUnitDisconnected(std::uint32_t, const std::string&, const std::string&) override {
        ++disconnected;
    }
    std::atomic<int> frames{0};
    std::atomic<int> disconnected{0};

private:
    ZAVInterface& m_pool;
};

std::string TrackerFrame(int number) {
    TrackerData frame;
    frame.seqnumber = number;
    std::string body;
    SerializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive,
                  zavtest::AnnouncedVersion(), Norvek::Protocol::kServerSide);
    return body;
}

TEST(DoroPoolConcurrentTest, InterfaceCallsWhileFramesFlowAndUnitsComeAndGo) {
    FakeUnits units;
    const std::vector<std::string> addresses = {"a", "b", "c"};
    for (const std::string& address : addresses) {
        auto& server = units.Serve(address);
        server.ScriptAlways(58, FakeUnits::Capabilities(2));
        server.ScriptAlways(57, FakeUnits::Framerate(60.0));
    }
    auto pool = std::make_unique<TestPool>(units.Factory(), zavtest::FastConnect());
    BusyListener listener(*pool);
    pool->AddListener(&listener);
    int error = 0;
    for (std::uint32_t id = 1; id <= 3; ++id) {
        ASSERT_EQ(pool->ConnectWithId(addresses[id - 1], nullptr, &error, id), id);
    }
    pool->Start();

    testing::internal::CaptureStdout();
    std::atomic<bool> stop{false};
    // Frames for every unit, as fast as the streams take them.
    std::thread feeder([&] {
        int number = 0;
        while (!stop) {
            for (const std::string& address : addresses) {
                units.Server(address).SendStream(DoroSharedMem::kMessageTrackerData,
                                                 TrackerFrame(number));
            }
            number = (number + 1) % 32;
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    // Unit c dies (dropped by the pool thread) and comes back, repeatedly.
    std::thread killer([&] {
        while (!stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            units.Server("c").PlayDead();
            zavtest::WaitUntil([&] { return !pool->IsConnected(3) || stop; }, 2.0);
            units.Server("c").Wake();
            int ignored = 0;
            pool->ConnectWithId("c", nullptr, &ignored, 3);
        }
    });

    // The interface thread, watched: a deadlock fails the test instead of
    // hanging it.
    auto calls = std::async(std::launch::async, [&] {
        zavtest::RecordingClientListener extra;
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        int round = 0;
        while (std::chrono::steady_clock::now() < end) {
            const UnitMode mode = static_cast<UnitMode>(round % 4);
            pool->SwitchMode(ZAVInterface::kAllUnits, mode);
            int current = 0;
            std::string text;
            pool->GetMode(1, current);
            pool->GetUnitName(2, text);
            pool->GetUnitAddress(1, text);
            pool->IsConnected(2);
            const std::vector<std::uint32_t> ids = pool->GetUnitIds();
            pool->GetNumUnits();
            pool->IsStarted();
            if (round % 10 == 0) {
                pool->Disconnect(2);
                int ignored = 0;
                pool->ConnectWithId("b", nullptr, &ignored, 2);
            }
            if (round % 2 == 0) {
                pool->AddListener(&extra);
            } else {
                pool->RemoveListener(&extra);
            }
            ++round;
            // The unit mutex is not fair: a short pause lets the pool
            // thread's dead-unit removal have it now and then.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        pool->RemoveListener(&extra);
        return round;
    });
    if (calls.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        std::cerr << "The pool's interface calls did not finish: deadlock" << std::endl;
        std::abort();
    }
    const int rounds = calls.get();
    // Unit c died at least once; its removal may still be under way. Frames
    // still flow (a slow build may have dropped every frame of the stress:
    // each restart of the units drops the first frame after it).
    EXPECT_TRUE(zavtest::WaitUntil([&] { return listener.disconnected.load() > 0; }, 5.0));
    EXPECT_TRUE(zavtest::WaitUntil([&] { return listener.frames.load() > 0; }, 5.0));
    stop = true;
    feeder.join();
    killer.join();
    pool->DisconnectAll();
    testing::internal::GetCapturedStdout();

    EXPECT_GT(rounds, 0);
    EXPECT_EQ(pool->GetNumUnits(), 0u);
    pool->RemoveListener(&listener);
    pool.reset();
    EXPECT_EQ(units.Factory()->LiveUnits(), 0);
}

// Holds the first frame of one unit on the pool thread until released.
class HoldingListener : public IDoroClientListener {
public:
    explicit HoldingListener(std::uint32_t heldUnit) : m_heldUnit(heldUnit) {}
    void OnTrackerData(std::uint32_t unitId, const TrackerData&) override {
        if (unitId != m_heldUnit) {
            ++otherFrames;
            return;
        }
        std::unique_lock<std::mutex> lock(m_mutex);
        if (m_holding || m_released) return;
        m_holding = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_released; });
        m_holding = false;
    }
    void OnUnitDisconnected(std::uint32_t, const std::string&, const std::string&) override {
        ++disconnected;
    }
    bool WaitHolding() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_holding; });
    }
    bool Holding() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_holding;
    }
    void Release() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_released = true;
        m_changed.notify_all();
    }

    std::atomic<int> otherFrames{0};
    std::atomic<int> disconnected{0};

private:
    const std::uint32_t m_heldUnit;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_holding = false;
    bool m_released = false;
};

// A unit disconnected while a listener still handles its frame on the pool
// thread: the unit is out of the pool at once, but its leave is reported
// only once the listener has returned, so that no frame of the unit follows
// the report. The pool thread then goes on with the unit that remains and
// the pool still counts as started.
TEST(DoroPoolConcurrentTest, DisconnectWhileAListenerHandlesThatUnitsFrame) {
    FakeUnits units;
    const std::vector<std::string> addresses = {"a", "b"};
    for (const std::string& address : addresses) {
        auto& server = units.Serve(address);
        server.ScriptAlways(58, FakeUnits::Capabilities(2));
        server.ScriptAlways(57, FakeUnits::Framerate(60.0));
    }
    TestPool pool(units.Factory(), zavtest::FastConnect());
    pool.SetMergeStreams(false);
    HoldingListener listener(1);
    pool.AddListener(&listener);
    int error = 0;
    ASSERT_EQ(pool.ConnectWithId("a", nullptr, &error, 1), 1u);
    ASSERT_EQ(pool.ConnectWithId("b", nullptr, &error, 2), 2u);
    pool.Start();

    std::atomic<bool> stop{false};
    std::thread feeder([&] {
        for (int number = 0; !stop; number = (number + 1) % 32) {
            for (const std::string& address : addresses) {
                units.Server(address).SendStream(DoroSharedMem::kMessageTrackerData,
                                                 TrackerFrame(number));
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    const bool held = listener.WaitHolding();
    std::atomic<bool> disconnectReturned{false};
    std::thread disconnecting([&] {
        if (held) pool.Disconnect(1);
        disconnectReturned = true;
    });
    const bool left =
        zavtest::WaitUntil([&] { return pool.GetUnitIds() == std::vector<std::uint32_t>{2}; }, 5.0);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The frame of unit 1 was still in the listener while it left the pool,
    // and its leave was not yet reported.
    const bool stillHeld = listener.Holding();
    const int reportedWhileHeld = listener.disconnected.load();
    const bool returnedWhileHeld = disconnectReturned.load();
    listener.Release();
    disconnecting.join();
    ASSERT_TRUE(held);
    EXPECT_TRUE(left);
    EXPECT_TRUE(stillHeld);
    EXPECT_EQ(reportedWhileHeld, 0);
    EXPECT_FALSE(returnedWhileHeld);
    EXPECT_EQ(listener.disconnected.load(), 1);

    const int before = listener.otherFrames.load();
    EXPECT_TRUE(zavtest::WaitUntil([&] { return listener.otherFrames.load() >= before + 20; }, 5.0))
        << "unit 2 delivered " << listener.otherFrames.load() - before << " frames";
    stop = true;
    feeder.join();
    EXPECT_TRUE(pool.IsStarted());
    EXPECT_EQ(pool.GetUnitIds(), (std::vector<std::uint32_t>{2}));
    EXPECT_EQ(listener.disconnected.load(), 1);
    pool.RemoveListener(&listener);
}

}  // namespace
