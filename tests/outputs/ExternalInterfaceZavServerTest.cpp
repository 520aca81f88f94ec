// The outputs over the real tracker pool and zav-server on the simulated
// camera, with the product's time-outs: a server that stops inside a command
// (as under a debugger) leaves no marker of its last frame valid in the block
// beyond the silence bound, whether it is then killed or left stopped; a
// killed one is lost at once although it had taken the command; a slow
// command that is answered within its time-out keeps the unit.
//
// The server is stopped with SIGSTOP, and the command it "took" is taken out
// of its request segment by the test, exactly as the stopped server's command
// thread would have: the client cannot tell the two apart.

#include <signal.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BlockReader.h"
#include "BlockTestKeys.h"
#include "connection/ZavServerProcess.h"
#include "outputs/ExternalInterface.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/DoroPool.h"
#include "pool/FakeUnits.h"
#include "remote/ShmTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The units on the test server's channel, with the product's time-outs.
class ServerUnitFactory : public DoroUnitFactory {
public:
    explicit ServerUnitFactory(std::string suffix) : m_suffix(std::move(suffix)) {}
    std::shared_ptr<DoroClientThread> MakeUnit(const std::string&) override {
        auto unit = std::make_shared<DoroClientThread>(m_suffix);
        std::lock_guard<std::mutex> lock(m_mutex);
        m_last = unit;
        return unit;
    }
    // The unit made last, while the pool or a caller still holds it.
    std::shared_ptr<DoroClientThread> LastUnit() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_last.lock();
    }

private:
    std::string m_suffix;
    mutable std::mutex m_mutex;
    std::weak_ptr<DoroClientThread> m_last;
};

// A listener that the pool tells before the outputs, and that takes its time
// over a lost unit: the pool's count of units is down already while the
// outputs have not yet heard of the loss.
class SlowLossListener : public IDoroClientListener {
public:
    void SetDelay(std::chrono::milliseconds delay) { m_delayMs = static_cast<int>(delay.count()); }
    void OnUnitDisconnected(std::uint32_t, const std::string&, const std::string&) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs.load()));
    }

private:
    std::atomic<int> m_delayMs{0};
};

bool AnyMarkerValid(const void* block) {
    for (int slot = 0; slot < 100; ++slot) {
        br_marker marker{};
        if (br_read_marker(block, slot, &marker) != 0) return true;
    }
    return false;
}

class ExternalInterfaceZavServerTest : public testing::Test {
protected:
    // The silence bound at the server's 60 Hz (three missed status polls),
    // and the slack a busy machine may add to it.
    static constexpr double kBound = 3.0;
    static constexpr double kSlack = 1.5;
    // How long a stopped server is given to leave the client waiting for a
    // command it took: the client sends its status poll once a second, and
    // counts the server's silence from 3 s on.
    static constexpr double kStopWindow = 2.0;

    void SetUp() override {
        ASSERT_TRUE(CreateTrackerSharedMemory());
        m_block = br_attach(m_keys.segmentKey);
        ASSERT_NE(m_block, nullptr);
        m_server.emplace(m_home, m_names.suffix());
        m_factory = std::make_shared<ServerUnitFactory>(m_names.suffix());
        m_pool = std::make_unique<DoroPool>(m_factory);
        ExternalInterface::FrameSinks sinks;
        sinks.dtrack = [this](const TrackerData& frame, FrameAge::Clock::time_point) {
            std::lock_guard<std::mutex> lock(m_stampMutex);
            m_stamps.push_back(frame.timestamp);
        };
        m_outputs =
            std::make_unique<ExternalInterface>([this] { return m_pool->GetNumUnits(); }, sinks);
        ConnectAndStart();
        ASSERT_TRUE(zavtest::WaitUntil([&] { return AnyMarkerValid(m_block); }, 30.0))
            << m_server->Output();
    }

