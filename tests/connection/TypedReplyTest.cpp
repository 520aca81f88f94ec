#include "connection/TypedReply.h"

#include <string>

#include <gtest/gtest.h>

#include "connection/DoroShmClientChannel.h"
#include "protocol/Serialization.h"
#include "remote/ShmTestSupport.h"

namespace {

using Norvek::Client::ParseStatusText;

const std::string kServerVersion = "6.0.0.0-a7d3b90";
const std::string kClientVersion = "5.0.0.0-5e1f0a2";
constexpr int kVersionReply = 12;  // the version text's message type
constexpr double kShortWait = 0.05;

TEST(TypedReply, StatusTextTable) {
    struct Case {
        std::string text;
        int code;
    };
    const Case cases[] = {
        {"0", 0},   {"5", 5},    {"16", 16},
        {"-1", -1}, {" 7\n", 7}, {std::string("9\0", 2), 9},  // a C string's terminator
        {"abc", 4},  // not a number: a failure, never success
        {"5x", 4},  {"x5", 4},   {"-", 4},
        {" ", 4},   {"1 2", 4},  {"99999999999", 4},  // does not fit an int
    };
    for (const Case& c : cases) EXPECT_EQ(ParseStatusText(c.text), c.code) << '"' << c.text << '"';
}

// A failure may carry the server's reason on the lines after its code;
// success never does, and a first line that is no code carries none.
TEST(TypedReply, StatusTextWithReasonTable) {
    struct Case {
        std::string text;
        int code;
        std::string reason;
    };
    const Case cases[] = {
        {"4\nNo space left on device.", 4, "No space left on device."},
        {"4\n  Disk full.\n\n", 4, "Disk full."},
        {"7\nbad\nmodel", 7, "bad\nmodel"},
        {"4", 4, ""},
        {" 7\n", 7, ""},
        {"4\n \t", 4, ""},
        {"0\nfine", 4, ""},  // success with a reason is no status of the server
        {"x\nreason", 4, ""},
        {"", 4, ""},
    };
    for (const Case& c : cases) {
        std::string reason = "left over";
        EXPECT_EQ(ParseStatusText(c.text, reason), c.code) << '"' << c.text << '"';
        EXPECT_EQ(reason, c.reason) << '"' << c.text << '"';
    }
}

class TypedReplyChannel : public ::testing::Test {
protected:
    zavtest::ShmNames m_names;
    DoroSharedMem m_server{DoroSharedMem::SERVER, m_names.suffix()};
    DoroShmClientChannel m_client{m_names.suffix()};

    void Reply(int type, const std::string& payload) {
        ASSERT_EQ(m_server.SendData(m_server.ReplySegment(), type, payload, 0.1, false),
                  DoroSharedMem::SendResult::Written);
    }
    template <typename T>
    int Read(T& value, int expectedType, double timeout = 1.0) {
        return ReadTypedReply(m_client, m_client.ReplySegment(), value, expectedType,
                              kServerVersion, Norvek::Protocol::kClientSide, timeout);
    }
    // The reply segment holds no message any more.
    bool ReplySegmentEmpty() {
        int type = 0;
        std::string payload;
        return !m_client.ReadCommandData(type, payload, 0.0);
    }
};

TEST_F(TypedReplyChannel, ExpectedTypeIsDecodedAsTheServerWroteIt) {
    std::string encoded;
    SerializeData(std::string("6.0.0.0-a7d3b90"), encoded, 1, kClientVersion,
                  Norvek::Protocol::kServerSide);
    Reply(kVersionReply, encoded);
    std::string version;
    EXPECT_EQ(Read(version, kVersionReply), 0);
    EXPECT_EQ(version, "6.0.0.0-a7d3b90");

    SerializeData(640u, encoded, 1, kClientVersion, Norvek::Protocol::kServerSide);
    Reply(36, encoded);
    unsigned count = 0;
    EXPECT_EQ(Read(count, 36), 0);
    EXPECT_EQ(count, 640u);

    SerializeData(59.5, encoded, 1, kClientVersion, Norvek::Protocol::kServerSide);
    Reply(29, encoded);
    double rate = 0.0;
    EXPECT_EQ(Read(rate, 29), 0);
    EXPECT_EQ(rate, 59.5);
}

TEST_F(TypedReplyChannel, StatusRepliesLeaveTheValueUntouched) {
    struct Case {
        std::string status;
        int result;
    };
    const Case cases[] = {{"5", 5}, {"0", 0}, {"not a number", 4}};
    for (const Case& c : cases) {
        Reply(DoroSharedMem::kMessageStatus, c.status);
        double value = 1.25;
        EXPECT_EQ(Read(value, 29), c.result) << c.status;
        EXPECT_EQ(value, 1.25);
        EXPECT_TRUE(ReplySegmentEmpty());
    }
}

TEST_F(TypedReplyChannel, OtherTypesNoReplyAndBrokenBodiesFail) {
    // A message of another type is taken out and gives 4.
    std::string encoded;
    SerializeData(7u, encoded, 1, kClientVersion, Norvek::Protocol::kServerSide);
    Reply(35, encoded);
    unsigned value = 3;
    EXPECT_EQ(Read(value, 36), 4);
    EXPECT_EQ(value, 3u);
    EXPECT_TRUE(ReplySegmentEmpty());

    // Nothing within the time-out.
    EXPECT_EQ(Read(value, 36, kShortWait), 4);

    // A body that does not decode is a failure, not an exception: a size byte
    // too wide for an unsigned int, and a text cut short.
    Reply(36, std::string("\x08\x01\x02\x03\x04\x05\x06\x07\x08", 9));
    EXPECT_EQ(Read(value, 36), 4);
    Reply(kVersionReply, std::string("\x01\x0A"
                                     "abc",
                                     5));
    std::string text = "kept";
    EXPECT_EQ(Read(text, kVersionReply), 4);
}

TEST_F(TypedReplyChannel, UnattachedChannelFailsAtOnce) {
    zavtest::ShmNames otherNames;  // no server made these segments
    DoroShmClientChannel lonely(otherNames.suffix());
    EXPECT_FALSE(lonely.Connected());
    std::string value;
    EXPECT_EQ(ReadTypedReply(lonely, lonely.ReplySegment(), value, kVersionReply, kServerVersion,
                             Norvek::Protocol::kClientSide, 0.01),
              4);
}

}  // namespace
