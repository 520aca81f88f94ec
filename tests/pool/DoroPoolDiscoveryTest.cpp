// Unit discovery in the pool: the events of the discovery entry points and
// the rules of the known-units map, the replay of the known units, the
// naming of a connected unit, the timed query of the known units, and the
// broadcast address.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/NetworkInterfaceList.h"
#include "pool/FakeUnits.h"
#include "pool/IDoroClientExtensionListener.h"
#include "pool/QueryTrackers.h"

namespace {

using zavtest::FakeUnits;
using zavtest::RecordingClientListener;
using zavtest::TestPool;
using Lines = std::vector<std::string>;

double SecondsOf(const std::function<void()>& body) {
    const auto start = std::chrono::steady_clock::now();
    body();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An extension listener that writes its discovery callbacks to a log
// shared with client listeners.
class RecordingExtensionListener : public IDoroClientExtensionListener {
public:
    RecordingExtensionListener(std::vector<std::string>* log, std::mutex* mutex)
        : m_log(log), m_mutex(mutex) {}
    void OnUnitDiscovered(const std::string& name, const std::string& address,
                          bool found) override {
        Add(std::string("extension: ") + (found ? "found " : "lost ") + name + " " + address);
    }
    void OnDiscoveryError(int& error) override { Add("extension: error " + std::to_string(error)); }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(*m_mutex);
        m_log->push_back(line);
    }
    std::vector<std::string>* m_log;
    std::mutex* m_mutex;
};

// A pool that can run a step right after a listener has registered and got
// the known units, on the registering thread, before AddListener returns.
class HookedPool : public TestPool {
public:
    using TestPool::TestPool;
    void AddListener(IDoroClientListener* listener) override {
        TestPool::AddListener(listener);
        std::function<void()> step;
        {
            std::lock_guard<std::mutex> lock(m_hookMutex);
            step.swap(m_afterNextAdd);
        }
        if (step) step();
    }
    // Runs `step` once, after the next listener's registration.
    void AfterNextAdd(std::function<void()> step) {
        std::lock_guard<std::mutex> lock(m_hookMutex);
        m_afterNextAdd = std::move(step);
    }

private:
    std::mutex m_hookMutex;
    std::function<void()> m_afterNextAdd;
};

class DoroPoolDiscoveryTest : public ::testing::Test {
protected:
    DoroPoolDiscoveryTest() {
        // Every command here is answered: a long reply wait costs nothing
        // when the fake servers keep pace, and lets them lag on a busy
        // machine.
        m_units.Factory()->SetReplyTimeout(5.0);
    }
    void SetUp() override {
        m_listener.ShareLog(&m_log, &m_logMutex);
        m_pool.AddListener(&m_listener);
        m_pool.AddExtensionListener(&m_extension);
    }
    void TearDown() override {
        m_pool.RemoveExtensionListener(&m_extension);
        m_pool.RemoveListener(&m_listener);
    }

    Lines Log() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        return m_log;
    }
    void ClearLog() {
        std::lock_guard<std::mutex> lock(m_logMutex);
        m_log.clear();
    }
    // What a listener added now is replayed.
    Lines Replayed() {
        RecordingClientListener late;
        m_pool.AddListener(&late);
        m_pool.RemoveListener(&late);
        return late.Lines();
    }
    zavtest::FakeCommandServer& Serve(const std::string& address) {
        auto& server = m_units.Serve(address);
        server.ScriptAlways(58, FakeUnits::Capabilities(2));
        server.ScriptAlways(57, FakeUnits::Framerate(60.0));
        return server;
    }

    FakeUnits m_units;
    // Every unit connected here is served; more handshake attempts than the
    // usual two let a fake server that is slow to get its turn still answer.
    HookedPool m_pool{m_units.Factory(), zavtest::FastConnect(50)};
    std::vector<std::string> m_log;
    std::mutex m_logMutex;
    RecordingClientListener m_listener{"client"};
    RecordingExtensionListener m_extension{&m_log, &m_logMutex};
};

