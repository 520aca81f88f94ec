/*
 * Builds the table of golden messages: sample values paired with the exact bytes or text they must
 * encode to, for the peer versions each encoding applies to. The binary entries are written as hex
 * and converted by Hex, while the text entries are stored literally. Golden attaches two closures
 * to a case, one encoding the sample and one decoding given bytes and encoding the result again.
 * Shared fragments keep long messages readable, and their order follows the order in which fields
 * travel. GoldenCases joins the four partial tables on first use and returns the same table
 * afterwards.
 */
#include "protocol/GoldenMessages.h"

#include <cctype>
#include <cstdint>
#include <limits>
#include <stdexcept>

#include "protocol/Serialization.h"

namespace zavtest {

// Turns hex text into bytes. White space is skipped between pairs, so fragments can be joined with
// or without blanks at their ends, but the two digits of a pair must be adjacent. For example, "
// 02 2C 01 " gives the three bytes 0x02, 0x2C and 0x01, and empty text gives no bytes.
std::string Hex(const std::string& text) {
    std::string bytes;
    std::size_t i = 0;
    while (i < text.size()) {
        if (std::isspace(static_cast<unsigned char>(text[i]))) {
            ++i;
            continue;
        }
        // A lone digit at the end means a typing error in the table. Throwing stops the case from
        // being built with a shortened message.
        if (i + 1 >= text.size()) throw std::invalid_argument("odd hex text: " + text);
        // std::stoi throws for a pair that does not start like a number, so such a typing error is
        // not turned into a byte either.
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

// The reverse of Hex, with capital digits and one blank between bytes, so Hex(ToHex(bytes)) gives
// the same bytes back.
std::string ToHex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string text;
    // The unsigned type matters for bytes from 0x80 up: 0xE9 gives the digit indices 14 and 9. A
    // signed char could give a negative index for the first digit.
    for (unsigned char c : bytes) {
        if (!text.empty()) text += ' ';
        text += digits[c >> 4];
        text += digits[c & 15];
    }
    return text;
}

namespace {

// Version texts. Only the first two numbers matter: the residual of a point
// travels when the major number is above 1, the identified points of a frame
// when in addition the minor number is above 0.
const std::vector<std::string> kAnyVersion = {"1.0", "2.1", "5.0.0.0-5e1f0a2", "6.0.0.0-a7d3b90",
                                              ""};
// Peers that get neither residuals nor identified points. "1.9" belongs here because its major
// number is not above 1, and "5.x" because a version without a readable second number counts as
// old despite its 5.
const std::vector<std::string> kOldPeer = {"1.0", "1.9", "", "0.7", "5.x"};
// The minor number is 0 in these, so the residual travels but the identified points do not.
const std::vector<std::string> kResidualOnly = {"2.0", "3.0", "5.0.0.0-5e1f0a2", "6.0.0.0-a7d3b90"};
// Both numbers are high enough here, so frames carry residuals and identified points.
const std::vector<std::string> kFullPeer = {"2.1", "5.3"};

// Builds one case for any serializable type. The same kind goes into the case's data and into both
// closures, so the expected text and the functions cannot disagree about the archive.
template <typename T>
GoldenCase Golden(std::string name, std::string type, int kind, std::vector<std::string> versions,
                  std::string encoded, T value) {
    GoldenCase c;
    c.name = std::move(name);
    c.type = std::move(type);
    c.kind = kind;
    c.versions = std::move(versions);
    c.encoded = std::move(encoded);
    // The sample is captured by value, so the closure stays valid after the arguments of this call
    // are gone.
    c.encode = [value, kind](const std::string& version, int flag) {
        std::string out;
        SerializeData(value, out, kind, version, flag);
        return out;
    };
    // Decodes with the caller's flag but encodes with 0. For an undamaged golden message the
    // result can be compared with the input bytes.
    c.reencode = [kind](const std::string& bytes, const std::string& version, int flag) {
        // Fields that the given version leaves out keep their initial values here. They are also
        // left out of the second encoding, so they do not disturb the comparison.
        T decoded{};
        DeserializeData(decoded, bytes, kind, version, flag);
        std::string out;
        SerializeData(decoded, out, kind, version, 0);
        return out;
    };
    return c;
}

// Kind 1 selects the binary archive. The expected bytes pass through Hex, so malformed hex throws
// while the table is being built.
template <typename T>
GoldenCase Binary(std::string name, std::string type, std::vector<std::string> versions,
                  const std::string& hex, T value) {
    return Golden(std::move(name), std::move(type), 1, std::move(versions), Hex(hex),
                  std::move(value));
}

// Kind 2 selects the text archive. The expected text is used as it stands, including the newline
// that ends each message.
template <typename T>
GoldenCase Text(std::string name, std::string type, std::vector<std::string> versions,
                std::string text, T value) {
    return Golden(std::move(name), std::move(type), 2, std::move(versions), std::move(text),
                  std::move(value));
}

// ---- Sample values -------------------------------------------------------

TMatrix<float> Identity() {
    return TMatrix<float>::Identity();
}

// The coordinates and the residual are exact in binary, so their encodings involve no rounding.
// Changing this point also means changing kPointNoResidual and the text fragment in TextRecords.
DataPoint SamplePoint() {
    DataPoint p;
    p.position = TVector<float>(1.0f, 0.0f, 0.0f);
    p.id = 7;
    p.residual = 0.5;
    return p;
}

DevicePose SamplePose() {
    DevicePose pose;
    pose.name = "a";
    pose.uuid = "u";
    pose.id = 3;
    pose.transformation_matrix = Identity();
    return pose;
}

// The two points have their nonzero coordinate in different places, so swapping the points or
// their coordinates would change the encoding.
CameraPoint SampleCameraPoint() {
    CameraPoint p;
    p.flag = 1;
    p.first_point = TPoint<float>(1.0f, 0.0f);
    p.second_point = TPoint<float>(0.0f, 0.5f);
    return p;
}

IdentifiedDataPoints SampleIdentified() {
    IdentifiedDataPoints d;
    d.name = "n";
    d.camera_points = {SampleCameraPoint()};
    return d;
}

// Fills poses, points and identified points together, so that one value yields three different
// messages: without residuals for old peers, with them for kResidualOnly, and with identified
// points as well for kFullPeer.
TrackerData SampleFrame() {
    TrackerData d;
    d.timestamp = 0.5;
    d.seqnumber = 5;
    d.target_poses = {SamplePose()};
    d.data_points = {SamplePoint()};
    d.identified_points = {SampleIdentified()};
    return d;
}

// Two points and no poses. The sequence number 31 appears as 01 1F, and the points differ in their
// id, so the second one can be told from a repeat of the first.
TrackerData PointsOnlyFrame() {
    TrackerData d;
    d.seqnumber = 31;
    DataPoint second = SamplePoint();
    second.id = 8;
    d.data_points = {SamplePoint(), second};
    return d;
}

// Two points with a 2 by 2 table of edges, leaving uuid and id unset. The unset fields still
// travel, as an empty string and a 0.
ModelData SampleModel() {
    ModelData m;
    m.name = "m";
    m.status = 1;
    m.points = {TVector<float>(1.0f, 0.0f, 0.0f), TVector<float>(0.0f, 0.5f, 0.0f)};
    m.edges = {{0.0f, -1.0f}, {-1.0f, 0.0f}};
    return m;
}

// Holds points both inside the model and directly in the record, so TVector occurs in two places
// of one message and its preamble is expected only in the first.
TrainerData SampleTraining() {
    TrainerData d;
    d.seqnumber = 3;
    d.state = 1;
    d.transformation_matrix = Identity();
    d.model = SampleModel();
    d.data_points = {SamplePoint()};
    d.data_indices = {2, -1};
    return d;
}

// The second camera has no points. It still travels, as a count of 0, so the number of cameras is
// preserved.
ImageData SampleImage() {
    ImageData d;
    d.timestamp = 0.5;
    d.seqnumber = 2;
    d.image_points = {{TPoint<float>(1.0f, 0.5f)}, {}};
    return d;
}

// The parameters are 8 bits wide, so larger values must be reduced by the caller:
// static_cast<std::uint8_t>(264) passes 8, which the table expects as 01 08.
TrackerStatus Status(std::uint8_t mode, std::uint8_t status) {
    TrackerStatus s;
    s.mode = mode;
    s.status = status;
    return s;
}

// 300 does not fit in one byte, so max_blobs takes the longer form 02 2C 01 in the binary message.
TrackerConfiguration SampleTrackerConfiguration() {
    TrackerConfiguration c;
    c.blobdetect_method = 1;
    c.distance_eps = 0.5f;
    c.stereo_epi_eps = 1.0f;
    c.frame_distance_eps = -2.5f;
    c.devpoints_to_match = 3;
    c.max_blobs = 300;
    return c;
}

// Contains one integer point and two float points. The integer point and the first float point
// bring a preamble, the second float point does not. 640 is 0x0280 and travels as 02 80 02, and
// 480 is 0x01E0 and travels as 02 E0 01.
CameraConfiguration SampleCameraConfiguration() {
    CameraConfiguration c;
    c.sharpness = 1.0f;
    c.exposure = 0.5f;
    c.gain = 1.0f;
    c.sensor_shift = -1;
    c.resolution = TPoint<int>(640, 480);
    c.shutter_range = TPoint<float>(0.0f, 1.0f);
    c.trigger_frequency = 60.0f;
    c.illumination_intensity = 255;
    c.illumination_range = TPoint<float>(0.0f, 0.5f);
    c.supported_framerates = {30.0f, 60.0f};
    return c;
}

// Index 0 takes a single 00 byte and index 1 takes 01 01, so even this short list has elements of
// different lengths.
CameraGroup SampleGroup() {
    CameraGroup g;
    g.name = "g";
    g.camera_indices = {0, 1};
    g.camera_keys = {"k0", "k1"};
    return g;
}

// The outer name "m" and the inner model name "n" differ, so mixing up the two fields would show
// in the encoding.
ModelModificationData SampleModification() {
    ModelModificationData d;
    d.name = "m";
    d.model.name = "n";
    d.model.status = 1;
    d.model.points = {TVector<float>(0.0f, 0.0f, 1.0f)};
    d.model.edges = {{0.0f}};
    return d;
}

// Fills the name and the one number of a small record: id for ModelIDData, status for other types.
template <typename Record>
Record Named(const std::string& name, int value) {
    Record r;
    r.name = name;
    // The branch not chosen is discarded at compile time, so a record needs just the field that
    // its own branch uses.
    if constexpr (std::is_same<Record, ModelIDData>::value) {
        r.id = value;
    } else {
        r.status = value;
    }
    return r;
}

// The mode is passed as a plain number and cast here. In the messages it travels like an integer,
// so mode 2 appears as 01 02 or as the text 2.
template <typename Record>
Record Transfer(unsigned index, int mode) {
    Record r;
    r.index = index;
    r.mode = static_cast<ImageTransferMode>(mode);
    return r;
}

// ---- Byte fragments ------------------------------------------------------

const std::string kOne = " 04 00 00 80 3F ";       // 1.0f
// The leading 04 is the number of bytes that follow, and the bytes come lowest first: 0.5f has the
// bits 3F000000 and travels as 00 00 00 3F.
const std::string kHalf = " 04 00 00 00 3F ";      // 0.5f
const std::string kMinusOne = " 04 00 00 80 BF ";  // -1.0f
// The same scheme for a double: 08, then the eight bytes of 3FE0000000000000, lowest first.
const std::string kHalfDouble = " 08 00 00 00 00 00 00 E0 3F ";
// Sixteen elements: four ones of five bytes each and twelve zeros of one byte each, 32 bytes in
// all. It is built from kOne, so it must be defined after it.
const std::string kIdentity =
    kOne + "00 00 00 00" + kOne + "00 00 00 00" + kOne + "00 00 00 00" + kOne;
// Sixteen zero elements at one byte each. A zero float needs no bytes after its length of 0.
const std::string kZeroMatrix = " 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ";
// Carries no preambles, since whether they are due depends on what came earlier in the message.
// The residual is left out as well, and entries for newer peers append kHalfDouble.
const std::string kPointNoResidual = kOne + "00 00 01 07 ";  // (1, 0, 0), id 7

// Text tokens.
const std::string t1 = "1.000000000e+00";
// Floats are written in scientific notation with nine digits after the point, and zero is written
// out in full, unlike its single byte in the binary archive.
const std::string t0 = "0.000000000e+00";
const std::string tHalf = "5.000000000e-01";
// Sixteen tokens separated by single blanks, with none at either end, so the user of the fragment
// adds the separators around it.
const std::string tIdentity = t1 + " " + t0 + " " + t0 + " " + t0 + " " + t0 + " " + t1 + " " + t0 +
                              " " + t0 + " " + t0 + " " + t0 + " " + t1 + " " + t0 + " " + t0 +
                              " " + t0 + " " + t0 + " " + t1;
// Doubles have seventeen digits after the point instead of nine, so the same number differs in
// text depending on its type.
const std::string tHalfDouble = "5.00000000000000000e-01";

// Integers travel as a signed length byte and that many low bytes, lowest first. 300 is 0x012C and
// gives 02 2C 01. A negative value has a negative length: -300 ends in 0xFED4 and gives FE D4 FE.
// The sign comes from the length and not from the top bit, so 128 is 01 80 and -128 is FF 80. Zero
// is a single 00. The entry for char 0xE9 expects a negative length, so it holds where plain char
// is signed.
std::vector<GoldenCase> BinaryPrimitives() {
    // Floats are coded as their bit pattern, read as an unsigned number, with leading zero bytes
    // dropped. The smallest subnormal has the pattern 1 and takes two bytes. -0.0 has its sign bit
    // set, so it needs the full 04 00 00 00 80 while 0.0 is just 00.
    const float subnormal = std::numeric_limits<float>::denorm_min();
    // The two infinities differ in the sign bit inside the last byte. The length stays 04 for
    // both, unlike for negative integers.
    const float inf = std::numeric_limits<float>::infinity();
    // NaN and -NaN are both expected as FF FF FF 7F, so the sign of a NaN does not survive
    // encoding.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    return {
        Binary("int 0", "int", kAnyVersion, "00", 0),
        Binary("int 1", "int", kAnyVersion, "01 01", 1),
        Binary("int -1", "int", kAnyVersion, "FF FF", -1),
        Binary("int 300", "int", kAnyVersion, "02 2C 01", 300),
        Binary("int -300", "int", kAnyVersion, "FE D4 FE", -300),
        Binary("int 128", "int", kAnyVersion, "01 80", 128),
        Binary("int -128", "int", kAnyVersion, "FF 80", -128),
        Binary("int 255", "int", kAnyVersion, "01 FF", 255),
        Binary("int -129", "int", kAnyVersion, "FF 7F", -129),
        Binary("int -256", "int", kAnyVersion, "FF 00", -256),
        Binary("int max", "int", kAnyVersion, "04 FF FF FF 7F", std::numeric_limits<int>::max()),
        Binary("int min", "int", kAnyVersion, "FC 00 00 00 80", std::numeric_limits<int>::min()),
        Binary("unsigned 256", "unsigned", kAnyVersion, "02 00 01", 256u),
        Binary("unsigned max", "unsigned", kAnyVersion, "04 FF FF FF FF", 4294967295u),
        Binary("uint8 2", "uint8", kAnyVersion, "01 02", std::uint8_t(2)),
        Binary("uint64 max", "uint64", kAnyVersion, "08 FF FF FF FF FF FF FF FF",
               std::numeric_limits<std::uint64_t>::max()),
        Binary("char 0xE9", "char", kAnyVersion, "FF E9", static_cast<char>(0xE9)),
        Binary("true", "bool", kAnyVersion, "01 54", true),
        Binary("false", "bool", kAnyVersion, "00", false),
        Binary("float 1", "float", kAnyVersion, kOne, 1.0f),
        Binary("float 0.5", "float", kAnyVersion, kHalf, 0.5f),
        Binary("float -2.5", "float", kAnyVersion, "04 00 00 20 C0", -2.5f),
        Binary("float 0", "float", kAnyVersion, "00", 0.0f),
        Binary("float -0", "float", kAnyVersion, "04 00 00 00 80", -0.0f),
        Binary("float subnormal", "float", kAnyVersion, "01 01", subnormal),
        Binary("float nan", "float", kAnyVersion, "04 FF FF FF 7F", nan),
        Binary("float -nan", "float", kAnyVersion, "04 FF FF FF 7F", -nan),
        Binary("float inf", "float", kAnyVersion, "04 00 00 80 7F", inf),
        Binary("float -inf", "float", kAnyVersion, "04 00 00 80 FF", -inf),
        Binary("double 1", "double", kAnyVersion, "08 00 00 00 00 00 00 F0 3F", 1.0),
        Binary("double 0.1", "double", kAnyVersion, "08 9A 99 99 99 99 99 B9 3F", 0.1),
        Binary("double nan", "double", kAnyVersion, "08 FF FF FF FF FF FF FF 7F",
               std::numeric_limits<double>::quiet_NaN()),
        Binary("string abc", "string", kAnyVersion, "01 03 61 62 63", std::string("abc")),
        Binary("string empty", "string", kAnyVersion, "00", std::string()),
        Binary("string with zero byte", "string", kAnyVersion, "01 03 61 00 62",
               std::string("a\0b", 3)),
        Binary("vector<unsigned>", "unsigned[]", kAnyVersion, "01 02 01 01 02 2C 01",
               std::vector<unsigned>{1, 300}),
        Binary("vector<int> empty", "int[]", kAnyVersion, "00", std::vector<int>{}),
        Binary("vector<float>", "float[]", kAnyVersion, "01 02" + kOne + "00",
               std::vector<float>{1.0f, 0.0f}),
        Binary("vector<string>", "string[]", kAnyVersion, "00 00 01 02 01 01 61 00",
               std::vector<std::string>{"a", ""}),
        Binary("mode enumeration", "ImageTransferMode", kAnyVersion, "01 02",
               static_cast<ImageTransferMode>(2)),
    };
}

// Tokens are separated by blanks and the message ends with a newline. A string is its length, one
// blank and its raw characters, so "a b\nc" can hold blanks and a newline: the length of 5 marks
// its end. An empty string is therefore 0 and a blank. An 8-bit number is written in digits, as in
// 200, and not as a character. 0.1f becomes 1.000000015e-01 because that is the value the float
// holds.
std::vector<GoldenCase> TextPrimitives() {
    return {
        Text("int -300", "int", kAnyVersion, "-300\n", -300),
        Text("unsigned max", "unsigned", kAnyVersion, "4294967295\n", 4294967295u),
        Text("uint8 200", "uint8", kAnyVersion, "200\n", std::uint8_t(200)),
        Text("true", "bool", kAnyVersion, "1\n", true),
        Text("false", "bool", kAnyVersion, "0\n", false),
        Text("float 1", "float", kAnyVersion, t1 + "\n", 1.0f),
        Text("float 0.1", "float", kAnyVersion, "1.000000015e-01\n", 0.1f),
        Text("float -2.5", "float", kAnyVersion, "-2.500000000e+00\n", -2.5f),
        Text("float -0", "float", kAnyVersion, "-0.000000000e+00\n", -0.0f),
        Text("double 0.1", "double", kAnyVersion, "1.00000000000000006e-01\n", 0.1),
        Text("string abc", "string", kAnyVersion, "3 abc\n", std::string("abc")),
        Text("string empty", "string", kAnyVersion, "0 \n", std::string()),
        Text("string with blanks", "string", kAnyVersion, "5 a b\nc\n", std::string("a b\nc")),
        Text("vector<unsigned>", "unsigned[]", kAnyVersion, "2 1 300\n",
             std::vector<unsigned>{1, 300}),
        Text("vector<string>", "string[]", kAnyVersion, "0 0 2 1 a 0 \n",
             std::vector<std::string>{"a", ""}),
    };
}

// Every record, in the portable binary archive.
std::vector<GoldenCase> BinaryRecords() {
    // Class preambles are two 00 bytes, written where a class first occurs in a message. These
    // fragments include the ones for their first occurrence, so they fit only where those classes
    // have not occurred earlier. Here the record's preamble is followed by "a", "u", the id 3, the
    // matrix preamble and the matrix.
    const std::string pose = "00 00 01 01 61 01 01 75 01 03 00 00" + kIdentity;
    // The preamble of TPoint stands before the first point only. The two 00 bytes between the ones
    // and the half are the y of the first point and the x of the second.
    const std::string cameraPoint = "00 00 01 01 00 00" + kOne + "00 00" + kHalf;
    // The preamble and the name "n", then the vector's own preamble with a count of 1, then the
    // camera point.
    const std::string identified = "00 00 01 01 6E 00 00 01 01" + cameraPoint;
    // The start shared by the frame messages: the timestamp 0.5, the sequence number 5 and a list
    // of one pose. The record's own preamble is left to the entries.
    const std::string frameHead = kHalfDouble + "01 05 00 00 01 01" + pose;
    // After the name, 00 00 stands for the empty uuid and the id 0, and 01 01 for the status. Two
    // points follow behind one TVector preamble, then the edges as a list of two rows. Each row
    // starts with its count, 01 02, and has no preamble of its own.
    const std::string model = "00 00 01 01 6D 00 00 01 01 00 00 01 02 00 00" + kOne + "00 00 00" +
                              kHalf + "00 00 00 01 02 01 02 00" + kMinusOne + "01 02" + kMinusOne +
                              "00";
    // Ends with the model, whose points have already brought the TVector preamble. That is why the
    // TrainerData entries have one preamble for DataPoint before their first point, while the
    // frame entries have two.
    const std::string trainingHead = "00 00 01 03 01 01 00 00" + kIdentity + model;
    return {
        // Geometry.
        Binary("TPoint<float>", "TPoint<float>", kAnyVersion, "00 00" + kOne + kHalf,
               TPoint<float>(1.0f, 0.5f)),
        Binary("TPoint<int>", "TPoint<int>", kAnyVersion, "00 00 FF FF 02 00 01",
               TPoint<int>(-1, 256)),
        Binary("TVector<float> leaves w behind", "TVector<float>", kAnyVersion,
               "00 00" + kOne + "00" + kHalf, TVector<float>(1.0f, 0.0f, 0.5f, 0.5f)),
        Binary("TMatrix<float>", "TMatrix<float>", kAnyVersion, "00 00" + kIdentity, Identity()),
        // Frame records.
        Binary("DataPoint with residual", "DataPoint", kResidualOnly,
               "00 00 00 00" + kPointNoResidual + kHalfDouble, SamplePoint()),
        Binary("DataPoint without residual", "DataPoint", kOldPeer,
               "00 00 00 00" + kPointNoResidual, SamplePoint()),
        Binary("CameraPoint flag is an integer", "CameraPoint", kAnyVersion, cameraPoint,
               SampleCameraPoint()),
        Binary("IdentifiedDataPoints", "IdentifiedDataPoints", kAnyVersion, identified,
               SampleIdentified()),
        Binary("DevicePose", "DevicePose", kAnyVersion, pose, SamplePose()),
        Binary("TrackerData for an old peer", "TrackerData", kOldPeer,
               "00 00" + frameHead + "00 00 01 01 00 00 00 00" + kPointNoResidual, SampleFrame()),
        Binary("TrackerData with residuals", "TrackerData", kResidualOnly,
               "00 00" + frameHead + "00 00 01 01 00 00 00 00" + kPointNoResidual + kHalfDouble,
               SampleFrame()),
        Binary("TrackerData with identified points", "TrackerData", kFullPeer,
               "00 00" + frameHead + "00 00 01 01 00 00 00 00" + kPointNoResidual + kHalfDouble +
                   "00 00 01 01" + identified,
               SampleFrame()),
        Binary("TrackerData without poses: preambles at the first point only", "TrackerData",
               kOldPeer,
               "00 00 00 01 1F 00 00 00 00 00 01 02 00 00 00 00" + kPointNoResidual + kOne +
                   "00 00 01 08",
               PointsOnlyFrame()),
        Binary("TrackerData of the smallest poses and points", "TrackerData", kOldPeer,
               "00 00 00 00 00 00 01 02 00 00 00 00 00 00 00" + kZeroMatrix + "00 00 00" +
                   kZeroMatrix + "00 00 01 02 00 00 00 00 00 00 00 00 00 00 00 00",
               [] {
                   // With everything zero or empty, a pose after the first takes 19 bytes (three
                   // for name, uuid and id, sixteen for the matrix) and a point takes 4 for an old
                   // peer. The first of each kind also carries the preambles.
                   TrackerData d;
                   d.target_poses.resize(2);
                   for (DevicePose& pose : d.target_poses) {
                       // The elements are set explicitly so that the expected single bytes do not
                       // depend on what a new pose contains.
                       for (float& m : pose.transformation_matrix.m) m = 0.0f;
                   }
                   d.data_points.resize(2);
                   for (DataPoint& point : d.data_points) point.position = TVector<float>(0, 0, 0);
                   return d;
               }()),
        Binary("TrainerData", "TrainerData", kResidualOnly,
               trainingHead + "00 00 01 01 00 00" + kPointNoResidual + kHalfDouble +
                   "01 02 01 02 FF FF",
               SampleTraining()),
        Binary("TrainerData for an old peer", "TrainerData", kOldPeer,
               trainingHead + "00 00 01 01 00 00" + kPointNoResidual + "01 02 01 02 FF FF",
               SampleTraining()),
        Binary("ImageData", "ImageData", kAnyVersion,
               "00 00" + kHalfDouble + "01 02 00 00 01 02 00 00 01 01 00 00" + kOne + kHalf + "00",
               SampleImage()),
        Binary("ImageData without cameras", "ImageData", kAnyVersion, "00 00 00 00 00 00 00",
               ImageData()),
        // Status, configuration and camera records.
        Binary("TrackerStatus", "TrackerStatus", kAnyVersion, "00 00 01 02 00", Status(2, 0)),
        Binary("TrackerStatus waiting", "TrackerStatus", kAnyVersion, "00 00 01 02 01 08",
               Status(2, static_cast<std::uint8_t>(264))),
        Binary("TrackerConfiguration", "TrackerConfiguration", kAnyVersion,
               "00 00 01 01" + kHalf + kOne + "04 00 00 20 C0 01 03 02 2C 01",
               SampleTrackerConfiguration()),
        Binary(
            "CameraConfiguration: one preamble per point type", "CameraConfiguration", kAnyVersion,
            "00 00 00" + kOne + kHalf + "00 00" + kOne + "FF FF 00 00 02 80 02 02 E0 01 00 00 00" +
                kOne + "04 00 00 70 42 00 01 FF 00" + kHalf + "01 02 04 00 00 F0 41 04 00 00 70 42",
            SampleCameraConfiguration()),
        Binary("CameraGroup with no indices", "CameraGroup", kAnyVersion,
               "00 00 01 01 78 00 00 00 00 00 00",
               [] {
                   // Apart from its name the group stays as constructed. Its empty fields still
                   // travel, the list of keys with its preamble and a count of 0.
                   CameraGroup g;
                   g.name = "x";
                   return g;
               }()),
        Binary("vector<CameraGroup>", "CameraGroup[]", kAnyVersion,
               "00 00 01 01 00 00 01 01 67 00 01 02 00 01 01 00 00 01 02 01 02 6B 30 01 02 6B 31 "
               "00",
               std::vector<CameraGroup>{SampleGroup()}),
        Binary("ExtrinsicParameters empty", "ExtrinsicParameters", kAnyVersion, "00 00 00 00 00",
               ExtrinsicParameters()),
        Binary("vector<TMatrix<float>> of zero matrices", "TMatrix<float>[]", kAnyVersion,
               "00 00 01 02 00 00" + kZeroMatrix + kZeroMatrix,
               std::vector<TMatrix<float>>(
                   2, TMatrix<float>::FromRowMajor(std::vector<float>(16, 0.0f).data()))),
        Binary("ExtrinsicParameters", "ExtrinsicParameters", kAnyVersion,
               "00 00 00 00 01 02 00 00" + kIdentity + kIdentity,
               ExtrinsicParameters{{Identity(), Identity()}}),
        // Model and command records.
        Binary("ModelData", "ModelData", kAnyVersion, model, SampleModel()),
        Binary("ModelData without points", "ModelData", kAnyVersion,
               "00 00 01 01 6D 01 01 75 01 02 00 00 00 00 00 00 00",
               [] {
                   // Sets the uuid and id that SampleModel leaves unset. The seven zero bytes at
                   // the end are the status 0 and two empty lists, each a preamble and a count.
                   ModelData m;
                   m.name = "m";
                   m.uuid = "u";
                   m.id = 2;
                   return m;
               }()),
        Binary("ModelList", "ModelList", kAnyVersion, "00 00 00 00 01 02 01 01 61 01 01 62",
               ModelList{{"a", "b"}}),
        Binary("ExtendedModelList empty", "ExtendedModelList", kAnyVersion,
               "00 00 00 00 00 00 00 00", ExtendedModelList()),
        Binary("ExtendedModelList", "ExtendedModelList", kAnyVersion,
               "00 00 00 00 01 01 01 01 61 01 01 01 01 75 01 01 01 01 01 01 FF FF",
               ExtendedModelList{{"a"}, {"u"}, {1}, {-1}}),
        Binary("ModelIDData", "ModelIDData", kAnyVersion, "00 00 01 01 6D 01 05",
               Named<ModelIDData>("m", 5)),
        Binary("ModelStatusData", "ModelStatusData", kAnyVersion, "00 00 01 01 6D 01 01",
               Named<ModelStatusData>("m", 1)),
        Binary("vector<ModelStatusData>", "ModelStatusData[]", kAnyVersion,
               "00 00 01 02 00 00 01 01 61 01 01 01 01 62 00",
               std::vector<ModelStatusData>{Named<ModelStatusData>("a", 1),
                                            Named<ModelStatusData>("b", 0)}),
        Binary("vector<ModelStatusData> empty", "ModelStatusData[]", kAnyVersion, "00 00 00",
               std::vector<ModelStatusData>{}),
        Binary("ModelModificationData", "ModelModificationData", kAnyVersion,
               "00 00 01 01 6D 00 00 01 01 6E 00 00 01 01 00 00 01 01 00 00 00 00" + kOne +
                   "00 00 01 01 01 01 00",
               SampleModification()),
        Binary("DoroCommandData", "DoroCommandData", kAnyVersion,
               "00 00 01 84 01 0F 35 2E 30 2E 30 2E 30 2D 35 65 31 66 30 61 32",
               DoroCommandData{132, "5.0.0.0-5e1f0a2"}),
        Binary("DoroCommandData without payload", "DoroCommandData", kAnyVersion, "00 00 01 07 00",
               DoroCommandData{7, ""}),
        Binary("CameraImageTransferData", "CameraImageTransferData", kAnyVersion,
               "00 00 01 03 01 02", Transfer<CameraImageTransferData>(3, 2)),
        Binary("GroupImageTransferData", "GroupImageTransferData", kAnyVersion, "00 00 00 01 01",
               Transfer<GroupImageTransferData>(0, 1)),
    };
}

// Every record, in the text archive.
std::vector<GoldenCase> TextRecords() {
    // The text form follows the same field order as the binary one, and a preamble becomes the
    // tokens "0 0". The rule about first occurrences applies to these fragments too.
    const std::string pose = "0 0 1 a 1 u 3 0 0 " + tIdentity;
    // Position and id without preambles or residual, the counterpart of kPointNoResidual. Entries
    // for newer peers append tHalfDouble.
    const std::string point = t1 + " " + t0 + " " + t0 + " 7";
    // The tokens are the record's preamble, the flag 1 as a number, one TPoint preamble and then
    // both points.
    const std::string cameraPoint = "0 0 1 0 0 " + t1 + " " + t0 + " " + t0 + " " + tHalf;
    const std::string identified = "0 0 1 n 0 0 1 " + cameraPoint;
    const std::string frameHead = tHalfDouble + " 5 0 0 1 " + pose;
    // The two blanks after "m 0" are needed: the first ends the length of the empty uuid, and the
    // second separates its missing characters from the id. Collapsing them would change the
    // message.
    const std::string model = "0 0 1 m 0  0 1 0 0 2 0 0 " + t1 + " " + t0 + " " + t0 + " " + t0 +
                              " " + tHalf + " " + t0 + " 0 0 2 2 " + t0 +
                              " -1.000000000e+00 2 -1.000000000e+00 " + t0;
    return {
        Text("TPoint<int>", "TPoint<int>", kAnyVersion, "0 0 -1 256\n", TPoint<int>(-1, 256)),
        Text("TVector<float>", "TVector<float>", kAnyVersion,
             "0 0 " + t1 + " " + t0 + " " + tHalf + "\n", TVector<float>(1.0f, 0.0f, 0.5f, 0.5f)),
        Text("DataPoint with residual", "DataPoint", kResidualOnly,
             "0 0 0 0 " + point + " " + tHalfDouble + "\n", SamplePoint()),
        Text("DataPoint without residual", "DataPoint", kOldPeer, "0 0 0 0 " + point + "\n",
             SamplePoint()),
        Text("CameraPoint", "CameraPoint", kAnyVersion, cameraPoint + "\n", SampleCameraPoint()),
        Text("TrackerData for an old peer", "TrackerData", kOldPeer,
             "0 0 " + frameHead + " 0 0 1 0 0 0 0 " + point + "\n", SampleFrame()),
        Text("TrackerData with residuals", "TrackerData", kResidualOnly,
             "0 0 " + frameHead + " 0 0 1 0 0 0 0 " + point + " " + tHalfDouble + "\n",
             SampleFrame()),
        Text("TrackerData with identified points", "TrackerData", kFullPeer,
             "0 0 " + frameHead + " 0 0 1 0 0 0 0 " + point + " " + tHalfDouble + " 0 0 1 " +
                 identified + "\n",
             SampleFrame()),
        Text("TrainerData", "TrainerData", kResidualOnly,
             "0 0 3 1 0 0 " + tIdentity + " " + model + " 0 0 1 0 0 " + point + " " + tHalfDouble +
                 " 2 2 -1\n",
             SampleTraining()),
        Text("ImageData", "ImageData", kAnyVersion,
             "0 0 " + tHalfDouble + " 2 0 0 2 0 0 1 0 0 " + t1 + " " + tHalf + " 0\n",
             SampleImage()),
        Text("TrackerStatus", "TrackerStatus", kAnyVersion, "0 0 2 0\n", Status(2, 0)),
        Text("TrackerConfiguration", "TrackerConfiguration", kAnyVersion,
             "0 0 1 " + tHalf + " " + t1 + " -2.500000000e+00 3 300\n",
             SampleTrackerConfiguration()),
        Text("CameraConfiguration", "CameraConfiguration", kAnyVersion,
             "0 0 0 " + t1 + " " + tHalf + " " + t0 + " " + t0 + " " + t1 + " -1 0 0 640 480 0 0 " +
                 t0 + " " + t1 + " 6.000000000e+01 " + t0 + " 255 " + t0 + " " + tHalf +
                 " 2 3.000000000e+01 6.000000000e+01\n",
             SampleCameraConfiguration()),
        Text("vector<CameraGroup>", "CameraGroup[]", kAnyVersion,
             "0 0 1 0 0 1 g 0  2 0 1 0 0 2 2 k0 2 k1 0\n", std::vector<CameraGroup>{SampleGroup()}),
        Text("ExtrinsicParameters", "ExtrinsicParameters", kAnyVersion,
             "0 0 0 0 1 0 0 " + tIdentity + "\n", ExtrinsicParameters{{Identity()}}),
        Text("ModelData", "ModelData", kAnyVersion, model + "\n", SampleModel()),
        Text("ModelList", "ModelList", kAnyVersion, "0 0 0 0 2 1 a 1 b\n", ModelList{{"a", "b"}}),
        Text("ExtendedModelList", "ExtendedModelList", kAnyVersion,
             "0 0 0 0 1 1 a 1 1 u 1 1 1 -1\n", ExtendedModelList{{"a"}, {"u"}, {1}, {-1}}),
        Text("ModelIDData", "ModelIDData", kAnyVersion, "0 0 1 m 5\n", Named<ModelIDData>("m", 5)),
        Text("vector<ModelStatusData>", "ModelStatusData[]", kAnyVersion, "0 0 2 0 0 1 a 1 1 b 0\n",
             std::vector<ModelStatusData>{Named<ModelStatusData>("a", 1),
                                          Named<ModelStatusData>("b", 0)}),
        Text("ModelModificationData", "ModelModificationData", kAnyVersion,
             "0 0 1 m 0 0 1 n 0  0 1 0 0 1 0 0 " + t0 + " " + t0 + " " + t1 + " 0 0 1 1 " + t0 +
                 "\n",
             SampleModification()),
        Text("DoroCommandData", "DoroCommandData", kAnyVersion, "0 0 132 15 5.0.0.0-5e1f0a2\n",
             DoroCommandData{132, "5.0.0.0-5e1f0a2"}),
        Text("DoroCommandData without payload", "DoroCommandData", kAnyVersion, "0 0 7 0 \n",
             DoroCommandData{7, ""}),
        Text("CameraImageTransferData", "CameraImageTransferData", kAnyVersion, "0 0 3 2\n",
             Transfer<CameraImageTransferData>(3, 2)),
        Text("GroupImageTransferData", "GroupImageTransferData", kAnyVersion, "0 0 0 1\n",
             Transfer<GroupImageTransferData>(0, 1)),
    };
}

// Joins the parts in a fixed order: primitives in binary and text, then records in binary and
// text. A new case belongs in one of those four functions, where it is picked up without changes
// here.
std::vector<GoldenCase> BuildTable() {
    std::vector<GoldenCase> table;
    // The braces evaluate the four tables before the loop begins, and each part is then copied
    // into the result.
    for (auto part : {BinaryPrimitives(), TextPrimitives(), BinaryRecords(), TextRecords()}) {
        table.insert(table.end(), part.begin(), part.end());
    }
    return table;
}

}  // namespace

// The table is built once, at the first call, and the reference stays valid until static objects
// are destroyed at exit. The first call must come after this file's string constants are
// initialised, because the table is assembled from them. An exception from Hex leaves the table
// unbuilt, and the next call tries again.
const std::vector<GoldenCase>& GoldenCases() {
    static const std::vector<GoldenCase> table = BuildTable();
    return table;
}

}  // namespace zavtest
