/*
 * Serves reads from a string kept in front of the descriptor before touching the descriptor
 * itself. Hold fills the string and receiveBytes moves m_given through it; once all is read, later
 * reads and polls go to StreamSocketImpl.
 */
#include "remote/rest/RestHeldSocket.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include <sys/socket.h>

namespace Norvek {

void RestHeldSocketImpl::Hold(std::string bytes) {
    if (bytes.empty()) return;
    // Only the unread tail is kept: with "abcdef" held and 4 given, holding "XY" leaves "XYef".
    m_held = std::move(bytes) + m_held.substr(m_given);
    m_given = 0;
}

std::string RestHeldSocketImpl::TakeHeld() {
    std::string rest = m_given == 0 ? std::move(m_held) : m_held.substr(m_given);
    // A cleared string would keep its memory as long as the connection.
    std::string().swap(m_held);
    m_given = 0;
    return rest;
}

int RestHeldSocketImpl::receiveBytes(void* buffer, int length, int flags) {
    if (!Holds()) return StreamSocketImpl::receiveBytes(buffer, length, flags);
    // A negative length becomes 0 before the cast would make it huge. A read may return less than
    // asked, as it does not go on to the socket.
    const std::size_t n =
        std::min(static_cast<std::size_t>(std::max(length, 0)), m_held.size() - m_given);
    std::memcpy(buffer, m_held.data() + m_given, n);
    // A peek leaves m_given alone, so the next read gets the same bytes.
    if ((flags & MSG_PEEK) == 0) m_given += n;
    if (m_given == m_held.size()) {
        // All read: the memory goes now, not when the connection does.
        std::string().swap(m_held);
        m_given = 0;
    }
    return static_cast<int>(n);
}

bool RestHeldSocketImpl::poll(const Poco::Timespan& timeout, int mode) {
    if (Holds() && (mode & Poco::Net::Socket::SELECT_READ) != 0) return true;
    return StreamSocketImpl::poll(timeout, mode);
}

int RestHeldSocketImpl::available() {
    return static_cast<int>(m_held.size() - m_given) + StreamSocketImpl::available();
}

RestHeldSocketImpl* HeldSocketOf(const Poco::Net::StreamSocket& socket) {
    return dynamic_cast<RestHeldSocketImpl*>(socket.impl());
}

}  // namespace Norvek
