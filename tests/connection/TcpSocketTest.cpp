#include "connection/TcpSocket.h"

#include <cerrno>
#include <chrono>
#include <csignal>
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
