// The model editor against the fake tracker interface: selecting, comparing,
// saving with its questions and refusals, removing points and models, and
// exporting and importing model files. Boxes and file choices are answered
// by responders, so nothing is shown.

#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ModelFileTestSupport.h"
#include "TestSupport.h"
#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "base/UnitSelection.h"
#include "support/FakeZAVInterface.h"
#include "views/EditView.h"
#include "views/ModelFile.h"

namespace {

using zavclient::EditView;

ModelData Model(const std::string& name, int status = 1) {
    ModelData m;
    m.name = name;
    m.id = 3;
    m.status = status;
    m.points = {{0.0f, 0.0f, 0.0f}, {0.1f, 0.0f, 0.0f}, {0.0f, 0.1f, 0.0f}};
    m.edges = {{0.0f, 0.1f, 0.1f}, {0.1f, 0.0f, 0.1414f}, {0.1f, 0.1414f, 0.0f}};
    return m;
}

// One box as the editor showed it: "title: text".
std::string Box(const zavclient::MessageBoxRequest& r) {
    return r.title + ": " + r.text;
}

class EditViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        editor_.end();
        zavtest::FakeUnitSpec spec;
        spec.models = {Model("Tool"), Model("Pointer"), Model("ReachBatonA")};
        unit_ = fake_.AddUnit(spec);
        ASSERT_EQ(0, SelectUnit(0));
        ASSERT_EQ(unit_, GetSelectedUnitId());
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& r) {
            boxes_.push_back(Box(r));
            if (answers_.empty()) return 0;
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        zavclient::SetFileChooserResponder([this](const zavclient::FileChooserRequest& r) {
            chooserTitles_.push_back(r.title);
            return zavclient::FileChooserAnswer{chosenPath_, ""};
        });
    }
    void TearDown() override {
        zavclient::SetMessageBoxResponder(nullptr);
        zavclient::SetFileChooserResponder(nullptr);
        ResetUnitSelection();
    }

    // The model as the unit holds it now.
    ModelData Held(const std::string& name) {
        ModelData m;
        EXPECT_TRUE(fake_.FindModel(unit_, name, m)) << name;
        return m;
    }

    zavtest::FakeZAVInterface fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::uint32_t unit_ = 0;
    EditView editor_{0, 0, 100, 100};
    std::vector<std::string> boxes_;
    std::deque<int> answers_;  // button indices, in order; 0 ("No") after them
    std::vector<std::string> chooserTitles_;
    std::string chosenPath_;
};

TEST_F(EditViewTest, SelectReadsUnitCopyAndNoneDropsIt) {
    editor_.SelectModel("Tool");
    ASSERT_NE(nullptr, editor_.WorkingModel());
    EXPECT_EQ("Tool", editor_.GetModelName());
    EXPECT_EQ(3, editor_.GetModelId());
    EXPECT_EQ(3u, editor_.WorkingModel()->points.size());

    // A model that cannot be read is said so, and nothing is left to save
    // under its name.
    editor_.SelectModel("Missing");
    EXPECT_EQ(nullptr, editor_.WorkingModel());
    EXPECT_EQ("", editor_.GetModelName());
    EXPECT_FALSE(editor_.IsModified());
    EXPECT_TRUE(editor_.SaveChanges(false));
    EXPECT_EQ((std::vector<std::string>{"Model reading: Could not read model Missing from the "
                                        "unit. The unit refused it with code 5."}),
              boxes_);
    boxes_.clear();

    editor_.SelectModel(nullptr);
    EXPECT_EQ(nullptr, editor_.WorkingModel());
    EXPECT_EQ("", editor_.GetModelName());
    EXPECT_EQ(0, editor_.GetModelId());
    EXPECT_TRUE(boxes_.empty());

    // Without a selected unit nothing happens.
    ResetUnitSelection();
    editor_.SelectModel("Tool");
    EXPECT_EQ(nullptr, editor_.WorkingModel());
}

TEST_F(EditViewTest, ModifiedAtTwoMicrometresNotAtHalfOrByEdges) {
    editor_.SelectModel("Tool");
    EXPECT_FALSE(editor_.IsModified());
    editor_.WorkingModel()->edges[0][1] = 5.0f;
    EXPECT_FALSE(editor_.IsModified());
    editor_.TranslateModel(0.5e-6, 0.0, 0.0);
    EXPECT_FALSE(editor_.IsModified());
    editor_.TranslateModel(1.5e-6, 0.0, 0.0);
    EXPECT_TRUE(editor_.IsModified());

    // Known without the unit: a unit that cannot read its copy changes
    // nothing. Without a selected unit: not modified.
    fake_.SetResult("GetModelData", 4);
    EXPECT_TRUE(editor_.IsModified());
    fake_.SetResult("GetModelData", 0);
    ResetUnitSelection();
    EXPECT_FALSE(editor_.IsModified());
}

