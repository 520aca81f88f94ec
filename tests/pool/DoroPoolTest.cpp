#include "pool/DoroPool.h"

#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "LogCapture.h"
#include "pool/FakeUnits.h"
#include "remote/shm/DoroSharedMem.h"

namespace {

using zavtest::FakeUnits;
using zavtest::RecordingClientListener;
using zavtest::TestPool;
using zavtest::WaitUntil;
using Answer = zavtest::FakeCommandServer::Answer;

constexpr std::uint32_t kId = DoroPool::kUnitId;
constexpr int kCapabilitiesQuery = 58;
constexpr int kFramerateQuery = 57;

// A served unit of `units` that answers its capabilities and frame rate.
zavtest::FakeCommandServer& ServeJoinable(FakeUnits& units, const std::string& address,
                                          unsigned int capabilities = 2, double rate = 60.0) {
    auto& server = units.Serve(address);
    server.ScriptAlways(kCapabilitiesQuery, FakeUnits::Capabilities(capabilities));
    server.ScriptAlways(kFramerateQuery, FakeUnits::Framerate(rate));
    return server;
}

class DoroPoolTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_pool = std::make_unique<TestPool>(m_units.Factory(), zavtest::FastConnect());
    }
    void TearDown() override { m_pool.reset(); }

    // A served unit that answers its capabilities and frame rate.
    zavtest::FakeCommandServer& Serve(const std::string& address, unsigned int capabilities = 2,
                                      double rate = 60.0) {
        return ServeJoinable(m_units, address, capabilities, rate);
    }
    std::uint32_t Connect(const std::string& address, std::uint32_t id = kId,
                          int* error = nullptr) {
        int ignored = 0;
        return m_pool->ConnectWithId(address, nullptr, error != nullptr ? error : &ignored, id);
    }

    // Declared first: the servers outlive the pool's units.
    FakeUnits m_units;
    std::unique_ptr<TestPool> m_pool;
};

