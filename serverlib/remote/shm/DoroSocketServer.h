#pragma once
// The command server: gives one client process on the same machine full
// control of a tracker over the shared-memory channel. Its own thread waits
// for requests, answers the connection handshake and runs the handler that
// the command table (DoroCommandTable.cpp) names for each command id; the
// handlers call the tracker interface and answer on the reply segment. As a
// tracker listener it streams every frame to the client while events are on;
// as a completion signal it turns the late outcome of model operations into
// a status reply.
//
// Threads:
// - the server's own thread runs Init, every Run pass, Shutdown, and so every
//   handler, every reply and every completion callback;
// - the processing thread runs the stream callbacks while it holds its own
//   processing and data locks; they read the events flag and the peer version
//   and write only to the stream segment;
// - the owner's thread constructs, starts, stops, joins and destroys.
//
// Lock order: command lock, then the tracker interface's locks (taken inside
// the tracker calls); the peer version lock and the drop-report lock are
// leaves, taken alone for one copy or one counter update. The stream
// callbacks take only the leaves, never the command lock, because the command
// thread holds the command lock while it waits for the processing thread's
// locks inside a tracker call. The lifetime lock only orders TryJoinFor
// against the destructor; the end lock is a leaf for the thread's end mark.
//
// Replies: every command whose id is in the table gets exactly one status or
// typed reply (several messages only where the protocol sends a count, chunks
// or log lines), except where the protocol leaves a command unanswered (raw
// images that cannot be had, external model data while the tracker is not
// initialised, a synchronisation file that cannot be written). An exception
// that a handler does not expect is logged and answered with 4, unless the
// command has already answered; the thread goes on serving.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include <boost/filesystem/path.hpp>
#include <boost/thread/shared_mutex.hpp>

#include "foundation/LoopingThread.h"
#include "protocol/DoroCommandData.h"
#include "remote/shm/DoroShmServerChannel.h"
#include "server/DoroSignal.h"
#include "server/TrackerInterface.h"
#include "server/TrackerListener.h"

namespace Norvek {

class DoroSocketServer : public KOA::LoopingThread, public TrackerListener, public DoroSignal {
public:
    using Handler = void (DoroSocketServer::*)(const DoroCommandData&);

    // One row of the command table: the id, its handler and the message type
    // of its typed reply (kReplyStatus for commands that answer a status).
    struct CommandEntry {
        int id;
        Handler handler;
        int replyType;
    };

    // Status replies (message type 2, decimal text).
    static constexpr int kReplyStatus = DoroSharedMem::kMessageStatus;
    static constexpr int kStatusDone = 0;
    static constexpr int kStatusFailed = 4;
    static constexpr int kStatusModelNotFound = 5;
    static constexpr int kStatusAlreadyExists = 6;
    static constexpr int kStatusInvalidData = 7;
    static constexpr int kStatusCalibrationNotFound = 9;
    static constexpr int kStatusOutOfRange = 13;
    static constexpr int kStatusNotSupported = 16;

    // Images travel in pieces that fit the reply segment.
    static constexpr int kImageChunkBytes = 307200;
    // Largest calibration file that an upload by path reads; real ones are a
    // few kilobytes.
    static constexpr std::int64_t kMaxCalibrationFileBytes = 1 << 20;
    // Marker positions per image-mode frame: with each position taking at
    // most 10 bytes in the portable archive, a frame of this many fits the
    // stream segment with room for its header and per-camera counts.
    static constexpr std::size_t kMaxImageBlobsPerFrame = 6000;
    // At most one log line per this many seconds about dropped frames.
    static constexpr double kDropReportInterval = 10.0;
    static constexpr const char* kEndOfLog = "<<EOF";
    // Message type of a log line and of the end marker.
    static constexpr int kMessageLogLine = 28;
    // Message type of the raw image count that precedes the images.
    static constexpr int kMessageImageCount = 36;
    static constexpr const char* kInitialPeerVersion = "1.0";

