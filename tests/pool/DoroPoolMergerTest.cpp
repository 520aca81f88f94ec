// The merge of several units' frames: marker tracks with persistent ids,
// merged and smoothed targets, the merge switch, the filter settings with
// merging on and off, the camera group pose lookup, and the merge state
// shared between the pool thread and callers.

#include "pool/DoroPoolMerger.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "connection/DoroClient.h"
#include "connection/FakeCommandServer.h"
#include "remote/ShmTestSupport.h"

namespace {

using Point = TVector<float>;

// With this id a call addresses the whole unit list at once. The tests set it against 3 and 9,
// which are in their lists, and 77, which is not.
constexpr std::uint32_t kAll = DoroPoolMerger::kAllUnits;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Command ids the merger sends.
constexpr int kSetPosition = 18;
// FilterRows writes the ids 18 to 21 as plain numbers in its expected command lists, so a change
// to these constants must be made there too.
constexpr int kSetOrientation = 19;
constexpr int kGetPosition = 20;
constexpr int kGetOrientation = 21;
// Sent to the units when merging is switched off, because they then have to smooth their own
// poses. Switching merging on sends the counterpart below, since the merger filters the targets
// itself.
constexpr int kEnableFiltering = 22;
constexpr int kDisableFiltering = 23;

// A unit stand-in: records the command id of every call and answers each
// with `answer`.
struct FakeUnit {
    // The ids stay in call order and the tests compare the whole vector, so an extra, missing or
    // reordered call fails as well as a wrong one.
    std::vector<int> commands;
    int answer = 0;
    double reportedFilter = 0.33;  // what the filter getters report on success
    // Starts outside the filter values the tests use, so a value that was not sent cannot pass for
    // one that was. Enabling or disabling filtering overwrites it with 0.0.
    double lastValueSent = -1.0;
    ExtendedModelList models;
    TMatrix<float> reference = TMatrix<float>::Identity();
    // Each of the three camera queries has an answer of its own, so a test can fail them one by
    // one and see which result the merger reports. These calls are not recorded in `commands`.
    int referenceAnswer = 0;
    ExtrinsicParameters extrinsics;
    int extrinsicsAnswer = 0;
    std::vector<CameraGroup> groups;
    int groupsAnswer = 0;

