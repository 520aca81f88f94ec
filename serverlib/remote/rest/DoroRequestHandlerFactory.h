#pragma once
// Makes one DoroRequestHandler per HTTP request and holds what all requests
// of one REST server share: the tracker interface, the root path segment,
// the event-stream bookkeeping, the origin policy and the one caller key
// under which the REST interface starts and pauses tracking.
//
// The key belongs to the REST server, not to a request: a Start and a later
// Pause, each served by its own short-lived handler, present the same key to
// the tracker, so a Pause really ends what a Start began.
//
// Thread safety: createRequestHandler runs on the HTTP server's worker
// threads; SetMaxStreamCount and SetAllowedOrigins may be called from any
// thread and affect the handlers made afterwards (the stream limit applies
// at once). The factory's lock is a leaf, held only to copy or swap the
// tracker and the policy.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Net/HTTPRequestHandlerFactory.h>

#include "remote/rest/DoroRequestHandler.h"
#include "remote/rest/RestOriginPolicy.h"
#include "remote/rest/RestStreamState.h"
#include "server/TrackerInterface.h"
#include "server/TrackerListener.h"

namespace Norvek {

class DoroRequestHandlerFactory : public Poco::Net::HTTPRequestHandlerFactory {
public:
    DoroRequestHandlerFactory(std::shared_ptr<TrackerInterface> tracker, const std::string& root);

    Poco::Net::HTTPRequestHandler* createRequestHandler(
        const Poco::Net::HTTPServerRequest& request) override;

    void SetMaxStreamCount(int count);
    // Origins besides the loopback ones whose pages may use the server.
    void SetAllowedOrigins(const std::vector<std::string>& origins);
    // Whether requests must name a loopback host (or the host of an allowed
    // origin) in their Host header: set for a server bound to a loopback
    // address.
    void SetHostCheck(bool check);

    // Lets go of the tracker once the server has stopped: the HTTP library
    // may keep the factory a little longer than the server, the tracker must
    // not. Requests that still arrive are refused (connection closed).
    void ReleaseTracker();

    RestStreamState& Streams() { return *m_streams; }
    // The path segment below which the endpoints lie.
    const std::string& Root() const { return m_root; }
    const TrackerListener* StarterKey() const { return m_starterKey.get(); }

private:
    std::shared_ptr<TrackerInterface> m_tracker;  // guarded by m_mutex
    std::string m_root;
    std::shared_ptr<RestStreamState> m_streams;
    std::shared_ptr<const TrackerListener> m_starterKey;
    std::shared_ptr<TrackerDataAnswerCache> m_measurements;
    mutable std::mutex m_mutex;
    std::shared_ptr<const RestOriginPolicy> m_origins;  // guarded by m_mutex
    std::vector<std::string> m_allowedOrigins;          // guarded by m_mutex
    bool m_hostCheck = false;                           // guarded by m_mutex
};

}  // namespace Norvek
