#include "remote/rest/DoroRestServer.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <utility>

#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/NetException.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/SocketAddress.h>

#include "foundation/ZAVException.h"
#include "remote/rest/MallocArenas.h"
#include "remote/rest/RestConnection.h"
#include "remote/rest/RestHeldSocket.h"
#include "remote/rest/RestQuickRequests.h"

namespace Norvek {

namespace {

// Pending connections the listening socket keeps before they are accepted;
// the system caps it at net.core.somaxconn (4096 by default since Linux
// 5.4, 128 before). A burst of clients connecting at once, two thousand
// coming back together, waits in it; a connection the kernel drops for want
// of room costs its client a second or more before it tries again, and 1024
// overflowed under such bursts. Each connection waiting costs the kernel
// only its socket.
constexpr int kBacklog = 4096;

// The bytes of a request looked at for its request line, which is all that
// tells a quick request from another (RestQuickRequests); a longer line is
// not one of theirs.
constexpr std::size_t kRequestLineLook = 4096;

// How long destruction waits for the connections in progress to end.
constexpr std::chrono::seconds kDrainLimit{3};

// Hands every accepted connection to the connections that wait for their
// request, instead of straight to a worker.
class HandToPending : public Poco::Net::TCPServerConnectionFilter {
public:
    explicit HandToPending(std::shared_ptr<RestPendingConnections> pending)
        : m_pending(std::move(pending)) {}
    bool accept(const Poco::Net::StreamSocket& socket) override {
        m_pending->AddNew(socket);
        return false;
    }

private:
    std::shared_ptr<RestPendingConnections> m_pending;
};

}  // namespace

DoroRestServer::DoroRestServer(std::string address, std::string port, const std::string& root,
                               std::shared_ptr<TrackerInterface> tracker, int /*unused*/)
    : m_guard(std::make_shared<RestConnectionGuard>()),
      m_factory(new DoroRequestHandlerFactory(std::move(tracker), root)),
      m_params(new Poco::Net::HTTPServerParams) {
    // Before the first worker allocates: image streams' memory stays flat.
    BoundMallocArenas();
    try {
        const Poco::Net::SocketAddress socketAddress(address, port);
        // Address reuse lets a restarted server bind while old connections
        // linger; port sharing stays off, so a port that another server
        // holds is refused instead of being silently shared with it.
        m_socket.bind(socketAddress, true, false);
        // Accepted connections inherit this: an answer or an event goes out
        // at once instead of waiting for the client's acknowledgement of
        // the previous write.
        m_socket.setNoDelay(true);
        m_socket.listen(kBacklog);
        // Keep-alive on, the thread count of the pool. No single read waits
        // longer than a request may take.
        m_params->setTimeout(Poco::Timespan(RestConnection::kRequestDeadline.count(), 0));
        m_params->setKeepAliveTimeout(Poco::Timespan(kKeepAliveIdle.count(), 0));
        m_params->setMaxThreads(kMaxStreams + kRequestWorkers);
        m_pending = std::make_shared<RestPendingConnections>(
            // Asked only while the waiting set runs, before the workers go.
            [this](const Poco::Net::StreamSocket& connection) { return Dispatch(connection); },
            // Both queues: the turns' share counts the quick requests too.
            [this] { return m_workers->Queued() + m_quickWorkers->Queued(); },
            RestPendingConnections::Limits{
                RestConnection::kRequestDeadline, kKeepAliveIdle, RestConnection::kLingerTime,
                RestConnection::kLingerBytes,
                // The waiting set asks only until it is stopped, before the
                // factory goes.
                [streams = &m_factory->Streams()] { return streams->WriteTimeout(); },
                kMaxHeldBytes,
                // Half the queue for connections back for another turn.
                [this] { return QueueRoom() / 2; }},
            RestConnection::Refusals());
        m_factory->SetMaxStreamCount(kMaxStreams);
        m_factory->SetHostCheck(socketAddress.host().isLoopback());
    } catch (const Poco::Net::HostNotFoundException&) {
        throw HttpException("DoroRestServer", 977, "Host not found.");
    } catch (const Poco::Net::NetException&) {
        throw HttpException("DoroRestServer", 982, "Invalid address configuration.");
    }
}

DoroRestServer::~DoroRestServer() {
    if (!m_server) {
        // Never started: no connection was accepted.
        m_pending->Stop();
        return;
    }
    try {
        stop();
        // The aborted connections end within moments; waiting for them (a
        // bounded time) keeps their handlers from outliving the server and
        // holding the tracker while the owner shuts it down.
        const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
        while (m_workers->Current() + m_quickWorkers->Current() > 0 &&
               std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (...) {
        // Nothing left to report to: the server goes away either way.
    }
    m_factory->ReleaseTracker();
    m_server.reset();
    m_pending.reset();
    m_workers.reset();
    m_quickWorkers.reset();
    // The worker threads let go of the factory as they wind down; the last
    // reference is dropped here once they have, so the factory ends on
    // this thread rather than on one of theirs.
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (m_factory.referenceCount() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_factory.reset();
}

void DoroRestServer::SetRequestWorkers(int count) {
    m_params->setMaxThreads(kMaxStreams + std::max(1, count));
}

void DoroRestServer::SetWorkerIdleTime(std::chrono::seconds idleTime) {
    m_workerIdleTime = idleTime;
}

namespace {

// Serves one connection handed to a worker, as a RestConnection made by
// `connections`.
RestWorkerPool::Serve ServeBy(Poco::Net::TCPServerConnectionFactory::Ptr connections) {
    return [connections](const Poco::Net::StreamSocket& socket) mutable {
        const std::unique_ptr<Poco::Net::TCPServerConnection> connection(
            connections->createConnection(socket));
        connection->run();
    };
}

}  // namespace

void DoroRestServer::start() {
    RestConnectionContext context{m_factory, m_params, m_guard, m_pending};
    Poco::Net::TCPServerConnectionFactory::Ptr connections = new RestConnectionFactory(context);
    context.quickOnly = true;
    m_quickWorkers = std::make_unique<RestWorkerPool>(kQuickWorkers, m_workerIdleTime,
                                                      ServeBy(new RestConnectionFactory(context)));
    m_workers = std::make_unique<RestWorkerPool>(m_params->getMaxThreads(), m_workerIdleTime,
                                                 ServeBy(connections));
    // The library's server only accepts: every connection goes to the
    // waiting set, so its own thread pool serves none.
    m_server = new Poco::Net::TCPServer(connections, m_socket, m_params);
    m_server->setConnectionFilter(new HandToPending(m_pending));
    m_server->start();
}

void DoroRestServer::stop() {
    if (!m_server) return;
    // Streams end at their next pass even where the aborted connection has
    // not shown an error yet.
    m_factory->Streams().CloseDataStreams();
    m_factory->Streams().CloseImageStreams();
    // No new connection, then none handed to a worker, then the workers'
    // connections aborted.
    m_server->stop();
    m_pending->Stop();
    m_workers->Stop();
    m_quickWorkers->Stop();
    m_guard->ShutDownAll();
}

bool DoroRestServer::Dispatch(const Poco::Net::StreamSocket& connection) {
    // The held bytes begin with the request; the waiting set hands the
    // connection over under its hand-over lock, so no worker reads them yet.
    const RestHeldSocketImpl* held = HeldSocketOf(connection);
    const bool quick = held != nullptr && NeedsNeitherTrackerNorFile(
                                              std::string(held->Held().substr(0, kRequestLineLook)),
                                              m_factory->Root());
    if (quick) {
        return m_workers->EnqueueIfFree(connection) ||
               m_quickWorkers->Enqueue(connection, QueueRoom());
    }
    return m_workers->Enqueue(connection, QueueRoom());
}

int DoroRestServer::QueueRoom() const {
    return kQueuedPerWorker * m_params->getMaxThreads();
}

int DoroRestServer::MaxThreads() const {
    return m_params->getMaxThreads();
}

int DoroRestServer::CurrentConnections() const {
    return m_workers ? m_workers->Current() : 0;
}

int DoroRestServer::QueuedConnections() const {
    return m_workers ? m_workers->Queued() : 0;
}

int DoroRestServer::ConnectionsServed() const {
    return m_workers ? m_workers->Total() : 0;
}

std::size_t DoroRestServer::HeldRequestMemory() const {
    return m_pending->HeldMemory();
}

int DoroRestServer::Workers() const {
    return m_workers ? m_workers->Threads() : 0;
}

unsigned short DoroRestServer::Port() const {
    return m_socket.address().port();
}

void DoroRestServer::SetAllowedOrigins(const std::vector<std::string>& origins) {
    m_factory->SetAllowedOrigins(origins);
}

}  // namespace Norvek