TEST_F(EditViewTest, SaveWithAskQuestionsOnlyChangedModels) {
    editor_.SelectModel("Tool");
    EXPECT_TRUE(editor_.SaveChanges(true));  // unchanged: no question
    EXPECT_TRUE(boxes_.empty());

    editor_.SetModelId(9);
    EXPECT_TRUE(editor_.SaveChanges(true));  // declined: the caller may go on
    EXPECT_EQ(std::vector<std::string>{"Model saving: Save changes to model Tool?"}, boxes_);
    EXPECT_EQ(3, Held("Tool").id);
    EXPECT_EQ(0, fake_.CountCalls("SetModelData("));

    boxes_.clear();
    answers_ = {1};
    EXPECT_TRUE(editor_.SaveChanges(true));
    EXPECT_EQ(9, Held("Tool").id);
    EXPECT_EQ((std::vector<std::string>{"Model saving: Save changes to model Tool?",
                                        "Model saving: Model Tool saved"}),
              boxes_);
    EXPECT_FALSE(editor_.IsModified());
}

TEST_F(EditViewTest, SaveRenamesCutsNameAndRefusesReservedNames) {
    struct Case {
        std::string newName;
        bool saved;
        std::string heldName;  // the unit's model after the save
        std::string box;
    };
    const std::string longName(45, 'n');
    const std::vector<Case> cases = {
        {"Renamed", true, "Renamed", "Model saving: Model Renamed saved"},
        {longName, true, longName.substr(0, 40),
         "Model saving: Model " + longName.substr(0, 40) + " saved"},
        {"100% sure", true, "100% sure", "Model saving: Model 100% sure saved"},
        // A letter across the 40th byte is left out whole: the name stays
        // UTF-8.
        {std::string(39, 'n') + "\xC3\xA9", true, std::string(39, 'n'),
         "Model saving: Model " + std::string(39, 'n') + " saved"},
        {"reachbaton2", false, "Tool",
         "Model saving: Model name \"ReachBaton\" is reserved. Please enter a different model "
         "name."},
        {"REACHBATON", false, "Tool",
         "Model saving: Model name \"ReachBaton\" is reserved. Please enter a different model "
         "name."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.newName);
        zavtest::FakeZAVInterface fake;
        zavtest::FakeUnitSpec spec;
        spec.models = {Model("Tool")};
        fake.AddUnit(spec);
        zavtest::ScopedZAVInterface installed(&fake);
        ASSERT_EQ(0, SelectUnit(0));
        EditView editor(0, 0, 10, 10);
        editor.end();
        editor.SelectModel("Tool");
        editor.SetModelName(c.newName);
        boxes_.clear();
        EXPECT_EQ(c.saved, editor.SaveChanges(false));
        EXPECT_EQ(std::vector<std::string>{c.box}, boxes_);
        EXPECT_EQ(std::vector<std::string>{c.heldName}, fake.ModelNames(GetSelectedUnitId()));
        EXPECT_EQ(c.saved ? c.heldName : "Tool", editor.GetModelName());
        EXPECT_LE(editor.WorkingModel()->name.size(), 40u);
    }
}

TEST_F(EditViewTest, UnchangedReservedNameSavesWithoutCheck) {
    editor_.SelectModel("ReachBatonA");
    editor_.SetModelId(5);
    EXPECT_TRUE(editor_.SaveChanges(false));
    EXPECT_EQ(5, Held("ReachBatonA").id);
    EXPECT_EQ(std::vector<std::string>{"Model saving: Model ReachBatonA saved"}, boxes_);
}

