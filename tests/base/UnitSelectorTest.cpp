// The "Unit:" choice and the registration view's group choice, shown in a
// real window (run under a virtual X server: xvfb-run).

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <FL/Fl.H>
#include <FL/Fl_Window.H>

#include "base/RegViewSelector.h"
#include "base/UnitSelection.h"
#include "base/UnitSelector.h"
#include "support/FakeZAVInterface.h"
#include "support/GuiTestSupport.h"

namespace {

std::vector<std::string> Entries(const Fl_Choice& choice) {
    std::vector<std::string> labels;
    const Fl_Menu_Item* items = choice.menu();
    for (int i = 0; items != nullptr && items[i].label() != nullptr; ++i) {
        labels.push_back(items[i].label());
    }
    return labels;
}

class SelectorWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(zavtest::OpenDisplay());
        ResetUnitSelection();
        window = new Fl_Window(300, 120, "Selectors");
        unit = new UnitSelector(60, 10, 200, 25, "Unit:");
        registration = new RegViewSelector(60, 50, 200, 25, "View:");
        window->end();
    }
    void TearDown() override {
        if (window != nullptr) {
            window->hide();
            delete window;
        }
        Fl::wait(0);
        ResetUnitSelection();
    }
    // Shows the window, or hides and shows the selectors again.
    void ShowAgain() {
        if (!window->shown()) {
            window->show();
        } else {
            unit->hide();
            registration->hide();
            unit->show();
            registration->show();
        }
        Fl::wait(0);
    }

    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed{&fake};
    Fl_Window* window = nullptr;
    UnitSelector* unit = nullptr;
    RegViewSelector* registration = nullptr;
};

}  // namespace

TEST_F(SelectorWindowTest, UnitChoiceFollowsTheSelectedUnitWhenShown) {
    fake.AddUnit(zavtest::UnitWithGroups({"Left", "Right/Up", "A&B"}));
    ShowAgain();
    // No unit selected yet: no entries, nothing chosen.
    EXPECT_TRUE(Entries(*unit).empty());
    EXPECT_EQ(-1, unit->value());

    SelectUnit(0);
    ShowAgain();
    // Group names are shown literally (no submenu, no shortcut).
    EXPECT_EQ((std::vector<std::string>{"Left", "Right/Up", "A&B"}), Entries(*unit));
    EXPECT_EQ(0, unit->value());
    zavtest::SaveScreenshot(window, "unit-selector");

    unit->value(1);
    unit->do_callback();
    EXPECT_EQ(1, GetSelectedGroupIndex());
    ShowAgain();
    EXPECT_EQ(1, unit->value());

    // An index beyond the entries chooses nothing.
    SetSelectedGroupIndex(9);
    unit->Refill();
    EXPECT_EQ(-1, unit->value());
}

TEST_F(SelectorWindowTest, RegistrationChoiceListsGroupsAndAll) {
    fake.AddUnit(zavtest::UnitWithGroups({"Left", "Right"}));
    SelectUnit(0);
    registration->Select(1);
    ShowAgain();
    EXPECT_EQ((std::vector<std::string>{"Left", "Right", "All"}), Entries(*registration));
    EXPECT_EQ(2, registration->value());
    // Refilling does not change the view's group.
    EXPECT_EQ(1, GetRegistrationViewGroup());

    registration->value(2);
    registration->do_callback();
    EXPECT_EQ(-1, GetRegistrationViewGroup());
    registration->value(0);
    registration->do_callback();
    EXPECT_EQ(0, GetRegistrationViewGroup());
}
