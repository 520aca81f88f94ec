// Leaving and entering the main window's pages: the leave rules as a table
// over pages and answers, taken the same way by a tab click, by a View-menu
// item and by MayLeaveCurrentTab; the enter rules of the Reference system
// page (run under a virtual X server: xvfb-run).

#include "MainWindowFixture.h"

#include <FL/Fl_Button.H>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "shell/QuitPath.h"

namespace {

using mainwintest::MainWindowFixture;

class PageSwitchTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        ShowWindow();
    }

    // Back to views that refuse nothing and have been asked nothing.
    void ResetViews() {
        ClientUI& u = ui();
        u.trainerView->training = false;
        u.trainerView->saveModelAnswer = true;
        u.trainerView->calls.clear();
        u.editView->saveChangesAnswer = true;
        u.editView->calls.clear();
        u.registrationView->recording = false;
        u.registrationView->hasResult = false;
        u.registrationView->dataPointCount = 0;
        u.registrationView->calls.clear();
        u.setupView->calls.clear();
        fake.ClearCalls();
        boxes.clear();
        answers.clear();
    }

    // What the leave rules asked of the trainer, editor and registration
    // views, in order.
    std::vector<std::string> ViewCalls() const {
        std::vector<std::string> calls;
        for (const auto* list :
             {&ui().trainerView->calls, &ui().editView->calls, &ui().registrationView->calls})
            calls.insert(calls.end(), list->begin(), list->end());
        return calls;
    }
};

const char* const kAbortTraining = "Are you sure you want to abort training?";
const char* const kAbortRecording = "Are you sure you want to abort registration?";
const char* const kUnsavedRegistration =
    "Registration data has been recorded but the registration has not been saved.\nAre you "
    "sure you want to abort registration?";

struct LeaveCase {
    const char* name;
    Fl_Group* ClientUI::*page;
    std::function<void(ClientUI&)> setUp;
    std::vector<int> answers;  // 1 "Yes", 0 "No" (also Escape or closing)
    bool leaves;
    const char* boxTitle;  // the one question asked, or null
    const char* boxText;
    std::vector<std::string> calls;
};

const std::vector<LeaveCase>& LeaveCases() {
    static const std::vector<LeaveCase> cases = {
        {"tracking options", &ClientUI::trackingPage, nullptr, {}, true, nullptr, nullptr, {}},
        {"edit, changes saved",
         &ClientUI::editPage,
         nullptr,
         {},
         true,
         nullptr,
         nullptr,
         {"SaveChanges(ask)"}},
        {"edit, saving refused",
         &ClientUI::editPage,
         [](ClientUI& u) { u.editView->saveChangesAnswer = false; },
         {},
         false,
         nullptr,
         nullptr,
         {"SaveChanges(ask)"}},
        {"training, abort answered yes",
         &ClientUI::trainingPage,
         [](ClientUI& u) { u.trainerView->training = true; },
         {1},
         true,
         "Training",
         kAbortTraining,
         {"DiscardTraining"}},
        {"training, abort answered no",
         &ClientUI::trainingPage,
         [](ClientUI& u) { u.trainerView->training = true; },
         {0},
         false,
         "Training",
         kAbortTraining,
         {}},
        {"not training, model saved",
         &ClientUI::trainingPage,
         nullptr,
         {},
         true,
         nullptr,
         nullptr,
         {"SaveModel(ask)"}},
        {"not training, saving refused",
         &ClientUI::trainingPage,
         [](ClientUI& u) { u.trainerView->saveModelAnswer = false; },
         {},
         false,
         nullptr,
         nullptr,
         {"SaveModel(ask)", "Refresh"}},
        {"reference system", &ClientUI::referencePage, nullptr, {}, true, nullptr, nullptr, {}},
        {"recording, abort answered yes",
         &ClientUI::registrationPage,
         [](ClientUI& u) { u.registrationView->recording = true; },
         {1},
         true,
         "Registration",
         kAbortRecording,
         {"StopCollecting", "StopRecording"}},
        {"recording, abort answered no",
         &ClientUI::registrationPage,
         [](ClientUI& u) { u.registrationView->recording = true; },
         {0},
         false,
         "Registration",
         kAbortRecording,
         {}},
        {"unsaved data, answered yes",
         &ClientUI::registrationPage,
         [](ClientUI& u) { u.registrationView->dataPointCount = 5; },
         {1},
         true,
         "Registration",
         kUnsavedRegistration,
         {"StopRecording"}},
        {"unsaved data, answered no",
         &ClientUI::registrationPage,
         [](ClientUI& u) { u.registrationView->dataPointCount = 5; },
         {0},
         false,
         "Registration",
         kUnsavedRegistration,
         {}},
        {"data with an accepted result",
         &ClientUI::registrationPage,
         [](ClientUI& u) {
             u.registrationView->dataPointCount = 5;
             u.registrationView->hasResult = true;
         },
         {},
         true,
         nullptr,
         nullptr,
         {"StopRecording"}},
        {"no data",
         &ClientUI::registrationPage,
         nullptr,
         {},
         true,
         nullptr,
         nullptr,
         {"StopRecording"}},
        {"interfacing", &ClientUI::interfacingPage, nullptr, {}, true, nullptr, nullptr, {}},
        {"about", &ClientUI::aboutPage, nullptr, {}, true, nullptr, nullptr, {}},
    };
    return cases;
}