    // The full table, in id order: 90 ids, 0 to 84 and 128 to 132.
    static const std::map<int, CommandEntry>& CommandTable();

    // Creates the channel's three segments (zero-filled) but does not start
    // the thread. An empty configuration folder means the tracker's own.
    // `segmentSuffix` is appended to the segment names; it is empty in the
    // product and lets tests run a server beside a live one. Throws
    // IOException, after a log line, when a segment or its lock cannot be
    // made this user's (see SharedMem::connect).
    DoroSocketServer(std::shared_ptr<TrackerInterface> tracker,
                     const boost::filesystem::path& configFolder, int channelIndex,
                     const std::string& segmentSuffix = std::string());
    // Stops and joins the thread, removes temporary calibration copies and
    // releases the channel (which removes the segment names).
    ~DoroSocketServer() override;
    DoroSocketServer(const DoroSocketServer&) = delete;
    DoroSocketServer& operator=(const DoroSocketServer&) = delete;

    // Waits at most `milliseconds` for the server's thread to end; true when
    // it ended or was never started. Throws the thread library's resource
    // error when called from the server's own thread.
    bool TryJoinFor(int milliseconds);

    // Decodes one type-1 message and runs its handler under the command lock.
    void HandleCommand(const std::string& payload);
    // Sends a status reply (message type 2).
    void SendMessage(int status);
    // The text of a status reply that says why: the code in decimal, then,
    // when the reason holds more than blanks, a line end and the reason.
    // Clients read the code from the first line; one that reads the whole
    // text as a number sees no number and takes it as the failure 4, which
    // is the code such replies carry.
    static std::string StatusWithReason(int status, const std::string& reason);
    // Reads a status sent by the client within 0.1 s; nothing when none came.
    std::optional<int> ReadMessage();
    // Sends the buffer as binary chunks of at most kImageChunkBytes; true when
    // every chunk was placed (also for an empty buffer, which sends nothing).
    bool SendImage(const unsigned char* data, int length, bool overwrite);
    // Sends the file line by line as type-28 messages and then the end
    // marker. The end marker is sent also when the file cannot be opened, so
    // the client always knows where a log ends; returns whether it opened.
    // A handshake message from a client ends the download at once, without
    // the end marker (see DoroShmServerChannel::HandshakeWaiting).
    bool SendLog(const std::string& path);

    void OnTrackerData(TrackerData& data) override;
    void OnTrainerData(TrainerData& data) override;
    void OnImageData(ImageData& data) override;

    void SuccessSignal() override;
    void FailureSignal(int code) override;

    // The peer version the server's archives use now.
    std::string PeerVersion() const;
    bool EventsOn() const { return m_events.load(); }
    const boost::filesystem::path& ConfigFolder() const { return m_configFolder; }

    // Starting clears the thread's end mark; the thread sets it as its last
    // act, so that TryJoinFor can wait for it on the monotonic clock.
    void StartThread() override;
    void RunThread() override;
    // The loop: Init registers the listener (or ends the thread when the
    // tracker is not initialised), each Run pass serves one request, and
    // Shutdown removes the listener and pauses the tracker for this server.
    void Init() override;
    void Run() override;
    void Shutdown() override;

private:
    // Waits for one request and acts on it (Run's body).
    void ServeOneRequest();
    // Dispatch and reply bookkeeping.
    void Dispatch(const DoroCommandData& command);
    // Logs a failure that the handler does not answer itself and answers
    // it with status 4, followed by the reason when there is one.
    void ReplyUnexpected(int id, const char* what, const std::string& reason);
    // Sends the status unless the command has already answered: a failure
    // that follows a completion signal or a reply adds no second answer.
    void Answer(int status);
    void SendReply(int type, const std::string& payload);
    template <typename T>
    void SendTypedReply(const T& value);
    void SendTextReply(int value);
    template <typename T>
    void Decode(T& value, const std::string& payload) const;
    void SetPeerVersion(const std::string& version);

