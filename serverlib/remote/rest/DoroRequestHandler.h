#pragma once
// The object that serves one REST request: it picks the endpoint from the
// method and the path below the root segment, calls the tracker interface
// and writes the JSON answer, or keeps the connection as an event stream.
//
// A handler lives for one request, on the HTTP server's worker thread that
// serves it. Only the two stream endpoints register it as a tracker
// listener, for the time of the stream: a data stream keeps the newest frame
// as an event text and is woken to send it once, an image stream is woken by
// every frame to fetch the new camera images. Plain requests never touch the
// listener list, so their cost does not reach the processing thread.
//
// Plain answers are built whole and sent as one buffer with their length,
// so the connection stays open for the client's next request.
//
// Locks: m_eventMutex guards m_latestEvent and its number (written by the
// processing thread's OnTrackerData, read by the data stream), m_frameMutex
// guards the frame counter that wakes the image stream. Both are leaves: they
// are held only to copy or replace a value; no tracker call, no network write
// and no other lock happens while either is held.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <Poco/Dynamic/Var.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPRequestHandler.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>
#include <Poco/URI.h>
#include <Poco/URI.h>

#include "remote/rest/RestOriginPolicy.h"
#include "remote/rest/RestStreamState.h"
#include "remote/rest/TrackerDataAnswerCache.h"
#include "server/DoroSignal.h"
#include "server/TrackerInterface.h"
#include "server/TrackerListener.h"

