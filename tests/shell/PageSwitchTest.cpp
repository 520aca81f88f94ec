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

// The name the Save Model window hands out; empty: the user cancels it.
std::string g_savedModelName;

// The model the editor cases edit, and a second model a rename may hit.
ModelData StoredModel(const char* name, int id) {
    ModelData model;
    model.name = name;
    model.id = id;
    model.status = 1;
    model.points = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.05f, 0.0f, 0.0f, 1.0f}};
    model.edges = {{-1.0f, 0.05f}, {0.05f, -1.0f}};
    return model;
}

// A unit holding "Pointer" and "Other".
zavtest::FakeUnitSpec UnitWithModels() {
    zavtest::FakeUnitSpec spec;
    spec.models = {StoredModel("Pointer", 3), StoredModel("Other", 4)};
    return spec;
}

// A trainer record with a model of three points (the unit is training).
TrainerData ThreePointModel() {
    TrainerData data;
    data.model.points = {{0.0f, 0.0f, 0.0f}, {0.05f, 0.0f, 0.0f}, {0.0f, 0.05f, 0.0f}};
    data.data_indices = {0, 1, 2};
    return data;
}

class PageSwitchTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        TrainerView::SetSaveModelDialog([](std::string& name, int& id) {
            if (g_savedModelName.empty()) return false;
            name = g_savedModelName;
            id = 7;
            return true;
        });
        ShowWindow();
    }
    void TearDown() override {
        TrainerView::SetSaveModelDialog({});
        g_savedModelName.clear();
        MainWindowFixture::TearDown();
    }

    // Back to views that refuse nothing and have been asked nothing: a
    // training of the selected unit (if any) is discarded, so that the
    // trainer view has no unsaved model.
    void ResetViews() {
        ClientUI& u = ui();
        u.trainerView->DiscardTraining();
        g_savedModelName.clear();
        // A model saved by an earlier case would bring the overwrite question.
        // The editor holds no model, and the unit the stored copies.
        u.SelectEditModel(nullptr);
        if (const std::uint32_t unit = GetSelectedUnitId()) {
            fake.RemoveModel(unit, "Wand");
            fake.SetModelData(unit, "Pointer", StoredModel("Pointer", 3));
        }
        // No recording, no data, no saved result.
        u.registrationView->StopRecording();
        fake.SetRegistrationCount(ZAVInterface::kAllUnits, 0, 0);
        fake.ClearCalls();
        boxes.clear();
        answers.clear();
    }

    // What the leave rules had the views send: the registration recording
    // stopped, the mode switches, trainer model saves and edited model
    // writes, in order.
    std::vector<std::string> ViewCalls() const {
        std::vector<std::string> calls;
        for (const std::string& call : fake.Calls())
            if (call.rfind("StopRegistrationRecording", 0) == 0 ||
                call.rfind("SwitchMode(", 0) == 0 || call.rfind("SaveTrainerModel(", 0) == 0 ||
                call.rfind("SetModelData(", 0) == 0)
                calls.push_back(call);
        return calls;
    }
};

const char* const kAbortTraining = "Are you sure you want to abort training?";
const char* const kSaveModel = "Save device model?";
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
    bool trainingAfter = false;         // the selected unit still trains
    const char* thenMessage = nullptr;  // a message box after the question
};

// The editor holds "Pointer" with the ID changed through the page's spinner.
void EditedId(ClientUI& u) {
    u.SelectEditModel("Pointer");
    u.modelIdSpinner->value(9);
    u.modelIdSpinner->do_callback();
}
// The editor holds "Pointer" renamed onto "Other" through the page's field.
void RenamedOntoOther(ClientUI& u) {
    u.SelectEditModel("Pointer");
    u.modelNameInput->value("Other");
    u.modelNameInput->do_callback();
}

const char* const kSaveEdited = "Save changes to model Pointer?";

zavtest::FakeZAVInterface& Fake() {
    return *static_cast<zavtest::FakeZAVInterface*>(GetZAVInterface());
}
// The registration view records.
void Record(ClientUI& u) {
    u.registrationView->SetRecording(true);
}
// A recording with usable data has ended.
void Recorded(ClientUI& /*u*/) {
    Fake().SetRegistrationCount(ZAVInterface::kAllUnits, 0, 5);
}
// ... and its registration was saved.
void RegisteredAndSaved(ClientUI& u) {
    Recorded(u);
    Fake().SetRegistrationError(0.1);
    u.registrationView->Register();
}

// What leaving the page sends: the recording stopped, every unit tracking.
const char* const kStopRecording = "StopRegistrationRecording()";
const char* const kAllTracking = "SwitchMode(-1,0)";

