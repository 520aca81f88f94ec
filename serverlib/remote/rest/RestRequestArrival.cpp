#include "remote/rest/RestRequestArrival.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include <sys/socket.h>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPRequest.h>

#include "remote/rest/DoroRequestHandler.h"
#include "remote/rest/RestRequestHead.h"
#include "remote/rest/RestServerSession.h"

namespace Norvek {

namespace {

constexpr const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";

}  // namespace

const std::size_t RestRequestArrival::kMaxBytes =
    RestRequestHead::kMaxBytes + 2 * DoroRequestHandler::kMaxBodyBytes;

RestRequestArrival::RestRequestArrival(std::string bytes) : m_bytes(std::move(bytes)) {}

bool RestRequestArrival::Receive(int fd) {
    char buffer[16 * 1024];
    bool open = true;
    while (m_bytes.size() < kMaxBytes) {
        const std::size_t room = std::min(sizeof buffer, kMaxBytes - m_bytes.size());
        const ssize_t n = recv(fd, buffer, room, MSG_DONTWAIT);
        if (n > 0) {
            m_bytes.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    if (open && !Ready() && m_continueDue) SendContinue(fd);
    return open;
}

bool RestRequestArrival::Ready() {
    if (m_bytes.size() >= kMaxBytes) return true;
    if (m_headEnd == 0 && !FindHeadEnd()) {
        // A head longer than the reader takes is refused when read.
        return m_bytes.size() >= RestRequestHead::kMaxBytes;
    }
    if (!m_headChecked) {
        m_headChecked = true;
        m_refused = !CheckHead();
    }
    return m_refused || BodyArrived();
}

std::string RestRequestArrival::Take() {
    std::string bytes = std::move(m_bytes);
    *this = RestRequestArrival();
    return bytes;
}

bool RestRequestArrival::FindHeadEnd() {
    for (;;) {
        const auto* begin = m_bytes.data() + m_lineStart;
        const auto* end =
            static_cast<const char*>(std::memchr(begin, '\n', m_bytes.size() - m_lineStart));
        if (end == nullptr) return false;
        const std::size_t length = static_cast<std::size_t>(end - begin);
        const bool empty = length == 0 || (length == 1 && begin[0] == '\r');
        m_lineStart += length + 1;
        if (!empty) {
            m_requestLine = true;
        } else if (m_requestLine) {
            m_headEnd = m_lineStart;
            return true;
        }
    }
}

bool RestRequestArrival::CheckHead() {
    // The worker's own checks, on the head alone.
    std::string head;
    RestServerSession session(m_bytes.substr(0, m_headEnd));
    try {
        if (RestRequestHead::Read(session, head) != RestRequestHead::Status::Read) return false;
        Poco::Net::HTTPRequest request;
        std::istringstream in(head);
        request.read(in);
        m_framing = RestRequestBody::Check(request, DoroRequestHandler::kMaxBodyBytes);
        // HTTP/1.0 knows no "100 Continue": its clients' expectation is
        // ignored (RFC 7231 section 5.1.1).
        m_continueDue =
            request.getExpectContinue() && request.getVersion() == Poco::Net::HTTPMessage::HTTP_1_1;
    } catch (const Poco::Exception&) {
        return false;
    }
    return m_framing.status == RestRequestBody::Status::Complete;
}

bool RestRequestArrival::BodyArrived() {
    const std::size_t received = m_bytes.size() - m_headEnd;
    if (!m_framing.chunked) return received >= m_framing.length;
    RestServerSession session(m_bytes.substr(m_headEnd));
    std::string body;
    try {
        return RestRequestBody::Read(session, m_framing, DoroRequestHandler::kMaxBodyBytes, body) !=
               RestRequestBody::Status::Incomplete;
    } catch (const Poco::Exception&) {
        return true;
    }
}

void RestRequestArrival::SendContinue(int fd) {
    m_continueDue = false;
    // Tiny, and the first thing sent on the connection since the last
    // answer: it goes out whole or the client is not reading, and then
    // has to send its body without it.
    send(fd, kContinue, sizeof kContinue - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
}

}  // namespace Norvek
