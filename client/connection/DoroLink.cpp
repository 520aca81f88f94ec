#include "connection/DoroLink.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>

#include <sys/socket.h>

#include "connection/NetworkInterfaceList.h"
#include "connection/SocketIo.h"

namespace {

constexpr int kFlushBlock = 4096;
constexpr auto kFlushTime = std::chrono::milliseconds(100);
constexpr long kDrainWaitMicros = 10;

using Clock = std::chrono::steady_clock;

// Serialises the operations on the datagram send sockets of all links
// (sending, and polling for the unit's answers). Held only for calls that
// do not wait. A leaf lock.
std::mutex& GuardMutex() {
    static std::mutex guard;
    return guard;
}

// Does nothing: a broken connection is noticed through the failed send
// itself (every send of the link uses MSG_NOSIGNAL). The handler only keeps
// a SIGPIPE from elsewhere from ending the process; unlike ignoring the
// signal, it is reset for programs that this process starts.
void IgnoreBrokenPipe(int) {}

void MakeBrokenPipeHarmless() {
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current {};
        if (sigaction(SIGPIPE, nullptr, &current) != 0) {
            return;
        }
        // A handler or ignore set by the application stays as it is.
        if ((current.sa_flags & SA_SIGINFO) != 0 || current.sa_handler != SIG_DFL) {
            return;
        }
        struct sigaction harmless {};
        harmless.sa_handler = IgnoreBrokenPipe;
        sigemptyset(&harmless.sa_mask);
        harmless.sa_flags = SA_RESTART;
        sigaction(SIGPIPE, &harmless, nullptr);
    });
}

timeval TimeLeft(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) {
        return timeval{0, 0};
    }
    return timeval{static_cast<time_t>(left.count() / 1000000),
                   static_cast<suseconds_t>(left.count() % 1000000)};
}

// Reads and drops blocks while the socket becomes readable before the
// deadline; stops early when the peer has closed or the read fails.
void DropUntil(const SocketBase& socket, Clock::time_point deadline) {
    char block[kFlushBlock];
    for (;;) {
        const timeval left = TimeLeft(deadline);
        if ((left.tv_sec == 0 && left.tv_usec == 0) || !socket.WaitReadable(&left)) {
            return;
        }
        if (recv(socket.Descriptor(), block, sizeof(block), 0) <= 0) {
            return;
        }
    }
}

}  // namespace

DoroLink::DoroLink() {
    Init();
}

DoroLink::~DoroLink() {
    CloseAll();
}

void DoroLink::Init() {
    CloseAll();
    m_broken = false;
    m_datagramPort = -1;
    m_localAddress.clear();
    m_version = kDefaultVersion;
    MakeBrokenPipeHarmless();
}

bool DoroLink::Connect(const std::string& host, int commandPort, int datagramPort,
                       const std::atomic<bool>* cancel, int& error) {
    NetworkInterfaceList& interfaces = NetworkInterfaceList::Instance();
    interfaces.Invalidate();
    const NetworkInterfaceInfo local = interfaces.FindInterfaceForAddress(host);
    if (local.address.empty()) {
        error = kNoInterfaceOnSubnet;
        return false;
    }
    m_localAddress = local.address;
    m_broken = false;
    error = OpenConnections(host, commandPort, datagramPort, cancel);
    if (error == kConnected) {
        error = ReadVersion();
    }
    if (error == kConnected) {
        error = OpenDatagramSockets(host, datagramPort);
    }
    if (error == kConnected) {
        error = StartExchange();
    }
    if (error != kConnected) {
        // Nothing half-made stays open behind a failed connect.
        CloseAll();
        return false;
    }
    return true;
}

int DoroLink::OpenConnections(const std::string& host, int commandPort, int datagramPort,
                              const std::atomic<bool>* cancel) {
    if (!m_commandSocket.Connect(host, commandPort, cancel)) {
        return kConnectionFailed;
    }
    uint8_t hello[kHelloSize] = {};
    std::strncpy(reinterpret_cast<char*>(hello), m_localAddress.c_str(), kHelloAddressSize - 1);
    uint8_t port[4];
    PutBigEndian32(static_cast<uint32_t>(datagramPort), port);
    if (m_commandSocket.Write(hello, kHelloSize) != kHelloSize ||
        m_commandSocket.Write(port, sizeof(port)) != static_cast<int>(sizeof(port))) {
        return kConnectionFailed;
    }
    if (commandPort >= 65535 || !m_dataSocket.Connect(host, commandPort + 1, cancel)) {
        return kConnectionFailed;
    }
    return kConnected;
}

