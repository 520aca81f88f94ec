#include "remote/shm/DoroSocketServer.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <Poco/Logger.h>
#include <boost/thread/exceptions.hpp>
#include <boost/thread/locks.hpp>

#include "foundation/FileUtils.h"
#include "foundation/Logger.h"
#include "foundation/TrackerConfig.h"
#include "foundation/ZAVException.h"

namespace Norvek {

namespace {

// A status text from the client: a decimal number at its start (leading
// blanks, sign and zeros allowed), 0 when it does not start with one.
int ParseStatus(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

// Test support only, off unless ZAV_SERVER_STOP_AFTER_COMMAND,
// ZAV_SERVER_STOP_BEFORE_REPLY or ZAV_SERVER_DROP_REPLY is set: the
// end-to-end fault tests need a server that stops (SIGSTOP on itself) right
// after it has taken a chosen command and before its handler runs, as a
// server hung or killed on the way into a command handler would; one that
// stops after the handler's work, right before its first reply, as a server
// hung or killed between its work and its answer would; and one whose
// answer to a chosen command is lost (the work done, no reply sent). Each
// value is a comma-separated list of command ids, each optionally followed
// by ":N" to act at its N-th take (first by default), or by "@PATH" to act
// at its first take once the file PATH exists (a test's moment). Each acts
// once at each; after a SIGCONT the server goes on serving.
// ZAV_SERVER_COMMAND_TRACE=<file> (test support as well, off unless set)
// appends the id of every command the server takes to <file>, one line
// each, before a chosen stop acts: a test then knows which commands a
// moment of its client sent.
struct ChosenStop {
    int command = -1;
    int take = 1;
    int taken = 0;
    std::string armFile;
};

std::vector<ChosenStop> ReadChosenStops(const char* variable) {
    std::vector<ChosenStop> stops;
    const char* text = std::getenv(variable);
    while (text != nullptr && *text != '\0') {
        char* end = nullptr;
        ChosenStop stop;
        stop.command = static_cast<int>(std::strtol(text, &end, 10));
        if (end == text) break;
        if (*end == ':') stop.take = static_cast<int>(std::strtol(end + 1, &end, 10));
        if (*end == '@') {
            const char* path = end + 1;
            end = const_cast<char*>(path + std::strcspn(path, ","));
            stop.armFile.assign(path, static_cast<std::size_t>(end - path));
            stop.take = 0;
        }
        stops.push_back(stop);
        text = *end == ',' ? end + 1 : nullptr;
    }
    return stops;
}

// Whether this take of command `id` is one the list chose.
bool Chosen(std::vector<ChosenStop>& stops, int id) {
    bool chosen = false;
    for (ChosenStop& stop : stops) {
        if (stop.command != id) continue;
        // An armed stop counts its takes from the first after its file came.
        if (!stop.armFile.empty() && stop.take == 0 && access(stop.armFile.c_str(), F_OK) == 0)
            stop.take = stop.taken + 1;
        if (++stop.taken == stop.take) chosen = true;
    }
    return chosen;
}

// Appends `id` to the trace file, when one is named. Opened for each line,
// so that what was written is on disk before the server may stop itself.
void TraceCommand(int id) {
    static const char* const path = std::getenv("ZAV_SERVER_COMMAND_TRACE");
    if (path == nullptr || *path == '\0') return;
    std::ofstream trace(path, std::ios::app);
    trace << id << '\n';
}

void StopIfChosenCommand(int id) {
    // Counted under the command lock that HandleCommand holds.
    static std::vector<ChosenStop> stops = ReadChosenStops("ZAV_SERVER_STOP_AFTER_COMMAND");
    if (Chosen(stops, id)) std::raise(SIGSTOP);
}

// At the first reply of command `id`: stops first when chosen, and tells
// whether the reply is to be dropped. Under the command lock as above.
bool DropOrStopBeforeReply(int id) {
    static std::vector<ChosenStop> stops = ReadChosenStops("ZAV_SERVER_STOP_BEFORE_REPLY");
    static std::vector<ChosenStop> drops = ReadChosenStops("ZAV_SERVER_DROP_REPLY");
    if (Chosen(stops, id)) std::raise(SIGSTOP);
    return Chosen(drops, id);
}

}  // namespace

DoroSocketServer::DoroSocketServer(std::shared_ptr<TrackerInterface> tracker,
                                   const boost::filesystem::path& configFolder, int channelIndex,
                                   const std::string& segmentSuffix)
    : m_channelIndex(channelIndex),
      m_tracker(std::move(tracker)),
      m_peerVersion(kInitialPeerVersion),
      m_configFolder(configFolder) {
    if (!m_tracker) throw std::invalid_argument("DoroSocketServer needs a tracker interface");
    CommandTable();
    if (m_configFolder.empty()) m_configFolder = m_tracker->GetConfigPath();
    m_channel = std::make_unique<DoroShmServerChannel>(m_channelIndex, segmentSuffix);
    // A channel that is not ours (another user's segment or lock file, a
    // planted link) would leave a server that no client ever reaches.
    const std::string problem = m_channel->Problem();
    if (!problem.empty()) {
        const std::string text = "Shared-memory channel cannot be set up: " + problem;
        LOG << text << std::endl;
        throw IOException(text.c_str());
    }
}

DoroSocketServer::~DoroSocketServer() {
    boost::upgrade_lock<boost::shared_mutex> lifetime(m_lifetimeLock);
    StopThread();
    Join();
    // The thread has ended: what it owned is the destructor's now.
    RemovePendingDownloads();
    m_channel.reset();
    // Waits until no TryJoinFor is inside any more.
    boost::upgrade_to_unique_lock<boost::shared_mutex> exclusive(lifetime);
}

void DoroSocketServer::StartThread() {
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_threadEnded = false;
    }
    KOA::LoopingThread::StartThread();
}

void DoroSocketServer::RunThread() {
    KOA::LoopingThread::RunThread();
    {
        std::lock_guard<std::mutex> lock(m_endLock);
        m_threadEnded = true;
    }
    m_endSignal.notify_all();
}

bool DoroSocketServer::TryJoinFor(int milliseconds) {
    boost::shared_lock<boost::shared_mutex> lifetime(m_lifetimeLock);
    if (m_thread == nullptr || !m_thread->joinable()) return true;
    if (m_thread->get_id() == boost::this_thread::get_id()) {
        throw boost::thread_resource_error(EDEADLK, "boost thread: trying joining itself");
    }
    std::unique_lock<std::mutex> lock(m_endLock);
    // std::condition_variable waits on the monotonic clock.
    if (!m_endSignal.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)),
                              [this] { return m_threadEnded; })) {
        return false;
    }
    lock.unlock();
    // The body has returned; only the system thread's exit remains.
    m_thread->join();
    return true;
}

