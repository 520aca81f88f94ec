// The DTrack-format text and its sending: the lines and numbers of one
// frame, the angles, and the datagrams a loopback receiver reads.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cmath>
#include <string>
#include <vector>

#include "LoopbackReceiver.h"
#include "outputs/DTrackFormat.h"
#include "outputs/DTrackOutput.h"
#include "protocol/TrackerData.h"

namespace {

using zavtest::LoopbackReceiver;
using namespace std::chrono_literals;

// Checks the text made from a tracker frame and then its delivery over UDP. Small helpers build
// poses whose entries are known in advance, and Format turns them into text that is compared with
// literal strings. The angle tests also compare DTrackRotationAngles with a single-precision
// reference and rebuild the matrix from the angles. The fixture tests set addresses, ports and
// flags first, then call Start, send frames and count what arrives. Settings stay in the shared
// output object when it is started again, so a test that loops over cases sets its destinations
// anew each time.
constexpr double kPi = 3.14159265358979323846;

// Right-handed turn for column vectors, computed in double and stored as float. For -30 degrees
// m(1, 2) is 0.5 and m(2, 2) is 0.866, so atan2(-0.5, 0.866) gives back -30.
TMatrix<float> RotationX(double degrees) {
    const float c = static_cast<float>(std::cos(degrees * kPi / 180.0));
    const float s = static_cast<float>(std::sin(degrees * kPi / 180.0));
    TMatrix<float> m = TMatrix<float>::Identity();
    m(1, 1) = c;
    m(1, 2) = -s;
    m(2, 1) = s;
    m(2, 2) = c;
    return m;
}

// The sine with the minus sign sits in row 0. For -10 degrees m(0, 1) is +0.174, and atan2(-0.174,
// 0.985) gives -10, which is expected as 350 once wrapped.
TMatrix<float> RotationZ(double degrees) {
    const float c = static_cast<float>(std::cos(degrees * kPi / 180.0));
    const float s = static_cast<float>(std::sin(degrees * kPi / 180.0));
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 0) = c;
    m(0, 1) = -s;
    m(1, 0) = s;
    m(1, 1) = c;
    return m;
}

// The position goes into the fourth column and replaces whatever the passed matrix held there. It
// is in metres, while the text is in millimetres.
DevicePose Target(int id, const TMatrix<float>& rotation, float x, float y, float z) {
    DevicePose target;
    target.id = id;
    target.name = "target" + std::to_string(id);
    target.transformation_matrix = rotation;
    target.transformation_matrix(0, 3) = x;
    target.transformation_matrix(1, 3) = y;
    target.transformation_matrix(2, 3) = z;
    return target;
}

// The id 7 and this position are part of the literal text expected by the byte-for-byte test, so
// changing them here means changing that text as well. Only the time stamp varies between callers.
TrackerData FrameAt(double timestamp) {
    TrackerData frame;
    frame.timestamp = timestamp;
    frame.target_poses.push_back(Target(7, TMatrix<float>::Identity(), 0.1f, -0.2f, 0.3f));
    return frame;
}

// The relative time is passed apart from the frame's own stamp, because the text carries the
// former. The default number 3 is why many expected texts begin with "fr 3".
std::string Format(const TrackerData& frame, const DTrackLineFlags& flags, int number = 3,
                   double relativeTime = 0.0, int knownTargets = 0) {
    DTrackFrameInfo info;
    info.frameNumber = number;
    info.relativeTime = relativeTime;
    info.knownTargets = knownTargets;
    std::string text;
    FormatDTrackFrame(frame, info, flags, text);
    return text;
}

// The lines of a datagram without their "\r\n".
std::vector<std::string> Lines(const std::string& datagram) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Each step moves past the two characters of the line end: "a\r\nb\r\n" gives "a" and "b" and
    // leaves start at 6, the size of the text. An unterminated rest is not returned but makes the
    // check after the loop fail.
    for (std::size_t end; (end = datagram.find("\r\n", start)) != std::string::npos;
         start = end + 2) {
        lines.push_back(datagram.substr(start, end - start));
    }
    EXPECT_EQ(start, datagram.size()) << "text after the last line end";
    return lines;
}

