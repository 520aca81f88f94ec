// The pool against the real zav-server over the simulated camera: connect
// and start through the client's interface, merged frames at a listener,
// one unit-disconnected event when the server is killed, and the merge of
// the server's frames with a fake unit's.

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/FakeUnits.h"
#include "pool/UnitRefusalReason.h"
#include "remote/ShmTestSupport.h"
#include "remote/shm/ChannelClaim.h"

namespace {

// Units on the server's channel, with a reply time-out short enough that
// the killed server is noticed quickly.
class ServerUnitFactory : public DoroUnitFactory {
public:
    explicit ServerUnitFactory(std::string suffix) : m_suffix(std::move(suffix)) {}
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string&) override {
        DoroClientTimeouts timeouts;
        timeouts.reply = 3.0;
        timeouts.statusPeriod = 0.1;
        return std::make_shared<DoroClientThread>(m_suffix, timeouts);
    }

private:
    std::string m_suffix;
};

// Whether a forked child gets the client's end of the channel.
bool ClaimedByAnotherProcess(const std::string& suffix) {
    const pid_t child = fork();
    if (child == 0) _exit(ChannelClaim(ChannelClaim::End::Client, suffix).Held() ? 0 : 1);
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The server needs a moment for its segments and cameras: connects until
// the whole connect sequence succeeds (30 s at most); the last error.
int ConnectWhenReady(DoroPool& pool, const std::function<std::uint32_t(int*)>& connect) {
    int error = -1;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        error = 0;
        if (connect(&error) != 0 && error == 0) break;
        pool.DisconnectAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return error;
}

TEST(DoroPoolZavServerTest, FramesReachAListenerAndAKilledServerIsReportedOnce) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    // Declared before the pool, so that it outlives the pool's threads when
    // an assertion ends the test before the listener is removed.
    zavtest::RecordingClientListener listener;
    DoroPool pool(std::make_shared<ServerUnitFactory>(names.suffix()));
    pool.AddListener(&listener);

    testing::internal::CaptureStdout();
    const int error =
        ConnectWhenReady(pool, [&](int* e) { return pool.Connect("127.0.0.1", nullptr, e); });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(error, 0) << server.Output();
    ASSERT_EQ(pool.GetUnitIds(), (std::vector<std::uint32_t>{DoroPool::kUnitId}));
    // The units of attempts that came too early left again, and said so.
    listener.Clear();

    // The server leaves a legacy query of the start unanswered, which the
    // connection reports on standard output.
    testing::internal::CaptureStdout();
    pool.Start();
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(pool.IsStarted());
    // Merging is on: the listeners see merged frames (unit id -1) only.
    ASSERT_TRUE(zavtest::WaitUntil(
        [&] { return listener.LinesStartingWith("tracker 4294967295").size() >= 30; }, 20.0))
        << server.Output();
    EXPECT_TRUE(listener.LinesStartingWith("tracker 56026").empty());

    testing::internal::CaptureStdout();
    server.Kill();
    EXPECT_TRUE(zavtest::WaitUntil([&] { return pool.GetNumUnits() == 0; }, 15.0));
    // Time for a second event, which must not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(listener.LinesStartingWith("disconnected"),
              (std::vector<std::string>{"disconnected 56026 ZAV 127.0.0.1"}));
    EXPECT_FALSE(pool.IsStarted());
    // The lost unit has gone, but the channel stays this process's for its
    // reconnect: another client process is refused it meanwhile.
    EXPECT_FALSE(ClaimedByAnotherProcess(names.suffix()));
    pool.RemoveListener(&listener);
}

using Clock = std::chrono::steady_clock;

bool ChannelMade(const zavtest::ShmNames& names) {
    return std::filesystem::exists(names.objectPath("ZAVSHMEM_DAT"));
}

// A server killed inside the connect sequence, after it accepted and took
// the status query, gives no unit: the pool hands on no connection whose
// sequence failed, the dead server is asked nothing more (the failed query
// is reported once, not once per 10 ms), and the connect gives up within the
// bound for a channel left behind (10 s), not later.
TEST(DoroPoolZavServerTest, AServerKilledInsideTheConnectGivesNoUnit) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix(),
                                     {{"ZAV_SERVER_STOP_AFTER_COMMAND", "44"}});
    ASSERT_TRUE(zavtest::WaitUntil([&] { return ChannelMade(names); }, 30.0)) << server.Output();
    DoroPool pool(std::make_shared<DoroSuffixUnitFactory>(names.suffix()));
    std::atomic<bool> done{false};
    std::uint32_t id = 1;
    int error = 0;
    testing::internal::CaptureStdout();
    std::thread connect([&] {
        id = pool.Connect("local", nullptr, &error);
        done = true;
    });
    const bool stopped = zavtest::WaitUntil([&] { return server.Stopped() || done.load(); }, 60.0);
    const Clock::time_point killed = Clock::now();
    server.Kill();
    const bool ended = zavtest::WaitUntil([&] { return done.load(); }, 60.0);
    const double seconds = zavtest::SecondsSince(killed);
    connect.join();
    const std::string printed = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(stopped);
    ASSERT_TRUE(ended);
    EXPECT_EQ(id, 0u);
    EXPECT_EQ(pool.GetNumUnits(), 0u);
    EXPECT_LT(seconds, 13.0);
    EXPECT_LE(zavtest::Count(printed, "MSG_COMMUNICATION_ERROR at 212"), 1u) << printed;
}

