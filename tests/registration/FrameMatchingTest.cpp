#include "pool/registration/FrameMatching.h"

#include <map>

#include <gtest/gtest.h>

namespace {

TEST(FrameMatchingTest, TakesOnlyFramesWithTwoMarkersInEveryCamera) {
    const std::vector<TPoint<float>> two = {TPoint<float>(1, 2), TPoint<float>(3, 4)};
    const std::vector<TPoint<float>> one = {TPoint<float>(1, 2)};
    struct Case {
        std::vector<std::vector<TPoint<float>>> lists;
        unsigned cameras;
        bool usable;
    };
    const Case cases[] = {
        {{two, two}, 2, true},
        {{two, one}, 2, false},       // one camera sees a single marker
        {{two, {}}, 2, false},        // one camera sees nothing
        {{two, two, two}, 2, false},  // another camera count
        {{two}, 2, false},
        {{}, 0, true},
        {{two, std::vector<TPoint<float>>(kMaxFrameMarkers, TPoint<float>(1, 2))}, 2, true},
        {{two, std::vector<TPoint<float>>(kMaxFrameMarkers + 1, TPoint<float>(1, 2))}, 2, false},
    };
    for (const Case& c : cases) {
        ImageData image;
        image.image_points = c.lists;
        EXPECT_EQ(IsUsableFrame(image, c.cameras), c.usable)
            << c.lists.size() << " lists for " << c.cameras << " cameras";
    }
}

TEST(FrameMatchingTest, MatchesMomentsWithinAMillisecond) {
    const std::map<double, int> entries = {{1.0, 1}, {1.0166, 2}, {1.0332, 3}};
    struct Case {
        double time;
        int entry;  // 0: none
    };
    const Case cases[] = {
        {1.0, 1},    {1.0009, 1}, {1.0011, 0},  // 0.0011 s after the entry before
        {0.9991, 1}, {0.9989, 0},               // before the first entry
        {1.0157, 2}, {1.0175, 2}, {1.0341, 3},  // after the last entry
        {1.0345, 0}, {1.025, 0},
    };
    for (const Case& c : cases) {
        const auto found = FindMomentEntry(entries, c.time);
        const int entry = found == entries.end() ? 0 : found->second;
        EXPECT_EQ(entry, c.entry) << "time " << c.time;
    }
    const std::map<double, int> none;
    EXPECT_TRUE(FindMomentEntry(none, 1.0) == none.end());
}

TEST(FrameMatchingTest, UnitsMatchWithinHalfTheFramePeriod) {
    // Frames at 60 Hz; the second camera's history misses frames, which
    // leaves the first camera's period the shortest median.
    const double period = 1.0 / 60.0;
    CameraHistory regular;
    CameraHistory gappy;
    for (int i = 0; i < 20; ++i) {
        regular.emplace(1.0 + i * period, std::vector<TPoint<float>>());
        if (i % 3 == 0) gappy.emplace(1.0 + i * period, std::vector<TPoint<float>>());
    }
    EXPECT_NEAR(UnitMomentTolerance({regular, gappy}), 0.5 * period, 1e-9);
    EXPECT_NEAR(UnitMomentTolerance({gappy}), 1.5 * period, 1e-9);
    // Too little to tell the period: a millisecond.
    EXPECT_EQ(UnitMomentTolerance({}), kMomentTolerance);
    EXPECT_EQ(UnitMomentTolerance({CameraHistory{{1.0, {}}}}), kMomentTolerance);

    const double tolerance = UnitMomentTolerance({regular});
    for (double offset : {0.0012, 0.004, -0.004, 0.008}) {
        const auto found = FindMomentEntry(regular, 1.0 + 5 * period + offset, tolerance);
        ASSERT_TRUE(found != regular.end()) << offset;
        EXPECT_NEAR(found->first, 1.0 + 5 * period, 1e-9) << offset;
    }
    EXPECT_TRUE(FindMomentEntry(gappy, 1.0 + 4 * period, tolerance) == gappy.end());
}

TEST(FrameMatchingTest, PrefersTheEntryAtOrAfterTheMoment) {
    // Both neighbours lie within the tolerance: the later one is taken.
    const std::map<double, int> entries = {{1.0, 1}, {1.0008, 2}};
    EXPECT_EQ(FindMomentEntry(entries, 1.0004)->second, 2);
}

}  // namespace