TEST(DTrackFormatTest, DefaultFlagsGiveTheFormatsOwnExampleByteForByte) {
    // The zeros with a minus sign are intended: for the identity, rx and rz come from atan2(-0,
    // 1), which is -0, and wrapping leaves it alone because -0 is not below 0. The position needs
    // a single-precision product: 0.1f times 1000 rounds to 100 as a float, but in double it would
    // print as 100.00000149.
    const std::string expected =
        "fr 5\r\n"
        "ts 2.50000000\r\n"
        "6d 1 [7 1.000][100.00000000 -200.00000000 300.00000000 -0.00000000 0.00000000 "
        "-0.00000000][1.00000000 0.00000000 0.00000000 0.00000000 1.00000000 0.00000000 "
        "0.00000000 0.00000000 1.00000000]\r\n";
    // The frame is stamped 12.5 and the relative time is 2.5, so a text that used the frame's own
    // stamp would be caught.
    EXPECT_EQ(expected, Format(FrameAt(12.5), DTrackLineFlags{}, 5, 2.5));
}

TEST(DTrackFormatTest, EachFlagAddsItsLineInOrder) {
    TrackerData markers;
    DataPoint marker;
    marker.id = 4;
    marker.position = TVector<float>(0.001f, -0.25f, 2.0f);
    markers.data_points.push_back(marker);
    struct Case {
        const char* what;
        TrackerData frame;
        DTrackLineFlags flags;
        std::string expected;
    };
    // The four flags stand for the ts, 6d, 3d and 6dcal lines, in that order. The fr line has no
    // flag and remains when all four are off.
    const Case cases[] = {
        {"all flags off: the frame line alone",
         FrameAt(1.0),
         {false, false, false, false},
         "fr 3\r\n"},
        {"no targets, no markers: counts 0",
         TrackerData{},
         {false, true, true, false},
         "fr 3\r\n6d 0\r\n3d 0\r\n"},
        {"markers in millimetres",
         markers,
         {false, false, true, false},
         "fr 3\r\n3d 1 [4 1.000][1.00000000 -250.00000000 2000.00000000]\r\n"},
        {"known targets",
         TrackerData{},
         {true, false, false, true},
         "fr 3\r\nts 0.00000000\r\n6dcal 9\r\n"},
    };
    for (const Case& c : cases) {
        // The known-target count 9 goes to every case, so the cases without the last flag also
        // show that the count stays out of the text.
        EXPECT_EQ(c.expected, Format(c.frame, c.flags, 3, 0.0, 9)) << c.what;
    }
}

TEST(DTrackFormatTest, RotationIsListedColumnByColumn) {
    TMatrix<float> pose = TMatrix<float>::Identity();
    for (int r = 0; r < 3; ++r) {
        // The entries are 1/16 to 9/16, which floats hold exactly, so eight decimals show them
        // without rounding. All nine differ, so a row-by-row listing would fail: the first column
        // is 1/16, 4/16, 7/16, printed as 0.0625, 0.25, 0.4375.
        for (int c = 0; c < 3; ++c) pose(r, c) = static_cast<float>(r * 3 + c + 1) / 16.0f;
    }
    TrackerData frame;
    frame.target_poses.push_back(Target(1, pose, 0, 0, 0));
    const std::string text = Format(frame, {false, true, false, false});
    EXPECT_NE(std::string::npos, text.find("][0.06250000 0.25000000 0.43750000 0.12500000 "
                                           "0.31250000 0.50000000 0.18750000 0.37500000 "
                                           "0.56250000]\r\n"))
        << text;
}

