// The event streams of the REST request handler: the tracker data stream,
// the camera image stream and the close operations.
//
// A stream copies what it sends out of the handler's lock and writes it to
// the network with no lock held, so a slow client never holds up the
// processing thread, which only takes those locks for an instant per frame.

#include <algorithm>
#include <chrono>
#include <functional>
#include <sstream>

#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/StreamSocket.h>

#include "foundation/ZAVException.h"
#include "protocol/json/JSONSerialization.h"
#include "remote/rest/DoroRequestHandler.h"
#include "remote/rest/JpegCompress.h"
#include "remote/rest/RestServerSession.h"

namespace Norvek {

namespace {

using Clock = std::chrono::steady_clock;

// How often an idle stream looks at its connection and the close flags.
constexpr std::chrono::milliseconds kIdleSlice{100};

// Holds a counted stream's place and makes its connection known to the
// close operations; counts the stream down again however its handler
// leaves. It also tells when the client has stopped taking events: the
// connection's writes are bounded (RestServerSession), but a stream's
// writes block only once the system's send buffer is full, megabytes later.
class StreamSlot {
public:
    StreamSlot(RestStreamState& streams, bool image, DoroRequestHandler::Request& request)
        : m_streams(streams), m_image(image) {
        auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
        if (impl == nullptr) return;
        m_session = dynamic_cast<RestServerSession*>(&impl->session());
        m_connection = streams.AddConnection(image, impl->socket());
    }
    ~StreamSlot() {
        if (m_connection != 0) m_streams.RemoveConnection(m_connection);
        if (m_image) {
            m_streams.ImageStreamEnded();
        } else {
            m_streams.DataStreamEnded();
        }
    }
    StreamSlot(const StreamSlot&) = delete;
    StreamSlot& operator=(const StreamSlot&) = delete;

    // True when the client has taken nothing for the write bound while
    // events wait for it.
    std::function<bool()> ClientStalled() {
        return [this] { return m_session != nullptr && m_session->ClientStalled(); };
    }

private:
    RestStreamState& m_streams;
    bool m_image;
    RestServerSession* m_session = nullptr;
    RestStreamState::ConnectionId m_connection = 0;
};

void SendEventStreamHeader(Poco::Net::HTTPServerResponse& response) {
    response.setContentType("text/event-stream");
    response.add("Access-Control-Allow-Origin", "*");
    response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_OK);
}

}  // namespace

void DoroRequestHandler::OnTrackerData(TrackerData& data) {
    if (m_streamKind == StreamKind::Image) {
        NotifyFrame();
        return;
    }
    if (m_streamKind != StreamKind::Data) return;
    try {
        // The text is built before the lock is taken; the lock only swaps it.
        std::ostringstream json;
        JSONSerialization::ObjectToJson(data).stringify(json, 0);
        std::string event = "data: " + json.str() + "\n\n";
        {
            std::lock_guard<std::mutex> lock(m_eventMutex);
            m_latestEvent.swap(event);
            ++m_eventNumber;
        }
        m_eventArrived.notify_all();
    } catch (...) {
        // A frame that cannot be encoded is skipped; the stream keeps the
        // previous one.
    }
}

void DoroRequestHandler::OnTrainerData(TrainerData& /*data*/) {
    if (m_streamKind == StreamKind::Image) NotifyFrame();
}

void DoroRequestHandler::OnImageData(ImageData& /*data*/) {
    if (m_streamKind == StreamKind::Image) NotifyFrame();
}

void DoroRequestHandler::NotifyFrame() {
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        ++m_frameCount;
    }
    m_frameArrived.notify_all();
}

bool DoroRequestHandler::WaitForFrame(std::uint64_t& seen, std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(m_frameMutex);
    const bool arrived = m_frameArrived.wait_for(lock, slice, [&] { return m_frameCount != seen; });
    seen = m_frameCount;
    return arrived;
}

void DoroRequestHandler::RegisterForFrames() {
    m_tracker.AddTrackerListener(this);
    m_registered = true;
}

void DoroRequestHandler::UnregisterFromFrames() {
    if (!m_registered) return;
    m_registered = false;
    try {
        // Also drops the tracker's record of the images this handler fetched.
        m_tracker.RemoveTrackerListener(this);
    } catch (...) {
        // The tracker was shut down meanwhile: it calls no listener any more.
    }
}

bool DoroRequestHandler::PeerClosed(Request& request) {
    auto* impl = dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request);
    if (impl == nullptr) return false;
    try {
        Poco::Net::StreamSocket& socket = impl->socket();
        if (!socket.poll(Poco::Timespan(0), Poco::Net::Socket::SELECT_READ)) return false;
        // Readable with nothing to read: the client closed (or the server
        // shut the connection down while stopping).
        char byte = 0;
        return socket.receiveBytes(&byte, 1, MSG_PEEK) <= 0;
    } catch (...) {
        return true;
    }
}

void DoroRequestHandler::CloseDataStream() {
    m_streams.CloseDataStreams();
}

