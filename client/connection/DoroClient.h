#pragma once
// The client's connection to one tracking server over the shared-memory
// channel: the handshake and version agreement of the connect sequence, the
// mechanics every command shares (send, reply rule, communication-error
// report, version gate) and one operation per command id.
//
// Locking: every command operation holds the connection lock
// (m_connectionMutex) from its send to the end of its reply handling, so the
// exchanges of one connection never interleave on the request and reply
// segments. The lock is
// not recursive; an operation that calls other operations (the camera
// configuration defaults) does so without holding it. Callers may hold the
// pool's locks (pool mutex, unit mutex, registration mutex) when they call
// in; this lock is always taken after them and nothing is taken after it.
// The stream is read on the data segment only and takes no lock.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "connection/ChannelPeers.h"
#include "connection/DoroSerialInfo.h"
#include "connection/DoroShmClientChannel.h"
#include "connection/PanelVersion.h"
#include "connection/SilenceClock.h"
#include "connection/StreamMessageReader.h"
#include "connection/TypedReply.h"
#include "foundation/TMatrix.h"
#include "protocol/CameraConfiguration.h"
#include "protocol/CameraGroup.h"
#include "protocol/ExtrinsicParameters.h"
#include "protocol/ImageData.h"
#include "protocol/ImageTransferData.h"
#include "protocol/ModelData.h"
#include "protocol/TrackerConfiguration.h"
#include "protocol/TrackerData.h"
#include "protocol/TrackerStatus.h"
#include "protocol/TrainerData.h"

struct RawImageData;
enum DoroMode : std::int32_t;

// The waits of one connection, in seconds. The defaults are the product's;
// tests shorten them to run the failure paths quickly.
struct DoroClientTimeouts {
    // A command must be placed in the request segment within this time.
    double commandSend = 0.1;
    // A reply must arrive within this time after its command.
    double reply = 10.0;
    // The handshake's "connect" is placed (overwriting from the second
    // attempt on) within this time, and its answer awaited for handshakeReply.
    double handshakeSend = 2.0;
    double handshakeReply = 10.0;
    // How long the connect sequence waits for the server's status to settle.
    double statusWait = 5.0;
    // The acknowledgement of a calibration download.
    double statusSend = 0.1;
    // The "disconnect" message.
    double disconnectSend = 2.0;
    // The pause between two status polls of the per-unit thread.
    double statusPeriod = 1.0;
    // How long the server may stay silent (no frame, no reply, no command
    // taken) before it counts as lost; 0 chooses it from the frame rate
    // (DoroClient::SilenceBoundForRate).
    double serverSilence = 0.0;
};

class DoroClient {
public:
    // Result codes of the operations.
    static constexpr int kResultOk = 0;
    static constexpr int kResultNotConnected = 3;
    static constexpr int kResultFailed = 4;
    static constexpr int kResultCalibrationRefused = 9;
    static constexpr int kResultNotSupported = 16;

    // Error codes that Connect reports.
    static constexpr int kConnectHandshakeFailed = 1;
    static constexpr int kConnectSequenceFailed = 4;
    // Another process holds the client's end of the channel: nothing was
    // sent or read (ClaimRefusal says who).
    static constexpr int kConnectChannelInUse = 6;

    // The version text the connection announces after the handshake, and the
    // one it assumes of the server (and the server of it) before that.
    static constexpr const char* kClientVersion = "5.0.0.0-5e1f0a2";
    static constexpr const char* kInitialVersion = "1.0";

    // Message types of the handshake and the log download.
    static constexpr int kMessageLogLine = 28;
    static constexpr const char* kHandshakeConnect = "connect";
    static constexpr const char* kHandshakeAccept = "accept";
    static constexpr const char* kHandshakeDisconnect = "disconnect";

    // `channelSuffix` is appended to the segment names: empty in the
    // product, a test suffix in tests that run their own server.
    explicit DoroClient(const std::string& channelSuffix = std::string(),
                        const DoroClientTimeouts& timeouts = DoroClientTimeouts());
    // Deletes the channel (detaching the segments) without telling the
    // server; the owner calls Disconnect first when the server is to know.
    virtual ~DoroClient();

