#include "remote/rest/DoroRestServer.h"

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

namespace Norvek {

namespace {

// Pending connections the listening socket keeps before they are accepted.
constexpr int kBacklog = 64;

// How long destruction waits for the connections in progress to end.
constexpr std::chrono::seconds kDrainLimit{3};

// Workers kept when idle; the others are made on demand and retire after
// kWorkerIdleSeconds without work.
constexpr int kMinWorkers = 2;
constexpr int kWorkerIdleSeconds = 60;

}  // namespace

DoroRestServer::DoroRestServer(std::string address, std::string port, const std::string& root,
                               std::shared_ptr<TrackerInterface> tracker, int /*unused*/)
    : m_threadPool(std::make_unique<Poco::ThreadPool>(
          "RestWorker", kMinWorkers, kMaxStreams + kRequestWorkers, kWorkerIdleSeconds)),
      m_guard(std::make_shared<RestConnectionGuard>()),
      m_factory(new DoroRequestHandlerFactory(std::move(tracker), root)) {
    // Before the first worker allocates: image streams' memory stays flat.
    BoundMallocArenas();
    try {
        const Poco::Net::SocketAddress socketAddress(address, port);
        Poco::Net::ServerSocket socket;
        // Address reuse lets a restarted server bind while old connections
        // linger; port sharing stays off, so a port that another server
        // holds is refused instead of being silently shared with it.
        socket.bind(socketAddress, true, false);
        // Accepted connections inherit this: an answer or an event goes out
        // at once instead of waiting for the client's acknowledgement of
        // the previous write.
        socket.setNoDelay(true);
        socket.listen(kBacklog);
        // Keep-alive on, a queue of 64 accepted connections, the thread
        // count of the pool. No single read waits longer than a whole
        // request may take, and an idle kept-alive connection is closed
        // after kKeepAliveIdle.
        Poco::Net::HTTPServerParams::Ptr params = new Poco::Net::HTTPServerParams;
        params->setTimeout(Poco::Timespan(RestConnection::kRequestDeadline.count(), 0));
        params->setKeepAliveTimeout(Poco::Timespan(kKeepAliveIdle.count(), 0));
        RestConnectionContext context{m_factory, params, m_guard};
        m_server = new Poco::Net::TCPServer(new RestConnectionFactory(context), *m_threadPool,
                                            socket, params);
        m_factory->SetMaxStreamCount(kMaxStreams);
        m_factory->SetHostCheck(socketAddress.host().isLoopback());
    } catch (const Poco::Net::HostNotFoundException&) {
        throw HttpException("DoroRestServer", 977, "Host not found.");
    } catch (const Poco::Net::NetException&) {
        throw HttpException("DoroRestServer", 982, "Invalid address configuration.");
    }
}

DoroRestServer::~DoroRestServer() {
    try {
        stop();
        // The aborted connections end within moments; waiting for them (a
        // bounded time) keeps their handlers from outliving the server and
        // holding the tracker while the owner shuts it down.
        const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
        while (m_server->currentConnections() > 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    } catch (...) {
        // Nothing left to report to: the server goes away either way.
    }
    m_factory->ReleaseTracker();
    m_server.reset();
    // The HTTP library's worker threads let go of the factory as they wind
    // down; the last reference is dropped here once they have, so the
    // factory ends on this thread rather than on one of theirs.
    const auto deadline = std::chrono::steady_clock::now() + kDrainLimit;
    while (m_factory.referenceCount() > 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_factory.reset();
}

void DoroRestServer::start() {
    m_server->start();
}

void DoroRestServer::stop() {
    // Streams end at their next pass even where the aborted connection has
    // not shown an error yet.
    m_factory->Streams().CloseDataStreams();
    m_factory->Streams().CloseImageStreams();
    m_server->stop();
    m_guard->ShutDownAll();
}

int DoroRestServer::MaxThreads() const {
    return m_server->maxThreads();
}

int DoroRestServer::CurrentConnections() const {
    return m_server->currentConnections();
}

unsigned short DoroRestServer::Port() const {
    return m_server->port();
}

void DoroRestServer::SetAllowedOrigins(const std::vector<std::string>& origins) {
    m_factory->SetAllowedOrigins(origins);
}

}  // namespace Norvek