    // The stream: encodes and sends one frame unless it cannot fit.
    template <typename T>
    void Stream(const T& record, int type, const char* kind);
    // Logs a dropped or cut frame, at most once per kDropReportInterval with
    // the number of frames since the last line.
    void ReportStreamTrouble(const std::string& what);

    // Calibration downloads leave a copy for the client to read; copies whose
    // answer the client did not send in time are removed here (at its late
    // answer, at the next download and at shut-down).
    void RemovePendingDownloads();
    // The absolute path of the copy of camera `camera`'s calibration in the
    // temporary folder (made when missing); empty when the folder cannot be
    // found.
    static std::string CalibrationCopyPath(int camera);
    // Writes a new copy of the calibration file `source` at `copy` (the old
    // one is removed first); why it could not, empty when it did.
    static std::string WriteCalibrationCopy(const std::string& source, const std::string& copy);

    // Handlers, one per command (the table in DoroCommandTable.cpp).
    void HandleDeprecated(const DoroCommandData& command);
    void HandleModeSwitch(const DoroCommandData& command);
    void HandleSystemCheck(const DoroCommandData& command);
    void HandleGetTrackerStatus(const DoroCommandData& command);
    void HandleGetTrackerMode(const DoroCommandData& command);
    void HandleGetCapabilities(const DoroCommandData& command);
    void HandlePauseEvents(const DoroCommandData& command);
    void HandleResumeEvents(const DoroCommandData& command);
    void HandleSendVersionInfo(const DoroCommandData& command);
    void HandleSetClientVersion(const DoroCommandData& command);
    void HandleGetLog(const DoroCommandData& command);
    void HandleWriteSyncConfig(const DoroCommandData& command);
    void HandleSetReference(const DoroCommandData& command);
    void HandleSetReferenceAbsolute(const DoroCommandData& command);
    void HandleSetReferenceDefault(const DoroCommandData& command);
    void HandleGetReference(const DoroCommandData& command);
    void HandleSetPositionFilter(const DoroCommandData& command);
    void HandleSetOrientationFilter(const DoroCommandData& command);
    void HandleGetPositionFilter(const DoroCommandData& command);
    void HandleGetOrientationFilter(const DoroCommandData& command);
    void HandleEnableFiltering(const DoroCommandData& command);
    void HandleDisableFiltering(const DoroCommandData& command);
    void HandleGetExtrinsicParameters(const DoroCommandData& command);
    void HandleSetExtrinsicParameters(const DoroCommandData& command);
    void HandleSetAlgorithmConfiguration(const DoroCommandData& command);
    void HandleGetAlgorithmConfiguration(const DoroCommandData& command);
    void HandleSetExtData(const DoroCommandData& command);
    void HandleGetExtData(const DoroCommandData& command);

    void HandleSaveTrainerModel(const DoroCommandData& command);
    void HandleSendModelList(const DoroCommandData& command);
    void HandleSendModelData(const DoroCommandData& command);
    void HandleSendModelStatus(const DoroCommandData& command);
    void HandleSetModelStatus(const DoroCommandData& command);
    void HandleSetModelData(const DoroCommandData& command);
    void HandleAddModel(const DoroCommandData& command);
    void HandleRemoveModel(const DoroCommandData& command);
    void HandleSendModelUUID(const DoroCommandData& command);
    void HandleSendModelID(const DoroCommandData& command);
    void HandleSetModelID(const DoroCommandData& command);
    void HandleSendExtendedModelList(const DoroCommandData& command);
    void HandleAddExtModel(const DoroCommandData& command);
    void HandleRemoveExtModel(const DoroCommandData& command);
    void HandleSetExtModelStatus(const DoroCommandData& command);
    void HandleSetExtModelID(const DoroCommandData& command);
    void HandleSetExtModelData(const DoroCommandData& command);
    void HandleSetMultipleModelsStatus(const DoroCommandData& command);
    void HandleSetMultipleExtModelsStatus(const DoroCommandData& command);
    void SetStatuses(const std::vector<ModelStatusData>& statuses, bool external);

