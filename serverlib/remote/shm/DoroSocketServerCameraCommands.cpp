// Handlers of the camera commands: raw images, shutter, frame rates, camera
// settings, sensor, camera count, identities, groups and image transfer.

#include <algorithm>

#include "foundation/ZAVException.h"
#include "remote/shm/DoroSocketServer.h"

namespace Norvek {

// Sends the image count first and then one binary chunk per image, in the order of the record, so
// the client knows how many chunks to wait for.
void DoroSocketServer::HandleSendRawImageData(const DoroCommandData&) {
    // The record owns the image buffers and frees them on every way out.
    RawImageData images;
    // On false no count and no image goes out from here; the server passes itself along, as the
    // model commands do for their completion signal.
    if (!m_tracker->GetRawImageData(images, this)) return;
    const unsigned int count = static_cast<unsigned int>(images.images.size());
    std::string encoded;
    SerializeData(count, encoded, Protocol::kPortableBinaryArchive, PeerVersion(),
                  Protocol::kServerSide);
    // Raised before the send, so the count includes a reply that then fails to reach the segment.
    ++m_repliesSent;
    if (m_channel->SendData(m_channel->ReplySegment(), kMessageImageCount, encoded,
                            DoroShmServerChannel::kReplyTimeout,
                            false) != DoroSharedMem::SendResult::Written) {
        return;
    }
    // One factor is widened before the multiplication, so the product is formed in 64 bits: 50000
    // x 50000 gives 2500000000, more than a 32-bit int holds.
    const long long expected = static_cast<long long>(images.width) * images.height;
    for (const auto& image : images.images) {
        // Each image is width x height bytes; a buffer that holds fewer is
        // sent as far as it goes rather than read past its end.
        const long long available = static_cast<long long>(image.size());
        // For 1280 x 1024 the expected size is 1310720: a buffer of 1000000 bytes is sent as
        // 1000000, a longer one is cut at 1310720, and a negative product gives 0.
        const int length = static_cast<int>(std::max(0LL, std::min(expected, available)));
        // The first image that cannot be sent ends the transfer; the ones after it are not tried.
        if (!SendImage(image.data(), length, false)) return;
    }
}

// Each refusal has its own status and returns at once, so that the done status never follows it.
// Other exceptions leave the handler before any status is sent from here.
void DoroSocketServer::HandleSetShutter(const DoroCommandData& command) {
    float shutter = 0.0f;
    Decode(shutter, command.payload);
    try {
        m_tracker->SetShutter(shutter);
    } catch (const OutOfRangeException&) {
        Answer(kStatusOutOfRange);
        return;
    } catch (const NotSupportedException&) {
        Answer(kStatusNotSupported);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetShutter(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetShutter());
}

void DoroSocketServer::HandleGetPanelIntensity(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetPanelIntensity());
}

void DoroSocketServer::HandleGetFramerate(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetFramerate());
}

// Only the unsupported case becomes a status here; unlike for the shutter, an out-of-range
// exception would pass to the caller.
void DoroSocketServer::HandleSetFramerate(const DoroCommandData& command) {
    double framerate = 0.0;
    Decode(framerate, command.payload);
    try {
        m_tracker->SetFramerate(framerate);
    } catch (const NotSupportedException&) {
        Answer(kStatusNotSupported);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetMeasuredFramerate(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetMeasuredFramerate());
}

void DoroSocketServer::HandleSetCameraConfiguration(const DoroCommandData& command) {
    CameraConfiguration configuration;
    Decode(configuration, command.payload);
    try {
        m_tracker->SetCameraConfiguration(configuration);
    } catch (const NotSupportedException&) {
        Answer(kStatusNotSupported);
        return;
    }
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleGetCameraConfiguration(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetCameraConfiguration());
}

void DoroSocketServer::HandleGetSensorPixelSize(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetSensorPixelSize());
}

void DoroSocketServer::HandleGetNumCameras(const DoroCommandData&) {
    SendTypedReply(m_tracker->GetNumCameras());
}

// The camera number comes from the payload alone, not from the command id as for some calibration
// commands.
void DoroSocketServer::HandleGetCameraUUID(const DoroCommandData& command) {
    unsigned int camera = 0;
    Decode(camera, command.payload);
    SendTypedReply(m_tracker->GetCameraUUID(camera));
}

// The tracker fills the list in place; if it adds nothing, the empty list is still sent as the
// reply.
void DoroSocketServer::HandleGetCameraGroups(const DoroCommandData&) {
    std::vector<CameraGroup> groups;
    m_tracker->GetCameraGroups(groups);
    SendTypedReply(groups);
}

// Done is sent only after the tracker call has returned; an exception from it is not turned into a
// status here.
void DoroSocketServer::HandleSetImageTransfer(const DoroCommandData& command) {
    CameraImageTransferData transfer;
    Decode(transfer, command.payload);
    m_tracker->SetImageTransfer(transfer);
    SendMessage(kStatusDone);
}

void DoroSocketServer::HandleSetGroupTransfer(const DoroCommandData& command) {
    GroupImageTransferData transfer;
    Decode(transfer, command.payload);
    m_tracker->SetGroupTransfer(transfer);
    SendMessage(kStatusDone);
}

}  // namespace Norvek