    // The merger takes lists of FakeUnit pointers as well as of DoroClient pointers, so the names
    // and parameters here must keep fitting the calls it makes on a unit.
    int SetPositionFilter(double value) { return Send(kSetPosition, value); }
    int SetOrientationFilter(double value) { return Send(kSetOrientation, value); }
    int GetPositionFilter(double& value) { return Report(kGetPosition, value); }
    int GetOrientationFilter(double& value) { return Report(kGetOrientation, value); }
    int EnableFiltering() { return Send(kEnableFiltering, 0.0); }
    int DisableFiltering() { return Send(kDisableFiltering, 0.0); }
    // On a failing answer the caller's list is left untouched, as a real query without a result
    // would leave it. An empty list for a failed unit is therefore the merger's doing.
    int RenewModelList(ExtendedModelList& list) {
        commands.push_back(29);
        if (answer == 0) list = models;
        return answer;
    }
    // Unlike the filter getters, this and the two queries below fill their output even when they
    // answer with an error, so the answer alone marks the failure.
    int GetReference(TMatrix<float>& matrix) {
        matrix = reference;
        return referenceAnswer;
    }
    int GetExtrinsicParameters(ExtrinsicParameters& parameters) {
        parameters = extrinsics;
        return extrinsicsAnswer;
    }
    int GetCameraGroups(std::vector<CameraGroup>& list) {
        list = groups;
        return groupsAnswer;
    }

private:
    // Records before it answers, so a command that the unit refuses still counts as received: a
    // unit answering 4 still lists the 18 it got.
    int Send(int id, double value) {
        commands.push_back(id);
        lastValueSent = value;
        return answer;
    }
    // Writes the value on answer 0 and leaves it alone otherwise. The filter table relies on this
    // to tell a reported 0.33 from an untouched variable.
    int Report(int id, double& value) {
        commands.push_back(id);
        if (answer == 0) value = reportedFilter;
        return answer;
    }
};

using UnitList = DoroPoolMerger::UnitList<FakeUnit*>;

// Name and id 99 differ on purpose from what Models() gives the same uuid, so a test can see
// whether a merged pose took its identity from the table or from the unit. With an identity
// rotation, x ends up in element 3 of the matrix.
DevicePose Pose(const std::string& uuid, float x, float y = 0.0f, float z = 1.0f) {
    DevicePose pose;
    pose.name = "unit's name for " + uuid;
    pose.uuid = uuid;
    pose.id = 99;
    pose.transformation_matrix = TMatrix<float>::Identity();
    pose.transformation_matrix.SetTranslation(Point(x, y, z));
    return pose;
}

// Builds a unit's frame with fixed event and sequence number, which the merged frame is expected
// to carry on. Without poses it tests markers alone, without points targets alone.
DoroClientData Frame(std::uint32_t unit, double time, const std::vector<Point>& points,
                     const std::vector<DevicePose>& poses = {}) {
    DoroClientData record;
    record.unitId = unit;
    record.event = DORO_EVENT_TRACKER_DATA;
    record.trackerData.timestamp = time;
    record.trackerData.seqnumber = 17;
    for (size_t i = 0; i < points.size(); ++i) {
        DataPoint point;
        point.position = points[i];
        point.id = 500 + static_cast<int>(i);  // the unit's ids are not used
        // Residuals count up by position, 0.25 for the first point and 0.50 for the second, so a
        // merged marker can be traced back to the point it came from.
        point.residual = 0.25 * static_cast<double>(i + 1);
        record.trackerData.data_points.push_back(point);
    }
    record.trackerData.target_poses = poses;
    return record;
}

// Fills four parallel columns. Status 1 makes a model active and 0 keeps it out of the merger's
// table. Ids start at 10 again in each list, so the uuid is what identifies a model.
ExtendedModelList Models(const std::vector<std::string>& uuids, int status = 1) {
    ExtendedModelList list;
    for (size_t i = 0; i < uuids.size(); ++i) {
        list.names.push_back("model-" + uuids[i]);
        list.uuids.push_back(uuids[i]);
        list.statuses.push_back(status);
        list.ids.push_back(static_cast<int>(10 + i));
    }
    return list;
}

// Compares within a few float rounding steps instead of bit by bit, and names the element that
// differs.
void ExpectSamePose(const TMatrix<float>& expected, const TMatrix<float>& actual) {
    for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(expected.m[i], actual.m[i]) << "element " << i;
}

// ---- Marker tracking ----

// One unit frame of a tracking scenario.
struct FrameStep {
    std::uint32_t unit;
    double time;
    std::vector<Point> points;
};

// An expected merged marker: its id relative to the first id the scenario
// made, and its position.
struct ExpectedMarker {
    // Ids keep counting from one merger to the next, so their absolute values depend on which
    // tests ran before. The offset from the first id does not.
    int relativeId;
    Point position;
};

// One scenario: the frames go in order into a fresh merger, and the markers of the last merged
// frame are compared. What earlier frames returned is not checked.
struct TrackingRow {
    const char* name;
    float frameRate;
    std::vector<FrameStep> frames;
    // The merged markers after the last frame, in output order.
    std::vector<ExpectedMarker> expected;
};

// The four base points lie at least 0.2 apart, far more than the 0.003 that still matches a track
// or the 0.010 that no longer does. No scenario can join two of them by accident.
const Point kP0(0.10f, 0.20f, 1.50f);
const Point kP1(0.30f, 0.20f, 1.50f);
const Point kP2(-0.20f, 0.00f, 1.20f);
const Point kFar(0.50f, -0.30f, 2.00f);

Point Shifted(const Point& p, float dx, float dy = 0.0f, float dz = 0.0f) {
    return Point(p.x + dx, p.y + dy, p.z + dz);
}

// In OldTrackEndsAtItsTimeOut the track of kP0 was last updated at 0.0. The frame at 0.016 still
// keeps it, but at 0.040 it is 40 ms old, more than 31.7, and ends. The shifted point's track,
// updated at 0.016, goes on with relative id 1. With frame rate 0 the time-out is 1.9 s, so a
// silent track survives at 1.8 and is gone at 2.0.
std::vector<TrackingRow> TrackingRows() {
    // At 60 Hz a track times out 1.9 / 60 = 31.7 ms after its last update.
    return {
        {"FirstFrameNumbersPointsInOrder",
         60.0f,
         {{1, 0.0, {kP0, kP1, kP2}}},
         {{0, kP0}, {1, kP1}, {2, kP2}}},
        {"WithinThresholdKeepsIds",
         60.0f,
         {{1, 0.0, {kP0, kP1}}, {1, 0.016, {Shifted(kP1, 0.0f, -0.002f), Shifted(kP0, 0.003f)}}},
         {{0, Shifted(kP0, 0.003f)}, {1, Shifted(kP1, 0.0f, -0.002f)}}},
        {"BeyondThresholdGetsNewIdOldTrackLivesOn",
         60.0f,
         {{1, 0.0, {kP0}}, {1, 0.016, {Shifted(kP0, 0.010f)}}},
         {{0, kP0}, {1, Shifted(kP0, 0.010f)}}},
        {"OldTrackEndsAtItsTimeOut",
         60.0f,
         {{1, 0.0, {kP0}}, {1, 0.016, {Shifted(kP0, 0.010f)}}, {1, 0.040, {Shifted(kP0, 0.010f)}}},
         {{1, Shifted(kP0, 0.010f)}}},
        {"EmptyFrameLeavesTracksAlone",
         60.0f,
         {{1, 0.0, {kP0, kP1}}, {1, 0.010, {}}, {1, 0.020, {kP0}}},
         {{0, kP0}, {1, kP1}}},
        {"TwoUnitsFeedOneTrack",
         60.0f,
         {{1, 0.0, {kP0}}, {2, 0.005, {Shifted(kP0, 0.002f)}}, {1, 0.017, {kP0}}},
         {{0, kP0}}},
        {"TwoUnitsTakingTurnsKeepTheirOwnTracks",
         60.0f,
         {{1, 1.0, {kP0}},
          {2, 1.0, {kFar}},
          {1, 1.0 + 1.0 / 60, {kP0}},
          {2, 1.0 + 1.0 / 60, {kFar}},
          {1, 1.0 + 2.0 / 60, {kP0}},
          {2, 1.0 + 2.0 / 60, {kFar}}},
         {{0, kP0}, {1, kFar}}},
        {"SilentUnitsTracksEndWithAnotherUnitsFrame",
         60.0f,
         {{1, 0.0, {kP0}}, {2, 0.010, {kFar}}, {2, 0.040, {kFar}}},
         {{1, kFar}}},
        {"FrameRateZeroStillTimesOut",
         0.0f,
         {{1, 0.0, {kP0}}, {2, 1.0, {kFar}}, {2, 2.0, {kFar}}},
         {{1, kFar}}},
        {"FrameRateZeroKeepsTracksWithinItsTimeOut",
         0.0f,
         {{1, 0.0, {kP0}}, {2, 1.8, {kFar}}},
         {{0, kP0}, {1, kFar}}},
        {"OlderFrameNeverEndsATrack",
         60.0f,
         {{1, 1.0, {kP0}}, {2, 0.5, {kFar}}},
         {{0, kP0}, {1, kFar}}},
        {"NonFinitePositionsNeverEnterATrack",
         60.0f,
         {{1, 0.0, {Point(kNaN, 0.0f, 1.0f), kP0, Point(0.0f, kInf, 1.0f)}}},
         {{0, kP0}}},
        {"FrameOfOnlyNonFinitePositionsIsAnEmptyFrame",
         60.0f,
         {{1, 0.0, {kP0}}, {1, 0.020, {Point(kNaN, kNaN, kNaN)}}, {1, 0.030, {kP0}}},
         {{0, kP0}}},
    };
}

TEST(DoroPoolMergerTest, MarkerTrackingScenarios) {
    for (const TrackingRow& row : TrackingRows()) {
        SCOPED_TRACE(row.name);
        // A new merger for each row, so that no track or time-out carries over from the scenario
        // before.
        DoroPoolMerger merger;
        merger.SetFrameRate(row.frameRate);
        DoroClientData merged;
        int firstId = -1;
        for (const FrameStep& step : row.frames) {
            merged = merger.MergeFrame(Frame(step.unit, step.time, step.points));
            const auto& points = merged.trackerData.data_points;
            // Taken from the first merged frame that has markers and then kept. Later frames may
            // have lost that track, and the remaining ids must still be counted from it.
            if (firstId < 0 && !points.empty()) firstId = points.front().id;
        }
        const auto& points = merged.trackerData.data_points;
        // Has to stop the test on a mismatch, because the loop below indexes the expected markers
        // by the actual count.
        ASSERT_EQ(row.expected.size(), points.size());
        for (size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(firstId + row.expected[i].relativeId, points[i].id) << "marker " << i;
            // The tolerance of 0.0002 is a tenth of the smallest shift in the table, 0.002, so a
            // marker left at its old position does not pass as a moved one.
            EXPECT_NEAR(row.expected[i].position.x, points[i].position.x, 2e-4);
            EXPECT_NEAR(row.expected[i].position.y, points[i].position.y, 2e-4);
            EXPECT_NEAR(row.expected[i].position.z, points[i].position.z, 2e-4);
            EXPECT_EQ(1.0f, points[i].position.w);
        }
    }
}

// The merged frame is the unit's frame with two replacements: the unit id becomes the merged one
// and the data points become the tracks. Time stamp, sequence number and identified points pass
// through.
TEST(DoroPoolMergerTest, MergedFrameCarriesTheUnitsFrameWithTracksAsPoints) {
    DoroPoolMerger merger;
    merger.SetFrameRate(60.0f);
    DoroClientData unitFrame = Frame(7, 3.5, {kP0, kP1});
    IdentifiedDataPoints identified;
    identified.name = "extended";
    unitFrame.trackerData.identified_points = {identified};

    const DoroClientData merged = merger.MergeFrame(unitFrame);

    EXPECT_EQ(DoroPoolMerger::kMergedUnitId, merged.unitId);
    EXPECT_EQ(DORO_EVENT_TRACKER_DATA, merged.event);
    EXPECT_EQ(3.5, merged.trackerData.timestamp);
    EXPECT_EQ(17, merged.trackerData.seqnumber);
    ASSERT_EQ(1u, merged.trackerData.identified_points.size());
    ASSERT_EQ(2u, merged.trackerData.data_points.size());
    // The track's trailing value is the one of the point last matched to it.
    EXPECT_EQ(0.25, merged.trackerData.data_points[0].residual);
    EXPECT_EQ(0.50, merged.trackerData.data_points[1].residual);
    // Tracks made in the same frame get consecutive ids in the order of the points.
    EXPECT_EQ(merged.trackerData.data_points[0].id + 1, merged.trackerData.data_points[1].id);
}

// Both mergers see the same input and are alive at the same time, so a larger second id means that
// the numbering is shared between mergers and does not start again with each.
TEST(DoroPoolMergerTest, MarkerIdsStayUniqueAcrossMergers) {
    DoroPoolMerger first;
    DoroPoolMerger second;
    const int a = first.MergeFrame(Frame(1, 0.0, {kP0})).trackerData.data_points.at(0).id;
    const int b = second.MergeFrame(Frame(1, 0.0, {kP0})).trackerData.data_points.at(0).id;
    EXPECT_GT(b, a);
}

TEST(DoroPoolMergerTest, NonFiniteTimeStampChangesNothing) {
    DoroPoolMerger merger;
    merger.SetFrameRate(60.0f);
    // Without a table row for u1 its poses would be dropped, and the check of the held target pose
    // below would have nothing to look at.
    merger.RebuildTargetTable({Models({"u1"})});
    const int id = merger.MergeFrame(Frame(1, 0.0, {kP0}, {Pose("u1", 0.1f)}))
                       .trackerData.data_points.at(0)
                       .id;

    // The frame offers a new marker and a pose at 0.9 under a time stamp that cannot be compared
    // with anything. Neither may be taken over, or a track would hold a time that breaks its
    // time-out.
    const DoroClientData bad =
        merger.MergeFrame(Frame(1, std::nan(""), {kFar}, {Pose("u1", 0.9f)}));
    // The markers are left out of this one result, though the track itself lives on. The target is
    // still shown with its held pose, 0.1 and not 0.9.
    EXPECT_TRUE(bad.trackerData.data_points.empty());
    ASSERT_EQ(1u, bad.trackerData.target_poses.size());
    EXPECT_FLOAT_EQ(0.1f, bad.trackerData.target_poses[0].transformation_matrix.m[3]);

    const DoroClientData next = merger.MergeFrame(Frame(1, 0.01, {kP0}));
    ASSERT_EQ(1u, next.trackerData.data_points.size());
    // The same id shows that the first track was neither ended nor replaced by the frame without a
    // valid time.
    EXPECT_EQ(id, next.trackerData.data_points[0].id);
}

// ---- Target merge ----

class TargetMergeTest : public ::testing::Test {
protected:
    void SetUp() override {
        merger.SetFrameRate(60.0f);
        // Three models in two lists, but "off" has status 0, so the table has two rows: u1 with id
        // 10 and u2 with id 11.
        merger.RebuildTargetTable({Models({"u1", "u2"}), Models({"off"}, 0)});
    }