    DoroClient(const DoroClient&) = delete;
    DoroClient& operator=(const DoroClient&) = delete;

    // The connect sequence: handshake, status wait, version query and
    // agreement, first reads. Reports only through *error: untouched on
    // success, kConnectChannelInUse when another process holds the channel,
    // kConnectHandshakeFailed when the handshake failed (the connection
    // then keeps no channel in either case), kConnectSequenceFailed when a later
    // step failed (it stays connected with its channel). The address and
    // ports are the pool's; the shared-memory channel needs none. The cancel
    // flag ends the handshake's, the status wait's and every command's reply
    // wait of the sequence early (the connection then fails at that step),
    // also while the server holds a command it took; a server that
    // takes no handshake and sends nothing for the silence bound fails the
    // handshake too.
    virtual void Connect(const std::string& address, int firstPort, int secondPort,
                         const std::atomic<int>* cancel, int* error);
    // While `cancel` is set here (null: none), every reply wait of this
    // connection also ends as soon as the flag is set, the connect
    // sequence's and the commands' after it alike: the owner watches its
    // cancel through the first reads and checks that follow a connect, so
    // that a cancelled connect never waits out a server that stopped. The
    // flag must outlive the watch.
    void WatchCancel(const std::atomic<int>* cancel);
    // From `deadline` on, the connect sequence under way (or to come) ends
    // as a cancelled one does: the caller bounds a whole connect with it.
    void SetConnectDeadline(std::chrono::steady_clock::time_point deadline);
    // Whether the last connect found the channel's segments held by nobody
    // (left behind by a killed server) and so gave up its handshake.
    bool ChannelLeftOver() const;
    // Whether the last connect found no channel at all: no server has made
    // its segments (none runs, or one that ended removed them).
    bool ChannelMissing() const;
    // Whether the last connect went through its whole sequence. A connect
    // that failed after the handshake (kConnectSequenceFailed) stays
    // connected with its channel, but no unit of it is ready for use: its
    // owner tells the server it leaves (Disconnect).
    bool ConnectCompleted() const;
    // Why the last connect was refused its channel, with `unit` as the
    // subject ("Tracking unit ZAV is in use by another client (process
    // 4711)"); empty when it was not. Such a connect is not worth trying
    // again while the other process lives.
    std::string ClaimRefusal(const std::string& unit) const;
    // A share of this process's claim of the channel, while the connection
    // has its channel (none otherwise). Holding it keeps the channel this
    // process's after the connection is gone.
    std::optional<ChannelClaim> HeldClaim() const;
    // The name of this connection's channel claim (ChannelClaim::Name), with
    // a channel or without one.
    std::string ClaimName() const;

    // The connect sequence and the per-unit thread call these operations:
    // SystemCheck(), GetVersionInfo(std::string&), PauseEvents(),
    // SetClientVersion(const std::string&), ResumeEvents(),
    // GetCameraConfiguration(CameraConfiguration&), GetNumCameras(),
    // GetTrackerStatus(TrackerStatus&), GetCapabilities(unsigned int&),
    // SetCapabilities(int), and the virtual slots 3 to 19 in slot order.
    // Command operations (DoroClientOperations.cpp)
    //
    // Each returns a result code: 0, 3 (not connected, or no channel:
    // nothing sent), 4 (communication failure or the server's 4), 9 (a
    // refused calibration download), 16 (the server is too old), or the
    // server's own status. A status reply in place of a value leaves the
    // caller's value untouched.

