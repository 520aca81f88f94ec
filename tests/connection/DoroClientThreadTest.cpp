#include "connection/DoroClientThread.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "connection/FakeCommandServer.h"
#include "connection/StreamMessageReader.h"
#include "remote/ShmTestSupport.h"

namespace {

using zavtest::FakeCommandServer;
using Answer = FakeCommandServer::Answer;

const char* const kAnnounced = "5.0.0.0-5e1f0a2";

DoroClientTimeouts ShortTimeouts() {
    DoroClientTimeouts t;
    t.reply = 0.3;
    t.handshakeReply = 0.3;
    t.statusWait = 0.5;
    t.statusPeriod = 0.02;
    return t;
}

// What a listener received: the event kind and the sequence number of each
// record handed on.
class RecordingListener : public IDoroThreadListener {
public:
    void OnClientData(const DoroClientData& data) override {
        kinds.push_back(data.event);
        unitIds.push_back(data.unitId);
        switch (data.event) {
            case DORO_EVENT_TRACKER_DATA:
                numbers.push_back(data.trackerData.seqnumber);
                residuals.push_back(data.trackerData.data_points.empty()
                                        ? -1.0
                                        : data.trackerData.data_points[0].residual);
                break;
            case DORO_EVENT_TRAINER_DATA:
                numbers.push_back(data.trainerData.seqnumber);
                break;
            default:
                numbers.push_back(data.imageData.seqnumber);
                break;
        }
    }
    std::vector<int> kinds;
    std::vector<int> numbers;
    std::vector<std::uint32_t> unitIds;
    std::vector<double> residuals;
};

// One stream message: its type and sequence number.
struct StreamStep {
    int type;
    int number;
};

std::string StreamBody(const StreamStep& step, const std::string& version) {
    std::string body;
    const auto encode = [&](const auto& record) {
        SerializeData(record, body, Norvek::Protocol::kPortableBinaryArchive, version,
                      Norvek::Protocol::kServerSide);
    };
    if (step.type == DoroSharedMem::kMessageTrackerData) {
        TrackerData frame;
        frame.seqnumber = step.number;
        DataPoint point;
        point.id = 3;
        point.residual = 0.125;
        frame.data_points = {point};
        encode(frame);
    } else if (step.type == DoroSharedMem::kMessageTrainerData) {
        TrainerData frame;
        frame.seqnumber = step.number;
        encode(frame);
    } else if (step.type == DoroSharedMem::kMessageImageData) {
        ImageData frame;
        frame.seqnumber = step.number;
        encode(frame);
    } else {
        encode(step.number);
    }
    return body;
}

class DoroClientThreadTest : public ::testing::Test {
protected:
    void ConnectUnit(const std::string& version = "6.0.0.0-a7d3b90",
                     const DoroClientTimeouts& timeouts = ShortTimeouts()) {
        m_server = std::make_unique<FakeCommandServer>(m_names.suffix());
        m_server->SetVersion(version);
        // A refused calibration download ends the refresh at once, instead
        // of after the wait for the file's path.
        m_server->ScriptAlways(73, Answer::Status(9));
        m_unit = std::make_unique<DoroClientThread>(m_names.suffix(), timeouts);
        int error = 0;
        m_unit->Connect("127.0.0.1", 0, 0, nullptr, &error);
        ASSERT_EQ(error, 0);
        ASSERT_TRUE(m_unit->IsRunning());
        m_unit->SetUnitId(56026);
        m_unit->AddListener(&m_listener);
    }
    // Writes each message and lets the unit poll and dispatch it, as the
    // pool thread does.
    void Stream(const std::vector<StreamStep>& steps, const std::string& version = kAnnounced) {
        for (const StreamStep& step : steps) {
            ASSERT_TRUE(m_server->SendStream(step.type, StreamBody(step, version)));
            m_unit->PollData();
            m_unit->DispatchData();
        }
    }
    void TearDown() override {
        if (m_unit) {
            m_unit->StopThread();
            m_unit->Join();
        }
        m_unit.reset();
        m_server.reset();
    }