// The join rules of a second unit, against the unit already in the pool.
TEST_F(DoroPoolTest, JoinRules) {
    // An answer of the capability query; Status(7) makes it fail.
    const Answer caps0 = FakeUnits::Capabilities(0);
    const Answer caps2 = FakeUnits::Capabilities(2);
    const Answer fails = Answer::Status(7);
    const double rate = 60.0;
    const double nextRate = std::nextafter(60.0, 61.0);
    struct Row {
        const char* name;
        Answer firstCaps;
        Answer newCaps;
        Answer newRate;
        int error;  // 0: joins
    };
    const std::vector<Row> rows = {
        {"both interconnectable", caps2, caps2, FakeUnits::Framerate(rate), 0},
        {"newcomer not interconnectable", caps2, caps0, FakeUnits::Framerate(rate), 9},
        {"first not interconnectable", caps0, caps2, FakeUnits::Framerate(rate), 9},
        {"newcomer's query fails", caps0, fails, FakeUnits::Framerate(rate), 0},
        {"first's query fails", fails, caps2, FakeUnits::Framerate(rate), 0},
        {"rates differ in the last bit", caps2, caps2, FakeUnits::Framerate(nextRate), 10},
        {"newcomer's rate query fails", caps2, caps2, fails, 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUnits units;
        TestPool pool(units.Factory(), zavtest::FastConnect());
        auto& first = units.Serve("first");
        first.ScriptAlways(kCapabilitiesQuery, row.firstCaps);
        first.ScriptAlways(kFramerateQuery, FakeUnits::Framerate(rate));
        auto& second = units.Serve("second");
        second.ScriptAlways(kCapabilitiesQuery, row.newCaps);
        second.ScriptAlways(kFramerateQuery, row.newRate);

        int error = 0;
        // Any unit joins an empty pool.
        ASSERT_EQ(pool.ConnectWithId("first", nullptr, &error, 5), 5u);
        pool.Start();
        const std::uint32_t id = pool.ConnectWithId("second", nullptr, &error, 9);
        if (row.error == 0) {
            EXPECT_EQ(id, 9u);
            EXPECT_EQ(pool.GetUnitIds(), (std::vector<std::uint32_t>{5, 9}));
        } else {
            // Only the newcomer is refused and freed; the pool keeps its
            // unit and goes on running.
            EXPECT_EQ(id, 0u);
            EXPECT_EQ(error, row.error);
            EXPECT_EQ(pool.GetUnitIds(), (std::vector<std::uint32_t>{5}));
            EXPECT_EQ(units.Factory()->LiveUnits(), 1);
            EXPECT_TRUE(pool.IsStarted());
        }
    }
}

TEST_F(DoroPoolTest, FramerateOfTheLastJoinedUnitSetsTheMergeTimeOut) {
    auto& server = Serve("a", 2, 250.0);
    server.ScriptAlways(65, FakeUnits::CameraConfig({250.0f, 60.0f, 120.0f}));
    ASSERT_EQ(Connect("a"), kId);
    EXPECT_EQ(m_pool->PoolFramerate(), 250.0f);
    EXPECT_DOUBLE_EQ(m_pool->m_merger.TimeOut(), DoroPoolMerger::kTimeOutFrames / 250.0);
    EXPECT_EQ(m_pool->SupportedFramerates(), (std::vector<float>{60.0f, 120.0f, 250.0f}));

    // A unit whose rate query fails leaves the pool's rate unknown (0); the
    // merge's time-outs then count it as its lowest rate, so that they stay
    // finite.
    auto& other = m_units.Serve("b");
    other.ScriptAlways(kCapabilitiesQuery, FakeUnits::Capabilities(2));
    other.ScriptAlways(kFramerateQuery, Answer::Status(7));
    ASSERT_EQ(Connect("b", 3), 3u);
    EXPECT_EQ(m_pool->PoolFramerate(), 0.0f);
    EXPECT_DOUBLE_EQ(m_pool->m_merger.TimeOut(),
                     DoroPoolMerger::kTimeOutFrames / DoroPoolMerger::kLowestFrameRate);
}

TEST_F(DoroPoolTest, UnitNamesComeFromTheKnownUnits) {
    Serve("10.0.0.5");
    Serve("10.0.0.6");
    m_pool->AddKnownUnit("10.0.0.5", "A");
    ASSERT_EQ(Connect("10.0.0.5", 1), 1u);
    ASSERT_EQ(Connect("10.0.0.6", 2), 2u);
    std::string name;
    std::string address;
    EXPECT_EQ(m_pool->GetUnitName(1, name), 0);
    EXPECT_EQ(name, "A");
    EXPECT_EQ(m_pool->GetUnitName(2, name), 0);
    EXPECT_EQ(name, "ZAV");
    EXPECT_EQ(m_pool->GetUnitAddress(2, address), 0);
    EXPECT_EQ(address, "10.0.0.6");

    // An id that is not in the pool leaves the out values alone.
    name = "unchanged";
    int mode = -5;
    EXPECT_EQ(m_pool->GetUnitName(3, name), 13);
    EXPECT_EQ(m_pool->GetUnitAddress(3, name), 13);
    EXPECT_EQ(m_pool->GetMode(3, mode), 13);
    EXPECT_EQ(name, "unchanged");
    EXPECT_EQ(mode, -5);
    EXPECT_FALSE(m_pool->IsConnected(3));
    EXPECT_TRUE(m_pool->IsConnected(1));
    EXPECT_EQ(m_pool->GetNumUnits(), 2u);
}

// A second Connect takes the id of the first unit: the first one is stopped
// (its status thread no longer polls) and freed.
TEST_F(DoroPoolTest, SecondConnectStopsAndFreesTheUnitItReplaces) {
    auto& first = Serve("a");
    Serve("b");
    ASSERT_EQ(m_pool->Connect("a", nullptr, nullptr), kId);
    m_pool->Start();
    ASSERT_TRUE(WaitUntil([&] { return first.CountOf(53) >= 2; }));

    ASSERT_EQ(m_pool->Connect("b", nullptr, nullptr), kId);
    EXPECT_EQ(m_pool->GetUnitIds(), (std::vector<std::uint32_t>{kId}));
    std::string address;
    m_pool->GetUnitAddress(kId, address);
    EXPECT_EQ(address, "b");
    EXPECT_TRUE(WaitUntil([&] { return m_units.Factory()->LiveUnits() == 1; }));
    const std::size_t polls = first.CountOf(53);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(first.CountOf(53), polls);
    EXPECT_TRUE(m_pool->IsStarted());
}

// An unreachable unit: the first attempt and every retry make a new unit,
// each freed; the pool is left as it was and runs again.
TEST_F(DoroPoolTest, UnreachableUnitIsRetriedAndLeavesThePoolAsItWas) {
    Serve("a");
    ASSERT_EQ(Connect("a"), kId);
    m_pool->Start();
    const int before = m_units.Factory()->UnitsMade();

    int error = 0;
    EXPECT_EQ(m_pool->Connect("nowhere", nullptr, &error), 0u);
    EXPECT_EQ(m_units.Factory()->UnitsMade() - before, 3);
    EXPECT_EQ(error, DoroClient::kConnectHandshakeFailed);
    EXPECT_EQ(m_units.Factory()->LiveUnits(), 1);
    EXPECT_EQ(m_pool->GetUnitIds(), (std::vector<std::uint32_t>{kId}));
    EXPECT_TRUE(m_pool->IsStarted());
    EXPECT_TRUE(m_pool->IsConnected(kId));
}

// The cancel flag ends the retries early, also with the product's fifty.
TEST_F(DoroPoolTest, CancelEndsTheRetries) {
    TestPool pool(m_units.Factory());
    std::atomic<int> cancel{1};
    int error = 0;
    EXPECT_EQ(pool.Connect("nowhere", &cancel, &error), 0u);
    EXPECT_EQ(m_units.Factory()->UnitsMade(), 0);

    cancel = 0;
    std::thread canceller([&] {
        WaitUntil([&] { return m_units.Factory()->UnitsMade() >= 2; });
        cancel = 1;
    });
    EXPECT_EQ(pool.Connect("nowhere", &cancel, &error), 0u);
    canceller.join();
    EXPECT_LT(m_units.Factory()->UnitsMade(), 10);
    EXPECT_EQ(pool.GetNumUnits(), 0u);
}

// A cancel that comes while the connect waits for an answer after the
// connect sequence (the unit's first reads, the join rules) ends the connect
// at once, without a unit, although the server took the command and keeps
// its answer: a client asked to quit during its start-up does not wait out
// a server that stopped.
TEST_F(DoroPoolTest, CancelEndsAConnectInsideItsFirstReadsAndJoinRules) {
    struct Row {
        const char* name;
        int command;
    };
    const std::vector<Row> rows = {
        {"first reads: the legacy value", 42},
        {"first reads: the frame rate kept for the window", kFramerateQuery},
        {"join rules: the capabilities", kCapabilitiesQuery},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUnits units;
        // The held answer would keep the connect far longer than the test
        // waits for it.
        units.Factory()->SetReplyTimeout(60.0);
        auto& server = ServeJoinable(units, "held");
        server.Script(row.command, Answer::Silent());
        TestPool pool(units.Factory(), zavtest::FastConnect());
        std::atomic<int> cancel{0};
        std::atomic<bool> returned{false};
        std::uint32_t id = 1;
        std::thread connect([&] {
            int error = 0;
            id = pool.Connect("held", &cancel, &error);
            returned = true;
        });
        EXPECT_TRUE(WaitUntil([&] { return server.CountOf(row.command) >= 1; }, 30.0));
        cancel = 1;
        EXPECT_TRUE(WaitUntil([&] { return returned.load(); }, 20.0))
            << "the connect waited for the held answer";
        connect.join();
        EXPECT_EQ(id, 0u);
        EXPECT_EQ(pool.GetNumUnits(), 0u);
    }
}

// A killed server leaves its channel behind, held by nobody, until a server
// started again takes it over. With the product's retries the pool keeps
// trying such a channel at least as long as a missing one, and longer than
// all of its retries take when nobody answers: a server that takes a few
// seconds to start after a crash is found. A channel that never gets a
// server is still given up well within the give-up time.
TEST_F(DoroPoolTest, ChannelOfAKilledServerIsRetriedUntilAServerStartedAgainTakesIt) {
    zavtest::ShmNames dead;
    const pid_t killed = ::fork();
    if (killed == 0) {
        DoroSharedMem channel(DoroSharedMem::SERVER, dead.suffix());
        ::raise(SIGKILL);
        ::_exit(1);
    }
    ASSERT_GT(killed, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(killed, &status, 0), killed);
    ASSERT_TRUE(WIFSIGNALED(status));
    m_units.Factory()->Map("crashed", dead.suffix());

    {
        SCOPED_TRACE("no server comes back");
        TestPool pool(m_units.Factory());
        const auto start = std::chrono::steady_clock::now();
        int error = 0;
        EXPECT_EQ(pool.Connect("crashed", nullptr, &error), 0u);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_LT(took, DoroPoolConnectPolicy().giveUpSeconds);
        EXPECT_EQ(error, DoroClient::kConnectHandshakeFailed);
    }

    TestPool pool(m_units.Factory());
    std::unique_ptr<zavtest::FakeCommandServer> restarted;
    std::thread restart([&] {
        // Later than the retries take on a channel that nobody holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(3500));
        auto server = std::make_unique<zavtest::FakeCommandServer>(dead.suffix());
        server->ScriptAlways(73, Answer::Status(9));
        server->ScriptAlways(kCapabilitiesQuery, FakeUnits::Capabilities(2));
        server->ScriptAlways(kFramerateQuery, FakeUnits::Framerate(60.0));
        restarted = std::move(server);
    });
    int error = 0;
    const std::uint32_t joined = pool.Connect("crashed", nullptr, &error);
    restart.join();
    EXPECT_EQ(joined, kId);
    EXPECT_EQ(pool.GetNumUnits(), 1u);
    pool.DisconnectAll();
}

// The mode switch of one unit: the commands of the table's cell, in order.
TEST_F(DoroPoolTest, SwitchModeSendsTheCommandsOfTheTable) {
    auto& server = Serve("a");
    ASSERT_EQ(Connect("a"), kId);
    const int tracking = UNIT_MODE_TRACKING, training = UNIT_MODE_TRAINING,
              registration = UNIT_MODE_REGISTRATION, image = UNIT_MODE_IMAGE;
    struct Row {
        int from;
        int to;
        std::vector<int> commands;
    };
    const std::vector<Row> rows = {
        {tracking, tracking, {}},
        {tracking, training, {46, 3}},
        {tracking, registration, {45}},
        {tracking, image, {45}},
        {training, tracking, {4}},
        {training, training, {}},
        {training, registration, {4, 45}},
        {training, image, {4, 45}},
        {registration, tracking, {46}},
        {registration, training, {46, 3}},
        {registration, registration, {}},
        {registration, image, {45}},
        {image, tracking, {46}},
        {image, training, {46, 3}},
        {image, registration, {45}},
        {image, image, {}},
        // Values outside the modes: nothing is sent, the value is stored.
        {tracking, 7, {}},
        {7, training, {}},
        {7, image, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(std::to_string(row.from) + " -> " + std::to_string(row.to));
        m_pool->FindUnit(kId)->SetUnitMode(static_cast<UnitMode>(row.from));
        server.ClearReceived();
        EXPECT_EQ(m_pool->SwitchMode(kId, static_cast<UnitMode>(row.to)), 0);
        EXPECT_EQ(server.CommandIds(), row.commands);
        int mode = -1;
        EXPECT_EQ(m_pool->GetMode(kId, mode), 0);
        EXPECT_EQ(mode, row.to);
    }
}

// A failing command ends the unit's switch: the commands after it are not
// sent, the unit keeps its mode and the result is the failing code.
TEST_F(DoroPoolTest, SwitchModeStopsAtTheFirstFailingCommand) {
    struct Row {
        const char* name;
        UnitMode from;
        UnitMode to;
        int failing;
        std::vector<int> commands;
    };
    const std::vector<Row> rows = {
        {"first of two fails", UNIT_MODE_TRACKING, UNIT_MODE_TRAINING, 46, {46}},
        {"second of two fails", UNIT_MODE_IMAGE, UNIT_MODE_TRAINING, 3, {46, 3}},
        {"single command fails", UNIT_MODE_TRACKING, UNIT_MODE_IMAGE, 45, {45}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        FakeUnits units;
        TestPool pool(units.Factory(), zavtest::FastConnect());
        auto& server = units.Serve("a");
        server.ScriptAlways(row.failing, Answer::Status(12));
        int error = 0;
        ASSERT_EQ(pool.Connect("a", nullptr, &error), kId);
        pool.FindUnit(kId)->SetUnitMode(row.from);
        server.ClearReceived();
        EXPECT_EQ(pool.SwitchMode(ZAVInterface::kAllUnits, row.to), 12);
        EXPECT_EQ(server.CommandIds(), row.commands);
        int mode = -1;
        pool.GetMode(kId, mode);
        EXPECT_EQ(mode, row.from);
    }
}

TEST_F(DoroPoolTest, SwitchModeOfAllUnits) {
    auto& a = Serve("a");
    auto& b = Serve("b");
    ASSERT_EQ(Connect("a", 1), 1u);
    ASSERT_EQ(Connect("b", 2), 2u);
    a.ScriptAlways(45, Answer::Status(12));
    b.ScriptAlways(45, Answer::Status(14));
    a.ClearReceived();
    b.ClearReceived();

    // Every unit is switched; the first failure is reported.
    EXPECT_EQ(m_pool->SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_IMAGE), 12);
    EXPECT_EQ(a.CommandIds(), (std::vector<int>{45}));
    EXPECT_EQ(b.CommandIds(), (std::vector<int>{45}));

    // One unit only; an id outside the pool changes nothing.
    b.ScriptAlways(45, Answer::Status(0));
    a.ClearReceived();
    b.ClearReceived();
    EXPECT_EQ(m_pool->SwitchMode(2, UNIT_MODE_IMAGE), 0);
    EXPECT_EQ(m_pool->SwitchMode(3, UNIT_MODE_TRAINING), 13);
    EXPECT_TRUE(a.CommandIds().empty());
    EXPECT_EQ(b.CommandIds(), (std::vector<int>{45}));
    int mode = -1;
    m_pool->GetMode(1, mode);
    EXPECT_EQ(mode, UNIT_MODE_TRACKING);
    m_pool->GetMode(2, mode);
    EXPECT_EQ(mode, UNIT_MODE_IMAGE);

    TestPool empty(m_units.Factory());
    EXPECT_EQ(empty.SwitchMode(ZAVInterface::kAllUnits, UNIT_MODE_IMAGE), 0);
}

class RecordingExtensionListener : public IDoroClientExtensionListener {
public:
    RecordingExtensionListener(std::vector<std::string>* log, std::mutex* mutex)
        : m_log(log), m_mutex(mutex) {}
    void OnTrackerData(const DoroClientData& record, const TrackerData&) override {
        Add("tracker " + std::to_string(record.unitId));
    }
    void OnUnitChanged(const DoroClientData& record) override {
        Add("changed " + std::to_string(record.unitId));
    }
    void OnUnitDisconnected(const DoroClientData& record, const std::string& name,
                            const std::string& address) override {
        Add("disconnected " + std::to_string(record.unitId) + " " + name + " " + address);
    }
    void OnUnitDiscovered(const std::string& name, const std::string& address,
                          bool found) override {
        Add(std::string(found ? "found " : "lost ") + name + " " + address);
    }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(*m_mutex);
        m_log->push_back("ext: " + line);
    }
    std::vector<std::string>* m_log;
    std::mutex* m_mutex;
};

class ThrowingListener : public IDoroClientListener {
public:
    void OnTrackerData(std::uint32_t, const TrackerData&) override {
        ++calls;
        throw std::runtime_error("listener fault");
    }
    void OnUnitChanged(std::uint32_t) override { throw 42; }
    std::atomic<int> calls{0};
};

TEST_F(DoroPoolTest, ListenerLists) {
    std::vector<std::string> log;
    std::mutex mutex;
    RecordingExtensionListener extension(&log, &mutex);
    RecordingClientListener client("client");
    client.ShareLog(&log, &mutex);
    ThrowingListener thrower;

    // Registered client first: the extension listener is still called first.
    m_pool->AddListener(&thrower);
    m_pool->AddListener(&client);
    m_pool->AddExtensionListener(&extension);
    m_pool->AddExtensionListener(&extension);
    zavtest::LogCapture capture;
    m_pool->NotifyUnitChanged(4);
    m_pool->NotifyUnitDisconnected(5, "A", "10.0.0.5");
    EXPECT_EQ(log, (std::vector<std::string>{"ext: changed 4", "client: changed 4",
                                             "ext: disconnected 5 A 10.0.0.5",
                                             "client: disconnected 5 A 10.0.0.5"}));

    // Kinds without a callback reach nobody.
    log.clear();
    for (int kind : {3, 55}) {
        DoroClientData record;
        record.event = static_cast<DoroClientEvent>(kind);
        m_pool->NotifyAll(record);
    }
    EXPECT_TRUE(log.empty());

    // Removed listeners are called no more.
    m_pool->RemoveListener(&client);
    m_pool->RemoveExtensionListener(&extension);
    m_pool->NotifyUnitChanged(4);
    EXPECT_TRUE(log.empty());
}

// A new listener receives every unit known so far at once; registering it
// again keeps one registration but replays again.
TEST_F(DoroPoolTest, AddListenerReplaysTheKnownUnits) {
    RecordingClientListener early;
    m_pool->AddListener(&early);
    EXPECT_TRUE(early.Lines().empty());

    m_pool->AddKnownUnit("10.0.0.7", "B");
    m_pool->AddKnownUnit("10.0.0.5", "A");
    RecordingClientListener listener;
    m_pool->AddListener(&listener);
    EXPECT_EQ(listener.Lines(), (std::vector<std::string>{"found A 10.0.0.5", "found B 10.0.0.7"}));
    m_pool->AddListener(&listener);
    m_pool->NotifyUnitChanged(1);
    EXPECT_EQ(listener.Lines(),
              (std::vector<std::string>{"found A 10.0.0.5", "found B 10.0.0.7", "found A 10.0.0.5",
                                        "found B 10.0.0.7", "changed 1"}));
    EXPECT_EQ(early.Lines(), (std::vector<std::string>{"changed 1"}));
}

// Frames of a started pool reach the listeners on the pool thread; the
// first after the start is dropped by the sequence rule. With merging on
// (the default) the listeners see the merged frame (unit id -1) in place of
// the unit's own. A listener that throws is logged and does not stop the
// others nor the pool thread.
TEST_F(DoroPoolTest, FramesReachTheListenersAndListenerFaultsAreContained) {
    auto& server = Serve("a");
    ASSERT_EQ(Connect("a"), kId);
    ThrowingListener thrower;
    RecordingClientListener listener;
    m_pool->AddListener(&thrower);
    m_pool->AddListener(&listener);
    zavtest::LogCapture capture;
    m_pool->Start();
    for (int number = 3; number < 7; ++number) {
        ASSERT_TRUE(FakeUnits::SendTrackerFrame(server, number));
    }
    ASSERT_TRUE(WaitUntil([&] { return listener.Lines().size() >= 3; }));
    EXPECT_EQ(listener.Lines(),
              (std::vector<std::string>{"tracker 4294967295 4", "tracker 4294967295 5",
                                        "tracker 4294967295 6"}));
    EXPECT_EQ(thrower.calls.load(), 3);
    EXPECT_NE(capture.text().find("listener fault"), std::string::npos);
    EXPECT_TRUE(m_pool->IsStarted());
    m_pool->RemoveListener(&listener);
    m_pool->RemoveListener(&thrower);
}

// A unit whose server stops answering is dropped by the pool thread with
// one event; the other unit is started again and its frames go on.
TEST_F(DoroPoolTest, DeadUnitIsRemovedWithOneEvent) {
    auto& a = Serve("a");
    auto& b = Serve("b");
    ASSERT_EQ(Connect("a", 1), 1u);
    ASSERT_EQ(Connect("b", 2), 2u);
    RecordingClientListener listener;
    m_pool->AddListener(&listener);
    // The units' own frames, so that the survivor's can be told apart.
    ASSERT_EQ(m_pool->SetMergeStreams(false), 0);
    m_pool->Start();
    testing::internal::CaptureStdout();
    a.PlayDead();
    ASSERT_TRUE(
        WaitUntil([&] { return !listener.LinesStartingWith("disconnected").empty(); }, 5.0));
    testing::internal::GetCapturedStdout();
    // Time for a second event, which must not come.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(listener.LinesStartingWith("disconnected"),
              (std::vector<std::string>{"disconnected 1 ZAV a"}));
    EXPECT_EQ(m_pool->GetUnitIds(), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(WaitUntil([&] { return m_units.Factory()->LiveUnits() == 1; }));
    EXPECT_TRUE(m_pool->IsStarted());

    listener.Clear();
    for (int number = 10; number < 13; ++number) {
        ASSERT_TRUE(FakeUnits::SendTrackerFrame(b, number));
    }
    EXPECT_TRUE(WaitUntil([&] { return listener.Lines().size() >= 2; }));
    EXPECT_EQ(listener.LinesStartingWith("tracker 2").size(), 2u);
    EXPECT_TRUE(listener.LinesStartingWith("disconnected").empty());
    m_pool->RemoveListener(&listener);
}

TEST_F(DoroPoolTest, DisconnectRemovesOneUnitAndSaysSo) {
    auto& a = Serve("a");
    Serve("b");
    RecordingClientListener listener;
    m_pool->AddListener(&listener);
    m_pool->Disconnect(1);  // not in the pool: nothing happens
    ASSERT_EQ(Connect("a", 1), 1u);
    ASSERT_EQ(Connect("b", 2), 2u);
    m_pool->Start();

    m_pool->Disconnect(1);
    EXPECT_EQ(m_pool->GetUnitIds(), (std::vector<std::uint32_t>{2}));
    EXPECT_TRUE(m_pool->IsStarted());
    EXPECT_TRUE(WaitUntil([&] { return m_units.Factory()->LiveUnits() == 1; }));
    // The server was told that its client left.
    bool told = false;
    for (const auto& message : a.ReceivedMessages()) {
        told = told || (message.type == DoroSharedMem::kMessageHandshake &&
                        message.payload == DoroClient::kHandshakeDisconnect);
    }
    EXPECT_TRUE(told);

    m_pool->Disconnect(2);
    EXPECT_EQ(m_pool->GetNumUnits(), 0u);
    EXPECT_FALSE(m_pool->IsStarted());
    EXPECT_EQ(listener.LinesStartingWith("disconnected"),
              (std::vector<std::string>{"disconnected 1 ZAV a", "disconnected 2 ZAV b"}));
    // Start on an empty pool does nothing.
    m_pool->Start();
    EXPECT_FALSE(m_pool->IsStarted());
    m_pool->RemoveListener(&listener);
}

// Every way a unit leaves the pool tells the listeners once, with the pool
// already without it (the outputs count the units that remain): Disconnect,
// DisconnectAll, the removal of a dead unit, a Connect that takes its id and
// the pool's destruction. Units that stay are not reported.
TEST_F(DoroPoolTest, EveryWayOutOfThePoolTellsTheListenersOnce) {
    class UnitsLeftListener : public RecordingClientListener {
    public:
        explicit UnitsLeftListener(ZAVInterface*& pool) : m_pool(pool) {}
        void OnUnitDisconnected(std::uint32_t unitId, const std::string& name,
                                const std::string& address) override {
            RecordingClientListener::OnUnitDisconnected(unitId, name, address);
            unitsLeft.push_back(m_pool->GetNumUnits());
        }
        std::vector<unsigned int> unitsLeft;  // written on one thread at a time

    private:
        ZAVInterface*& m_pool;
    };
    struct Case {
        const char* way;
        std::function<void(FakeUnits&, TestPool&)> leave;
        std::vector<std::string> told;
        std::vector<unsigned int> unitsLeft;
    };
    const std::vector<Case> cases = {
        {"Disconnect",
         [](FakeUnits&, TestPool& pool) { pool.Disconnect(1); },
         {"disconnected 1 ZAV a"},
         {1}},
        {"DisconnectAll",
         [](FakeUnits&, TestPool& pool) { pool.DisconnectAll(); },
         {"disconnected 1 ZAV a", "disconnected 2 ZAV b"},
         {0, 0}},
        {"dead unit",
         [](FakeUnits& units, TestPool&) {
             testing::internal::CaptureStdout();
             units.Server("a").PlayDead();
         },
         {"disconnected 1 ZAV a"},
         {1}},
        {"replacing Connect",
         [](FakeUnits&, TestPool& pool) {
             int error = 0;
             pool.ConnectWithId("c", nullptr, &error, 1);
         },
         {"disconnected 1 ZAV a"},
         {2}},
        {"destruction", nullptr, {"disconnected 1 ZAV a", "disconnected 2 ZAV b"}, {0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        FakeUnits units;
        for (const char* address : {"a", "b", "c"}) {
            auto& server = units.Serve(address);
            server.ScriptAlways(kCapabilitiesQuery, FakeUnits::Capabilities(2));
            server.ScriptAlways(kFramerateQuery, FakeUnits::Framerate(60.0));
        }
        ZAVInterface* counted = nullptr;
        UnitsLeftListener listener(counted);
        std::optional<TestPool> pool(std::in_place, units.Factory(), zavtest::FastConnect());
        counted = &*pool;
        int error = 0;
        ASSERT_EQ(pool->ConnectWithId("a", nullptr, &error, 1), 1u);
        ASSERT_EQ(pool->ConnectWithId("b", nullptr, &error, 2), 2u);
        pool->AddListener(&listener);
        pool->Start();
        if (c.leave)
            c.leave(units, *pool);
        else
            pool.reset();
        EXPECT_TRUE(WaitUntil([&] { return listener.Lines().size() >= c.told.size(); }, 5.0));
        // Time for a second report, which must not come.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (std::string(c.way) == "dead unit") testing::internal::GetCapturedStdout();
        EXPECT_EQ(listener.LinesStartingWith("disconnected"), c.told);
        EXPECT_EQ(listener.unitsLeft, c.unitsLeft);
        if (pool) pool->RemoveListener(&listener);
    }
}

// A slow server is not a dead one: a command that the server takes and
// answers after 4.5 s, longer than the silence bound (3 s at 60 Hz), but
// within its reply time-out, succeeds and the unit stays, whether the
// server streams frames meanwhile (they reach the listeners while the model
// operation holds the pool's lock) or is busy with the command alone.
TEST_F(DoroPoolTest, SlowCommandWithinItsReplyTimeOutKeepsTheUnit) {
    constexpr int kSaveTrainerModel = 2;
    constexpr double kAnswerAfter = 4.5;
    for (const bool frames : {true, false}) {
        SCOPED_TRACE(frames ? "frames flow" : "no frames");
        FakeUnits units;
        units.Factory()->SetReplyTimeout(10.0);
        auto& server = ServeJoinable(units, "slow");
        server.Script(kSaveTrainerModel, Answer::Status(0).Delayed(kAnswerAfter));
        TestPool pool(units.Factory(), zavtest::FastConnect());
        RecordingClientListener listener;
        int error = 0;
        ASSERT_EQ(pool.ConnectWithId("slow", nullptr, &error, kId), kId);
        pool.AddListener(&listener);
        pool.Start();

        std::atomic<bool> saving{true};
        std::thread stream([&] {
            for (int number = 0; frames && saving.load(); number = (number + 1) % 32) {
                FakeUnits::SendTrackerFrame(server, number);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        const int result = pool.SaveTrainerModel(kId, "slow model", 3);
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::size_t framesDuringSave = listener.LinesStartingWith("tracker").size();
        saving = false;
        stream.join();

        EXPECT_EQ(result, 0);
        EXPECT_GE(took, kAnswerAfter);
        EXPECT_EQ(pool.GetNumUnits(), 1u);
        EXPECT_TRUE(pool.IsConnected(kId));
        EXPECT_TRUE(listener.LinesStartingWith("disconnected").empty());
        if (frames) {
            EXPECT_GT(framesDuringSave, 100u);
        }
        pool.RemoveListener(&listener);
    }
}

// A disconnect or a quit lets its units go: a status command that the server
// took and holds (a server stopped inside it) no longer keeps the unit's
// thread waiting for the reply time-out, only for the silence bound, and
// the unit leaves without a lost-connection line.
TEST_F(DoroPoolTest, LeavingUnitsDoNotWaitOutAHeldStatusPoll) {
    for (const bool all : {true, false}) {
        SCOPED_TRACE(all ? "DisconnectAll" : "Disconnect");
        FakeUnits units;
        units.Factory()->SetReplyTimeout(20.0);
        auto& server = ServeJoinable(units, "held");
        TestPool pool(units.Factory(), zavtest::FastConnect());
        int error = 0;
        ASSERT_EQ(pool.ConnectWithId("held", nullptr, &error, kId), kId);
        pool.Start();
        // The next command of the unit's status thread (its poll or the
        // frame-rate query that follows it) is taken and held.
        // Waiting for the hold itself, not for a count taken after Hold: a
        // command that arrives between the two would be held and counted
        // already, and no further one would come.
        server.Hold();
        ASSERT_TRUE(WaitUntil([&] { return server.HoldingACommand(); }, 10.0));

        testing::internal::CaptureStderr();
        const auto start = std::chrono::steady_clock::now();
        if (all) {
            pool.DisconnectAll();
        } else {
            pool.Disconnect(kId);
        }
        const double took =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const std::string errors = testing::internal::GetCapturedStderr();
        // The silence bound (at most 5 s) and a slack, far below the 20 s.
        EXPECT_LT(took, 10.0);
        EXPECT_EQ(pool.GetNumUnits(), 0u);
        EXPECT_EQ(errors.find("the connection is lost"), std::string::npos) << errors;
        server.Release();
    }
}

// DisconnectAll from a listener runs on the pool thread, which cannot wait
// for itself: it empties the pool and the thread ends after its pass.
TEST_F(DoroPoolTest, DisconnectAllFromTheDispatchDoesNotDeadlock) {
    auto& server = Serve("a");
    ASSERT_EQ(Connect("a"), kId);
    class Disconnecting : public IDoroClientListener {
    public:
        explicit Disconnecting(ZAVInterface& pool) : m_pool(pool) {}
        void OnTrackerData(std::uint32_t, const TrackerData&) override { m_pool.DisconnectAll(); }

    private:
        ZAVInterface& m_pool;
    } listener(*m_pool);
    m_pool->AddListener(&listener);
    zavtest::LogCapture capture;
    m_pool->Start();
    ASSERT_TRUE(FakeUnits::SendTrackerFrame(server, 1));
    ASSERT_TRUE(FakeUnits::SendTrackerFrame(server, 2));
    ASSERT_TRUE(WaitUntil([&] { return m_pool->GetNumUnits() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return !m_pool->KOA::Thread::IsRunning(); }));
    EXPECT_FALSE(m_pool->IsStarted());
    EXPECT_NE(capture.text().find("DisconnectAll on the pool thread"), std::string::npos);
    m_pool->RemoveListener(&listener);
}

TEST_F(DoroPoolTest, MergedTargetTableHoldsTheActiveModelsOfEveryUnit) {
    auto& a = Serve("a");
    auto& b = Serve("b");
    ExtendedModelList first;
    first.names = {"wand", "probe"};
    first.uuids = {"u1", "u2"};
    first.statuses = {1, 0};
    first.ids = {3, 4};
    a.ScriptAlways(29, FakeUnits::ModelList(first));
    ExtendedModelList second = first;
    second.statuses = {1, 1};
    b.ScriptAlways(29, FakeUnits::ModelList(second));
    ASSERT_EQ(Connect("a", 1), 1u);
    ASSERT_EQ(Connect("b", 2), 2u);
    m_pool->Start();
    // One row per active model of every unit, in unit order; the interface
    // reads the same table.
    std::vector<std::string> rows;
    for (const MergedTarget& row : m_pool->m_merger.GetMergedTargets()) {
        rows.push_back(row.name + " " + row.uuid);
    }
    EXPECT_EQ(rows, (std::vector<std::string>{"wand u1", "wand u1", "probe u2"}));
    int count = -1;
    std::vector<std::string> names{"stale"};
    EXPECT_EQ(m_pool->GetNumMergedTargets(count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(m_pool->GetMergedTargetNames(names), 0);
    EXPECT_EQ(names, (std::vector<std::string>{"wand", "wand", "probe"}));
}

}  // namespace
