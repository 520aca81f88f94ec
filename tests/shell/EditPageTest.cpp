// The Edit device model page driven through its widgets, on the fake tracker
// interface: the model list, the fields, the buttons with their questions,
// export and import through the file chooser, the translation and rotation
// windows and the origin registration (run under a virtual X server).

#include "MainWindowFixture.h"
#include "base/ModalWait.h"

#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Spinner.H>

#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "TestSupport.h"
#include "base/ClientSettings.h"
#include "base/EditDeviceList.h"
#include "base/FileChoosers.h"
#include "base/ZAV_Float_Input.h"
#include "outputs/OutputUnit.h"
#include "pool/UnitRefusalReason.h"
#include "shell/MainWindowController.h"
#include "shell/QuitPath.h"
#include "views/EditView.h"
#include "views/OriginCalibrationView.h"
#include "views/PivotSamples.h"

namespace {

using mainwintest::MainWindowFixture;
using zavclient::EditView;

ModelData StoredModel(const char* name, int id, int status) {
    ModelData model;
    model.name = name;
    model.id = id;
    model.status = status;
    model.points = {{0.0f, 0.0f, 0.0f, 1.0f}, {0.05f, 0.0f, 0.0f, 1.0f}};
    model.edges = {{-1.0f, 0.05f}, {0.05f, -1.0f}};
    return model;
}

class EditPageTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        zavtest::FakeUnitSpec spec;
        spec.models = {StoredModel("Pointer", 3, 1), StoredModel("Other", 4, 0)};
        unit = fake.AddUnit(spec);
        ASSERT_EQ(0, SelectUnit(0));
        ShowWindow();
        ASSERT_TRUE(ui().ShowPage(ui().editPage));
        std::string pattern = "/tmp/zav-editpage-" + zavtest::RunTag() + "XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern.data()));
        folder = pattern;
        zavclient::SetFileChooserResponder([this](const zavclient::FileChooserRequest& request) {
            chooserRequests.push_back(request);
            return zavclient::FileChooserAnswer{chosenPath, ""};
        });
    }
    void TearDown() override {
        zavclient::SetFileChooserResponder(nullptr);
        SetOutputUnit(0);
        ui().SelectEditModel(nullptr);
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
        MainWindowFixture::TearDown();
    }

    EditView& editor() { return *ui().editView; }
    EditDeviceList& list() { return *ui().editDeviceList; }

    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        for (int i = 1; i <= list().size(); ++i) lines.push_back(list().text(i));
        return lines;
    }
    std::string SelectedLine() {
        const int line = list().value();
        return line == 0 ? "" : list().text(line);
    }
    // A release over the list with `name`'s line selected (empty: none).
    void ClickLine(const std::string& name) {
        list().Refill();
        list().deselect();
        for (int i = 1; i <= list().size(); ++i)
            if (name == list().text(i)) list().select(i);
        list().do_callback();
    }
    void SetName(const char* name) {
        ui().modelNameInput->value(name);
        ui().modelNameInput->do_callback();
    }
    void SetId(int id) {
        ui().modelIdSpinner->value(id);
        ui().modelIdSpinner->do_callback();
    }
    void Press(const char* label) {
        Fl_Button* button = zavtest::FindButton(ui().editPage, label);
        ASSERT_NE(nullptr, button) << label;
        button->do_callback();
    }
    ModelData Stored(const char* name) {
        ModelData model;
        EXPECT_TRUE(fake.FindModel(unit, name, model)) << name;
        return model;
    }
    // The texts of the boxes asked so far, without their titles.
    std::vector<std::string> BoxMessages() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes) texts.push_back(box.text);
        return texts;
    }
    // The fields the page shows: name, ID text, track switch.
    std::tuple<std::string, int, int> Fields() {
        return {ui().modelNameInput->value(), static_cast<int>(ui().modelIdSpinner->value()),
                ui().trackDeviceCheck->value()};
    }

    std::uint32_t unit = 0;
    std::string folder;
    std::string chosenPath;
    std::vector<zavclient::FileChooserRequest> chooserRequests;
};

