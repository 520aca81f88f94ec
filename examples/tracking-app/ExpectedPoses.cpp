/*
 * Reads the true target poses from a text file and checks a tracker frame against them. The file
 * gives the first three rows of a pose in the same row-major order as the frame's own, so the two
 * compare index by index. CompareWithTruth looks up the expected targets by name and stops at the
 * first difference, whose text is the result; an empty string means agreement.
 */
#include "ExpectedPoses.h"

#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace example {

namespace {

const float kTranslationTolerance = 0.001f;  // metres
const float kRotationTolerance = 0.01f;

// A target of the frame by name, or null.
const Norvek::zavsdk::TargetPose* FindTarget(const Norvek::zavsdk::TrackerData& frame,
                                             const std::string& name) {
    const Norvek::zavsdk::TargetPose* found = nullptr;
    for (const Norvek::zavsdk::TargetPose& target : frame.targets) {
        if (name == target.name.c_str()) {
            if (found != nullptr) return nullptr;  // twice is as wrong as missing
            found = &target;
        }
    }
    return found;
}

std::string ComparePose(const Norvek::zavsdk::TargetPose& target, const ExpectedPose& truth) {
    for (int i = 0; i < 12; ++i) {
        // There are four entries a row, so 3, 7 and 11 are the translation; entry 7, for example,
        // is reported as 1,3.
        const bool translation = i % 4 == 3;
        const float tolerance = translation ? kTranslationTolerance : kRotationTolerance;
        const float difference =
            std::fabs(target.pose[static_cast<std::size_t>(i)] - truth.rows[i]);
        // Negated so that a NaN difference, for which <= is false, counts as a mismatch.
        if (!(difference <= tolerance)) {
            std::ostringstream text;
            text << truth.name << ": pose entry " << i / 4 << "," << i % 4 << " is "
                 << target.pose[static_cast<std::size_t>(i)] << ", true " << truth.rows[i];
            return text.str();
        }
    }
    const bool lastRow = target.pose[12] == 0.0f && target.pose[13] == 0.0f &&
                         target.pose[14] == 0.0f && target.pose[15] == 1.0f;
    if (!lastRow) return truth.name + ": last row of the pose is not 0 0 0 1";
    if (target.points.empty()) return truth.name + ": no matched points";
    for (std::uint64_t i = 1; i < target.points.size(); ++i) {
        // Equal ids fail too, so a repeated point is caught; a single point passes without a
        // comparison.
        if (target.points[i - 1].id >= target.points[i].id)
            return truth.name + ": points not in ascending id";
    }
    return std::string();
}

}  // namespace

std::vector<ExpectedPose> ReadExpectedPoses(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::runtime_error("cannot read " + path);
    std::vector<ExpectedPose> poses;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        // A '#' counts only in the first column; after a blank it would be read as a target's
        // name.
        if (line.find_first_not_of(" \t\r") == std::string::npos || line[0] == '#') continue;
        std::istringstream fields(line);
        ExpectedPose pose{};
        fields >> pose.name;
        for (float& value : pose.rows) fields >> value;
        std::string rest;
        // With 11 numbers the last read fails; with 13 the extra one lands in rest. Either way the
        // line is refused.
        if (fields.fail() || (fields >> rest)) {
            throw std::runtime_error(path + ":" + std::to_string(number) +
                                     ": expected a name and 12 numbers");
        }
        poses.push_back(pose);
    }
    if (poses.empty()) throw std::runtime_error(path + ": no target");
    return poses;
}

std::string CompareWithTruth(const Norvek::zavsdk::TrackerData& frame,
                             const std::vector<ExpectedPose>& truth) {
    // With equal counts and each expected name found exactly once, no unexpected target can
    // remain, provided the names in truth are distinct.
    if (frame.targets.size() != truth.size()) {
        return std::to_string(frame.targets.size()) + " targets, expected " +
               std::to_string(truth.size());
    }
    for (const ExpectedPose& expected : truth) {
        const Norvek::zavsdk::TargetPose* target = FindTarget(frame, expected.name);
        if (target == nullptr) return expected.name + " is not in the frame exactly once";
        const std::string difference = ComparePose(*target, expected);
        if (!difference.empty()) return difference;
    }
    return std::string();
}

}  // namespace example