void DoroRequestHandler::CloseImagesStream() {
    m_streams.CloseImageStreams();
}

void DoroRequestHandler::CloseStreams() {
    CloseImagesStream();
    CloseDataStream();
}

void DoroRequestHandler::HandleStartTrackerDataStream(Request& request, Response& response,
                                                      const std::string&) {
    switch (m_streams.OpenDataStream(std::chrono::milliseconds(kClosingWaitMs))) {
        case RestStreamState::OpenResult::TooMany:
            create_response(response, "429", "Too Many Requests", "TOO_MANY_STREAM_ALREADY_OPENED");
            return;
        case RestStreamState::OpenResult::StillClosing:
            throw TrackerException("HandleStartTrackerDataStream", 396,
                                   "Streams are still closing, unable to open a new stream.");
        case RestStreamState::OpenResult::Opened:
            break;
    }
    StreamSlot slot(m_streams, false, request);
    m_streamKind = StreamKind::Data;
    RegisterForFrames();
    SendEventStreamHeader(response);
    RunDataStream(request, response.send(), slot.ClientStalled());
    UnregisterFromFrames();
}

void DoroRequestHandler::RunDataStream(Request& request, std::ostream& out,
                                       const std::function<bool()>& clientStalled) {
    out.flush();
    // Each frame is sent once, when it arrives; frames that arrive faster
    // than the client takes them are skipped in favour of the newest. The
    // wait is sliced so that a close, a departed client and one that takes
    // nothing any more are noticed while no frames come.
    std::uint64_t seen = 0;
    std::string event;
    while (out.good() && m_streams.DataStreamsActive() && !clientStalled()) {
        if (!TakeNewEvent(seen, event, kIdleSlice)) {
            // Nothing to write, so a write cannot tell that the client left:
            // look at the connection instead.
            if (PeerClosed(request)) break;
            continue;
        }
        out << event;
        out.flush();
    }
}

bool DoroRequestHandler::TakeNewEvent(std::uint64_t& seen, std::string& event,
                                      std::chrono::milliseconds slice) {
    std::unique_lock<std::mutex> lock(m_eventMutex);
    if (!m_eventArrived.wait_for(lock, slice, [&] { return m_eventNumber != seen; })) return false;
    // The number and the text change together under the lock, so a frame is
    // neither sent twice nor missed as the newest.
    seen = m_eventNumber;
    event = m_latestEvent;
    return true;
}

void DoroRequestHandler::HandleSendRawImageData(Request& request, Response& response,
                                                const std::string&) {
    switch (m_streams.OpenImageStream(std::chrono::milliseconds(kClosingWaitMs))) {
        case RestStreamState::OpenResult::TooMany:
            create_response(response, "429", "Too Many Requests",
                            "TOO_MANY_IMAGES_STREAM_ALREADY_OPENED");
            return;
        case RestStreamState::OpenResult::StillClosing:
            throw TrackerException("HandleSendRawImageData", __LINE__,
                                   "Streams are still closing, unable to open a new stream.");
        case RestStreamState::OpenResult::Opened:
            break;
    }
    StreamSlot slot(m_streams, true, request);
    m_streamKind = StreamKind::Image;
    RegisterForFrames();
    SendEventStreamHeader(response);
    RunImageStream(request, response.send(), slot.ClientStalled());
    UnregisterFromFrames();
    m_images = RawImageData();
}

void DoroRequestHandler::RunImageStream(Request& request, std::ostream& out,
                                        const std::function<bool()>& clientStalled) {
    out.flush();
    const std::chrono::milliseconds timeout = m_streams.ImageWaitTimeout();
    Clock::time_point deadline = Clock::now() + timeout;
    std::uint64_t seen = 0;
    {
        std::lock_guard<std::mutex> lock(m_frameMutex);
        seen = m_frameCount;
    }
    // The first pass fetches at once, which also starts the tracker's image
    // transfer; later passes fetch after each new frame. The wait happens
    // here, with no tracker lock held, and ends the stream only when no
    // image came for the whole timeout.
    bool fetch = true;
    while (out.good() && m_streams.ImageStreamsActive() && !clientStalled()) {
        bool wrote = false;
        if (fetch) {
            const std::string text = FetchImageEvent();
            if (!text.empty()) {
                deadline = Clock::now() + timeout;
                out << text << "\n";
                out.flush();
                wrote = true;
            }
        }
        const auto now = Clock::now();
        if (now >= deadline) break;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        fetch = WaitForFrame(seen, std::min(kIdleSlice, left + std::chrono::milliseconds(1)));
        // Without a write (no frame, or frames without images) nothing
        // tells that the client left: look at the connection instead.
        if (!wrote && PeerClosed(request)) break;
    }
}

std::string DoroRequestHandler::FetchImageEvent() {
    // An empty record tells the tracker not to wait for images under its
    // locks when none is new: this stream does its waiting itself.
    m_images.images.clear();
    if (!m_tracker.GetRawImageData(m_images, this)) return {};
    return JpegCompressImageFreeImage(m_images);
}

}  // namespace Norvek