void DoroSocketServer::Init() {
    try {
        if (m_tracker->IsInitialized()) {
            m_tracker->AddTrackerListener(this);
            return;
        }
    } catch (const ZAVException& e) {
        LOG << "Command server: " << e.what() << std::endl;
    }
    Poco::Logger::get("DoroSocketServer.DoroSocketServer")
        .error("Could not start socket communication server. Tracking server not initialized.");
    StopThread();
}

void DoroSocketServer::Run() {
    // Whatever goes wrong in one pass (a failing segment lock, a reply that
    // throws) is logged; the thread goes on serving.
    try {
        ServeOneRequest();
    } catch (const ZAVException& e) {
        LOG << "Command server: " << e.what() << std::endl;
    } catch (const std::exception& e) {
        LOG << "Command server: " << e.what() << std::endl;
    }
    Sleep(1.0f);
}

void DoroSocketServer::ServeOneRequest() {
    int type = 0;
    std::string payload;
    switch (m_channel->WaitForRequest(type, payload)) {
        case DoroShmServerChannel::kRequestArrived:
            if (type == DoroSharedMem::kMessageCommand) {
                HandleCommand(payload);
            } else if (type == DoroSharedMem::kMessageStatus) {
                // Clients send a status only to answer a calibration
                // download: one that comes after the wait for it still says
                // that the client is done with the copy.
                RemovePendingDownloads();
                if (ParseStatus(payload) == kStatusFailed) {
                    LOG << "Comm: Communication error detected" << std::endl;
                }
            }
            break;
        case DoroShmServerChannel::kClientConnected:
            LOG << "Connection accepted" << std::endl;
            // Back to the oldest encoding before the first frame of the new
            // client can go out.
            SetPeerVersion(kInitialPeerVersion);
            m_events.store(true);
            try {
                m_tracker->Start(this);
            } catch (const ZAVException& e) {
                LOG << "Command server: start failed: " << e.what() << std::endl;
            }
            break;
        case DoroShmServerChannel::kClientDisconnected: {
            // Nobody waits for an answer here: a failure can only be logged.
            std::string error;
            if (!TrackerConfig::Inst().Save(&error))
                LOG << "The tracker settings could not be saved (" << error << ")" << std::endl;
            LOG << "Setting low power mode" << std::endl;
            try {
                m_tracker->Pause(this);
            } catch (const ZAVException& e) {
                LOG << "Command server: pause failed: " << e.what() << std::endl;
            }
            break;
        }
        default:
            break;
    }
}

void DoroSocketServer::Shutdown() {
    try {
        if (m_tracker->IsInitialized()) {
            m_tracker->RemoveTrackerListener(this);
            m_tracker->Pause(this);
        }
    } catch (const ZAVException& e) {
        LOG << "Command server: shut-down: " << e.what() << std::endl;
    }
    RemovePendingDownloads();
}

void DoroSocketServer::HandleCommand(const std::string& payload) {
    std::lock_guard<std::mutex> lock(m_commandLock);
    m_current = nullptr;
    m_repliesSent = 0;
    DoroCommandData command;
    try {
        Decode(command, payload);
    } catch (const std::exception& e) {
        // The client waits for an answer to whatever it meant to send.
        LOG << "Comm: undecodable command: " << e.what() << std::endl;
        SendMessage(kStatusFailed);
        return;
    }
    // Ids outside the table get no answer at all.
    if (CommandTable().count(command.id) == 0) return;
    Dispatch(command);
}

