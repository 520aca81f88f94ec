#include "remote/rest/RestConnection.h"

#include <memory>
#include <sstream>
#include <utility>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>
#include <Poco/StringTokenizer.h>
#include <Poco/Timestamp.h>

#include "foundation/ZAVException.h"
#include "remote/rest/DoroRequestHandler.h"
#include "remote/rest/RestHeldSocket.h"
#include "remote/rest/RestQuickRequests.h"
#include "remote/rest/RestRequestBody.h"
#include "remote/rest/RestRequestHead.h"

namespace Norvek {

namespace {

using Status = Poco::Net::HTTPResponse::HTTPStatus;

constexpr const char* kTimeoutText = "HTTP_ERROR: Request timeout.";
constexpr const char* kBusyText = "HTTP_ERROR: Server busy.";
constexpr const char* kTooLargeText = "HTTP_ERROR: Request body too large.";
constexpr const char* kMalformedText = "HTTP_ERROR: Malformed request.";
constexpr const char* kVersionText = "HTTP_ERROR: HTTP version not supported.";

// The head of every refusal: the connection ends after it, and the body is
// the message text in JSON with its length. An answer to a request that was
// read has that request's version already; one to a request that was not
// (or came too late) has the server's own, HTTP/1.1, like every other
// answer.
void PrepareRefusal(Poco::Net::HTTPResponse& response, Status status, const std::string& body,
                    bool requestRead) {
    if (!requestRead) response.setVersion(Poco::Net::HTTPMessage::HTTP_1_1);
    response.setKeepAlive(false);
    response.setStatusAndReason(status);
    response.setContentType("application/json");
    DoroRequestHandler::AddCrossOriginHeaders(response);
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
}

// A refusal's head and body together, for a request that was not read.
std::string WholeRefusal(Status status, const std::string& text) {
    const std::string body = DoroRequestHandler::MessageText(text);
    Poco::Net::HTTPResponse response;
    PrepareRefusal(response, status, body, false);
    std::ostringstream out;
    response.write(out);
    out << body;
    return out.str();
}

// Whether the client asks to keep the connection open after the answer.
// Connection headers hold lists of options (RFC 7230 section 6.1): "close"
// anywhere among them ends the connection; otherwise HTTP/1.1 keeps it open
// and HTTP/1.0 only with "keep-alive".
bool KeepAliveAsked(const Poco::Net::HTTPRequest& request) {
    const std::string& name = Poco::Net::HTTPMessage::CONNECTION;
    bool keepAlive = request.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1;
    // Headers of one name are next to each other, whatever their case.
    for (auto header = request.find(name);
         header != request.end() && Poco::icompare(header->first, name) == 0; ++header) {
        const Poco::StringTokenizer options(
            header->second, ",",
            Poco::StringTokenizer::TOK_TRIM | Poco::StringTokenizer::TOK_IGNORE_EMPTY);
        for (const std::string& option : options) {
            if (Poco::icompare(option, Poco::Net::HTTPMessage::CONNECTION_CLOSE) == 0) {
                return false;
            }
            if (Poco::icompare(option, Poco::Net::HTTPMessage::CONNECTION_KEEP_ALIVE) == 0) {
                keepAlive = true;
            }
        }
    }
    return keepAlive;
}

}  // namespace

RestConnection::RestConnection(const Poco::Net::StreamSocket& socket,
                               const RestConnectionContext& context)
    : TCPServerConnection(socket), m_context(context) {}

void RestConnection::run() {
    const bool turn = m_context.pending && m_context.pending->TakeHandOver(socket());
    // Set when the connection goes back to wait for its next request, with
    // what has arrived of that request.
    Poco::Net::StreamSocket waitAgain;
    RestRequestArrival next;
    try {
        Serve(waitAgain, next);
    } catch (...) {
        // A connection that cannot be served just ends.
    }
    if (!m_context.pending) return;
    // Done with its requests: their memory counts no more, before what has
    // arrived of the next one counts where the connection waits.
    m_context.pending->Served(socket());
    try {
        if (waitAgain.impl()->initialized()) {
            m_context.pending->AddKeptAlive(waitAgain, std::move(next));
        }
    } catch (...) {
        // A connection that cannot be kept just ends.
    }
    // This worker is free: a connection that has waited after its turn may
    // go on.
    m_context.pending->NextTurn(turn);
}

void RestConnection::Serve(Poco::Net::StreamSocket& waitAgain, RestRequestArrival& waiting) {
    {
        RestServerSession session(socket(), m_context.params);
        BoundWrites(session);
        // Registered after the session is made and removed before it closes
        // the socket: the guard never touches a closed descriptor.
        RestConnectionGuardEntry guard(*m_context.guard, socket());
        guard.Arm(kRequestDeadline);
        try {
            // The waiting set hands over a connection whose request is there
            // (held in front of its socket, which then polls readable); the
            // session counts its requests from this first look.
            const bool more = session.hasMoreRequests();
            while (more && !m_context.guard->Stopped()) {
                if (!ServeOne(session, guard)) break;
                RestRequestArrival next(session.TakeBuffered() + TakeHeld());
                if (!NextRequestHere(next) || (next.Ready() && !ServeNextHere(next)) ||
                    !CountNext(next)) {
                    // With what it has checked and answered of the request.
                    waiting = std::move(next);
                    waitAgain = session.detachSocket();
                    break;
                }
                Hold(next.Take());
                guard.Arm(kRequestDeadline);
            }
            if (m_refused) LingerBeforeClose(session, guard);
        } catch (...) {
            // A failed connection (reset, timeout on a write) just ends.
        }
    }
}

void RestConnection::BoundWrites(RestServerSession& session) {
    // A client that takes nothing of what is written to it for the write
    // bound makes the write fail and the connection end: one that sends
    // requests (or asked for a stream) and reads nothing cannot keep its
    // worker. Set here for every answer and stream of the connection.
    const RestStreamState& streams = m_context.factory->Streams();
    session.SetWriteBound(streams.WriteTimeout());
    try {
        if (streams.SendBufferSize() > 0) socket().setSendBufferSize(streams.SendBufferSize());
    } catch (...) {
        // A connection that failed already: its first read or write ends it.
    }
}

bool RestConnection::NextRequestHere(RestRequestArrival& next) {
    // A next request that is there already is served on; one that is not
    // is not waited for: the connection waits for it without the worker,
    // with what has come of it, so an idle client holds no worker and no
    // worker idles while others' requests wait. A request refused from its
    // head is answered where connections wait, and no worker lingers on it.
    // What is held already is not added to: a client that sends request
    // after request has them read a few at a time, each read costing what
    // it reads.
    if (!next.Ready()) {
        const int fd = static_cast<int>(socket().impl()->sockfd());
        // The client's end (with part of a request or none) is answered here.
        if (!next.Receive(fd, kReadAhead)) return true;
        if (!next.Ready()) return false;
    }
    return next.Refused() == RestRequestArrival::Refusal::None;
}

bool RestConnection::ServeNextHere(const RestRequestArrival& next) {
    // A worker kept for quick requests serves no other kind: it would be
    // held as long as the tracker or the disk takes.
    if (m_context.quickOnly &&
        !NeedsNeitherTrackerNorFile(next.Bytes(), m_context.factory->Root())) {
        return false;
    }
    // A request that is there waits for room without a worker when the
    // client has left earlier answers unread, and takes its turn behind
    // the connections that wait for a worker as soon as one does: while
    // others wait, a connection is served a request at a time, so a request
    // waits behind one request of each connection ahead of it, not behind
    // every request those clients have sent. No client keeps a worker from
    // the others by sending on, nor by reading nothing.
    if (!RestSendProgress::RoomToWrite(static_cast<int>(socket().impl()->sockfd()))) return false;
    return !OthersWaiting();
}

bool RestConnection::CountNext(const RestRequestArrival& next) {
    return !m_context.pending || m_context.pending->Serving(socket(), next.Capacity());
}

bool RestConnection::OthersWaiting() {
    return m_context.pending && m_context.pending->WaitingForWorkers();
}

std::string RestConnection::TakeHeld() {
    RestHeldSocketImpl* held = HeldSocketOf(socket());
    return held != nullptr ? held->TakeHeld() : std::string();
}

void RestConnection::Hold(std::string bytes) {
    RestHeldSocketImpl* held = HeldSocketOf(socket());
    if (held != nullptr) held->Hold(std::move(bytes));
}

std::string RestConnection::TimeoutAnswer() {
    // The same answer that Refuse writes for a head that came too late.
    return WholeRefusal(Status::HTTP_REQUEST_TIMEOUT, kTimeoutText);
}

std::string RestConnection::TooLargeAnswer() {
    return WholeRefusal(Status::HTTP_REQUEST_ENTITY_TOO_LARGE, kTooLargeText);
}

std::string RestConnection::BusyAnswer() {
    return WholeRefusal(Status::HTTP_SERVICE_UNAVAILABLE, kBusyText);
}

std::string RestConnection::MalformedAnswer() {
    return WholeRefusal(Status::HTTP_BAD_REQUEST, kMalformedText);
}

std::string RestConnection::VersionAnswer() {
    return WholeRefusal(Status::HTTP_VERSION_NOT_SUPPORTED, kVersionText);
}

RestPendingConnections::Answers RestConnection::Refusals() {
    return RestPendingConnections::Answers{TimeoutAnswer(), BusyAnswer(), TooLargeAnswer(),
                                           MalformedAnswer(), VersionAnswer()};
}

void RestConnection::LingerBeforeClose(RestServerSession& session,
                                       RestConnectionGuardEntry& guard) {
    // Closing a socket with unread bytes resets the connection, and the
    // reset can destroy the refusal before the client has read it. The
    // sending side is closed first, and what the client still sends is read
    // and dropped for a moment.
    socket().shutdownSend();
    if (m_context.pending) {
        // Where connections wait, without this worker.
        m_context.pending->AddLingering(socket());
        return;
    }
    guard.Arm(kLingerTime);
    char buffer[4096];
    std::size_t dropped = 0;
    while (dropped < kLingerBytes) {
        const int n = session.ReadSome(buffer, sizeof buffer);
        if (n <= 0) break;
        dropped += static_cast<std::size_t>(n);
    }
}

bool RestConnection::ServeOne(RestServerSession& session, RestConnectionGuardEntry& guard) {
    Poco::Net::HTTPServerResponseImpl response(session);
    m_requestRead = false;
    std::string head;
    RestRequestHead::Status headStatus = RestRequestHead::Status::Empty;
    try {
        headStatus = RestRequestHead::Read(session, head);
    } catch (const Poco::Exception& e) {
        RefuseHead(response, e, guard.Expired());
        return false;
    }
    if (headStatus != RestRequestHead::Status::Read) {
        RefuseUnreadHead(response, headStatus, guard.Expired());
        return false;
    }
    // The library parses the head that was checked, from the same bytes.
    std::unique_ptr<Poco::Net::HTTPServerRequestImpl> request;
    session.BeginReplay(head);
    try {
        request =
            std::make_unique<Poco::Net::HTTPServerRequestImpl>(response, session, m_context.params);
    } catch (const Poco::Exception& e) {
        session.EndReplay();
        // `response` points at the request that failed: answer on a new one.
        Poco::Net::HTTPServerResponseImpl refusal(session);
        RefuseHead(refusal, e, guard.Expired());
        return false;
    } catch (...) {
        // The connection's socket goes back in place on every way out.
        session.EndReplay();
        throw;
    }
    if (!session.EndReplay()) return false;
    // HTTP/1.0 or HTTP/1.1, the versions whose messages this server reads
    // and writes; the answer has the version the request is read in.
    const std::string version = RestRequestArrival::ServedVersion(request->getVersion());
    if (version.empty()) {
        // Answered as HTTP/1.1, like every refusal of a request not read.
        Refuse(response, Status::HTTP_VERSION_NOT_SUPPORTED, kVersionText);
        return false;
    }
    request->setVersion(version);
    response.setDate(Poco::Timestamp());
    response.setVersion(request->getVersion());
    m_requestRead = true;
    response.setKeepAlive(m_context.params->getKeepAlive() && KeepAliveAsked(*request) &&
                          session.canKeepAlive());

    const std::size_t limit = DoroRequestHandler::kMaxBodyBytes;
    const RestRequestBody::Framing framing = RestRequestBody::Check(*request, limit);
    if (framing.status == RestRequestBody::Status::TooLarge) {
        Refuse(response, Status::HTTP_REQUEST_ENTITY_TOO_LARGE, kTooLargeText);
        return false;
    }
    if (framing.status == RestRequestBody::Status::Malformed) {
        Refuse(response, Status::HTTP_BAD_REQUEST, kMalformedText);
        return false;
    }
    // No "100 Continue" here: the request is served once its body is in
    // (RestRequestArrival answered a client that waits for one).
    std::string body;
    RestRequestBody::Status read = RestRequestBody::Status::Incomplete;
    try {
        read = RestRequestBody::Read(session, framing, limit, body);
    } catch (const Poco::Exception&) {
        read = RestRequestBody::Status::Incomplete;
    }
    if (guard.Expired()) {
        Refuse(response, Status::HTTP_REQUEST_TIMEOUT, kTimeoutText);
        return false;
    }
    switch (read) {
        case RestRequestBody::Status::Complete:
            break;
        case RestRequestBody::Status::TooLarge:
            Refuse(response, Status::HTTP_REQUEST_ENTITY_TOO_LARGE, kTooLargeText);
            return false;
        case RestRequestBody::Status::Malformed:
            Refuse(response, Status::HTTP_BAD_REQUEST, kMalformedText);
            return false;
        case RestRequestBody::Status::Incomplete:
            // The client went away mid-body: nothing to answer.
            return false;
    }
    // The request is in; what the handler does takes as long as it takes.
    guard.Disarm();

    std::unique_ptr<Poco::Net::HTTPRequestHandler> handler;
    try {
        handler.reset(m_context.factory->createRequestHandler(*request));
    } catch (const TrackerException& e) {
        Refuse(response, Status::HTTP_INTERNAL_SERVER_ERROR,
               "TrackerException: " + std::string(e.what()));
        return false;
    }
    auto* restHandler = dynamic_cast<DoroRequestHandler*>(handler.get());
    if (restHandler != nullptr) restHandler->SetRequestBody(std::move(body));
    handler->handleRequest(*request, response);
    // An answer whose write failed (the client took nothing within the
    // write bound, or went away) ends the connection; the handler keeps
    // that failure to itself.
    if (session.WriteFailed()) return false;
    session.setKeepAlive(m_context.params->getKeepAlive() && response.getKeepAlive() &&
                         session.canKeepAlive());
    return session.getKeepAlive();
}

void RestConnection::RefuseHead(Poco::Net::HTTPServerResponse& response,
                                const Poco::Exception& failure, bool expired) {
    if (expired || dynamic_cast<const Poco::TimeoutException*>(&failure) != nullptr) {
        Refuse(response, Status::HTTP_REQUEST_TIMEOUT, kTimeoutText);
    } else if (dynamic_cast<const Poco::Net::NoMessageException*>(&failure) != nullptr) {
        // The client closed the connection (or never sent anything).
    } else if (dynamic_cast<const Poco::Net::MessageException*>(&failure) != nullptr ||
               dynamic_cast<const Poco::Net::NetException*>(&failure) == nullptr) {
        // A head the library cannot read, or a header it cannot take (a
        // length that is no number).
        Refuse(response, Status::HTTP_BAD_REQUEST, kMalformedText);
    }
    // Otherwise the connection failed: nothing to answer on.
}

void RestConnection::RefuseUnreadHead(Poco::Net::HTTPServerResponse& response,
                                      RestRequestHead::Status status, bool expired) {
    if (expired) {
        Refuse(response, Status::HTTP_REQUEST_TIMEOUT, kTimeoutText);
    } else if (status != RestRequestHead::Status::Empty) {
        // A head cut short, or one that a peer could read otherwise.
        Refuse(response, Status::HTTP_BAD_REQUEST, kMalformedText);
    }
    // Otherwise the client closed the connection (or never sent anything).
}

void RestConnection::Refuse(Poco::Net::HTTPServerResponse& response, Status status,
                            const std::string& text) {
    m_refused = true;
    if (response.sent()) return;
    try {
        // Written out with its length whether or not a request was read (a
        // refused head has none to answer for).
        const std::string body = DoroRequestHandler::MessageText(text);
        PrepareRefusal(response, status, body, m_requestRead);
        std::ostream& out = response.send();
        out << body;
        out.flush();
    } catch (...) {
        // The connection failed too; it ends either way.
    }
}

RestConnectionFactory::RestConnectionFactory(RestConnectionContext context)
    : m_context(std::move(context)) {}

Poco::Net::TCPServerConnection* RestConnectionFactory::createConnection(
    const Poco::Net::StreamSocket& socket) {
    return new RestConnection(socket, m_context);
}

}  // namespace Norvek