    void HandleCalibrationDataUpload(const DoroCommandData& command);
    void HandleCalibrationFileUpload(const DoroCommandData& command);
    // Installs an uploaded calibration and answers: done, or failed when the
    // tracker refused the camera or the data.
    void InstallCalibration(int camera, const char* data, std::size_t length);
    void HandleCalibrationDataDownload(const DoroCommandData& command);
    void HandleSetCalibrationDefault(const DoroCommandData& command);
    void HandleGetUncalibratedCameras(const DoroCommandData& command);
    // The camera index of an upload or download: fixed by the id for the
    // per-camera commands, decoded from the payload otherwise.
    int CameraIndexOf(const DoroCommandData& command) const;

    void HandleSendRawImageData(const DoroCommandData& command);
    void HandleSetShutter(const DoroCommandData& command);
    void HandleGetShutter(const DoroCommandData& command);
    void HandleGetPanelIntensity(const DoroCommandData& command);
    void HandleGetFramerate(const DoroCommandData& command);
    void HandleSetFramerate(const DoroCommandData& command);
    void HandleGetMeasuredFramerate(const DoroCommandData& command);
    void HandleSetCameraConfiguration(const DoroCommandData& command);
    void HandleGetCameraConfiguration(const DoroCommandData& command);
    void HandleGetSensorPixelSize(const DoroCommandData& command);
    void HandleGetNumCameras(const DoroCommandData& command);
    void HandleSetImageTransfer(const DoroCommandData& command);
    void HandleGetCameraGroups(const DoroCommandData& command);
    void HandleSetGroupTransfer(const DoroCommandData& command);
    void HandleGetCameraUUID(const DoroCommandData& command);

    // Held for one whole command: decoding, handler, tracker call, replies.
    std::mutex m_commandLock;
    // TryJoinFor holds it shared, the destructor for upgrade, then exclusively.
    boost::shared_mutex m_lifetimeLock;
    // Set when the thread body has returned; guarded by m_endLock.
    std::mutex m_endLock;
    std::condition_variable m_endSignal;
    bool m_threadEnded = true;
    int m_channelIndex;
    std::unique_ptr<DoroShmServerChannel> m_channel;
    std::shared_ptr<TrackerInterface> m_tracker;
    // Replaced by the command thread, copied by the processing thread.
    mutable std::mutex m_versionLock;
    std::string m_peerVersion;
    std::atomic<bool> m_events{false};
    boost::filesystem::path m_configFolder;

    // Command thread only: the table row of the command being handled and the
    // number of messages it has sent so far.
    const CommandEntry* m_current = nullptr;
    int m_repliesSent = 0;
    // Command thread (and the destructor after the join): temporary
    // calibration copies that the client has not acknowledged yet.
    std::set<std::string> m_pendingDownloads;
    // Command thread: set by SendLog when a client's handshake ended the log
    // download, so that no further file of it is sent.
    bool m_logDownloadEnded = false;
    // Command thread: the deprecated ids already warned about.
    std::set<int> m_deprecatedWarned;

    // Processing thread: frames dropped or cut since the last report.
    std::mutex m_dropLock;
    std::uint64_t m_droppedFrames = 0;
    double m_lastDropReport = -1.0;
};

template <typename T>
void DoroSocketServer::SendTypedReply(const T& value) {
    std::string encoded;
    SerializeData(value, encoded, Protocol::kPortableBinaryArchive, PeerVersion(),
                  Protocol::kServerSide);
    SendReply(m_current != nullptr ? m_current->replyType : kReplyStatus, encoded);
}

template <typename T>
void DoroSocketServer::Decode(T& value, const std::string& payload) const {
    DeserializeData(value, payload, Protocol::kPortableBinaryArchive, PeerVersion(),
                    Protocol::kServerSide);
}

}  // namespace Norvek