TEST(DTrackFormatTest, AnglesInDegreesWrappedIntoZeroTo360) {
    // 90 degrees about y after 30 about z: m02 is 1, so only rz is defined.
    TMatrix<float> aboutY90 = TMatrix<float>::Identity();
    // With m02 at 1 the angle about z is read from the second row: atan2(0.5, 0.866) is 30
    // degrees. The other entries are written as plain 0 and 1 so that no rounding blurs the
    // special case.
    const float c30 = static_cast<float>(std::cos(kPi / 6));
    const float s30 = 0.5f;
    aboutY90(0, 0) = 0;
    aboutY90(0, 1) = 0;
    aboutY90(0, 2) = 1;
    aboutY90(1, 0) = s30;
    aboutY90(1, 1) = c30;
    aboutY90(1, 2) = 0;
    aboutY90(2, 0) = -c30;
    aboutY90(2, 1) = s30;
    aboutY90(2, 2) = 0;
    struct Case {
        const char* what;
        TMatrix<float> pose;
        float rx, ry, rz;
    };
    const Case cases[] = {
        {"-10 about z", RotationZ(-10), 0, 0, 350},
        {"+10 about z", RotationZ(10), 0, 0, 10},
        {"-30 about x", RotationX(-30), 330, 0, 0},
        {"90 about y after 30 about z", aboutY90, 0, 90, 30},
    };
    for (const Case& c : cases) {
        const DTrackAngles angles = DTrackRotationAngles(c.pose);
        // The difference is taken on the number line, not on the circle, so an angle that came out
        // as 359.9999 would fail against an expected 0.
        EXPECT_NEAR(c.rx, angles.rx, 1e-3) << c.what;
        EXPECT_NEAR(c.ry, angles.ry, 1e-3) << c.what;
        EXPECT_NEAR(c.rz, angles.rz, 1e-3) << c.what;
        for (double angle : {angles.rx, angles.ry, angles.rz}) {
            EXPECT_TRUE(angle >= 0.0 && angle < 360.0) << c.what << ": " << angle;
        }
    }
    // Near +-90 about y, rx is exactly 0 rather than a noisy share.
    EXPECT_EQ(0.0, DTrackRotationAngles(aboutY90).rx);
}

// A rotation about z by `radians`, as a tracker's single-precision pose.
TMatrix<float> RotationZRadians(double radians) {
    // Takes radians so that tiny angles can be given directly. The cosine of 1e-7 rounds to 1 as a
    // float, but the sine keeps its digits, so the angle survives in the two off-diagonal entries.
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 0) = static_cast<float>(std::cos(radians));
    m(0, 1) = static_cast<float>(-std::sin(radians));
    m(1, 0) = static_cast<float>(std::sin(radians));
    m(1, 1) = static_cast<float>(std::cos(radians));
    return m;
}