int DoroLink::ReadVersion() {
    uint8_t answer[4];
    if (m_dataSocket.Read(answer, sizeof(answer)) != static_cast<int>(sizeof(answer))) {
        return kNoVersionAnswer;
    }
    const uint32_t version = GetBigEndian32(answer);
    if (version == 0) {
        return kVersionZero;
    }
    if (version != 1 && version != 2) {
        return kUnknownVersion;
    }
    m_version = static_cast<int>(version);
    return kConnected;
}

int DoroLink::OpenDatagramSockets(const std::string& host, int datagramPort) {
    m_datagramPort = datagramPort;
    if (datagramPort < 0 || datagramPort >= 65535 || !m_datagramReceive.Open(datagramPort) ||
        !m_datagramSend.Connect(host, datagramPort + 1)) {
        return kDatagramSocketFailed;
    }
    return kConnected;
}

int DoroLink::StartExchange() {
    int32_t answer = 0;
    if (!SendInt(1) || !ReceiveInt(answer)) {
        return kStartExchangeFailed;
    }
    return kConnected;
}

bool DoroLink::CloseAll() {
    m_dataSocket.Close();
    m_commandSocket.Close();
    m_datagramReceive.Close();
    m_datagramSend.Close();
    return true;
}

void DoroLink::CloseIfBroken() {
    const int cause = m_commandSocket.LastError();
    if (cause != EPIPE && cause != ECONNRESET) {
        return;
    }
    // The TCP sockets belong to the thread that drives them; the datagram
    // sockets are closed by their own operations once they see the flag,
    // so no lock is needed here.
    m_dataSocket.Close();
    m_commandSocket.Close();
    m_broken = true;
}

bool DoroLink::SendInt(int32_t value) {
    uint8_t bytes[4];
    std::memcpy(bytes, &value, sizeof(bytes));
    if (m_commandSocket.Write(bytes, sizeof(bytes)) != static_cast<int>(sizeof(bytes))) {
        CloseIfBroken();
        return false;
    }
    return true;
}

bool DoroLink::ReceiveInt(int32_t& value) {
    uint8_t bytes[4];
    if (m_dataSocket.Read(bytes, sizeof(bytes)) != static_cast<int>(sizeof(bytes))) {
        return false;
    }
    std::memcpy(&value, bytes, sizeof(bytes));
    return true;
}

bool DoroLink::SendCommand(const SocketMessage& message) {
    if (!m_commandSocket.IsOpen()) {
        return false;
    }
    if (!m_commandSocket.SendMessage(message)) {
        CloseIfBroken();
        return false;
    }
    return true;
}

std::unique_ptr<SocketMessage> DoroLink::ReceiveReply(int attempts) {
    for (int attempt = 0; attempt < attempts && m_dataSocket.IsOpen(); ++attempt) {
        std::unique_ptr<SocketMessage> reply = m_dataSocket.ReceiveMessage();
        if (reply != nullptr) {
            return reply;
        }
    }
    return nullptr;
}

void DoroLink::FlushStream() {
    DropUntil(m_dataSocket, Clock::now() + kFlushTime);
}

void DoroLink::FlushDatagrams() {
    DropUntil(m_datagramReceive, Clock::now() + kFlushTime);
}

std::unique_ptr<SocketMessage> DoroLink::ReceiveDatagram() {
    // The receive socket is this link's own and read by one thread: no lock.
    if (m_broken) {
        m_datagramReceive.Close();
        return nullptr;
    }
    std::unique_ptr<SocketMessage> message = m_datagramReceive.ReceiveMessage();
    if (message == nullptr) {
        // Drop what is queued, so the next receive starts on a fresh message.
        char block[kFlushBlock];
        const timeval wait{0, kDrainWaitMicros};
        while (m_datagramReceive.WaitReadable(&wait) &&
               recv(m_datagramReceive.Descriptor(), block, sizeof(block), 0) >= 0) {
        }
    }
    return message;
}

std::unique_ptr<SocketMessage> DoroLink::PollReplyDatagram() {
    std::lock_guard<std::mutex> lock(GuardMutex());
    if (CloseSendSocketIfBroken()) {
        return nullptr;
    }
    return m_datagramSend.PollMessage();
}

bool DoroLink::SendDatagram(const SocketMessage& message) {
    std::lock_guard<std::mutex> lock(GuardMutex());
    if (CloseSendSocketIfBroken()) {
        return false;
    }
    return m_datagramSend.SendMessage(message);
}

bool DoroLink::CloseSendSocketIfBroken() {
    if (!m_broken) {
        return false;
    }
    m_datagramSend.Close();
    return true;
}
