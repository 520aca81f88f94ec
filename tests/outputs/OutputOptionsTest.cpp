// The check lists of the DTrack lines and of what the track log writes:
// they show the output's flags and write the user's ticks back.

#include <gtest/gtest.h>

#include "TrackLogTestSupport.h"
#include "outputs/DTrackOutput.h"
#include "outputs/DTrackOutputOptions.h"
#include "outputs/TrackLogOutputOptions.h"

namespace {

TEST(OutputOptionsTest, DTrackListShowsAndWritesTheFourLineFlags) {
    DTrackOutput output([] { return 0; });
    output.SetLineFlags({true, false, true, false});
    DTrackOutputOptions list(0, 0, 300, 87, "Output:", output);
    list.Refresh();
    ASSERT_EQ(4, list.nitems());
    EXPECT_STREQ("Timestamp (ts)", list.text(1));
    EXPECT_STREQ("Devices   (6d)", list.text(2));
    EXPECT_STREQ("3D Points (3d)", list.text(3));
    EXPECT_STREQ("#Devices  (6dcal)", list.text(4));
    EXPECT_EQ(1, list.checked(1));
    EXPECT_EQ(0, list.checked(2));
    EXPECT_EQ(1, list.checked(3));
    EXPECT_EQ(0, list.checked(4));

    list.checked(1, 0);
    list.checked(4, 1);
    list.do_callback();
    const DTrackOutput::LineFlags flags = output.GetLineFlags();
    EXPECT_FALSE(flags.timestamp);
    EXPECT_FALSE(flags.targets);
    EXPECT_TRUE(flags.markers);
    EXPECT_TRUE(flags.targetCount);

    // A list that does not hold the four entries changes nothing.
    list.add("extra", 1);
    list.Apply();
    EXPECT_FALSE(output.GetLineFlags().timestamp);
}

TEST(OutputOptionsTest, TrackLogListShowsAndWritesTheTwoFlags) {
    zavtest::TrackLogHarness h;
    h.log.SetLogTargets(true);
    h.log.SetLogMarkers(false);
    TrackLogOutputOptions list(0, 0, 300, 50, "Output options:", h.log);
    list.Refresh();
    ASSERT_EQ(2, list.nitems());
    EXPECT_STREQ("Devices   ", list.text(1));
    EXPECT_STREQ("3D Points ", list.text(2));
    EXPECT_EQ(1, list.checked(1));
    EXPECT_EQ(0, list.checked(2));

    list.checked(1, 0);
    list.checked(2, 1);
    list.do_callback();
    EXPECT_FALSE(h.log.GetLogTargets());
    EXPECT_TRUE(h.log.GetLogMarkers());

    list.clear();
    list.Apply();
    EXPECT_TRUE(h.log.GetLogMarkers());
}

}  // namespace
