// The client's unit discovery: changes between scans reach the pool's
// listeners as units found and lost, a failing scan as one discovery error,
// every report from the discovery thread; and the tracking server on this
// machine is found while it runs and lost when it stops.

#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/FakeUnits.h"
#include "pool/UnitDiscovery.h"
#include "remote/ShmTestSupport.h"

namespace {

// The discovery events as lines ("found A 10.0.0.1", "lost A 10.0.0.1",
// "error 0"), with the threads they arrived on.
class DiscoveryRecorder : public IDoroClientListener {
public:
    // Runs on whichever thread the pool reports from, so everything it records goes through Add
    // and its lock.
    void OnUnitDiscovered(const std::string& name, const std::string& address,
                          bool found) override {
        Add(std::string(found ? "found " : "lost ") + name + " " + address);
    }
    void OnDiscoveryError(int error) override { Add("error " + std::to_string(error)); }

    // Hands over the lines since the previous Take and empties that list. Has still sees them,
    // because m_all is not cleared.
    std::vector<std::string> Take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> lines;
        lines.swap(m_lines);
        return lines;
    }
    // Can be polled from the test thread while reports are arriving, and finds a line even after
    // Take has removed it.
    bool Has(const std::string& line) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const std::string& each : m_all) {
            if (each == line) return true;
        }
        return false;
    }
    // Returns a copy, so the caller can examine it without holding the lock.
    std::set<std::thread::id> Threads() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_threads;
    }

private:
    void Add(const std::string& line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(line);
        m_all.push_back(line);
        m_threads.insert(std::this_thread::get_id());
    }
    // Mutable so that the const readers can lock it too.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_all;
    std::set<std::thread::id> m_threads;
};

using Units = std::vector<DiscoveredUnit>;

// Calls ScanOnce directly, without Start, so the reports of a scan are complete when it returns
// and can be compared step by step.
TEST(UnitDiscoveryTest, ScansReportChangesAndOneErrorPerFailure) {
    DoroPool pool;
    DiscoveryRecorder recorder;
    pool.AddListener(&recorder);
    auto scripted = std::make_shared<ScriptedDiscoverySource>();
    UnitDiscovery discovery(pool, {scripted});

    const Units ab = {{"A", "10.0.0.1"}, {"B", "10.0.0.2"}};
    // The steps build on one another: each lists the changes against the units known after the
    // previous step. Reordering or removing a row changes what later rows should report. For
    // example, "back with B only" reports A as lost because A was last seen before the two failing
    // scans.
    const struct {
        const char* what;
        Units units;
        bool failing;
        std::vector<std::string> reports;
    } steps[] = {
        {"two units appear", ab, false, {"found A 10.0.0.1", "found B 10.0.0.2"}},
        {"nothing changed", ab, false, {}},
        {"the first failure", ab, true, {"error 0"}},
        {"the failure goes on", {}, true, {}},
        // The failed scans said nothing of the units: only A's loss counts.
        {"back with B only", {{"B", "10.0.0.2"}}, false, {"lost A 10.0.0.1"}},
        {"a unit reported twice in one scan", {{"B", "10.0.0.2"}, {"B", "10.0.0.2"}}, false, {}},
        {"B renamed", {{"C", "10.0.0.2"}}, false, {"lost B 10.0.0.2", "found C 10.0.0.2"}},
        {"all gone", {}, false, {"lost C 10.0.0.2"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        scripted->SetUnits(step.units);
        scripted->SetFailing(step.failing);
        discovery.ScanOnce();
        // Take empties the list, so a report that a step did not expect is blamed on that step and
        // not on a later one.
        EXPECT_EQ(step.reports, recorder.Take());
    }
    // The pool was given a plain pointer, and the recorder is destroyed before the pool, so it is
    // taken off the list first.
    pool.RemoveListener(&recorder);
}

TEST(UnitDiscoveryThreadTest, ReportsComeFromTheDiscoveryThreadOnly) {
    DoroPool pool;
    DiscoveryRecorder recorder;
    pool.AddListener(&recorder);
    auto first = std::make_shared<ScriptedDiscoverySource>();
    auto second = std::make_shared<ScriptedDiscoverySource>();
    first->SetUnits({{"A", "10.0.0.1"}});
    second->SetUnits({{"B", "10.0.0.2"}});
    {
        // The inner block ends the discovery's life before the pool is examined below. Two sources
        // feed the same scan, and the waits allow 20 seconds although a scan is due every 5
        // milliseconds.
        UnitDiscovery discovery(pool, {first, second}, std::chrono::milliseconds(5));
        discovery.Start();
        ASSERT_TRUE(zavtest::WaitUntil(
            [&] { return recorder.Has("found A 10.0.0.1") && recorder.Has("found B 10.0.0.2"); },
            20.0));
        // One failing source is enough for an error report, even though the other still answers.
        second->SetFailing(true);
        ASSERT_TRUE(zavtest::WaitUntil([&] { return recorder.Has("error 0"); }, 20.0));
        second->SetFailing(false);
        first->SetUnits({});
        ASSERT_TRUE(zavtest::WaitUntil([&] { return recorder.Has("lost A 10.0.0.1"); }, 20.0));
        discovery.Stop();
        // Stopped means stopped: no scan after Stop returned.
        const int scans = first->ScanCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_EQ(scans, first->ScanCount());
    }
    const std::set<std::thread::id> threads = recorder.Threads();
    // One thread in total, and not the test's own, means that found, lost and error reports came
    // from the same discovery thread.
    EXPECT_EQ(1u, threads.size());
    EXPECT_EQ(0u, threads.count(std::this_thread::get_id()));
    // The units found stay known to the pool: a new listener hears of B.
    DiscoveryRecorder later;
    pool.AddListener(&later);
    // AddListener itself delivers the known units, so Take can follow at once. A is missing
    // because it was lost before discovery stopped.
    EXPECT_EQ((std::vector<std::string>{"found B 10.0.0.2"}), later.Take());
    pool.RemoveListener(&later);
    pool.RemoveListener(&recorder);
}

TEST(UnitDiscoveryZavServerTest, TheLocalServerIsFoundWhileItRuns) {
    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    DoroPool pool;
    DiscoveryRecorder recorder;
    pool.AddListener(&recorder);
    // The source and the server process below use the same suffix, which ties this discovery to
    // the server this test starts.
    UnitDiscovery discovery(pool, {std::make_shared<LocalServerSource>(names.suffix())},
                            std::chrono::milliseconds(50));
    discovery.Start();
    // No server, no unit.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The pause before this spans about four scans at 50 ms, so an early false report would have
    // had time to arrive.
    EXPECT_TRUE(recorder.Take().empty());

    zavtest::ZavServerProcess server(home, names.suffix());
    ASSERT_TRUE(zavtest::WaitUntil([&] { return recorder.Has("found ZAV local"); }, 30.0))
        << server.Output();
    server.Stop();
    ASSERT_TRUE(zavtest::WaitUntil([&] { return recorder.Has("lost ZAV local"); }, 30.0))
        << server.Output();
    // Has would accept repeated reports. The full list shows that the unit was found once and lost
    // once, with no flicker while the server started or stopped.
    EXPECT_EQ((std::vector<std::string>{"found ZAV local", "lost ZAV local"}), recorder.Take());
    // Ends the reporting thread before the recorder is taken off the pool's list.
    discovery.Stop();
    pool.RemoveListener(&recorder);
}

}  // namespace