    // Connects until the server is ready (30 s at most), as the client's
    // reconnection does, and starts the unit.
    void ConnectAndStart() {
        testing::internal::CaptureStdout();
        int error = -1;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        while (Clock::now() < deadline) {
            error = 0;
            if (m_pool->Connect("127.0.0.1", nullptr, &error) != 0 && error == 0) break;
            m_pool->DisconnectAll();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The pool tells its listeners in this order: m_ahead before the
        // outputs, so a line in m_events says that the outputs have heard.
        m_pool->AddListener(&m_ahead);
        m_pool->AddListener(m_outputs.get());
        m_pool->AddListener(&m_events);
        m_pool->Start();
        testing::internal::GetCapturedStdout();
        ASSERT_EQ(error, 0) << m_server->Output();
        ASSERT_TRUE(SetTrackerConnectedFlag(1));
    }

    std::vector<double> Stamps() {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        return m_stamps;
    }

    void TearDown() override {
        if (m_pool) {
            m_pool->RemoveListener(&m_events);
            m_pool->RemoveListener(m_outputs.get());
            m_pool->RemoveListener(&m_ahead);
            m_pool.reset();
        }
        m_outputs.reset();
        if (m_block != nullptr) br_detach(m_block);
        m_server.reset();
    }

    // Stops the server and leaves the client waiting for the answer to a
    // command that the stopped server has taken: the next command the client
    // sends is taken out of the request segment, as the stopped server's
    // command thread would have, unless the server took one itself just
    // before it stopped (which leaves the client in the same state, sending
    // nothing more). The wait ends once the client counts its command as
    // taken, however long the client's next command takes to come, so
    // that the times the tests judge start at the stop or at the take, not
    // at this wait's end. m_lastHeard becomes the client's last sign of the
    // server. False when the server took the command itself; with
    // `testTakesIt`, such a stop is undone like one that reached no command,
    // and tried again, so that the test holds the command it answers.
    //
    // A server may stop where no command can reach it (holding its request
    // segment's lock, say): the client then rightly counts its silence and
    // loses it after the bound. So a stop that leaves the client with no
    // command taken well within the bound is undone, and tried again once
    // the client hears the server.
    bool StopServerInsideACommand(bool testTakesIt = false) {
        SharedMem request(DoroSharedMem::kRequestSegmentName + m_names.suffix(), false, true,
                          DoroSharedMem::kCommandSegmentSize);
        const std::shared_ptr<DoroClientThread> unit = m_factory->LastUnit();
        if (unit == nullptr) {
            ADD_FAILURE() << "no unit";
            return false;
        }
        for (int attempt = 0; attempt < 5; ++attempt) {
            m_server->Signal(SIGSTOP);
            m_stopped = Clock::now();
            m_lastHeard = m_stopped;
            std::string command;
            bool tookIt = false;
            zavtest::WaitUntil(
                [&] {
                    if (!tookIt && request.take(DoroSharedMem::kMessageCommand, command) ==
                                       SharedMem::TakeResult::Taken) {
                        tookIt = true;
                        m_lastHeard = Clock::now();
                    }
                    return tookIt || unit->CommandInProgress();
                },
                kStopWindow);
            // A command taken here is counted as taken at the client's next
            // look at it.
            if (tookIt && zavtest::WaitUntil([&] { return unit->CommandInProgress(); }, 15.0)) {
                return true;
            }
            const bool serverTookIt = !tookIt && unit->CommandInProgress();
            if (serverTookIt && !testTakesIt) return false;
            m_server->Signal(SIGCONT);
            // Tried again once the server is heard and, when it took the
            // command itself, has answered it.
            const bool heard = zavtest::WaitUntil(
                [&] {
                    return unit->SecondsSinceHeard() < 0.5 && AnyMarkerValid(m_block) &&
                           !(serverTookIt && unit->CommandInProgress());
                },
                15.0);
            if (!heard || m_pool->GetNumUnits() == 0) break;
        }
        ADD_FAILURE()
            << "the client never waited for the answer to a command the stopped server took";
        return false;
    }

    void AnswerTheCommand() {
        SharedMem reply(DoroSharedMem::kReplySegmentName + m_names.suffix(), false, true,
                        DoroSharedMem::kCommandSegmentSize);
        EXPECT_EQ(reply.write(DoroSharedMem::kMessageStatus, "0", false),
                  SharedMem::WriteResult::Written);
    }

    zavtest::ShmNames m_names;
    zavtest::BlockTestKeys m_keys;
    zavtest::ZavServerHome m_home;
    std::optional<zavtest::ZavServerProcess> m_server;
    std::shared_ptr<ServerUnitFactory> m_factory;
    std::unique_ptr<DoroPool> m_pool;
    std::unique_ptr<ExternalInterface> m_outputs;
    SlowLossListener m_ahead;
    zavtest::RecordingClientListener m_events;
    void* m_block = nullptr;
    Clock::time_point m_stopped;
    Clock::time_point m_lastHeard;
    std::mutex m_stampMutex;
    std::vector<double> m_stamps;  // as the outputs publish them
};

// How the client comes to wait for the answer to a command of the server
// that is then stopped and killed, and who hears of the loss first.
struct KilledInsideACommand {
    const char* name;
    // The server took the client's command just before it stopped: no
    // further command comes while the client waits for its answer.
    bool takenBeforeTheStop;
    // A listener that the pool tells before the outputs takes this long
    // over the loss.
    std::chrono::milliseconds aheadOfTheOutputs;
};

class ServerKilledInsideACommand : public ExternalInterfaceZavServerTest,
                                   public testing::WithParamInterface<KilledInsideACommand> {};

TEST_P(ServerKilledInsideACommand, IsLostAtOnce) {
    const KilledInsideACommand& loss = GetParam();
    m_ahead.SetDelay(loss.aheadOfTheOutputs);
    // The connection reports the lost server on its standard streams.
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    if (loss.takenBeforeTheStop) {
        // The command goes first, the stop after it.
        StopServerInsideACommand();
    }
    StopServerInsideACommand();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    // From the signal: the kill and the reaping of a large process may take
    // a while on a busy machine, and the loss may come before they end.
    const auto killed = Clock::now();
    m_server->Kill();
    // The loss is reported once the listeners after the outputs hear of it;
    // the pool's count of units falls before it tells any listener.
    const bool reported = zavtest::WaitUntil(
        [&] { return !m_events.LinesStartingWith("disconnected").empty(); }, 15.0);
    const double sinceKill = SecondsSince(killed);
    const double sinceHeard = SecondsSince(m_lastHeard);
    testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    // The kernel tells that the server no longer holds its side of the
    // channel: no need to wait for the command's reply time-out (10 s).
    EXPECT_TRUE(reported);
    EXPECT_EQ(m_pool->GetNumUnits(), 0u);
    EXPECT_LT(sinceKill, kBound) << said;
    EXPECT_LT(sinceHeard, kBound + kSlack) << said;
    // Neither a slot nor the connected word of the lost unit once it is
    // reported.
    EXPECT_FALSE(AnyMarkerValid(m_block));
    EXPECT_EQ(br_connected_word(m_block), 0);
}

void PrintTo(const KilledInsideACommand& loss, std::ostream* out) {
    *out << loss.name;
}

INSTANTIATE_TEST_SUITE_P(
    ExternalInterfaceZavServerTest, ServerKilledInsideACommand,
    testing::Values(KilledInsideACommand{"TakenAfterTheStop", false, std::chrono::milliseconds(0)},
                    KilledInsideACommand{"TakenBeforeTheStop", true, std::chrono::milliseconds(0)},
                    KilledInsideACommand{"SlowListenerAheadOfTheOutputs", false,
                                         std::chrono::milliseconds(300)}),
    [](const testing::TestParamInfo<KilledInsideACommand>& info) { return info.param.name; });

// A server left stopped inside a command keeps its unit until the reply
// time-out, but its last frame is not presented as current beyond the bound.
TEST_F(ExternalInterfaceZavServerTest, ServerLeftStoppedInsideACommandShowsNoStalePose) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    StopServerInsideACommand();
    const bool cleared = zavtest::WaitUntil([&] { return !AnyMarkerValid(m_block); }, 15.0);
    const double sinceStop = SecondsSince(m_stopped);
    // Stays so while the server stays stopped.
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    const bool stillClear = !AnyMarkerValid(m_block);
    m_server->Kill();
    const bool lost = zavtest::WaitUntil([&] { return m_pool->GetNumUnits() == 0; }, 15.0);
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(cleared);
    EXPECT_LT(sinceStop, kBound + kSlack);
    EXPECT_TRUE(stillClear);
    EXPECT_TRUE(lost);
}

