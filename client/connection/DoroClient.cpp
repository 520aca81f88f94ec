#include "connection/DoroClient.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <thread>

#include "connection/AnsweredRefusal.h"
#include "connection/StreamMessageReader.h"
#include "protocol/PeerVersion.h"
#include "protocol/Serialization.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often the connect sequence sends its version before it gives up.
constexpr int kAnnounceAttempts = 3;

// Reply waits look at the server's silence this often.
constexpr double kReplySliceSeconds = 0.02;
// The silence bound's terms (SilenceBoundForRate).
constexpr double kMissedStatusPolls = 3.0;
constexpr double kSilentFrames = 30.0;
constexpr double kLongestSilence = 5.0;

bool Cancelled(const std::atomic<int>* cancel) {
    return cancel != nullptr && cancel->load() != 0;
}

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// An int written as decimal text (optionally signed, blanks around it).
// False for anything else, so that garbage is never mistaken for a value.
bool ParseDecimalInt(const std::string& text, int& value) {
    const char* begin = text.c_str();
    char* end = nullptr;
    errno = 0;
    const long parsed = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
    while (*end == ' ' || *end == '\t' || *end == '\r' || *end == '\n') ++end;
    if (static_cast<std::size_t>(end - begin) != text.size()) return false;
    value = static_cast<int>(parsed);
    return true;
}

}  // namespace

DoroClient::DoroClient(const std::string& channelSuffix, const DoroClientTimeouts& timeouts)
    : m_timeouts(timeouts), m_channelSuffix(channelSuffix) {
    MarkHeard();
}

DoroClient::~DoroClient() {
    m_channel.reset();
}

void DoroClient::Connect(const std::string& /*address*/, int /*firstPort*/, int /*secondPort*/,
                         const std::atomic<int>* cancel, int* error) {
    // Every reply wait of the sequence looks at the cancel flag, so that a
    // cancelled connect never waits out a reply time-out. The flag the owner
    // watches beyond the sequence (WatchCancel) is watched again after it.
    const std::atomic<int>* const watched = m_connectCancel.load();
    m_connectCancel = cancel;
    m_connecting = true;
    ConnectSequence(cancel, error);
    m_connecting = false;
    m_connectCancel = watched;
}

void DoroClient::WatchCancel(const std::atomic<int>* cancel) {
    m_connectCancel = cancel;
}

void DoroClient::SetConnectDeadline(Clock::time_point deadline) {
    m_connectDeadline = deadline.time_since_epoch().count();
}

bool DoroClient::ChannelLeftOver() const {
    return m_channelLeftOver.load();
}

bool DoroClient::ChannelMissing() const {
    return m_channelMissing.load();
}

bool DoroClient::ConnectCompleted() const {
    return m_connectCompleted.load();
}

std::optional<ChannelClaim> DoroClient::HeldClaim() const {
    if (!m_channel || !m_channel->Claim().Held()) return std::nullopt;
    return m_channel->Claim();
}

std::string DoroClient::ClaimName() const {
    return ChannelClaim::ShownName(ChannelClaim::End::Client, m_channelSuffix);
}

std::string DoroClient::ClaimRefusal(const std::string& unit) const {
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_refusedClaim ? m_refusedClaim->Describe(unit) : std::string();
}

bool DoroClient::ConnectEnded(const std::atomic<int>* cancel) const {
    if (Cancelled(cancel)) return true;
    // Only the connect sequence is bounded: a command afterwards has its
    // own time-outs.
    const std::int64_t deadline = m_connectDeadline.load();
    return m_connecting.load() && deadline != 0 &&
           Clock::now().time_since_epoch().count() >= deadline;
}