// Angles a hair below 0 are brought into [0, 360) in double precision: in
// single precision 360 - 5.7e-6 is 360 itself. What would print as
// 360.00000000 prints as 0.
TEST(DTrackFormatTest, AnglesNearZeroPrintWithinZeroTo360) {
    struct Case {
        double radians;
        const char* printed;  // rz as the 6d line writes it
    };
    // -1e-6 radians is -0.0000573 degrees and prints as 359.99994270. -8e-11 radians is about
    // -4.6e-9 degrees; adding 360 gives 359.9999999954, which eight decimals would round up to
    // 360, so 0 is expected.
    const Case cases[] = {
        {-1e-7, "359.99999427"},     {-1e-6, "359.99994270"}, {-1e-13, "0.00000000"},
        {-8e-11, "0.00000000"},      {0.0, "0.00000000"},     {1e-7, "0.00000573"},
        {-kPi / 18, "350.00000000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radians);
        TrackerData frame;
        frame.target_poses.push_back(Target(1, RotationZRadians(c.radians), 0, 0, 0));
        const std::string text = Format(frame, {false, true, false, false});
        // "6d 1 [1 1.000][x y z rx ry rz][...]": rz ends the second bracket.
        const std::size_t open = text.find("][");
        const std::size_t close = text.find(']', open + 2);
        ASSERT_NE(std::string::npos, close) << text;
        const std::string numbers = text.substr(open + 2, close - open - 2);
        // The angles follow the position in this bracket, so the text after its last space is rz.
        const std::string rz = numbers.substr(numbers.rfind(' ') + 1);
        EXPECT_EQ(c.printed, rz) << text;
        EXPECT_EQ(std::string::npos, text.find("360.00000000")) << text;
        // The number itself is checked besides its text, since printing rounds and could hide an
        // angle of exactly 360 or one slightly below 0.
        const double angle = DTrackRotationAngles(RotationZRadians(c.radians)).rz;
        EXPECT_TRUE(angle >= 0.0 && angle < 360.0) << angle;
    }
}

// A rotation of `degrees` about the unit axis (ax, ay, az), made in single
// precision from a quaternion as a tracker makes its poses: near +-90 degrees
// about y its m02 can come out a rounding step beyond +-1.
TMatrix<float> QuaternionRotation(double degrees, float ax, float ay, float az) {
    // Dividing by 360 rather than 180 gives the half angle a quaternion needs: 90 degrees becomes
    // 45 degrees in radians. The axis must have length 1, or the matrix below is not a rotation.
    const double half = degrees * kPi / 360.0;
    const float w = static_cast<float>(std::cos(half));
    const float s = static_cast<float>(std::sin(half));
    const float x = ax * s, y = ay * s, z = az * s;
    TMatrix<float> m = TMatrix<float>::Identity();
    m(0, 0) = 1 - 2 * (y * y + z * z);
    m(0, 1) = 2 * (x * y - w * z);
    m(0, 2) = 2 * (x * z + w * y);
    m(1, 0) = 2 * (x * y + w * z);
    m(1, 1) = 1 - 2 * (x * x + z * z);
    m(1, 2) = 2 * (y * z - w * x);
    m(2, 0) = 2 * (x * z - w * y);
    m(2, 1) = 2 * (y * z + w * x);
    m(2, 2) = 1 - 2 * (x * x + y * y);
    return m;
}

// The format's angle steps in single precision, with asin's argument held
// in [-1, 1]: what a pose whose m02 is beyond +-1 by rounding stands for.
DTrackAngles ReferenceAngles(const TMatrix<float>& m) {
    // Without the clamp a value such as 1.0000001 would make asin return nan, and the nan would
    // spread into all three angles.
    const float m02 = std::fmax(-1.0f, std::fmin(1.0f, m(0, 2)));
    const float ry = std::asin(m02);
    const float c = std::cos(ry);
    float rx = 0.0f, rz = 0.0f;
    // asin keeps ry within +-90 degrees, so c is not negative here and dividing by it keeps the
    // quadrant for atan2. The bound 0.005 is reached about 0.29 degrees from +-90: at 89.99
    // degrees the other branch is taken, at 89.5 (c is 0.0087) this one.
    if (std::fabs(c) > 0.005f) {
        rx = std::atan2(-m(1, 2) / c, m(2, 2) / c);
        rz = std::atan2(-m(0, 1) / c, m(0, 0) / c);
    } else {
        // Near +-90 degrees about y, turns about x and z have the same effect and cannot be told
        // apart. With rx held at 0 the second row is (sin rz, cos rz, 0), so rz takes the whole
        // turn.
        rz = std::atan2(m(1, 0), m(1, 1));
    }
    // The product is rounded to float, the division is done in double and the result is rounded to
    // float again. The order matters: neighbouring floats near 180 are about 1.5e-5 apart, more
    // than the 1e-6 by which the results may differ.
    const auto degrees = [](float a) {
        return static_cast<float>(static_cast<double>(a * 180.0f) / 3.141592653589793);
    };
    const auto wrap = [](float a) {
        // The literal 360.0 makes the sum a double, so a small negative angle is not lost in it.
        const double wrapped = a < 0.0f ? a + 360.0 : a;
        // From 359.999999995 upwards, eight decimals would show 360.00000000, so such angles
        // become 0.
        return wrapped >= 359.999999995 ? 0.0 : wrapped;
    };
    DTrackAngles angles;
    angles.rx = wrap(degrees(rx));
    // ry is converted by one float product, unlike rx and rz. Using the same conversion for all
    // three could move the last digit by more than the comparison allows.
    angles.ry = wrap(ry * 57.29578f);
    angles.rz = wrap(degrees(rz));
    return angles;
}

// Rx(rx) Ry(ry) Rz(rz), the rotation the three angles describe.
TMatrix<float> RotationFromAngles(const DTrackAngles& a) {
    const double x = a.rx * kPi / 180.0, y = a.ry * kPi / 180.0, z = a.rz * kPi / 180.0;
    const double cx = std::cos(x), sx = std::sin(x), cy = std::cos(y), sy = std::sin(y),
                 cz = std::cos(z), sz = std::sin(z);
    // This is the product the angle steps undo: entry (0, 2) is sin(ry), and entries (1, 2) and
    // (2, 2) divided by cos(ry) give -sin(rx) and cos(rx). Wrapped angles need no care here, as
    // 350 and -10 have the same sine and cosine.
    const double r[3][3] = {{cy * cz, -cy * sz, sy},
                            {sx * sy * cz + cx * sz, -sx * sy * sz + cx * cz, -sx * cy},
                            {-cx * sy * cz + sx * sz, cx * sy * sz + sx * cz, cx * cy}};
    TMatrix<float> m = TMatrix<float>::Identity();
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) m(i, j) = static_cast<float>(r[i][j]);
    return m;
}

