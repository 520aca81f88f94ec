// The device lists in the main window's pages, on the fake tracker
// interface: the Targets table of the Tracking options page, the
// referencing-device list when the Reference system page is entered, and
// screenshots of the Tracking options and New device model pages (run under
// a virtual X server: xvfb-run).

#include "MainWindowFixture.h"

#include <string>
#include <vector>

#include "base/DeviceSelection.h"
#include "base/DeviceView.h"

namespace {

using mainwintest::MainWindowFixture;
using zavtest::NamedModel;

class ListPagesTest : public MainWindowFixture {
protected:
    // Two units; names with "&" and "@" show that names are drawn as they
    // stand.
    void AddTwoUnits() {
        zavtest::FakeUnitSpec left;
        left.name = "ZAV left";
        left.models = {NamedModel("Reference", 1, 0), NamedModel("Pointer & Co", 1, 3),
                       NamedModel("Wand@2", 0, 50)};
        zavtest::FakeUnitSpec right;
        right.name = "ZAV right";
        right.models = {NamedModel("Reference", 1, 0), NamedModel("Pointer & Co", 1, 3)};
        leftUnit = fake.AddUnit(left);
        rightUnit = fake.AddUnit(right);
    }
    std::uint32_t leftUnit = 0;
    std::uint32_t rightUnit = 0;
};

// The Targets table fills itself when the page is shown and switches
// tracking per model at once.
TEST_F(ListPagesTest, TargetsTableSwitchesTrackingPerModel) {
    AddTwoUnits();
    ShowWindow();
    DeviceView* table = ui().trackedDeviceList;
    ASSERT_NE(nullptr, table);
    EXPECT_STREQ("Select the devices you wish to track", table->tooltip());
    EXPECT_EQ((std::vector<std::string>{"ZAV left", "ZAV right"}), table->Titles());
    const std::vector<DeviceViewItem*> items = table->Items();
    ASSERT_EQ(5u, items.size());
    fake.ClearCalls();
    zavtest::Click(items[2]->StatusButton());
    zavtest::Click(items[3]->StatusButton());
    EXPECT_EQ(
        (std::vector<std::string>{"SetModelStatus(" + std::to_string(leftUnit) + ",Wand@2,1)",
                                  "SetModelStatus(" + std::to_string(rightUnit) + ",Reference,0)"}),
        fake.Calls());
}

// Entering the Reference system page marks its "Reference" row without a
// choice; the refresh that follows keeps the mark, and pressing the row then
// chooses it.
TEST_F(ListPagesTest, EnteringTheReferencePageMarksTheReferenceRow) {
    AddTwoUnits();
    ui().referencePage->begin();
    auto* list = new DeviceSelection(35, 90, 210, 282);
    ui().referencePage->end();
    ui().referenceDeviceList = list;
    int fired = 0;
    list->callback([](Fl_Widget*, void* data) { ++*static_cast<int*>(data); }, &fired);
    ShowWindow();

    ASSERT_TRUE(ui().ShowPage(ui().referencePage));
    ASSERT_EQ(5u, list->Items().size());
    const auto pressed = [list] {
        std::string out;
        for (DeviceSelectionItem* item : list->Items()) out += item->Toggle()->value() ? '1' : '0';
        return out;
    };
    EXPECT_EQ("10000", pressed());
    EXPECT_EQ(0, fired);
    // The models were disabled on entering; the names did not change.
    list->Refill();
    EXPECT_EQ("10000", pressed());

    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    zavtest::Click(list->Items()[0]->Toggle());
    EXPECT_EQ(1, fired);
    EXPECT_EQ("Reference", list->GetSelectedName());
    EXPECT_EQ(0, list->GetSelectedUnitIndex());
}

// Screenshots of the two pages, the Targets table filled from two units.
TEST_F(ListPagesTest, PageScreenshots) {
    AddTwoUnits();
    ShowWindow();
    ASSERT_EQ(5u, ui().trackedDeviceList->Items().size());
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "tracking_options_page").empty());

    ASSERT_TRUE(ui().ShowPage(ui().trainingPage));
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "new_device_model_page").empty());
}

}  // namespace
