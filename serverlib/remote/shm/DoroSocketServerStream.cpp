// The frame stream: the processing thread's tracker, trainer and image
// frames, encoded for the client's version and put on the stream segment
// while events are on. A frame that the client has not taken after one 1 ms
// pause is replaced by the next one.

#include <chrono>

#include "foundation/Logger.h"
#include "remote/shm/DoroSocketServer.h"

namespace Norvek {

namespace {

constexpr double kStreamWait = 0.001;
constexpr std::size_t kStreamPayloadLimit =
    static_cast<std::size_t>(DoroSharedMem::kStreamSegmentSize - SharedMem::kHeaderSize);

double SecondsNow() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::size_t MarkerCount(const ImageData& data) {
    std::size_t count = 0;
    for (const auto& camera : data.image_points) count += camera.size();
    return count;
}

// An image-mode frame with so many markers that it could not fit the stream
// segment keeps an equal share of the markers of each camera, first ones
// first, so the client still sees every camera.
ImageData CappedImageData(const ImageData& data) {
    ImageData capped;
    capped.timestamp = data.timestamp;
    capped.seqnumber = data.seqnumber;
    const std::size_t cameras = data.image_points.size();
    const std::size_t share = DoroSocketServer::kMaxImageBlobsPerFrame / cameras;
    capped.image_points.reserve(cameras);
    for (const auto& camera : data.image_points) {
        const std::size_t kept = std::min(share, camera.size());
        capped.image_points.emplace_back(camera.begin(), camera.begin() + kept);
    }
    return capped;
}

}  // namespace

void DoroSocketServer::OnTrackerData(TrackerData& data) {
    Stream(data, DoroSharedMem::kMessageTrackerData, "tracking");
}

void DoroSocketServer::OnTrainerData(TrainerData& data) {
    Stream(data, DoroSharedMem::kMessageTrainerData, "training");
}

void DoroSocketServer::OnImageData(ImageData& data) {
    if (!m_events.load()) return;
    if (MarkerCount(data) <= kMaxImageBlobsPerFrame) {
        Stream(data, DoroSharedMem::kMessageImageData, "image");
        return;
    }
    ReportStreamTrouble("image-mode frame with " + std::to_string(MarkerCount(data)) +
                        " markers cut to " + std::to_string(kMaxImageBlobsPerFrame));
    Stream(CappedImageData(data), DoroSharedMem::kMessageImageData, "image");
}

template <typename T>
void DoroSocketServer::Stream(const T& record, int type, const char* kind) {
    if (!m_events.load()) return;
    std::string encoded;
    try {
        SerializeData(record, encoded, Protocol::kPortableBinaryArchive, PeerVersion(),
                      Protocol::kServerSide);
    } catch (const std::exception& e) {
        ReportStreamTrouble(std::string(kind) + " frame dropped: " + e.what());
        return;
    }
    // Never written past the segment: such a frame is dropped whole.
    if (encoded.size() > kStreamPayloadLimit) {
        ReportStreamTrouble(std::string(kind) + " frame of " + std::to_string(encoded.size()) +
                            " bytes dropped: the data segment takes " +
                            std::to_string(kStreamPayloadLimit));
        return;
    }
    m_channel->SendRealtimeData(type, encoded, kStreamWait);
}

void DoroSocketServer::ReportStreamTrouble(const std::string& what) {
    std::lock_guard<std::mutex> lock(m_dropLock);
    ++m_droppedFrames;
    const double now = SecondsNow();
    if (m_lastDropReport >= 0.0 && now - m_lastDropReport < kDropReportInterval) return;
    LOG << "Stream: " << what << " (" << m_droppedFrames
        << " frame(s) cut or dropped since the last report)" << std::endl;
    m_droppedFrames = 0;
    m_lastDropReport = now;
}

}  // namespace Norvek