// Angles at and beyond +-90 degrees about each axis: never nan, always in
// [0, 360), equal to the format's steps on a clamped m02, and describing the
// pose they came from.
TEST(DTrackFormatTest, AnglesAtAndBeyondNinetyDegreesOnEveryAxis) {
    struct Case {
        std::string what;
        TMatrix<float> pose;
    };
    std::vector<Case> cases;
    const float axes[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    const char* axisNames[3] = {"x", "y", "z"};
    for (int a = 0; a < 3; ++a) {
        // 270 degrees is the same turn as -90, but its half angle is 135 instead of -45 degrees,
        // so the quaternion differs and the entries may round differently.
        for (double base : {90.0, -90.0, 270.0}) {
            // About y, the steps up to 0.01 fall in the range where rx is held at 0, while 0.5
            // lies outside it. The angles found need not be those put in: 90.5 about y comes back
            // as ry 89.5 with rx and rz at 180.
            for (double step : {0.0, 1e-4, -1e-4, 1e-3, -1e-3, 0.01, -0.01, 0.5, -0.5}) {
                const double degrees = base + step;
                cases.push_back({std::to_string(degrees) + " about " + axisNames[a],
                                 QuaternionRotation(degrees, axes[a][0], axes[a][1], axes[a][2])});
            }
        }
    }
    // m02 one rounding step beyond +-1, with a turn about z mixed in.
    for (float sign : {1.0f, -1.0f}) {
        TMatrix<float> pose = TMatrix<float>::Identity();
        const float c30 = static_cast<float>(std::cos(kPi / 6));
        pose(0, 0) = 0;
        pose(0, 1) = 0;
        // Stepping from 1 towards 2, or from -1 towards -2, gives the next float away from zero,
        // about 1.0000001 in size.
        pose(0, 2) = std::nextafter(sign, 2.0f * sign);
        pose(1, 0) = 0.5f;
        pose(1, 1) = c30;
        pose(1, 2) = 0;
        pose(2, 0) = -sign * c30;
        pose(2, 1) = sign * 0.5f;
        pose(2, 2) = 0;
        cases.push_back({sign > 0 ? "m02 just above 1" : "m02 just below -1", pose});
    }
    int beyondOne = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The two poses made by hand guarantee the count checked at the end, so the test cannot
        // pass with the clamped case missing from its table.
        if (std::fabs(c.pose(0, 2)) > 1.0f) ++beyondOne;
        const DTrackAngles angles = DTrackRotationAngles(c.pose);
        const DTrackAngles expected = ReferenceAngles(c.pose);
        const double got[3] = {angles.rx, angles.ry, angles.rz};
        const double want[3] = {expected.rx, expected.ry, expected.rz};
        for (int k = 0; k < 3; ++k) {
            ASSERT_FALSE(std::isnan(got[k])) << "angle " << k;
            EXPECT_TRUE(got[k] >= 0.0 && got[k] < 360.0) << "angle " << k << ": " << got[k];
            // On the circle: 359.9999999 and 0 are neighbours.
            const double apart = std::fabs(got[k] - want[k]);
            // For 359.9999999 against 0 the plain difference is almost 360, but 360 minus it is
            // 1e-7, which passes.
            EXPECT_LE(std::fmin(apart, 360.0 - apart), 1e-6) << "angle " << k;
        }
        // Rebuilding checks the angles without relying on the reference steps. The tolerance has
        // to cover what holding rx at 0 gives up: at 90.01 degrees about y the cosine is about
        // -0.00017 and its sign is lost.
        const TMatrix<float> rebuilt = RotationFromAngles(angles);
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                EXPECT_NEAR(c.pose(i, j), rebuilt(i, j), 2e-3) << "m" << i << j;
        // The formatted line carries numbers, never "nan".
        TrackerData frame;
        frame.target_poses.push_back(Target(1, c.pose, 0, 0, 0));
        EXPECT_EQ(std::string::npos, Format(frame, {false, true, false, false}).find("nan"));
    }
    EXPECT_GE(beyondOne, 2) << "no pose exercised an m02 beyond +-1";
}