    // Virtual slots 3 to 19, in slot order.
    virtual int SetReference(const TMatrix<float>& matrix);
    virtual int SetReferenceAbsolute(const TMatrix<float>& matrix);
    virtual int SetReferenceDefault();
    virtual int GetReference(TMatrix<float>& matrix);
    virtual int SetCalibrationDefault();
    // One CalibrationFileUpload per camera in order; stops at the first
    // failure. Takes no lock of its own.
    virtual int UploadCalibrationFiles(const std::vector<std::string>& texts);
    // Command 72 and one chunk with the whole text. A text that cannot fit
    // one chunk is refused with 4 before anything is sent.
    virtual int CalibrationDataUpload(int camera, const std::string& text);
    // Resizes the list to the camera count and downloads camera by camera;
    // stops at the first failure. Takes no lock of its own.
    virtual int DownloadCalibrationData(std::vector<std::string>& texts);
    virtual int GetUncalibratedCameras(std::vector<unsigned int>& cameras);
    virtual int GetCameraUUID(int camera, std::string& uuid);
    virtual int SetLegacyValue41(int value);
    // The server's status 4, its answer to this command it no longer
    // serves, is returned without the communication-error report.
    virtual int GetLegacyValue42(int& value);
    virtual int GetExtrinsicParameters(ExtrinsicParameters& parameters);
    virtual int SetExtrinsicParameters(const ExtrinsicParameters& parameters);
    virtual int GetMeasuredFramerate(double& rate);
    virtual int GetCameraGroups(std::vector<CameraGroup>& groups);
    // The unit's status thread asks this once a second for the idle tick
    // (which reads the kept answer), and must not hold up its poll behind
    // another thread's command nor wait out a server that stopped: when
    // the connection stays busy for kBusyConnectionWait (a command whose
    // server took it and does not answer), the result is 4 with nothing sent
    // and no report, as for a command that could not be placed; a reply
    // that does not come within kPollReplyWait is a failed reply (4).
    virtual int GetTrackerMode(DoroMode& mode);

    // Models.
    // *reason, when given, receives the server's reason for a refusal.
    int SaveTrainerModel(const std::string& name, std::string* reason = nullptr);
    int GetModelList(ModelList& list);
    int GetModelData(const std::string& name, ModelData& data);
    int GetModelStatus(const std::string& name, int& status);
    // All states in one command on servers from 5.3 on (when the command
    // fits the request segment), otherwise one command per entry; then the
    // result is the first entry's failure, or 0.
    int SetModelStatus(const std::vector<ModelStatusData>& states);
    // *reason, when given, receives the server's reason for a refusal.
    int SetModelData(const std::string& name, const ModelData& data, std::string* reason = nullptr);
    int AddModel(const ModelData& data);
    int RemoveModel(const std::string& name);
    int GetModelUUID(const std::string& name, std::string& uuid);
    int GetModelID(const std::string& name, int& id);
    int SetModelID(const std::string& name, int id);
    int GetExtendedModelList(ExtendedModelList& list);
    int AddExtModel(const ModelData& data);
    int RemoveExtModel(const std::string& name);
    int SetExtModelStatus(const std::vector<ModelStatusData>& states);
    int SetExtModelID(const std::string& name, int id);
    int SetExtModelData(const std::string& name, const ModelData& data);

    // Modes, status and versions.
    int SwitchToTraining();
    int SwitchToTracking();
    int SwitchImageMode(bool on);
    int SystemCheck();
    int GetTrackerStatus(TrackerStatus& status);
    int GetVersionInfo(std::string& version);
    int SetClientVersion(const std::string& version);
    int PauseEvents();
    int ResumeEvents();
    // Servers before 2.x have no capability query: 3, result 0, without a
    // command and whatever the connected flag says.
    int GetCapabilities(unsigned int& flags);
    int SetCapabilities(int flags);

    // Filters and reference.
    int SetPositionFilter(double value);
    int SetOrientationFilter(double value);
    int GetPositionFilter(double& value);
    int GetOrientationFilter(double& value);
    int EnableFiltering();
    int DisableFiltering();

    // Cameras and configuration. The getters give documented defaults with
    // result 0, without a command, on servers too old to answer them.
    int SetShutter(float shutter);
    int GetShutter(float& shutter);
    // The server sends the intensity as a double; it is rounded to the
    // nearest int (a value that no int holds is a failed reply, 4).
    int GetPanelIntensity(int& intensity);
    int GetFramerate(double& rate);
    int SetFramerate(double rate);
    int GetSensorPixelSize(double& size);
    int SetAlgorithmConfiguration(const TrackerConfiguration& configuration);
    int GetAlgorithmConfiguration(TrackerConfiguration& configuration);
    int SetCameraConfiguration(const CameraConfiguration& configuration);
    int GetCameraConfiguration(CameraConfiguration& configuration);
    int SetExtData(bool on);
    int GetExtData(bool& on);
    // Sets the camera count (2 first, in every case); a count beyond
    // kMaxCameraCount is a failed reply and leaves the 2.
    int GetNumCameras();
    int SetImageTransfer(const CameraImageTransferData& transfer);
    int SetGroupTransfer(const GroupImageTransferData& transfer);
    // Command 79 and one chunk with the whole text; as CalibrationDataUpload.
    int CalibrationFileUpload(int camera, const std::string& text);
    // Command 73. The server hands over the path of a copy in its temporary
    // folder; only a regular file directly in this user's copy of that
    // folder, owned by this user, is read (no symbolic link is followed).
    int CalibrationDataDownload(int camera, std::string& text);
    // The current camera images, width x height bytes each. Refused (4,
    // nothing sent) while the image size is unknown.
    int GetRawImageData(RawImageData& images);