    // Sends no markers, so these tests also show that targets are merged and aged without any.
    std::vector<DevicePose> Merge(std::uint32_t unit, double time,
                                  const std::vector<DevicePose>& poses) {
        return merger.MergeFrame(Frame(unit, time, {}, poses)).trackerData.target_poses;
    }

    DoroPoolMerger merger;
};

TEST_F(TargetMergeTest, TableHoldsTheActiveModelsOfEveryList) {
    int count = 0;
    EXPECT_EQ(0, merger.GetNumMergedTargets(count));
    EXPECT_EQ(2, count);
    // Filled with more entries than the table has, so the getter must replace the content;
    // appending or overwriting just the first two would show.
    std::vector<std::string> names{"stale", "stale", "stale"};
    EXPECT_EQ(0, merger.GetMergedTargetNames(names));
    EXPECT_EQ((std::vector<std::string>{"model-u1", "model-u2"}), names);

    // Columns of different lengths contribute only the complete entries.
    ExtendedModelList ragged = Models({"a", "b", "c"});
    // Model c keeps its name and uuid but loses its id, so just a and b are complete and become
    // rows.
    ragged.ids.pop_back();
    merger.RebuildTargetTable({ragged});
    EXPECT_EQ(0, merger.GetNumMergedTargets(count));
    EXPECT_EQ(2, count);
}

TEST_F(TargetMergeTest, VisibleTargetsCarryTheRowsIdentityInTableOrder) {
    // The poses arrive in reverse table order and with a uuid the table does not hold. The result
    // follows the table, and the unknown pose is dropped.
    const auto poses = Merge(1, 0.0, {Pose("u2", 0.2f), Pose("u1", 0.1f), Pose("unknown", 0.3f)});
    ASSERT_EQ(2u, poses.size());
    EXPECT_EQ("model-u1", poses[0].name);
    EXPECT_EQ("u1", poses[0].uuid);
    // This is the id from the model table; the unit's own pose said 99.
    EXPECT_EQ(10, poses[0].id);
    EXPECT_TRUE(poses[0].points.empty());
    // The first pose of a fresh filter passes through unchanged.
    ExpectSamePose(Pose("u1", 0.1f).transformation_matrix, poses[0].transformation_matrix);
    EXPECT_EQ("model-u2", poses[1].name);
}

TEST_F(TargetMergeTest, LaterPoseWithTheSameUuidWins) {
    // The expected result is exactly 0.4. Had the earlier pose at 0.1 gone through the filter
    // first, the second would come out smoothed, so just the last pose of a uuid may reach it.
    const auto poses = Merge(1, 0.0, {Pose("u1", 0.1f), Pose("u1", 0.4f)});
    ASSERT_EQ(1u, poses.size());
    ExpectSamePose(Pose("u1", 0.4f).transformation_matrix, poses[0].transformation_matrix);
}

TEST_F(TargetMergeTest, NonFinitePoseCountsAsNotSeen) {
    DevicePose bad = Pose("u1", 0.1f);
    // Spoils a rotation element while the translation stays finite, so a check of the position
    // alone would let the pose through.
    bad.transformation_matrix.m[5] = kNaN;
    EXPECT_TRUE(Merge(1, 0.0, {bad}).empty());
}

TEST_F(TargetMergeTest, TargetOfASilentUnitStaysUntilItsTimeOutThenRestartsFresh) {
    // At 60 Hz the time-out is 31.7 ms. At 0.010 the pose is 10 ms old and stays, at 0.040 it is
    // 40 ms old and goes. A filter that remembered 0.1 would then pull the pose at 0.050 away from
    // 0.7.
    Merge(1, 0.0, {Pose("u1", 0.1f)});
    // Unit 2's frames hold no pose of u1: the last filtered pose stays.
    auto poses = Merge(2, 0.010, {});
    ASSERT_EQ(1u, poses.size());
    EXPECT_FLOAT_EQ(0.1f, poses[0].transformation_matrix.m[3]);
    // Targets age in every frame, also without markers.
    EXPECT_TRUE(Merge(2, 0.040, {}).empty());
    // Seen again, it starts from a fresh filter: the pose passes through.
    poses = Merge(1, 0.050, {Pose("u1", 0.7f)});
    ASSERT_EQ(1u, poses.size());
    ExpectSamePose(Pose("u1", 0.7f).transformation_matrix, poses[0].transformation_matrix);
}

// The frame is half a second older than the target's last update, and the distance of 0.5 s counts
// regardless of its sign. Markers behave differently: an older frame does not end a track.
TEST_F(TargetMergeTest, TargetTimeOutUsesTheAbsoluteInterval) {
    Merge(1, 1.0, {Pose("u1", 0.1f)});
    EXPECT_TRUE(Merge(2, 0.5, {}).empty());
}

TEST_F(TargetMergeTest, FrameRateZeroStillTimesTargetsOut) {
    // Replaces the 60 Hz of SetUp. Without a rate the time-out is 1.9 s, so the target is there at
    // 1.8 and gone at 2.0.
    merger.SetFrameRate(0.0f);
    Merge(1, 0.0, {Pose("u1", 0.1f)});
    EXPECT_EQ(1u, Merge(2, 1.8, {}).size());
    EXPECT_TRUE(Merge(2, 2.0, {}).empty());
}

TEST_F(TargetMergeTest, DespSmoothsWithTheStoredFilterValues) {
    // The stored values say how strongly to smooth, and the filter takes the complement: 0.79
    // gives 0.21 for the position and 0.84 gives 0.16 for the orientation.
    PoseFilterDESP reference(1.0 - 0.79, 1.0 - 0.84);
    std::vector<DevicePose> poses;
    for (int i = 0; i < 4; ++i) {
        const DevicePose input = Pose("u1", 0.1f * static_cast<float>(i), 0.01f);
        // The filter keeps state, so the reference must see each input once and in the same order
        // as the merger. The frames are 10 ms apart, which keeps the target from timing out and
        // restarting its filter.
        const TMatrix<float> expected = reference.Filter(input.transformation_matrix);
        poses = Merge(1, 0.01 * i, {input});
        ASSERT_EQ(1u, poses.size());
        ExpectSamePose(expected, poses[0].transformation_matrix);
    }
}

TEST_F(TargetMergeTest, PrismRunsOnEveryVisibleRowOncePerFrame) {
    ASSERT_EQ(0, merger.SetPrismFilterEnabled(true));
    ASSERT_EQ(0, merger.SetTranslationSpeedRange({0.002f, 0.04f}));
    PoseFilterDESP desp(1.0 - 0.79, 1.0 - 0.84);
    PoseFilterPRISM prism;
    // The range must be the one set on the merger above, or the two filters drift apart from the
    // second frame on.
    prism.SetTranslationSpeedRange(0.002f, 0.04f);

    const DevicePose input = Pose("u1", 0.1f, 0.02f);
    // The order matters: DESP smooths the unit's pose first and PRISM works on its result.
    TMatrix<float> expected = prism.Filter(desp.Filter(input.transformation_matrix));
    auto poses = Merge(1, 0.0, {input});
    ASSERT_EQ(1u, poses.size());
    ExpectSamePose(expected, poses[0].transformation_matrix);

    const DevicePose moved = Pose("u1", 0.104f, 0.02f);
    expected = prism.Filter(desp.Filter(moved.transformation_matrix));
    poses = Merge(1, 0.016, {moved});
    ExpectSamePose(expected, poses.at(0).transformation_matrix);

    // A frame of another unit without the target filters the held pose again.
    expected = prism.Filter(expected);
    // There is no new pose, so DESP does not run and PRISM gets its own last output as input. Code
    // that skipped rows without a new pose would leave the reference's state ahead of the
    // merger's.
    poses = Merge(2, 0.020, {});
    ExpectSamePose(expected, poses.at(0).transformation_matrix);
}

TEST_F(TargetMergeTest, FilterAndRangeSettersReachRowsNowAndAfterARebuild) {
    // No unit is needed: merging is on by default, and setting a filter for all units then changes
    // the merger's stored values.
    const UnitList none;
    ASSERT_EQ(0, merger.SetPositionFilter(none, kAll, 0.79));
    ASSERT_EQ(0, merger.SetOrientationFilter(none, kAll, 0.5));
    ASSERT_EQ(0, merger.SetOrientationOffsetRange({3.0f, 30.0f}));
    // Runs before and after the rebuild, because a setter has to reach the rows that exist and the
    // rebuild has to give new rows the stored settings instead of the filters' defaults.
    auto check = [this](const char* when) {
        SCOPED_TRACE(when);
        for (const MergedTarget& row : merger.GetMergedTargets()) {
            // The filter holds the complement of the value that was set: 1 - 0.79 = 0.21, and 1 -
            // 0.5 = 0.5 below.
            EXPECT_NEAR(0.21, row.despFilter.translationFilter.x.alpha, 1e-12);
            EXPECT_NEAR(0.5, row.despFilter.orientationFilter.w.alpha, 1e-12);
            EXPECT_EQ(3.0f, row.prismFilter.orientationFilter.offsetRange[0]);
            EXPECT_EQ(30.0f, row.prismFilter.orientationFilter.offsetRange[1]);
        }
    };
    check("existing rows");
    merger.RebuildTargetTable({Models({"u1", "u2", "u3"})});
    check("rebuilt rows");
}

// ---- Settings ----

TEST(DoroPoolMergerTest, SettingsStartAtTheirDefaults) {
    DoroPoolMerger merger;
    EXPECT_TRUE(merger.GetMergeStreams());
    // Starts as the opposite of the default, so a getter that writes nothing fails the test.
    bool prism = true;
    EXPECT_EQ(0, merger.GetPrismFilterEnabled(prism));
    EXPECT_FALSE(prism);
    DoroPoolMerger::Range range;
    merger.GetTranslationSpeedRange(range);
    EXPECT_EQ(DoroPoolMerger::Range(0.001f, 0.05f), range);
    merger.GetTranslationOffsetRange(range);
    EXPECT_EQ(DoroPoolMerger::Range(0.01f, 0.1f), range);
    merger.GetOrientationSpeedRange(range);
    EXPECT_EQ(DoroPoolMerger::Range(0.1f, 5.0f), range);
    merger.GetOrientationOffsetRange(range);
    EXPECT_EQ(DoroPoolMerger::Range(2.0f, 20.0f), range);
    EXPECT_NEAR(1.9, merger.TimeOut(), 1e-12);  // no frame rate yet
}

TEST(DoroPoolMergerTest, RangeSettersStoreFinitePairsAndRefuseOthers) {
    DoroPoolMerger merger;
    using Setter = int (DoroPoolMerger::*)(const DoroPoolMerger::Range&);
    using Getter = int (DoroPoolMerger::*)(DoroPoolMerger::Range&) const;
    // Pairs each setter with its getter, so one loop can put all four ranges through the same
    // steps.
    const std::vector<std::pair<Setter, Getter>> pairs = {
        {&DoroPoolMerger::SetTranslationSpeedRange, &DoroPoolMerger::GetTranslationSpeedRange},
        {&DoroPoolMerger::SetTranslationOffsetRange, &DoroPoolMerger::GetTranslationOffsetRange},
        {&DoroPoolMerger::SetOrientationSpeedRange, &DoroPoolMerger::GetOrientationSpeedRange},
        {&DoroPoolMerger::SetOrientationOffsetRange, &DoroPoolMerger::GetOrientationOffsetRange},
    };
    for (size_t i = 0; i < pairs.size(); ++i) {
        SCOPED_TRACE(i);
        // The lower bound differs for each pair, from 0.5 to 3.5, so a getter that returned
        // another range would show.
        const DoroPoolMerger::Range stored(0.5f + static_cast<float>(i), 7.0f);
        EXPECT_EQ(0, (merger.*pairs[i].first)(stored));
        // A single value that is not finite refuses the pair with 7. Reading the range back
        // afterwards shows that nothing of the refused pairs was stored.
        EXPECT_EQ(7, (merger.*pairs[i].first)({kNaN, 1.0f}));
        EXPECT_EQ(7, (merger.*pairs[i].first)({0.0f, kInf}));
        DoroPoolMerger::Range range;
        EXPECT_EQ(0, (merger.*pairs[i].second)(range));
        EXPECT_EQ(stored, range);
    }
}

TEST(DoroPoolMergerTest, SetMergeStreamsSwitchesTheUnitsSmoothingOnlyOnAChange) {
    FakeUnit a;
    FakeUnit b;
    a.answer = 4;  // answers are ignored
    const UnitList units{{3, &a}, {9, &b}};
    DoroPoolMerger merger;

    // Merging is already on in a new merger, so this is no change and sends nothing. Of the five
    // calls two change the switch, the first to off and the later one to on, hence one command
    // each.
    EXPECT_EQ(0, merger.SetMergeStreams(units, true));
    EXPECT_TRUE(a.commands.empty());
    EXPECT_EQ(0, merger.SetMergeStreams(units, false));
    EXPECT_FALSE(merger.GetMergeStreams());
    EXPECT_EQ(0, merger.SetMergeStreams(units, false));
    EXPECT_EQ(0, merger.SetMergeStreams(units, true));
    EXPECT_EQ(0, merger.SetMergeStreams(units, true));
    EXPECT_TRUE(merger.GetMergeStreams());
    EXPECT_EQ((std::vector<int>{kEnableFiltering, kDisableFiltering}), a.commands);
    EXPECT_EQ((std::vector<int>{kEnableFiltering, kDisableFiltering}), b.commands);
}

enum class FilterOp { SetPosition, SetOrientation, GetPosition, GetOrientation };

// Result 13 means that the id is not in the unit list, whether merging is on or off. Result 16
// means that the request does not fit the merge state: setting one unit's filter while merging, or
// asking for one value of all units while not merging.
struct FilterRow {
    const char* name;
    FilterOp op;
    std::uint32_t unit;  // 3 and 9 are in the pool
    bool merging;
    int answerA;
    int answerB;
    int expectedResult;
    std::vector<int> expectedA;  // commands unit 3 receives
    std::vector<int> expectedB;  // commands unit 9 receives
    // 0.33 comes from the unit itself, while 0.79 and 0.84 are the merger's stored position and
    // orientation values.
    double expectedValue;        // getters: the value reported; NaN: untouched
};

// With merging off, setting the position filter of all units goes on after a failure and returns
// the last one: answers 5 and 6 give 6, and 5 and 0 give 5. Setting the orientation filter returns
// 0 even when both units fail. Both units receive the command in each case.
std::vector<FilterRow> FilterRows() {
    const double untouched = std::nan("");
    const std::vector<int> none;
    using Op = FilterOp;
    return {
        {"SetPositionUnitMergeOff", Op::SetPosition, 3, false, 4, 0, 0, {18}, none, untouched},
        {"SetPositionUnitMergeOn", Op::SetPosition, 3, true, 0, 0, 16, none, none, untouched},
        {"SetPositionAllMergeOffLastFailure",
         Op::SetPosition,
         kAll,
         false,
         5,
         6,
         6,
         {18},
         {18},
         untouched},
        {"SetPositionAllMergeOffOneFailure",
         Op::SetPosition,
         kAll,
         false,
         5,
         0,
         5,
         {18},
         {18},
         untouched},
        {"SetPositionAllMergeOn", Op::SetPosition, kAll, true, 0, 0, 0, none, none, untouched},
        {"SetPositionOtherMergeOff", Op::SetPosition, 77, false, 0, 0, 13, none, none, untouched},
        {"SetPositionOtherMergeOn", Op::SetPosition, 77, true, 0, 0, 13, none, none, untouched},
        {"SetOrientationUnitMergeOff",
         Op::SetOrientation,
         9,
         false,
         0,
         4,
         0,
         none,
         {19},
         untouched},
        {"SetOrientationUnitMergeOn", Op::SetOrientation, 9, true, 0, 0, 16, none, none, untouched},
        {"SetOrientationAllMergeOff",
         Op::SetOrientation,
         kAll,
         false,
         5,
         6,
         0,
         {19},
         {19},
         untouched},
        {"SetOrientationAllMergeOn", Op::SetOrientation, kAll, true, 0, 0, 0, none, none,
         untouched},
        {"SetOrientationOther", Op::SetOrientation, 77, false, 0, 0, 13, none, none, untouched},
        {"GetPositionUnitMergeOff", Op::GetPosition, 3, false, 0, 0, 0, {20}, none, 0.33},
        {"GetPositionUnitMergeOffFails", Op::GetPosition, 3, false, 4, 0, 4, {20}, none, untouched},
        {"GetPositionUnitMergeOn", Op::GetPosition, 3, true, 0, 0, 0, none, none, 0.79},
        {"GetPositionAllMergeOff", Op::GetPosition, kAll, false, 0, 0, 16, none, none, untouched},
        {"GetPositionAllMergeOn", Op::GetPosition, kAll, true, 0, 0, 0, none, none, 0.79},
        {"GetPositionOther", Op::GetPosition, 77, true, 0, 0, 13, none, none, untouched},
        {"GetOrientationUnitMergeOff", Op::GetOrientation, 9, false, 0, 0, 0, none, {21}, 0.33},
        {"GetOrientationUnitMergeOn", Op::GetOrientation, 9, true, 0, 0, 0, none, none, 0.84},
        {"GetOrientationAllMergeOff", Op::GetOrientation, kAll, false, 0, 0, 16, none, none,
         untouched},
        {"GetOrientationAllMergeOn", Op::GetOrientation, kAll, true, 0, 0, 0, none, none, 0.84},
        {"GetOrientationOther", Op::GetOrientation, 77, false, 0, 0, 13, none, none, untouched},
    };
}

TEST(DoroPoolMergerTest, FilterSettersAndGettersFollowTheMergeSwitch) {
    for (const FilterRow& row : FilterRows()) {
        SCOPED_TRACE(row.name);
        FakeUnit a;
        FakeUnit b;
        const UnitList units{{3, &a}, {9, &b}};
        DoroPoolMerger merger;
        merger.SetMergeStreams(units, row.merging);
        // Switching merging off has just sent a command to each unit. It is cleared here so that
        // the lists hold what the tested operation sends.
        a.commands.clear();
        b.commands.clear();
        a.answer = row.answerA;
        b.answer = row.answerB;

        // No getter reports NaN here, so a value that is still NaN afterwards was not written.
        double value = std::nan("");
        int result = -1;
        switch (row.op) {
            case FilterOp::SetPosition:
                result = merger.SetPositionFilter(units, row.unit, 0.5);
                break;
            case FilterOp::SetOrientation:
                result = merger.SetOrientationFilter(units, row.unit, 0.5);
                break;
            case FilterOp::GetPosition:
                result = merger.GetPositionFilter(units, row.unit, value);
                break;
            case FilterOp::GetOrientation:
                result = merger.GetOrientationFilter(units, row.unit, value);
                break;
        }
        EXPECT_EQ(row.expectedResult, result);
        EXPECT_EQ(row.expectedA, a.commands);
        EXPECT_EQ(row.expectedB, b.commands);
        // NaN is unequal to itself, so the untouched case needs a test of its own; an equality
        // check would always fail.
        if (std::isnan(row.expectedValue)) {
            EXPECT_TRUE(std::isnan(value));
        } else {
            EXPECT_DOUBLE_EQ(row.expectedValue, value);
        }
    }
}

TEST(DoroPoolMergerTest, StoredFilterValuesChangeOnlyThroughAllUnitsWhileMerging) {
    FakeUnit a;
    const UnitList units{{3, &a}};
    DoroPoolMerger merger;
    double value = 0.0;

    EXPECT_EQ(0, merger.SetPositionFilter(units, kAll, 0.5));
    EXPECT_EQ(0, merger.SetOrientationFilter(units, kAll, 0.0));
    merger.GetPositionFilter(units, kAll, value);
    EXPECT_EQ(0.5, value);
    // While merging, asking for a single unit gives the stored value too, and the unit is not
    // queried.
    merger.GetOrientationFilter(units, 3, value);
    EXPECT_EQ(0.0, value);

    // Values a unit would refuse are refused and leave the stored ones.
    for (double bad : {-0.01, 0.995, std::nan("")}) {
        // The accepted values run from 0.0, set above, to at least 0.99, set below; 0.995 is
        // already refused.
        EXPECT_EQ(7, merger.SetPositionFilter(units, kAll, bad));
        EXPECT_EQ(7, merger.SetOrientationFilter(units, kAll, bad));
    }
    merger.GetPositionFilter(units, kAll, value);
    EXPECT_EQ(0.5, value);
    EXPECT_EQ(0, merger.SetPositionFilter(units, kAll, 0.99));

    // With merging off the values go to the units and the stored ones stay.
    merger.SetMergeStreams(units, false);
    EXPECT_EQ(0, merger.SetPositionFilter(units, kAll, 0.1));
    // Must be read before merging is switched on again: that sends a command with 0.0 and
    // overwrites the recorded value.
    EXPECT_EQ(0.1, a.lastValueSent);
    merger.SetMergeStreams(units, true);
    merger.GetPositionFilter(units, kAll, value);
    // Still the 0.99 stored while merging was on; the 0.1 went just to the unit.
    EXPECT_EQ(0.99, value);
}

TEST(DoroPoolMergerTest, CollectModelListsKeepsUnitOrderAndEmptiesFailedQueries) {
    FakeUnit a;
    FakeUnit b;
    a.models = Models({"a1", "a2"});
    b.models = Models({"b1"});
    // The failed unit keeps its place with an empty list, so the index of a list still matches the
    // index of its unit.
    b.answer = 4;
    const auto lists = DoroPoolMerger::CollectModelLists(UnitList{{3, &a}, {9, &b}});
    ASSERT_EQ(2u, lists.size());
    EXPECT_EQ(a.models.uuids, lists[0].uuids);
    EXPECT_TRUE(lists[1].names.empty());
    EXPECT_TRUE(lists[1].uuids.empty());
}

TEST(DoroPoolMergerTest, CameraGroupPoseAsksTheNamedUnit) {
    FakeUnit unit;
    // Two cameras 0.2 apart on the x axis, without rotation. From the second at 0.1 to the first
    // at -0.1 the direction is -0.2, which has length 1 as -1, the value expected in element 0.
    unit.extrinsics.matrices = {TMatrix<float>::Identity(), TMatrix<float>::Identity()};
    unit.extrinsics.matrices[0].SetTranslation(Point(-0.1f, 0.0f, 0.0f));
    unit.extrinsics.matrices[1].SetTranslation(Point(0.1f, 0.0f, 0.0f));
    CameraGroup group;
    group.camera_indices = {0, 1};
    unit.groups = {group};
    const UnitList units{{3, &unit}};

    TMatrix<float> pose = TMatrix<float>::Identity();
    EXPECT_EQ(0, DoroPoolMerger::GetCameraGroupPose(units, 3, 0, pose));
    EXPECT_FLOAT_EQ(-1.0f, pose.m[0]);  // x runs from the second camera to the first

    // All units together are not one unit that could be asked, so this fails like an unknown id.
    EXPECT_EQ(13, DoroPoolMerger::GetCameraGroupPose(units, kAll, 0, pose));
    EXPECT_EQ(13, DoroPoolMerger::GetCameraGroupPose(units, 4, 0, pose));
    // The failures are added one after another without clearing the earlier ones. Each new answer
    // replaces the one before in the result, which shows the precedence: reference first, then
    // extrinsic parameters, then camera groups.
    unit.groupsAnswer = 4;
    EXPECT_EQ(4, DoroPoolMerger::GetCameraGroupPose(units, 3, 0, pose));
    unit.extrinsicsAnswer = 3;
    EXPECT_EQ(3, DoroPoolMerger::GetCameraGroupPose(units, 3, 0, pose));
    unit.referenceAnswer = 16;
    EXPECT_EQ(16, DoroPoolMerger::GetCameraGroupPose(units, 3, 0, pose));
    // Clears two diagonal elements of the identity, so the matrix is no longer a rotation. All
    // queries succeed again below, and the 7 comes from the merger's own check.
    unit.reference.m[0] = 0.0f;
    unit.reference.m[5] = 0.0f;
    unit.referenceAnswer = 0;
    unit.extrinsicsAnswer = 0;
    unit.groupsAnswer = 0;
    EXPECT_EQ(7, DoroPoolMerger::GetCameraGroupPose(units, 3, 0, pose));
}

// The same operations over real connections: the commands that reach a
// tracking server.
TEST(DoroPoolMergerTest, UnitsReceiveTheFilterCommandsOverTheirConnection) {
    zavtest::ShmNames names;
    zavtest::FakeCommandServer server(names.suffix());
    DoroClientTimeouts timeouts;
    timeouts.reply = 0.3;
    timeouts.handshakeReply = 0.5;
    timeouts.statusWait = 0.5;
    // Client and server must use the same suffix, since it forms the shared names by which they
    // find each other.
    DoroClient client(names.suffix(), timeouts);
    int error = 0;
    client.Connect("local", 0, 0, nullptr, &error);
    ASSERT_EQ(0, error);
    // Drops whatever connecting has sent, so that the list compared below holds just the merger's
    // commands.
    server.ClearReceived();

    const DoroPoolMerger::UnitList<DoroClient*> units{{56026, &client}};
    DoroPoolMerger merger;
    EXPECT_EQ(0, merger.SetMergeStreams(units, false));
    EXPECT_EQ(0, merger.SetPositionFilter(units, kAll, 0.5));
    EXPECT_EQ(0, merger.SetOrientationFilter(units, 56026, 0.5));
    EXPECT_EQ(0, merger.SetMergeStreams(units, true));
    EXPECT_EQ(0, merger.SetMergeStreams(units, true));
    // Five calls give four commands, because switching merging on a second time is no change.
    EXPECT_EQ(
        (std::vector<int>{kEnableFiltering, kSetPosition, kSetOrientation, kDisableFiltering}),
        server.CommandIds());
    client.Disconnect();
}

// ---- The merge state between the pool thread and callers ----

TEST(DoroPoolMergerTest, ConcurrentMergeAndSettingsKeepTheStateConsistent) {
    DoroPoolMerger merger;
    merger.SetFrameRate(60.0f);
    merger.RebuildTargetTable({Models({"u1", "u2"})});
    std::atomic<bool> stop{false};
    std::atomic<int> frames{0};

    std::thread poolThread([&] {
        // Time advances 4 ms a frame, well within the 31.7 ms time-out, so tracks and targets stay
        // alive however the threads are scheduled.
        double time = 0.0;
        while (!stop.load()) {
            time += 0.004;
            // Moves by 0, 0.001 or 0.002, little enough to stay on the same track. Just this
            // thread changes `frames`, so the count is the same wherever this round reads it.
            const float wobble = 0.001f * static_cast<float>(frames.load() % 3);
            const DoroClientData merged =
                merger.MergeFrame(Frame(1 + frames.load() % 2, time, {Shifted(kP0, wobble), kP1},
                                        {Pose("u1", 0.1f + wobble), Pose("u2", 0.2f)}));
            for (const DevicePose& pose : merged.trackerData.target_poses) {
                EXPECT_TRUE(std::isfinite(pose.transformation_matrix.m[3]));
            }
            frames.fetch_add(1);
        }
    });

    // Merging stays on throughout, so the setters below change stored values and do not call the
    // unit.
    FakeUnit unit;
    const UnitList units{{56026, &unit}};
    std::vector<std::string> names;
    for (int i = 0; i < 200; ++i) {
        // The remainders keep the values from 0 to 0.89 here and from 0 to 0.49 below, all within
        // the accepted range, so each call really changes the shared state.
        merger.SetPositionFilter(units, kAll, 0.01 * (i % 90));
        merger.SetOrientationFilter(units, kAll, 0.01 * (i % 50));
        merger.SetPrismFilterEnabled(i % 2 == 0);
        merger.SetTranslationSpeedRange({0.001f, 0.05f + 0.001f * static_cast<float>(i % 7)});
        // Every tenth round switches the time-out from 31.7 ms to 1.9 s and the next one back,
        // while frames are being aged against it.
        merger.SetFrameRate(i % 10 == 0 ? 0.0f : 60.0f);
        if (i % 20 == 0) merger.RebuildTargetTable({Models({"u1", "u2", "u3"})});
        merger.GetMergedTargetNames(names);
        // A rebuild must replace the table in one step as seen from other threads. Whoever reads
        // the names gets the old or the new rows, not an emptied table.
        EXPECT_FALSE(names.empty());
        std::this_thread::yield();
    }
    while (frames.load() < 50) std::this_thread::yield();
    stop = true;
    // The thread uses the merger and the counters by reference, so it must have ended before they
    // go out of scope.
    poolThread.join();
}

}  // namespace