// The entry points tell only the client listeners; the map keeps one name
// per address, and a loss erases the first entry of the name in address
// order.
TEST_F(DoroPoolDiscoveryTest, EntryPointsReportToClientListenersAndKeepTheMap) {
    struct Case {
        const char* name;
        std::function<void(TestPool&)> steps;
        Lines events;
        Lines known;
    };
    const std::vector<Case> cases = {
        {"found",
         [](TestPool& p) { p.UnitFound("A", "10.0.0.5"); },
         {"client: found A 10.0.0.5"},
         {"found A 10.0.0.5"}},
        {"found again under another name keeps the second name",
         [](TestPool& p) {
             p.UnitFound("A", "10.0.0.5");
             p.UnitFound("B", "10.0.0.5");
         },
         {"client: found A 10.0.0.5", "client: found B 10.0.0.5"},
         {"found B 10.0.0.5"}},
        {"lost erases the lower address of two with the name",
         [](TestPool& p) {
             p.UnitFound("A", "10.0.0.9");
             p.UnitFound("A", "10.0.0.5");
             p.UnitLost("A");
         },
         {"client: found A 10.0.0.9", "client: found A 10.0.0.5", "client: lost A 10.0.0.5"},
         {"found A 10.0.0.9"}},
        {"lost with an unknown name does nothing",
         [](TestPool& p) {
             p.UnitFound("A", "10.0.0.5");
             p.UnitLost("C");
         },
         {"client: found A 10.0.0.5"},
         {"found A 10.0.0.5"}},
        {"lost of an entry without an address erases it silently",
         [](TestPool& p) {
             p.UnitFound("A", "");
             p.UnitLost("A");
         },
         {"client: found A "},
         {}},
        {"discovery error reaches the client listeners with 0",
         [](TestPool& p) { p.DiscoveryError(); },
         {"client: error 0"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPool pool(m_units.Factory(), zavtest::FastConnect());
        std::vector<std::string> log;
        std::mutex mutex;
        RecordingClientListener listener("client");
        listener.ShareLog(&log, &mutex);
        RecordingExtensionListener extension(&log, &mutex);
        pool.AddListener(&listener);
        pool.AddExtensionListener(&extension);
        c.steps(pool);
        EXPECT_EQ(c.events, log);
        RecordingClientListener late;
        pool.AddListener(&late);
        EXPECT_EQ(c.known, late.Lines());
        pool.RemoveListener(&late);
        pool.RemoveListener(&listener);
    }
}

// The known units go to every listener added later (again on a second
// add), to everyone on request (extension listeners first), and name the
// unit that connects at their address.
TEST_F(DoroPoolDiscoveryTest, KnownUnitsAreReplayedAndNameConnectedUnits) {
    EXPECT_EQ(0, m_pool.ReplayKnownUnits());
    EXPECT_TRUE(Log().empty()) << "an empty map replays nothing";

    m_pool.UnitFound("B", "unit-b");
    m_pool.UnitFound("A", "unit-a");
    EXPECT_EQ((Lines{"found A unit-a", "found B unit-b"}), Replayed());

    m_listener.Clear();
    m_pool.AddListener(&m_listener);
    EXPECT_EQ((Lines{"found A unit-a", "found B unit-b"}), m_listener.Lines());

    ClearLog();
    EXPECT_EQ(0, m_pool.ReplayKnownUnits());
    EXPECT_EQ((Lines{"extension: found A unit-a", "client: found A unit-a",
                     "extension: found B unit-b", "client: found B unit-b"}),
              Log());

    Serve("unit-a");
    Serve("unit-c");
    int error = 0;
    const std::uint32_t id = m_pool.Connect("unit-a", nullptr, &error);
    ASSERT_NE(0u, id) << error;
    std::string name;
    EXPECT_EQ(0, m_pool.GetUnitName(id, name));
    EXPECT_EQ("A", name);
    ASSERT_NE(0u, m_pool.Connect("unit-c", nullptr, &error)) << error;
    EXPECT_EQ(0, m_pool.GetUnitName(id, name));
    EXPECT_EQ("ZAV", name);
    // The other discovery operations only answer.
    EXPECT_EQ(0, m_pool.RefreshUnitDiscovery());
    EXPECT_EQ(0, m_pool.DiscoveryNoOperation());
    float value = 0.25f;
    EXPECT_EQ(0, m_pool.GetSynchronizationStatus(value));
    EXPECT_EQ(0.25f, value);
    m_pool.DisconnectAll();
}

// A query of one second returns after about a second with the known units,
// the units reported during the wait, and no error; what is reported after
// it returned leaves its list alone.
TEST_F(DoroPoolDiscoveryTest, QueryCollectsReplayedAndReportedUnitsDuringItsWait) {
    m_pool.UnitFound("A", "10.0.0.5");
    m_pool.UnitFound("B", "10.0.0.2");

    // The discovery service reports from a thread of its own once the query
    // has registered, and the query's wait starts when it is done: however
    // slowly the threads get their turns, the reports fall into the wait.
    m_pool.AfterNextAdd([this] {
        std::thread service([this] {
            m_pool.UnitFound("C", "10.0.0.7");
            m_pool.UnitFound("C", "10.0.0.7");
            m_pool.UnitLost("B");
            m_pool.DiscoveryError();
        });
        service.join();
    });
    std::unique_ptr<QueryTrackers> query;
    const double seconds = SecondsOf([&] { query = std::make_unique<QueryTrackers>(1, &m_pool); });
    EXPECT_GE(seconds, 0.95);
    // Only a bound against a wait gone wrong (milliseconds taken for
    // seconds): a busy machine may stretch the second a good deal.
    EXPECT_LT(seconds, 30.0);

    const std::vector<QueryTrackers::Unit> expected = {
        {"B", "10.0.0.2"}, {"A", "10.0.0.5"}, {"C", "10.0.0.7"}, {"C", "10.0.0.7"}};
    EXPECT_EQ(expected, query->GetUnits());
    EXPECT_EQ(0, query->GetError());

    m_pool.UnitFound("D", "10.0.0.8");
    EXPECT_EQ(expected, query->GetUnits());
    query.reset();
    // Unregistered: a later report reaches only the fixture's listener.
    m_listener.Clear();
    m_pool.UnitFound("E", "10.0.0.9");
    EXPECT_EQ(Lines{"found E 10.0.0.9"}, m_listener.Lines());
}

// A stop request ends the wait early, with what was found until then: a
// program asked to quit does not wait out a long query.
TEST_F(DoroPoolDiscoveryTest, StopRequestEndsTheQueryEarly) {
    m_pool.UnitFound("A", "10.0.0.5");
    std::atomic<int> looks{0};
    std::unique_ptr<QueryTrackers> query;
    const double seconds = SecondsOf([&] {
        query = std::make_unique<QueryTrackers>(120, &m_pool, [&] { return ++looks >= 3; });
    });
    // Three looks a tenth of a second apart; the bound only tells an early
    // end from the whole two-minute wait on a busy machine.
    EXPECT_LT(seconds, 60.0);
    EXPECT_GE(looks.load(), 3);
    EXPECT_EQ(std::vector<QueryTrackers::Unit>({{"A", "10.0.0.5"}}), query->GetUnits());
}

// Without a discovery service the client's own interface knows no unit.
TEST_F(DoroPoolDiscoveryTest, QueryOnTheClientInterfaceWithoutDiscoveryIsEmpty) {
    QueryTrackers query(0);
    EXPECT_TRUE(query.GetUnits().empty());
    EXPECT_EQ(0, query.GetError());
}

TEST_F(DoroPoolDiscoveryTest, BroadcastAddressIsKeptAndDetectedFromTheFirstUnit) {
    EXPECT_TRUE(m_pool.GetBroadcastAddress().empty());
    EXPECT_TRUE(m_pool.DetectBroadcastAddress().empty()) << "no unit, no address";

    const std::string& first = m_pool.GetBroadcastAddress();
    m_pool.SetBroadcastAddress("192.0.2.255");
    EXPECT_EQ("192.0.2.255", m_pool.GetBroadcastAddress());
    // A text handed out earlier stays as it was.
    EXPECT_EQ("", first);

    // A unit reached as "local" lies on no interface.
    Serve("local");
    ASSERT_NE(0u, m_pool.ConnectLocal());
    EXPECT_EQ("", m_pool.DetectBroadcastAddress());
    EXPECT_EQ("192.0.2.255", m_pool.GetBroadcastAddress()) << "detecting changes nothing";

    // A unit on one of the host's interfaces gives that interface's
    // broadcast address.
    const auto interfaces = NetworkInterfaceList::Instance().GetInterfaces();
    ASSERT_FALSE(interfaces.empty());
    const NetworkInterfaceInfo& host = interfaces.back();
    Serve(host.address);
    int error = 0;
    ASSERT_NE(0u, m_pool.Connect(host.address, nullptr, &error)) << error;
    EXPECT_EQ(NetworkInterfaceList::Instance().FindInterfaceForAddress(host.address).broadcast,
              m_pool.DetectBroadcastAddress());
    EXPECT_EQ("192.0.2.255", m_pool.GetBroadcastAddress());
    m_pool.DisconnectAll();
}

}  // namespace