void DoroClient::ConnectSequence(const std::atomic<int>* cancel, int* error) {
    const auto report = [error](int code) {
        if (error != nullptr) *error = code;
    };
    m_connected = false;
    m_connectCompleted = false;
    m_channelMissing = false;
    m_serverPeers.Forget();
    m_channel = std::make_unique<DoroShmClientChannel>(m_channelSuffix);
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_refusedClaim.reset();
        if (!m_channel->Claim().Held()) {
            // Another client process holds the channel: its traffic is not
            // this one's to send into or to read.
            m_refusedClaim = std::make_unique<ChannelClaim>(m_channel->Claim());
        }
    }
    if (!m_channel->Claim().Held()) {
        m_channel.reset();
        report(kConnectChannelInUse);
        return;
    }
    // The server's silence is counted from here.
    MarkHeard();
    if (!ConnectClientChannel(cancel)) {
        m_channel.reset();
        report(kConnectHandshakeFailed);
        return;
    }
    // The server that accepted holds the segment now; which process that
    // is, is known from here on.
    m_serverPeers.Find("/dev/shm/" + m_channel->RequestSegment()->fullName());
    m_connected = true;
    m_training = false;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_clientVersion = kClientVersion;
    }
    if (!WaitForStatus(cancel)) {
        report(kConnectSequenceFailed);
        return;
    }
    std::string serverVersion;
    if (GetVersionInfo(serverVersion) != kResultOk) {
        report(kConnectSequenceFailed);
        return;
    }
    AgreeVersions(serverVersion);
    FirstReads();
    m_connectCompleted = true;
}

bool DoroClient::ConnectClientChannel(const std::atomic<int>* cancel) {
    // A server that is still starting may have made its request segment but
    // not yet the others; a connection without its stream segment would
    // never see a frame.
    if (!m_channel->Connected() || !m_channel->ReplySegment()->isConnected() ||
        !m_channel->StreamSegment()->isConnected()) {
        m_channelMissing = true;
        return false;
    }
    // Segments that a killed server left behind are held by nobody: no
    // server will ever take the handshake there, so the attempt ends now
    // instead of waiting out the silence bound. Found here, the server's
    // death during the handshake ends it at once as well.
    m_serverPeers.Find("/dev/shm/" + m_channel->RequestSegment()->fullName());
    m_channelLeftOver = m_serverPeers.NobodyHolds();
    if (m_channelLeftOver.load()) return false;
    // An answer left in the reply segment by an earlier client would be
    // taken for this handshake's.
    int type = 0;
    std::string payload;
    m_channel->ReadData(m_channel->ReplySegment(), type, payload, 0.0);
    if (ConnectEnded(cancel)) return false;
    if (m_channel->SendCommandData(DoroSharedMem::kMessageHandshake, kHandshakeConnect,
                                   m_timeouts.handshakeSend) !=
        DoroSharedMem::SendResult::Written) {
        return false;
    }
    // Until the answer comes, the server may still be sending what an earlier
    // client asked for (log lines, chunks, replies): those are passed over.
    // The first handshake message is the answer. Segments that a killed
    // server left behind take the "connect" but nobody ever reads it: once
    // nothing was taken or sent for the silence bound, nobody is there.
    m_commandWaiting = true;
    m_waitingType = DoroSharedMem::kMessageHandshake;
    m_commandTaken = 0;
    const Clock::time_point start = Clock::now();
    while (SecondsSince(start) < m_timeouts.handshakeReply && !ConnectEnded(cancel)) {
        const double left = m_timeouts.handshakeReply - SecondsSince(start);
        if (!AwaitReply(type, payload, std::min(left, kReplySliceSeconds))) {
            if (ServerSilent()) return false;
            continue;
        }
        if (type == DoroSharedMem::kMessageHandshake) return payload == kHandshakeAccept;
    }
    // Given up while a live server may still accept: it is told, so that it
    // keeps no client that never came.
    if (ConnectEnded(cancel) && !ServerSilent()) {
        m_channel->SendCommandData(DoroSharedMem::kMessageHandshake, kHandshakeDisconnect,
                                   m_timeouts.disconnectSend);
    }
    return false;
}

bool DoroClient::WaitForStatus(const std::atomic<int>* cancel) {
    const Clock::time_point start = Clock::now();
    int result = kResultFailed;
    do {
        // A server that has ended answers no more asks, and one that is
        // stopped none until it goes on: neither is asked again meanwhile.
        if (SecondsSince(start) >= m_timeouts.statusWait || ConnectEnded(cancel) || ServerGone())
            break;
        if (ServerStopped()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            continue;
        }
        result = SystemCheck();
        // The first failure is reported; the asks after it say nothing new.
        if (result == kResultFailed) m_quietFailures = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } while (result == kResultFailed);
    m_quietFailures = false;
    return result == kResultOk;
}

