#pragma once
// One query of the units that unit discovery knows: registers itself as a
// client listener (which replays every known unit to it at once), collects
// the units reported during the wait, and returns from its constructor when
// the wait is over.
//
// Threads: the wait runs on a thread of its own while the constructing
// thread waits for it; the callbacks arrive on the reporting thread. Reports
// that arrive after the constructor has returned are ignored, so the list
// and the error value do not change while the owner reads them.

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "foundation/Thread.h"
#include "pool/IDoroClientListener.h"
#include "pool/ZAVInterface.h"

class QueryTrackers : public IDoroClientListener, public KOA::Thread {
public:
    // A reported unit: name, then address.
    using Unit = std::pair<std::string, std::string>;

    // Runs the query for `waitSeconds` (a negative wait counts as 0) on
    // `pool`, or on the client's interface when it is null. When `stop` is
    // given, the wait looks at it every kStopLookMs and ends early once it
    // says so (a user who asked the program to quit does not wait out the
    // query).
    explicit QueryTrackers(int waitSeconds, ZAVInterface* pool = nullptr,
                           std::function<bool()> stop = nullptr);
    // Unregisters the object from the interface.
    ~QueryTrackers() override;

    QueryTrackers(const QueryTrackers&) = delete;
    QueryTrackers& operator=(const QueryTrackers&) = delete;

    // The units found, in the order of their reports (a unit reported twice
    // is listed twice).
    const std::vector<Unit>& GetUnits() const { return m_units; }
    // The value of the last discovery error, 0 when none was reported.
    int GetError() const { return m_error.load(); }

    void OnUnitDiscovered(const std::string& name, const std::string& address, bool found) override;
    void OnDiscoveryError(int error) override;

    // The thread body: registers, then waits.
    void Run() override;

    // How often the wait looks at its stop request.
    static constexpr float kStopLookMs = 100.0f;

private:
    ZAVInterface* const m_pool;
    const int m_waitSeconds;
    const std::function<bool()> m_stop;
    // Guards m_units and m_closed.
    std::mutex m_mutex;
    bool m_closed = false;
    std::vector<Unit> m_units;
    std::atomic<int> m_error{0};
};
