#pragma once
// The REST server: HTTP with JSON answers and server-sent event streams on
// one TCP address, driving one tracker through its interface. Every request
// gets a fresh handler from the server's handler factory, on a worker thread
// of the HTTP library's process-wide default pool (16 threads); at most 14
// event streams (the pool's size minus 2) are open at once.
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

#include "remote/rest/DoroRequestHandlerFactory.h"
#include "server/TrackerInterface.h"

namespace Norvek {

class DoroRestServer {
public:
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

private:
    Poco::SharedPtr<DoroRequestHandlerFactory> m_factory;
    Poco::SharedPtr<Poco::Net::HTTPServer> m_server;
};

}  // namespace Norvek