// The sending side, read on loopback.
class DTrackOutputTest : public ::testing::Test {
protected:
    // The callback stands in for the tracker interface and reports 2 known targets. Google Test
    // makes a new fixture for each test, so no setting carries over from one test to the next.
    DTrackOutputTest() : output([] { return 2; }) {}

    void SendFrames(double first, int count) {
        // Stamps are half a second apart: a start at 100 with two frames sends 100.0 and 100.5,
        // which must appear as 0 and 0.5.
        for (int i = 0; i < count; ++i) output.SendFrame(FrameAt(first + 0.5 * i));
    }

    // A group this machine loops back to its own members; false (the test
    // is skipped) where the system sends multicast nowhere.
    static bool MulticastLoopsBack(LoopbackReceiver& member, const std::string& group, int port) {
        // The group is joined before the probe is sent, since a datagram sent earlier would not
        // reach this member.
        if (!member.JoinGroup(group, port)) return false;
        const int probe = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        inet_pton(AF_INET, group.c_str(), &to.sin_addr);
        const bool sent =
            sendto(probe, "probe", 5, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) == 5;
        close(probe);
        std::string datagram;
        // Receiving the probe also takes it out of the member's queue, so the tests that follow
        // count only the frames of the output.
        return sent && member.Receive(datagram, 2000ms) && datagram == "probe";
    }

    DTrackOutput output;
};

TEST_F(DTrackOutputTest, CounterAndTimeStartFromZeroAtEveryStart) {
    LoopbackReceiver receiver;
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, receiver.Port());
    ASSERT_TRUE(output.Start());
    SendFrames(100.0, 2);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ("fr 0", Lines(datagram).at(0));
    EXPECT_EQ("ts 0.00000000", Lines(datagram).at(1));
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ("fr 1", Lines(datagram).at(0));
    EXPECT_EQ("ts 0.50000000", Lines(datagram).at(1));

    // Started again while running: the next frame is 0 again, with its own time.
    ASSERT_TRUE(output.Start());
    // Measured from the first run's start at 100.0 this frame would show 200.25, so a time of 0
    // proves that the base was taken anew.
    SendFrames(300.25, 1);
    ASSERT_TRUE(receiver.Receive(datagram));
    EXPECT_EQ("fr 0", Lines(datagram).at(0));
    EXPECT_EQ("ts 0.00000000", Lines(datagram).at(1));
    output.Stop();
}

