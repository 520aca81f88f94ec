/*
 * Checks that tracker frames reach their exported form with values and order intact. The helpers
 * build frames whose values follow from ids and indexes, and ExpectConverted compares a result
 * with its source field by field, so frames of different shapes share one check. TdErovazoData
 * returns a new record, while ConvertInto fills one that the caller keeps. For the kept record the
 * tests also compare storage addresses, which is meaningful only while the frame's shape and texts
 * stay the same.
 */
#include "sdk/ExportedTypeConversions.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using Norvek::zavsdk::ExportedTypeConversions::ConvertInto;
using Norvek::zavsdk::ExportedTypeConversions::TdErovazoData;
using Norvek::zavsdk::ExportedTypeConversions::ToPoint;
using Norvek::zavsdk::ExportedTypeConversions::ToTargetPose;

DataPoint MakePoint(int id, float x, float y, float z) {
    DataPoint point;
    point.id = id;
    point.position = TVector<float>(x, y, z);
    point.residual = 0.25;
    return point;
}

// A pose whose 16 matrix values are 0.5, 1.5, ... in row-major order, with
// its points inserted out of id order.
DevicePose MakePose(const std::string& name, int id, const std::vector<int>& pointIds) {
    DevicePose pose;
    pose.name = name;
    pose.uuid = "uuid-" + name;
    pose.id = id;
    for (int i = 0; i < 16; ++i)
        pose.transformation_matrix.data()[i] = static_cast<float>(i) + 0.5f;
    // The points container iterates by id whatever the insertion order: 9, 1, 5 comes back as 1,
    // 5, 9.
    for (int pointId : pointIds) {
        pose.points.insert(MakePoint(pointId, 0.1f * pointId, 0.2f * pointId, 0.3f * pointId));
    }
    return pose;
}

TrackerData MakeFrame(int targets, int points) {
    TrackerData frame;
    frame.timestamp = 12.5;
    frame.seqnumber = 31;
    // Targets in an order that is not sorted by name or id: kept as given.
    for (int t = targets; t > 0; --t) {
        frame.target_poses.push_back(MakePose("target" + std::to_string(t), t, {4, 0, 2}));
    }
    for (int p = 0; p < points; ++p) {
        // Ids count down from 100, so a conversion that sorted the points would be noticed.
        frame.data_points.push_back(MakePoint(100 - p, 1.0f * p, 2.0f * p, 3.0f * p));
    }
    frame.identified_points.push_back(IdentifiedDataPoints{"ignored", {}});
    return frame;
}

void ExpectConverted(const TrackerData& frame, const Norvek::zavsdk::TrackerData& out) {
    EXPECT_EQ(out.timestamp, frame.timestamp);
    EXPECT_EQ(out.seqnumber, frame.seqnumber);
    // The sizes must match before the loop indexes out.targets; a failed ASSERT leaves only this
    // helper, and the calling test goes on.
    ASSERT_EQ(out.targets.size(), frame.target_poses.size());
    for (std::size_t t = 0; t < frame.target_poses.size(); ++t) {
        const DevicePose& pose = frame.target_poses[t];
        const Norvek::zavsdk::TargetPose& target = out.targets[t];
        EXPECT_EQ(std::string(target.name.c_str()), pose.name);
        EXPECT_EQ(std::string(target.uuid.c_str()), pose.uuid);
        EXPECT_EQ(target.id, pose.id);
        for (int i = 0; i < 16; ++i) {
            // Maps the flat index to row and column: i = 7 is row 1, column 3.
            EXPECT_EQ(target.pose[i], pose.transformation_matrix(i / 4, i % 4)) << i;
        }
        ASSERT_EQ(target.points.size(), pose.points.size());
        // The pose's points are walked by iterator, so a separate counter follows along in the
        // exported array.
        std::size_t i = 0;
        for (const DataPoint& point : pose.points) {
            EXPECT_EQ(target.points[i].id, point.id);
            EXPECT_EQ(target.points[i].position[2], point.position.z);
            ++i;
        }
    }
    ASSERT_EQ(out.points.size(), frame.data_points.size());
    for (std::size_t p = 0; p < frame.data_points.size(); ++p) {
        EXPECT_EQ(out.points[p].id, frame.data_points[p].id);
        EXPECT_EQ(out.points[p].position[0], frame.data_points[p].position.x);
        EXPECT_EQ(out.points[p].position[1], frame.data_points[p].position.y);
        EXPECT_EQ(out.points[p].position[2], frame.data_points[p].position.z);
    }
}

