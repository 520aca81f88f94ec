/*
 * Exercises a UDP socket over the loopback address, both as plain reads and writes and as framed
 * messages. A message travels as two datagrams: a 4-byte big-endian payload length, then a type
 * byte followed by the payload. Most framing tests send hand-made datagrams to a receiver and
 * check which messages come out, including lost, stray and ambiguous ones. A helper runs the
 * blocking receive on a second thread so that a stall fails the test instead of hanging it. The
 * last two tests count open descriptors around reconnects and failed connects.
 */
#include "connection/UdpSocket.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "connection/SocketTestSupport.h"

namespace {

using sockettest::LoopbackReceiver;
using sockettest::OpenDescriptorCount;
using sockettest::PayloadOf;
using sockettest::SendRawDatagram;

// Takes the bytes as a list because the datagrams contain zeros, at which a plain C string would
// end.
std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

// A socket whose destination is the receiver on the loopback address.
UdpSocket SenderTo(const LoopbackReceiver& receiver) {
    UdpSocket sender;
    // EXPECT is needed here: a fatal ASSERT returns without a value, which does not compile in a
    // function that returns a socket.
    EXPECT_TRUE(sender.Connect("127.0.0.1", receiver.port));
    return sender;
}

TEST(UdpSocketTest, WriteAndReadOverLoopbackAndAnswerTheSender) {
    LoopbackReceiver receiver;
    UdpSocket sender = SenderTo(receiver);
    EXPECT_EQ("127.0.0.1", sender.AddressText());

    EXPECT_EQ(5, sender.Write("hello", 5));
    ASSERT_TRUE(receiver.Readable());
    char buffer[5];
    EXPECT_EQ(5, receiver.socket.Read(buffer, 5));
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_EQ("127.0.0.1", receiver.socket.AddressText()) << "the sender replaces the address";

    // The receiver's Write now goes back to the sender's port.
    EXPECT_EQ(3, receiver.socket.Write("ack", 3));
    timeval wait{1, 0};
    ASSERT_TRUE(sender.WaitReadable(&wait));
    EXPECT_EQ(3, sender.Read(buffer, 3));
    EXPECT_EQ("ack", std::string(buffer, 3));
    sender.Close();
}

TEST(UdpSocketTest, ReadCountsOnlyDatagramsOfAtLeastTheAskedSize) {
    struct Row {
        std::string datagram;
        int result;
    };
    // Reading 4 bytes from a 6-byte datagram gives 4 and drops "ef". A 2-byte datagram gives 0,
    // not a partial count, and is used up as well.
    const Row rows[] = {{"abcdef", 4}, {"abcd", 4}, {"ab", 0}};
    LoopbackReceiver receiver;
    for (const Row& row : rows) {
        SendRawDatagram(receiver.port, row.datagram);
        ASSERT_TRUE(receiver.Readable());
        char buffer[4] = {};
        EXPECT_EQ(row.result, receiver.socket.Read(buffer, 4)) << row.datagram;
        if (row.result == 4) {
            EXPECT_EQ("abcd", std::string(buffer, 4));
        }
        EXPECT_FALSE(receiver.Readable(0)) << "one Read takes one datagram";
    }
}

TEST(UdpSocketTest, NothingIsSentOrReadWhenClosedOrEmpty) {
    LoopbackReceiver receiver;
    UdpSocket sender = SenderTo(receiver);
    // UDP can carry an empty datagram, so a zero count must be checked for sending nothing, not
    // just for returning 0.
    EXPECT_EQ(0, sender.Write("x", 0));
    // The short wait gives a datagram sent by mistake time to show up.
    EXPECT_FALSE(receiver.Readable(20));

    sender.Close();
    char buffer[1];
    EXPECT_EQ(0, sender.Write("x", 1));
    EXPECT_EQ(0, sender.Read(buffer, 1));
    EXPECT_EQ(nullptr, sender.ReceiveMessage());
    EXPECT_FALSE(sender.SendMessage(SocketMessage(0, 1, nullptr, false)));
}

TEST(UdpSocketTest, SendMessageIsALengthDatagramThenATypeAndPayloadDatagram) {
    LoopbackReceiver receiver;
    UdpSocket sender = SenderTo(receiver);
    uint8_t payload[] = {'a', 'b', 'c'};
    ASSERT_TRUE(sender.SendMessage(SocketMessage(3, 6, payload, false)));
    // The length counts the payload without the type byte: 3 is announced, yet the next datagram
    // has 4 bytes.
    EXPECT_EQ(Bytes({0, 0, 0, 3}), receiver.RawDatagram());
    EXPECT_EQ(Bytes({6, 'a', 'b', 'c'}), receiver.RawDatagram());

    ASSERT_TRUE(sender.SendMessage(SocketMessage(0, 8, nullptr, false)));
    EXPECT_EQ(Bytes({0, 0, 0, 0}), receiver.RawDatagram());
    // Without a payload the second datagram is still sent, holding just the type.
    EXPECT_EQ(Bytes({8}), receiver.RawDatagram());
    sender.Close();
}

TEST(UdpSocketTest, ReceiveMessageTakesEveryPayloadSizeIncludingThreeBytes) {
    LoopbackReceiver receiver;
    UdpSocket sender = SenderTo(receiver);
    // A 3-byte payload makes a 4-byte message datagram, the size of a
    // length datagram; the 3-byte rows in a row check that it is neither
    // skipped nor taken as the next message's length.
    const std::vector<int> lengths = {0, 3, 3, 1, 3, 4, 5, 60000, 3};
    // Sending and receiving alternate on one thread, so at most one message is queued at a time.
    // The largest, 60000 bytes plus the type, still fits into a single IPv4 UDP datagram.
    for (size_t i = 0; i < lengths.size(); ++i) {
        std::string payload(static_cast<size_t>(lengths[i]), '\0');
        // The start letter moves with the index, so neighbouring 3-byte payloads differ: message 1
        // is "bcd" and message 2 is "cde". A payload left over from the previous message would
        // therefore be noticed.
        for (size_t k = 0; k < payload.size(); ++k)
            payload[k] = static_cast<char>('a' + (k + i) % 26);
        // Types run from 1 to 9 and are never 0. A 4-byte body thus starts with a nonzero byte
        // and, read as a length, would announce over 16 million bytes, more than a datagram can
        // hold.
        ASSERT_TRUE(
            sender.SendMessage(SocketMessage(lengths[i], static_cast<uint8_t>(i + 1),
                                             reinterpret_cast<uint8_t*>(payload.data()), false)));
        ASSERT_TRUE(receiver.Readable());
        std::unique_ptr<SocketMessage> got = receiver.socket.ReceiveMessage();
        ASSERT_NE(nullptr, got) << "message " << i;
        EXPECT_EQ(lengths[i], got->length) << "message " << i;
        EXPECT_EQ(i + 1, got->type) << "message " << i;
        EXPECT_EQ(payload, PayloadOf(*got)) << "message " << i;
        // This holds for the empty message as well as for those with a payload.
        EXPECT_TRUE(got->ownsPayload);
    }
    EXPECT_FALSE(receiver.Readable(0));
    sender.Close();
}

TEST(UdpSocketTest, ReceiveMessageSkipsLengthDatagramsAndRefusesAnEmptyDatagram) {
    LoopbackReceiver receiver;
    // A message datagram without its length datagram is still a message.
    SendRawDatagram(receiver.port, Bytes({5, 'x', 'y'}));
    // The payload length comes from the datagram itself here: 3 bytes less the type byte gives 2.
    std::unique_ptr<SocketMessage> got = receiver.socket.ReceiveMessage();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(2, got->length);
    EXPECT_EQ(5, got->type);

    // Several length datagrams before a message are passed over.
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 9}));
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 1}));
    SendRawDatagram(receiver.port, Bytes({4, 'q'}));
    // The lengths 9 and 1 are both passed over, and the 2-byte datagram matches the later one: a
    // type and 1 byte of payload.
    got = receiver.socket.ReceiveMessage();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(1, got->length);
    EXPECT_EQ(4, got->type);
    EXPECT_EQ("q", PayloadOf(*got));

    // An empty datagram has no type byte: refused, and the socket goes on.
    SendRawDatagram(receiver.port, std::string());
    EXPECT_EQ(nullptr, receiver.socket.ReceiveMessage());
    EXPECT_TRUE(receiver.socket.IsOpen());
    // A complete message of length 0 follows, to show that the refused datagram left nothing
    // behind that disturbs the next receive. Its payload pointer is null.
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 0}));
    SendRawDatagram(receiver.port, Bytes({3}));
    got = receiver.socket.ReceiveMessage();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0, got->length);
    EXPECT_EQ(nullptr, got->payload);
    EXPECT_EQ(3, got->type);
}