TEST_F(DTrackOutputTest, DestinationsZeroAndTwoEachGetEveryFrame) {
    LoopbackReceiver first;
    LoopbackReceiver third;
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, first.Port());
    // The unused destination has the same port as the first. If it were served after all, the
    // first receiver would get more than its three datagrams.
    output.SetAddress(1, "");
    output.SetPort(1, first.Port());  // unused: its address is empty
    // A host name instead of a dotted address, so looking up names is covered too.
    output.SetAddress(2, "localhost");
    output.SetPort(2, third.Port());
    ASSERT_TRUE(output.Start());
    SendFrames(1.0, 3);
    const std::vector<std::string> atFirst = first.Drain(500ms);
    const std::vector<std::string> atThird = third.Drain(500ms);
    ASSERT_EQ(3u, atFirst.size());
    EXPECT_EQ(atFirst, atThird);
    EXPECT_EQ("fr 2", Lines(atThird.at(2)).at(0));
    output.Stop();
}

// A destination whose every send fails (the limited broadcast, which a
// socket without the broadcast option may not send to) must not keep the
// frame from the destinations after it, nor stop the ones before.
TEST_F(DTrackOutputTest, FailingDestinationDoesNotKeepTheFrameFromTheOthers) {
    LoopbackReceiver receiver;
    struct Case {
        const char* what;
        std::string addresses[DTrackOutput::kDestinations];
        std::size_t datagramsPerFrame;
    };
    // All destinations share one receiver, so the count tells how many of them worked. With the
    // failure in the middle, three frames to two working destinations make six datagrams; in the
    // last case the middle address is empty and three arrive.
    const Case cases[] = {
        {"failing in the middle", {"127.0.0.1", "255.255.255.255", "127.0.0.1"}, 2},
        {"failing first", {"255.255.255.255", "127.0.0.1", "127.0.0.1"}, 2},
        {"failing last", {"127.0.0.1", "", "255.255.255.255"}, 1},
    };
    for (const Case& c : cases) {
        for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
            output.SetAddress(i, c.addresses[i]);
            output.SetPort(i, receiver.Port());
        }
        // Start has to succeed even with the broadcast address in the list, because that
        // destination fails only when a frame is sent.
        ASSERT_TRUE(output.Start()) << c.what;
        SendFrames(1.0, 3);
        const std::vector<std::string> received = receiver.Drain(500ms);
        ASSERT_EQ(3 * c.datagramsPerFrame, received.size()) << c.what;
        EXPECT_EQ("fr 2", Lines(received.back()).at(0)) << c.what;
        output.Stop();
    }
}

TEST_F(DTrackOutputTest, MulticastAloneIsEnoughToRun) {
    LoopbackReceiver member;
    const std::string group = "239.255.42.99";
    // The port lies between 40000 and 59999 and follows the process id, so test processes running
    // side by side rarely share one.
    const int port = 40000 + static_cast<int>(getpid() % 20000);
    if (!MulticastLoopsBack(member, group, port)) GTEST_SKIP() << "no multicast route here";
    output.SetMulticastAddress(group);
    output.SetMulticastPort(port);
    ASSERT_TRUE(output.Start());
    SendFrames(5.0, 2);
    const std::vector<std::string> datagrams = member.Drain(500ms);
    ASSERT_EQ(2u, datagrams.size());
    EXPECT_EQ("fr 1", Lines(datagrams[1]).at(0));
    output.Stop();
    SendFrames(6.0, 1);
    EXPECT_TRUE(member.Drain(200ms).empty()) << "sent after Stop";
}

TEST_F(DTrackOutputTest, StartWhileRunningClosesTheGroupSocketToo) {
    LoopbackReceiver member;
    LoopbackReceiver receiver;
    const std::string group = "239.255.42.98";
    // Group and port both differ from those of the previous multicast test, which keeps the two
    // from hearing each other.
    const int port = 40000 + static_cast<int>((getpid() + 7) % 20000);
    if (!MulticastLoopsBack(member, group, port)) GTEST_SKIP() << "no multicast route here";
    output.SetMulticastAddress(group);
    output.SetMulticastPort(port);
    ASSERT_TRUE(output.Start());
    // The group is taken away and the output started again with a plain
    // destination: the group must hear nothing more.
    output.SetMulticastAddress("");
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, receiver.Port());
    ASSERT_TRUE(output.Start());
    SendFrames(1.0, 2);
    // The two datagrams show that the output is running, so the silence on the group checked next
    // is not just that of a stopped output.
    EXPECT_EQ(2u, receiver.Drain(500ms).size());
    EXPECT_TRUE(member.Drain(300ms).empty()) << "the group socket of the last start is still open";
    output.Stop();
}

