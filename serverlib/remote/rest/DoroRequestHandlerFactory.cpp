/*
 * Creates a handler for each request and gives it a context of shared pointers. Tracker and origin
 * policy are copied under the mutex because other calls replace them; the other members are set
 * once in the constructor and read without it.
 */
#include "remote/rest/DoroRequestHandlerFactory.h"

#include <utility>

#include "foundation/ZAVException.h"

namespace Norvek {

DoroRequestHandlerFactory::DoroRequestHandlerFactory(std::shared_ptr<TrackerInterface> tracker,
                                                     const std::string& root)
    : m_tracker(std::move(tracker)),
      m_root(root),
      m_streams(std::make_shared<RestStreamState>()),
      m_starterKey(std::make_shared<TrackerListener>()),
      m_measurements(std::make_shared<TrackerDataAnswerCache>()),
      m_origins(std::make_shared<RestOriginPolicy>()) {}

Poco::Net::HTTPRequestHandler* DoroRequestHandlerFactory::createRequestHandler(
    const Poco::Net::HTTPServerRequest& /*request*/) {
    RestHandlerContext context;
    context.root = m_root;
    context.streams = m_streams;
    context.starterKey = m_starterKey;
    context.measurements = m_measurements;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        context.tracker = m_tracker;
        context.origins = m_origins;
    }
    if (!context.tracker) {
        throw HttpException("createRequestHandler", __LINE__, "The REST server has stopped.");
    }
    // Ownership passes to the HTTP server, which deletes the handler after the request.
    return new DoroRequestHandler(context);
}

void DoroRequestHandlerFactory::SetMaxStreamCount(int count) {
    m_streams->SetMaxStreamCount(count);
}

void DoroRequestHandlerFactory::SetAllowedOrigins(const std::vector<std::string>& origins) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_allowedOrigins = origins;
    // A new policy object is built instead of changing the old one, which running handlers may
    // still be reading without a lock.
    m_origins = std::make_shared<const RestOriginPolicy>(m_allowedOrigins, m_hostCheck);
}

void DoroRequestHandlerFactory::SetHostCheck(bool check) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hostCheck = check;
    // Rebuilt from both stored settings, so the two setters can be called in either order.
    m_origins = std::make_shared<const RestOriginPolicy>(m_allowedOrigins, m_hostCheck);
}

void DoroRequestHandlerFactory::ReleaseTracker() {
    // Declared before the lock so that it is destroyed after it: if this was the last reference,
    // the tracker's destructor runs with the mutex already free.
    std::shared_ptr<TrackerInterface> released;
    std::lock_guard<std::mutex> lock(m_mutex);
    released.swap(m_tracker);
}

}  // namespace Norvek
