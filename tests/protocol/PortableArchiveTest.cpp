// The portable binary archive on its own: decoding of hand-made byte
// strings (including damaged ones), the header form, the no-infnan flag and
// failing streams.

#include <algorithm>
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
        // The same with more bytes behind, where values are read from the
        // buffer's memory in one piece.
        {"negative into unsigned, more behind", "FF 01 00 00 00 00 00 00 00 00",
         Decoder<unsigned>(1), kNegative},
        {"five bytes into int, more behind", "05 01 02 03 04 05 00 00 00 00", Decoder<int>(1),
         kTooWide + "5"},
        {"nine bytes into 64 bits, more behind", "09 01 02 03 04 05 06 07 08 09",
         Decoder<std::uint64_t>(1), kTooWide + "9"},
        {"negative size, more behind", "FF 01 02 03 04 05 06 07 08 09", Decoder<int>(1), "-255"},
        {"three bytes negative, more behind", "FD 00 00 80 FF FF FF FF FF FF", Decoder<int>(1),
         "-8388608"},
        {"full width, more behind", "04 FF FF FF 7F 01 02 03 04 05", Decoder<int>(1), "2147483647"},
        {"eight bytes, more behind", "08 9A 99 99 99 99 99 B9 3F 01 02", Decoder<double>(1), "0.1"},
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

// The writers never set a tracking flag, but a message may: an object of a
// type whose preamble says "tracked" is then preceded by its object id. A new
// id reads the object; an id already seen names an earlier object, and the
// element is left as it was.
TEST(Archive, TrackedTypeInInputReadsObjectIds) {
    const std::string message =
        Hex("00 00 01 03"                           // vector preamble, three elements
            " 01 01 00 00"                          // point preamble: tracked; object id 0
            " 00 00 04 00 00 80 3F 00 00 01 07 00"  // position (1, 0, 0), id 7, residual 0
            " 00"                                   // object id 0 again: nothing follows
            " 01 01 00 00 00 01 09 00");            // object id 1: position 0, id 9
    std::vector<DataPoint> points(3);
    for (DataPoint& p : points) p.id = 42;
    DeserializeData(points, message, 1, "5.0", 1);
    ASSERT_EQ(points.size(), 3u);
    EXPECT_FLOAT_EQ(points[0].position.x, 1.0f);
    EXPECT_EQ(points[0].id, 7);
    EXPECT_EQ(points[1].id, 42);
    EXPECT_EQ(points[2].id, 9);

    EXPECT_EQ(Decoder<TrackerStatus>(1)(Hex("01 01 00 00 01 02 00")), "mode 2 status 0");
    EXPECT_EQ(Decoder<TrackerStatus>(1)(Hex("01 01 00 00")), kShort);
}

// Stream buffers that hold only a few bytes at a time, so that values
// straddle the end of what the buffer has in memory: the archives must give
// and take the same bytes as through a string stream.
class ChunkedSource : public std::streambuf {
public:
    ChunkedSource(std::string data, std::size_t window)
        : m_data(std::move(data)), m_window(window) {
        char* begin = &m_data[0];
        setg(begin, begin, begin);
    }

protected:
    int_type underflow() override {
        char* const end = &m_data[0] + m_data.size();
        if (gptr() == end) return traits_type::eof();
        setg(gptr(), gptr(), std::min(end, gptr() + m_window));
        return traits_type::to_int_type(*gptr());
    }

private:
    std::string m_data;
    std::size_t m_window;
};

class ChunkedSink : public std::streambuf {
public:
    explicit ChunkedSink(std::size_t window) : m_room(window, '\0') {
        setp(&m_room[0], &m_room[0] + window);
    }
    const std::string& Written() const { return m_written; }

protected:
    int_type overflow(int_type c) override {
        sync();
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            m_written.push_back(traits_type::to_char_type(c));
        }
        return traits_type::not_eof(c);
    }
    int sync() override {
        m_written.append(pbase(), pptr());
        setp(&m_room[0], &m_room[0] + m_room.size());
        return 0;
    }

private:
    std::string m_room;
    std::string m_written;
};

TrackerData SampleFrame() {
    TrackerData d;
    d.timestamp = 1234.5678;
    d.seqnumber = 17;
    for (int t = 0; t < 3; ++t) {
        DevicePose pose;
        pose.name = "target" + std::to_string(t);
        pose.uuid = "6c1f0a2e-5e1f-4a7d-b390-00000000000" + std::to_string(t);
        pose.id = -t;
        pose.transformation_matrix = TMatrix<float>::Identity();
        pose.transformation_matrix.m[3] = -0.25f * static_cast<float>(t);
        d.target_poses.push_back(pose);
    }
    for (int i = 0; i < 12; ++i) {
        DataPoint p;
        p.position = TVector<float>(0.01f * static_cast<float>(i), -1e30f, 0.0f);
        p.id = i * 1000 - 3000;
        p.residual = i == 3 ? std::numeric_limits<double>::infinity() : 0.5 * i;
        d.data_points.push_back(p);
    }
    return d;
}

TEST(Archive, SmallStreamBuffersGiveAndTakeTheSameBytes) {
    const std::string version = "5.1.0.0";
    std::string expected;
    SerializeData(SampleFrame(), expected, 1, version, 0);
    ASSERT_GT(expected.size(), 100u);

    for (std::size_t window = 1; window <= 12; ++window) {
        ChunkedSink sink(window);
        {
            std::ostream os(&sink);
            eos::portable_oarchive archive(os, boost::archive::no_header, version, 0);
            archive << SampleFrame();
        }
        EXPECT_EQ(zavtest::ToHex(sink.Written()), zavtest::ToHex(expected)) << "window " << window;

        ChunkedSource source(expected, window);
        std::istream is(&source);
        TrackerData read;
        {
            eos::portable_iarchive archive(is, boost::archive::no_header, version, 1);
            archive >> read;
        }
        std::string again;
        SerializeData(read, again, 1, version, 0);
        EXPECT_EQ(zavtest::ToHex(again), zavtest::ToHex(expected)) << "window " << window;
    }
}

// A frame cut anywhere fails with the input-stream error, whether the reader
// sees the whole rest of the message in memory or only a few bytes of it.
TEST(Archive, FrameCutAnywhereFailsCleanly) {
    std::string message;
    SerializeData(SampleFrame(), message, 1, "5.1", 0);
    for (std::size_t length = 0; length < message.size(); ++length) {
        const std::string cut = message.substr(0, length);
        const std::string whole = Outcome([&] {
            TrackerData read;
            DeserializeData(read, cut, 1, "5.1", 1);
            return std::string("read");
        });
        EXPECT_EQ(whole, kShort) << "length " << length;
        const std::string chunked = Outcome([&] {
            ChunkedSource source(cut, 3);
            std::istream is(&source);
            eos::portable_iarchive archive(is, boost::archive::no_header, "5.1", 1);
            TrackerData read;
            archive >> read;
            return std::string("read");
        });
        EXPECT_EQ(chunked, kShort) << "length " << length;
    }
}

}  // namespace
