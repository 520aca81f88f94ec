#pragma once
// The process-wide owner of the tracker interface. It makes
// DoroTrackerInterface objects, keeps the current one, and owns what all of
// its interfaces share: the interface lock, the count of live interfaces, the
// server slot and the default completion signal. A process has one creator,
// a global object that outlives every interface it made.
//
// Each Create with an identifier other than FixedIdentifier() makes a new
// interface with its own new DoroServer. A server drives the cameras, so two
// must never run side by side: Create deletes the server of every interface
// it made before (those interfaces then answer their defaults), after the new
// interface is complete and before it becomes the current one.
//
// Create, operator(), GetLast and SetTrackerInterface touch the current
// interface without a lock: they are called from one thread, at start-up and
// shut-down, while no other thread uses them.

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <boost/filesystem/path.hpp>

#include "foundation/FairTimedMutex.h"
#include "server/DoroSignal.h"
#include "server/TrackerInterface.h"

namespace Norvek {

class DoroServer;

class TrackerInterfaceCreator {
public:
    TrackerInterfaceCreator();
    // Releases the current interface; when that was the last reference, its
    // destructor deletes the server.
    ~TrackerInterfaceCreator();
    TrackerInterfaceCreator(const TrackerInterfaceCreator&) = delete;
    TrackerInterfaceCreator& operator=(const TrackerInterfaceCreator&) = delete;

    // With the fixed identifier: the current interface, and nothing is made;
    // NotFoundException when there is no current interface. Otherwise a new interface over a new
    // server for the configuration folder (empty: the application-data folder), with the identifier
    // as the grabber name; it becomes the current one. An exception from the server's constructor
    // leaves the current interface and the earlier servers as they were.
    std::shared_ptr<TrackerInterface> Create(const boost::filesystem::path& configFolder,
                                             const std::string& identifier);

    // The current interface; callers may reset it.
    std::shared_ptr<TrackerInterface>& operator()();
    std::shared_ptr<TrackerInterface>& GetLast();
    void SetTrackerInterface(std::shared_ptr<TrackerInterface> tracker);

    // The identifier that asks Create for the current interface: a UUID text
    // in canonical form, made once per process on first use.
    static const std::string& FixedIdentifier();

private:
    // The interface lock. Every call of every front end takes it, and
    // hundreds may wait for it at once (one per REST worker): it is handed
    // over in the order they came, so none waits for more than those before
    // it.
    KOA::FairTimedMutex m_mutex;
    DoroSignal m_signal;
    std::uint32_t m_count = 0;
    // Each new interface starts from the server found here; nothing stores
    // one, so every interface makes its own.
    DoroServer* m_server = nullptr;
    std::shared_ptr<TrackerInterface> m_last;
    // Every interface made so far that may still be alive, so that a new
    // Create can stop their servers.
    std::vector<std::weak_ptr<TrackerInterface>> m_made;
};

}  // namespace Norvek
