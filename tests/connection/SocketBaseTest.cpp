/*
 * Pins down the message framing and the waiting done by SocketBase, apart from any real network
 * class. RecordingSocket shows how SendMessage cuts a message into writes; StreamSocket, joined in
 * a StreamPair, carries real bytes so that ReceiveMessage can meet whole, damaged and cut-off
 * input. WaitReadable is tried on data, end of stream, closed sockets, high descriptors and
 * interrupted waits. SocketBase does the framing through the virtual Read and Write, so the two
 * small subclasses here decide what it sees.
 */
#include "connection/SocketBase.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "connection/SocketTestSupport.h"

namespace {

// A stream socket over one end of a socket pair, with the exact-count Read
// and the complete Write a stream socket of the client has.
class StreamSocket : public SocketBase {
public:
    explicit StreamSocket(int descriptor) { m_descriptor = descriptor; }

    // A stream may hand over fewer bytes than asked, so the loop goes on until the count is
    // complete. End of stream or an error gives 0 even when part was already read; those bytes are
    // consumed and not reported.
    int Read(void* buffer, int count) override {
        auto* next = static_cast<char*>(buffer);
        int left = count;
        while (left > 0) {
            const ssize_t got = recv(m_descriptor, next, static_cast<size_t>(left), 0);
            if (got <= 0) {
                return 0;
            }
            next += got;
            left -= static_cast<int>(got);
        }
        return count;
    }

    int Write(const void* bytes, int count) override {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE
        // would end the test process. A partial send counts as a failure and returns 0.
        const ssize_t sent = send(m_descriptor, bytes, static_cast<size_t>(count), MSG_NOSIGNAL);
        return sent == count ? count : 0;
    }
};

// Records every Write as one string, to show how a message is cut into
// writes.
class RecordingSocket : public SocketBase {
public:
    RecordingSocket() { m_descriptor = 1000000; }  // never used as a descriptor
    // Puts back the value of a closed socket before the base destructor runs, so the made-up
    // descriptor is gone by then.
    ~RecordingSocket() override { m_descriptor = -1; }

    int Read(void*, int) override { return 0; }
    int Write(const void* bytes, int count) override {
        // The bytes are recorded before the result is chosen, so a failing write is still counted.
        writes.emplace_back(static_cast<const char*>(bytes), static_cast<size_t>(count));
        return failWrites ? 0 : count;
    }

    std::vector<std::string> writes;
    bool failWrites = false;
};

// The two connected ends of a stream socket pair.
struct StreamPair {
    StreamPair() {
        int ends[2];
        EXPECT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, ends));
        near = std::make_unique<StreamSocket>(ends[0]);
        far = std::make_unique<StreamSocket>(ends[1]);
    }
    // A test may have closed an end already; a second Close only returns -1.
    ~StreamPair() {
        near->Close();
        far->Close();
    }
    std::unique_ptr<StreamSocket> near;
    std::unique_ptr<StreamSocket> far;
};

timeval Millis(long millis) {
    // The remainder goes into microseconds: 1500 ms becomes 1 s and 500000 us.
    return timeval{millis / 1000, (millis % 1000) * 1000};
}

std::string Bytes(std::initializer_list<int> values) {
    std::string out;
    // Bytes are appended one by one, so zeros stay part of the string instead of ending it.
    for (int v : values) out.push_back(static_cast<char>(v));
    return out;
}

TEST(SocketBaseTest, SendMessageWritesLengthThenTypeAndPayload) {
    uint8_t three[] = {0xAA, 0xBB, 0xCC};
    std::vector<uint8_t> big(300, 0x5A);
    struct Row {
        SocketMessage message;
        std::string lengthWrite;
        std::string bodyWrite;
    };
    // The length is four bytes, highest first, and counts the payload without the type byte: 300
    // is 0x012C, giving 0, 0, 1, 0x2C, while the second write holds 301 bytes.
    Row rows[3] = {
        {{0, 7, nullptr, false}, Bytes({0, 0, 0, 0}), Bytes({7})},
        {{3, 2, three, false}, Bytes({0, 0, 0, 3}), Bytes({2, 0xAA, 0xBB, 0xCC})},
        {{300, 9, big.data(), false}, Bytes({0, 0, 1, 0x2C}), "\x09" + std::string(300, 0x5A)},
    };
    for (const Row& row : rows) {
        RecordingSocket socket;
        EXPECT_TRUE(socket.SendMessage(row.message));
        ASSERT_EQ(2u, socket.writes.size());
        EXPECT_EQ(row.lengthWrite, socket.writes[0]);
        EXPECT_EQ(row.bodyWrite, socket.writes[1]);
    }
}