// A server ended as a user ends it (its channel removed) and started again
// 2 s later is waited for by the pool's reconnect, as one that crashed is:
// the pool connected the unit before, so the missing channel is looked for
// again within the bound instead of for two and a half seconds.
TEST(DoroPoolZavServerTest, AServerEndedAndStartedAgainIsFoundByTheReconnect) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    std::optional<zavtest::ZavServerProcess> server(std::in_place, home, names.suffix());
    DoroPool pool(std::make_shared<ServerUnitFactory>(names.suffix()));
    testing::internal::CaptureStdout();
    const int first =
        ConnectWhenReady(pool, [&](int* e) { return pool.Connect("local", nullptr, e); });
    testing::internal::GetCapturedStdout();
    ASSERT_EQ(first, 0) << server->Output();

    server->Signal(SIGINT);
    ASSERT_TRUE(zavtest::WaitUntil([&] { return !ChannelMade(names); }, 30.0)) << server->Output();
    server->Stop();
    pool.DisconnectAll();
    int error = -1;
    // With no server started, the reconnect keeps looking for the bound of
    // a crashed server's channel (10 s), not for its retries' worth.
    testing::internal::CaptureStdout();
    const Clock::time_point alone = Clock::now();
    const std::uint32_t none = pool.Connect("local", nullptr, &error);
    const double looked = zavtest::SecondsSince(alone);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(none, 0u);
    EXPECT_GE(looked, 9.5);
    std::atomic<bool> done{false};
    std::uint32_t id = 0;
    error = -1;
    testing::internal::CaptureStdout();
    std::thread connect([&] {
        id = pool.Connect("local", nullptr, &error);
        done = true;
    });
    std::this_thread::sleep_for(std::chrono::seconds(2));
    server.emplace(home, names.suffix());
    const bool ended = zavtest::WaitUntil([&] { return done.load(); }, 60.0);
    connect.join();
    testing::internal::GetCapturedStdout();
    ASSERT_TRUE(ended);
    EXPECT_EQ(id, DoroPool::kUnitId) << server->Output();
    EXPECT_EQ(error, 0);
    EXPECT_EQ(pool.GetNumUnits(), 1u);
    pool.DisconnectAll();
}

// The server's unit as in the test above, every other address a fake unit.
class MixedUnitFactory : public DoroUnitFactory {
public:
    MixedUnitFactory(std::string suffix, std::shared_ptr<DoroUnitFactory> fakes)
        : m_server(std::move(suffix)), m_fakes(std::move(fakes)) {}
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string& address) override {
        return address == "real" ? m_server.MakeUnit(address) : m_fakes->MakeUnit(address);
    }

private:
    ServerUnitFactory m_server;
    std::shared_ptr<DoroUnitFactory> m_fakes;
};

// Keeps the merged frames' points (by merged id) and target names, and the
// time of the server's newest frame (a merged frame whose time the fake unit
// did not send).
class MergedFrameListener : public IDoroClientListener {
public:
    void OnTrackerData(std::uint32_t unitId, const TrackerData& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (unitId != 0xFFFFFFFFu) {
            ++m_unmerged;
            return;
        }
        ++m_frames;
        if (m_fakeTimes.count(data.timestamp) == 0 && data.timestamp > m_serverTime) {
            m_serverTime = data.timestamp;
            ++m_serverFrames;
            m_serverFrame.notify_all();
        }
        for (const DataPoint& point : data.data_points) {
            if (point.position.x > 4.0f)
                m_farIds[point.position.z > 5.05f ? 1 : 0].push_back(point.id);
        }
        int near = 0;
        for (const DataPoint& point : data.data_points) near += point.position.x < 4.0f ? 1 : 0;
        m_nearPoints = std::max(m_nearPoints, near);
    }
    int Frames() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_frames;
    }
    // Waits (at most `seconds`) for a server frame after the `seen`-th one;
    // the time of the newest server frame and, in `seen`, how many came.
    double WaitServerFrame(int& seen, double seconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_serverFrame.wait_for(lock, std::chrono::duration<double>(seconds),
                               [&] { return m_serverFrames > seen; });
        seen = m_serverFrames;
        return m_serverTime;
    }
    // A time the fake unit is about to send.
    void NoteFakeTime(double time) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fakeTimes.insert(time);
    }
    std::vector<int> FarIds(int which) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_farIds[which];
    }
    // The most markers of the simulated scene in one merged frame.
    int NearPoints() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_nearPoints;
    }
    int Unmerged() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unmerged;
    }

