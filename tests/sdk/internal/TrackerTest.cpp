// The shared-memory switch of Tracker, seen from the library's process-wide
// state: one command server per tracker, restarted rather than remade, and
// replaced when a new tracker has taken over. The servers use segment names
// of their own, never the product's.

#include "zavsdk/Tracker.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "connection/ZavServerProcess.h"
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

// The channel hosted by an SDK application is claimed like zav-server's: a
// zav-server on its suffix is refused naming this process, and of the
// channel's clients only the first is served (the other tool is refused
// naming the first while the first goes on getting frames).
TEST_F(SharedMemorySwitch, HostedChannelHasOneServerAndOneClient) {
    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    tracker->EnableSharedMemory();

    zavtest::TempDir home;
    int status = -1;
    const std::string server =
        zavtest::CommandOutput("HOME=" + home.path() + " ZAV_SHM_SUFFIX=" + names.suffix() + " " +
                                   ZAV_SERVER_PROGRAM + " simcam 2>&1",
                               &status);
    EXPECT_NE(status, 0);
    EXPECT_EQ(server, "zav-server: not started: the shared-memory channel ZAVSHMEM" +
                          names.suffix() + " is served by another tracking server (process " +
                          std::to_string(getpid()) + ")\n");
    EXPECT_FALSE(std::filesystem::exists(home.path() + "/.zavkesa"));

    // The first client: the pool probe, printing a line per frame.
    const std::string out = home.path() + "/pool-probe.out";
    const pid_t holder = fork();
    if (holder == 0) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
        execl(ZAV_POOL_PROBE_PROGRAM, ZAV_POOL_PROBE_PROGRAM, "--suffix", names.suffix().c_str(),
              "--seconds", "120", static_cast<char*>(nullptr));
        _exit(127);
    }
    const auto lines = [&] {
        const std::string text = zavtest::ReadFile(out);
        return std::count(text.begin(), text.end(), '\n');
    };
    EXPECT_TRUE(WaitFor([&] { return lines() > 30; })) << zavtest::ReadFile(out);
    const std::string probe =
        zavtest::CommandOutput(std::string(ZAV_SHM_PROBE_PROGRAM) + " --suffix " + names.suffix() +
                                   " --frames 5 --timeout 30 2>&1",
                               &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(probe.find("is in use by another client (process " + std::to_string(holder) + ")"),
              std::string::npos)
        << probe;
    const auto heard = lines();
    EXPECT_TRUE(WaitFor([&] { return lines() > heard + 30; })) << zavtest::ReadFile(out);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

// An SDK application that switches its shared memory on while zav-server
// serves that channel is refused with the reason, and the server's
// segments stay its own.
TEST_F(SharedMemorySwitch, ChannelServedByZavServerIsRefusedToTheApplication) {
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    const std::string stream = names.objectPath(DoroSharedMem::kStreamSegmentName);
    ASSERT_TRUE(WaitFor([&] { return zavtest::SegmentInode(stream) != 0; })) << server.Output();
    const ino_t inode = zavtest::SegmentInode(stream);

    sdktest::SdkSimFolder folder;
    std::unique_ptr<Tracker> tracker = MakeTracker(folder);
    try {
        tracker->EnableSharedMemory();
        FAIL() << "no exception";
    } catch (const Norvek::IOException& failure) {
        EXPECT_NE(std::string(failure.what())
                      .find("the shared-memory channel ZAVSHMEM" + names.suffix() +
                            " is served by another tracking server (process " +
                            std::to_string(server.Pid()) + ")"),
                  std::string::npos)
            << failure.what();
    }
    EXPECT_EQ(_shm_server, nullptr);
    EXPECT_EQ(zavtest::SegmentInode(stream), inode);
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
