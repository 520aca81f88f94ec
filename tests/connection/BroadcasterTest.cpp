/*
 * Checks the broadcaster's packets byte by byte and its bursts over a real loopback socket. A
 * receiver binds a free port first, and its number is handed to the broadcaster, so datagrams wait
 * in the receiver's queue until a test reads them. Sent and expected packets are compared as hex
 * text. Bursts are driven either directly, between Init and Shutdown, or by the broadcaster's own
 * thread, which is stopped and then joined before its final state is checked.
 */
#include "connection/Broadcaster.h"

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "connection/SocketTestSupport.h"

// The broadcaster sends to 127.0.0.1 on a free port here: the receiver is
// bound to that address and port, which the kernel prefers over the
// broadcaster's own socket bound to every address on the same port.

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
    std::string text;
    // Room for a space, two hex digits and the terminating zero.
    char part[4];
    for (size_t index = 0; index < size; ++index) {
        std::snprintf(part, sizeof(part), index == 0 ? "%02X" : " %02X", bytes[index]);
        text += part;
    }
    return text;
}

// A UDP socket on 127.0.0.1 and a free port, shared with the broadcaster.
class PacketReceiver {
public:
    PacketReceiver() {
        m_descriptor = socket(AF_INET, SOCK_DGRAM, 0);
        const int on = 1;
        // The option has to be set before bind, so that the broadcaster can bind the same port as
        // well.
        setsockopt(m_descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(0, bind(m_descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)));
        // The address was zeroed, so bind was asked for port 0 and the kernel chose a free one; it
        // can only be read back afterwards.
        port = sockettest::BoundPort(m_descriptor);
    }
    ~PacketReceiver() { close(m_descriptor); }

    // The next datagram as hex bytes; empty when none comes within `millis`.
    std::string Next(int millis = 1000) {
        pollfd entry{m_descriptor, POLLIN, 0};
        if (poll(&entry, 1, millis) <= 0) {
            return std::string();
        }
        // Larger than the 12-byte packet, so surplus bytes would appear in the text and fail the
        // comparison.
        uint8_t buffer[64];
        const ssize_t size = recv(m_descriptor, buffer, sizeof(buffer), 0);
        return size > 0 ? Hex(buffer, static_cast<size_t>(size)) : std::string();
    }

    int port = 0;

private:
    int m_descriptor = -1;
};

std::string PacketText(uint32_t sequence) {
    const Broadcaster::Packet packet = Broadcaster::MakePacket(sequence);
    return Hex(packet.data(), packet.size());
}

TEST(BroadcasterTest, PacketIsMarkerZerosAndBigEndianSequence) {
    struct Row {
        uint32_t sequence;
        const char* bytes;
    };
    // The values 255 to 257 cross the first byte boundary, 257 being 1 * 256 + 1, and 0x12345678
    // has four different bytes, so a swapped order would show.
    const Row rows[] = {
        {0, "52 65 52 65 00 00 00 00 00 00 00 00"},
        {255, "52 65 52 65 00 00 00 00 00 00 00 FF"},
        {256, "52 65 52 65 00 00 00 00 00 00 01 00"},
        {257, "52 65 52 65 00 00 00 00 00 00 01 01"},
        {0x12345678, "52 65 52 65 00 00 00 00 12 34 56 78"},
        {0xFFFFFFFF, "52 65 52 65 00 00 00 00 FF FF FF FF"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.bytes, PacketText(row.sequence)) << row.sequence;
    }
}

TEST(BroadcasterTest, BurstsNumberPacketsOnAndAFailedBurstKeepsTheNumber) {
    PacketReceiver receiver;
    Broadcaster broadcaster("127.0.0.1", "unit test", 3, 0, 0, receiver.port);
    // Not opened yet: the first write fails and nothing is counted.
    EXPECT_FALSE(broadcaster.SendBurst());
    broadcaster.Init();
    ASSERT_TRUE(broadcaster.SendBurst());
    ASSERT_TRUE(broadcaster.SendBurst());
    // Two bursts of three packets carry numbers 0 to 5. Starting at 0 shows that the burst that
    // failed before Init used up no number.
    for (uint32_t sequence = 0; sequence < 6; ++sequence) {
        EXPECT_EQ(PacketText(sequence), receiver.Next()) << sequence;
    }
    broadcaster.Shutdown();
    EXPECT_FALSE(broadcaster.SendBurst());
}

TEST(BroadcasterTest, EmptyBurstSendsNothingAndSucceeds) {
    PacketReceiver receiver;
    Broadcaster broadcaster("127.0.0.1", "unit test", 0, 0, 0, receiver.port);
    // With no packet to write, a burst succeeds even before the socket is open, unlike the
    // non-empty burst in the previous test.
    EXPECT_TRUE(broadcaster.SendBurst());
    broadcaster.Init();
    EXPECT_TRUE(broadcaster.SendBurst());
    // Silence is the expected result, so the full wait is spent each run; it is shorter than the
    // default for that reason.
    EXPECT_EQ("", receiver.Next(100));
    broadcaster.Shutdown();
}

TEST(BroadcasterTest, ThreadSendsConsecutiveBurstsUntilStopped) {
    PacketReceiver receiver;
    Broadcaster broadcaster("127.0.0.1", "unit test", 2, 100, 1000, receiver.port);
    // No Init call is needed here: the thread opens the socket itself. Six packets at two per
    // burst show the numbering running on across three bursts.
    broadcaster.StartThread();
    for (uint32_t sequence = 0; sequence < 6; ++sequence) {
        EXPECT_EQ(PacketText(sequence), receiver.Next()) << sequence;
    }
    broadcaster.StopThread();
    broadcaster.Join();
    EXPECT_FALSE(broadcaster.SendFailed());
    // Shutdown closed the socket.
    EXPECT_FALSE(broadcaster.SendBurst());
}

TEST(BroadcasterTest, ThreadReportsFailedBurstsForAnAddressThatDoesNotOpen) {
    Broadcaster broadcaster("not an address", "unit test", 1, 0, 1000, 0);
    broadcaster.StartThread();
    // The failure happens on the other thread, so the test polls for it. The deadline only bounds
    // a run that would otherwise hang; normally the loop ends at the first failed burst.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!broadcaster.SendFailed() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    broadcaster.StopThread();
    broadcaster.Join();
    // Checked after Join, so the failure must still be reported once the thread has ended.
    EXPECT_TRUE(broadcaster.SendFailed());
}

}  // namespace