TEST_F(DTrackOutputTest, StartThatOpensNothingLeavesTheOutputStopped) {
    struct Case {
        const char* what;
        std::string address;
        int port;
    };
    // The first case has a port but no address, which does not count as a destination. In the
    // second, 70000 is above 65535, the highest UDP port.
    const Case cases[] = {
        {"no destination at all", "", 5000},
        {"a destination that cannot be opened", "127.0.0.1", 70000},
    };
    for (const Case& c : cases) {
        LoopbackReceiver receiver;
        output.SetAddress(0, "127.0.0.1");
        output.SetPort(0, receiver.Port());
        // A good start comes first, so the failing one has a running output to stop. The receiver
        // then watches the old destination, where a socket left open would still deliver the
        // frame.
        ASSERT_TRUE(output.Start()) << c.what;
        output.SetAddress(0, c.address);
        output.SetPort(0, c.port);
        EXPECT_FALSE(output.Start()) << c.what;
        EXPECT_FALSE(output.IsRunning()) << c.what;
        SendFrames(1.0, 1);
        EXPECT_TRUE(receiver.Drain(200ms).empty()) << c.what << ": sent while stopped";
    }
}

TEST_F(DTrackOutputTest, KnownTargetLineAsksTheTrackerInterface) {
    LoopbackReceiver receiver;
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, receiver.Port());
    output.SetLineFlags({false, false, false, true});
    ASSERT_TRUE(output.Start());
    SendFrames(1.0, 1);
    std::string datagram;
    ASSERT_TRUE(receiver.Receive(datagram));
    // The whole datagram is compared, so any extra line would fail. The 2 is what the fixture's
    // callback returns.
    EXPECT_EQ("fr 0\r\n6dcal 2\r\n", datagram);
    output.Stop();
}

// A frame that the client took longer ago than the bound (it stopped
// between taking the frame and sending it) carries poses that are not
// current: it is not sent, and the frames after it are.
TEST_F(DTrackOutputTest, FrameTakenLongerAgoThanTheBoundIsNotSent) {
    LoopbackReceiver receiver;
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, receiver.Port());
    ASSERT_TRUE(output.Start());
    // Time passes between reading the clock and the check inside SendFrame, which makes a frame a
    // little older. The case below the bound therefore keeps 500 ms of room, while 100 ms above it
    // is enough. The last case shows that sending resumes after skipped frames.
    const struct {
        std::chrono::milliseconds age;
        bool sent;
    } cases[] = {{0ms, true},
                 {FrameAge::kCurrentFor - 500ms, true},
                 {FrameAge::kCurrentFor + 100ms, false},
                 {7500ms, false},
                 {0ms, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.age.count());
        output.SendFrame(FrameAt(1.0), FrameAge::Clock::now() - c.age);
        EXPECT_EQ(c.sent ? 1u : 0u, receiver.Drain(200ms).size());
    }
    output.Stop();
}

TEST(DTrackOutputStoppedTest, StoppedOutputAsksTheTrackerInterfaceNothing) {
    // Declared before the output because the callback holds a reference to it and must not outlive
    // it.
    int asked = 0;
    DTrackOutput output([&asked] { return ++asked; });
    output.SetLineFlags({true, true, true, true});
    output.SendFrame(FrameAt(1.0));
    LoopbackReceiver receiver;
    output.SetAddress(0, "127.0.0.1");
    output.SetPort(0, receiver.Port());
    ASSERT_TRUE(output.Start());
    output.SendFrame(FrameAt(1.0));
    output.Stop();
    output.SendFrame(FrameAt(1.0));
    // Frames were sent before Start, while running and after Stop. Only the middle one may ask,
    // even though the flag for the known-target line was set all along.
    EXPECT_EQ(1, asked);
}

}  // namespace
