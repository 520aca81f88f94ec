#include "outputs/DTrackFormat.h"

#include <algorithm>
#include <cmath>

#include "outputs/FixedDecimal.h"
#include "protocol/TrackerData.h"

namespace {

constexpr char kLineEnd[] = "\r\n";

// Millimetres in single precision, as the format's readers expect: 0.1 m
// gives exactly 100.
float Millimetres(float metres) {
    return metres * 1000.0f;
}

float RadiansToDegrees(float angle) {
    return static_cast<float>(static_cast<double>(angle * 180.0f) / 3.141592653589793);
}

// The largest angle that the 8 decimals print below 360: anything from
// here on would print as 360.00000000 and is the same direction as 0.
constexpr double kLastPrintedBelow360 = 359.999999995;

// Into [0, 360) as printed: 360 is added in double precision (in single
// precision a small negative angle such as -5.7e-6 would come out as 360
// exactly), and an angle that would print as 360 becomes 0. A negative zero
// and nan stay as they are.
double WrapAngle(float degrees) {
    double wrapped = degrees;
    if (wrapped < 0.0) wrapped += 360.0;
    if (wrapped >= kLastPrintedBelow360) wrapped = 0.0;
    return wrapped;
}

void AppendTarget(std::string& text, const DevicePose& target) {
    const TMatrix<float>& pose = target.transformation_matrix;
    text += " [";
    AppendInteger(text, target.id);
    text += " 1.000][";
    AppendFixed8(text, Millimetres(pose(0, 3)));
    text += ' ';
    AppendFixed8(text, Millimetres(pose(1, 3)));
    text += ' ';
    AppendFixed8(text, Millimetres(pose(2, 3)));
    const DTrackAngles angles = DTrackRotationAngles(pose);
    for (double angle : {angles.rx, angles.ry, angles.rz}) {
        text += ' ';
        AppendFixed8(text, angle);
    }
    text += "][";
    // The rotation column by column.
    for (int c = 0; c < 3; ++c) {
        for (int r = 0; r < 3; ++r) {
            if (r + c > 0) text += ' ';
            AppendFixed8(text, pose(r, c));
        }
    }
    text += ']';
}

void AppendMarker(std::string& text, const DataPoint& marker) {
    text += " [";
    AppendInteger(text, marker.id);
    text += " 1.000][";
    AppendFixed8(text, Millimetres(marker.position.x));
    text += ' ';
    AppendFixed8(text, Millimetres(marker.position.y));
    text += ' ';
    AppendFixed8(text, Millimetres(marker.position.z));
    text += ']';
}

}  // namespace

DTrackAngles DTrackRotationAngles(const TMatrix<float>& pose) {
    DTrackAngles angles;
    // A pose near +-90 degrees about y can carry an m02 a rounding step
    // beyond +-1, where asin has no value; the nearest rotation is meant. A
    // nan stays nan.
    const float ry = std::asin(std::clamp(pose(0, 2), -1.0f, 1.0f));
    const float c = std::cos(ry);
    float rx = 0.0f;
    float rz = 0.0f;
    if (std::fabs(c) > 0.005f) {
        rx = std::atan2(-pose(1, 2) / c, pose(2, 2) / c);
        rz = std::atan2(-pose(0, 1) / c, pose(0, 0) / c);
    } else {
        // Near +-90 degrees about y only the sum of rx and rz is defined.
        rz = std::atan2(pose(1, 0), pose(1, 1));
    }
    angles.rx = WrapAngle(RadiansToDegrees(rx));
    angles.ry = WrapAngle(ry * 57.29578f);
    angles.rz = WrapAngle(RadiansToDegrees(rz));
    return angles;
}

void FormatDTrackFrame(const TrackerData& frame, const DTrackFrameInfo& info,
                       const DTrackLineFlags& flags, std::string& text) {
    text.clear();
    text += "fr ";
    AppendInteger(text, info.frameNumber);
    text += kLineEnd;
    if (flags.timestamp) {
        text += "ts ";
        AppendFixed8(text, info.relativeTime);
        text += kLineEnd;
    }
    if (flags.targets) {
        text += "6d ";
        AppendInteger(text, static_cast<std::int64_t>(frame.target_poses.size()));
        for (const DevicePose& target : frame.target_poses) AppendTarget(text, target);
        text += kLineEnd;
    }
    if (flags.markers) {
        text += "3d ";
        AppendInteger(text, static_cast<std::int64_t>(frame.data_points.size()));
        for (const DataPoint& marker : frame.data_points) AppendMarker(text, marker);
        text += kLineEnd;
    }
    if (flags.targetCount) {
        text += "6dcal ";
        AppendInteger(text, info.knownTargets);
        text += kLineEnd;
    }
}