    // Legacy and rarely used commands.
    int GetSerialInfo(DoroSerialInfo& info);
    int SetSerialInfo(const DoroSerialInfo& info);
    int SetLegacyValue51(int value);
    int GetPanelVersion(PanelVersion& version);
    int LegacyCommand55();
    int LegacyCommand56();
    int WriteSyncConfig(const std::string& configuration);
    int SendLegacyText128(const std::string& text);
    // Command 129, then the file in chunks of at most kUploadChunkBytes,
    // each answered by a status, then the server's final status.
    int UploadFile(const std::string& path);
    // Writes the server's previous and current log to "zav.log" in the
    // working folder. Always 0.
    int GetLog();

    // How long GetTrackerMode waits for a connection that another command
    // holds: far longer than an answered exchange takes.
    static constexpr double kBusyConnectionWait = 0.25;
    // How long GetTrackerMode waits for its reply: a server that answers
    // takes milliseconds.
    static constexpr double kPollReplyWait = 0.5;
    // More cameras than any unit has: a larger count from the server is a
    // broken reply, not a list size.
    static constexpr int kMaxCameraCount = 256;
    // The pieces of a file upload.
    static constexpr int kUploadChunkBytes = 307200;

private:
    // One command exchange under the connection lock, driven by the
    // operation's row of the command table (DoroClientOperations.cpp);
    // nested, so that it reaches the connection's mechanics.
    class Exchange;
    int SetStates(bool external, const std::vector<ModelStatusData>& states);
    int UploadInOneChunk(int id, int camera, const std::string& text);

public:
    // end of command operations

    // Tells the server that the client leaves ("disconnect") and marks the
    // connection not connected. The channel stays until destruction. Waits
    // for a command in progress. Does nothing but the flag without a channel.
    void Disconnect();

    // The camera count read at connect, without a command and without the
    // connection lock. Always 0.
    int GetNumCamerasCached(int& count);
    bool IsTraining() const { return m_training.load(); }
    bool IsConnected() const { return m_connected.load(); }

    // One stream message from the data segment (waiting at most `wait`
    // seconds; 0 only looks), decoded in place into the record of its kind;
    // 0 when a record was decoded, 4 otherwise (ReadStreamMessage). Takes no
    // lock.
    int ReadStreamData(TrackerData& tracker, TrainerData& trainer, ImageData& image, int& kind,
                       double wait = kStreamReadWait);
    // Whether a stream message may be waiting in the data segment: a look
    // without the segment's lock, for a reader that waits on several units.
    // False without a channel.
    bool StreamMayHoldMessage() const;

    // The version text of the server as the command archives use it ("1.0"
    // until the connect sequence has read it).
    std::string PeerVersion() const;
    // The version text the stream is decoded with; "1.0" without a channel.
    std::string StreamPeerVersion() const;
    bool HasChannel() const;

