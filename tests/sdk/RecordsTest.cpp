// The exported records as applications compile them: field order and
// layout, defaults, deep copies and the vectors the library provides.

#include <cstddef>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "zavsdk/Image.h"
#include "zavsdk/Point.h"
#include "zavsdk/Target.h"
#include "zavsdk/TrackerData.h"

namespace {

using Norvek::Utils::ZavString;
using Norvek::zavsdk::Image;
using Norvek::zavsdk::Point;
using Norvek::zavsdk::Target;
using Norvek::zavsdk::TargetPose;
using Norvek::zavsdk::TargetStatus;
using Norvek::zavsdk::TrackerData;

// Applications read the fields directly: their places are part of the ABI.
static_assert(sizeof(Point) == 16 && offsetof(Point, position) == 4, "Point: id, x, y, z");
// The id starts at 32 and the size is rounded up to 40, a multiple of 8.
static_assert(offsetof(Target, uuid) == 16 && offsetof(Target, id) == 32 && sizeof(Target) == 40,
              "Target: name, uuid, id");
// The same size as Target: status fits into the bytes left behind the id.
static_assert(sizeof(TargetStatus) == 40, "TargetStatus: Target's fields, then status");
// The floats take 64 bytes and the vector 32, which leaves 40 for Target's fields and padding.
static_assert(sizeof(TargetPose) == 136, "TargetPose: Target's fields, 16 floats, points");
// The steps from 16 to 48 and from 48 to 80 also fix the size of a vector at 32 bytes.
static_assert(offsetof(TrackerData, seqnumber) == 8 && offsetof(TrackerData, targets) == 16 &&
                  offsetof(TrackerData, points) == 48 && sizeof(TrackerData) == 80,
              "TrackerData: timestamp, seqnumber, targets, points");
static_assert(offsetof(Image, height) == 4 && offsetof(Image, images) == 8, "Image: w, h, images");

TEST(RecordsTest, DefaultsAreZerosAndEmptyTexts) {
    const TargetPose pose;
    EXPECT_STREQ(pose.name.c_str(), "");
    EXPECT_STREQ(pose.uuid.c_str(), "");
    EXPECT_EQ(pose.id, 0);
    for (std::size_t i = 0; i < 16; ++i) EXPECT_EQ(pose.pose[i], 0.0f) << i;  // not the identity
    EXPECT_TRUE(pose.points.empty());

    const TargetStatus status;
    EXPECT_FALSE(status.status);
    const Point point;
    EXPECT_EQ(point.id, 0);
    EXPECT_EQ(point.position[0] + point.position[1] + point.position[2], 0.0f);
    const TrackerData frame;
    EXPECT_EQ(frame.timestamp, 0.0);
    EXPECT_EQ(frame.seqnumber, 0);
    EXPECT_TRUE(frame.targets.empty() && frame.points.empty());
}

// Covers copying, moving and vector growth on nested records, where a vector of poses holds
// strings and further vectors.
TEST(RecordsTest, CopiesAreDeepAndMovesTakeTheStorage) {
    TrackerData frame;
    TargetPose pose;
    pose.name = ZavString("wand");
    pose.pose[3] = 0.25f;
    pose.points.push_back(Point{7, {{1.0f, 2.0f, 3.0f}}});
    frame.targets.push_back(pose);
    frame.points.resize(3);

    // The copy is changed at two depths, a pose's name and a point inside that pose, so storage
    // shared at either level would alter the original.
    TrackerData copy = frame;
    copy.targets[0].name = ZavString("other");
    copy.targets[0].points[0].id = 8;
    EXPECT_STREQ(frame.targets[0].name.c_str(), "wand");
    EXPECT_EQ(frame.targets[0].points[0].id, 7);
    EXPECT_NE(copy.targets[0].name.c_str(), frame.targets[0].name.c_str());

    // Taken before the move, as the source gives up its storage. Finding the same address
    // afterwards shows that the vector was handed over whole and its elements were not relocated.
    const TargetPose* storage = frame.targets.begin();
    TrackerData moved = std::move(frame);
    EXPECT_EQ(moved.targets.begin(), storage);
    EXPECT_EQ(moved.targets[0].pose[3], 0.25f);
    EXPECT_TRUE(frame.targets.empty());  // NOLINT(bugprone-use-after-move): left empty

    // Growth of a vector of records moves them along intact.
    Norvek::Utils::ZavVector<TargetStatus> list;
    // The status alternates, so neighbouring entries differ in both fields and a mix-up during
    // growth would show.
    for (int i = 0; i < 7; ++i) {
        TargetStatus entry;
        entry.id = i;
        entry.status = i % 2 == 1;
        list.push_back(entry);
    }
    // The last growth reserves twice the seven elements needed, which gives 14. The pushes fit
    // capacities of 2, 6 and 14, so entries are moved more than once before they are checked.
    EXPECT_EQ(list.capacity(), 14u);
    EXPECT_EQ(list[6].id, 6);
    // Entry 6 is even and has status false, while entry 5, read through at, is odd and has true.
    EXPECT_FALSE(list[6].status);
    EXPECT_TRUE(list.at(5).status);
}

}  // namespace
