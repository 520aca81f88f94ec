/*
 * Exercises MulticastSocket over loopback: the options set by Open, the way out to the group
 * address, the way back for answers, and what stays open after a refused or repeated Open. A
 * LoopbackReceiver on a free port plays the group member, so a written datagram can be read raw
 * and then answered. Options are read back from the kernel through the descriptor, not from the
 * object.
 */
#include "connection/MulticastSocket.h"

#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include "connection/SocketTestSupport.h"

// These tests never send to a real multicast group: the "group" is the
// loopback address, which a multicast socket sends to like any other.

namespace {

using sockettest::LoopbackReceiver;
using sockettest::OpenDescriptorCount;
using sockettest::PayloadOf;

// The value is read as a single byte, so the result lies in 0..255. A failed getsockopt is
// recorded as a test failure and gives 0.
int ByteOption(int descriptor, int option) {
    unsigned char value = 0;
    socklen_t size = sizeof(value);
    EXPECT_EQ(0, getsockopt(descriptor, IPPROTO_IP, option, &value, &size));
    return value;
}

TEST(MulticastSocketTest, OpenSetsTimeToLiveFromItsLowByteAndLoopback) {
    struct Row {
        int timeToLive;
        int expected;
    };
    // 257 is 0x101, so its low byte asks for a time to live of 1.
    for (const Row& row : {Row{1, 1}, Row{32, 32}, Row{257, 1}}) {
        MulticastSocket socket;
        ASSERT_TRUE(socket.Open("127.0.0.1", 5000, row.timeToLive));
        EXPECT_EQ(row.expected, ByteOption(socket.Descriptor(), IP_MULTICAST_TTL));
        EXPECT_EQ(1, ByteOption(socket.Descriptor(), IP_MULTICAST_LOOP));
        socket.Close();
    }
}

TEST(MulticastSocketTest, WritesReachTheGroupAddressAndAnswersComeBack) {
    LoopbackReceiver receiver;
    MulticastSocket socket;
    ASSERT_TRUE(socket.Open("127.0.0.1", receiver.port, 1));
    EXPECT_EQ(4, socket.Write("DTRK", 4));
    EXPECT_EQ("DTRK", receiver.RawDatagram());
    EXPECT_EQ(0, socket.Write("x", 0));

    // A framed message answered by the receiver comes back through the
    // base ReceiveMessage: two Reads over the two datagrams.
    ASSERT_EQ(1, socket.Write("?", 1));
    ASSERT_TRUE(receiver.Readable());
    char question;
    // The receiver was never told the client's address, so it has to take the question before it
    // can answer.
    ASSERT_EQ(1, receiver.socket.Read(&question, 1));
    uint8_t payload[] = {'o', 'k', '!'};
    ASSERT_TRUE(receiver.socket.SendMessage(SocketMessage(3, 11, payload, false)));
    timeval wait{1, 0};
    ASSERT_TRUE(socket.WaitReadable(&wait));
    std::unique_ptr<SocketMessage> got = socket.ReceiveMessage();
    ASSERT_NE(nullptr, got);
    EXPECT_EQ(11, got->type);
    EXPECT_EQ("ok!", PayloadOf(*got));
    socket.Close();
    EXPECT_EQ(0, socket.Write("x", 1));
}

TEST(MulticastSocketTest, BadGroupTextMakesNoSocketAndReopeningClosesTheFormerOne) {
    MulticastSocket socket;
    EXPECT_FALSE(socket.Open("not.an.address", 5000, 1));
    EXPECT_FALSE(socket.Open("", 5000, 1));
    EXPECT_FALSE(socket.Open("127.0.0.1", 70000, 1));
    EXPECT_FALSE(socket.IsOpen());

    ASSERT_TRUE(socket.Open("127.0.0.1", 5000, 1));
    // Counted with one socket already held: a reopening that kept the former descriptor would add
    // one each round, ten in all.
    const int baseline = OpenDescriptorCount();
    for (int i = 0; i < 10; ++i) {
        ASSERT_TRUE(socket.Open("127.0.0.1", 5000 + i, 1));
    }
    EXPECT_FALSE(socket.Open("300.1.1.1", 5000, 1));
    EXPECT_TRUE(socket.IsOpen()) << "a refused group keeps the socket held before";
    EXPECT_EQ(baseline, OpenDescriptorCount());
    socket.Close();
}

TEST(MulticastSocketTest, JoiningAnAddressThatIsNoGroupFails) {
    MulticastSocket socket;
    // Called without Open, so Join has to make the socket itself before the membership is refused.
    EXPECT_FALSE(socket.Join("127.0.0.1", 0));
    EXPECT_TRUE(socket.IsOpen()) << "the made socket stays for its owner to close";
    socket.Close();
}

}  // namespace