// A live server busy with a command for 4.5 s, longer than the silence
// bound and within the reply time-out, keeps its unit, and its frames keep
// reaching the block meanwhile.
TEST_F(ExternalInterfaceZavServerTest, SlowCommandAnsweredInTimeKeepsTheUnit) {
    const bool taken = StopServerInsideACommand(/*testTakesIt=*/true);
    m_server->Signal(SIGCONT);
    ASSERT_TRUE(taken) << "the server took the command itself";
    const auto start = Clock::now();
    while (SecondsSince(start) < 4.5) {
        EXPECT_EQ(m_pool->GetNumUnits(), 1u);
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
    }
    AnswerTheCommand();
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    EXPECT_EQ(m_pool->GetNumUnits(), 1u);
    EXPECT_TRUE(AnyMarkerValid(m_block));
    EXPECT_TRUE(m_events.LinesStartingWith("disconnected").empty());
}

// A server killed and started again a second later, twice: the second
// restart runs on a clock that an earlier restart's offset puts near the
// last stamp. Every stamp the outputs publish is above the one before.
TEST_F(ExternalInterfaceZavServerTest, StampsIncreaseStrictlyAcrossServerRestarts) {
    for (int restart = 0; restart < 2; ++restart) {
        SCOPED_TRACE(restart);
        const std::size_t before = Stamps().size();
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        m_server->Kill();
        const bool lost = zavtest::WaitUntil([&] { return m_pool->GetNumUnits() == 0; }, 15.0);
        testing::internal::GetCapturedStdout();
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(lost);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        m_server.emplace(m_home, m_names.suffix());
        m_pool->RemoveListener(&m_events);
        m_pool->RemoveListener(m_outputs.get());
        m_pool->RemoveListener(&m_ahead);
        ConnectAndStart();
        ASSERT_TRUE(zavtest::WaitUntil([&] { return Stamps().size() > before + 60; }, 30.0))
            << m_server->Output();
    }
    const std::vector<double> stamps = Stamps();
    for (std::size_t i = 1; i < stamps.size(); ++i) {
        ASSERT_GT(stamps[i], stamps[i - 1]) << "frame " << i << " of " << stamps.size();
    }
}

}  // namespace