    // The server's signs of life: a stream message, a reply, or a command
    // it took. A server that gave none for SilenceBound() seconds of time
    // the client ran (SilenceClock: a pause of the client is not counted,
    // and a stream message waiting to be read holds the count) is gone
    // (killed, hung), whatever its segments still look like; every wait for
    // a reply ends then instead of running to its time-out. A server that
    // has taken a command and not yet answered it is busy, not silent, for
    // that command's reply time-out: a slow command (a model save, a
    // calibration upload) may take longer than the silence bound. A server
    // process that no longer holds its side of the channel (ServerGone) is
    // gone at once, whatever command it had taken. A server process that is
    // stopped (a signal, a debugger: ServerStopped) takes nothing while it
    // stays so: a wait for the reply to a command it has not taken ends at
    // once. A command it took before it stopped is finished once it
    // continues, so that command's reply is waited for up to its reply
    // time-out, stopped or not (unless the connection is let go).
    double SecondsSinceHeard() const;
    double SilenceBound() const;
    bool ServerSilent() const;
    // Whether the server that accepted this connection's handshake has let
    // go of the channel: the kernel lists no descriptor of it on the request
    // segment any more (killed, ended, or a server started anew in its
    // place). False while that cannot be told (ChannelPeers).
    bool ServerGone() const;
    // Whether the server that accepted the handshake is stopped now, as the
    // kernel tells its state. False while that cannot be told.
    bool ServerStopped() const;
    // Whether the server took a command and its answer is still awaited,
    // within the reply time-out; never once the connection is let go.
    bool CommandInProgress() const;
    // Whether a reply wait ends because the server is stopped with no
    // command of this connection taken (or the connection let go); never
    // during the connect sequence.
    bool StoppedWithoutCommand() const;
    // The owner lets the connection go (a disconnect, a quit): from now on a
    // command the server has taken and not answered no longer excuses its
    // silence, so a server that has stopped or hung ends every wait within
    // the silence bound instead of the reply time-out, while a server that
    // answers is still waited for. Any thread; for good.
    void LetGo();
    bool IsLetGo() const;
    // A live server answers the status poll once a second even when it
    // sends no frames: three missed polls, or 30 frame periods at a low
    // frame rate, but never more than 5 s. An unknown rate (0) gives 3 s.
    static double SilenceBoundForRate(double framesPerSecond);

protected:
    // Command mechanics; each runs with m_connectionMutex held by the caller.

    // Encodes the command record and writes it as message type 1 to the
    // request segment without overwriting (commandSend time-out). A reply
    // left over from an earlier, abandoned exchange is discarded first.
    // False when the command could not be placed: the segment stayed
    // occupied, the channel is missing, or the record does not fit the
    // segment (refused before anything is written).
    bool SendCommand(int id, const std::string& payload);
    // One reply that should be a status: its code, or 4. The server's
    // reason for a failure goes to *reason when given (empty without one).
    int ReadResult(std::string* reason = nullptr);
    // One reply carrying an int as decimal text under `expectedType`, or a
    // status in its place. `statusReply`, when given, tells whether the
    // reply was a status message.
    int ReadIntReply(int expectedType, int& value, bool* statusReply = nullptr);
    // One reply carrying `value` encoded under `expectedType` (decoded with
    // the peer version and the client's side flag), or a status in its
    // place. A body that does not decode gives 4.
    template <typename T>
    int ReadTypedReplyOf(int expectedType, T& value);
    // The next message on the reply segment (reply time-out). False when
    // none arrives: the exchange then owes its reply, which the next
    // SendCommand drops, unless its command was still waiting untaken and
    // is withdrawn.
    bool ReadReplyMessage(int& type, std::string& payload);
    // The same with a wait of `timeout` seconds in place of the reply
    // time-out.
    bool ReadReplyMessage(int& type, std::string& payload, double timeout);
    // Waits up to `timeout` for the next message on the reply segment, in
    // short slices: a server that has been silent too long ends the wait.
    bool AwaitReply(int& type, std::string& payload, double timeout);
    // Records a sign of life of the server (any thread).
    void MarkHeard();
    // Code 4 prints "MSG_COMMUNICATION_ERROR at <number>" to standard output
    // and empties the three segments; every code is returned unchanged.
    int CheckCommunication(int code, int number);
    // Whether the server's version is at least major.minor.
    bool ServerVersionAtLeast(int major, int minor) const;
    // Writes the code as decimal text, message type 2, to the request
    // segment (statusSend time-out, no overwriting).
    bool SendStatus(int code);
    // Reads binary chunks from the reply segment until `size` bytes have
    // arrived. False on a missing chunk, and on a chunk that would run past
    // the destination (nothing of it is copied).
    bool ReadBinary(unsigned char* destination, std::size_t size);
    // The peer version and the side flag for an archive of this connection.
    std::string ArchiveVersion() const { return m_peerVersion; }
    static constexpr int ArchiveFlag() { return 1; }