    zavtest::ShmNames m_names;
    std::unique_ptr<FakeCommandServer> m_server;
    std::unique_ptr<DoroClientThread> m_unit;
    RecordingListener m_listener;
};

constexpr int T = DoroSharedMem::kMessageTrackerData;

// The sequence rule: a message is handed on only when its number follows
// the number of the message read before it.
TEST_F(DoroClientThreadTest, SequenceRule) {
    struct Row {
        const char* name;
        std::vector<StreamStep> steps;
        std::vector<int> handedOn;
    };
    const std::vector<Row> rows = {
        {"first after connect dropped", {{T, 7}, {T, 8}, {T, 9}}, {8, 9}},
        {"31 to 0 continues",
         {{T, 28}, {T, 29}, {T, 30}, {T, 31}, {T, 0}, {T, 1}},
         {29, 30, 31, 0, 1}},
        {"first after a gap dropped", {{T, 4}, {T, 5}, {T, 6}, {T, 8}, {T, 9}}, {5, 6, 9}},
        {"other kinds share the count", {{T, 10}, {T, 11}, {4, 12}, {6, 13}}, {11, 12, 13}},
        {"unknown type dropped without a count", {{T, 20}, {3, 25}, {T, 21}}, {21}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        ConnectUnit();
        m_listener = RecordingListener();
        Stream(row.steps);
        EXPECT_EQ(m_listener.numbers, row.handedOn);
        TearDown();
    }
}

TEST_F(DoroClientThreadTest, HandedOnRecordsCarryKindAndUnitId) {
    ConnectUnit();
    Stream({{T, 11}, {4, 12}, {T, 13}, {6, 14}});
    EXPECT_EQ(m_listener.kinds, (std::vector<int>{DORO_EVENT_TRAINER_DATA, DORO_EVENT_TRACKER_DATA,
                                                  DORO_EVENT_IMAGE_DATA}));
    EXPECT_EQ(m_listener.unitIds, (std::vector<std::uint32_t>{56026, 56026, 56026}));
}

// Frames are read with the rule the server writes them with: the version
// it holds of this client.
TEST_F(DoroClientThreadTest, FramesDecodeWithTheServersRuleAcrossVersions) {
    struct Row {
        std::string serverVersion;
        std::string writtenFor;
        double residual;
    };
    for (const Row& row : {Row{"1.4.0", "1.0", -1.0}, Row{"2.1.0", kAnnounced, 0.125},
                           Row{"6.3.0", kAnnounced, 0.125}}) {
        SCOPED_TRACE(row.serverVersion);
        ConnectUnit(row.serverVersion);
        m_listener = RecordingListener();
        Stream({{T, 1}, {T, 2}, {T, 3}}, row.writtenFor);
        EXPECT_EQ(m_listener.numbers, (std::vector<int>{2, 3}));
        // A 1.x server sends no residual; the field keeps its default.
        for (double residual : m_listener.residuals) {
            if (row.residual >= 0) {
                EXPECT_EQ(residual, row.residual);
            }
        }
        TearDown();
    }
}

TEST_F(DoroClientThreadTest, StatusThreadReadsActivityAndFrameRate) {
    ConnectUnit();
    m_server->ScriptAlways(70, Answer::Typed(29, 59.5, kAnnounced));
    // The flag follows the status's first field alone (2: clear), whatever
    // mode the server would report: this system's servers always send 2,
    // also while they track, and the client must not take a tracking unit
    // for an externally triggered one.
    struct Row {
        const char* name;
        int statusMode;
        Answer modeAnswer;
        int active;
    };
    const Answer noMode = Answer::Status(16);
    const std::vector<Row> rows = {
        {"status 1, no mode", 1, noMode, 1},
        {"status 2, no mode", 2, noMode, 0},
        {"status 2, tracking", 2, Answer::Typed(40, 1, kAnnounced), 0},
        {"status 2, paused", 2, Answer::Typed(40, 3, kAnnounced), 0},
        {"status 1, cameras gone", 1, Answer::Typed(40, 6, kAnnounced), 1},
    };
    m_unit->StartThread();
    int isActive = -1;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        TrackerStatus status;
        status.mode = static_cast<std::uint8_t>(row.statusMode);
        m_server->ScriptAlways(53, Answer::Typed(26, status, kAnnounced));
        m_server->ScriptAlways(84, row.modeAnswer);
        // Two complete polls after the change.
        const std::size_t polls = m_server->CountOf(53);
        ASSERT_TRUE(zavtest::PollUntil([&] { return m_server->CountOf(53) >= polls + 2; }));
        m_unit->GetTrackerActive(isActive);
        EXPECT_EQ(isActive, row.active);
    }
    double rate = 0.0;
    m_unit->GetMeasuredFramerate(rate);
    EXPECT_EQ(rate, 59.5);
}

// A server that stops answering (killed, its segments left behind) or whose
// segments vanish ends the status thread, and the unit stops running.
TEST_F(DoroClientThreadTest, StatusThreadStopsWhenTheServerIsGone) {
    struct Row {
        const char* name;
        bool removeSegments;
    };
    for (const Row& row : {Row{"killed", false}, Row{"vanished", true}}) {
        SCOPED_TRACE(row.name);
        ConnectUnit();
        m_unit->StartThread();
        std::this_thread::sleep_for(std::chrono::milliseconds(60));
        EXPECT_TRUE(m_unit->IsRunning());
        testing::internal::CaptureStdout();
        if (row.removeSegments) {
            m_server.reset();
        } else {
            m_server->PlayDead();
        }
        EXPECT_TRUE(zavtest::PollUntil([&] { return !m_unit->IsRunning(); }));
        m_unit->Join();
        EXPECT_FALSE(m_unit->KOA::Thread::IsRunning());
        // A killed server leaves the command unanswered, which is reported.
        // The segments of a vanished one mostly refuse the command at once
        // (not reported), unless it was sent just before they went.
        const bool reported = testing::internal::GetCapturedStdout().find(
                                  "MSG_COMMUNICATION_ERROR at 454") != std::string::npos;
        if (!row.removeSegments) {
            EXPECT_TRUE(reported);
        }
        TearDown();
    }
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A server that sends nothing (no frame, no reply) is lost once its silence
// passes the bound, long before a reply would time out: the unit stops and
// counts as not connected. A server that answers the polls without sending
// frames (paused) stays connected.
TEST_F(DoroClientThreadTest, SilentServerIsLostWithinTheBound) {
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.reply = 30.0;
    // Long enough that a busy machine stalling a thread for a moment is not
    // taken for a lost server.
    timeouts.serverSilence = 2.0;
    ConnectUnit("6.0.0.0-a7d3b90", timeouts);
    m_unit->StartThread();
    // Answered polls, no frames: alive for two bounds.
    std::this_thread::sleep_for(std::chrono::milliseconds(4000));
    EXPECT_TRUE(m_unit->IsRunning());
    EXPECT_TRUE(m_unit->IsConnected());

    testing::internal::CaptureStdout();
    m_server->PlayDead();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(zavtest::PollUntil([&] { return !m_unit->IsRunning(); }, 25.0));
    const double seconds = SecondsSince(start);
    testing::internal::GetCapturedStdout();
    EXPECT_FALSE(m_unit->IsConnected());
    // The bound plus a slack for a busy machine, far below the reply time-out.
    EXPECT_LT(seconds, 10.0);
    // Commands of a lost unit fail at once instead of waiting.
    const auto commandStart = std::chrono::steady_clock::now();
    double value = 0.0;
    EXPECT_NE(m_unit->DoroClient::GetPositionFilter(value), 0);
    EXPECT_LT(SecondsSince(commandStart), 5.0);
}

// Segments that a killed server left behind take the handshake's "connect"
// but never answer: the attempt ends after the silence bound, not after the
// handshake's whole time-out; a cancel ends it as soon.
TEST_F(DoroClientThreadTest, HandshakeWithADeadServerEndsEarly) {
    FakeCommandServer server(m_names.suffix());
    server.PlayDead();
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.handshakeReply = 30.0;
    timeouts.serverSilence = 0.5;
    {
        DoroClientThread unit(m_names.suffix(), timeouts);
        int error = 0;
        const auto start = std::chrono::steady_clock::now();
        unit.Connect("127.0.0.1", 0, 0, nullptr, &error);
        EXPECT_EQ(error, DoroClient::kConnectHandshakeFailed);
        EXPECT_LT(SecondsSince(start), 10.0);
    }
    timeouts.serverSilence = 60.0;
    DoroClientThread unit(m_names.suffix(), timeouts);
    std::atomic<int> cancel{0};
    std::thread canceller([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        cancel = 1;
    });
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    unit.Connect("127.0.0.1", 0, 0, &cancel, &error);
    canceller.join();
    EXPECT_NE(error, 0);
    EXPECT_FALSE(unit.IsConnected());
    EXPECT_LT(SecondsSince(start), 10.0);
}

// A cancelled connect leaves no client behind on the server: cancelled
// before the handshake nothing is sent; cancelled while the handshake waits
// for its answer, the server is told "disconnect".
TEST_F(DoroClientThreadTest, CancelledConnectLeavesNoClient) {
    FakeCommandServer server(m_names.suffix());
    {
        DoroClientThread unit(m_names.suffix(), ShortTimeouts());
        std::atomic<int> cancel{1};
        int error = 0;
        unit.Connect("127.0.0.1", 0, 0, &cancel, &error);
        EXPECT_NE(error, 0);
        EXPECT_FALSE(unit.IsConnected());
        EXPECT_TRUE(server.ReceivedMessages().empty());
    }
    server.IgnoreHandshake();
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.handshakeReply = 30.0;
    DoroClientThread unit(m_names.suffix(), timeouts);
    std::atomic<int> cancel{0};
    std::thread canceller([&] {
        zavtest::PollUntil([&] { return !server.ReceivedMessages().empty(); });
        cancel = 1;
    });
    int error = 0;
    unit.Connect("127.0.0.1", 0, 0, &cancel, &error);
    canceller.join();
    EXPECT_FALSE(unit.IsConnected());
    zavtest::PollUntil([&] { return server.ReceivedMessages().back().payload == "disconnect"; });
    EXPECT_EQ(server.ReceivedMessages().back().payload, "disconnect");
}

// A connect cancelled while the server holds a command of the sequence (it
// took the version query and does not answer, as a server stopped there)
// ends at once instead of waiting out the reply time-out, and the server is
// told that the client leaves.
TEST_F(DoroClientThreadTest, CancelEndsAConnectWhoseCommandTheServerHolds) {
    FakeCommandServer server(m_names.suffix());
    server.Script(130, Answer::Silent());
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.reply = 10.0;
    timeouts.serverSilence = 60.0;
    DoroClientThread unit(m_names.suffix(), timeouts);
    std::atomic<int> cancel{0};
    std::thread canceller([&] {
        zavtest::PollUntil([&] { return server.CountOf(130) == 1; });
        cancel = 1;
    });
    testing::internal::CaptureStdout();
    int error = 0;
    const auto start = std::chrono::steady_clock::now();
    unit.Connect("127.0.0.1", 0, 0, &cancel, &error);
    const double seconds = SecondsSince(start);
    canceller.join();
    testing::internal::GetCapturedStdout();
    EXPECT_LT(seconds, 3.0);
    EXPECT_EQ(error, DoroClient::kConnectSequenceFailed);
    EXPECT_FALSE(unit.IsConnected());
    zavtest::PollUntil([&] { return server.ReceivedMessages().back().payload == "disconnect"; });
    EXPECT_EQ(server.ReceivedMessages().back().payload, "disconnect");
}

// The idle tick's mode query does not wait behind another thread's command
// that the server took and does not answer: it gives up within a moment
// with 4 and sends nothing; once the connection is free it is answered.
TEST_F(DoroClientThreadTest, ModeQueryDoesNotWaitBehindAnUnansweredCommand) {
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.reply = 5.0;
    ConnectUnit("6.0.0.0-a7d3b90", timeouts);
    m_server->ScriptAlways(84, Answer::Typed(40, 1, kAnnounced));
    m_server->ClearReceived();
    m_server->Hold();
    std::thread command([&] {
        double value = 0.0;
        m_unit->DoroClient::GetPositionFilter(value);
    });
    ASSERT_TRUE(zavtest::PollUntil([&] { return m_server->CountOf(20) == 1; }));
    DoroMode mode{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_unit->GetTrackerMode(mode), DoroClient::kResultFailed);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_EQ(m_server->CountOf(84), 0u);
    m_server->Release();
    command.join();
    EXPECT_EQ(m_unit->GetTrackerMode(mode), 0);
    EXPECT_EQ(static_cast<int>(mode), 1);
}

// Nor does it wait for the answer of a server that stopped before taking
// it: the query gives up within a second and is withdrawn.
TEST_F(DoroClientThreadTest, ModeQueryGivesUpOnAServerThatTakesNothing) {
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.reply = 30.0;
    timeouts.serverSilence = 60.0;
    ConnectUnit("6.0.0.0-a7d3b90", timeouts);
    m_server->ClearReceived();
    m_server->PlayDead();
    testing::internal::CaptureStdout();
    DoroMode mode{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(m_unit->GetTrackerMode(mode), DoroClient::kResultFailed);
    const double seconds = SecondsSince(start);
    testing::internal::GetCapturedStdout();
    EXPECT_LT(seconds, 1.5);
    m_server->Wake();
    EXPECT_EQ(m_server->CountOf(84), 0u);
}

TEST_F(DoroClientThreadTest, FailedCapabilityQueryIsAskedAgain) {
    ConnectUnit();
    m_server->Script(58, Answer::Status(7));
    m_server->Script(58, Answer::Typed(30, 5u, kAnnounced));
    unsigned int flags = 99;
    EXPECT_EQ(m_unit->GetCapabilities(flags), 7);
    EXPECT_EQ(m_unit->GetCapabilities(flags), 0);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(m_unit->GetCapabilities(flags), 0);
    EXPECT_EQ(flags, 5u);
    EXPECT_EQ(m_server->CountOf(58), 2u);
}

TEST_F(DoroClientThreadTest, CachedValuesAreServedWithoutCommands) {
    ConnectUnit("2.0.0");
    m_server->ScriptAlways(41, Answer::Status(4));
    m_server->ScriptAlways(16, Answer::Status(4));
    testing::internal::CaptureStdout();
    m_unit->SetLegacyValue41(5);
    EXPECT_EQ(m_unit->SetReferenceDefault(), 4);
    testing::internal::GetCapturedStdout();
    m_server->ClearReceived();

    int legacy = 0;
    EXPECT_EQ(m_unit->GetLegacyValue42(legacy), 0);
    EXPECT_EQ(legacy, 5);
    TMatrix<float> reference;
    EXPECT_EQ(m_unit->GetReference(reference), 0);
    EXPECT_TRUE(reference == TMatrix<float>::Identity());
    double rate = 1.0;
    EXPECT_EQ(m_unit->GetMeasuredFramerate(rate), DoroClient::kResultNotSupported);
    EXPECT_EQ(rate, 0.0);
    std::vector<CameraGroup> groups;
    EXPECT_EQ(m_unit->GetCameraGroups(groups), 0);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "ZAV");
    EXPECT_TRUE(m_server->CommandIds().empty());
}

// The cached getters take no lock that a command holds: each returns while
// another caller's command waits for its reply (the pool may hold its unit
// mutex meanwhile, so a getter that waited would stall it).
TEST_F(DoroClientThreadTest, CachedGettersReturnWhileAThreadWaitsForAReply) {
    // A reply time-out far longer than the getters take, so that the
    // command is still waiting while they run.
    DoroClientTimeouts timeouts = ShortTimeouts();
    timeouts.reply = 5.0;
    ConnectUnit("6.0.0.0-a7d3b90", timeouts);
    unsigned int flags = 0;
    ASSERT_EQ(m_unit->GetCapabilities(flags), 0);  // asked once, cached from now on
    // The fake server refuses calibration downloads: a unit with cameras has
    // no calibration to serve.
    int cameras = 0;
    m_unit->GetNumCamerasCached(cameras);

    m_server->Hold();
    std::atomic<bool> replied{false};
    std::thread command([&] {
        float value = 0.0f;
        m_unit->GetShutter(value);
        replied = true;
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (m_server->CountOf(50) == 0 && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_EQ(m_server->CountOf(50), 1u);

    TMatrix<float> reference;
    std::vector<std::string> texts;
    int legacy = 0;
    ExtrinsicParameters poses;
    double rate = 0.0;
    std::vector<CameraGroup> groups;
    int active = 0;
    int count = 0;
    CameraConfiguration configuration;
    DoroMode mode{};
    std::string version;
    double filter = 0.0;
    const std::vector<std::pair<const char*, std::function<int()>>> getters = {
        {"GetReference", [&] { return m_unit->GetReference(reference); }},
        {"DownloadCalibrationData", [&] { return m_unit->DownloadCalibrationData(texts); }},
        {"GetLegacyValue42", [&] { return m_unit->GetLegacyValue42(legacy); }},
        {"GetExtrinsicParameters", [&] { return m_unit->GetExtrinsicParameters(poses); }},
        {"GetMeasuredFramerate", [&] { return m_unit->GetMeasuredFramerate(rate); }},
        {"GetCameraGroups", [&] { return m_unit->GetCameraGroups(groups); }},
        {"GetTrackerActive", [&] { return m_unit->GetTrackerActive(active); }},
        {"GetCapabilities", [&] { return m_unit->GetCapabilities(flags); }},
        {"GetNumCamerasCached", [&] { return m_unit->GetNumCamerasCached(count); }},
        {"KeptFramerate", [&] { return m_unit->KeptFramerate(rate); }},
        {"KeptCameraConfiguration", [&] { return m_unit->KeptCameraConfiguration(configuration); }},
        {"KeptTrackerMode", [&] { return m_unit->KeptTrackerMode(mode); }},
        {"KeptVersionInfo", [&] { return m_unit->KeptVersionInfo(version); }},
        {"GetPositionFilter", [&] { return m_unit->GetPositionFilter(filter); }},
        {"GetOrientationFilter", [&] { return m_unit->GetOrientationFilter(filter); }},
    };
    for (const auto& getter : getters) {
        const int expected =
            std::string(getter.first) == "DownloadCalibrationData" && cameras > 0 ? 9 : 0;
        EXPECT_EQ(getter.second(), expected) << getter.first;
        EXPECT_FALSE(replied.load()) << getter.first << " waited for the command's reply";
    }
    m_server->Release();
    command.join();
    EXPECT_TRUE(replied.load());
    EXPECT_EQ(version, "6.0.0.0-a7d3b90");
}

// The kept values come from the unit's own reads: the connect's, then every
// status poll's (camera configuration, frame rate, tracker mode) and a pose
// filter's read-back after its change. A failed read keeps the value of the
// last answer and reports its code.
TEST_F(DoroClientThreadTest, KeptValuesAreRenewedByTheConnectTheStatusPollAndTheSetters) {
    ConnectUnit();
    // What the connect read: the fake server answers the three with status 0,
    // which leaves the values at their defaults.
    double rate = -1.0;
    EXPECT_EQ(m_unit->KeptFramerate(rate), 0);
    std::string version;
    EXPECT_EQ(m_unit->KeptVersionInfo(version), 0);
    EXPECT_EQ(version, "6.0.0.0-a7d3b90");

    m_server->ScriptAlways(57, Answer::Typed(29, 75.0, kAnnounced));
    m_server->ScriptAlways(84, Answer::Typed(40, 3, kAnnounced));
    CameraConfiguration shown;
    shown.trigger_frequency = 75.0f;
    m_server->ScriptAlways(65, Answer::Typed(32, shown, kAnnounced));
    m_unit->StartThread();
    ASSERT_TRUE(zavtest::PollUntil([&] {
        DoroMode mode{};
        return m_unit->KeptFramerate(rate) == 0 && rate == 75.0 &&
               m_unit->KeptTrackerMode(mode) == 0 && mode == static_cast<DoroMode>(3);
    }));
    CameraConfiguration configuration;
    EXPECT_EQ(m_unit->KeptCameraConfiguration(configuration), 0);
    EXPECT_EQ(configuration.trigger_frequency, 75.0f);

    // A refused rate query: its code, and the rate of the last answer.
    m_server->ScriptAlways(57, Answer::Status(16));
    ASSERT_TRUE(zavtest::PollUntil([&] { return m_unit->KeptFramerate(rate) == 16; }));
    EXPECT_EQ(rate, 75.0);
    m_unit->StopThread();
    m_unit->Join();

    m_server->Script(20, Answer::Typed(18, 0.25, kAnnounced));
    EXPECT_EQ(m_unit->SetPositionFilter(0.25), 0);
    m_server->ClearReceived();
    double filter = 0.0;
    EXPECT_EQ(m_unit->GetPositionFilter(filter), 0);
    EXPECT_EQ(filter, 0.25);
    EXPECT_TRUE(m_server->CommandIds().empty());
}

// The cached calibration is the unit's only after a download that read every
// camera's copy: a refresh that fails anywhere leaves the cache answering
// with the refused download's 9, never with 0 and texts that are not the
// unit's calibration, until a refresh succeeds.
TEST_F(DoroClientThreadTest, FailedCalibrationRefreshIsNeverServedAsTheCalibration) {
    ConnectUnit();
    m_server->ScriptAlways(71, Answer::Typed(35, 2u));
    ASSERT_EQ(m_unit->GetNumCameras(), 0);
    const zavtest::TempDir serverHome;
    const std::string folder = serverHome.path() + "/.norvektemp";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const auto copy = [&](int camera, const std::string& text) {
        const std::string path = folder + "/kesa_" + std::to_string(camera) + ".cam";
        if (!text.empty()) zavtest::WriteFile(path, text);
        return Answer{
            {{DoroSharedMem::kMessageStatus, "0"}, {DoroSharedMem::kMessageBinaryChunk, path}},
            0.0};
    };
    const std::string outside = serverHome.file("kesa_1.cam");
    zavtest::WriteFile(outside, "not the server's copy");
    const struct {
        const char* name;
        std::function<std::vector<Answer>()> answers;
        int result;
        std::vector<std::string> texts;  // checked on success
    } cases[] = {
        {"a copy outside the server's folder",
         [&] {
             return std::vector<Answer>{copy(0, "zero"),
                                        Answer{{{DoroSharedMem::kMessageStatus, "0"},
                                                {DoroSharedMem::kMessageBinaryChunk, outside}},
                                               0.0}};
         },
         9,
         {}},
        {"both copies",
         [&] {
             return std::vector<Answer>{copy(0, "zero"), copy(1, "one")};
         },
         0,
         {"zero", "one"}},
        {"a missing copy",
         [&] {
             std::filesystem::remove(folder + "/kesa_0.cam");
             return std::vector<Answer>{copy(0, "")};
         },
         9,
         {}},
        {"both copies again",
         [&] {
             return std::vector<Answer>{copy(0, "0"), copy(1, "1")};
         },
         0,
         {"0", "1"}},
        {"a camera without calibration",
         [] { return std::vector<Answer>{Answer::Status(9)}; },
         9,
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        for (const Answer& answer : c.answers()) m_server->Script(73, answer);
        testing::internal::CaptureStderr();
        m_unit->SetCalibrationDefault();
        testing::internal::GetCapturedStderr();
        std::vector<std::string> texts;
        EXPECT_EQ(m_unit->DownloadCalibrationData(texts), c.result);
        if (c.result == 0) {
            EXPECT_EQ(texts, c.texts);
        }
    }
}

// The owner forgot to stop and join: the destructor does it, so the status
// thread never runs on a destroyed object (ASan and TSan watch this).
TEST_F(DoroClientThreadTest, ThreadDestructionStopsAndJoinsTheStatusThread) {
    ConnectUnit();
    m_unit->StartThread();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    m_unit.reset();
    SUCCEED();
}

// Commands from two callers and the status thread, while the pool thread
// polls the stream: the exchanges never mix.
TEST_F(DoroClientThreadTest, ConcurrentCommandsStatusPollsAndStream) {
    ConnectUnit();
    m_server->ScriptAlways(20, Answer::Typed(18, 0.5, kAnnounced));
    m_server->ScriptAlways(21, Answer::Typed(19, 0.75, kAnnounced));
    m_unit->StartThread();
    std::atomic<int> wrong{0};
    std::atomic<bool> done{false};
    const auto caller = [&](bool position) {
        for (int i = 0; i < 40; ++i) {
            double value = 0.0;
            // The connection's own commands, not the kept values.
            const int result = position ? m_unit->DoroClient::GetPositionFilter(value)
                                        : m_unit->DoroClient::GetOrientationFilter(value);
            if (result != 0 || value != (position ? 0.5 : 0.75)) ++wrong;
        }
    };
    std::thread poller([&] {
        while (!done) {
            m_unit->PollData();
            m_unit->DispatchData();
        }
    });
    std::thread first(caller, true);
    std::thread second(caller, false);
    int number = 0;
    for (int i = 0; i < 100; ++i) {
        m_server->SendStream(T, StreamBody({T, number}, kAnnounced));
        number = (number + 1) % 32;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    first.join();
    second.join();
    done = true;
    poller.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_TRUE(m_unit->IsRunning());
    EXPECT_FALSE(m_listener.numbers.empty());
}

}  // namespace
