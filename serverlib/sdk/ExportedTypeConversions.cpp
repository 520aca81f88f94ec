/*
 * Copies a frame from the core's records into the exported ones, working down from the frame to
 * its targets and their points. ConvertInto overwrites a record that the caller can keep between
 * frames, while the functions that return a value run the same helpers on a fresh record, so both
 * ways give the same content.
 */
#include "sdk/ExportedTypeConversions.h"

#include <cstring>
#include <string>

namespace Norvek {
namespace zavsdk {
namespace ExportedTypeConversions {

namespace {

using Utils::ZavString;

// Replaces the text only when it differs, so that a target's name and UUID,
// which rarely change between frames, cost no allocation.
void AssignText(ZavString& target, const std::string& text) {
    // A string without a buffer is always assigned; comparing the lengths first keeps memcmp
    // within both texts.
    if (target.c_str() != nullptr && target.length() == text.size() &&
        std::memcmp(target.c_str(), text.data(), text.size()) == 0) {
        return;
    }
    target = ZavString(text.c_str());
}

void AssignPoint(Point& target, const DataPoint& point) {
    target.id = point.id;
    target.position[0] = point.position.x;
    target.position[1] = point.position.y;
    target.position[2] = point.position.z;
}

void AssignPose(TargetPose& target, const DevicePose& pose) {
    AssignText(target.name, pose.name);
    AssignText(target.uuid, pose.uuid);
    target.id = pose.id;
    // The core's matrix is stored row-major, the exported layout.
    std::memcpy(target.pose.data(), pose.transformation_matrix.data(),
                sizeof(float) * target.pose.size());
    target.points.resize(pose.points.size());
    // The core's points are walked as a range, so a separate index picks the slot; the resize has
    // already made one per point.
    std::uint64_t index = 0;
    for (const DataPoint& point : pose.points) {
        AssignPoint(target.points[index++], point);
    }
}

}  // namespace

Point ToPoint(const DataPoint& point) {
    Point result;
    AssignPoint(result, point);
    return result;
}

TargetPose ToTargetPose(const DevicePose& pose) {
    TargetPose result;
    AssignPose(result, pose);
    return result;
}

TrackerData TdErovazoData(const ::TrackerData& frame) {
    TrackerData result;
    ConvertInto(frame, result);
    return result;
}

void ConvertInto(const ::TrackerData& frame, TrackerData& out) {
    out.timestamp = frame.timestamp;
    out.seqnumber = frame.seqnumber;
    // Resizing first makes every index below valid and drops leftovers of a larger earlier frame:
    // 3 targets after 5 leave 3.
    out.targets.resize(frame.target_poses.size());
    for (std::uint64_t i = 0; i < out.targets.size(); ++i) {
        AssignPose(out.targets[i], frame.target_poses[i]);
    }
    out.points.resize(frame.data_points.size());
    for (std::uint64_t i = 0; i < out.points.size(); ++i) {
        AssignPoint(out.points[i], frame.data_points[i]);
    }
}

}  // namespace ExportedTypeConversions
}  // namespace zavsdk
}  // namespace Norvek
