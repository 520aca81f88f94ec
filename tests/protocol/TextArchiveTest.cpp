// The text archive on its own: decoding of hand-made texts, including
// damaged ones, non-finite values and a failed output stream.

#include <limits>

#include <gtest/gtest.h>

#include "protocol/ArchiveTestSupport.h"

namespace {

using zavtest::Decoder;
using zavtest::Outcome;

// One row of the table: decode turns the text into a description of the value, or into "error: "
// and the message when the read throws, so both outcomes compare as strings.
struct DecodeCase {
    const char* name;
    std::string text;
    std::function<std::string(const std::string&)> decode;
    std::string expected;
};

// The one message expected for every refused read here, whether the text ends early, holds a wrong
// word or is out of range.
const std::string kShort = "error: input stream error";

// A string is its length, one separator and then that many characters taken verbatim, so "5 a b c"
// gives "a b c" with its blanks. Lengths and counts come from the text and may far exceed it, like
// 4294967295 before two numbers; such rows must end in the input error. The byte fields accept 0
// to 255.
TEST(TextArchive, DecodesAndRefusesHandMadeTexts) {
    const std::vector<DecodeCase> cases = {
        {"bool 2", "2\n", Decoder<bool>(2), kShort},
        {"bool 1", "1\n", Decoder<bool>(2), "true"},
        {"word for a number", "abc\n", Decoder<int>(2), kShort},
        {"number too large", "99999999999\n", Decoder<int>(2), kShort},
        {"empty text", "", Decoder<int>(2), kShort},
        {"nan cannot be read", "nan\n", Decoder<float>(2), kShort},
        {"leading blanks and newlines", " \n 42", Decoder<int>(2), "42"},
        {"string", "3 abc\n", Decoder<std::string>(2), "\"abc\""},
        {"string with blanks", "5 a b c\n", Decoder<std::string>(2), "\"a b c\""},
        {"string cut short", "5 ab", Decoder<std::string>(2), kShort},
        {"string length without separator", "3", Decoder<std::string>(2), kShort},
        {"string length beyond the text", "18446744073709551615 a", Decoder<std::string>(2),
         kShort},
        {"count beyond the text", "4294967295 1 2\n", Decoder<std::vector<int>>(2), kShort},
        {"record count beyond the text", "0 0 100000 0 0 1 a 1\n",
         Decoder<std::vector<ModelStatusData>>(2), kShort},
        {"count as large as the rest", "2 1 2", Decoder<std::vector<int>>(2), "size 2"},
        {"tracking flag 2", "2 0 2 0\n", Decoder<TrackerStatus>(2), kShort},
        {"byte field above 255", "0 0 300 2\n", Decoder<TrackerStatus>(2), kShort},
        {"negative byte field", "0 0 2 -1\n", Decoder<TrackerStatus>(2), kShort},
        {"byte fields at their ends", "0 0 255 0\n", Decoder<TrackerStatus>(2),
         "mode 255 status 0"},
        {"record cut after its preamble", "0 0\n", Decoder<TrackerStatus>(2), kShort},
        {"command", "0 0 132 3 5.0\n", Decoder<DoroCommandData>(2), "id 132 payload \"5.0\""},
        {"point for a new peer", "0 0 0 0 1 0 0 7 0.5\n", Decoder<DataPoint>(2),
         "id 7 residual 0.5"},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(c.decode(c.text), c.expected) << c.name;
    }
}

TEST(TextArchive, NonFiniteValuesAreWrittenButCannotBeRead) {
    const std::vector<std::pair<float, std::string>> cases = {
        {std::numeric_limits<float>::quiet_NaN(), "nan\n"},
        {std::numeric_limits<float>::infinity(), "inf\n"},
        {-std::numeric_limits<float>::infinity(), "-inf\n"},
    };
    for (const auto& [value, expected] : cases) {
        std::string text;
        SerializeData(value, text, 2, "1.0", 0);
        EXPECT_EQ(text, expected);
        // The stream writes words for these values, but reading a float does not accept them, so a
        // non-finite value does not survive a round trip.
        EXPECT_EQ(Decoder<float>(2)(text), kShort) << expected;
    }
}

TEST(TextArchive, FailedOutputStreamIsAnError) {
    std::ostringstream os;
    // The stream is bad before the archive exists, and both construction and write run inside
    // Outcome, so the test holds whichever of them reports the failure.
    os.setstate(std::ios_base::badbit);
    const std::string outcome = Outcome([&] {
        boost::archive::TextOArchive archive(os, boost::archive::no_header, "1.0", 0);
        archive << 1;
        return std::string("written");
    });
    EXPECT_EQ(outcome, "error: output stream error");
}

// Without seeking, the remaining length cannot be found by moving to the end of the input. Valid
// texts must still be read, and a count or length beyond the data must give the same error as on a
// seekable stream.
TEST(TextArchive, UnseekableInputFailsCleanly) {
    const auto read = [](const std::string& text, auto value) {
        return Outcome([&] {
            zavtest::UnseekableBuffer buffer(text);
            std::istream in(&buffer);
            boost::archive::TextIArchive archive(in, boost::archive::no_header, "5.0", 1);
            archive >> value;
            return zavtest::Describe(value);
        });
    };
    EXPECT_EQ(read("2 1 300\n", std::vector<unsigned>{}), "size 2");
    EXPECT_EQ(read("4294967295 1 2\n", std::vector<unsigned>{}), kShort);
    EXPECT_EQ(read("1000000000 ab", std::string()), kShort);
}

}  // namespace
