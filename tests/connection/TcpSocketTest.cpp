#include "connection/TcpSocket.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "connection/TcpTestSupport.h"

namespace {

using namespace tcptest;

// A connected pair: the socket under test and the raw peer end.
struct Connected {
    int listener = BindLoopback(SOCK_STREAM, 0);
    TcpSocket socket;
    int peer = -1;

    Connected() {
        EXPECT_TRUE(socket.Connect("127.0.0.1", PortOf(listener), nullptr));
        peer = AcceptWithin(listener, 2000);
        EXPECT_GE(peer, 0);
    }
    ~Connected() {
        socket.Close();
        if (peer >= 0) {
            close(peer);
        }
        close(listener);
    }
};

TEST(TcpSocketTest, WritesAndReadsExactCountsAcrossPartialSends) {
    Connected link;
    EXPECT_EQ(5, link.socket.Write("hello", 5));
    EXPECT_EQ("hello", ReceiveBytes(link.peer, 5));

    std::thread sender([&link] {
        SendBytes(link.peer, "ab");
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        SendBytes(link.peer, "cd");
    });
    char buffer[4] = {};
    EXPECT_EQ(4, link.socket.Read(buffer, 4));
    sender.join();
    EXPECT_EQ("abcd", std::string(buffer, 4));
    EXPECT_EQ(0, link.socket.Write("x", 0));
}

TEST(TcpSocketTest, ReadFailsWhenThePeerClosesOrStallsMidway) {
    {
        Connected link;
        SendBytes(link.peer, "ab");
        close(link.peer);
        link.peer = -1;
        char buffer[4];
        EXPECT_EQ(0, link.socket.Read(buffer, 4));
    }
    {
        // Half a value, then silence: the read gives up instead of hanging.
        Connected link;
        SendBytes(link.peer, "ab");
        const auto start = std::chrono::steady_clock::now();
        char buffer[4];
        EXPECT_EQ(0, link.socket.Read(buffer, 4));
        EXPECT_EQ(ETIMEDOUT, link.socket.LastError());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    }
}

// Resident memory of this process in bytes.
long ResidentBytes() {
    long pages = 0;
    long resident = 0;
    FILE* statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) {
        return -1;
    }
    if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) {
        resident = -1;
    }
    std::fclose(statm);
    return resident * sysconf(_SC_PAGESIZE);
}