TEST(ExportedTypeConversionsTest, PointAndPoseCarryTheirFieldsInOrder) {
    const Norvek::zavsdk::Point point = ToPoint(MakePoint(7, 1.0f, -2.0f, 3.5f));
    EXPECT_EQ(point.id, 7);
    EXPECT_EQ(point.position[0], 1.0f);
    EXPECT_EQ(point.position[1], -2.0f);
    EXPECT_EQ(point.position[2], 3.5f);

    const Norvek::zavsdk::TargetPose pose = ToTargetPose(MakePose("wand", 3, {9, 1, 5}));
    EXPECT_STREQ(pose.name.c_str(), "wand");
    EXPECT_STREQ(pose.uuid.c_str(), "uuid-wand");
    EXPECT_EQ(pose.id, 3);
    // Row-major: element (0, 3), the x translation, is the fourth value.
    EXPECT_EQ(pose.pose[3], 3.5f);
    // Index 4 starts the second row and holds 4 + 0.5; a transposed copy would give 1.5 here.
    EXPECT_EQ(pose.pose[4], 4.5f);
    ASSERT_EQ(pose.points.size(), 3u);
    EXPECT_EQ(pose.points[0].id, 1);
    EXPECT_EQ(pose.points[1].id, 5);
    EXPECT_EQ(pose.points[2].id, 9);
}

TEST(ExportedTypeConversionsTest, FramesOfEveryShapeConvert) {
    struct Case {
        int targets;
        int points;
    };
    // Covers the empty frame, each list on its own, and both filled.
    for (const Case& c : {Case{0, 0}, Case{1, 0}, Case{0, 3}, Case{4, 40}}) {
        SCOPED_TRACE(std::to_string(c.targets) + " targets, " + std::to_string(c.points) +
                     " points");
        const TrackerData frame = MakeFrame(c.targets, c.points);
        ExpectConverted(frame, TdErovazoData(frame));
    }
}

TEST(ExportedTypeConversionsTest, ConvertingIntoAKeptRecordReusesItsStorage) {
    Norvek::zavsdk::TrackerData kept;
    const TrackerData big = MakeFrame(4, 40);
    ConvertInto(big, kept);
    // Taken after the first conversion has sized the record; the later comparisons show whether
    // the storage was replaced.
    const Norvek::zavsdk::Point* points = kept.points.begin();
    const Norvek::zavsdk::TargetPose* targets = kept.targets.begin();
    const char* name = kept.targets[0].name.c_str();

    // The same shape again (other values): nothing is allocated anew.
    TrackerData moved = MakeFrame(4, 40);
    moved.timestamp = 13.0;
    // This x was 5 before, so reused storage that was not rewritten would fail the comparison.
    moved.data_points[5].position.x = -7.0f;
    ConvertInto(moved, kept);
    ExpectConverted(moved, kept);
    EXPECT_EQ(kept.points.begin(), points);
    EXPECT_EQ(kept.targets.begin(), targets);
    // The name is the same text as before, so even its character buffer is kept.
    EXPECT_EQ(kept.targets[0].name.c_str(), name);

    // Smaller, then larger again: the record always holds exactly the frame.
    const TrackerData small = MakeFrame(1, 2);
    // Going from 4 targets and 40 points to 1 and 2 must drop the surplus, or the size checks
    // fail.
    ConvertInto(small, kept);
    ExpectConverted(small, kept);
    ConvertInto(big, kept);
    ExpectConverted(big, kept);

    // Other names in the same places replace the texts.
    TrackerData renamed = MakeFrame(4, 40);
    renamed.target_poses[0].name = "a much longer target name";
    // An empty text has to replace "uuid-target3" and not be passed over as nothing to copy.
    renamed.target_poses[1].uuid = "";
    ConvertInto(renamed, kept);
    ExpectConverted(renamed, kept);
}

}  // namespace