TEST(SocketBaseTest, SendMessageRefusesMalformedMessagesAndFailedWrites) {
    RecordingSocket socket;
    EXPECT_FALSE(socket.SendMessage(SocketMessage(-1, 1, nullptr, false)));
    // A length of 5 with no payload behind it is refused before anything is written, whereas
    // length 0 with a null payload is a valid message.
    EXPECT_FALSE(socket.SendMessage(SocketMessage(5, 1, nullptr, false)));
    EXPECT_TRUE(socket.writes.empty());

    socket.failWrites = true;
    EXPECT_FALSE(socket.SendMessage(SocketMessage(0, 1, nullptr, false)));
    EXPECT_EQ(1u, socket.writes.size()) << "no body after a failed length write";

    StreamPair pair;
    pair.near->Close();
    EXPECT_FALSE(pair.near->SendMessage(SocketMessage(0, 1, nullptr, false)));
}

TEST(SocketBaseTest, StreamRoundTripKeepsTypeAndPayload) {
    StreamPair pair;
    for (int length : {0, 1, 3, 4, 5, 100000}) {
        std::vector<uint8_t> payload(static_cast<size_t>(length));
        for (int i = 0; i < length; ++i) payload[static_cast<size_t>(i)] = uint8_t(i * 7);
        // Sending needs its own thread: 100000 bytes may not fit the socket's buffer, and the
        // blocking send would then wait for a reader that had not started.
        std::thread sender([&] {
            EXPECT_TRUE(pair.near->SendMessage(
                SocketMessage(length, uint8_t(length % 250), payload.data(), false)));
        });
        std::unique_ptr<SocketMessage> got = pair.far->ReceiveMessage();
        sender.join();
        ASSERT_NE(nullptr, got) << "length " << length;
        EXPECT_EQ(length, got->length);
        // The type varies with the length, from 0 for 100000 up to 5, so a type mixed up with a
        // length byte would show.
        EXPECT_EQ(uint8_t(length % 250), got->type);
        EXPECT_TRUE(got->ownsPayload);
        if (length == 0) {
            EXPECT_EQ(nullptr, got->payload);
        } else {
            EXPECT_EQ(0, std::memcmp(payload.data(), got->payload, payload.size()));
        }
    }
}

TEST(SocketBaseTest, ReceiveMessageRefusesBadLengthsAndShortBodies) {
    // The third row reads as 0x04000001, so the largest length let through is 0x04000000, or
    // 67108864 bytes.
    const std::string rows[] = {
        Bytes({0x80, 0, 0, 0, 1}),        // negative as a signed length
        Bytes({0xFF, 0xFF, 0xFF, 0xFF}),  // -1: length + 1 would be 0
        Bytes({0x04, 0, 0, 1, 1}),        // one byte above the bound
        Bytes({0, 0, 0, 5, 1, 2}),        // the peer closes before the payload is in
        Bytes({0, 0}),                    // the peer closes inside the length
    };
    for (const std::string& wire : rows) {
        StreamPair pair;
        ASSERT_EQ(static_cast<ssize_t>(wire.size()),
                  send(pair.near->Descriptor(), wire.data(), wire.size(), 0));
        // Ends the sending direction only. The receiver then meets end of stream after the given
        // bytes; with the direction left open, the short rows would block in recv.
        shutdown(pair.near->Descriptor(), SHUT_WR);
        EXPECT_EQ(nullptr, pair.far->ReceiveMessage());
        EXPECT_TRUE(pair.far->IsOpen()) << "a failed receive leaves the socket open";
    }
    StreamPair pair;
    pair.far->Close();
    EXPECT_EQ(nullptr, pair.far->ReceiveMessage());
}

TEST(SocketBaseTest, CloseClosesOnceAndReportsClosedAfterwards) {
    StreamPair pair;
    // Remembered here because the object reports -1 once closed, and the kernel still has to be
    // asked about the old number.
    const int descriptor = pair.near->Descriptor();
    EXPECT_TRUE(pair.near->IsOpen());
    EXPECT_EQ(0, pair.near->Close());
    EXPECT_FALSE(pair.near->IsOpen());
    EXPECT_EQ(-1, pair.near->Descriptor());
    EXPECT_FALSE(sockettest::DescriptorIsOpen(descriptor));
    EXPECT_EQ(-1, pair.near->Close());
}

