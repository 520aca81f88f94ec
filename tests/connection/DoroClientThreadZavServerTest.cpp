// A unit connection against the real zav-server over the simulated camera:
// connect and version agreement, the frame stream with its sequence rule,
// and the status thread when the server is killed.

#include <chrono>
#include <csignal>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "connection/DoroClientThread.h"
#include "connection/ZavServerProcess.h"
#include "remote/ShmTestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

class FrameRecorder : public IDoroThreadListener {
public:
    void OnClientData(const DoroClientData& data) override {
        if (data.event != DORO_EVENT_TRACKER_DATA) return;
        numbers.push_back(data.trackerData.seqnumber);
        points.push_back(data.trackerData.data_points.size());
    }
    std::vector<int> numbers;
    std::vector<std::size_t> points;
};

DoroClientTimeouts ServerTimeouts() {
    DoroClientTimeouts t;
    // Short enough that the killed server is noticed quickly.
    t.reply = 3.0;
    t.statusPeriod = 0.1;
    return t;
}

// Connects as the pool does, one object per attempt, until the server has
// made its segments and its cameras report ready. `output` receives what
// the successful attempt printed on standard output.
std::unique_ptr<DoroClientThread> ConnectWhenReady(const std::string& suffix, int& error,
                                                   std::string& output) {
    const auto deadline = Clock::now() + std::chrono::seconds(30);
    while (Clock::now() < deadline) {
        auto unit = std::make_unique<DoroClientThread>(suffix, ServerTimeouts());
        error = 0;
        testing::internal::CaptureStdout();
        unit->Connect("127.0.0.1", 0, 0, nullptr, &error);
        output = testing::internal::GetCapturedStdout();
        if (error == 0) return unit;
        if (unit->IsConnected()) unit->Disconnect();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return nullptr;
}

TEST(DoroClientThreadZavServerTest, ReadsFramesAndNoticesAKilledServer) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    zavtest::ZavServerProcess server(home, names.suffix());
    int error = -1;
    std::string connectOutput;
    std::unique_ptr<DoroClientThread> unit = ConnectWhenReady(names.suffix(), error, connectOutput);
    ASSERT_NE(unit, nullptr) << "last error " << error << "\n" << server.Output();
    // A connect that succeeds reports no error (the server's answers to
    // the deprecated commands it sends included).
    EXPECT_EQ(connectOutput, "");
    EXPECT_EQ(unit->PeerVersion().rfind("6.", 0), 0u) << unit->PeerVersion();
    EXPECT_EQ(unit->StreamPeerVersion(), DoroClient::kClientVersion);
    EXPECT_TRUE(unit->IsRunning());
    int count = 0;
    unit->GetNumCamerasCached(count);
    EXPECT_EQ(count, 2);
    std::vector<CameraGroup> groups;
    unit->GetCameraGroups(groups);
    EXPECT_FALSE(groups.empty());

    FrameRecorder recorder;
    unit->AddListener(&recorder);
    unit->StartThread();
    const auto frameDeadline = Clock::now() + std::chrono::seconds(20);
    while (recorder.numbers.size() < 30 && Clock::now() < frameDeadline) {
        unit->PollData();
        unit->DispatchData();
    }
    ASSERT_GE(recorder.numbers.size(), 30u) << server.Output();
    // Each frame is handed on once: where the stream had a gap (the server
    // overwrote a frame not yet read) the frame after it is dropped, so the
    // number moves on by at least two, never by none.
    for (std::size_t i = 1; i < recorder.numbers.size(); ++i) {
        EXPECT_NE(recorder.numbers[i], recorder.numbers[i - 1]) << "at " << i;
    }
    bool sawPoints = false;
    for (std::size_t n : recorder.points) sawPoints = sawPoints || n >= 4;
    EXPECT_TRUE(sawPoints);

    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    server.Kill();
    const auto stopDeadline = Clock::now() + std::chrono::seconds(10);
    while (unit->IsRunning() && Clock::now() < stopDeadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(unit->IsRunning());
    unit->Join();
    // Whichever comes first reports the loss: the status poll that fails,
    // or the silence bound running out on a machine too busy to poll.
    const std::string reports =
        testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reports.find("MSG_COMMUNICATION_ERROR at 454") != std::string::npos ||
                reports.find("the connection is lost") != std::string::npos)
        << reports;
}