// A unit whose database replaces a model on a rename onto its name: the
// editor must not hand it such a rename, even after the user accepted the
// overwrite, or the other model would be lost.
TEST_F(EditViewTest, RenameOntoExistingModelFailsAndKeepsIt) {
    fake_.SetRenameReplaces(true);
    for (int answer : {0, 1}) {
        SCOPED_TRACE(answer);
        boxes_.clear();
        answers_ = {answer};
        editor_.SelectModel("Tool");
        editor_.SetModelName("Pointer");
        editor_.SetModelId(11);
        EXPECT_FALSE(editor_.SaveChanges(false));
        std::vector<std::string> expected = {"Model saving: Overwrite existing model Pointer?"};
        if (answer == 1)
            expected.push_back(
                "Model saving: Could not save model. A model named Pointer already exists.");
        EXPECT_EQ(expected, boxes_);
        EXPECT_EQ(0, fake_.CountCalls("SetModelData("));
        EXPECT_EQ(3, Held("Pointer").id);
        EXPECT_EQ(3, Held("Tool").id);
        // The working model keeps the change, so the question comes again.
        EXPECT_EQ("Pointer", editor_.WorkingModel()->name);
        EXPECT_EQ("Tool", editor_.GetModelName());
        EXPECT_TRUE(editor_.IsModified());
    }
}

TEST_F(EditViewTest, SaveReportsUnitErrors) {
    struct Case {
        int result;
        std::vector<std::string> boxes;
    };
    const std::vector<Case> cases = {
        {7, {"Model saving: Could not save model. Model is invalid."}},
        {6, {"Model saving: Could not save model. A model named Tool already exists."}},
        {4, {"Model saving: Could not save model. The unit did not answer."}},
    };
    for (const Case& c : cases) {
        boxes_.clear();
        editor_.SelectModel("Tool");
        editor_.SetModelId(12);
        fake_.SetResult("SetModelData", c.result);
        EXPECT_FALSE(editor_.SaveChanges(false)) << c.result;
        EXPECT_EQ(c.boxes, boxes_) << c.result;
    }
    fake_.SetResult("SetModelData", 0);

    // A unit that cannot read its copy (stopped, or the model removed) does
    // not keep the user from leaving: the changes are known here, and the
    // question asks about them ("No": left unsaved).
    boxes_.clear();
    fake_.SetResult("GetModelData", 4);
    fake_.ClearCalls();
    EXPECT_TRUE(editor_.SaveChanges(true));
    EXPECT_EQ(std::vector<std::string>{"Model saving: Save changes to model Tool?"}, boxes_);
    EXPECT_EQ(0, fake_.CountCalls("GetModelData("));
    fake_.SetResult("GetModelData", 0);

    // Without a working model there is nothing to save; without a unit it fails.
    editor_.SelectModel(nullptr);
    EXPECT_TRUE(editor_.SaveChanges(true));
    ResetUnitSelection();
    EXPECT_FALSE(editor_.SaveChanges(true));
}

