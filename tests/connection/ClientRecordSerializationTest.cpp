// The client's codec of the command and configuration records: one table of
// value -> bytes in the portable binary archive. The client writes and reads
// with the server's version text and its side flag 1, the server with the
// client's version text and flag 0; for every record both must give and
// accept exactly the table's bytes.

#include "connection/ClientRecordSerialization.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <boost/archive/archive_exception.hpp>

#include "protocol/Serialization.h"

namespace {

const std::string kServerVersion = "6.0.0.0-a7d3b90";
const std::string kClientVersion = "5.0.0.0-5e1f0a2";
constexpr int kClient = Norvek::Protocol::kClientSide;
constexpr int kServer = Norvek::Protocol::kServerSide;
constexpr int kPortable = Norvek::Protocol::kPortableBinaryArchive;
constexpr int kText = Norvek::Protocol::kTextArchive;

// "00 01 FF" -> the three bytes.
std::string Hex(const std::string& text) {
    // Blanks are dropped before the digits are paired, so fragments that begin or end with a
    // blank, such as kOne, can be joined in any spacing. The text needs an even number of hex
    // digits: a single one left at the end gives no byte.
    std::string bytes;
    std::string digits;
    for (char c : text) {
        if (c == ' ') continue;
        digits.push_back(c);
        if (digits.size() == 2) {
            bytes.push_back(static_cast<char>(std::stoi(digits, nullptr, 16)));
            digits.clear();
        }
    }
    return bytes;
}

std::string ToHex(const std::string& bytes) {
    static const char* kDigits = "0123456789ABCDEF";
    std::string text;
    // The loop variable is unsigned because a plain char may be negative for bytes from 80 up, and
    // b >> 4 would then index before the digit table. E9 gives 14 and 9, so "E9".
    for (unsigned char b : bytes) {
        if (!text.empty()) text.push_back(' ');
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

std::string Zeros(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += " 00";
    return text;
}

template <typename T>
std::string Encode(const T& value, int kind, const std::string& version, int flag) {
    // out starts empty, so an archive kind that SerializeData does not handle gives "", which
    // OtherArchiveKindsSelectNothing relies on.
    std::string out;
    SerializeData(value, out, kind, version, flag);
    return out;
}

// One row: the bytes, and per side how it encodes the value and how it
// decodes the bytes (shown by encoding the decoded value again).
struct Row {
    std::string name;
    std::string bytes;
    bool serverKnowsIt;  // false for the records that exist in the client only
    std::function<std::string(const std::string& version, int flag)> encode;
    std::function<std::string(const std::string& bytes, const std::string& version, int flag)>
        reencode;
};

template <typename T>
Row MakeRow(std::string name, const std::string& hex, T value, bool serverKnowsIt = true) {
    Row row;
    row.name = std::move(name);
    row.bytes = Hex(hex);
    row.serverKnowsIt = serverKnowsIt;
    // The value is captured by copy because the row outlives this call; a reference to the
    // parameter would dangle by the time the test encodes.
    row.encode = [value](const std::string& version, int flag) {
        return Encode(value, kPortable, version, flag);
    };
    row.reencode = [](const std::string& bytes, const std::string& version, int flag) {
        // Decoding starts from a value-initialized record. A field the decoder passed over would
        // keep its default and show as different bytes on encoding again, but only where the
        // sample's value is not the default.
        T decoded{};
        DeserializeData(decoded, bytes, kPortable, version, flag);
        return Encode(decoded, kPortable, version, flag);
    };
    return row;
}

// A nonzero float is the size byte 04 and its four IEEE bytes, lowest first: 1.0f is 0x3F800000,
// hence 00 00 80 3F. Zero is the single byte 00.
const std::string kOne = " 04 00 00 80 3F ";       // 1.0f
const std::string kHalf = " 04 00 00 00 3F ";      // 0.5f
const std::string kMinusOne = " 04 00 00 80 BF ";  // -1.0f
const std::string kSixty = " 04 00 00 70 42 ";     // 60.0f
const std::string kIdentity =
    kOne + "00 00 00 00" + kOne + "00 00 00 00" + kOne + "00 00 00 00" + kOne;

ModelData SampleModel() {
    ModelData m;
    m.name = "m";
    m.id = 2;
    m.status = 1;
    m.points = {TVector<float>(1.0f, 0.0f, 0.5f)};
    m.edges = {{-1.0f}};
    return m;
}

// The values cover several integer forms of the archive: -1 is FF FF, a negative size byte and one
// byte; 640 is 02 80 02, two bytes, lowest first; 255 is 01 FF, where the positive size byte keeps
// it apart from -1.
CameraConfiguration SampleCameraConfiguration() {
    CameraConfiguration c;
    c.shutter = 1.0f;
    c.sensor_shift = -1;
    c.resolution = TPoint<int>(640, 480);
    c.shutter_range = TPoint<float>(0.0f, 1.0f);
    c.trigger_frequency = 60.0f;
    c.illumination_intensity = 255;
    c.illumination_range = TPoint<float>(0.0f, 0.5f);
    c.supported_framerates = {30.0f, 60.0f};
    return c;
}

CameraGroup SampleGroup() {
    CameraGroup g;
    g.name = "g";
    g.camera_indices = {0, 1};
    g.camera_keys = {"k0", "k1"};
    return g;
}

// The text goes to the start of entry 0 and must fit its 32 characters, as the loop does not check
// the length. The rest keeps its zeros: "AB" leaves 158 of the 160 characters at 0.
DoroSerialInfo SerialInfo(const std::string& firstEntry) {
    DoroSerialInfo info;
    for (std::size_t i = 0; i < firstEntry.size(); ++i) info.entries[0][i] = firstEntry[i];
    return info;
}

std::vector<Row> Table() {
    TMatrix<float> shifted = TMatrix<float>::Identity();
    // Index 3 ends the first row, so in the bytes the 0.5 follows 1, 0, 0.
    shifted.m[3] = 0.5f;  // translation x
    TrackerConfiguration tracker;
    tracker.blobdetect_method = 1;
    tracker.distance_eps = 0.5f;
    tracker.stereo_epi_eps = 1.0f;
    tracker.devpoints_to_match = 3;
    tracker.max_blobs = 300;
    CameraImageTransferData camera;
    camera.index = 3;
    camera.mode = IMAGE_TRANSFER_ON;
    GroupImageTransferData group;
    group.index = 1;
    group.mode = IMAGE_TRANSFER_OFF;
    DoroSerialInfo lastByteHigh;
    // This is the last of 5 x 32 characters. E9 as a signed char is -23, so it takes a negative
    // size byte: FF E9 after 159 zeros.
    lastByteHigh.entries[4][31] = static_cast<char>(0xE9);
    const std::string model = "00 00 01 01 6D 00 01 02 01 01 00 00 01 01 00 00" + kOne + "00" +
                              kHalf + "00 00 01 01 01 01" + kMinusOne;

    return {
        // Written by the client.
        MakeRow("DoroCommandData", "00 00 01 0B 01 02 61 62", DoroCommandData{11, "ab"}),
        MakeRow("ModelData", model, SampleModel()),
        MakeRow("ModelModificationData", "00 00 01 01 6D 00 00 01 01 6E 00 00 00 00 00 00 00 00 00",
                ModelModificationData{"m", ModelData{"n", "", 0, 0, {}, {}}}),
        MakeRow("ModelStatusData", "00 00 01 01 6D 01 01", ModelStatusData{"m", 1}),
        MakeRow("vector<ModelStatusData>", "00 00 01 02 00 00 01 01 61 01 01 01 01 62 00",
                std::vector<ModelStatusData>{{"a", 1}, {"b", 0}}),
        MakeRow("ModelIDData", "00 00 01 01 6D 01 05", ModelIDData{"m", 5}),
        MakeRow("CameraImageTransferData", "00 00 01 03 01 01", camera),
        MakeRow("GroupImageTransferData", "00 00 01 01 00", group),
        MakeRow("TrackerConfiguration", "00 00 01 01" + kHalf + kOne + "00 01 03 02 2C 01",
                tracker),
        MakeRow("CameraConfiguration",
                "00 00 00 00 00" + kOne + "00 00 FF FF 00 00 02 80 02 02 E0 01 00 00 00" + kOne +
                    kSixty + "00 01 FF 00" + kHalf + "01 02 04 00 00 F0 41" + kSixty,
                SampleCameraConfiguration()),
        MakeRow("ExtrinsicParameters", "00 00 00 00 01 01 00 00" + kIdentity,
                ExtrinsicParameters{{TMatrix<float>::Identity()}}),
        MakeRow("TMatrix<float>",
                "00 00" + kOne + "00 00" + kHalf + "00" + kOne + "00 00 00 00" + kOne +
                    "00 00 00 00" + kOne,
                shifted),
        MakeRow("DoroSerialInfo AB", "00 00 01 41 01 42" + Zeros(158), SerialInfo("AB"), false),
        MakeRow("DoroSerialInfo all zero", "00 00" + Zeros(160), DoroSerialInfo(), false),
        MakeRow("DoroSerialInfo byte E9 last", "00 00" + Zeros(159) + " FF E9", lastByteHigh,
                false),
        // Read by the client.
        MakeRow("ModelList", "00 00 00 00 01 02 01 01 61 01 01 62", ModelList{{"a", "b"}}),
        MakeRow("ExtendedModelList",
                "00 00 00 00 01 01 01 01 61 01 01 01 01 75 01 01 01 01 01 01 FF FF",
                ExtendedModelList{{"a"}, {"u"}, {1}, {-1}}),
        MakeRow("TrackerStatus", "00 00 01 02 01 08", TrackerStatus{2, 8}),
        MakeRow("vector<CameraGroup>",
                "00 00 01 01 00 00 01 01 67 00 01 02 00 01 01 00 00 01 02 01 02 6B 30 01 02 6B 31 "
                "00",
                std::vector<CameraGroup>{SampleGroup()}),
        MakeRow("vector<unsigned int>", "01 02 01 01 02 2C 01", std::vector<unsigned>{1, 300}),
        MakeRow("DoroMode as int", "01 03", 3),
        MakeRow("PanelVersion", "00 00 01 01 61 00 01 02 62 63 00", PanelVersion{"a", "", "bc", ""},
                false),
        MakeRow("string", "01 03 36 2E 30", std::string("6.0")),
        MakeRow("unsigned int", "01 02", 2u),
        MakeRow("double", "08 00 00 00 00 00 00 4E 40", 60.0),
        MakeRow("float", kHalf, 0.5f),
    };
}

// The encode and decode checks need each other: encoding the decoded value again proves the
// decoder only if the encoder is known to give the table's bytes. Both sides are compared as hex
// text, so a mismatch prints legibly and the table's spacing does not matter.
TEST(ClientRecordCodec, EveryRecordGivesAndAcceptsTheTableBytesOnBothSides) {
    for (const Row& row : Table()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ToHex(row.encode(kServerVersion, kClient)), ToHex(row.bytes));
        EXPECT_EQ(ToHex(row.reencode(row.bytes, kServerVersion, kClient)), ToHex(row.bytes));
        // Before the handshake the client's archives carry the version "1.0";
        // no record of the table depends on it.
        EXPECT_EQ(ToHex(row.encode("1.0", kClient)), ToHex(row.bytes));
        if (row.serverKnowsIt) {
            EXPECT_EQ(ToHex(row.encode(kClientVersion, kServer)), ToHex(row.bytes));
            EXPECT_EQ(ToHex(row.reencode(row.bytes, kClientVersion, kServer)), ToHex(row.bytes));
        }
    }
}

TEST(ClientRecordCodec, SerialInfoCharactersInThePortableArchive) {
    // Body after the preamble for the first character, then 159 zero bytes.
    struct Case {
        std::string first;  // size byte and byte of the first character
        std::string outcome;
    };
    // The size byte says how many bytes follow and, by its sign, whether the number is negative.
    // 02 and FE (-2) both announce two bytes, more than a character holds, and are refused with
    // the signed size in the message.
    const Case cases[] = {
        {"01 41", "char 65"},
        {"01 E9", "char 233"},  // a positive size byte with a high byte
        {"FF E9", "char 233"},
        {"00", "char 0"},
        {"02 41 00", "error: requested integer size exceeds type size: 2"},
        {"FE 41 00", "error: requested integer size exceeds type size: -2"},
    };
    for (const Case& c : cases) {
        // Two preamble bytes, the first character and 159 zero characters make up the full 160, so
        // the first character alone decides the outcome.
        const std::string body = Hex("00 00 " + c.first + Zeros(159));
        DoroSerialInfo info;
        std::string outcome;
        try {
            DeserializeData(info, body, kPortable, kServerVersion, kClient);
            outcome = "char " + std::to_string(static_cast<unsigned char>(info.entries[0][0]));
        } catch (const boost::archive::archive_exception& e) {
            outcome = std::string("error: ") + e.what();
        }
        EXPECT_EQ(outcome, c.outcome) << c.first;
    }
    // A body one character short ends early.
    DoroSerialInfo info;
    EXPECT_THROW(
        DeserializeData(info, Hex("00 00" + Zeros(159)), kPortable, kServerVersion, kClient),
        boost::archive::archive_exception);
}

TEST(ClientRecordCodec, SerialInfoInTheTextArchive) {
    std::string allZero = "0 0";
    for (int i = 0; i < 160; ++i) allZero += " 0";
    allZero += "\n";
    EXPECT_EQ(Encode(DoroSerialInfo(), kText, kServerVersion, kClient), allZero);
    // "0 0" is 3 characters, 160 times " 0" is 320, and the line end is 1: 324 in all.
    EXPECT_EQ(allZero.size(), 324u);

    DoroSerialInfo high = SerialInfo("AB");
    // The text archive writes characters as signed decimal numbers: E9 is 233 - 256 = -23. With 65
    // and 66 for "AB" that makes three numbers, and 157 zeros fill up the 160.
    high.entries[0][2] = static_cast<char>(0xE9);
    std::string expected = "0 0 65 66 -23";
    for (int i = 0; i < 157; ++i) expected += " 0";
    expected += "\n";
    EXPECT_EQ(Encode(high, kText, kServerVersion, kClient), expected);

    // The reader keeps the low 8 bits of each number: 300 is 0x2C.
    std::string wide = "0 0 300 -23";
    for (int i = 0; i < 158; ++i) wide += " 0";
    DoroSerialInfo read;
    DeserializeData(read, wide, kText, kServerVersion, kClient);
    EXPECT_EQ(read.entries[0][0], static_cast<char>(0x2C));
    EXPECT_EQ(read.entries[0][1], static_cast<char>(0xE9));

    DoroSerialInfo broken;
    EXPECT_THROW(DeserializeData(broken, std::string("0 0 12 x"), kText, kServerVersion, kClient),
                 boost::archive::archive_exception);
}

TEST(ClientRecordCodec, PanelVersionInTheTextArchiveKeepsBlanksInsideTexts) {
    const PanelVersion panel{"a", "", "b c", "d"};
    const std::string text = Encode(panel, kText, kServerVersion, kClient);
    // Each text is written as its length, a blank and its characters. The empty second text leaves
    // "0 " with nothing behind it, then the next separator follows, hence two blanks before the 3.
    // The reader goes by the length and does not stop at a blank, so "b c" comes back whole.
    EXPECT_EQ(text, "0 0 1 a 0  3 b c 1 d\n");
    PanelVersion read;
    DeserializeData(read, text, kText, kServerVersion, kClient);
    EXPECT_EQ(read.text1, "a");
    EXPECT_EQ(read.text2, "");
    EXPECT_EQ(read.text3, "b c");
    EXPECT_EQ(read.text4, "d");
}

TEST(ClientRecordCodec, PanelVersionWithAHugeLengthFailsWithoutAllocating) {
    // The first text claims 2^62 bytes; the body holds four.
    const std::string body = Hex("00 00 08 00 00 00 00 00 00 00 40 61 62 63 64");
    // The length is 08 and then eight bytes, lowest first, with 40 on top: 0x4000000000000000. The
    // expected type matters: a std::length_error or std::bad_alloc from trying to build such a
    // string would fail the test.
    PanelVersion panel;
    EXPECT_THROW(DeserializeData(panel, body, kPortable, kServerVersion, kClient),
                 boost::archive::archive_exception);
}

// An unknown kind raises no error in either direction: encoding leaves the output empty and
// decoding leaves the target as it was, so a caller gets no exception to tell it that the kind was
// wrong.
TEST(ClientRecordCodec, OtherArchiveKindsSelectNothing) {
    EXPECT_EQ(Encode(SerialInfo("AB"), 3, kServerVersion, kClient), "");
    EXPECT_EQ(Encode(PanelVersion{"a", "b", "c", "d"}, 0, kServerVersion, kClient), "");
    PanelVersion panel{"keep", "", "", ""};
    DeserializeData(panel, Hex("00 00 01 01 61 00 00 00"), 3, kServerVersion, kClient);
    EXPECT_EQ(panel.text1, "keep");
}

}  // namespace
