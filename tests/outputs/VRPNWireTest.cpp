// The VRPN wire format as the server writes it: message layout and padding,
// the cookie, the position report, descriptions it rejects, and the
// orientation quaternion of a pose.

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "outputs/vrpn/VRPNTracker.h"
#include "outputs/vrpn/VRPNWire.h"

namespace {

// The length field counts the 24 header bytes and the 3 payload bytes, 27, while the buffer grows
// to 32. Padding is sent but not counted, so a reader has to round the length up to find the next
// message.
TEST(VRPNWire, MessageIsHeaderThenPayloadPaddedToEight) {
    std::vector<std::uint8_t> out;
    const timeval time{0x01020304, 0x0A0B0C};
    const std::uint8_t payload[3] = {0xAA, 0xBB, 0xCC};
    vrpnwire::AppendMessage(out, time, 5, -2, payload, sizeof payload);
    const std::vector<std::uint8_t> expected = {
        0,    0,    0,    27,                         // header and payload, unpadded
        1,    2,    3,    4,    0, 0x0A, 0x0B, 0x0C,  // seconds, microseconds
        0,    0,    0,    5,                          // sender
        0xFF, 0xFF, 0xFF, 0xFE,                       // type -2
        0,    0,    0,    0,                          // header pad
        0xAA, 0xBB, 0xCC, 0,    0, 0,    0,    0};
    EXPECT_EQ(expected, out);
    // WireSize must give the padded 32 rather than the 27 of the length field, or a reader would
    // start the next message inside the padding.
    EXPECT_EQ(out.size(), vrpnwire::WireSize(vrpnwire::ReadHeader(out.data())));
}

TEST(VRPNWire, DescriptionCarriesLengthWithZeroByte) {
    std::vector<std::uint8_t> out;
    vrpnwire::AppendDescription(out, timeval{}, vrpnwire::kSenderDescription, 0, "zavtrack0");
    // The payload is a 4-byte length, nine letters and a zero byte: 14 bytes, padded to 16.
    ASSERT_EQ(24u + 16u, out.size());
    EXPECT_EQ(24u + 14u, vrpnwire::GetU32(out.data()));
    EXPECT_EQ(10u, vrpnwire::GetU32(out.data() + 24));
    // Ten bytes are compared so that the zero byte after the name is checked as well.
    EXPECT_EQ(0, std::memcmp(out.data() + 28, "zavtrack0", 10));
    std::string name;
    // The reader gets the unpadded 14, which the stated 10 and its own 4 bytes fill exactly.
    ASSERT_TRUE(vrpnwire::ReadDescription(out.data() + 24, 14, name));
    EXPECT_EQ("zavtrack0", name);
}

TEST(VRPNWire, MalformedDescriptionsAreRejected) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
    };
    // In order: two bytes cannot hold the 4-byte length; a length of zero leaves no room even for
    // the zero byte; 9 is claimed where 3 bytes follow; and 0x1000 claims 4096.
    const Case cases[] = {
        {"no length", {0, 0}},
        {"zero length", {0, 0, 0, 0}},
        {"length past the payload", {0, 0, 0, 9, 'a', 'b', 0}},
        {"length over the name limit", {0, 0, 0x10, 0, 'a', 0}},
    };
    for (const Case& c : cases) {
        std::string name = "kept";
        EXPECT_FALSE(vrpnwire::ReadDescription(c.payload.data(), c.payload.size(), name)) << c.what;
    }
}

TEST(VRPNWire, CookieNamesVersionAndNoLogging) {
    std::uint8_t cookie[vrpnwire::kCookieSize];
    vrpnwire::WriteCookie(cookie);
    // The text takes 19 bytes and the rest up to 24 must be zeros, so the comparison also fixes
    // the fill.
    EXPECT_EQ(0, std::memcmp(cookie, "vrpn: ver. 07.34  0\0\0\0\0\0", 24));
    EXPECT_TRUE(vrpnwire::CheckCookie(cookie));
    std::uint8_t other[24] = {};
    // Copies the 19 characters without the literal's terminator. The logging digit differs here
    // too, and neither it nor the minor version may cause a refusal; a changed major version,
    // below, must.
    std::memcpy(other, "vrpn: ver. 07.35  1", 19);
    EXPECT_TRUE(vrpnwire::CheckCookie(other));  // a newer minor version
    std::memcpy(other, "vrpn: ver. 08.00  0", 19);
    EXPECT_FALSE(vrpnwire::CheckCookie(other));
    std::memcpy(other, "GET / HTTP/1.1\r\n\r\n", 18);
    EXPECT_FALSE(vrpnwire::CheckCookie(other));
}