// Selecting a line loads the model into the editor and the fields; clicking
// the line being edited asks nothing even with unsaved changes; another line
// asks to save them first; no line clears the editor and the fields.
TEST_F(EditPageTest, ListSelectsModelsAndAsksToSaveOnlyWhenSwitching) {
    EXPECT_EQ((std::vector<std::string>{"Pointer", "Other"}), Lines());
    ClickLine("Pointer");
    ASSERT_NE(nullptr, editor().WorkingModel());
    EXPECT_EQ("Pointer", editor().GetModelName());
    EXPECT_EQ(std::make_tuple(std::string("Pointer"), 3, 1), Fields());
    EXPECT_TRUE(boxes.empty());

    SetId(9);
    ClickLine("Pointer");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(9, editor().GetModelId());

    answers = {1};
    ClickLine("Other");
    EXPECT_EQ((std::vector<std::string>{"Save changes to model Pointer?", "Model Pointer saved"}),
              BoxMessages());
    EXPECT_EQ(9, Stored("Pointer").id);
    EXPECT_EQ("Other", SelectedLine());
    EXPECT_EQ(std::make_tuple(std::string("Other"), 4, 0), Fields());

    boxes.clear();
    ClickLine("");
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(nullptr, editor().WorkingModel());
    EXPECT_EQ(std::make_tuple(std::string(""), 0, 0), Fields());
}

// Leaving the page clears the editor; coming back (by tab or menu) the list
// highlights no model either, so list, editor and fields agree.
TEST_F(EditPageTest, ComingBackShowsNoModelChosenAsTheEditorHasNone) {
    for (bool byMenu : {false, true}) {
        SCOPED_TRACE(byMenu ? "by menu" : "by tab");
        ClickLine("Pointer");
        ASSERT_EQ("Pointer", SelectedLine());
        if (byMenu) {
            ASSERT_TRUE(ui().ShowPage(ui().aboutPage));
            ASSERT_TRUE(ui().ShowPage(ui().editPage));
        } else {
            ClickTab(ui().aboutPage);
            ClickTab(ui().editPage);
        }
        ASSERT_EQ(ui().editPage, ui().tabs->value());
        EXPECT_EQ(nullptr, editor().WorkingModel());
        EXPECT_EQ("", SelectedLine());
        EXPECT_EQ(std::make_tuple(std::string(""), 0, 0), Fields());
        EXPECT_TRUE(boxes.empty());
    }
}

// A real click on a line loads its model; a click on the line being edited
// neither asks nor reloads.
TEST_F(EditPageTest, ClickOnALineLoadsItsModel) {
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    const int x = list().x() + 20;
    const int y = list().y() + 4 + list().textsize() / 2;
    zavtest::PressAndRelease(window.get(), x, y, x, y);
    EXPECT_EQ("Pointer", SelectedLine());
    EXPECT_EQ("Pointer", editor().GetModelName());
    EXPECT_EQ(std::make_tuple(std::string("Pointer"), 3, 1), Fields());

    // The same line again with unsaved changes: no question, no reload.
    SetId(9);
    zavtest::PressAndRelease(window.get(), x, y, x, y);
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(9, editor().GetModelId());
}

// Name, ID and tracking switch typed into the fields reach the unit with
// "Save changes", which asks nothing; the list then shows the new name,
// selected.
TEST_F(EditPageTest, SaveChangesWritesRenameIdAndTrackingSwitch) {
    ClickLine("Pointer");
    SetName("Wand");
    SetId(12);
    ui().trackDeviceCheck->value(0);
    ui().trackDeviceCheck->do_callback();
    Press("Save changes");
    EXPECT_EQ(std::vector<std::string>{"Model Wand saved"}, BoxMessages());
    const ModelData saved = Stored("Wand");
    EXPECT_EQ(12, saved.id);
    EXPECT_EQ(0, saved.status);
    ModelData gone;
    EXPECT_FALSE(fake.FindModel(unit, "Pointer", gone));
    EXPECT_EQ((std::vector<std::string>{"Wand", "Other"}), Lines());
    EXPECT_EQ("Wand", SelectedLine());
}

