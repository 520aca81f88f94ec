#pragma once
// One client connection of the REST server on a worker thread: reads the
// request that has arrived (RestPendingConnections holds connections until
// their whole request is there, and hands over the bytes it read with the
// socket) and gives it to a fresh request handler, and goes on with the
// requests that follow at once while no other connection waits for a
// worker and the client takes its answers; a kept-alive connection whose
// next request does not arrive whole at once, is refused from its head, or
// must wait its turn or for room to answer, goes back to wait without its
// worker, with what has arrived of it; a connection refused here lingers
// there too.
//
// Unlike the HTTP library's own connection, it bounds what a client can
// hold: a worker reads only requests that are there (or that it refuses
// from the bytes there), so it never waits for a request's bytes; the
// request deadline (RestConnectionGuard) stays as a bound on every read all
// the same. The whole body is read (kMaxBodyBytes at most) before any
// answer, so no byte of a body is ever taken for a request.
// Requests whose head or framing cannot be read exactly are refused and
// their connection closed.

#include <chrono>
#include <string>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/Net/TCPServerConnection.h>
#include <Poco/Net/TCPServerConnectionFactory.h>
#include <Poco/SharedPtr.h>

#include "remote/rest/DoroRequestHandlerFactory.h"
#include "remote/rest/RestConnectionGuard.h"
#include "remote/rest/RestPendingConnections.h"
#include "remote/rest/RestRequestArrival.h"
#include "remote/rest/RestRequestHead.h"
#include "remote/rest/RestServerSession.h"

namespace Norvek {

// What every connection of one REST server shares.
struct RestConnectionContext {
    Poco::SharedPtr<DoroRequestHandlerFactory> factory;
    Poco::Net::HTTPServerParams::Ptr params;
    std::shared_ptr<RestConnectionGuard> guard;
    std::shared_ptr<RestPendingConnections> pending;
    // Served on a worker kept for requests that need neither the tracker nor
    // a file: a next request of another kind goes back to wait for a worker
    // of the others rather than keep this one.
    bool quickOnly = false;
};

class RestConnection : public Poco::Net::TCPServerConnection {
public:
    // Time for one request (head and body) to arrive.
    static constexpr std::chrono::seconds kRequestDeadline{5};
    // The most bytes a worker reads after an answer, looking for the next
    // request on the same connection; more go on waiting without it.
    static constexpr std::size_t kReadAhead = 4 * 1024;
    // Time and bytes read and dropped after a refusal before the close.
    static constexpr std::chrono::seconds kLingerTime{1};
    static constexpr std::size_t kLingerBytes = 256 * 1024;

    // The whole answer (head and body) to a request that did not arrive in
    // time.
    static std::string TimeoutAnswer();
    // The whole answer to a request refused because the connections that
    // wait for their requests hold all the bytes they may.
    static std::string BusyAnswer();
    // The whole answer to a request whose body is too large.
    static std::string TooLargeAnswer();
    // The whole answer to a request whose head or framing cannot be read
    // exactly.
    static std::string MalformedAnswer();
    // The whole answer to a request of an HTTP version not served.
    static std::string VersionAnswer();
    // Every refusal answered where connections wait.
    static RestPendingConnections::Answers Refusals();

    RestConnection(const Poco::Net::StreamSocket& socket, const RestConnectionContext& context);

    void run() override;

private:
    // Serves the requests that are there; sets `waitAgain` to the
    // connection, and `waiting` to what has arrived of its next request,
    // when it goes back to wait.
    void Serve(Poco::Net::StreamSocket& waitAgain, RestRequestArrival& waiting);
    // Bounds every write on the connection by the server's write bound.
    void BoundWrites(RestServerSession& session);
    // Reads and serves one request; false when the connection is to end.
    bool ServeOne(RestServerSession& session, RestConnectionGuardEntry& guard);
    // Whether the next request on a kept-alive connection is served on this
    // worker: it is there whole (or the client ends) at once and is not
    // refused from its head. `next` holds what has been read of it.
    bool NextRequestHere(RestRequestArrival& next);
    // Whether a next request that is there is served on this worker rather
    // than handed back to wait its turn or for room to answer.
    bool ServeNextHere(const RestRequestArrival& next);
    // Counts the memory of the next request, served on this worker, in
    // place of the last one's; false when the bound has no room for it (it
    // then waits, and is refused, as one that arrives there).
    bool CountNext(const RestRequestArrival& next);
    // Whether connections whose requests have arrived wait for a worker.
    bool OthersWaiting();
    // The bytes held in front of the connection's socket, taken off it; and
    // bytes put back there, read next.
    std::string TakeHeld();
    void Hold(std::string bytes);
    // Answers a request refused before any handler saw it; the connection
    // is closed after the answer.
    void Refuse(Poco::Net::HTTPServerResponse& response, Poco::Net::HTTPResponse::HTTPStatus status,
                const std::string& text);
    // Answers a request whose head could not be read, by the failure.
    void RefuseHead(Poco::Net::HTTPServerResponse& response, const Poco::Exception& failure,
                    bool expired);
    // Answers a request whose head was not read whole or was refused.
    void RefuseUnreadHead(Poco::Net::HTTPServerResponse& response, RestRequestHead::Status status,
                          bool expired);
    // Lets the client read a refusal before the connection closes: the
    // connection lingers where connections wait, without the worker.
    void LingerBeforeClose(RestServerSession& session, RestConnectionGuardEntry& guard);

    RestConnectionContext m_context;
    bool m_refused = false;
    // The request being answered has been read (its version is the
    // answer's).
    bool m_requestRead = false;
};

class RestConnectionFactory : public Poco::Net::TCPServerConnectionFactory {
public:
    explicit RestConnectionFactory(RestConnectionContext context);

    Poco::Net::TCPServerConnection* createConnection(
        const Poco::Net::StreamSocket& socket) override;

private:
    RestConnectionContext m_context;
};

}  // namespace Norvek
