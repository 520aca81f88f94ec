#include "remote/rest/RestStreamState.h"

namespace Norvek {

void RestStreamState::SetMaxStreamCount(int count) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_maxStreamCount = count;
}

int RestStreamState::MaxStreamCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_maxStreamCount;
}

bool RestStreamState::LimitReached() const {
    return m_dataCount + m_imageCount >= m_maxStreamCount;
}

RestStreamState::OpenResult RestStreamState::OpenDataStream(std::chrono::milliseconds closingWait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    if (LimitReached()) return OpenResult::TooMany;
    // After a close the old streams end at their next pass; a new stream
    // waits for them so that it is not ended by the same close. A stream
    // opened meanwhile by someone else sets the flag again and ends the wait.
    const bool ended = m_changed.wait_for(
        lock, closingWait, [this] { return m_dataActive.load() || m_dataCount == 0; });
    if (!ended) return OpenResult::StillClosing;
    // The wait released the lock: others may have opened streams meanwhile.
    if (LimitReached()) return OpenResult::TooMany;
    m_dataActive.store(true);
    ++m_dataCount;
    m_changed.notify_all();
    return OpenResult::Opened;
}

RestStreamState::OpenResult RestStreamState::OpenImageStream(
    std::chrono::milliseconds closingWait) {
    std::unique_lock<std::mutex> lock(m_mutex);
    const auto limited = [this] { return m_imageCount >= kMaxImageStreams || LimitReached(); };
    if (limited()) return OpenResult::TooMany;
    // As for data streams: a close that is still ending image streams holds
    // the new one back, for a bounded time, so a stream that never notices
    // the close cannot keep the request (and its worker) waiting forever.
    const bool ended = m_changed.wait_for(
        lock, closingWait, [this] { return m_imageActive.load() || m_imageCount == 0; });
    if (!ended) return OpenResult::StillClosing;
    if (limited()) return OpenResult::TooMany;
    m_imageActive.store(true);
    ++m_imageCount;
    m_changed.notify_all();
    return OpenResult::Opened;
}

void RestStreamState::DataStreamEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_dataCount > 0) --m_dataCount;
    m_changed.notify_all();
}

void RestStreamState::ImageStreamEnded() {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_imageCount > 0) --m_imageCount;
    m_changed.notify_all();
}

RestStreamState::ConnectionId RestStreamState::AddConnection(
    bool image, const Poco::Net::StreamSocket& socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const ConnectionId id = m_nextConnection++;
    m_connections.emplace(id, Connection{image, socket});
    return id;
}

void RestStreamState::RemoveConnection(ConnectionId id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_connections.erase(id);
}

void RestStreamState::CloseDataStreams() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_dataActive.store(false);
    ShutDownSending(false);
}

void RestStreamState::CloseImageStreams() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_imageActive.store(false);
    ShutDownSending(true);
}

void RestStreamState::ShutDownSending(bool image) {
    for (auto& entry : m_connections) {
        if (entry.second.image != image) continue;
        try {
            // What was written still reaches the client, then its end.
            entry.second.socket.shutdownSend();
        } catch (...) {
            // Already reset by the client: the stream ends anyway.
        }
    }
}

int RestStreamState::DataStreamCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_dataCount;
}

int RestStreamState::ImageStreamCount() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_imageCount;
}

void RestStreamState::SetImageWaitTimeout(std::chrono::milliseconds timeout) {
    m_imageWaitMs.store(timeout.count());
}

std::chrono::milliseconds RestStreamState::ImageWaitTimeout() const {
    return std::chrono::milliseconds(m_imageWaitMs.load());
}

void RestStreamState::SetWriteTimeout(std::chrono::milliseconds timeout) {
    m_writeTimeoutMs.store(timeout.count());
}

std::chrono::milliseconds RestStreamState::WriteTimeout() const {
    return std::chrono::milliseconds(m_writeTimeoutMs.load());
}

void RestStreamState::SetSendBufferSize(int bytes) {
    m_sendBufferBytes.store(bytes);
}

int RestStreamState::SendBufferSize() const {
    return m_sendBufferBytes.load();
}

}  // namespace Norvek