void DoroClient::AgreeVersions(const std::string& serverVersion) {
    if (serverVersion.empty() || serverVersion[0] <= '1') {
        // The server keeps "1.0" for this client, and so does the stream.
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_peerVersion = serverVersion;
        return;
    }
    PauseEvents();
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        FlushClientChannel();
    }
    std::string clientVersion;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        clientVersion = m_clientVersion;
    }
    // A failed announcement may still have reached the server (its answer
    // came too late), which then writes its frames for the announced text.
    // Asking again gives a clear answer either way.
    int announcement = kResultFailed;
    for (int attempt = 0; attempt < kAnnounceAttempts && announcement == kResultFailed; ++attempt) {
        announcement = SetClientVersion(clientVersion);
    }
    const bool announced = announcement == kResultOk;
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        m_peerVersion = serverVersion;
    }
    // The server writes its frames for the version it holds of this client:
    // the announced text once it has accepted it, "1.0" otherwise. Set before
    // the stream resumes, so that no frame is read with the other rule.
    m_channel->SetStreamPeerVersion(announced ? clientVersion : kInitialVersion);
    ResumeEvents();
}

void DoroClient::FirstReads() {
    CameraConfiguration configuration;
    const int result = GetCameraConfiguration(configuration);
    {
        std::lock_guard<std::mutex> lock(m_connectionMutex);
        // Without a configuration the image size stays unknown (0), and raw
        // images are refused rather than sized from nothing.
        const bool known =
            result == kResultOk && configuration.resolution.x > 0 && configuration.resolution.y > 0;
        m_imageWidth = known ? configuration.resolution.x : 0;
        m_imageHeight = known ? configuration.resolution.y : 0;
    }
    if (result == kResultOk) m_frameRate = configuration.trigger_frequency;
    GetNumCameras();
}

void DoroClient::Disconnect() {
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    if (m_channel) {
        m_channel->SendCommandData(DoroSharedMem::kMessageHandshake, kHandshakeDisconnect,
                                   m_timeouts.disconnectSend);
    }
    m_connected = false;
}

int DoroClient::GetNumCamerasCached(int& count) {
    // No connection lock: a view asks this while it draws, and a command
    // may hold the lock for its whole reply wait.
    count = m_cameraCount.load();
    return kResultOk;
}

int DoroClient::ReadStreamData(TrackerData& tracker, TrainerData& trainer, ImageData& image,
                               int& kind, double wait) {
    if (!m_channel) return kResultFailed;
    const int result = ReadStreamMessage(*m_channel, tracker, trainer, image, kind, wait);
    if (result == kResultOk) MarkHeard();
    return result;
}

double DoroClient::SecondsSinceHeard() const {
    // Counted in time the client ran, not on the wall clock: a pause of the
    // client is no silence of its server (SilenceClock).
    return m_silence.Look(StreamMayHoldMessage());
}

bool DoroClient::ServerSilent() const {
    return ServerGone() || (SecondsSinceHeard() > SilenceBound() && !CommandInProgress());
}

bool DoroClient::ServerGone() const {
    return !m_serverPeers.StillHeld();
}

bool DoroClient::ServerStopped() const {
    return m_serverPeers.AllStopped();
}

bool DoroClient::StoppedWithoutCommand() const {
    // A connect runs on a worker thread and may wait for a server that goes
    // on again. Any other wait ends while the server is stopped, unless the
    // server took the command before it stopped: that one is waited for up
    // to its reply time-out, as the server finishes it once it continues,
    // and only a connection its owner has let go gives up on it.
    if (m_connecting.load() || !ServerStopped()) return false;
    return m_commandTaken.load() == 0 || m_letGo.load();
}

bool DoroClient::CommandInProgress() const {
    // A connection its owner has let go waits for no command: only an
    // answer still keeps it from counting as silent.
    if (m_letGo.load()) return false;
    const std::int64_t taken = m_commandTaken.load();
    if (taken == 0) return false;
    const Clock::time_point at{Clock::duration(taken)};
    if (std::chrono::duration<double>(Clock::now() - at).count() >= m_timeouts.reply) return false;
    // A server started anew empties the request segment, type word and all:
    // the command went with the server that took it and is never answered.
    // A server stopped after it took the command (a signal, a debugger) goes
    // on with it once it continues: it is still owed its answer.
    return m_channel && m_channel->RequestSegment()->takenByReader(m_waitingType.load());
}

