#pragma once
// The REST server: HTTP with JSON answers and server-sent event streams on
// one TCP address, driving one tracker through its interface. Every request
// gets a fresh handler from the server's handler factory, on a worker thread
// of the server's own pool; at most 14 event streams are open at once.
//
// A worker serves a connection only while a request that has arrived is
// being answered, and an event stream keeps its worker for the stream's
// life. A connection whose request (head and body) has not fully arrived,
// or that is kept open between requests, waits in RestPendingConnections
// without a worker, so slow or idle clients, however many, leave the
// workers to the requests that are there. So does a client that sends
// request after request (a worker serves it a request at a time while
// others wait) or reads none of its answers (it waits for room to answer
// without a worker). The pool has one worker per
// possible stream plus the request workers (kRequestWorkers unless set);
// workers are made when needed, and those beyond two retire after
// kWorkerIdleTime without work (RestWorkerPool). A few more workers
// (kQuickWorkers) serve requests that need neither the tracker nor a file
// when the others are all busy.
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

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>
#include <Poco/SharedPtr.h>

#include "remote/rest/DoroRequestHandlerFactory.h"
#include "remote/rest/RestConnectionGuard.h"
#include "remote/rest/RestPendingConnections.h"
#include "remote/rest/RestWorkerPool.h"
#include "server/TrackerInterface.h"

namespace Norvek {

class DoroRestServer {
public:
    // Event streams (data and image together) open at once.
    static constexpr int kMaxStreams = 14;
    // Workers for plain requests, beside the streams': this many requests
    // that have arrived are served at once. The workers are made only when
    // needed.
    static constexpr int kRequestWorkers = 512;
    // Workers kept for requests that need neither the tracker nor a file
    // (RestQuickRequests), beside the others: such a request goes to a free
    // worker of the others if there is one, and to these otherwise, so it
    // never waits behind calls into the tracker or saves, however many of
    // those wait for a worker. A few suffice: each of those requests takes
    // microseconds.
    static constexpr int kQuickWorkers = 4;
    // The most bytes of requests that the connections waiting for theirs
    // hold together: the server's memory for them stays within this
    // (besides what the allocator keeps for growing buffers), however many
    // clients send slowly. About 170 requests of the longest kind, or
    // thousands of ordinary ones; beyond it the requests furthest behind
    // in their arrival are refused ("503 Service Unavailable"), never one
    // that arrives at the speed of the link while others hold bytes without
    // progress (RestPendingConnections).
    static constexpr std::size_t kMaxHeldBytes = 32 * 1024 * 1024;
    // Connections whose request has arrived that wait for a worker when
    // none is free, at most, per worker: a burst of requests waits for the
    // next free worker, a backlog beyond it is answered "503 Service
    // Unavailable" at once instead of waiting as long as the workers are
    // held. Connections back for another turn take half of it at most, one
    // place each, so requests of other connections find room beside a
    // flood from a few (RestPendingConnections).
    static constexpr int kQueuedPerWorker = 2;
    // How long a kept-alive connection may wait for its next request.
    static constexpr std::chrono::seconds kKeepAliveIdle{5};
    // How long a worker made for a burst of requests stays without work
    // before it retires (RestWorkerPool keeps two).
    static constexpr std::chrono::seconds kWorkerIdleTime{60};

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

    // The number of request workers; before start() only.
    void SetRequestWorkers(int count);
    // The idle time after which a worker retires (whole seconds);
    // kWorkerIdleTime unless set. Before start() only.
    void SetWorkerIdleTime(std::chrono::seconds idleTime);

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
    // Connections handed to the workers that wait for one now.
    int QueuedConnections() const;
    // Connections handed to a worker since start(), each time anew.
    int ConnectionsServed() const;
    // Worker threads that exist now, busy or idle.
    int Workers() const;
    // The memory of requests counted towards kMaxHeldBytes now: those that
    // wait for their bytes or a worker, and those being served.
    std::size_t HeldRequestMemory() const;

private:
    // Connections whose request has arrived that may wait for a worker.
    int QueueRoom() const;
    // Hands a connection whose request has arrived to a worker: one kept
    // for quick requests when it is one and no other worker is free.
    bool Dispatch(const Poco::Net::StreamSocket& connection);

    // Serves the connections whose request has arrived. Made by start(),
    // with the parameters' thread count; asked by the waiting set's
    // callbacks until the set has stopped.
    std::unique_ptr<RestWorkerPool> m_workers;
    // Serves requests that need neither the tracker nor a file while every
    // worker of m_workers is busy. Made by start(), like m_workers.
    std::unique_ptr<RestWorkerPool> m_quickWorkers;
    std::chrono::seconds m_workerIdleTime = kWorkerIdleTime;
    // Outlives the connections, which hold it too.
    std::shared_ptr<RestConnectionGuard> m_guard;
    Poco::SharedPtr<DoroRequestHandlerFactory> m_factory;
    Poco::Net::HTTPServerParams::Ptr m_params;
    // Bound and listening from construction on.
    Poco::Net::ServerSocket m_socket;
    // Connections waiting for a request; also held by the connections.
    std::shared_ptr<RestPendingConnections> m_pending;
    // Accepts connections and hands them to m_pending. Made by start().
    Poco::SharedPtr<Poco::Net::TCPServer> m_server;
};

}  // namespace Norvek
