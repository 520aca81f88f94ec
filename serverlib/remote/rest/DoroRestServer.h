#pragma once
// The REST server: HTTP with JSON answers and server-sent event streams on
// one TCP address, driving one tracker through its interface. Every request
// gets a fresh handler from the server's handler factory, on a worker thread
// of the server's own pool; at most 14 event streams are open at once.
//
// The HTTP library serves a connection on one worker for as long as the
// client keeps it open (keep-alive), and an event stream keeps its worker
// for the stream's life. The pool therefore has one worker per possible
// stream plus kRequestWorkers for the clients of plain requests; the
// library's process-wide default pool (16 threads) would leave 2 workers
// beside 14 open streams, and every further client would wait in the queue
// or be turned away.
//
// Life: the constructor binds the listening socket, start() begins serving,
// stop() stops accepting and aborts the connections in progress without
// waiting for their handlers; destruction stops likewise and then waits a
// few seconds at most for those handlers to end. A stopped server is not
// started again.

#include <memory>
#include <string>
#include <vector>

#include <Poco/Net/HTTPServer.h>
#include <Poco/SharedPtr.h>
#include <Poco/ThreadPool.h>

#include "remote/rest/DoroRequestHandlerFactory.h"
#include "server/TrackerInterface.h"

namespace Norvek {

class DoroRestServer {
public:
    // Event streams (data and image together) open at once.
    static constexpr int kMaxStreams = 14;
    // Workers for the connections of plain requests, beside the streams':
    // each client that keeps its connection open holds one, so this is how
    // many such clients are served at once (twice the listen backlog of 64;
    // the workers are made only when needed).
    static constexpr int kRequestWorkers = 128;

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

private:
    // Declared first: it ends last, after the HTTP server that uses it.
    std::unique_ptr<Poco::ThreadPool> m_threadPool;
    Poco::SharedPtr<DoroRequestHandlerFactory> m_factory;
    Poco::SharedPtr<Poco::Net::HTTPServer> m_server;
};

}  // namespace Norvek