// The ID typed into the editor's spinner is decimal, as in the other
// integer fields: "010" is ten, and "0x10" is no number: the "0" typed first
// is taken, the rest leaves it so and is not read as sixteen.
TEST_F(EditPageTest, TypedIdIsDecimal) {
    ClickLine("Pointer");
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    auto* input = static_cast<Fl_Input*>(ui().modelIdSpinner->child(0));
    const std::pair<const char*, int> cases[] = {{"010", 10}, {"08", 8}, {"0x10", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        input->take_focus();
        input->value("");
        zavtest::TypeText(window.get(), c.first);
        zavtest::SendKey(window.get(), FL_Enter);
        EXPECT_EQ(c.second, editor().GetModelId());
        EXPECT_EQ(c.second, ui().modelIdSpinner->value());
    }
}

// An ID typed into the field, without Enter and without leaving the field,
// is the model's at once, as a typed name is: it is unsaved work that a quit
// asks about, and a save sends it (so one change is never named both unsaved
// and unconfirmed).
TEST_F(EditPageTest, ATypedIdIsWorkBeforeEnter) {
    ClickLine("Pointer");
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    auto* input = static_cast<Fl_Input*>(ui().modelIdSpinner->child(0));
    input->take_focus();
    input->value("");
    zavtest::TypeText(window.get(), "12");
    EXPECT_EQ(12, editor().GetModelId());
    EXPECT_TRUE(editor().IsModified());
    EXPECT_EQ("the changes to model Pointer", ui().DescribeUnsavedWork());
    // Emptied with the keys: the "1" left on the way is taken, the empty
    // field is no number and stays empty while the user types.
    zavtest::SendKey(window.get(), FL_BackSpace, "");
    zavtest::SendKey(window.get(), FL_BackSpace, "");
    EXPECT_STREQ("", input->value());
    EXPECT_EQ(1, editor().GetModelId());
    fake.SetResult("SetModelData", 4);
    fake.SetResult("GetModelData", 3);
    zavtest::TypeText(window.get(), "9");
    Press("Save changes");
    fake.SetResult("SetModelData", 0);
    fake.SetResult("GetModelData", 0);
    EXPECT_EQ("", ui().DescribeUnsavedWork());
    EXPECT_EQ("the changes to model Pointer", ui().DescribeUnconfirmedWork());
}

// A long name is cut to 40 bytes where a character ends: a two-byte letter
// across the 40th byte is left out whole, so the stored name is UTF-8 and
// the JSON export takes it.
TEST_F(EditPageTest, LongNameIsCutWhereACharacterEnds) {
    const std::string a39(39, 'a');
    struct Case {
        std::string typed;
        std::string stored;
    };
    const Case cases[] = {
        {a39 + "\xC3\xA9", a39},
        {a39.substr(1) + "\xC3\xA9xyz", a39.substr(1) + "\xC3\xA9"},
        {a39.substr(1) + "\xE2\x82\xAC", a39.substr(1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        ClickLine(editor().GetModelName().empty() ? "Pointer" : editor().GetModelName());
        SetName(c.typed.c_str());
        Press("Save changes");
        EXPECT_EQ(c.stored, editor().GetModelName());
        EXPECT_EQ(3, Stored(c.stored.c_str()).id);
        boxes.clear();
        chosenPath = folder + "/cut.json";
        Press("Export");
        EXPECT_EQ(std::vector<std::string>{"Model export successful"}, BoxMessages());
        std::filesystem::remove(chosenPath);
    }
}

// A rename onto a model the unit holds never replaces that model, whether
// the overwrite question is declined or confirmed; the changes stay unsaved.
TEST_F(EditPageTest, RenameOntoAHeldNameFailsWhateverTheOverwriteAnswer) {
    // The fake replaces the other model on such a write, as a unit does.
    fake.SetRenameReplaces(true);
    struct Case {
        int overwrite;
        std::vector<std::string> boxes;
    };
    const Case cases[] = {
        {0, {"Overwrite existing model Other?"}},
        {1,
         {"Overwrite existing model Other?",
          "Could not save model. A model named Other already exists."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.overwrite);
        ClickLine("Pointer");
        SetName("Other");
        boxes.clear();
        answers = {c.overwrite};
        Press("Save changes");
        EXPECT_EQ(c.boxes, BoxMessages());
        EXPECT_EQ(4, Stored("Other").id);
        EXPECT_EQ(3, Stored("Pointer").id);
        EXPECT_EQ("Pointer", editor().GetModelName());
        EXPECT_TRUE(editor().IsModified());
        SetName("Pointer");
    }
}

// A save the unit does not take says so, and why, in the words of the
// trainer's save: the unit's own reason (a full disk) when it gave one.
// The changes stay unsaved.
TEST_F(EditPageTest, RefusedSaveSaysWhyInTheTrainersWords) {
    struct Case {
        int result;
        std::string reason;
        std::string box;
    };
    const std::string full =
        "Cannot write the model database /srv/models.db: cannot write /srv/.models.db.tmp.x: No "
        "space left on device";
    const Case cases[] = {
        {4, full, "Could not save model. The unit reports: " + full},
        {4, "", "Could not save model. The unit did not answer."},
        {7, "", "Could not save model. Model is invalid."},
        {27, "", "Could not save model. The unit refused it with code 27."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.box);
        ClickLine("Pointer");
        SetId(9);
        fake.SetResult("SetModelData", c.result);
        // Where the pool leaves the unit's reason for the box.
        SetUnitRefusalReason(unit, c.reason);
        boxes.clear();
        Press("Save changes");
        fake.SetResult("SetModelData", 0);
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Model saving", boxes[0].title);
        EXPECT_EQ(c.box, boxes[0].text);
        EXPECT_EQ(3, Stored("Pointer").id);
        EXPECT_TRUE(editor().IsModified());
        EXPECT_EQ("", TakeUnitRefusalReason(unit));
        ClickLine("");
    }
}

// Whether the editor holds unsaved changes is known without asking the
// unit: asked from inside a box's loop, a read could wait behind another
// thread's command to a stopped server, and a unit that cannot read the
// model (stopped, or the model removed by another client) would make
// changes look saved. Any change counts, points moved in a view too; a
// value changed back does not.
TEST_F(EditPageTest, UnsavedChangesAreKnownWithoutAskingTheUnit) {
    ClickLine("Pointer");
    fake.SetResult("GetModelData", 4);
    fake.ClearCalls();
    EXPECT_FALSE(editor().IsModified());
    EXPECT_EQ("", ui().DescribeUnsavedWork());
    SetId(9);
    EXPECT_TRUE(editor().IsModified());
    EXPECT_EQ("the changes to model Pointer", ui().DescribeUnsavedWork());
    SetId(3);
    EXPECT_FALSE(editor().IsModified());
    editor().WorkingModel()->points[1].y += 0.01f;
    EXPECT_TRUE(editor().IsModified());
    EXPECT_EQ(0, fake.CountCalls("GetModelData("));
    fake.SetResult("GetModelData", 0);
}

// A save that the unit did not answer, and about which it says nothing yet,
// is no unsaved change for the quit: it is named among the work the unit
// has not confirmed, and leaving the page asks nothing about it; a further
// change is unsaved again.
TEST_F(EditPageTest, AnUnansweredSaveIsNamedNotConfirmedNeverNotSaved) {
    ClickLine("Pointer");
    SetId(9);
    fake.SetResult("SetModelData", 4);
    fake.SetResult("GetModelData", 3);
    Press("Save changes");
    fake.SetResult("SetModelData", 0);
    fake.SetResult("GetModelData", 0);
    EXPECT_EQ("", ui().DescribeUnsavedWork());
    EXPECT_EQ("the changes to model Pointer", ui().DescribeUnconfirmedWork());
    EXPECT_TRUE(editor().SaveChanges(true));
    SetId(10);
    EXPECT_EQ("the changes to model Pointer", ui().DescribeUnsavedWork());
}

// The quit path's leave rule with the edited model gone from the unit (a
// second client removed it): the page asks about the changes, and "No"
// leaves it, so File > Exit ends the client. The child ends without the
// fixture's TearDown, so it removes the fixture's `folder` itself.
void ExitWithTheModelRemoved(zavtest::FakeZAVInterface& fake, std::uint32_t unit,
                             const std::string& folder) {
    std::string pattern = "/tmp/zaveditexit." + zavtest::RunTag() + "XXXXXX";
    const std::string home = mkdtemp(pattern.data());
    setenv("HOME", home.c_str(), 1);
    zavclient::ClientSettings::Instance().Load();
    CHILD_CHECK(fake.RemoveModel(unit, "Pointer") == 0);
    QuitApplication(true);
    CHILD_CHECK(!IsRunning());
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(folder);
    std::_Exit(0);
}

TEST_F(EditPageTest, ExitWithTheEditedModelRemovedFromTheUnitAsksAndEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClickLine("Pointer");
    SetId(9);
    answers = {0};
    EXPECT_EXIT(ExitWithTheModelRemoved(fake, unit, folder), testing::ExitedWithCode(0), "");
}

// Two SIGINTs a second apart on the Edit page with unsaved changes and a
// unit that cannot read the model: the first asks (the question is open
// when the second comes), the second ends the client without saving and
// says so. A real box asks, as in the client. The child removes the
// fixture's `folder`, as it ends without the fixture's TearDown.
void InterruptTwiceWithTheUnitNotReading(zavtest::FakeZAVInterface& fake, Fl_Window* window,
                                         const std::string& folder) {
    std::string pattern = "/tmp/zaveditint." + zavtest::RunTag() + "XXXXXX";
    const std::string home = mkdtemp(pattern.data());
    setenv("HOME", home.c_str(), 1);
    zavclient::ClientSettings::Instance().Load();
    std::ostringstream errors;
    std::cerr.rdbuf(errors.rdbuf());
    fake.SetResult("GetModelData", 4);
    fake.SetResult("SetModelData", 4);
    zavclient::SetMessageBoxResponder(nullptr);
    zavclient::SetUnsavedWorkQuery([] { return ClientUI::Instance().DescribeUnsavedWork(); });
    SetMainWindow(window);
    std::signal(SIGINT, OnInterruptSignal);
    Fl::add_idle(OnIdle, window);
    alarm(60);
    Fl::add_timeout(0.3, [](void*) { std::raise(SIGINT); });
    Fl::add_timeout(1.3, [](void*) { std::raise(SIGINT); });
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 20.0);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    CHILD_CHECK(ended);
    CHILD_CHECK(text.find("Not saved yet: the changes to model Pointer.") != std::string::npos);
    CHILD_CHECK(text.find("Quitting without saving; not saved: the changes to model Pointer.") !=
                std::string::npos);
    CHILD_CHECK(fake.CountCalls("SetModelData(") == 0);
    std::filesystem::remove_all(home);
    std::filesystem::remove_all(folder);
    std::_Exit(0);
}

TEST_F(EditPageTest, SecondInterruptEndsTheClientWhileTheUnitCannotReadTheModel) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ClickLine("Pointer");
    SetId(9);
    EXPECT_EXIT(InterruptTwiceWithTheUnitNotReading(fake, window.get(), folder),
                testing::ExitedWithCode(0), "");
}

// "Remove" answered "No" keeps the model on the unit but still clears the
// editor and the fields; "Yes" removes it from the unit and the list.
TEST_F(EditPageTest, RemoveClearsTheEditorWhateverTheAnswer) {
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        ClickLine("Pointer");
        boxes.clear();
        answers = {answer};
        Press("Remove");
        ASSERT_EQ(1u, boxes.size());
        EXPECT_EQ("Remove model", boxes[0].title);
        EXPECT_EQ("Remove model Pointer?", boxes[0].text);
        EXPECT_EQ(nullptr, editor().WorkingModel());
        EXPECT_EQ(std::make_tuple(std::string(""), 0, 0), Fields());
        ModelData model;
        EXPECT_EQ(answer == 0, fake.FindModel(unit, "Pointer", model));
    }
    EXPECT_EQ(std::vector<std::string>{"Other"}, Lines());
}

// Export writes the unit's copy to the chosen file; a write that fails says
// so. Import brings a removed model back, lists it selected and loads it;
// an import of a model the unit holds adds nothing; an import that brings
// nothing keeps the edited model, unsaved changes included.
TEST_F(EditPageTest, ExportAndImportThroughTheFileChooser) {
    ClickLine("Pointer");
    chosenPath = folder + "/pointer.JSON";
    Press("Export");
    ASSERT_EQ(1u, chooserRequests.size());
    EXPECT_TRUE(chooserRequests[0].save);
    EXPECT_EQ("Pointer", chooserRequests[0].fileName);
    EXPECT_EQ(std::vector<std::string>{"Model export successful"}, BoxMessages());
    EXPECT_TRUE(std::filesystem::exists(chosenPath));

    boxes.clear();
    const std::string exported = chosenPath;
    chosenPath = folder + "/no such folder/pointer.nrm";
    Press("Export");
    EXPECT_EQ(std::vector<std::string>{"Error writing model data"}, BoxMessages());

    // Holding a model of that name: nothing is added; the page loads the
    // unit's copy of it (the unsaved ID was declined).
    SetId(20);
    boxes.clear();
    answers = {0};  // the unsaved ID is kept, not saved
    chosenPath = exported;
    Press("Import");
    EXPECT_EQ(
        (std::vector<std::string>{"Save changes to model Pointer?", "Device model already exists"}),
        BoxMessages());
    EXPECT_EQ(0, fake.CountCalls("AddModel("));
    EXPECT_EQ((std::vector<std::string>{"Pointer", "Other"}), Lines());
    EXPECT_EQ("Pointer", SelectedLine());
    EXPECT_EQ(3, editor().GetModelId());

    // Nothing chosen: the edited model stays selected and is not reloaded.
    SetId(20);
    chosenPath.clear();
    answers = {0};
    Press("Import");
    EXPECT_EQ("Pointer", SelectedLine());
    EXPECT_EQ(20, editor().GetModelId());

    // Removed, then imported back.
    answers = {1};
    Press("Remove");
    boxes.clear();
    chosenPath = exported;
    Press("Import");
    EXPECT_EQ(std::vector<std::string>{"Model import successful"}, BoxMessages());
    EXPECT_EQ(3, Stored("Pointer").id);
    EXPECT_EQ("Pointer", SelectedLine());
    EXPECT_EQ("Pointer", editor().GetModelName());
    EXPECT_EQ(std::make_tuple(std::string("Pointer"), 3, 1), Fields());
}

// The bar's buttons do nothing without a model; the point buttons explain
// that a point must be selected first.
TEST_F(EditPageTest, PointButtonsNeedASelectedPoint) {
    for (const char* label : {"Center target", "Center on point", "Remove point", "Translate",
                              "Rotate", "Register Origin"})
        Press(label);
    EXPECT_TRUE(boxes.empty());

    ClickLine("Pointer");
    editor().SetSelectedPoint(-1);
    Press("Center on point");
    Press("Remove point");
    ASSERT_EQ(2u, boxes.size());
    EXPECT_EQ("Center on point", boxes[0].title);
    EXPECT_EQ("Please select a model point to use as device center.", boxes[0].text);
    EXPECT_EQ("Remove point", boxes[1].title);
    EXPECT_EQ("Please select a model point to remove.", boxes[1].text);
    EXPECT_EQ(2u, editor().WorkingModel()->points.size());

    editor().SetSelectedPoint(0);
    Press("Remove point");
    EXPECT_EQ(1u, editor().WorkingModel()->points.size());
}

// The translation window asks in the output unit (10 mm move 0.01 m); the
// rotation window in degrees; "Cancel" changes nothing.
TEST_F(EditPageTest, TranslateAndRotateWindows) {
    ClickLine("Pointer");
    struct Case {
        const char* button;
        int outputUnit;
        const char* values[3];
        bool ok;
        const char* title;
        const char* prompt;
        float x1, y1;  // the second point afterwards
    };
    const Case cases[] = {
        {"Translate",
         1,
         {"10", "0", "0"},
         true,
         "Translate Model",
         "Enter translation (in millimeters):",
         0.06f,
         0.0f},
        {"Translate",
         0,
         {"0.01", "0", "0"},
         true,
         "Translate Model",
         "Enter translation (in meters):",
         0.06f,
         0.0f},
        {"Translate",
         0,
         {"5", "5", "5"},
         false,
         "Translate Model",
         "Enter translation (in meters):",
         0.05f,
         0.0f},
        {"Rotate",
         0,
         {"90", "0", "0"},
         false,
         "Rotate Model",
         "Enter rotation (in degrees):",
         0.05f,
         0.0f},
        // 90 degrees about Z turns x into y.
        {"Rotate",
         0,
         {"0", "0", "90"},
         true,
         "Rotate Model",
         "Enter rotation (in degrees):",
         0.0f,
         0.05f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.button << " " << c.values[0] << " " << c.ok);
        ClickLine("");
        ClickLine("Pointer");
        SetOutputUnit(c.outputUnit);
        std::string title, prompt;
        auto action = zavtest::WhenShown(zavtest::WindowTitled(c.title), [&](Fl_Window* w) {
            title = w->label();
            prompt = ui().transformPrompt->label();
            zavclient::ZAV_Float_Input* fields[3] = {ui().transformInput0, ui().transformInput1,
                                                     ui().transformInput2};
            for (int i = 0; i < 3; ++i) fields[i]->value(c.values[i]);
            (c.ok ? ui().transformOkButton : ui().transformCancelButton)->do_callback();
        });
        Press(c.button);
        EXPECT_TRUE(action->done());
        EXPECT_EQ(c.title, title);
        EXPECT_EQ(c.prompt, prompt);
        EXPECT_EQ(nullptr, ui().modelTransformWindow);
        const auto& points = editor().WorkingModel()->points;
        ASSERT_EQ(2u, points.size());
        EXPECT_NEAR(c.x1, points[1].x, 1e-6);
        EXPECT_NEAR(c.y1, points[1].y, 1e-6);
    }
}

// A SIGINT while the window waits ends it as "Cancel" does; the request is
// left for the quit path.
TEST_F(EditPageTest, InterruptEndsTheTransformWindow) {
    ClickLine("Pointer");
    const float x1 = editor().WorkingModel()->points[1].x;
    auto action = zavtest::WhenShown(
        zavtest::WindowTitled("Translate Model"),
        [](Fl_Window*) { zavclient::RecordInterruptRequest(); }, 10.0);
    Press("Translate");
    EXPECT_TRUE(action->done());
    EXPECT_EQ(nullptr, ui().modelTransformWindow);
    EXPECT_TRUE(zavclient::TakeInterruptRequest());
    EXPECT_EQ(x1, editor().WorkingModel()->points[1].x);
}

// With unsaved changes "Register Origin" asks first (the name shown as it
// stands, never read as a format): "No" opens nothing and saves nothing;
// "Yes" saves, then opens the window, which "Close" hides.
TEST_F(EditPageTest, RegisterOriginSavesUnsavedChangesFirst) {
    ASSERT_EQ(0, fake.AddModel(unit, StoredModel("Pen%s%n", 3, 1)));
    ClickLine("Pen%s%n");
    SetId(30);
    answers = {0};
    Press("Register Origin");
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Model saving", boxes[0].title);
    EXPECT_EQ(
        "Changes to Pen%s%n have to be saved before\nregistering a new origin. Save changes and "
        "continue?",
        boxes[0].text);
    EXPECT_EQ(3, Stored("Pen%s%n").id);

    boxes.clear();
    answers = {1};
    bool registrateActive = true;
    auto action = zavtest::WhenShown(zavtest::WindowTitled("Register Origin"), [&](Fl_Window*) {
        registrateActive = ui().registrateButton->active() != 0;
        ui().originCloseButton->do_callback();
    });
    Press("Register Origin");
    EXPECT_TRUE(action->done());
    EXPECT_FALSE(registrateActive);
    EXPECT_EQ(30, Stored("Pen%s%n").id);
    EXPECT_EQ(nullptr, ui().registerOriginWindow);
}

// A frame with the pose of one device, as the pool hands it to the view.
TrackerData DeviceFrame(const std::string& name, const TMatrix<float>& pose) {
    TrackerData frame;
    DevicePose target;
    target.name = name;
    target.transformation_matrix = pose;
    frame.target_poses.push_back(target);
    return frame;
}

// In the Register Origin window: "Record" pressed, the poses handed to the
// view, "Record" released.
void RecordInWindow(const std::vector<TMatrix<float>>& poses, const std::string& device) {
    ClientUI& ui = ClientUI::Instance();
    ui.originRecordButton->value(1);
    ui.originRecordButton->do_callback();
    for (const TMatrix<float>& pose : poses)
        ui.originView->OnTrackerData(GetSelectedUnitId(), DeviceFrame(device, pose));
    ui.originRecordButton->value(0);
    ui.originRecordButton->do_callback();
}

// The window's instruction text asks for as many samples as "Registrate"
// needs, and stopping with that many activates it: 19 do not, 20 do. The
// device is tracked while recording and gets its status back afterwards.
TEST_F(EditPageTest, RegistrateBecomesActiveWithTwentySamples) {
    ClickLine("Other");
    const std::vector<TMatrix<float>> poses = pivotsamples::Poses(20, pivotsamples::Motion::kCone);
    std::string instructions;
    std::vector<bool> active;
    std::vector<int> statusWhileRecording;
    auto action = zavtest::WhenShown(zavtest::WindowTitled("Register Origin"), [&](Fl_Window* w) {
        Fl_Widget* text = zavtest::FindWidget(w, [](Fl_Widget* widget) {
            return widget->label() != nullptr &&
                   std::string(widget->label()).rfind("Instructions:", 0) == 0;
        });
        if (text != nullptr) instructions = text->label();
        ui().originRecordButton->value(1);
        ui().originRecordButton->do_callback();
        statusWhileRecording.push_back(Stored("Other").status);
        active.push_back(ui().registrateButton->active() != 0);
        ui().originRecordButton->value(0);
        ui().originRecordButton->do_callback();
        RecordInWindow(std::vector<TMatrix<float>>(poses.begin(), poses.begin() + 19), "Other");
        active.push_back(ui().registrateButton->active() != 0);
        RecordInWindow(poses, "Other");
        active.push_back(ui().registrateButton->active() != 0);
        // Recording again deactivates it until the next stop.
        ui().originRecordButton->value(1);
        ui().originRecordButton->do_callback();
        active.push_back(ui().registrateButton->active() != 0);
        ui().originRecordButton->value(0);
        ui().originRecordButton->do_callback();
        ui().originCloseButton->do_callback();
    });
    Press("Register Origin");
    EXPECT_TRUE(action->done());
    EXPECT_NE(std::string::npos, instructions.find("When at least 20 samples have been recorded"))
        << instructions;
    EXPECT_EQ((std::vector<bool>{false, false, true, false}), active);
    EXPECT_EQ((std::vector<int>{1}), statusWhileRecording);
    EXPECT_EQ(0, Stored("Other").status);
}

// Pivoting the device about a tip 0.1 m up its z axis and answering "Yes"
// moves every point of the model in the editor by (0, 0, -0.1); the unit's
// copy waits for the editor's saving. The window is saved for a look.
TEST_F(EditPageTest, RegistrateYesMovesTheModelInTheEditor) {
    ClickLine("Pointer");
    std::vector<std::string> texts;
    std::string screenshot;
    auto action = zavtest::WhenShown(zavtest::WindowTitled("Register Origin"), [&](Fl_Window* w) {
        RecordInWindow(pivotsamples::Poses(200, pivotsamples::Motion::kCone), "Pointer");
        screenshot = zavtest::SaveScreenshot(w, "register-origin-window");
        answers = {1};
        ui().registrateButton->do_callback();
        texts = BoxMessages();
        ui().originCloseButton->do_callback();
    });
    Press("Register Origin");
    EXPECT_TRUE(action->done());
    EXPECT_FALSE(screenshot.empty());
    ASSERT_EQ(1u, texts.size());
    EXPECT_EQ(0u, texts[0].find("Origin of Pointer was determined with a RMSE of 0.00 mm."))
        << texts[0];
    const auto& points = editor().WorkingModel()->points;
    ASSERT_EQ(2u, points.size());
    EXPECT_NEAR(0.0, points[0].x, 1e-4);
    EXPECT_NEAR(-0.1, points[0].z, 1e-4);
    EXPECT_NEAR(0.05, points[1].x, 1e-4);
    EXPECT_NEAR(-0.1, points[1].z, 1e-4);
    EXPECT_TRUE(editor().IsModified());
    EXPECT_FLOAT_EQ(0.0f, Stored("Pointer").points[0].z);
}

// Closing the window while recording gives the device its status back.
TEST_F(EditPageTest, ClosingRegisterOriginWhileRecordingRestoresTheStatus) {
    ClickLine("Other");
    int statusWhileRecording = -1;
    auto action = zavtest::WhenShown(zavtest::WindowTitled("Register Origin"), [&](Fl_Window*) {
        ui().originRecordButton->value(1);
        ui().originRecordButton->do_callback();
        statusWhileRecording = Stored("Other").status;
        ui().originCloseButton->do_callback();
    });
    Press("Register Origin");
    EXPECT_TRUE(action->done());
    EXPECT_EQ(1, statusWhileRecording);
    EXPECT_EQ(0, Stored("Other").status);
    EXPECT_EQ(nullptr, ui().originView);
}

// A SIGINT while recording ends the window as "Close" does: the device gets
// its status back, and the request is left for the quit path.
TEST_F(EditPageTest, InterruptEndsTheRegisterOriginWindow) {
    ClickLine("Other");
    auto action = zavtest::WhenShown(
        zavtest::WindowTitled("Register Origin"),
        [&](Fl_Window*) {
            ui().originRecordButton->value(1);
            ui().originRecordButton->do_callback();
            zavclient::RecordInterruptRequest();
        },
        10.0);
    Press("Register Origin");
    EXPECT_TRUE(action->done());
    EXPECT_TRUE(zavclient::TakeInterruptRequest());
    EXPECT_EQ(0, Stored("Other").status);
    EXPECT_EQ(nullptr, ui().originView);
}

// What a quit would lose while the Register Origin window is open: the
// recording under way, then the recorded samples until "Registrate" has
// moved the model, then the editor's changes.
TEST_F(EditPageTest, OriginRecordingIsWorkAQuitWouldLose) {
    ClickLine("Other");
    std::vector<std::string> described;
    auto action = zavtest::WhenShown(zavtest::WindowTitled("Register Origin"), [&](Fl_Window*) {
        described.push_back(ui().DescribeUnsavedWork());
        ui().originRecordButton->value(1);
        ui().originRecordButton->do_callback();
        for (const TMatrix<float>& pose : pivotsamples::Poses(30, pivotsamples::Motion::kCone))
            ui().originView->OnTrackerData(GetSelectedUnitId(), DeviceFrame("Other", pose));
        described.push_back(ui().DescribeUnsavedWork());
        ui().originRecordButton->value(0);
        ui().originRecordButton->do_callback();
        described.push_back(ui().DescribeUnsavedWork());
        answers = {1};
        ui().registrateButton->do_callback();
        described.push_back(ui().DescribeUnsavedWork());
        ui().originCloseButton->do_callback();
    });
    Press("Register Origin");
    EXPECT_TRUE(action->done());
    EXPECT_EQ(
        (std::vector<std::string>{"", "the origin recording under way",
                                  "the recorded origin samples", "the changes to model Other"}),
        described);
}

// The page with a model loaded, for a look.
TEST_F(EditPageTest, ScreenshotWithAModel) {
    ClickLine("Pointer");
    editor().SetSelectedPoint(1);
    editor().RedrawEditor();
    const std::string path = zavtest::SaveScreenshot(window.get(), "edit-page-with-model");
    EXPECT_FALSE(path.empty());
}

}  // namespace