enum class Way { kTabClick, kViewMenu, kMayLeave };

// Every page's leave rule, asked the three ways: a tab click and a View-menu
// item switch only when the rule lets the page go; MayLeaveCurrentTab gives
// the same answer and switches nothing.
TEST_F(PageSwitchTest, LeaveRulesDecideForTabsMenuAndQuitAlike) {
    for (Way way : {Way::kTabClick, Way::kViewMenu, Way::kMayLeave}) {
        for (const LeaveCase& c : LeaveCases()) {
            SCOPED_TRACE(testing::Message() << c.name << ", way " << static_cast<int>(way));
            Fl_Group* page = ui().*c.page;
            const bool fromTracking = page == ui().trackingPage;
            Fl_Group* target = fromTracking ? ui().interfacingPage : ui().trackingPage;
            ui().tabs->value(page);
            ResetViews();
            if (c.setUp) c.setUp(ui());
            answers.assign(c.answers.begin(), c.answers.end());

            bool mayLeave = false;
            switch (way) {
                case Way::kTabClick:
                    ClickTab(target);
                    break;
                case Way::kViewMenu:
                    PickMenu(fromTracking ? "View/Interfacing" : "View/Tracking options");
                    break;
                case Way::kMayLeave:
                    mayLeave = MayLeaveCurrentTab();
                    EXPECT_EQ(c.leaves, mayLeave);
                    break;
            }
            const bool switches = c.leaves && way != Way::kMayLeave;
            EXPECT_EQ(switches ? target : page, ui().tabs->value());
            EXPECT_EQ(c.calls, ViewCalls());
            if (c.boxTitle == nullptr) {
                EXPECT_TRUE(boxes.empty());
            } else {
                EXPECT_EQ(1u, boxes.size());
                if (!boxes.empty()) {
                    EXPECT_EQ(c.boxTitle, boxes[0].title);
                    EXPECT_EQ(c.boxText, boxes[0].text);
                    EXPECT_EQ("No", boxes[0].labels[0]);
                    EXPECT_EQ("Yes", boxes[0].labels[1]);
                    EXPECT_FALSE(boxes[0].shown[2]);
                }
            }
            EXPECT_EQ(page == ui().referencePage ? 1 : 0, fake.CountCalls("RestoreModelStates"));
        }
    }
}