void DoroClient::LetGo() {
    m_letGo = true;
}

bool DoroClient::IsLetGo() const {
    return m_letGo.load();
}

double DoroClient::SilenceBound() const {
    if (m_timeouts.serverSilence > 0.0) return m_timeouts.serverSilence;
    return SilenceBoundForRate(m_frameRate.load());
}

double DoroClient::SilenceBoundForRate(double framesPerSecond) {
    const double polls = kMissedStatusPolls * DoroClientTimeouts().statusPeriod;
    if (!(framesPerSecond > 0.0)) return polls;
    return std::min(kLongestSilence, std::max(polls, kSilentFrames / framesPerSecond));
}

void DoroClient::MarkHeard() {
    m_silence.Heard();
}

bool DoroClient::StreamMayHoldMessage() const {
    if (!m_channel) return false;
    SharedMem* segment = m_channel->StreamSegment();
    return segment != nullptr && segment->mayHoldMessage();
}

std::string DoroClient::PeerVersion() const {
    std::lock_guard<std::mutex> lock(m_connectionMutex);
    return m_peerVersion;
}

std::string DoroClient::StreamPeerVersion() const {
    return m_channel ? m_channel->StreamPeerVersion()
                     : std::string(DoroShmClientChannel::kInitialStreamPeerVersion);
}

bool DoroClient::HasChannel() const {
    return m_channel != nullptr;
}

bool DoroClient::SendCommand(int id, const std::string& payload) {
    if (!m_channel) return false;
    if (!DropStaleReplies()) return false;
    // Whatever an earlier exchange left, this command is not yet taken.
    m_commandTaken = 0;
    DoroCommandData command;
    command.id = id;
    command.payload = payload;
    std::string encoded;
    SerializeData(command, encoded, Norvek::Protocol::kPortableBinaryArchive, m_peerVersion,
                  ArchiveFlag());
    // No overwriting: a command still waiting must not be replaced unseen.
    // A record larger than the segment is refused before anything is written.
    m_waitingType = DoroSharedMem::kMessageCommand;
    m_commandWaiting =
        m_channel->SendData(m_channel->RequestSegment(), DoroSharedMem::kMessageCommand, encoded,
                            m_timeouts.commandSend, false) == DoroSharedMem::SendResult::Written;
    return m_commandWaiting;
}

bool DoroClient::DropStaleReplies() {
    int type = 0;
    std::string payload;
    SharedMem* reply = m_channel->ReplySegment();
    if (m_owedReplies > 0) {
        // The server answers one command after the other, so a reply that an
        // earlier exchange gave up on comes before the answer to the next
        // command. Wait for it here rather than take it for the next answer.
        // A reply that does not come within a whole reply time-out is taken
        // as lost.
        const Clock::time_point start = Clock::now();
        while (m_owedReplies > 0) {
            const double left = m_timeouts.reply - SecondsSince(start);
            if (left <= 0.0 || !AwaitReply(type, payload, left)) break;
            --m_owedReplies;
        }
        // A stopped server gives the answers it owes once it goes on: until
        // then no command may go, or it would take an earlier one's answer.
        if (m_owedReplies > 0 && ServerStopped()) return false;
        m_owedReplies = 0;
    }
    // Whatever else waits (the rest of an abandoned multi-message exchange)
    // answers no command that is still to be sent.
    m_channel->ReadData(reply, type, payload, 0.0);
    return true;
}

bool DoroClient::AwaitReply(int& type, std::string& payload, double timeout) {
    const Clock::time_point start = Clock::now();
    for (;;) {
        const double left = timeout - SecondsSince(start);
        if (left <= 0.0) return false;
        if (m_channel->ReadData(m_channel->ReplySegment(), type, payload,
                                std::min(left, kReplySliceSeconds))) {
            // An answer: the command was taken, and from here on the
            // server's silence counts again.
            MarkHeard();
            m_commandWaiting = false;
            m_commandTaken = 0;
            return true;
        }
        // The server took the command: alive, and busy with it until it
        // answers, even if its answer takes longer than the silence bound.
        // A request segment emptied by a restarted server's new start is no
        // take: that server never answers the command.
        if (m_commandWaiting && m_channel->RequestSegment()->takenByReader(m_waitingType)) {
            m_commandWaiting = false;
            MarkHeard();
            m_commandTaken = Clock::now().time_since_epoch().count();
        }
        if (ServerSilent() || StoppedWithoutCommand() || ConnectEnded(m_connectCancel.load()))
            return false;
    }
}