// A stopped server (a debugger, SIGSTOP) takes nothing while it stays
// stopped: a command it has not taken fails at once instead of waiting out
// the reply time-out, whoever sends it. A command it took before it stopped
// is finished once it goes on: that answer is waited for up to the reply
// time-out, stopped or not, and read as the answer of its own command. No
// other command goes before an answer that is still owed, so that every
// reply afterwards is read as the answer of its own command.
TEST(DoroClientThreadZavServerTest, CommandsToAStoppedServerFailAtOnceAndRepliesStayInStep) {
    const struct {
        const char* name;
        const char* stopAfter;  // the server stops itself after this command
        double pause;           // and goes on after this many seconds
    } cases[] = {
        {"stopped between commands", nullptr, 0.0},
        // GetVersionInfo, the second time: the first is the connect's.
        {"stopped after taking a command, on again within the reply time-out", "130:2", 1.5},
        {"stopped after taking a command, on again after the reply time-out", "130:2", 4.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        zavtest::ShmNames names;
        zavtest::ZavServerHome home;
        zavtest::ZavServerProcess::Environment environment;
        if (c.stopAfter != nullptr)
            environment.emplace_back("ZAV_SERVER_STOP_AFTER_COMMAND", c.stopAfter);
        zavtest::ZavServerProcess server(home, names.suffix(), environment);
        int error = -1;
        std::string connectOutput;
        std::unique_ptr<DoroClientThread> unit =
            ConnectWhenReady(names.suffix(), error, connectOutput);
        ASSERT_NE(unit, nullptr) << "last error " << error << "\n" << server.Output();
        std::string version;
        std::thread goOn;
        if (c.stopAfter == nullptr) {
            server.Signal(SIGSTOP);
            ASSERT_TRUE(zavtest::PollUntil([&] { return server.Stopped(); }, 10.0));
        } else {
            goOn = std::thread([&] {
                zavtest::PollUntil([&] { return server.Stopped(); }, 10.0);
                std::this_thread::sleep_for(std::chrono::duration<double>(c.pause));
                server.Signal(SIGCONT);
            });
        }
        auto start = Clock::now();
        const int asked = unit->GetVersionInfo(version);
        const double waited = std::chrono::duration<double>(Clock::now() - start).count();
        // The reply time-out is 3 s here, the silence bound as long.
        if (c.stopAfter == nullptr) {
            EXPECT_NE(asked, 0);
            EXPECT_LT(waited, 1.0);
        } else if (c.pause < ServerTimeouts().reply) {
            EXPECT_EQ(asked, 0) << "waited " << waited << " s";
            EXPECT_EQ(version.rfind("6.", 0), 0u) << version;
            EXPECT_GT(waited, c.pause - 0.5);
        } else {
            EXPECT_NE(asked, 0);
            EXPECT_GT(waited, ServerTimeouts().reply - 0.5);
            EXPECT_LT(waited, ServerTimeouts().reply + 1.0);
            // Still stopped: no other command goes before the owed answer.
            int status = -1;
            start = Clock::now();
            EXPECT_NE(unit->GetModelStatus("model1", status), 0);
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
        }
        if (c.stopAfter == nullptr) {
            int status = -1;
            start = Clock::now();
            EXPECT_NE(unit->GetModelStatus("model1", status), 0);
            EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 1.0);
            server.Signal(SIGCONT);
        }
        if (goOn.joinable()) goOn.join();
        // Back in step: each command gets its own kind of answer (a model
        // that is not there is answered "not found").
        int status = -1;
        for (int round = 0; round < 2; ++round) {
            version.clear();
            EXPECT_EQ(unit->GetVersionInfo(version), 0);
            EXPECT_EQ(version.rfind("6.", 0), 0u) << version;
            EXPECT_EQ(unit->GetModelStatus("no such model", status), 5);
        }
        unit->Disconnect();
    }
}

}  // namespace