// Aborting a recording also puts the "Record" toggle up.
TEST_F(PageSwitchTest, AbortedRecordingPutsTheRecordToggleUp) {
    ui().registrationPage->begin();
    ui().recordButton = new Fl_Button(35, 90, 100, 25, "Record");
    ui().registrationPage->end();
    ui().recordButton->type(FL_TOGGLE_BUTTON);
    ui().recordButton->value(1);
    ui().tabs->value(ui().registrationPage);
    ui().registrationView->recording = true;
    answers = {1};
    ClickTab(ui().aboutPage);
    EXPECT_EQ(ui().aboutPage, ui().tabs->value());
    EXPECT_EQ(0, ui().recordButton->value());
}

// Entering "Reference system" saves the model states, disables every model
// and clears the reference device; leaving puts the states back, whether the
// page is entered or left through its tab or through the View menu.
TEST_F(PageSwitchTest, ReferenceSystemDisablesModelsUntilLeft) {
    zavtest::FakeUnitSpec spec;
    ModelData tracked;
    tracked.name = "Wand";
    tracked.status = 1;
    ModelData idle;
    idle.name = "Pointer";
    idle.status = 0;
    spec.models = {tracked, idle};
    const std::uint32_t unit = fake.AddUnit(spec);
    const auto status = [&](const char* name) {
        int value = -1;
        fake.GetModelStatus(unit, name, value);
        return value;
    };
    for (bool enterByMenu : {false, true}) {
        for (bool leaveByMenu : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << "enter by menu " << enterByMenu << ", leave by menu " << leaveByMenu);
            ui().tabs->value(ui().trackingPage);
            ResetViews();
            if (enterByMenu)
                PickMenu("View/Reference system");
            else
                ClickTab(ui().referencePage);
            ASSERT_EQ(ui().referencePage, ui().tabs->value());
            const std::vector<std::string> calls = fake.Calls();
            const auto save = std::find(calls.begin(), calls.end(), "SaveModelStates()");
            ASSERT_NE(calls.end(), save);
            EXPECT_NE(calls.end(), std::find(save, calls.end(), "DisableAllModels()"));
            EXPECT_EQ(0, status("Wand"));
            EXPECT_EQ(std::vector<std::string>{"SelectReferenceDevice(-1,)"},
                      ui().setupView->calls);

            if (leaveByMenu)
                PickMenu("View/Registration");
            else
                ClickTab(ui().registrationPage);
            ASSERT_EQ(ui().registrationPage, ui().tabs->value());
            EXPECT_EQ(1, fake.CountCalls("RestoreModelStates"));
            EXPECT_EQ(1, status("Wand"));
            EXPECT_EQ(0, status("Pointer"));
        }
    }
}

// An accepted switch puts the Tracking options unit choice on its first
// group and asks for a refresh; a refused one leaves both alone.
TEST_F(PageSwitchTest, SwitchSelectsFirstUnitGroupOnlyWhenAccepted) {
    ui().tabs->value(ui().editPage);
    ui().editView->saveChangesAnswer = false;
    SetSelectedGroupIndex(2);
    ClearRefreshRequest();
    ClickTab(ui().aboutPage);
    EXPECT_EQ(2, GetSelectedGroupIndex());
    EXPECT_FALSE(IsRefreshRequested());

    ui().editView->saveChangesAnswer = true;
    ClickTab(ui().aboutPage);
    EXPECT_EQ(ui().aboutPage, ui().tabs->value());
    EXPECT_EQ(0, GetSelectedGroupIndex());
    EXPECT_TRUE(IsRefreshRequested());
}

// Closing the main window asks the shown page first: unsaved model changes
// that the user keeps leave the program running.
TEST_F(PageSwitchTest, ClosingTheWindowAsksTheEditPageAndARefusalKeepsRunning) {
    ui().tabs->value(ui().editPage);
    ui().editView->saveChangesAnswer = false;
    SetMainWindow(window.get());
    zavtest::CloseWindow(window.get());
    SetMainWindow(nullptr);
    EXPECT_TRUE(IsRunning());
    EXPECT_EQ(std::vector<std::string>{"SaveChanges(ask)"}, ui().editView->calls);
    EXPECT_EQ(ui().editPage, ui().tabs->value());
}

}  // namespace