// A save or a removal that the unit did not answer, and about which it says
// nothing until it answers again (not connected meanwhile), is named as
// not confirmed; once the unit answers, the idle tick's read-back tells
// what it holds, whether the unit made the change late or not at all.
TEST_F(EditViewTest, AnUnansweredChangeIsToldOnceTheUnitAnswersAgain) {
    struct Case {
        const char* what;
        bool remove;  // a removal, else a save of a new ID
        bool made;    // the unit made the change late
        std::string work;
        std::string box;
    };
    const std::vector<Case> cases = {
        {"save made", false, true, "the changes to model Tool", "Model saving: Model Tool saved"},
        {"save not made", false, false, "the changes to model Tool",
         "Model saving: Could not save model Tool. The unit answered again and does not hold the "
         "change."},
        {"removal made", true, true, "the removal of model Tool",
         "Remove model: Model Tool was removed."},
        {"removal not made", true, false, "the removal of model Tool",
         "Remove model: Could not remove model Tool. The unit answered again and still holds it."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_.RemoveModel(unit_, "Tool");
        ASSERT_EQ(0, fake_.AddModel(unit_, Model("Tool")));
        editor_.SelectModel("Tool");
        editor_.SetModelId(12);
        const ModelData sent = *editor_.WorkingModel();
        boxes_.clear();
        // The change's answer is lost, and the unit says nothing meanwhile.
        fake_.SetResult(c.remove ? "RemoveModel" : "SetModelData", 4);
        fake_.SetResult("GetModelData", 3);
        fake_.SetResult("GetModelStatus", 3);
        answers_ = {1};  // "Yes" to the removal
        if (c.remove)
            EXPECT_TRUE(editor_.RemoveModel());
        else
            EXPECT_FALSE(editor_.SaveChanges(false));
        ASSERT_EQ(boxes_.size(), c.remove ? 2u : 1u);
        EXPECT_NE(boxes_.back().find("What the unit holds is told once it answers again."),
                  std::string::npos)
            << boxes_.back();
        EXPECT_EQ(editor_.UnconfirmedChangeWork(), c.work);
        // Ticks while the unit still says nothing tell nothing more.
        editor_.SettleUnconfirmedChange();
        EXPECT_EQ(boxes_.size(), c.remove ? 2u : 1u);

        fake_.SetResult(c.remove ? "RemoveModel" : "SetModelData", 0);
        fake_.SetResult("GetModelData", 0);
        fake_.SetResult("GetModelStatus", 0);
        if (c.made && c.remove) fake_.RemoveModel(unit_, "Tool");
        if (c.made && !c.remove) fake_.SetModelData(unit_, "Tool", sent);
        // The tick asks at most once a second.
        for (int tick = 0; tick < 100 && boxes_.size() == (c.remove ? 2u : 1u); ++tick) {
            editor_.SettleUnconfirmedChange();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ASSERT_EQ(boxes_.size(), c.remove ? 3u : 2u);
        EXPECT_EQ(boxes_.back(), c.box);
        EXPECT_EQ(editor_.UnconfirmedChangeWork(), "");
        if (!c.remove) {
            EXPECT_EQ(editor_.IsModified(), !c.made);
        }
    }
}

TEST_F(EditViewTest, RemovePointClearsSelectionAndKeepsMatrixSquare) {
    editor_.SelectModel("Tool");
    editor_.SetSelectedPoint(1);
    editor_.RemovePoint();
    EXPECT_EQ(-1, editor_.GetSelectedPoint());
    const ModelData& m = *editor_.WorkingModel();
    ASSERT_EQ(2u, m.points.size());
    const std::vector<std::vector<float>> expected = {{0.0f, 0.1f}, {0.1f, 0.0f}};
    EXPECT_EQ(expected, m.edges);
    // The unit accepts the result (one edge row per point).
    answers_ = {1};
    EXPECT_TRUE(editor_.SaveChanges(true));
    EXPECT_EQ(2u, Held("Tool").points.size());

    // Without a selection nothing is removed; a stale index counts as none.
    editor_.RemovePoint();
    editor_.SetSelectedPoint(5);
    EXPECT_EQ(-1, editor_.GetSelectedPoint());
    editor_.RemovePoint();
    EXPECT_EQ(2u, editor_.WorkingModel()->points.size());
}

TEST_F(EditViewTest, CentringMovesMeanOrSelectedPointToOrigin) {
    editor_.SelectModel("Tool");
    editor_.CenterModel();
    const ModelData& m = *editor_.WorkingModel();
    EXPECT_NEAR(-0.1 / 3, m.points[0].x, 1e-7);
    EXPECT_NEAR(0.2 / 3, m.points[1].x, 1e-7);
    editor_.SetSelectedPoint(2);
    editor_.CenterOnPoint();
    EXPECT_NEAR(0.0, m.points[2].x, 1e-7);
    EXPECT_NEAR(0.0, m.points[2].y, 1e-7);
    EXPECT_NEAR(0.1, m.points[1].x, 1e-7);
    EXPECT_NEAR(-0.1, m.points[1].y, 1e-7);
}

TEST_F(EditViewTest, RemoveModelAsksFirst) {
    editor_.SelectModel("Tool");
    EXPECT_FALSE(editor_.RemoveModel());
    EXPECT_EQ(std::vector<std::string>{"Remove model: Remove model Tool?"}, boxes_);
    answers_ = {1};
    EXPECT_TRUE(editor_.RemoveModel());
    EXPECT_EQ(nullptr, editor_.WorkingModel());
    EXPECT_EQ((std::vector<std::string>{"Pointer", "ReachBatonA"}), fake_.ModelNames(unit_));
}

class EditViewFileTest : public EditViewTest {
protected:
    zavtest::TempDir dir_;
};

TEST_F(EditViewFileTest, ExportNamesFileByExtension) {
    struct Case {
        std::string chosen;
        std::string written;
        bool json;
    };
    const std::vector<Case> cases = {
        {"a.nrm", "a.nrm", false}, {"b.json", "b.json", true},    {"c.JSON", "c.JSON", true},
        {"d.NRM", "d.NRM", false}, {"e.txt", "e.txt.nrm", false}, {"f", "f.nrm", false},
    };
    editor_.SelectModel("Tool");
    editor_.SetModelId(99);  // the file gets the unit's copy, not the working model
    for (const Case& c : cases) {
        SCOPED_TRACE(c.chosen);
        boxes_.clear();
        chosenPath_ = dir_.path() + "/" + c.chosen;
        editor_.ExportModel();
        EXPECT_EQ(std::vector<std::string>{"Model export: Model export successful"}, boxes_);
        const std::string written = dir_.path() + "/" + c.written;
        ModelData read;
        ASSERT_TRUE(ReadModelFile(c.json ? "json" : "nrm", written, read));
        EXPECT_EQ("Tool", read.name);
        EXPECT_EQ(3, read.id);
    }
    EXPECT_EQ("Enter export filename", chooserTitles_.at(0));
}

TEST_F(EditViewFileTest, ExportAsksBeforeOverwriting) {
    editor_.SelectModel("Tool");
    chosenPath_ = dir_.path() + "/old.nrm";
    { std::ofstream(chosenPath_) << "keep"; }
    editor_.ExportModel();
    EXPECT_EQ(
        std::vector<std::string>{"File exists: Do you want to overwrite " + chosenPath_ + "?"},
        boxes_);
    std::ifstream in(chosenPath_);
    std::string content;
    in >> content;
    EXPECT_EQ("keep", content);

    boxes_.clear();
    answers_ = {1};
    editor_.ExportModel();
    EXPECT_EQ("Model export: Model export successful", boxes_.back());
    ModelData read;
    EXPECT_TRUE(ReadModelBinary(chosenPath_, read));
}

TEST_F(EditViewFileTest, ExportReportsFailedWrite) {
    editor_.SelectModel("Tool");
    chosenPath_ = dir_.path() + "/cut.json";
    {
        // Room for a few bytes only: the write fails half-way.
        zavtest::FileSizeLimit limit(16);
        editor_.ExportModel();
    }
    EXPECT_EQ(std::vector<std::string>{"Model export: Error writing model data"}, boxes_);

    boxes_.clear();
    chosenPath_ = dir_.path() + "/no-such-folder/x.nrm";
    editor_.ExportModel();
    EXPECT_EQ(std::vector<std::string>{"Model export: Error writing model data"}, boxes_);
}

// A name that is not UTF-8 (a model imported from a binary file) cannot go
// into a JSON file that reads back: the export says so and writes nothing;
// the binary format keeps the name's bytes.
TEST_F(EditViewFileTest, ExportOfANameThatIsNotUtf8) {
    ASSERT_EQ(0, fake_.AddModel(unit_, Model("Z\xFCrich")));
    editor_.SelectModel("Z\xFCrich");
    chosenPath_ = dir_.path() + "/latin.json";
    editor_.ExportModel();
    EXPECT_EQ(std::vector<std::string>{"Model export: Error writing model data"}, boxes_);
    EXPECT_FALSE(zavtest::Exists(chosenPath_));

    boxes_.clear();
    chosenPath_ = dir_.path() + "/latin.nrm";
    editor_.ExportModel();
    EXPECT_EQ(std::vector<std::string>{"Model export: Model export successful"}, boxes_);
    ModelData read;
    ASSERT_TRUE(ReadModelBinary(chosenPath_, read));
    EXPECT_EQ("Z\xFCrich", read.name);
}

TEST_F(EditViewFileTest, ExportWithoutModelOrUnitCopy) {
    editor_.ExportModel();
    EXPECT_EQ(std::vector<std::string>{"Model export: Please select a model to export first"},
              boxes_);
    // The unit's copy went (another client removed it).
    editor_.SelectModel("Pointer");
    ASSERT_EQ(0, fake_.RemoveModel(unit_, "Pointer"));
    boxes_.clear();
    editor_.ExportModel();
    EXPECT_EQ(std::vector<std::string>{"Model export: Error reading model data from tracking unit"},
              boxes_);
    EXPECT_TRUE(chooserTitles_.empty());
    // A cancelled choice ends silently.
    boxes_.clear();
    editor_.SelectModel("Tool");
    chosenPath_.clear();
    editor_.ExportModel();
    EXPECT_TRUE(boxes_.empty());
}

TEST_F(EditViewFileTest, ImportAddsModelWithFileStatus) {
    struct Case {
        std::string file;
        int statusInFile;
        int statusOnUnit;  // binary files carry none: switched off
    };
    const std::vector<Case> cases = {
        {"n1.nrm", 1, 0},
        {"n2.NRM", 1, 0},
        {"j1.json", 1, 1},
        {"j2.JSON", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        ModelData m = Model("New " + c.file, c.statusInFile);
        chosenPath_ = dir_.path() + "/" + c.file;
        const std::string lower = c.file.substr(c.file.find('.') + 1);
        ASSERT_TRUE(
            WriteModelFile(lower == "json" || lower == "JSON" ? "json" : "nrm", chosenPath_, m));
        boxes_.clear();
        EXPECT_EQ(m.name, editor_.ImportModel());
        EXPECT_EQ(std::vector<std::string>{"Model import: Model import successful"}, boxes_);
        EXPECT_EQ(c.statusOnUnit, Held(m.name).status);
        EXPECT_EQ(3u, Held(m.name).points.size());
    }
    EXPECT_EQ("Enter filename", chooserTitles_.at(0));
}

TEST_F(EditViewFileTest, ImportOfHeldNameAddsNothing) {
    ModelData m = Model("Pointer");
    m.id = 42;
    chosenPath_ = dir_.path() + "/p.json";
    ASSERT_TRUE(WriteModelFile("json", chosenPath_, m));
    EXPECT_EQ("Pointer", editor_.ImportModel());
    EXPECT_EQ(std::vector<std::string>{"Model import: Device model already exists"}, boxes_);
    EXPECT_EQ(0, fake_.CountCalls("AddModel("));
    EXPECT_EQ(3, Held("Pointer").id);
}

// A nan or an infinity is no coordinate and no length: a file holding one
// is not imported, and a unit's model holding one is not exported; the box
// says why, and no file is written.
TEST_F(EditViewFileTest, NonFiniteValuesAreNeitherImportedNorExported) {
    const std::string nonFinite = "a point coordinate or an edge length is not a finite number";
    fake_.ClearCalls();
    for (const char* spoiled : {"edge", "point"}) {
        SCOPED_TRACE(spoiled);
        chosenPath_ = dir_.path() + "/nan-" + spoiled + ".nrm";
        ASSERT_TRUE(WriteModelFile("nrm", chosenPath_, Model("Spoiled")));
        std::string bytes = zavtest::ReadFile(chosenPath_);
        // The last word is the last edge length; the point's x sits before
        // the edge matrix (4 bytes of size and 9 lengths).
        const std::size_t at =
            std::string(spoiled) == "edge" ? bytes.size() - 4 : bytes.size() - 4 - 36 - 12;
        bytes.replace(at, 4, std::string("\x7F\xC0\x00\x00", 4));
        zavtest::WriteFile(chosenPath_, bytes);
        boxes_.clear();
        EXPECT_EQ("", editor_.ImportModel());
        EXPECT_EQ(std::vector<std::string>{"Model import: Error reading model data: " + nonFinite},
                  boxes_);
        EXPECT_EQ(0, fake_.CountCalls("AddModel("));
    }

    ModelData held = Model("Held");
    held.edges[1][0] = HUGE_VALF;
    ASSERT_EQ(0, fake_.AddModel(unit_, held));
    fake_.ClearCalls();
    editor_.SelectModel("Held");
    for (const char* file : {"held.nrm", "held.json"}) {
        SCOPED_TRACE(file);
        boxes_.clear();
        chosenPath_ = dir_.path() + "/" + file;
        editor_.ExportModel();
        EXPECT_EQ(std::vector<std::string>{"Model export: Error writing model data: " + nonFinite},
                  boxes_);
        EXPECT_FALSE(zavtest::Exists(chosenPath_));
    }
}

TEST_F(EditViewFileTest, ImportFailures) {
    // Unreadable file.
    chosenPath_ = dir_.path() + "/bad.nrm";
    { std::ofstream(chosenPath_) << "not a model"; }
    EXPECT_EQ("", editor_.ImportModel());
    EXPECT_EQ(std::vector<std::string>{"Model import: Error reading model data"}, boxes_);

    // The unit refuses the model.
    boxes_.clear();
    chosenPath_ = dir_.path() + "/good.nrm";
    ASSERT_TRUE(WriteModelFile("nrm", chosenPath_, Model("Good")));
    fake_.SetResult("AddModel", 4);
    EXPECT_EQ("", editor_.ImportModel());
    EXPECT_EQ(
        std::vector<std::string>{"Model import: Error saving imported model to tracking unit"},
        boxes_);
    fake_.SetResult("AddModel", 0);

    // Cancelled, and without a unit: nothing, silently.
    boxes_.clear();
    chosenPath_.clear();
    EXPECT_EQ("", editor_.ImportModel());
    ResetUnitSelection();
    chosenPath_ = dir_.path() + "/good.nrm";
    EXPECT_EQ("", editor_.ImportModel());
    EXPECT_TRUE(boxes_.empty());
}

}  // namespace
