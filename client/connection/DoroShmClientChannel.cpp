/*
 * Passes the client role to the shared-memory base and guards the stream version text with a
 * mutex, handing out copies so no reader holds a reference across threads.
 */
#include "connection/DoroShmClientChannel.h"

DoroShmClientChannel::DoroShmClientChannel(const std::string& nameSuffix)
    : DoroSharedMem(DoroSharedMem::CLIENT, nameSuffix) {}

std::string DoroShmClientChannel::StreamPeerVersion() const {
    std::lock_guard<std::mutex> lock(m_versionMutex);
    return m_streamPeerVersion;
}

void DoroShmClientChannel::SetStreamPeerVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_versionMutex);
    m_streamPeerVersion = version;
}
