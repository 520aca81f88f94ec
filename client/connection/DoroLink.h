#pragma once
// A network transport to one tracking unit: two TCP connections (commands
// out on port P, data in on port P+1) and two UDP sockets (datagrams in on
// port U, out to the unit's port U+1).
//
// A peer that goes away never ends the process: sends use MSG_NOSIGNAL, and
// a send that fails because the connection is broken closes the link (see
// below) in the calling thread. Init also makes sure that a stray SIGPIPE is
// harmless; no signal handler of this class takes a lock or touches a link.
//
// Locks: the operations on the datagram send socket (SendDatagram,
// PollReplyDatagram) take one process-wide guard mutex (a leaf lock: nothing
// else is locked while it is held), and neither of them waits while holding
// it. The TCP operations and ReceiveDatagram take no lock: the TCP sockets
// are used by one thread at a time, and so is the datagram receive socket.
// A broken command connection closes the TCP sockets at once; the datagram
// sockets are closed by their own operations, which see the broken flag.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "connection/SocketMessage.h"
#include "connection/TcpSocket.h"
#include "connection/UdpSocket.h"

class DoroLink {
public:
    // Results of Connect.
    enum ConnectError : int {
        kConnected = 0,
        kConnectionFailed = 1,  // command or data connection, or the first writes
        kNoVersionAnswer = 2,   // no 4-byte version within 2 s
        kDatagramSocketFailed = 3,
        kStartExchangeFailed = 5,
        kVersionZero = 6,
        kUnknownVersion = 7,
        kNoInterfaceOnSubnet = 8,
    };

    static constexpr int kDefaultVersion = 2;
    // Size of the block that introduces the client on the command connection.
    static constexpr int kHelloSize = 56;
    static constexpr int kHelloAddressSize = 32;

    DoroLink();
    // Closes every socket that is open.
    ~DoroLink();

    DoroLink(const DoroLink&) = delete;
    DoroLink& operator=(const DoroLink&) = delete;

    // Back to the unconnected state (sockets closed, U = -1, no local
    // address, version 2), and a SIGPIPE that would end the process is made
    // harmless.
    void Init();

    // The connection sequence towards `host` (dotted IPv4 address) with the
    // command port P, the data port P+1 and the datagram ports U and U+1.
    // `error` gets one of ConnectError. A failed connect leaves every socket
    // of the link closed.
    bool Connect(const std::string& host, int commandPort, int datagramPort,
                 const std::atomic<bool>* cancel, int& error);

    // Closes each socket that is open; always true.
    bool CloseAll();

    // The 4 bytes of `value` in this host's byte order on the command socket.
    bool SendInt(int32_t value);
    // 4 bytes from the data socket, in this host's byte order.
    bool ReceiveInt(int32_t& value);
    // A framed message on the command socket; false when it is closed.
    bool SendCommand(const SocketMessage& message);
    // A framed message from the data socket, trying up to `attempts` times;
    // null when that socket is closed or nothing comes.
    std::unique_ptr<SocketMessage> ReceiveReply(int attempts);

    // Read and drop whatever arrives within 0.1 s on the data socket, or on
    // the datagram receive socket.
    void FlushStream();
    void FlushDatagrams();

    // One framed message from the datagram receive socket; blocks until a
    // first datagram comes, then waits for a message's body for a bounded
    // time only (UdpSocket::kBodyWait). When the receive fails, what is
    // queued is dropped.
    std::unique_ptr<SocketMessage> ReceiveDatagram();
    // A framed message that has come in on the datagram send socket (an
    // answer to SendDatagram), or null at once when none is waiting.
    std::unique_ptr<SocketMessage> PollReplyDatagram();
    // A framed message on the datagram send socket: two datagrams to U+1.
    bool SendDatagram(const SocketMessage& message);

    bool IsConnected() const { return m_commandSocket.IsOpen(); }
    int Version() const { return m_version; }
    int DatagramPort() const { return m_datagramPort; }
    const std::string& LocalAddress() const { return m_localAddress; }
    // Version 1 peers send their frames in the portable binary archive,
    // version 2 peers in the text archive.
    bool UsesTextArchive() const { return m_version == 2; }

private:
    // After a failed send on the command socket: a broken connection closes
    // the whole link, as the peer is gone.
    void CloseIfBroken();
    // Under the guard: closes the datagram send socket of a broken link;
    // true when the link is broken.
    bool CloseSendSocketIfBroken();
    // Steps of Connect; each returns kConnected or its error.
    int OpenConnections(const std::string& host, int commandPort, int datagramPort,
                        const std::atomic<bool>* cancel);
    int ReadVersion();
    int OpenDatagramSockets(const std::string& host, int datagramPort);
    int StartExchange();

    TcpSocket m_dataSocket;
    TcpSocket m_commandSocket;
    UdpSocket m_datagramReceive;
    UdpSocket m_datagramSend;
    int m_datagramPort = -1;
    std::string m_localAddress;
    int m_version = kDefaultVersion;
    // Set when the command connection broke (the peer is gone).
    std::atomic<bool> m_broken{false};
};