// The selected unit trains (on the fake: unit 1).
void Train(ClientUI& u) {
    u.trainerView->StartTraining();
}
// A three-point model was trained and the training stopped, not saved yet.
void TrainedUnsaved(ClientUI& u) {
    u.trainerView->StartTraining();
    u.trainerView->OnTrainerData(GetSelectedUnitId(), ThreePointModel());
    u.trainerView->StopTraining();
}

const std::vector<LeaveCase>& LeaveCases() {
    static const std::vector<LeaveCase> cases = {
        {"tracking options", &ClientUI::trackingPage, nullptr, {}, true, nullptr, nullptr, {}},
        {"edit, no model", &ClientUI::editPage, nullptr, {}, true, nullptr, nullptr, {}},
        {"edit, model unchanged",
         &ClientUI::editPage,
         [](ClientUI& u) { u.SelectEditModel("Pointer"); },
         {},
         true,
         nullptr,
         nullptr,
         {}},
        {"edit, changes saved",
         &ClientUI::editPage,
         EditedId,
         {1},
         true,
         "Model saving",
         kSaveEdited,
         {"SetModelData(1,Pointer)"},
         false,
         "Model Pointer saved"},
        {"edit, saving declined",
         &ClientUI::editPage,
         EditedId,
         {0},
         true,
         "Model saving",
         kSaveEdited,
         {}},
        // A rename onto a held name fails, whatever the overwrite answer.
        {"edit, rename onto a held name, overwrite declined",
         &ClientUI::editPage,
         RenamedOntoOther,
         {1, 0},
         false,
         "Model saving",
         kSaveEdited,
         {},
         false,
         "Overwrite existing model Other?"},
        {"training, abort answered yes",
         &ClientUI::trainingPage,
         Train,
         {1},
         true,
         "Training",
         kAbortTraining,
         {"SwitchMode(1,0)"}},
        // Escape and closing the box answer as "No" does.
        {"training, abort answered no",
         &ClientUI::trainingPage,
         Train,
         {0},
         false,
         "Training",
         kAbortTraining,
         {},
         true},
        {"not training, model saved",
         &ClientUI::trainingPage,
         nullptr,
         {},
         true,
         nullptr,
         nullptr,
         {}},
        {"unsaved model, saving declined",
         &ClientUI::trainingPage,
         TrainedUnsaved,
         {0},
         true,
         "Model saving",
         kSaveModel,
         {}},
        {"unsaved model, Save Model window cancelled",
         &ClientUI::trainingPage,
         TrainedUnsaved,
         {1},
         false,
         "Model saving",
         kSaveModel,
         {}},
        {"unsaved model, saved",
         &ClientUI::trainingPage,
         [](ClientUI& u) {
             TrainedUnsaved(u);
             g_savedModelName = "Wand";
         },
         {1},
         true,
         "Model saving",
         kSaveModel,
         {"SaveTrainerModel(1,Wand,7)"},
         false,
         "Model Wand saved"},
        {"reference system", &ClientUI::referencePage, nullptr, {}, true, nullptr, nullptr, {}},
        {"recording, abort answered yes",
         &ClientUI::registrationPage,
         Record,
         {1},
         true,
         "Registration",
         kAbortRecording,
         {kStopRecording, kStopRecording, kAllTracking}},
        {"recording, abort answered no",
         &ClientUI::registrationPage,
         Record,
         {0},
         false,
         "Registration",
         kAbortRecording,
         {}},
        {"unsaved data, answered yes",
         &ClientUI::registrationPage,
         Recorded,
         {1},
         true,
         "Registration",
         kUnsavedRegistration,
         {kStopRecording, kAllTracking}},
        {"unsaved data, answered no",
         &ClientUI::registrationPage,
         Recorded,
         {0},
         false,
         "Registration",
         kUnsavedRegistration,
         {}},
        {"data with an accepted result",
         &ClientUI::registrationPage,
         RegisteredAndSaved,
         {},
         true,
         nullptr,
         nullptr,
         {kStopRecording, kAllTracking}},
        {"no data",
         &ClientUI::registrationPage,
         nullptr,
         {},
         true,
         nullptr,
         nullptr,
         {kStopRecording, kAllTracking}},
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
    // The trainer view trains the selected unit; the editor edits its models.
    fake.AddUnit(UnitWithModels());
    ASSERT_EQ(0, SelectUnit(0));
    for (Way way : {Way::kTabClick, Way::kViewMenu, Way::kMayLeave}) {
        for (const LeaveCase& c : LeaveCases()) {
            SCOPED_TRACE(testing::Message() << c.name << ", way " << static_cast<int>(way));
            Fl_Group* page = ui().*c.page;
            const bool fromTracking = page == ui().trackingPage;
            Fl_Group* target = fromTracking ? ui().interfacingPage : ui().trackingPage;
            ui().tabs->value(page);
            ResetViews();
            if (c.setUp) c.setUp(ui());
            fake.ClearCalls();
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
            EXPECT_EQ(c.trainingAfter, ui().trainerView->IsTraining());
            // A page that lets go clears the editor.
            if (page == ui().editPage) {
                EXPECT_EQ(c.leaves, ui().editView->WorkingModel() == nullptr);
            }
            if (c.boxTitle == nullptr) {
                EXPECT_TRUE(boxes.empty());
            } else {
                EXPECT_EQ(c.thenMessage != nullptr ? 2u : 1u, boxes.size());
                if (c.thenMessage != nullptr && boxes.size() == 2) {
                    EXPECT_EQ(c.thenMessage, boxes[1].text);
                }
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
    ui().recordButton->value(1);
    ui().tabs->value(ui().registrationPage);
    ui().registrationView->SetRecording(true);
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
            // The editor's reset would change this unit's models.
            ResetUnitSelection();
            ResetViews();
            // The reference device is tracked on the selected unit.
            ASSERT_EQ(0, SelectUnit(0));
            if (enterByMenu)
                PickMenu("View/Reference system");
            else
                ClickTab(ui().referencePage);
            ASSERT_EQ(ui().referencePage, ui().tabs->value());
            const std::vector<std::string> calls = fake.Calls();
            const auto save = std::find(calls.begin(), calls.end(), "SaveModelStates()");
            ASSERT_NE(calls.end(), save);
            const auto disable = std::find(save, calls.end(), "DisableAllModels()");
            ASSERT_NE(calls.end(), disable);
            EXPECT_EQ(0, status("Wand"));
            // The set-up view falls back to "Reference" and tracks it.
            EXPECT_EQ("Reference", ui().setupView->GetReferenceDeviceName());
            EXPECT_EQ(0, ui().setupView->GetReferenceDeviceIndex());
            std::vector<std::string> statuses;
            for (auto call = disable; call != calls.end(); ++call)
                if (call->rfind("SetModelStatus(", 0) == 0) statuses.push_back(*call);
            ASSERT_FALSE(statuses.empty());
            EXPECT_EQ("SetModelStatus(" + std::to_string(unit) + ",Reference,1)", statuses.back());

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
    fake.AddUnit(UnitWithModels());
    ASSERT_EQ(0, SelectUnit(0));
    ui().tabs->value(ui().editPage);
    RenamedOntoOther(ui());
    SetSelectedGroupIndex(2);
    ClearRefreshRequest();
    answers = {1, 0};  // save, but do not overwrite "Other": the save fails
    ClickTab(ui().aboutPage);
    EXPECT_EQ(ui().editPage, ui().tabs->value());
    EXPECT_EQ(2, GetSelectedGroupIndex());
    EXPECT_FALSE(IsRefreshRequested());

    answers = {0};  // saving declined: the page may be left
    ClickTab(ui().aboutPage);
    EXPECT_EQ(ui().aboutPage, ui().tabs->value());
    EXPECT_EQ(0, GetSelectedGroupIndex());
    EXPECT_TRUE(IsRefreshRequested());
}

// Closing the main window asks the shown page first: unsaved model changes
// that the user keeps leave the program running.
TEST_F(PageSwitchTest, ClosingTheWindowAsksTheEditPageAndARefusalKeepsRunning) {
    fake.AddUnit(UnitWithModels());
    ASSERT_EQ(0, SelectUnit(0));
    ui().tabs->value(ui().editPage);
    RenamedOntoOther(ui());
    answers = {1, 0};  // save, but do not overwrite "Other": the save fails
    SetMainWindow(window.get());
    zavtest::CloseWindow(window.get());
    SetMainWindow(nullptr);
    EXPECT_TRUE(IsRunning());
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ(kSaveEdited, boxes[0].text);
    EXPECT_EQ("Overwrite existing model Other?", boxes[1].text);
    EXPECT_EQ(ui().editPage, ui().tabs->value());
    // The unsaved changes are still there.
    ASSERT_NE(nullptr, ui().editView->WorkingModel());
    EXPECT_EQ("Other", ui().editView->WorkingModel()->name);
}

// Without a selected unit the editor can save nothing: the page (and so the
// program) may be left without a question instead of refusing for ever.
TEST_F(PageSwitchTest, EditPageWithoutAUnitMayBeLeft) {
    ui().tabs->value(ui().editPage);
    EXPECT_TRUE(MayLeaveCurrentTab());
    ClickTab(ui().aboutPage);
    EXPECT_EQ(ui().aboutPage, ui().tabs->value());
    EXPECT_TRUE(boxes.empty());
}

}  // namespace