TEST(VRPNWire, PositionReportIsSensorTwiceThenBigEndianDoubles) {
    const double position[3] = {0.1, -0.2, 0.3};
    const double quaternion[4] = {0.0, 0.0, 0.5, -0.75};
    std::uint8_t report[vrpnwire::kPositionReportSize];
    vrpnwire::EncodePositionReport(report, 7, position, quaternion);
    EXPECT_EQ(7u, vrpnwire::GetU32(report));
    EXPECT_EQ(7u, vrpnwire::GetU32(report + 4));
    // 1.0 as a big-endian double, by its bytes.
    const double one[3] = {1.0, 0, 0};
    // The raw bytes are checked first: reading back with GetF64 alone would also pass if writer
    // and reader shared a wrong byte order.
    vrpnwire::EncodePositionReport(report, 0, one, quaternion);
    const std::uint8_t oneBytes[8] = {0x3F, 0xF0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(0, std::memcmp(report + 8, oneBytes, 8));
    vrpnwire::EncodePositionReport(report, 7, position, quaternion);
    // Exact equality is meant, even for 0.1, since encoding only moves bytes. The quaternion is
    // not of unit length, so this also shows that the encoder does not normalise it.
    for (int i = 0; i < 3; ++i) EXPECT_EQ(position[i], vrpnwire::GetF64(report + 8 + 8 * i));
    for (int i = 0; i < 4; ++i) EXPECT_EQ(quaternion[i], vrpnwire::GetF64(report + 32 + 8 * i));
}

// The quaternion (x, y, z, w) of a rotation by `degrees` about `axis`.
void AxisAngle(const double axis[3], double degrees, double q[4]) {
    // Half the angle in radians, hence 360 and not 180: 90 degrees gives pi/4, so z and w are both
    // about 0.707 for the z axis. The axis must have unit length.
    const double half = degrees * M_PI / 360.0;
    for (int i = 0; i < 3; ++i) q[i] = axis[i] * std::sin(half);
    q[3] = std::cos(half);
}

// The pose of that rotation, by Rodrigues' formula.
TMatrix<float> RotationPose(const double axis[3], double degrees) {
    const double a = degrees * M_PI / 180.0, c = std::cos(a), s = std::sin(a);
    const double x = axis[0], y = axis[1], z = axis[2];
    // Stored row by row and, like AxisAngle, valid for unit axes only. For 90 degrees about z, c
    // is 0 and s is 1, so the first row is 0, -1, 0.
    const double r[9] = {c + x * x * (1 - c),     x * y * (1 - c) - z * s, x * z * (1 - c) + y * s,
                         y * x * (1 - c) + z * s, c + y * y * (1 - c),     y * z * (1 - c) - x * s,
                         z * x * (1 - c) - y * s, z * y * (1 - c) + x * s, c + z * z * (1 - c)};
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) pose(i, j) = static_cast<float>(r[3 * i + j]);
    pose(0, 3) = 5.0f;  // a translation, which must not matter
    return pose;
}

TEST(VRPNWire, PoseQuaternionMatchesAxisAngle) {
    // Makes (k, k, k) a unit vector, as both helpers need.
    const double k = 1.0 / std::sqrt(3.0);
    struct Case {
        double axis[3];
        double degrees;
    };
    // Each branch of the conversion: a positive trace, and each of x, y, z
    // as the largest diagonal element near half turns.
    const Case cases[] = {
        {{0, 0, 1}, 0},   {{0, 0, 1}, 90},  {{0, 1, 0}, 90},   {{1, 0, 0}, -30},
        {{1, 0, 0}, 180}, {{0, 1, 0}, 180}, {{0, 0, 1}, 180},  {{k, k, k}, 170},
        {{0, 1, 0}, 200}, {{1, 0, 0}, 150}, {{k, -k, k}, 250},
    };
    for (const Case& c : cases) {
        double want[4];
        AxisAngle(c.axis, c.degrees, want);
        double got[4];
        vrpn_Tracker_ZAV::PoseToQuaternion(RotationPose(c.axis, c.degrees), got);
        // q and -q are one rotation.
        const double sign =
            (got[0] * want[0] + got[1] * want[1] + got[2] * want[2] + got[3] * want[3]) < 0 ? -1.0
                                                                                            : 1.0;
        // The sign comes from the dot product because w cannot supply it: at 180 degrees w is
        // practically zero, and at 200 the expected w is about -0.17. The tolerance covers the
        // rounding of the pose to float.
        for (int i = 0; i < 4; ++i)
            EXPECT_NEAR(want[i], sign * got[i], 1e-6)
                << "axis " << c.axis[0] << " " << c.axis[1] << " " << c.axis[2] << " angle "
                << c.degrees << " component " << i;
    }
}

}  // namespace