    // Connection lock. See the file comment for the order.
    // The idle tick's mode poll only tries it for a while, so that it can
    // give up on a connection that another thread's unanswered command keeps
    // busy.
    mutable std::mutex m_connectionMutex;
    // Set only by Connect (before the object is shared) and the destructor.
    std::unique_ptr<DoroShmClientChannel> m_channel;
    std::atomic<bool> m_connected{false};
    std::atomic<bool> m_training{false};
    // Guarded by m_connectionMutex once the connect sequence has run.
    std::string m_clientVersion = kInitialVersion;
    std::string m_peerVersion = kInitialVersion;
    // The raw image size from the camera configuration read at connect;
    // 0 while unknown (raw images are then refused).
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    // Written under m_connectionMutex, read without it.
    std::atomic<int> m_cameraCount{0};
    const DoroClientTimeouts m_timeouts;
    // The server's silence since it was last heard from, in time the
    // client ran (looked at by every wait that judges it), and the frame
    // rate the silence bound is chosen from (0 while unknown).
    mutable SilenceClock m_silence;
    std::atomic<double> m_frameRate{0.0};
    // A command was written and the server has not been seen to take it
    // (guarded by m_connectionMutex), and the message type it was written
    // with (written under that lock, read by the silence check).
    bool m_commandWaiting = false;
    std::atomic<int> m_waitingType{0};
    // When the server took the command whose answer is awaited (steady clock
    // ticks), 0 when none is; written under m_connectionMutex, read by the
    // silence check from any thread.
    std::atomic<std::int64_t> m_commandTaken{0};
    // Set by LetGo.
    std::atomic<bool> m_letGo{false};
    // The cancel flag of the connect sequence under way, or the one its
    // owner watches (WatchCancel); null when none: every reply wait ends
    // when it is set.
    std::atomic<const std::atomic<int>*> m_connectCancel{nullptr};
    // Whether the connect sequence is under way.
    std::atomic<bool> m_connecting{false};
    // When the connect sequence gives up as if cancelled (steady clock
    // ticks; 0: never).
    std::atomic<std::int64_t> m_connectDeadline{0};
    std::atomic<bool> m_channelLeftOver{false};
    std::atomic<bool> m_channelMissing{false};
    std::atomic<bool> m_connectCompleted{false};
    // Set while the status wait of the connect sequence asks again after a
    // failure: each failure is reported once per wait, not once per ask.
    std::atomic<bool> m_quietFailures{false};
    // The claim that the last connect was refused; guarded by
    // m_connectionMutex.
    std::unique_ptr<ChannelClaim> m_refusedClaim;

private:
    // Whether the connect sequence must end: cancelled, or past its
    // deadline.
    bool ConnectEnded(const std::atomic<int>* cancel) const;
    void ConnectSequence(const std::atomic<int>* cancel, int* error);
    bool ConnectClientChannel(const std::atomic<int>* cancel);
    bool WaitForStatus(const std::atomic<int>* cancel);
    void AgreeVersions(const std::string& serverVersion);
    void FirstReads();
    // Empties the three segments (each under its lock).
    void FlushClientChannel();
    // Before a command: waits for the replies still owed to exchanges that
    // timed out and drops them, then drops whatever else waits.
    // False when an answer the server still owes keeps the next command
    // from being sent (the server is stopped with it).
    bool DropStaleReplies();

    const std::string m_channelSuffix;
    // The processes that held the request segment when the handshake was
    // accepted: the server.
    ChannelPeers m_serverPeers;
    // Replies that exchanges which timed out still owe; the next command
    // drops them before it is sent. Guarded by m_connectionMutex.
    int m_owedReplies = 0;
};

template <typename T>
int DoroClient::ReadTypedReplyOf(int expectedType, T& value) {
    int type = 0;
    std::string payload;
    if (!ReadReplyMessage(type, payload)) return kResultFailed;
    return DecodeReplyMessage(type, payload, expectedType, value, m_peerVersion, ArchiveFlag());
}
