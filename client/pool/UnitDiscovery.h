#pragma once
// The client's own unit discovery: one thread that asks its sources which
// tracking units exist, every period, and reports the changes to the pool's
// discovery entry points (DoroPool::UnitFound, UnitLost, DiscoveryError).
// All reports come from that one thread.
//
// Two sources are built in: the tracking server on this machine, present
// while its shared-memory channel exists (LocalServerSource), and a scripted
// source for tests. Units on other hosts are not found: the channel to a
// tracking server is shared memory, so only a server on this machine can be
// reached at all.
//
// A unit is reported found when it first appears in a scan and lost when a
// later scan no longer holds it. A scan that fails reports one discovery
// error (not one per period while it keeps failing) and keeps the units as
// they were.

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

class DoroPool;

// A discovered unit: its name and its address text.
using DiscoveredUnit = std::pair<std::string, std::string>;

// Where units come from. Scan runs on the discovery thread only.
class DiscoverySource {
public:
    virtual ~DiscoverySource() = default;
    // Adds the units present now to `units`; false when the source cannot
    // tell (a discovery error).
    virtual bool Scan(std::vector<DiscoveredUnit>& units) = 0;
};

// The tracking server on this machine, named "ZAV" at the address "local":
// present while its channel's segments can be attached to as a client would
// (they exist, belong to this user and are not open to others).
class LocalServerSource : public DiscoverySource {
public:
    // `channelSuffix` is appended to the segment names (empty in the product;
    // tests watch a server of their own).
    explicit LocalServerSource(std::string channelSuffix = std::string());
    bool Scan(std::vector<DiscoveredUnit>& units) override;

private:
    std::string m_suffix;
};

// Units and failures set by a test. Thread-safe: the test sets, the
// discovery thread scans.
class ScriptedDiscoverySource : public DiscoverySource {
public:
    void SetUnits(std::vector<DiscoveredUnit> units);
    // While set, every scan fails.
    void SetFailing(bool failing);
    // How many scans have run; a test waits for a scan after its change.
    int ScanCount() const;
    bool Scan(std::vector<DiscoveredUnit>& units) override;

private:
    mutable std::mutex m_mutex;
    std::vector<DiscoveredUnit> m_units;
    bool m_failing = false;
    int m_scans = 0;
};

class UnitDiscovery {
public:
    static constexpr std::chrono::milliseconds kDefaultPeriod{1000};

    // Reports to `pool`, which must outlive this object. Starts nothing.
    UnitDiscovery(DoroPool& pool, std::vector<std::shared_ptr<DiscoverySource>> sources,
                  std::chrono::milliseconds period = kDefaultPeriod);
    // Stops and joins the thread.
    ~UnitDiscovery();
    UnitDiscovery(const UnitDiscovery&) = delete;
    UnitDiscovery& operator=(const UnitDiscovery&) = delete;

    // Starts the thread, which scans at once and then every period. A second
    // call does nothing.
    void Start();
    // Ends the thread and waits for it. The units found stay known to the
    // pool. Not to be called from a listener of the pool's discovery events.
    void Stop();
    // One scan and its reports on the calling thread; for tests that run no
    // thread. Not to be called while the thread runs.
    void ScanOnce();

private:
    void Run();

    DoroPool& m_pool;
    const std::vector<std::shared_ptr<DiscoverySource>> m_sources;
    const std::chrono::milliseconds m_period;
    // The units of the last successful scan and whether the last scan
    // failed: touched only by the scanning thread.
    std::set<DiscoveredUnit> m_known;
    bool m_failed = false;
    // Guards m_stop; the thread waits on m_wake between scans.
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