bool DoroClient::ReadReplyMessage(int& type, std::string& payload) {
    return ReadReplyMessage(type, payload, m_timeouts.reply);
}

bool DoroClient::ReadReplyMessage(int& type, std::string& payload, double timeout) {
    if (!m_channel) return false;
    if (AwaitReply(type, payload, timeout)) return true;
    // The command that is still waiting was never taken and gets no answer:
    // withdraw it. One that was taken is still owed its answer.
    m_commandWaiting = false;
    m_commandTaken = 0;
    std::string command;
    if (m_channel->RequestSegment()->take(DoroSharedMem::kMessageCommand, command) !=
            SharedMem::TakeResult::Taken &&
        m_channel->RequestSegment()->takenByReader(DoroSharedMem::kMessageCommand)) {
        ++m_owedReplies;
    }
    return false;
}

int DoroClient::ReadResult(std::string* reason) {
    int type = 0;
    std::string payload;
    std::string said;
    if (reason != nullptr) reason->clear();
    if (!ReadReplyMessage(type, payload)) return kResultFailed;
    if (type != DoroSharedMem::kMessageStatus) return kResultFailed;
    const int code = Norvek::Client::ParseStatusText(payload, said);
    if (reason != nullptr) *reason = said;
    // Also for the callers that pass nothing: the page that asked for the
    // change tells the user (AnsweredRefusal.h).
    Norvek::Client::NoteAnsweredRefusal(said);
    return code;
}

int DoroClient::ReadIntReply(int expectedType, int& value, bool* statusReply) {
    int type = 0;
    std::string payload;
    if (statusReply != nullptr) *statusReply = false;
    if (!ReadReplyMessage(type, payload)) return kResultFailed;
    if (type == DoroSharedMem::kMessageStatus) {
        if (statusReply != nullptr) *statusReply = true;
        return Norvek::Client::ParseStatusText(payload);
    }
    if (type != expectedType) return kResultFailed;
    // A text that is no number is a broken reply, not the value 0.
    return ParseDecimalInt(payload, value) ? kResultOk : kResultFailed;
}

int DoroClient::CheckCommunication(int code, int number) {
    if (code != kResultFailed) return code;
    if (!m_quietFailures.load()) std::cout << "MSG_COMMUNICATION_ERROR at " << number << std::endl;
    FlushClientChannel();
    return kResultFailed;
}

void DoroClient::FlushClientChannel() {
    if (!m_channel) return;
    m_channel->RequestSegment()->flush();
    m_channel->StreamSegment()->flush();
    // The reply segment is emptied by taking its message out, so that a
    // late answer dropped here is no longer counted as owed.
    int type = 0;
    std::string payload;
    if (m_channel->ReplySegment()->read(type, payload) && m_owedReplies > 0) --m_owedReplies;
}

bool DoroClient::ServerVersionAtLeast(int major, int minor) const {
    const int serverMajor = GetVersionDigit(m_peerVersion, 0);
    const int serverMinor = GetVersionDigit(m_peerVersion, 1);
    return serverMajor > major || (serverMajor == major && serverMinor >= minor);
}

bool DoroClient::SendStatus(int code) {
    if (!m_channel) return false;
    return m_channel->SendData(m_channel->RequestSegment(), DoroSharedMem::kMessageStatus,
                               std::to_string(code), m_timeouts.statusSend,
                               false) == DoroSharedMem::SendResult::Written;
}

bool DoroClient::ReadBinary(unsigned char* destination, std::size_t size) {
    if (!m_channel) return false;
    BinaryChunk chunk;
    std::size_t total = 0;
    while (total < size) {
        if (m_channel->ReadBinaryChunk(chunk) != DoroSharedMem::kChunkDone) return false;
        MarkHeard();
        const auto length = static_cast<std::size_t>(chunk.Length());
        // A chunk that runs past the destination is not the image asked for.
        if (length > size - total) return false;
        std::memcpy(destination + total, chunk.Data(), length);
        total += length;
    }
    return true;
}
