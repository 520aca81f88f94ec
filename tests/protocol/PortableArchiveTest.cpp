// The portable binary archive on its own: decoding of hand-made byte
// strings (including damaged ones), the header form, the no-infnan flag and
// failing streams.

#include <cmath>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/ArchiveTestSupport.h"
#include "protocol/GoldenMessages.h"

namespace {

using zavtest::Decoder;
using zavtest::Hex;
using zavtest::Outcome;

struct DecodeCase {
    const char* name;
    std::string hex;
    std::function<std::string(const std::string&)> decode;
    std::string expected;
};

const std::string kNegative = "error: cannot read a negative number into an unsigned type";
const std::string kTooWide = "error: requested integer size exceeds type size: ";
const std::string kShort = "error: input stream error";

TEST(Archive, DecodesAndRefusesHandMadeBytes) {
    const std::vector<DecodeCase> cases = {
        {"negative into unsigned", "FF 01", Decoder<unsigned>(1), kNegative},
        {"negative into unsigned byte", "FF 01", Decoder<unsigned char>(1), kNegative},
        {"five bytes into int", "05 01 02 03 04 05", Decoder<int>(1), kTooWide + "5"},
        {"minus five bytes into int", "FB 01 02 03 04 05", Decoder<int>(1), kTooWide + "-5"},
        {"size byte 0x80", "80", Decoder<int>(1), kTooWide + "-128"},
        {"nine bytes into 64 bits", "09 01", Decoder<std::uint64_t>(1), kTooWide + "9"},
        {"two bytes into a byte", "02 01 01", Decoder<unsigned char>(1), kTooWide + "2"},
        {"negative size into int", "FF 01", Decoder<int>(1), "-255"},
        {"full width into int", "04 FF FF FF FF", Decoder<int>(1), "-1"},
        {"bool 01 00", "01 00", Decoder<bool>(1), "false"},
        {"bool 01 07", "01 07", Decoder<bool>(1), "true"},
        {"bool size 2", "02 54 54", Decoder<bool>(1), kTooWide + "2"},
        {"bool size -1", "FF 54", Decoder<bool>(1), kTooWide + "-1"},
        {"infinity without the flag", "04 00 00 80 7F", Decoder<float>(1), "inf"},
        {"negative float pattern", "FF 00", Decoder<float>(1), kNegative},
        {"bytes after the value", "01 05 FF FF", Decoder<int>(1), "5"},
        {"empty message", "", Decoder<int>(1), kShort},
        {"ends inside an int", "02 2C", Decoder<int>(1), kShort},
        {"ends inside a double", "08 00 00", Decoder<double>(1), kShort},
        {"string longer than the message", "01 05 61 62", Decoder<std::string>(1), kShort},
        {"string of 2^63 bytes", "08 FF FF FF FF FF FF FF 7F 61", Decoder<std::string>(1), kShort},
        {"string length negative", "FF 05", Decoder<std::string>(1), kNegative},
        {"count far beyond the message", "04 FF FF FF FF 01 01", Decoder<std::vector<int>>(1),
         kShort},
        {"record count beyond the message", "00 00 04 FF FF FF 0F 00",
         Decoder<std::vector<ModelStatusData>>(1), kShort},
        {"count as large as the rest", "01 02 01 01 01 02", Decoder<std::vector<int>>(1), "size 2"},
        {"status byte negative", "00 00 01 02 FF 08", Decoder<TrackerStatus>(1), kNegative},
        {"tracking flag too wide", "02 01 01 00", Decoder<TrackerStatus>(1), kTooWide + "2"},
        {"class version too wide", "00 02 01 00", Decoder<TrackerStatus>(1), kTooWide + "2"},
        {"command cut inside its payload", "00 00 01 84 01 0F 35 2E", Decoder<DoroCommandData>(1),
         kShort},
        {"command payload with every byte", "00 00 01 01 01 02 00 FF", Decoder<DoroCommandData>(1),
         std::string("id 1 payload \"\0\xFF\"", 17)},
    };
    for (const DecodeCase& c : cases) {
        EXPECT_EQ(c.decode(Hex(c.hex)), c.expected) << c.name;
    }
}

// Archives made without the no-header flag begin with the marker byte 7F
// and the library version 19 as a portable 16-bit integer, whatever release
// of the serialization library is installed. A reader takes that version and
// older ones, and refuses another marker and a much newer version.
TEST(Archive, HeaderIsWrittenCheckedAndRefused) {
    std::stringstream stream;
    {
        eos::portable_oarchive out(stream, 0, "1.0", 0);
        out << 5;
    }
    EXPECT_EQ(zavtest::ToHex(stream.str()), "7F 01 13 01 05");

    const auto readWithHeader = [](const std::string& bytes) {
        return Outcome([&] {
            std::istringstream in(bytes);
            eos::portable_iarchive archive(in, 0, "1.0", 1);
            int value = 0;
            archive >> value;
            return std::to_string(value);
        });
    };
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"7F 01 13 01 05", "5"},
        {"7F 01 12 01 05", "5"},
        {"7F 01 08 01 05", "5"},
        {"7F 01 03 01 05", "5"},
        {"7E 01 13 01 05", "error: invalid signature"},
        {"7F 02 00 01 01 05", "error: unsupported version"},
        {"7F 02 FF FF 01 05", "error: unsupported version"},
        {"7F", "error: input stream error"},
    };
    for (const auto& [hex, expected] : cases) {
        EXPECT_EQ(readWithHeader(Hex(hex)), expected) << hex;
    }
}

