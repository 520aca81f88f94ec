#include "outputs/DTrackOutput.h"

#include "base/RefreshRequest.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/TrackerData.h"

namespace {

bool ValidIndex(int index) {
    return index >= 0 && index < DTrackOutput::kDestinations;
}

int KnownTargetsOfPool() {
    ZAVInterface* tracker = GetZAVInterface();
    int count = 0;
    if (tracker == nullptr || tracker->GetNumMergedTargets(count) != 0) return 0;
    return count;
}

// A datagram of the largest frame fits without the text growing later.
constexpr std::size_t kInitialTextCapacity = 16 * 1024;

}  // namespace

DTrackOutput& DTrackOutput::Instance() {
    static DTrackOutput output(&KnownTargetsOfPool);
    return output;
}

DTrackOutput::DTrackOutput(KnownTargetSource knownTargets)
    : m_knownTargets(std::move(knownTargets)) {
    m_text.reserve(kInitialTextCapacity);
}

DTrackOutput::~DTrackOutput() {
    Stop();
}

void DTrackOutput::SetAddress(int index, const std::string& address) {
    if (ValidIndex(index)) m_address[index] = address;
}

std::string DTrackOutput::GetAddress(int index) const {
    return ValidIndex(index) ? m_address[index] : std::string();
}

void DTrackOutput::SetPort(int index, int port) {
    if (ValidIndex(index)) m_port[index] = port;
}

int DTrackOutput::GetPort(int index) const {
    return ValidIndex(index) ? m_port[index] : 0;
}

void DTrackOutput::SetMulticastAddress(const std::string& address) {
    m_multicastAddress = address;
}

std::string DTrackOutput::GetMulticastAddress() const {
    return m_multicastAddress;
}

void DTrackOutput::SetMulticastPort(int port) {
    m_multicastPort = port;
}

int DTrackOutput::GetMulticastPort() const {
    return m_multicastPort;
}

void DTrackOutput::SetLineFlags(const LineFlags& flags) {
    m_sendTimestamp = flags.timestamp;
    m_sendTargets = flags.targets;
    m_sendMarkers = flags.markers;
    m_sendTargetCount = flags.targetCount;
}

DTrackOutput::LineFlags DTrackOutput::GetLineFlags() const {
    LineFlags flags;
    flags.timestamp = m_sendTimestamp;
    flags.targets = m_sendTargets;
    flags.markers = m_sendMarkers;
    flags.targetCount = m_sendTargetCount;
    return flags;
}

bool DTrackOutput::Start() {
    std::lock_guard<std::mutex> lock(m_lock);
    // A start while running begins from a stopped output with the socket
    // closed and no destination (the group neither), so a start that opens
    // nothing cannot leave the output running without a socket.
    const bool wasRunning = m_running;
    m_running = false;
    m_sending = false;
    m_sender.Close();
    for (int i = 0; i < kDestinations; ++i) {
        // A destination that fails is left out; the sender reports why.
        if (!m_address[i].empty()) m_sender.AddDestination(m_address[i], m_port[i]);
    }
    if (!m_multicastAddress.empty()) m_sender.AddGroup(m_multicastAddress, m_multicastPort);
    const bool opened = m_sender.Open(kMulticastTimeToLive);
    if (opened) {
        m_running = true;
        m_sending = true;
        m_frameCounter = 0;
        m_firstTimestamp = -1.0;
    } else {
        m_sender.Close();  // forgets the destinations that were taken
    }
    if (opened || wasRunning) RequestUIRefresh();
    return opened;
}

void DTrackOutput::Stop() {
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return;
    m_running = false;
    m_sending = false;
    m_sender.Close();
    RequestUIRefresh();
}

bool DTrackOutput::IsRunning() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_running;
}

void DTrackOutput::SendFrame(const TrackerData& frame) {
    SendFrame(frame, FrameAge::Clock::now());
}

void DTrackOutput::SendFrame(const TrackerData& frame, FrameAge::Clock::time_point takenAt) {
    // A stopped output asks the tracker interface nothing (at shut-down it
    // may be on its way out).
    if (!m_sending || !FrameAge::Current(takenAt)) return;
    const LineFlags flags = GetLineFlags();
    // Asked before the lock: the pool takes its own lock for it.
    const int knownTargets = (flags.targetCount && m_knownTargets) ? m_knownTargets() : 0;

    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_running) return;
    if (m_frameCounter == 0) m_firstTimestamp = frame.timestamp;
    DTrackFrameInfo info;
    info.frameNumber = m_frameCounter++;
    info.relativeTime = frame.timestamp - m_firstTimestamp;
    info.knownTargets = knownTargets;
    FormatDTrackFrame(frame, info, flags, m_text);
    // Judged again right before the send: the process may have stopped
    // since the look above. The frame's number is then not sent; a reader
    // sees a gap in the numbers, as after a frame lost on the network.
    if (!FrameAge::Current(takenAt)) return;
    m_sender.Send(m_text.data(), m_text.size());
}
