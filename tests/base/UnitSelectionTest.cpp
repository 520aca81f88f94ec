// The process-wide unit and camera-group selection on the fake tracker
// interface.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"

namespace {

// The tests drive the process-wide selection through its free functions, with a fake tracker
// installed as the interface they query. SelectUnit looks a unit up by its position in the
// tracker's list, then updates the selected id, the camera groups and the group index together.
// SetSelectedGroupIndex changes the index alone, and GetSelectedGroup resolves it against the
// stored groups. The selection outlives a fixture, so it is reset both before and after each test
// body.
class UnitSelectionTest : public ::testing::Test {
protected:
    UnitSelectionTest() { ResetUnitSelection(); }
    ~UnitSelectionTest() override { ResetUnitSelection(); }

    // Declared before the guard that holds its address, so it is built first and destroyed last.
    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed{&fake};
};

}  // namespace

TEST_F(UnitSelectionTest, NothingIsSelectedAtStart) {
    EXPECT_EQ(0u, GetSelectedUnitId());
    EXPECT_EQ(-1, GetSelectedGroupIndex());
    EXPECT_TRUE(GetSelectedUnitGroups().empty());
    EXPECT_EQ(nullptr, GetSelectedGroup());
    EXPECT_EQ(-1, GetRegistrationViewGroup());
}

TEST_F(UnitSelectionTest, SelectUnitRows) {
    const std::uint32_t first = fake.AddUnit(zavtest::UnitWithGroups({"Left", "Right"}));
    const std::uint32_t second = fake.AddUnit(zavtest::UnitWithGroups({"Only"}));
    // The rows share one selection and depend on their order: the failing rows expect "Only"
    // because the row before them selected the second unit.
    const struct {
        int index;
        std::uint32_t unit;
        int result;
        std::vector<std::string> groups;
    } rows[] = {
        {0, first, 0, {"Left", "Right"}},
        {1, second, 0, {"Only"}},
        // No unit: the query fails and the groups of the last unit stay.
        {2, 0, ZAVInterface::kResultUnknownUnit, {"Only"}},
        {-1, 0, ZAVInterface::kResultUnknownUnit, {"Only"}},
        {0, first, 0, {"Left", "Right"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.index);
        // A non-zero index first, so the 0 expected below must come from SelectUnit, also when it
        // fails.
        SetSelectedGroupIndex(5);
        EXPECT_EQ(row.result, SelectUnit(row.index));
        EXPECT_EQ(row.unit, GetSelectedUnitId());
        EXPECT_EQ(0, GetSelectedGroupIndex());
        std::vector<std::string> names;
        for (const CameraGroup& group : GetSelectedUnitGroups()) names.push_back(group.name);
        EXPECT_EQ(row.groups, names);
    }
}

TEST_F(UnitSelectionTest, SelectedGroupExistsOnlyInsideTheList) {
    fake.AddUnit(zavtest::UnitWithGroups({"Left", "Right"}));
    SelectUnit(0);
    // With two groups, 2 is the first index past the end. The setter keeps an index outside the
    // list as given; only the lookup answers null.
    const struct {
        int index;
        const char* name;
    } cases[] = {{0, "Left"}, {1, "Right"}, {2, nullptr}, {-1, nullptr}, {-7, nullptr}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        SetSelectedGroupIndex(c.index);
        EXPECT_EQ(c.index, GetSelectedGroupIndex());
        const CameraGroup* group = GetSelectedGroup();
        if (c.name == nullptr) {
            EXPECT_EQ(nullptr, group);
        } else {
            ASSERT_NE(nullptr, group);
            EXPECT_EQ(c.name, group->name);
        }
    }
}

// Uses no fixture, because the test itself takes the interface away and no fake may be installed
// around it.
TEST(UnitSelectionWithoutInterfaceTest, SelectUnitAfterShutDownSelectsNothing) {
    ResetUnitSelection();
    DestroyZAVInterface();
    EXPECT_EQ(nullptr, GetZAVInterface());
    EXPECT_EQ(ZAVInterface::kResultUnknownUnit, SelectUnit(0));
    EXPECT_EQ(0u, GetSelectedUnitId());
    // Put back the state a later test expects.
    SetZAVInterfaceForTesting(nullptr);
    ResetUnitSelection();
}
