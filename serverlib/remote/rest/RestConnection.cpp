#include "remote/rest/RestConnection.h"

#include <memory>
#include <sstream>
#include <utility>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerResponseImpl.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timestamp.h>

#include "foundation/ZAVException.h"
#include "remote/rest/DoroRequestHandler.h"
#include "remote/rest/RestRequestBody.h"
#include "remote/rest/RestRequestHead.h"

namespace Norvek {

namespace {

using Status = Poco::Net::HTTPResponse::HTTPStatus;

constexpr const char* kTimeoutText = "HTTP_ERROR: Request timeout.";

// The head of every refusal: the connection ends after it, and the body is
// the message text in JSON with its length.
void PrepareRefusal(Poco::Net::HTTPResponse& response, Status status, const std::string& body) {
    response.setKeepAlive(false);
    response.setStatusAndReason(status);
    response.setContentType("application/json");
    DoroRequestHandler::AddCrossOriginHeaders(response);
    response.setContentLength64(static_cast<Poco::Int64>(body.size()));
}

}  // namespace

RestConnection::RestConnection(const Poco::Net::StreamSocket& socket,
                               const RestConnectionContext& context)
    : TCPServerConnection(socket), m_context(context) {}

void RestConnection::run() {
    // Set when the connection goes back to wait for its next request.
    Poco::Net::StreamSocket waitAgain;
    {
        RestServerSession session(socket(), m_context.params);
        BoundWrites(session);
        // Registered after the session is made and removed before it closes
        // the socket: the guard never touches a closed descriptor.
        RestConnectionGuardEntry guard(*m_context.guard, socket());
        // The head is in (or the client ended): the body has its own time.
        guard.Arm(kRequestDeadline);
        try {
            bool more = session.hasMoreRequests();
            while (more && !m_context.guard->Stopped()) {
                if (!ServeOne(session, guard)) break;
                more = NextRequestHere(session);
                if (!more) {
                    waitAgain = session.detachSocket();
                    break;
                }
                guard.Arm(kRequestDeadline);
            }
            if (m_refused) LingerBeforeClose(session, guard);
        } catch (...) {
            // A failed connection (reset, timeout on a write) just ends.
        }
    }
    if (waitAgain.impl()->initialized() && m_context.pending) {
        m_context.pending->AddKeptAlive(waitAgain);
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

bool RestConnection::NextRequestHere(RestServerSession& session) {
    // Bytes of it that the session has read already cannot be handed on.
    if (session.Buffered() > 0) return true;
    // A client that sends its next request right after the answer is served
    // without a hand-over; one that is slower waits without the worker.
    if (!socket().poll(Poco::Timespan(kNextRequestWait.count() * 1000),
                       Poco::Net::Socket::SELECT_READ)) {
        return false;
    }
    const auto head = RestPendingConnections::PeekHead(socket());
    return head == RestPendingConnections::Head::Arrived ||
           head == RestPendingConnections::Head::Ended;
}

std::string RestConnection::TimeoutAnswer() {
    // The same answer that Refuse writes for a head that came too late.
    const std::string body = DoroRequestHandler::MessageText(kTimeoutText);
    Poco::Net::HTTPResponse response;
    PrepareRefusal(response, Status::HTTP_REQUEST_TIMEOUT, body);
    std::ostringstream out;
    response.write(out);
    out << body;
    return out.str();
}

void RestConnection::LingerBeforeClose(RestServerSession& session,
                                       RestConnectionGuardEntry& guard) {
    // Closing a socket with unread bytes resets the connection, and the
    // reset can destroy the refusal before the client has read it. The
    // sending side is closed first, and what the client still sends is read
    // and dropped for a moment.
    socket().shutdownSend();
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
    response.setDate(Poco::Timestamp());
    response.setVersion(request->getVersion());
    response.setKeepAlive(m_context.params->getKeepAlive() && request->getKeepAlive() &&
                          session.canKeepAlive());

    const std::size_t limit = DoroRequestHandler::kMaxBodyBytes;
    const RestRequestBody::Framing framing = RestRequestBody::Check(*request, limit);
    if (framing.status == RestRequestBody::Status::TooLarge) {
        Refuse(response, Status::HTTP_REQUEST_ENTITY_TOO_LARGE,
               "HTTP_ERROR: Request body too large.");
        return false;
    }
    if (framing.status == RestRequestBody::Status::Malformed) {
        Refuse(response, Status::HTTP_BAD_REQUEST, "HTTP_ERROR: Malformed request.");
        return false;
    }
    if (request->getExpectContinue()) response.sendContinue();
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
            Refuse(response, Status::HTTP_REQUEST_ENTITY_TOO_LARGE,
                   "HTTP_ERROR: Request body too large.");
            return false;
        case RestRequestBody::Status::Malformed:
            Refuse(response, Status::HTTP_BAD_REQUEST, "HTTP_ERROR: Malformed request.");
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
        Refuse(response, Status::HTTP_BAD_REQUEST, "HTTP_ERROR: Malformed request.");
    }
    // Otherwise the connection failed: nothing to answer on.
}

void RestConnection::RefuseUnreadHead(Poco::Net::HTTPServerResponse& response,
                                      RestRequestHead::Status status, bool expired) {
    if (expired) {
        Refuse(response, Status::HTTP_REQUEST_TIMEOUT, kTimeoutText);
    } else if (status != RestRequestHead::Status::Empty) {
        // A head cut short, or one that a peer could read otherwise.
        Refuse(response, Status::HTTP_BAD_REQUEST, "HTTP_ERROR: Malformed request.");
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
        PrepareRefusal(response, status, body);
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
