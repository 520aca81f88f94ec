#include "connection/StreamMessageReader.h"

#include <string>

#include "protocol/Serialization.h"

namespace {

constexpr int kDecoded = 0;
constexpr int kNothingDecoded = 4;

}  // namespace

int ReadStreamMessage(DoroShmClientChannel& channel, TrackerData& tracker, TrainerData& trainer,
                      ImageData& image, int& kind, double wait) {
    // Reused from message to message, so a steady stream allocates no body.
    thread_local std::string body;
    int type = 0;
    if (!channel.ReadRealtimeData(type, body, wait)) return kNothingDecoded;

    const std::string version = channel.StreamPeerVersion();
    try {
        switch (type) {
            case DoroSharedMem::kMessageTrackerData:
                kind = kStreamTrackerData;
                DeserializeData(tracker, body, Norvek::Protocol::kPortableBinaryArchive, version,
                                Norvek::Protocol::kClientSide);
                return kDecoded;
            case DoroSharedMem::kMessageTrainerData:
                kind = kStreamTrainerData;
                DeserializeData(trainer, body, Norvek::Protocol::kPortableBinaryArchive, version,
                                Norvek::Protocol::kClientSide);
                return kDecoded;
            case DoroSharedMem::kMessageImageData:
                kind = kStreamImageData;
                DeserializeData(image, body, Norvek::Protocol::kPortableBinaryArchive, version,
                                Norvek::Protocol::kClientSide);
                return kDecoded;
            default:
                return kNothingDecoded;
        }
    } catch (...) {
        // A damaged or mismatched body, whatever the archive raised: the
        // caller hands nothing on and reads the next message.
        return kNothingDecoded;
    }
}