private:
    std::mutex m_mutex;
    int m_frames = 0;
    int m_unmerged = 0;
    std::condition_variable m_serverFrame;
    int m_serverFrames = 0;
    double m_serverTime = 0.0;
    std::set<double> m_fakeTimes;
    std::vector<int> m_farIds[2];
    int m_nearPoints = 0;
};

// A frame of the fake unit: two markers far from the simulated scene, at the
// merged stream's current time.
bool SendFarMarkers(zavtest::FakeCommandServer& unit, int number, double time) {
    TrackerData frame;
    frame.seqnumber = number % 32;
    frame.timestamp = time;
    for (int k = 0; k < 2; ++k) {
        DataPoint point;
        point.position = TVector<float>(5.0f, 5.0f, 5.0f + 0.1f * static_cast<float>(k));
        point.id = 7 + k;
        frame.data_points.push_back(point);
    }
    std::string body;
    SerializeData(frame, body, Norvek::Protocol::kPortableBinaryArchive,
                  zavtest::AnnouncedVersion(), Norvek::Protocol::kServerSide);
    return unit.SendStream(DoroSharedMem::kMessageTrackerData, body) && unit.WaitStreamTaken();
}

// The server's frames and a fake unit's come out as one merged stream: the
// server's targets with their poses, the fake unit's markers as tracks whose
// merged ids stay the same from frame to frame, and no unit's own frame.
TEST(DoroPoolZavServerTest, MergesTheServersFramesWithAnotherUnitsIntoOneStream) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    zavtest::FakeUnits units;
    zavtest::TestPool pool(std::make_shared<MixedUnitFactory>(names.suffix(), units.Factory()),
                           zavtest::FastConnect());
    MergedFrameListener listener;
    pool.AddListener(&listener);

    testing::internal::CaptureStdout();
    int error =
        ConnectWhenReady(pool, [&](int* e) { return pool.ConnectWithId("real", nullptr, e, 1); });
    ASSERT_EQ(error, 0) << server.Output();
    double rate = 0.0;
    ASSERT_EQ(pool.GetFramerate(1, rate), 0);
    unsigned int capabilities = 0;
    ASSERT_EQ(pool.GetCapabilities(1, capabilities), 0);

    // The fake unit may join the server's pool: same frame rate and
    // capabilities.
    auto& fake = units.Serve("fake");
    fake.ScriptAlways(57, zavtest::FakeUnits::Framerate(rate));
    fake.ScriptAlways(58, zavtest::FakeUnits::Capabilities(capabilities));
    ASSERT_EQ(pool.ConnectWithId("fake", nullptr, &error, 2), 2u) << "error " << error;

    // Units deliver frames all the time: the fake one answers every frame
    // of the server with its markers, half a camera interval later, so that
    // the units' frames interleave as those of synchronised cameras.
    std::atomic<bool> feeding{true};
    std::thread feeder([&] {
        int seen = 0;
        int number = 1;
        while (feeding.load()) {
            const int before = seen;
            const double time = listener.WaitServerFrame(seen, 0.1) + 0.5 / rate;
            if (seen == before) continue;
            listener.NoteFakeTime(time);
            SendFarMarkers(fake, number++, time);
        }
    });
    pool.Start();
    testing::internal::GetCapturedStdout();
    const bool merged = zavtest::WaitUntil(
        [&] { return listener.Frames() >= 30 && listener.FarIds(1).size() >= 40; }, 20.0);
    feeding = false;
    feeder.join();
    ASSERT_TRUE(merged) << "merged frames " << listener.Frames() << ", with the far markers "
                        << listener.FarIds(1).size() << "\n"
                        << server.Output();

    EXPECT_EQ(listener.Unmerged(), 0);
    // Each far marker keeps its merged id from frame to frame: a marker
    // track ends only when the fake unit misses two server frames in a row
    // (more than the time-out of 1.9 frame intervals), which a busy machine
    // can cause now and then, so a few changes are allowed but not a new id
    // per frame. The two markers never share an id.
    for (int which = 0; which < 2; ++which) {
        const std::vector<int> ids = listener.FarIds(which);
        ASSERT_GE(ids.size(), 40u);
        const std::set<int> distinct(ids.begin(), ids.end());
        EXPECT_LE(distinct.size(), ids.size() / 8) << "marker " << which;
    }
    const std::vector<int> first = listener.FarIds(0);
    const std::vector<int> second = listener.FarIds(1);
    for (int id : std::set<int>(first.begin(), first.end())) {
        EXPECT_EQ(std::count(second.begin(), second.end(), id), 0) << "id " << id;
    }
    // The server's markers are tracks of the merged frames too.
    EXPECT_GT(listener.NearPoints(), 0);
    pool.RemoveListener(&listener);
}

