// The shared-memory switch of Tracker, seen from the library's process-wide
// state: one command server per tracker, restarted rather than remade, and
// replaced when a new tracker has taken over. The servers use segment names
// of their own, never the product's.

#include "zavsdk/Tracker.h"

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/ZAVException.h"
#include "remote/ShmTestSupport.h"
#include "sdk/SdkSimFolder.h"
#include "sdk/SdkState.h"

namespace {

using Norvek::Utils::ZavString;
using Norvek::zavsdk::_shm_server;
using Norvek::zavsdk::_shm_tracker;
using Norvek::zavsdk::CurrentTracker;
using Norvek::zavsdk::Tracker;

std::unique_ptr<Tracker> MakeTracker(const sdktest::SdkSimFolder& folder) {
    return std::make_unique<Tracker>(ZavString(folder.path().c_str()), ZavString(), ZavString(),
                                     ZavString(sdktest::SdkSimFolder::kGrabber));
}

bool WaitFor(const std::function<bool()>& done) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// The servers' segments carry a test suffix; what they leave under it (the
// lock files, which a channel's owner keeps) goes with the fixture.
class SharedMemorySwitch : public ::testing::Test {
protected:
    void SetUp() override { Norvek::zavsdk::_shm_segment_suffix = names.suffix(); }
    void TearDown() override {
        Tracker::Shutdown();
        _shm_server.reset();
        _shm_tracker = nullptr;
        Norvek::zavsdk::_shm_segment_suffix.clear();
    }

    zavtest::ShmNames names;
};

TEST_F(SharedMemorySwitch, OneServerIsStartedStoppedAndRestarted) {
    // Nothing to stop yet.
    Tracker::DisableSharedMemory();
    EXPECT_EQ(_shm_server, nullptr);

    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    tracker->EnableSharedMemory();
    const std::weak_ptr<Norvek::DoroSocketServer> first = _shm_server;
    ASSERT_NE(_shm_server, nullptr);
    EXPECT_TRUE(WaitFor([] { return _shm_server->IsRunning(); }));
    EXPECT_EQ(_shm_tracker, CurrentTracker().get());

    // Twice: still the one server, still running.
    tracker->EnableSharedMemory();
    EXPECT_EQ(_shm_server, first.lock());
    EXPECT_TRUE(_shm_server->IsRunning());

    // Stopped, the server is kept, and a later switch restarts it.
    Tracker::DisableSharedMemory();
    EXPECT_TRUE(WaitFor([] { return !_shm_server->IsRunning(); }));
    EXPECT_EQ(_shm_server, first.lock());
    tracker->EnableSharedMemory();
    EXPECT_EQ(_shm_server, first.lock());
    EXPECT_TRUE(WaitFor([] { return _shm_server->IsRunning(); }));
}

TEST_F(SharedMemorySwitch, ANewTrackerGetsANewServer) {
    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    tracker->EnableSharedMemory();
    const std::weak_ptr<Norvek::DoroSocketServer> first = _shm_server;

    // Shutdown stops the server but keeps it; the next tracker replaces the
    // interface, and the server made for the old one is released.
    Tracker::Shutdown();
    {
        // Held only for the look, so that the old server can go below.
        const std::shared_ptr<Norvek::DoroSocketServer> kept = first.lock();
        ASSERT_NE(kept, nullptr);
        EXPECT_FALSE(kept->IsRunning());
    }
    std::unique_ptr<Tracker> next = MakeTracker(folder);
    next->EnableSharedMemory();
    EXPECT_TRUE(first.expired());
    ASSERT_NE(_shm_server, nullptr);
    EXPECT_EQ(_shm_tracker, CurrentTracker().get());
    EXPECT_TRUE(WaitFor([] { return _shm_server->IsRunning(); }));
}

TEST(TrackerSwitchTest, ServersNeedATracker) {
    Norvek::zavsdk::_server.SetTrackerInterface(nullptr);
    Tracker::DisableSharedMemory();
    Tracker::DisableRestServer();
    Tracker::Shutdown();
    try {
        Tracker::EnableRestServer(ZavString("127.0.0.1"), ZavString("0"), 0);
        FAIL() << "no exception";
    } catch (const Norvek::NotInitializedException& failure) {
        EXPECT_STREQ(failure.what(),
                     "A Tracker object must be initialized before enabling the REST server.");
        EXPECT_EQ(failure.where(), nullptr);
    }
    EXPECT_EQ(Norvek::zavsdk::_rest_server, nullptr);
}

}  // namespace
