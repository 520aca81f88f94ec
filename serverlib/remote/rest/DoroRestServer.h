#pragma once
// The REST server: HTTP with JSON answers and server-sent event streams on
// one TCP address, driving one tracker through its interface. Every request
// gets a fresh handler from the server's handler factory, on a worker thread
// of the server's own pool; at most 14 event streams are open at once.
//
// A connection is served on one worker for as long as the client keeps it
// open (keep-alive), and an event stream keeps its worker for the stream's
// life. The pool therefore has one worker per possible stream plus
// kRequestWorkers for the clients of plain requests; the library's
// process-wide default pool (16 threads) would leave 2 workers beside 14
// open streams, and every further client would wait in the queue or be
// turned away. Connections are served by RestConnection, which bounds the
// time a client may take to send a request and to come back with the next
// one, so a slow or idle client holds its worker only for moments.
//
// A server bound to a loopback address serves only requests that name a
// loopback host (or the host of an allowed origin) in their Host header.
//
// Life: the constructor binds the listening socket, start() begins serving,
// stop() stops accepting and aborts the connections in progress without
// waiting for their handlers; destruction stops likewise and then waits a
// few seconds at most for those handlers to end. A stopped server is not
// started again.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/TCPServer.h>
#include <Poco/SharedPtr.h>
#include <Poco/ThreadPool.h>

#include "remote/rest/DoroRequestHandlerFactory.h"
#include "remote/rest/RestConnectionGuard.h"
#include "server/TrackerInterface.h"

namespace Norvek {

class DoroRestServer {
public:
    // Event streams (data and image together) open at once.
    static constexpr int kMaxStreams = 14;
    // Workers for the connections of plain requests, beside the streams':
    // each client that keeps its connection open or is still sending its
    // request holds one, so this is how many such clients are served at
    // once. Slow clients are dropped after RestConnection::kRequestDeadline,
    // so with this many workers a few hundred of them leave room for the
    // others. The workers are made only when needed.
    static constexpr int kRequestWorkers = 512;
    // How long a kept-alive connection may wait for its next request.
    static constexpr std::chrono::seconds kKeepAliveIdle{5};

    // Binds `address`:`port` (a host name or numeric address; a port number
    // or service name; port "0" picks a free port). Requests are served
    // below the path segment `root`. The last argument is not used.
    // Throws HttpException "Host not found." for a host that cannot be
    // looked up and "Invalid address configuration." for any other network
    // error (a bad port, an address not on this machine, a port in use).
    DoroRestServer(std::string address, std::string port, const std::string& root,
                   std::shared_ptr<TrackerInterface> tracker, int unused = 0);
    ~DoroRestServer();
    DoroRestServer(const DoroRestServer&) = delete;
    DoroRestServer& operator=(const DoroRestServer&) = delete;

    void start();
    void stop();

    // The port the server listens on.
    unsigned short Port() const;
    // Web origins, besides the loopback ones, whose pages may use the server.
    void SetAllowedOrigins(const std::vector<std::string>& origins);
    // The stream bookkeeping shared by all requests.
    RestStreamState& Streams() { return m_factory->Streams(); }

    // The most workers the server uses at once.
    int MaxThreads() const;
    // Connections being served now.
    int CurrentConnections() const;

private:
    // Declared first: it ends last, after the HTTP server that uses it.
    std::unique_ptr<Poco::ThreadPool> m_threadPool;
    // Outlives the connections, which hold it too.
    std::shared_ptr<RestConnectionGuard> m_guard;
    Poco::SharedPtr<DoroRequestHandlerFactory> m_factory;
    Poco::SharedPtr<Poco::Net::TCPServer> m_server;
};

}  // namespace Norvek