// A server killed as a crash kills it leaves its channel behind, held by
// nobody. A connect to it is given up once a restarted server would have
// taken it over, instead of waiting out every attempt's silence bound; a server
// that holds its channel but is stopped takes no handshake, and the whole
// connect ends by the policy's give-up time. (A cancel 40 s on ends a
// connect that does neither.)
TEST(DoroPoolZavServerTest, ConnectGivesUpOnADeadOrStoppedServersChannelInTime) {
    const struct {
        const char* name;
        bool kill;  // else stopped
        double bound;
    } cases[] = {
        {"killed, its segments left", true, DoroPoolConnectPolicy().leftOverSeconds + 4.0},
        {"stopped, its segments held", false, 4.0 + 1.5 + 3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::ShmNames names;
        zavtest::ZavServerHome home;
        zavtest::ZavServerProcess server(home, names.suffix());
        {
            DoroPool ready(std::make_shared<ServerUnitFactory>(names.suffix()));
            testing::internal::CaptureStdout();
            const int error = ConnectWhenReady(
                ready, [&](int* e) { return ready.Connect("127.0.0.1", nullptr, e); });
            testing::internal::GetCapturedStdout();
            ASSERT_EQ(error, 0) << server.Output();
            ready.DisconnectAll();
        }
        if (c.kill) {
            server.Kill();
        } else {
            server.Signal(SIGSTOP);
            ASSERT_TRUE(zavtest::WaitUntil([&] { return server.Stopped(); }, 10.0));
        }
        DoroPoolConnectPolicy policy;
        policy.giveUpSeconds = 4.0;
        DoroPool pool(c.kill ? std::make_shared<DoroSuffixUnitFactory>(names.suffix())
                             : std::shared_ptr<DoroUnitFactory>(
                                   std::make_shared<ServerUnitFactory>(names.suffix())),
                      c.kill ? DoroPoolConnectPolicy() : policy);
        std::atomic<int> cancel{0};
        std::atomic<bool> done{false};
        std::thread backstop([&] {
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(40);
            while (!done && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            cancel = 1;
        });
        const auto start = std::chrono::steady_clock::now();
        int error = 0;
        EXPECT_EQ(pool.Connect("127.0.0.1", &cancel, &error), 0u);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        done = true;
        backstop.join();
        EXPECT_LT(took, c.bound);
        EXPECT_EQ(pool.GetNumUnits(), 0u);
        if (!c.kill) server.Signal(SIGCONT);
    }
}

}  // namespace

namespace {

// Counts the units the pool makes, one per connect attempt.
class CountingUnitFactory : public ServerUnitFactory {
public:
    using ServerUnitFactory::ServerUnitFactory;
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string& address) override {
        ++made;
        return ServerUnitFactory::MakeUnit(address);
    }
    std::atomic<int> made{0};
};

// A channel that another client process holds is not tried again as a
// missing one is: one attempt, error 6, and the unit's name with the
// holder's process id kept as the connect's refusal.
TEST(DoroPoolZavServerTest, ChannelHeldByAnotherClientIsRefusedAtTheFirstAttempt) {
    zavtest::ShmNames names;
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        const ChannelClaim claim(ChannelClaim::End::Client, names.suffix());
        const char held = claim.Held() ? 'y' : 'n';
        if (write(ready[1], &held, 1) != 1) _exit(2);
        pause();
        _exit(0);
    }
    char held = 0;
    ASSERT_EQ(read(ready[0], &held, 1), 1);
    close(ready[0]);
    close(ready[1]);
    ASSERT_EQ(held, 'y');

    auto factory = std::make_shared<CountingUnitFactory>(names.suffix());
    DoroPool pool(factory);
    SetUnitRefusalReason(kNoUnit, "an earlier refusal");
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(pool.Connect("127.0.0.1", nullptr, &error), 0u);
    const std::chrono::duration<double> spent = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(error, DoroClient::kConnectChannelInUse);
    EXPECT_EQ(factory->made.load(), 1);
    EXPECT_LT(spent.count(), 2.0);
    EXPECT_EQ(
        TakeUnitRefusalReason(kNoUnit),
        "Tracking unit ZAV is in use by another client (process " + std::to_string(holder) + ")");
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

}  // namespace