// A record behind a header reads the same as without one: the class version
// of its preamble follows the header's library version.
TEST(Archive, RecordBehindHeaderReadsBack) {
    TrackerStatus written;
    written.mode = 2;
    written.status = 8;
    std::stringstream stream;
    {
        eos::portable_oarchive out(stream, 0, "1.0", 0);
        out << written;
    }
    EXPECT_EQ(zavtest::ToHex(stream.str()), "7F 01 13 00 00 01 02 01 08");
    const std::string outcome = Outcome([&] {
        std::istringstream in(stream.str());
        eos::portable_iarchive archive(in, 0, "1.0", 1);
        TrackerStatus read;
        archive >> read;
        return zavtest::Describe(read);
    });
    EXPECT_EQ(outcome, "mode 2 status 8");
}

TEST(Archive, NoInfNanFlagRefusesNonFiniteValues) {
    const unsigned flags = boost::archive::no_header | eos::no_infnan;
    const auto write = [&](auto value) {
        return Outcome([&] {
            std::stringstream stream;
            eos::portable_oarchive archive(stream, flags, "1.0", 0);
            archive << value;
            return zavtest::ToHex(stream.str());
        });
    };
    const auto readFloat = [&](const std::string& bytes) {
        return Outcome([&] {
            std::istringstream in(bytes);
            eos::portable_iarchive archive(in, flags, "1.0", 1);
            float value = 0;
            archive >> value;
            return zavtest::Describe(value);
        });
    };
    const std::string illegal = "error: serialization of illegal floating point value: ";
    EXPECT_EQ(write(std::numeric_limits<float>::quiet_NaN()), illegal + "nan");
    EXPECT_EQ(write(-std::numeric_limits<double>::infinity()), illegal + "-inf");
    EXPECT_EQ(write(1.0f), "04 00 00 80 3F");
    EXPECT_EQ(readFloat(Hex("04 00 00 80 7F")), illegal + "inf");
    EXPECT_EQ(readFloat(Hex("04 FF FF FF 7F")), illegal + "nan");
    EXPECT_EQ(readFloat(Hex("04 00 00 00 3F")), "0.5");
}

TEST(Archive, OutputBufferThatRefusesBytesIsAnError) {
    zavtest::FullBuffer full;
    std::ostream os(&full);
    const std::string outcome = Outcome([&] {
        eos::portable_oarchive archive(os, boost::archive::no_header, "1.0", 0);
        archive << 0;
        return std::string("written");
    });
    EXPECT_EQ(outcome, "error: output stream error");
}

// Without a known end of input, counts and lengths cannot be checked in
// advance; the reader then grows its values only with the bytes that arrive
// and still fails cleanly at the end of the input.
TEST(Archive, UnseekableInputDecodesAndFailsWithoutLargeAllocations) {
    const auto read = [](const std::string& bytes, auto value) {
        return Outcome([&] {
            zavtest::UnseekableBuffer buffer(bytes);
            std::istream in(&buffer);
            eos::portable_iarchive archive(in, boost::archive::no_header, "5.0", 1);
            archive >> value;
            return zavtest::Describe(value);
        });
    };
    EXPECT_EQ(read(Hex("01 02 01 01 01 02"), std::vector<int>{9, 9, 9}), "size 2");
    EXPECT_EQ(read(Hex("04 FF FF FF 7F 01 01"), std::vector<int>{}), kShort);
    EXPECT_EQ(
        read(Hex("00 00 04 FF FF FF 7F 00 00 01 01 61 01 01"), std::vector<ModelStatusData>{}),
        kShort);
    EXPECT_EQ(read(Hex("08 FF FF FF FF FF FF FF 7F 61 62"), std::string()), kShort);
    EXPECT_EQ(
        read(Hex("00 00 00 00 04 00 00 80 3F 00 00 01 07 08 00 00 00 00 00 00 E0 3F"), DataPoint()),
        "id 7 residual 0.5");
}

}  // namespace