// A 4-byte datagram after a length that announced 3 bytes is that body or,
// when the body was lost, the next message's length: it is a length only
// when the datagram after it has the size it announces.
TEST(UdpSocketTest, FourByteDatagramIsABodyOnlyWhenItCanBeOne) {
    struct Row {
        const char* what;
        std::vector<std::string> datagrams;
        std::vector<std::pair<int, std::string>> messages;  // type, payload
    };
    // In the first row 5 is followed by a 6-byte datagram, 1 + 5, so it is a length. In the third,
    // 7 would need 8 bytes but 4 follow, so it is a type-0 body. In the last, the second 3 is
    // followed by 4 bytes and would fit as a length too, yet it is expected to be the body.
    const Row rows[] = {
        {"lost 3-byte body, then a whole message",
         {Bytes({0, 0, 0, 3}), Bytes({0, 0, 0, 5}), Bytes({7, 'h', 'e', 'l', 'l', 'o'})},
         {{7, "hello"}}},
        {"type-0 body that reads like a length, nothing after it",
         {Bytes({0, 0, 0, 3}), Bytes({0, 0, 0, 7})},
         {{0, Bytes({0, 0, 7})}}},
        {"type-0 body, then a message of another size",
         {Bytes({0, 0, 0, 3}), Bytes({0, 0, 0, 7}), Bytes({0, 0, 0, 2}), Bytes({9, 'a', 'b'})},
         {{0, Bytes({0, 0, 7})}, {9, "ab"}}},
        {"a body announcing 3 is a body",
         {Bytes({0, 0, 0, 3}), Bytes({0, 0, 0, 3}), Bytes({0, 0, 0, 1}), Bytes({4, 'q'})},
         {{0, Bytes({0, 0, 3})}, {4, "q"}}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        LoopbackReceiver receiver;
        // All datagrams are queued before the first receive, because the meaning of a 4-byte one
        // depends on what comes after it.
        for (const std::string& datagram : row.datagrams) {
            SendRawDatagram(receiver.port, datagram);
        }
        for (const auto& expected : row.messages) {
            std::unique_ptr<SocketMessage> got = receiver.socket.ReceiveMessage();
            ASSERT_NE(nullptr, got);
            EXPECT_EQ(expected.first, got->type);
            EXPECT_EQ(expected.second, PayloadOf(*got));
        }
        // Checks that the datagrams looked at to settle a doubtful case were not left in the
        // queue.
        EXPECT_FALSE(receiver.Readable(0));
    }
}

// Runs a receive on its own thread; when it has not returned within
// `seconds`, a rescue datagram ends it and the receive counts as stalled.
bool ReturnsWithin(LoopbackReceiver& receiver, double seconds,
                   std::unique_ptr<SocketMessage>& result) {
    // Set after the result is stored, and atomic because the waiting thread polls it while the
    // reader runs.
    std::atomic<bool> done{false};
    std::thread reader([&] {
        result = receiver.socket.ReceiveMessage();
        done = true;
    });
    const auto end = std::chrono::steady_clock::now() +
                     std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                         std::chrono::duration<double>(seconds));
    while (!done && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Recorded before any rescue is sent, so a receive that a rescue datagram ended still counts
    // as stalled.
    const bool inTime = done;
    // The rescue is a 7-byte body of type 1, which cannot be mistaken for a 4-byte length. It is
    // repeated for up to about 2 s, until the reader reports that it is done.
    for (int i = 0; i < 100 && !done; ++i) {
        SendRawDatagram(receiver.port, Bytes({1, 'r', 'e', 's', 'c', 'u', 'e'}));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // The caller's result is written by the reader thread, so it may be read only after this join.
    reader.join();
    return inTime;
}

TEST(UdpSocketTest, LengthWithoutBodyEndsAThreadsReceiveAndPollNeverWaits) {
    LoopbackReceiver receiver;
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 5}));
    std::unique_ptr<SocketMessage> got;
    EXPECT_TRUE(ReturnsWithin(receiver, 5.0, got)) << "the body is awaited for a bounded time";
    // Returning in time is not enough: a length whose body never came must not produce a message.
    EXPECT_EQ(nullptr, got);

    // A poll returns at once while the body is missing, and takes the
    // message once it is complete.
    EXPECT_EQ(nullptr, receiver.socket.PollMessage());
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 2}));
    ASSERT_TRUE(receiver.Readable());
    // The length alone gives no message yet. The body arrives after this call, so the socket has
    // to keep its place in the message between polls.
    EXPECT_EQ(nullptr, receiver.socket.PollMessage());
    SendRawDatagram(receiver.port, Bytes({6, 'o', 'k'}));
    ASSERT_TRUE(receiver.Readable());
    got = receiver.socket.PollMessage();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(6, got->type);
    EXPECT_EQ("ok", PayloadOf(*got));

    // A type-0 3-byte message is decided once its wait has passed.
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 3}));
    SendRawDatagram(receiver.port, Bytes({0, 0, 0, 9}));
    got.reset();
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // One poll cannot settle this case, since it does not wait: the 4 bytes could still be the
    // length of a message to come. Polling repeats every 5 ms, for at most 5 s, until they are
    // accepted as a body.
    while (got == nullptr && std::chrono::steady_clock::now() < end) {
        got = receiver.socket.PollMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(0, got->type);
    EXPECT_EQ(Bytes({0, 0, 9}), PayloadOf(*got));
}