TEST(SocketBaseTest, WaitReadableReportsDataEndOfStreamAndTimeOut) {
    StreamPair pair;
    timeval shortWait = Millis(20);
    EXPECT_FALSE(pair.far->WaitReadable(&shortWait));
    timeval zero = Millis(0);
    EXPECT_FALSE(pair.far->WaitReadable(&zero));

    ASSERT_EQ(1, send(pair.near->Descriptor(), "x", 1, 0));
    EXPECT_TRUE(pair.far->WaitReadable(&shortWait));
    EXPECT_TRUE(pair.far->WaitReadable(nullptr)) << "no time-out waits until readable";

    // The waiting byte is taken out first, so that only the end of stream can make the next wait
    // succeed.
    char drained;
    ASSERT_EQ(1, recv(pair.far->Descriptor(), &drained, 1, 0));
    pair.near->Close();
    EXPECT_TRUE(pair.far->WaitReadable(&shortWait)) << "end of stream: a read does not block";

    pair.far->Close();
    const auto before = std::chrono::steady_clock::now();
    timeval longWait = Millis(5000);
    EXPECT_FALSE(pair.far->WaitReadable(&longWait));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1))
        << "a closed socket answers at once";
}

// An fd_set used by select holds descriptors below 1024, so a wait built on it could not handle
// 1500.
TEST(SocketBaseTest, WaitReadableWorksOnDescriptorsAbove1024) {
    rlimit limit{};
    ASSERT_EQ(0, getrlimit(RLIMIT_NOFILE, &limit));
    constexpr int kHigh = 1500;
    if (limit.rlim_cur <= kHigh) {
        // The limit is one more than the highest usable number, so 1500 needs 1501. The hard limit
        // may be lower, hence the second look before skipping.
        limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, kHigh + 1);
        setrlimit(RLIMIT_NOFILE, &limit);
        getrlimit(RLIMIT_NOFILE, &limit);
        if (limit.rlim_cur <= kHigh) GTEST_SKIP() << "descriptor limit too low";
    }
    StreamPair pair;
    // Gives the far end a second descriptor with a high number. Both refer to the same socket, so
    // a byte sent from the near end makes either one readable.
    ASSERT_EQ(kHigh, dup2(pair.far->Descriptor(), kHigh));
    StreamSocket high(kHigh);

    timeval wait = Millis(20);
    EXPECT_FALSE(high.WaitReadable(&wait));
    ASSERT_EQ(1, send(pair.near->Descriptor(), "y", 1, 0));
    EXPECT_TRUE(high.WaitReadable(&wait));
    high.Close();
}

extern "C" void IgnoreSignal(int) {}

// Interrupts the calling thread once with SIGUSR1 after `delay`, from a
// helper thread; the handler does nothing, so only the wait is cut short.
class Interrupter {
public:
    // The handler is installed before the helper thread starts, because SIGUSR1 without a handler
    // ends the process. The target is taken in the constructing thread, so the object has to be
    // created by the thread that will wait.
    explicit Interrupter(std::chrono::milliseconds delay) : m_target(pthread_self()) {
        struct sigaction action {};
        action.sa_handler = IgnoreSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = 0;  // no restart: the wait sees EINTR
        sigaction(SIGUSR1, &action, &m_previous);
        m_thread = std::thread([this, delay] {
            std::this_thread::sleep_for(delay);
            pthread_kill(m_target, SIGUSR1);
        });
    }
    // Joining first makes sure the signal has been sent before the previous handler comes back.
    ~Interrupter() {
        m_thread.join();
        sigaction(SIGUSR1, &m_previous, nullptr);
    }

private:
    pthread_t m_target;
    struct sigaction m_previous {};
    std::thread m_thread;
};

TEST(SocketBaseThreadTest, WaitReadableGoesOnAfterASignalWithTheRemainingTime) {
    using namespace std::chrono_literals;
    {
        // Data comes after the interruption: the wait goes on and sees it.
        StreamPair pair;
        // The signal comes at 30 ms and the byte at 80 ms, so a wait that gave up on EINTR would
        // return false before the data.
        Interrupter interrupt(30ms);
        std::thread writer([&] {
            std::this_thread::sleep_for(80ms);
            send(pair.near->Descriptor(), "z", 1, 0);
        });
        timeval wait = Millis(3000);
        EXPECT_TRUE(pair.far->WaitReadable(&wait));
        writer.join();
    }
    {
        // Nothing comes: the wait ends at the caller's deadline, neither at
        // the interruption nor a whole time-out after it (1.1 s).
        StreamPair pair;
        Interrupter interrupt(500ms);
        const auto before = std::chrono::steady_clock::now();
        const timeval wait = Millis(600);
        EXPECT_FALSE(pair.far->WaitReadable(&wait));
        const auto waited = std::chrono::steady_clock::now() - before;
        // Stopping at the signal would give about 500 ms and fail here; starting the full 600 ms
        // again would give about 1100 ms and fail the bound below.
        EXPECT_GE(waited, 590ms);
        EXPECT_LT(waited, 950ms);
        EXPECT_EQ(600000, wait.tv_sec * 1000000 + wait.tv_usec) << "the caller's time-out is kept";
    }
}

}  // namespace
