#include "remote/rest/RestRequestArrival.h"

#include <cerrno>
#include <cstring>
#include <sstream>
#include <utility>

#include <sys/ioctl.h>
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

bool RestRequestArrival::Receive(int fd, std::size_t room, std::size_t memoryRoom) {
    char buffer[16 * 1024];
    bool open = true;
    const std::size_t end = m_bytes.size() + std::min(room, kMaxBytes - m_bytes.size());
    for (;;) {
        // What fits in the memory there is, and in one more step of growth
        // while the room takes it.
        std::size_t fits = Capacity() - std::min(Capacity(), m_bytes.size());
        if (GrowthStep() <= memoryRoom) fits += GrowthStep();
        const std::size_t wanted = std::min({sizeof buffer, end - m_bytes.size(), fits});
        if (wanted == 0) break;
        const ssize_t n = recv(fd, buffer, wanted, MSG_DONTWAIT);
        if (n > 0) {
            const std::size_t before = Capacity();
            Append(fd, buffer, static_cast<std::size_t>(n));
            memoryRoom -= std::min(memoryRoom, Capacity() - before);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        open = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        break;
    }
    char next = 0;
    m_outOfRoom = open && m_bytes.size() < kMaxBytes &&
                  (m_bytes.size() == end || m_bytes.size() == Capacity()) &&
                  recv(fd, &next, 1, MSG_DONTWAIT | MSG_PEEK) > 0;
    if (open && !Ready() && m_continueDue) SendContinue(fd);
    return open;
}

std::size_t RestRequestArrival::Capacity() const {
    // The string's own inline room takes no memory of its own.
    static const std::size_t inlineRoom = std::string().capacity();
    return m_bytes.capacity() > inlineRoom ? m_bytes.capacity() : 0;
}

std::size_t RestRequestArrival::GrowthStep() const {
    const std::size_t capacity = Capacity();
    if (capacity >= kMaxBytes) return 0;
    return std::min(kMaxBytes, capacity + std::max(capacity / 2, kMinGrowth)) - capacity;
}

void RestRequestArrival::Append(int fd, const char* data, std::size_t size) {
    const std::size_t needed = m_bytes.size() + size;
    if (needed > Capacity()) {
        // By the step at most, and no further than the bytes that have
        // arrived: a request sent at once takes the memory of its bytes.
        int waiting = 0;
        if (ioctl(fd, FIONREAD, &waiting) != 0 || waiting < 0) waiting = 0;
        const std::size_t arrived = needed + static_cast<std::size_t>(waiting);
        // A string's own growth at least doubles it: the memory is grown
        // here, in a string made for it.
        std::string grown;
        grown.reserve(std::max(needed, std::min(Capacity() + GrowthStep(), arrived)));
        grown.append(m_bytes);
        m_bytes.swap(grown);
    }
    m_bytes.append(data, size);
}

void RestRequestArrival::Drop() {
    // An empty string assigned keeps the memory of the one it replaces.
    *this = RestRequestArrival();
    std::string().swap(m_bytes);
}

bool RestRequestArrival::NeedsRoom() {
    return m_outOfRoom && !Ready();
}

bool RestRequestArrival::Ready() {
    // Within kMaxBytes the request is there or refused.
    if (m_headEnd == 0 && !FindHeadEnd()) {
        // A head longer than the reader takes is refused when read.
        if (m_bytes.size() < RestRequestHead::kMaxBytes) return false;
        m_refusal = Refusal::Malformed;
        return true;
    }
    if (!m_headChecked) {
        m_headChecked = true;
        m_refusal = CheckHead();
    }
    return m_refusal != Refusal::None || BodyArrived();
}

RestRequestArrival::Refusal RestRequestArrival::Refused() {
    Ready();
    return m_refusal;
}

std::string RestRequestArrival::ServedVersion(const std::string& version) {
    if (version == Poco::Net::HTTPMessage::HTTP_1_0) return version;
    // "HTTP/1." and one digit: a recipient takes a higher minor version of
    // a major version it implements as the highest minor version it has.
    const std::string major = "HTTP/1.";
    if (version.size() == major.size() + 1 && version.compare(0, major.size(), major) == 0 &&
        version.back() >= '1' && version.back() <= '9') {
        return Poco::Net::HTTPMessage::HTTP_1_1;
    }
    return {};
}

bool RestRequestArrival::HeadCutShort() const {
    return m_headEnd == 0 && m_bytes.find_first_not_of("\r\n") != std::string::npos;
}

std::string RestRequestArrival::Take() {
    std::string bytes = std::move(m_bytes);
    *this = RestRequestArrival();
    return bytes;
}

bool RestRequestArrival::FindHeadEnd() {
    for (;;) {
        const auto* begin = m_bytes.data() + m_lineStart;
        // Bytes looked at before hold no line end: a long line that comes a
        // byte at a time costs a byte per arrival.
        const auto* end = static_cast<const char*>(
            std::memchr(m_bytes.data() + m_lookedAt, '\n', m_bytes.size() - m_lookedAt));
        if (end == nullptr) {
            m_lookedAt = m_bytes.size();
            return false;
        }
        const std::size_t length = static_cast<std::size_t>(end - begin);
        const bool empty = length == 0 || (length == 1 && begin[0] == '\r');
        m_lineStart += length + 1;
        m_lookedAt = m_lineStart;
        if (!empty) {
            m_requestLine = true;
        } else if (m_requestLine) {
            m_headEnd = m_lineStart;
            return true;
        }
    }
}

RestRequestArrival::Refusal RestRequestArrival::CheckHead() {
    // The worker's own checks, on the head alone, in the worker's order:
    // the version before the framing.
    std::string head;
    RestServerSession session(m_bytes.substr(0, m_headEnd));
    try {
        if (RestRequestHead::Read(session, head) != RestRequestHead::Status::Read) {
            return Refusal::Malformed;
        }
        Poco::Net::HTTPRequest request;
        std::istringstream in(head);
        request.read(in);
        const std::string version = ServedVersion(request.getVersion());
        if (version.empty()) return Refusal::VersionNotSupported;
        m_framing = RestRequestBody::Check(request, DoroRequestHandler::kMaxBodyBytes);
        // HTTP/1.0 knows no "100 Continue": its clients' expectation is
        // ignored (RFC 7231 section 5.1.1).
        m_continueDue = request.getExpectContinue() && version == Poco::Net::HTTPMessage::HTTP_1_1;
    } catch (const Poco::Exception&) {
        return Refusal::Malformed;
    }
    switch (m_framing.status) {
        case RestRequestBody::Status::TooLarge:
            return Refusal::TooLarge;
        case RestRequestBody::Status::Malformed:
            return Refusal::Malformed;
        default:
            return Refusal::None;
    }
}

std::size_t RestRequestArrival::DeclaredBytesToCome() {
    // Not ready with its head read: a body of a declared length not all
    // there, or a chunked one.
    if (Ready() || m_headEnd == 0 || m_framing.chunked) return 0;
    const std::size_t received = m_bytes.size() - m_headEnd;
    return m_framing.length > received ? static_cast<std::size_t>(m_framing.length - received) : 0;
}

bool RestRequestArrival::BodyArrived() {
    const std::size_t received = m_bytes.size() - m_headEnd;
    if (!m_framing.chunked) return received >= m_framing.length;
    // The chunks are followed from where the last arrival left them; the
    // worker reads them again once they are all there.
    if (!m_chunks) {
        m_chunks.emplace(DoroRequestHandler::kMaxBodyBytes);
        m_bodyRead = m_headEnd;
    }
    const std::size_t taken =
        m_chunks->Feed(m_bytes.data() + m_bodyRead, m_bytes.size() - m_bodyRead, nullptr);
    m_bodyRead += taken;
    m_bodyBytesRead += taken;
    switch (m_chunks->State()) {
        case RestRequestBody::Status::Incomplete:
            return false;
        case RestRequestBody::Status::TooLarge:
            m_refusal = Refusal::TooLarge;
            return true;
        case RestRequestBody::Status::Malformed:
            m_refusal = Refusal::Malformed;
            return true;
        default:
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