TEST(UdpSocketTest, ReopeningAndReconnectingCloseTheFormerDescriptor) {
    LoopbackReceiver receiver;
    UdpSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", receiver.port));
    // Counted while the socket already holds a descriptor, so replacing it must leave the number
    // unchanged. The 20 rounds reopen it 40 times, which makes even an occasional leak visible.
    const int baseline = OpenDescriptorCount();
    for (int i = 0; i < 20; ++i) {
        ASSERT_TRUE(socket.Connect("localhost", receiver.port));
        ASSERT_TRUE(socket.Open(0));
    }
    EXPECT_EQ(baseline, OpenDescriptorCount());
    socket.Close();
    // One less than the baseline, as the socket's own descriptor is now gone.
    EXPECT_EQ(baseline - 1, OpenDescriptorCount());
}

TEST(UdpSocketTest, FailedConnectKeepsTheSocketHeldBefore) {
    LoopbackReceiver receiver;
    UdpSocket socket;
    ASSERT_TRUE(socket.Connect("127.0.0.1", receiver.port));
    const int held = socket.Descriptor();
    const int baseline = OpenDescriptorCount();

    // An empty name fails to resolve without asking any name server.
    EXPECT_FALSE(socket.Connect("", receiver.port));
    EXPECT_FALSE(socket.Connect("127.0.0.1", -1));
    // 65536 is one more than the largest port; cut to 16 bits it would become 0.
    EXPECT_FALSE(socket.Connect("127.0.0.1", 65536));
    EXPECT_FALSE(socket.Open(70000));
    // The same number shows that the old descriptor was not replaced, and the unchanged count that
    // the failed attempts left none open.
    EXPECT_EQ(held, socket.Descriptor());
    EXPECT_EQ(baseline, OpenDescriptorCount());
    // The destination must survive too: the write still reaches the receiver set by the first
    // Connect.
    EXPECT_EQ(2, socket.Write("ok", 2));
    EXPECT_EQ("ok", receiver.RawDatagram());
    socket.Close();
}

}  // namespace