namespace Norvek {

// What a handler shares with the other requests of its REST server.
struct RestHandlerContext {
    std::shared_ptr<TrackerInterface> tracker;
    std::string root;
    std::shared_ptr<RestStreamState> streams;
    // The REST interface's caller identity for Start and Pause.
    std::shared_ptr<const TrackerListener> starterKey;
    std::shared_ptr<const RestOriginPolicy> origins;
    // The answer text of the newest measurement, shared by all requests.
    std::shared_ptr<TrackerDataAnswerCache> measurements;
};

class DoroRequestHandler : public Poco::Net::HTTPRequestHandler,
                           public TrackerListener,
                           public DoroSignal {
public:
    using Request = Poco::Net::HTTPServerRequest;
    using Response = Poco::Net::HTTPServerResponse;
    using GetOperation = void (DoroRequestHandler::*)(Request&, Response&, const std::string&);
    using PostOperation = void (DoroRequestHandler::*)(Request&, Response&,
                                                       const Poco::Dynamic::Var&);
    struct PostEndpoint {
        PostOperation operation;
        // Whether the operation reads the body: only then is it parsed (an
        // operation that does not gets an empty value).
        bool readsBody;
    };

    // Request bodies larger than this are refused with 413 (by the
    // connection, which reads every body before its request is handled).
    static constexpr std::size_t kMaxBodyBytes = 64 * 1024;
    // How long a new stream waits for closing streams of its kind to end.
    static constexpr int kClosingWaitMs = 5000;

    explicit DoroRequestHandler(const RestHandlerContext& context);
    ~DoroRequestHandler() override;
    DoroRequestHandler(const DoroRequestHandler&) = delete;
    DoroRequestHandler& operator=(const DoroRequestHandler&) = delete;

    // The request's whole body, read by the connection before the request
    // is handled (empty when the request has none).
    void SetRequestBody(std::string body);
    void handleRequest(Request& request, Response& response) override;

    // The body of a message answer: {"message": text} at indentation 1.
    static std::string MessageText(const std::string& text);
    // The six cross-origin headers of every message and data answer.
    static void AddCrossOriginHeaders(Poco::Net::HTTPResponse& response);

    void OnTrackerData(TrackerData& data) override;
    void OnTrainerData(TrainerData& data) override;
    void OnImageData(ImageData& data) override;

    // The endpoint tables: name to operation, 20 entries each.
    static const std::map<std::string, GetOperation>& GetEndpoints();
    static const std::map<std::string, PostEndpoint>& PostEndpoints();

    // {"message": text}
    static Poco::JSON::Object create_body(const std::string& text);
    // The segments of `uri`'s path left once the first one equal to `root`
    // is taken out (the root may stand anywhere in the path); false when no
    // segment is the root. What the server routes on, also where a request
    // is sorted before a handler sees it.
    static bool PathBelowRoot(const Poco::URI& uri, const std::string& root,
                              std::vector<std::string>& below);

private:
    void handleOptions(Request& request, Response& response);
    void handleGet(Request& request, Response& response);
    void handlePost(Request& request, Response& response);

    // Answers 500 unless the tracker is initialised; false when answered.
    bool CheckInitialized(Response& response);
    // The endpoint name below the root, or an answered 404/400 (empty name).
    std::string FindEndpoint(Request& request, Response& response, bool post, std::string& query);
    // Answers 400 or 403 unless the Host header names this server (see
    // RestOriginPolicy::AllowsHost); false when answered.
    bool CheckHost(Request& request, Response& response);
    // The body as JSON; empty when it is none. A body over the parse bound
    // (RestBodyBound.h) is refused with a JSONException before it is parsed.
    Poco::Dynamic::Var ParseBody() const;
    // Answers the exception being handled, by the error table.
    void AnswerCurrentException(Response& response, bool post);

    void create_response(Response& response, Poco::Net::HTTPResponse::HTTPStatus status,
                         const std::string& text,
                         const std::string& contentType = "application/json");
    void create_response(Response& response, const std::string& statusText,
                         const std::string& reasonText, const std::string& text,
                         const std::string& contentType = "application/json");
    void create_response_json(Response& response, Poco::Net::HTTPResponse::HTTPStatus status,
                              const Poco::JSON::Object& object,
                              const std::string& contentType = "application/json");
    // A data answer whose body is already written out.
    void create_response_text(Response& response, Poco::Net::HTTPResponse::HTTPStatus status,
                              const std::string& body);
    // Sends the header block and `body` with its length, as one buffer.
    static void SendWhole(Response& response, const std::string& body);

    // GET endpoints.
    void HandleGetShutter(Request&, Response&, const std::string&);
    void HandleGetShutterRange(Request&, Response&, const std::string&);
    void HandleGetFramerate(Request&, Response&, const std::string&);
    void HandleGetPositionFilter(Request&, Response&, const std::string&);
    void HandleGetOrientationFilter(Request&, Response&, const std::string&);
    void HandleSystemCheck(Request&, Response&, const std::string&);
    void HandleSendModelStatus(Request&, Response&, const std::string&);
    void HandleSendModelList(Request&, Response&, const std::string&);
    void HandleSendExtendedModelList(Request&, Response&, const std::string&);
    void HandleGetSupportedFramerates(Request&, Response&, const std::string&);
    void HandleGetTargetMarkers(Request&, Response&, const std::string&);
    void HandleStartTrackerDataStream(Request&, Response&, const std::string&);
    void HandleGetSingleMeasurement(Request&, Response&, const std::string&);
    void HandleSendRawImageData(Request&, Response&, const std::string&);
    void HandleSendVersionInfo(Request&, Response&, const std::string&);
    void HandleGetTargetInfo(Request&, Response&, const std::string&);
    void HandleSendModelID(Request&, Response&, const std::string&);
    void HandleGetMeasuredFramerate(Request&, Response&, const std::string&);
    void HandleGetReference(Request&, Response&, const std::string&);
    void HandleGetUncalibratedCameraUrls(Request&, Response&, const std::string&);

    // POST endpoints.
    void HandleStart(Request&, Response&, const Poco::Dynamic::Var&);
    void HandlePause(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleDisableImageTransfer(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleEnableImageTransfer(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleDisableTremorFilter(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleEnableTremorFilter(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetFramerate(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetShutter(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetPositionFilter(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetOrientationFilter(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleEnableFiltering(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleDisableFiltering(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetModelStatus(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleCloseImageStream(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleCloseDataStream(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleCloseStreams(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetModelID(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetReference(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetReferenceAbsolute(Request&, Response&, const Poco::Dynamic::Var&);
    void HandleSetReferenceDefault(Request&, Response&, const Poco::Dynamic::Var&);

    // Shared by the image-transfer endpoints.
    void SetTransferOfAllGroups(ImageTransferMode mode);
    // The data answer of the reference endpoints.
    void AnswerReference(Response& response);

    // Event streams.
    void CloseDataStream();
    void CloseImagesStream();
    void CloseStreams();
    // Registers this handler as a tracker listener for a stream; the
    // destructor removes it again.
    void RegisterForFrames();
    void UnregisterFromFrames();
    // The stream loops end when the client has taken nothing for the write
    // bound (`clientStalled`), besides a close and a departed client.
    void RunDataStream(Request& request, std::ostream& out,
                       const std::function<bool()>& clientStalled);
    // Waits at most `slice` for a frame event newer than number `seen`;
    // copies it to `event` and moves `seen` on when one came.
    bool TakeNewEvent(std::uint64_t& seen, std::string& event, std::chrono::milliseconds slice);
    void RunImageStream(Request& request, std::ostream& out,
                        const std::function<bool()>& clientStalled);
    // Waits until a frame newer than `seen` arrived, at most `slice`; true
    // when one did (and `seen` moves on).
    bool WaitForFrame(std::uint64_t& seen, std::chrono::milliseconds slice);
    // The image text of the newest camera images, empty when there are none.
    std::string FetchImageEvent();
    // True when the client of this stream has closed its connection.
    static bool PeerClosed(Request& request);
    void NotifyFrame();

    RestHandlerContext m_context;
    std::string m_body;
    TrackerInterface& m_tracker;
    RestStreamState& m_streams;

    enum class StreamKind { None, Data, Image };
    StreamKind m_streamKind = StreamKind::None;  // set before registering
    bool m_registered = false;                   // touched by the worker thread only

    std::mutex m_eventMutex;
    std::condition_variable m_eventArrived;
    std::string m_latestEvent;        // guarded by m_eventMutex
    std::uint64_t m_eventNumber = 0;  // guarded by m_eventMutex; counts m_latestEvent's frames

    std::mutex m_frameMutex;
    std::condition_variable m_frameArrived;
    std::uint64_t m_frameCount = 0;  // guarded by m_frameMutex

    RawImageData m_images;  // the image stream's record, its worker thread only
};

}  // namespace Norvek