void DoroSocketServer::Dispatch(const DoroCommandData& command) {
    m_current = &CommandTable().at(command.id);
    TraceCommand(command.id);
    StopIfChosenCommand(command.id);
    try {
        (this->*(m_current->handler))(command);
    } catch (const ZAVException& e) {
        // The system's own exceptions name the cause (a full disk, a file
        // that cannot be written): the client shows it to the user.
        ReplyUnexpected(command.id, e.what(), e.what());
    } catch (const std::exception& e) {
        ReplyUnexpected(command.id, e.what(), std::string());
    } catch (...) {
        ReplyUnexpected(command.id, "unknown exception", std::string());
    }
    m_current = nullptr;
}

void DoroSocketServer::ReplyUnexpected(int id, const char* what, const std::string& reason) {
    LOG << "Command " << id << " failed: " << what << std::endl;
    if (m_repliesSent == 0) SendReply(kReplyStatus, StatusWithReason(kStatusFailed, reason));
}

std::string DoroSocketServer::StatusWithReason(int status, const std::string& reason) {
    // Blanks and line ends around the text are no part of the reason.
    const char* const blanks = " \t\r\n";
    const std::size_t begin = reason.find_first_not_of(blanks);
    if (begin == std::string::npos) return std::to_string(status);
    const std::size_t end = reason.find_last_not_of(blanks);
    return std::to_string(status) + "\n" + reason.substr(begin, end - begin + 1);
}

void DoroSocketServer::Answer(int status) {
    if (m_repliesSent == 0) SendMessage(status);
}

void DoroSocketServer::SendReply(int type, const std::string& payload) {
    const bool dropped =
        m_repliesSent == 0 && m_current != nullptr && DropOrStopBeforeReply(m_current->id);
    ++m_repliesSent;
    if (dropped) return;
    m_channel->SendData(m_channel->ReplySegment(), type, payload,
                        DoroShmServerChannel::kReplyTimeout, false);
}

void DoroSocketServer::SendMessage(int status) {
    SendReply(kReplyStatus, std::to_string(status));
}

void DoroSocketServer::SendTextReply(int value) {
    SendReply(m_current != nullptr ? m_current->replyType : kReplyStatus, std::to_string(value));
}

std::optional<int> DoroSocketServer::ReadMessage() {
    int type = 0;
    std::string payload;
    if (!m_channel->ReadData(m_channel->RequestSegment(), type, payload,
                             DoroShmServerChannel::kReplyTimeout) ||
        type != DoroSharedMem::kMessageStatus) {
        return std::nullopt;
    }
    return ParseStatus(payload);
}

bool DoroSocketServer::SendImage(const unsigned char* data, int length, bool overwrite) {
    for (int offset = 0; offset < length; offset += kImageChunkBytes) {
        const int piece = std::min(kImageChunkBytes, length - offset);
        ++m_repliesSent;
        const BinaryChunk chunk(data + offset, piece);
        if (m_channel->SendBinaryChunk(chunk, overwrite) != DoroSharedMem::kChunkDone) {
            return false;
        }
    }
    return true;
}

bool DoroSocketServer::SendLog(const std::string& path) {
    const std::string version = PeerVersion();
    std::ifstream file(path);
    const bool opened = file.is_open();
    std::string line;
    std::string encoded;
    while (opened && std::getline(file, line)) {
        // A client that connects (or says goodbye) meanwhile has left this
        // download: the lines would go to a client that is not asking.
        if (m_channel->HandshakeWaiting()) {
            m_logDownloadEnded = true;
            return opened;
        }
        SerializeData(line, encoded, Protocol::kPortableBinaryArchive, version,
                      Protocol::kServerSide);
        ++m_repliesSent;
        const auto result = m_channel->SendData(m_channel->ReplySegment(), kMessageLogLine, encoded,
                                                DoroShmServerChannel::kReplyTimeout, false);
        // A client that takes no line within the reply time-out is not
        // reading: waiting out every remaining line would hold the command
        // thread for the length of the log.
        if (result == DoroSharedMem::SendResult::Occupied) break;
    }
    ++m_repliesSent;
    m_channel->SendCommandData(std::string(kEndOfLog), kMessageLogLine, version,
                               Protocol::kServerSide);
    return opened;
}

void DoroSocketServer::SuccessSignal() {
    SendMessage(kStatusDone);
}

void DoroSocketServer::FailureSignal(int code) {
    SendMessage(code);
}

std::string DoroSocketServer::PeerVersion() const {
    std::lock_guard<std::mutex> lock(m_versionLock);
    return m_peerVersion;
}

void DoroSocketServer::SetPeerVersion(const std::string& version) {
    std::lock_guard<std::mutex> lock(m_versionLock);
    m_peerVersion = version;
}

void DoroSocketServer::RemovePendingDownloads() {
    for (const std::string& path : m_pendingDownloads) KOA::DeleteFile(path);
    m_pendingDownloads.clear();
}

}  // namespace Norvek