// A peer that sends one byte every `pause` until told to stop.
class Trickle {
public:
    Trickle(int descriptor, std::chrono::milliseconds pause)
        : m_thread([this, descriptor, pause] {
              while (!m_stop) {
                  SendBytes(descriptor, "x");
                  std::this_thread::sleep_for(pause);
              }
          }) {}
    ~Trickle() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

// A peer that sends a byte now and then cannot keep a read going: one read,
// and one message, each have a single deadline.
TEST(TcpSocketTest, TricklingPeerThreadCannotKeepAReadGoing) {
    using std::chrono::milliseconds;
    {
        Connected link;
        Trickle trickle(link.peer, milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        char buffer[64];
        EXPECT_EQ(0, link.socket.Read(buffer, sizeof(buffer)));
        EXPECT_EQ(ETIMEDOUT, link.socket.LastError());
        // 2 s for the whole read, with room for a busy machine; a fresh wait
        // per byte would take 64 * 0.3 s.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    }
    {
        Connected link;
        link.socket.SetMessageReadLimit(milliseconds(1000));
        SendBytes(link.peer, BigEndian(200));
        Trickle trickle(link.peer, milliseconds(300));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(nullptr, link.socket.ReceiveMessage());
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    }
}

// A length of almost 64 MiB with only a few bytes behind it: the buffer
// follows what has arrived instead of the announced length.
TEST(TcpSocketTest, MessageBufferGrowsWithTheBytesAPeerThreadSends) {
    Connected link;
    link.socket.SetMessageReadLimit(std::chrono::milliseconds(3000));
    const long before = ResidentBytes();
    long during = -1;
    std::thread peer([&] {
        SendBytes(link.peer, BigEndian(0x03FFFFFF) + std::string("\x05") + "abc");
        // While the reader waits for the rest, its buffer is in memory.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        during = ResidentBytes();
        close(link.peer);
        link.peer = -1;
    });
    EXPECT_EQ(nullptr, link.socket.ReceiveMessage());
    peer.join();
    ASSERT_GT(before, 0);
    EXPECT_LT(during - before, 16L * 1024 * 1024);

    // A whole message still arrives in one piece, larger than the first step.
    Connected second;
    const std::string payload(300000, 'p');
    std::thread sender([&] { SendBytes(second.peer, Framed(9, payload)); });
    std::unique_ptr<SocketMessage> message = second.socket.ReceiveMessage();
    sender.join();
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(9, message->type);
    ASSERT_EQ(static_cast<int32_t>(payload.size()), message->length);
    EXPECT_EQ(payload, std::string(reinterpret_cast<char*>(message->payload), payload.size()));
}

TEST(TcpSocketTest, WriteToAVanishedPeerFailsWithoutSigpipe) {
    // With the default action a SIGPIPE would end this test program.
    struct sigaction previous {};
    struct sigaction fatal {};
    fatal.sa_handler = SIG_DFL;
    sigemptyset(&fatal.sa_mask);
    ASSERT_EQ(0, sigaction(SIGPIPE, &fatal, &previous));

    Connected link;
    close(link.peer);
    link.peer = -1;
    int result = 1;
    for (int attempt = 0; attempt < 100 && result != 0; ++attempt) {
        result = link.socket.Write("data", 4);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sigaction(SIGPIPE, &previous, nullptr);
    EXPECT_EQ(0, result);
    EXPECT_TRUE(link.socket.LastError() == EPIPE || link.socket.LastError() == ECONNRESET)
        << link.socket.LastError();
    EXPECT_TRUE(link.socket.IsOpen());
}

TEST(TcpSocketTest, ConnectFailures) {
    TcpSocket socket;
    EXPECT_FALSE(socket.Connect("no-such-host.invalid", 80, nullptr));
    EXPECT_FALSE(socket.Connect("127.0.0.1", 0, nullptr));
    EXPECT_FALSE(socket.Connect("127.0.0.1", 70000, nullptr));
    // Nothing listens: every attempt is refused, or just one when cancelled.
    std::atomic<bool> cancel{true};
    EXPECT_FALSE(socket.Connect("127.0.0.1", FreeTcpPort(), &cancel));
    EXPECT_FALSE(socket.Connect("127.0.0.1", FreeTcpPort(), nullptr));
    EXPECT_FALSE(socket.IsOpen());
    char buffer[1];
    EXPECT_EQ(0, socket.Read(buffer, 1));
    EXPECT_EQ(0, socket.Write("x", 1));
}

TEST(TcpSocketTest, ListenAndAcceptWithTimeOut) {
    TcpSocket listener;
    ASSERT_TRUE(listener.Listen(0));
    const int port = PortOf(listener.Descriptor());
    TcpSocket server;
    const timeval shortWait{0, 50000};
    EXPECT_FALSE(server.Accept(listener, &shortWait));

    TcpSocket client;
    ASSERT_TRUE(client.Connect("127.0.0.1", port, nullptr));
    const timeval wait{2, 0};
    ASSERT_TRUE(server.Accept(listener, &wait));
    uint8_t payload[] = {1, 2, 3};
    ASSERT_TRUE(client.SendMessage(SocketMessage(3, 7, payload, false)));
    std::unique_ptr<SocketMessage> message = server.ReceiveMessage();
    ASSERT_NE(nullptr, message);
    EXPECT_EQ(7, message->type);
    ASSERT_EQ(3, message->length);
    EXPECT_EQ(3, message->payload[2]);
    client.Close();
    server.Close();
    listener.Close();
}

}  // namespace
