// The trainer view on the fake tracker interface under a virtual X server:
// the naming rules of a save, the trainer's failure messages, the start,
// stop and discard of a training, the model drawn as it grows, and trainer
// records arriving from another thread while the main thread draws. Boxes
// are answered by the message-box responder; the Save Model window is a
// scripted dialog installed through the view's hook.

#include <FL/Fl.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "connection/UnitMode.h"
#include "pool/UnitRefusalReason.h"
#include "support/FakeZAVInterface.h"
#include "views/EditModel.h"
#include "views/GLTestSupport.h"
#include "views/TrainerView.h"

namespace {

using viewstest::SavePng;
using viewstest::Seconds;
using zavclient::MessageBoxRequest;
using zavtest::RunUntil;

constexpr int kW = 400;
constexpr int kH = 300;
constexpr int kDialogModelId = 7;

const char* const kReservedText =
    "Model name \"ReachBaton\" is reserved. Please enter a different model name.";
const char* const kInvalidText = "Could not save model. Model is invalid.";
// The box of a store whose answer did not come, read back with the chosen
// ID.
const char* const kReadBackToolText =
    "Model tool saved\nThe unit did not answer the save; read back from the unit, the model "
    "carries model ID 7.";
const char* const kUnconfirmedToolText =
    "Model tool: the unit did not answer whether it stored the model. What the unit holds is "
    "told once it answers again.";

std::string OverwriteQuestion(const std::string& name) {
    return "Device model named " + name +
           " already exists.\nWould you like to overwrite this model?";
}

// A trainer record of n model points on a ring of 3 cm radius (z alternating
// by 1 cm), fully connected, every point seen unless `unseen`.
TrainerData Record(int n, int state = 0, bool unseen = false) {
    TrainerData data;
    data.state = state;
    for (int j = 0; j < n; ++j) {
        const float angle = 6.2831853f * static_cast<float>(j) / static_cast<float>(n);
        data.model.points.emplace_back(0.03f * std::cos(angle), 0.03f * std::sin(angle),
                                       (j % 2 == 0) ? 0.01f : -0.01f);
        data.data_indices.push_back(unseen ? -1 : j);
    }
    data.model.edges.assign(static_cast<std::size_t>(n), std::vector<float>(n, 0.0f));
    for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b)
            if (a != b) data.model.edges[a][b] = 0.05f;
    return data;
}

// The fake with two traits of a real unit. While it trains, every change of
// its models restarts its processing, which begins a new, empty model, so a
// later SaveTrainerModel is refused as invalid (7) until the next switch to
// training; storing the trained model itself changes nothing of the trainer,
// but the pool's follow-up (setting the model's ID) restarts it too. And a
// rename the test names is refused.
class TrainingUnitFake : public zavtest::FakeZAVInterface {
public:
    // SetModelData of the model `from` with data named `to` answers `code`.
    void RefuseRename(const std::string& from, const std::string& to, int code) {
        m_refusedRenames[{from, to}] = code;
    }
    void RefuseRemoval(int code) { m_refusedRemoval = code; }
    // GetModelStatus answers as the unit holds its models `calls` times,
    // then `code` (a unit that stops answering).
    void FailModelStatusAfter(int calls, int code) {
        m_statusAnswers = calls;
        m_statusFailure = code;
    }
    // `operation` (SaveTrainerModel, SetModelData or RemoveModel) is
    // carried out but answered 4: the answer came after the caller gave up.
    void AnswerLate(const std::string& operation) { m_late = operation; }
    // The next SaveTrainerModel is carried out but its answer is lost, as
    // the pool meets a reply that never came: the model is stored without
    // the chosen ID (the pool gives it only after an answered store).
    void LoseTheStoreAnswer() { m_storeAnswerLost = true; }
    // A server started anew: its trainer holds no model until the next
    // switch to training.
    void EmptyTrainer() { m_trainerEmptied = true; }
    void ClearRefusals() {
        m_refusedRenames.clear();
        m_refusedRemoval = 0;
        m_statusFailure = 0;
        m_late.clear();
    }

    int GetModelStatus(std::uint32_t unitId, const std::string& name, int& status) override {
        if (m_statusFailure == 0 || m_statusAnswers-- > 0)
            return FakeZAVInterface::GetModelStatus(unitId, name, status);
        return Answering("GetModelStatus", m_statusFailure,
                         [&] { return FakeZAVInterface::GetModelStatus(unitId, name, status); });
    }

    int SwitchMode(std::uint32_t unitId, UnitMode mode) override {
        const int result = FakeZAVInterface::SwitchMode(unitId, mode);
        if (result == kResultOk && mode == UNIT_MODE_TRAINING) m_trainerEmptied = false;
        return result;
    }
    // Runs on every SaveTrainerModel, on the thread that calls it.
    std::function<void()> onSave;

    int SaveTrainerModel(std::uint32_t unitId, const std::string& name, int modelId) override {
        if (onSave) onSave();
        if (m_trainerEmptied)
            return Answering("SaveTrainerModel", 7, [&] {
                return FakeZAVInterface::SaveTrainerModel(unitId, name, modelId);
            });
        const bool lost = std::exchange(m_storeAnswerLost, false);
        const int result = FakeZAVInterface::SaveTrainerModel(unitId, name, lost ? 0 : modelId);
        if (result == kResultOk) NoteModelChange(unitId);
        if (lost && result == kResultOk) return 4;
        return Late("SaveTrainerModel", result);
    }
    // Runs on every SetModelData, with the new name, before it is made.
    std::function<void(const std::string& to)> onRename;

    int SetModelData(std::uint32_t unitId, const std::string& name,
                     const ModelData& data) override {
        if (onRename) onRename(data.name);
        const auto refused = m_refusedRenames.find({name, data.name});
        const int result = refused == m_refusedRenames.end()
                               ? FakeZAVInterface::SetModelData(unitId, name, data)
                               : Answering("SetModelData", refused->second, [&] {
                                     return FakeZAVInterface::SetModelData(unitId, name, data);
                                 });
        if (result == kResultOk) NoteModelChange(unitId);
        return Late("SetModelData", result);
    }
    int RemoveModel(std::uint32_t unitId, const std::string& name) override {
        const int result = m_refusedRemoval == 0
                               ? FakeZAVInterface::RemoveModel(unitId, name)
                               : Answering("RemoveModel", m_refusedRemoval, [&] {
                                     return FakeZAVInterface::RemoveModel(unitId, name);
                                 });
        if (result == kResultOk) NoteModelChange(unitId);
        return Late("RemoveModel", result);
    }

private:
    int Late(const std::string& operation, int result) const {
        return result == kResultOk && m_late == operation ? 4 : result;
    }
    // The call logged by the fake, with `code` as its answer.
    int Answering(const std::string& operation, int code, const std::function<int()>& call) {
        SetResult(operation, code);
        const int result = call();
        SetResult(operation, 0);
        return result;
    }
    void NoteModelChange(std::uint32_t unitId) {
        int mode = UNIT_MODE_TRACKING;
        if (GetMode(unitId, mode) == kResultOk && mode == UNIT_MODE_TRAINING)
            m_trainerEmptied = true;
    }

    // Main thread only (the tests call the view there).
    bool m_trainerEmptied = false;
    std::map<std::pair<std::string, std::string>, int> m_refusedRenames;
    int m_refusedRemoval = 0;
    int m_statusAnswers = 0;
    int m_statusFailure = 0;
    std::string m_late;
    bool m_storeAnswerLost = false;
};

class ViewUnderTest : public TrainerView {
public:
    ViewUnderTest() : TrainerView(0, 0, kW, kH, "trainer view test") {}
    void draw() override {
        TrainerView::draw();
        ++draws;
    }
    using WorkspaceView::SetCamera;
    int draws = 0;
};

class TrainerViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!viewstest::UseSoftwareGL()) GTEST_SKIP() << "no X display (run under xvfb-run)";
        // As the client does at start: redraw requests from the pool's
        // thread reach the main thread through Fl::awake.
        viewstest::LockFltkOnce();

        ResetUnitSelection();
        unit_ = fake_.AddUnit({});
        SelectUnit(0);
        ASSERT_EQ(GetSelectedUnitId(), unit_);

        zavclient::SetMessageBoxResponder([this](MessageBoxRequest& box) {
            boxes_.push_back(box);
            if (onBox_) onBox_();
            // A message has one button ("Close", 1); a question takes the
            // next scripted answer, "No" (0) when none is left.
            const bool question = box.shown[0];
            if (!question) return 1;
            if (answers_.empty()) return 0;
            const int answer = answers_.front();
            answers_.pop_front();
            return answer;
        });
        TrainerView::SetSaveModelDialog([this](std::string& name, int& modelId) {
            ++dialogs_;
            if (names_.empty()) return false;  // "Cancel"
            name = names_.front();
            names_.pop_front();
            modelId = kDialogModelId;
            return true;
        });
        TrainerView::SetCameraWindowCloser([this] { ++cameraCloses_; });
        view_ = std::make_unique<ViewUnderTest>();
        ClearRefreshRequest();
    }

    void TearDown() override {
        if (view_) {
            if (view_->shown()) {
                view_->make_current();
                view_->DestroyWidgets();
                view_->hide();
            }
            view_.reset();
            Fl::wait(0.01);
        }
        zavclient::SetMessageBoxResponder({});
        TrainerView::SetSaveModelDialog({});
        TrainerView::SetCameraWindowCloser({});
        ResetUnitSelection();
    }

    // Trains a model, then readies the save dialog to name it "tool" and
    // the overwrite question to be answered yes; no call or box so far.
    void TrainAndChooseToOverwriteTool() {
        view_->StartTraining();
        view_->OnTrainerData(unit_, Record(4));
        fake_.ClearCalls();
        boxes_.clear();
        names_ = {"tool"};
        answers_ = {1};
    }

    // Empties the unit's model list, stores an old "tool" when `withOldTool`
    // (for an overwrite), then trains as TrainAndChooseToOverwriteTool.
    void ClearModelsThenTrain(bool withOldTool) {
        for (const std::string& name : fake_.ModelNames(unit_)) fake_.RemoveModel(unit_, name);
        if (withOldTool) {
            ModelData old;
            old.name = "tool";
            ASSERT_EQ(fake_.AddModel(unit_, old), 0);
        }
        TrainAndChooseToOverwriteTool();
    }

    // Shows the trainer's messages until more than `count` boxes were shown
    // (5 s at most): the read-back of an unanswered save tells its result
    // in a box of its own.
    bool ShowMessagesUntilMoreBoxesThan(std::size_t count) {
        return RunUntil(
            [&] {
                view_->ShowTrainerMessage();
                return boxes_.size() > count;
            },
            5.0);
    }

    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const MessageBoxRequest& box : boxes_) texts.push_back(box.text);
        return texts;
    }

    // The fake's calls that begin with one of the prefixes, in order.
    std::vector<std::string> CallsOf(const std::vector<std::string>& prefixes) const {
        std::vector<std::string> found;
        for (const std::string& call : fake_.Calls())
            for (const std::string& prefix : prefixes)
                if (call.rfind(prefix, 0) == 0) found.push_back(call);
        return found;
    }

    // Shows the view and waits for its first draw; the camera close to the
    // model.
    void ShowView() {
        view_->show();
        ASSERT_TRUE(RunUntil([&] { return view_->shown() && view_->visible(); }));
        view_->SetCamera(30.0f, -30.0f, 0.0f, 0.25f);
        Draw();
    }
    // Draws the view now and returns its pixels (RGB, rows from the top).
    std::vector<unsigned char> Draw() {
        EXPECT_TRUE(viewstest::DrawOnce(view_.get()));
        return zavtest::ReadWindowPixels(view_.get());
    }

    TrainingUnitFake fake_;
    zavtest::ScopedZAVInterface installed_{&fake_};
    std::uint32_t unit_ = 0;
    std::unique_ptr<ViewUnderTest> view_;
    std::vector<MessageBoxRequest> boxes_;
    std::deque<int> answers_;
    std::function<void()> onBox_;
    std::deque<std::string> names_;
    int dialogs_ = 0;
    int cameraCloses_ = 0;
};

// ---- Saving

TEST_F(TrainerViewTest, SaveModelNameRules) {
    const std::string fortyFive = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRS";
    const std::string firstForty = fortyFive.substr(0, 40);
    struct Case {
        const char* what;
        std::vector<std::string> names;  // what the dialog returns, then "Cancel"
        std::deque<int> answers;         // answers to questions
        std::vector<std::string> existing;
        int saveResult;
        bool result;
        int dialogs;
        std::vector<std::string> boxes;
        std::vector<std::string> calls;  // RemoveModel and SaveTrainerModel
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"spaces and tabs around the name are dropped",
         {" \t tool\t "}, {}, {}, 0, true, 1,
         {"Model tool saved"}, {"SaveTrainerModel(1,tool,7)"}},
        {"a 45-byte name keeps its first 40, after trimming",
         {"  " + fortyFive + "\t"}, {}, {}, 0, true, 1,
         {"Model " + firstForty + " saved"}, {"SaveTrainerModel(1," + firstForty + ",7)"}},
        {"a two-byte letter across the 40th byte is left out whole",
         {std::string(39, 'a') + "\xC3\xA9"}, {}, {}, 0, true, 1,
         {"Model " + std::string(39, 'a') + " saved"},
         {"SaveTrainerModel(1," + std::string(39, 'a') + ",7)"}},
        {"a four-byte character across the 40th byte is left out whole",
         {std::string(37, 'a') + "\xF0\x9F\x98\x80"}, {}, {}, 0, true, 1,
         {"Model " + std::string(37, 'a') + " saved"},
         {"SaveTrainerModel(1," + std::string(37, 'a') + ",7)"}},
        {"a name of spaces only brings the dialog back",
         {"   ", "\t \t", "tool"}, {}, {}, 0, true, 3,
         {"Model tool saved"}, {"SaveTrainerModel(1,tool,7)"}},
        {"an empty name ends the save",
         {""}, {}, {}, 0, false, 1, {}, {}},
        {"cancel ends the save",
         {}, {}, {}, 0, false, 1, {}, {}},
        {"the reserved word in any case is refused; further on it is accepted",
         {"ReachBaton", "REACHBATON2", "  reachBaton x", "myReachBaton"}, {}, {}, 0, true, 4,
         {kReservedText, kReservedText, kReservedText, "Model myReachBaton saved"},
         {"SaveTrainerModel(1,myReachBaton,7)"}},
        {"declining the overwrite brings the dialog back and keeps the model",
         {"tool"}, {0}, {"tool"}, 0, false, 2,
         {OverwriteQuestion("tool")}, {}},
        {"accepting the overwrite removes the old model once the new one is saved",
         {"tool"}, {1}, {"tool"}, 0, true, 1,
         {OverwriteQuestion("tool"), "Model tool saved"},
         {"SaveTrainerModel(1,tool (new),7)", "RemoveModel(1,tool (replaced))"}},
        {"a percent sign in the name is shown literally",
         {"50%s %d%n"}, {}, {}, 0, true, 1,
         {"Model 50%s %d%n saved"}, {"SaveTrainerModel(1,50%s %d%n,7)"}},
        {"a model the unit refuses as invalid",
         {"tool"}, {}, {}, 7, false, 1,
         {kInvalidText}, {"SaveTrainerModel(1,tool,7)"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : fake_.ModelNames(unit_)) fake_.RemoveModel(unit_, name);
        for (const std::string& name : c.existing) {
            ModelData model;
            model.name = name;
            ASSERT_EQ(fake_.AddModel(unit_, model), 0);
        }
        fake_.SetResult("SaveTrainerModel", c.saveResult);
        fake_.ClearCalls();
        boxes_.clear();
        dialogs_ = 0;
        names_.assign(c.names.begin(), c.names.end());
        answers_ = c.answers;

        EXPECT_EQ(view_->SaveModel(false), c.result);
        EXPECT_EQ(dialogs_, c.dialogs);
        EXPECT_EQ(BoxTexts(), c.boxes);
        EXPECT_EQ(CallsOf({"RemoveModel", "SaveTrainerModel"}), c.calls);
        for (const MessageBoxRequest& box : boxes_) EXPECT_EQ(box.title, "Model saving");
    }
}

// An accepted overwrite while the unit trains: the trained model is stored
// first, under a free name, before any other model change restarts the
// trainer; then the old model steps aside, the new one takes the name and
// the old one goes. Whatever step fails, the trained model stays on the
// unit, the old one gets its name back where it can, and the box names
// where each model is left.
TEST_F(TrainerViewTest, OverwriteWhileTrainingKeepsTheTrainedModel) {
    ModelData old;
    old.name = "tool";
    old.uuid = "old-uuid";
    old.id = 3;
    old.status = 1;
    old.points = {TVector<float>(0.01f, 0.02f, 0.03f), TVector<float>(0.04f, 0.05f, 0.06f)};
    old.edges = {{0.0f, 0.05f}, {0.05f, 0.0f}};
    const std::string kept = "The new model is stored as tool (new).";
    enum Under { kOld, kNew, kNone };
    struct Rename {
        std::string from;
        std::string to;
        int code = 6;
    };
    struct Case {
        const char* what;
        std::vector<std::string> others;  // held besides "tool"
        int saveResult;
        // from, to and the unit's code (a model of that name exists, 6, by
        // default)
        std::vector<Rename> refusedRenames;
        int refusedRemoval;
        bool result;
        std::string box;  // after the question
        Under underName;  // what "tool" holds afterwards
        std::vector<std::string> names;
        std::vector<std::string> calls;  // saves, renames and removals
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"stored: the trained model first, the old one goes last",
         {}, 0, {}, 0, true, "Model tool saved", kNew, {"tool"},
         {"SaveTrainerModel(1,tool (new),7)", "SetModelData(1,tool)",
          "SetModelData(1,tool (new))", "RemoveModel(1,tool (replaced))"}},
        {"free names are found beside models that hold the first ones",
         {"tool (new)", "tool (replaced)"}, 0, {}, 0, true, "Model tool saved", kNew,
         {"tool", "tool (new)", "tool (replaced)"},
         {"SaveTrainerModel(1,tool (new 2),7)", "SetModelData(1,tool)",
          "SetModelData(1,tool (new 2))", "RemoveModel(1,tool (replaced 2))"}},
        {"the unit refuses the trained model: nothing else changes",
         {}, 7, {}, 0, false, kInvalidText, kOld, {"tool"},
         {"SaveTrainerModel(1,tool (new),7)"}},
        {"the old model cannot step aside",
         {}, 0, {{"tool", "tool (replaced)"}}, 0, false,
         "Could not save model. Model tool could not be replaced. A model named tool (replaced) "
         "already exists.\n" + kept, kOld,
         {"tool", "tool (new)"},
         {"SaveTrainerModel(1,tool (new),7)", "SetModelData(1,tool)"}},
        {"the unit does not answer the old model's rename (a server dead meanwhile)",
         {}, 0, {{"tool", "tool (replaced)", 4}}, 0, false,
         "Could not save model. Model tool could not be replaced. The unit did not answer.\n" +
             kept, kOld,
         {"tool", "tool (new)"},
         {"SaveTrainerModel(1,tool (new),7)", "SetModelData(1,tool)"}},
        {"the new model cannot take the name: the old one takes it back",
         {}, 0, {{"tool (new)", "tool"}}, 0, false,
         "Could not save model under the name tool. A model named tool already exists.\n" + kept,
         kOld, {"tool", "tool (new)"},
         {"SaveTrainerModel(1,tool (new),7)", "SetModelData(1,tool)",
          "SetModelData(1,tool (new))", "SetModelData(1,tool (replaced))"}},
        {"neither model can take the name: the box says where the old one is",
         {}, 0, {{"tool (new)", "tool"}, {"tool (replaced)", "tool"}}, 0, false,
         "Could not save model under the name tool. A model named tool already exists.\n" + kept +
             "\nThe old model is kept as tool (replaced).",
         kNone, {"tool (new)", "tool (replaced)"},
         {"SaveTrainerModel(1,tool (new),7)", "SetModelData(1,tool)",
          "SetModelData(1,tool (new))", "SetModelData(1,tool (replaced))"}},
        {"the old model cannot be removed",
         {}, 0, {}, 1, true,
         "Model tool saved\nThe old model could not be removed; it is kept as tool (replaced). "
         "The unit refused it with code 1.",
         kNew, {"tool", "tool (replaced)"},
         {"SaveTrainerModel(1,tool (new),7)", "SetModelData(1,tool)",
          "SetModelData(1,tool (new))", "RemoveModel(1,tool (replaced))"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : fake_.ModelNames(unit_)) fake_.RemoveModel(unit_, name);
        ASSERT_EQ(fake_.AddModel(unit_, old), 0);
        for (const std::string& name : c.others) {
            ModelData other;
            other.name = name;
            ASSERT_EQ(fake_.AddModel(unit_, other), 0);
        }
        fake_.SetResult("SaveTrainerModel", c.saveResult);
        for (const auto& rename : c.refusedRenames)
            fake_.RefuseRename(rename.from, rename.to, rename.code);
        fake_.RefuseRemoval(c.refusedRemoval);
        TrainAndChooseToOverwriteTool();

        EXPECT_EQ(view_->SaveModel(false), c.result);
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{OverwriteQuestion("tool"), c.box}));
        EXPECT_EQ(CallsOf({"SaveTrainerModel", "SetModelData", "RemoveModel"}), c.calls);
        std::vector<std::string> names = fake_.ModelNames(unit_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        // Once stored, the trained model is not asked for again.
        EXPECT_EQ(view_->IsModelSaved(), c.saveResult == 0);
        ModelData stored;
        const bool found = fake_.FindModel(unit_, "tool", stored);
        EXPECT_EQ(found, c.underName != kNone);
        if (c.underName == kOld) {
            EXPECT_TRUE(zavclient::SameModel(stored, old) && stored.edges == old.edges);
        } else if (c.underName == kNew) {
            EXPECT_EQ(stored.id, kDialogModelId);
        }
        fake_.SetResult("SaveTrainerModel", 0);
        fake_.ClearRefusals();
        view_->DiscardTraining();
    }
}

// Every box of a failed save names its cause: the unit's own reason when
// it gave one (a full disk), a unit that did not answer (a dead server,
// whether it failed to say if the name is taken or to store the model), or
// what the unit's code says. A reason is used by the save it came with only.
TEST_F(TrainerViewTest, SaveFailureTextsNameTheCause) {
    const std::string noAnswer = "Could not save model. The unit did not answer.";
    struct Case {
        const char* what;
        bool overwrite;      // "tool" exists and the overwrite is accepted
        int statusResult;    // GetModelStatus forced to this, 0: as the unit holds
        int saveResult;      // SaveTrainerModel
        std::string reason;  // the unit's reason for its refusal
        std::string box;
        int saves;  // SaveTrainerModel calls
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the unit does not say whether the name is taken", false, 4, 0, "", noAnswer, 0},
        {"the unit has left the pool before the name check", false, 13, 0, "", noAnswer, 0},
        {"the unit does not answer the save", false, 0, 4, "", noAnswer, 1},
        {"the unit is no longer connected", false, 0, 3, "", noAnswer, 1},
        {"the unit refuses with its reason", false, 0, 4, "No space left on device.",
         "Could not save model. The unit reports: No space left on device.", 1},
        {"an invalid model", false, 0, 7, "", kInvalidText, 1},
        {"a model of that name came meanwhile", false, 0, 6, "",
         "Could not save model. A model named tool already exists.", 1},
        {"a code without a meaning of its own", false, 0, 21, "",
         "Could not save model. The unit refused it with code 21.", 1},
        {"an overwrite refused with the unit's reason", true, 0, 4, "Disk quota exceeded.",
         "Could not save model. The unit reports: Disk quota exceeded.", 1},
        {"an overwrite whose free-name check is not answered", true, 4, 0, "", noAnswer, 0},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(c.overwrite));
        // On an overwrite the name itself is found; the check for a free
        // name beside it is the one that fails.
        fake_.FailModelStatusAfter(c.overwrite ? 1 : 0, c.statusResult);
        fake_.SetResult("SaveTrainerModel", c.saveResult);
        SetUnitRefusalReason(unit_, c.reason);

        EXPECT_FALSE(view_->SaveModel(false));
        std::vector<std::string> expected;
        if (c.overwrite) expected.push_back(OverwriteQuestion("tool"));
        expected.push_back(c.box);
        EXPECT_EQ(BoxTexts(), expected);
        EXPECT_EQ(fake_.CountCalls("SaveTrainerModel"), c.saves);
        EXPECT_FALSE(view_->IsModelSaved());
        EXPECT_EQ(TakeUnitRefusalReason(unit_), c.saves > 0 ? "" : c.reason);

        fake_.ClearRefusals();
        fake_.SetResult("SaveTrainerModel", 0);
        view_->DiscardTraining();
    }
}

// A change that the unit made while its answer did not reach the view (a
// server that finished the command after the reply time-out) is read back
// before the user is told anything: the box says what the unit holds, and
// what the unit did not say either is named as not known, never guessed.
TEST_F(TrainerViewTest, AnUnansweredSaveIsToldAsTheUnitHoldsIt) {
    struct Case {
        const char* what;
        bool overwrite;     // "tool" exists and the overwrite is accepted
        std::string late;   // carried out, answered 4
        int statusAnswers;  // GetModelStatus answers this many, then 13 (gone); -1: all
        std::string box;    // after the question of an overwrite
        bool saved;
        std::vector<std::string> names;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the store was made", false, "SaveTrainerModel", -1, kReadBackToolText, true,
         {"tool"}},
        {"the store unanswered and the unit gone before it said more", false,
         "SaveTrainerModel", 1,
         kUnconfirmedToolText, false, {"tool"}},
        {"the overwrite's renames were made", true, "SetModelData", -1, "Model tool saved", true,
         {"tool"}},
        {"the overwrite's removal was made", true, "RemoveModel", -1, "Model tool saved", true,
         {"tool"}},
        {"the old model's rename unanswered and the unit gone", true, "SetModelData", 3,
         "Could not save model. The unit did not answer whether model tool was renamed to "
         "tool (replaced) to make way for the new one.\nThe new model is stored as tool (new)."
         "\nWhat the unit holds is told once it answers again.",
         true, {"tool (new)", "tool (replaced)"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(c.overwrite));
        fake_.AnswerLate(c.late);
        if (c.statusAnswers >= 0) fake_.FailModelStatusAfter(c.statusAnswers, 13);

        EXPECT_EQ(view_->SaveModel(false), c.box.rfind("Model tool saved", 0) == 0);
        std::vector<std::string> expected;
        if (c.overwrite) expected.push_back(OverwriteQuestion("tool"));
        expected.push_back(c.box);
        EXPECT_EQ(BoxTexts(), expected);
        EXPECT_EQ(view_->IsModelSaved(), c.saved);
        std::vector<std::string> names = fake_.ModelNames(unit_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        ModelData stored;
        if (c.saved && fake_.FindModel(unit_, c.overwrite ? "tool (new)" : "tool", stored)) {
            EXPECT_EQ(stored.id, kDialogModelId);
        }

        fake_.ClearRefusals();
        view_->DiscardTraining();
    }
}

// A store whose answer was lost leaves the model without the chosen ID (the
// pool gives it only after an answered store): the view gives it the ID and
// reads the unit's copy back before it says anything; "saved" comes only
// with the ID the unit's copy shows, otherwise the model is named stored,
// its ID not confirmed.
TEST_F(TrainerViewTest, ALostStoreAnswerIsToldWithTheIdTheUnitHolds) {
    struct Case {
        const char* what;
        int setIdResult;  // forced answer of SetModelID (0: carried out)
        std::string box;
        int storedId;
    };
    const std::vector<Case> cases = {
        {"the ID taken", 0, kReadBackToolText, kDialogModelId},
        {"the ID refused", 13,
         "Model tool: stored, but not confirmed with the chosen model ID 7: the unit holds it "
         "with model ID 0.",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(false));
        fake_.LoseTheStoreAnswer();
        fake_.SetResult("SetModelID", c.setIdResult);

        view_->SaveModel(false);
        fake_.SetResult("SetModelID", 0);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.box});
        // The model is on the unit either way: nothing is left to save.
        EXPECT_TRUE(view_->IsModelSaved());
        ModelData stored;
        ASSERT_TRUE(fake_.FindModel(unit_, "tool", stored));
        EXPECT_EQ(stored.id, c.storedId);
        view_->DiscardTraining();
    }
}

// A save that the unit did not answer, and about which it said nothing
// before it went (a server stopped past the reply time-out, or killed and
// started anew behind a reconnect), is read back at the idle tick once the
// unit answers again; until then the box and the quit's words say only that
// the unit did not answer, never that the model is or is not saved.
TEST_F(TrainerViewTest, AnUnansweredSaveIsToldOnceTheUnitAnswersAgain) {
    struct Case {
        const char* what;
        bool storeKept;  // the unit holds the model when it answers again
        std::string box;
        bool saved;
    };
    const std::vector<Case> cases = {
        {"the store was made", true, kReadBackToolText, true},
        {"the store was not made", false,
         "Could not save model. The unit answered again and does not hold model tool.", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(false));
        fake_.AnswerLate("SaveTrainerModel");
        fake_.FailModelStatusAfter(1, 13);

        EXPECT_FALSE(view_->SaveModel(false));
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{kUnconfirmedToolText});
        EXPECT_FALSE(view_->IsModelSaved());
        // Ticks while the unit still does not answer tell nothing more.
        view_->ShowTrainerMessage();
        EXPECT_EQ(boxes_.size(), 1u);

        fake_.ClearRefusals();
        if (!c.storeKept) fake_.RemoveModel(unit_, "tool");
        fake_.SetModelID(unit_, "tool", 0);
        ASSERT_TRUE(ShowMessagesUntilMoreBoxesThan(1));
        EXPECT_EQ(BoxTexts().back(), c.box);
        EXPECT_EQ(view_->IsModelSaved(), c.saved);
        ModelData stored;
        if (c.storeKept && fake_.FindModel(unit_, "tool", stored)) {
            EXPECT_EQ(stored.id, kDialogModelId);
        }
        // Told once.
        view_->ShowTrainerMessage();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        view_->ShowTrainerMessage();
        EXPECT_EQ(boxes_.size(), 2u);
        view_->DiscardTraining();
    }
}

// A step of the overwrite that the unit did not answer, the unit gone
// before it said more: once it answers again, the idle tick tells where the
// unit holds each model.
TEST_F(TrainerViewTest, AnUnansweredOverwriteStepIsToldOnceTheUnitAnswersAgain) {
    struct Case {
        const char* what;
        std::string late;   // carried out, answered 4
        int statusAnswers;  // GetModelStatus answers this many, then 13 (gone)
        std::string box;    // once the unit answers again
        std::vector<std::string> names;
    };
    // clang-format off
    const std::vector<Case> cases = {
        {"the old model's rename", "SetModelData", 3,
         "Could not save model. The unit answered again: model tool is kept as tool (replaced)."
         "\nThe new model is stored as tool (new).", {"tool (new)", "tool (replaced)"}},
        {"the new model's rename", "SetModelData", 5,
         "Model tool saved\nThe old model is kept as tool (replaced).",
         {"tool", "tool (replaced)"}},
        {"the old model's removal", "RemoveModel", 3,
         "Model tool saved\nThe old model tool (replaced) was removed.", {"tool"}},
    };
    // clang-format on
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(true));
        fake_.AnswerLate(c.late);
        fake_.FailModelStatusAfter(c.statusAnswers, 13);

        view_->SaveModel(false);
        ASSERT_EQ(boxes_.size(), 2u);
        EXPECT_NE(boxes_.back().text.find("What the unit holds is told once it answers again."),
                  std::string::npos);
        view_->ShowTrainerMessage();
        EXPECT_EQ(boxes_.size(), 2u);

        fake_.ClearRefusals();
        ASSERT_TRUE(ShowMessagesUntilMoreBoxesThan(2));
        EXPECT_EQ(BoxTexts().back(), c.box);
        std::vector<std::string> names = fake_.ModelNames(unit_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        view_->DiscardTraining();
    }
}

// The later read-back of a store the unit did not answer asks the unit of
// the save, and the chosen ID goes to that unit, also when another unit is
// selected by then.
TEST_F(TrainerViewTest, TheLaterReadBackAsksTheUnitOfTheSave) {
    const std::uint32_t other = fake_.AddUnit({});
    ASSERT_NE(other, unit_);
    ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(false));
    fake_.AnswerLate("SaveTrainerModel");
    fake_.FailModelStatusAfter(1, 13);
    EXPECT_FALSE(view_->SaveModel(false));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{kUnconfirmedToolText});

    fake_.ClearRefusals();
    fake_.SetModelID(unit_, "tool", 0);
    SelectUnit(1);
    ASSERT_EQ(GetSelectedUnitId(), other);
    fake_.ClearCalls();
    ASSERT_TRUE(ShowMessagesUntilMoreBoxesThan(1));
    EXPECT_EQ(BoxTexts().back(), kReadBackToolText);
    ModelData stored;
    ASSERT_TRUE(fake_.FindModel(unit_, "tool", stored));
    EXPECT_EQ(stored.id, kDialogModelId);
    for (const std::string& call : CallsOf({"GetModelStatus", "GetModelData", "SetModelID"}))
        EXPECT_EQ(call.find("(" + std::to_string(other) + ","), std::string::npos) << call;
    SelectUnit(0);
    view_->DiscardTraining();
}

// A first interrupt with work to lose while the save waits for the unit's
// answer (recorded on the thread that runs the command, as a signal handler
// may run on any thread) opens its question at once, not once the unit has answered: "No"
// keeps the program and the save goes on, "Yes" quits as a second interrupt.
TEST_F(TrainerViewTest, AFirstInterruptFromAnotherThreadDuringTheSaveAsksAtOnce) {
    const std::string question =
        "The unit has not answered yet.\nQuit without waiting for its answer?";
    zavclient::SetUnsavedWorkQuery([] { return std::string("the trained model"); });
    // Each case's interrupt comes long after the one before: a first one.
    static double now = 0.0;
    zavclient::SetInterruptClockForTesting([] { return now; });
    for (const int answer : {0, 1}) {
        SCOPED_TRACE(answer == 0 ? "No" : "Yes");
        now += 100.0;
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(false));
        answers_ = {answer};
        std::atomic<bool> asked{false};
        // What a quit would name meanwhile: a save the unit has not answered.
        std::string unconfirmed;
        onBox_ = [&] {
            if (boxes_.empty() || boxes_.back().text != question) return;
            unconfirmed = view_->UnconfirmedSaveName();
            asked = true;
        };
        // The unit answers only once the question is open (or after 5 s).
        fake_.onSave = [&] {
            zavclient::RecordInterruptRequest();
            const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!asked && std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        };

        EXPECT_TRUE(view_->SaveModel(false));
        fake_.onSave = nullptr;
        onBox_ = nullptr;
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{question, "Model tool saved"}));
        EXPECT_EQ(unconfirmed, "tool");
        EXPECT_EQ(view_->UnconfirmedSaveName(), "");
        EXPECT_EQ(zavclient::IsQuitForced(), answer == 1);
        EXPECT_EQ(zavclient::IsInterruptRequested(), answer == 1);
        zavclient::TakeInterruptRequest();
        view_->DiscardTraining();
    }
    zavclient::SetUnsavedWorkQuery(nullptr);
    zavclient::SetInterruptClockForTesting(nullptr);
}

// A forced quit (SIGTERM, a second interrupt; recorded on the thread that
// runs the command) that comes while the unit makes a step of the overwrite
// lets that step end with the unit's answer,
// sends no further command, and the box says where each model is left.
TEST_F(TrainerViewTest, AForcedQuitFromAnotherThreadInTheOverwriteSaysWhereTheModelsAre) {
    struct Case {
        const char* what;
        std::string forcedAt;  // the rename during which the quit is forced
        std::string box;
        std::vector<std::string> names;
    };
    const std::vector<Case> cases = {
        {"the old model's rename",
         "tool (replaced)",
         "Could not save model under the name tool. The quit came first.\nThe new model is "
         "stored as tool (new).\nThe old model is kept as tool (replaced).",
         {"tool (new)", "tool (replaced)"}},
        {"the new model's rename",
         "tool",
         "Model tool saved\nThe quit came before the old model was removed; it is kept as tool "
         "(replaced).",
         {"tool", "tool (replaced)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_NO_FATAL_FAILURE(ClearModelsThenTrain(true));
        fake_.onRename = [&](const std::string& to) {
            if (to == c.forcedAt) zavclient::RecordTerminationRequest();
        };

        view_->SaveModel(false);
        fake_.onRename = nullptr;
        EXPECT_TRUE(zavclient::IsQuitForced());
        zavclient::TakeInterruptRequest();
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{OverwriteQuestion("tool"), c.box}));
        EXPECT_EQ(fake_.CountCalls("RemoveModel"), 0);
        EXPECT_EQ(fake_.CountCalls("DisconnectAll"), 0);
        std::vector<std::string> names = fake_.ModelNames(unit_);
        std::sort(names.begin(), names.end());
        EXPECT_EQ(names, c.names);
        view_->DiscardTraining();
    }
}

// A unit on which every name next to the wanted one is taken (or a faulty
// one that says so of every name) ends the overwrite with a box instead of
// a search without end; nothing is stored or renamed.
TEST_F(TrainerViewTest, OverwriteWithNoFreeNameEndsWithABox) {
    for (const std::string& name : fake_.ModelNames(unit_)) fake_.RemoveModel(unit_, name);
    std::vector<std::string> taken = {"tool", "tool (new)"};
    for (int n = 2; n <= 101; ++n) taken.push_back("tool (new " + std::to_string(n) + ")");
    for (const std::string& name : taken) {
        ModelData model;
        model.name = name;
        ASSERT_EQ(fake_.AddModel(unit_, model), 0);
    }
    TrainAndChooseToOverwriteTool();

    EXPECT_FALSE(view_->SaveModel(false));
    EXPECT_EQ(BoxTexts(),
              (std::vector<std::string>{
                  OverwriteQuestion("tool"),
                  "Could not save model. The unit has no free name for it next to tool."}));
    EXPECT_TRUE(CallsOf({"SaveTrainerModel", "SetModelData", "RemoveModel"}).empty());
    EXPECT_FALSE(view_->IsModelSaved());
    view_->DiscardTraining();
}

// Without a selected unit there is nothing to save; a unit that is gone
// ends the save saying so.
TEST_F(TrainerViewTest, SaveModelWithoutUnitOrConnection) {
    names_ = {"tool"};
    ResetUnitSelection();
    EXPECT_TRUE(view_->SaveModel(false));
    EXPECT_TRUE(view_->SaveModel(true));
    EXPECT_EQ(dialogs_, 0);

    SelectUnit(0);
    fake_.DropUnit(unit_);  // still selected, no longer connected
    EXPECT_FALSE(view_->SaveModel(false));
    EXPECT_EQ(dialogs_, 1);
    EXPECT_EQ(BoxTexts(),
              std::vector<std::string>{"Could not save model tool. The unit is not connected."});
    EXPECT_EQ(fake_.CountCalls("SaveTrainerModel"), 0);
}

// The trained model lives in the trainer of the server that trained it. Once
// that unit was lost, the unit connected again under the same id is asked
// as any other: the same server (stopped for a while) still holds the model
// and stores it; a server started anew holds none, and the box says so and
// the view shows no model any more. A loss before the training began, or of
// another unit, is no matter.
TEST_F(TrainerViewTest, SaveAfterTheTrainingUnitWasLostSavesOrSaysTheServerIsNew) {
    view_->OnUnitDisconnected(unit_, "ZAV", "127.0.0.1");
    TrainAndChooseToOverwriteTool();
    view_->StopTraining();
    view_->OnUnitDisconnected(unit_ + 1, "other", "10.0.0.2");  // another unit
    EXPECT_TRUE(view_->SaveModel(false));
    EXPECT_EQ(fake_.CountCalls("SaveTrainerModel"), 1);

    // Lost while the training stood stopped; the same server answers again.
    view_->DiscardTraining();
    TrainAndChooseToOverwriteTool();
    view_->StopTraining();
    view_->OnUnitDisconnected(unit_, "ZAV", "127.0.0.1");
    ASSERT_TRUE(fake_.IsConnected(unit_));
    EXPECT_TRUE(view_->SaveModel(false));
    EXPECT_EQ(BoxTexts().back(), "Model tool saved");
    EXPECT_TRUE(view_->IsModelSaved());

    // Lost, and the server that answers was started anew.
    view_->DiscardTraining();
    TrainAndChooseToOverwriteTool();
    view_->StopTraining();
    view_->OnUnitDisconnected(unit_, "ZAV", "127.0.0.1");
    fake_.EmptyTrainer();
    EXPECT_FALSE(view_->SaveModel(false));
    ASSERT_FALSE(boxes_.empty());
    EXPECT_NE(BoxTexts().back().find("was started anew and never trained this one"),
              std::string::npos)
        << BoxTexts().back();
    EXPECT_EQ(BoxTexts().back().find("The unit did not answer"), std::string::npos);
    EXPECT_EQ(view_->ModelPointCount(), 0u);
    EXPECT_TRUE(view_->IsModelSaved());
    EXPECT_EQ(fake_.ModelNames(unit_), std::vector<std::string>{"tool"});
}

// The question before leaving the page: asked only while a trained model is
// unsaved; "No" drops the model, "Yes" goes on to the dialog; a stopped
// training still offers its model, a discarded one does not.
TEST_F(TrainerViewTest, SaveModelAskFirstFollowsTheSavedState) {
    EXPECT_TRUE(view_->IsModelSaved());
    EXPECT_TRUE(view_->SaveModel(true));  // nothing trained
    view_->StartTraining();
    EXPECT_TRUE(view_->SaveModel(true));  // no model points yet
    EXPECT_TRUE(boxes_.empty());

    view_->OnTrainerData(unit_, Record(4));
    answers_ = {0};
    EXPECT_TRUE(view_->SaveModel(true));
    EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Save device model?"});
    EXPECT_EQ(dialogs_, 0);
    boxes_.clear();
    EXPECT_TRUE(view_->SaveModel(true));  // declined once: not asked again
    EXPECT_TRUE(boxes_.empty());

    view_->StartTraining();
    view_->StopTraining();
    answers_ = {1};
    names_ = {"tool"};
    EXPECT_TRUE(view_->SaveModel(true));
    EXPECT_EQ(BoxTexts(), (std::vector<std::string>{"Save device model?", "Model tool saved"}));
    EXPECT_TRUE(view_->IsModelSaved());

    view_->StartTraining();
    view_->DiscardTraining();
    boxes_.clear();
    EXPECT_TRUE(view_->SaveModel(true));
    EXPECT_TRUE(boxes_.empty());
}

// ---- Training and the trainer's messages

TEST_F(TrainerViewTest, StartStopAndDiscardSwitchTheSelectedUnit) {
    view_->StartTraining();
    EXPECT_EQ(cameraCloses_, 1);
    EXPECT_TRUE(view_->IsTraining());
    EXPECT_FALSE(view_->IsModelSaved());
    EXPECT_TRUE(IsRefreshRequested());
    EXPECT_TRUE(fake_.HasCall("SwitchMode(1,1)"));

    ClearRefreshRequest();
    fake_.ClearCalls();
    view_->StopTraining();
    EXPECT_FALSE(view_->IsTraining());
    EXPECT_TRUE(fake_.HasCall("SwitchMode(1,0)"));
    EXPECT_TRUE(IsRefreshRequested());
    EXPECT_FALSE(view_->IsModelSaved());

    // Not training: no switch, but the refresh.
    ClearRefreshRequest();
    fake_.ClearCalls();
    view_->DiscardTraining();
    EXPECT_EQ(fake_.CountCalls("SwitchMode"), 0);
    EXPECT_TRUE(IsRefreshRequested());
    EXPECT_TRUE(view_->IsModelSaved());

    // A mode that cannot be read is not training.
    view_->StartTraining();
    fake_.SetResult("GetMode", 4);
    EXPECT_FALSE(view_->IsTraining());
    fake_.SetResult("GetMode", 0);

    // Without a unit only the camera window closes.
    ResetUnitSelection();
    ClearRefreshRequest();
    fake_.ClearCalls();
    view_->StartTraining();
    view_->StopTraining();
    EXPECT_EQ(cameraCloses_, 3);
    EXPECT_FALSE(view_->IsTraining());
    EXPECT_EQ(fake_.CountCalls("SwitchMode"), 0);
    EXPECT_FALSE(IsRefreshRequested());
}

TEST_F(TrainerViewTest, TrainerStatusSetsItsMessage) {
    const std::string lost =
        "The training method lost correspondence between 3D points\n"
        "of successive frames. If the model has not been completed,\n"
        "please restart the training procedure and make sure\n"
        "object motion is slow and smooth and enough points remain\n"
        "visible.";
    const std::string tooMany =
        "The training procedure was aborted because the maximum\n"
        "number of allowed device points was exceeded.\n"
        "Devices are not allowed to contain more than 100 markers.";
    const struct {
        int status;
        bool unitSelected;
        std::string message;  // empty: none
    } cases[] = {
        {0, true, ""}, {1, true, lost}, {3, true, lost}, {2, true, tooMany},
        {4, true, ""}, {2, false, ""},  {1, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status) +
                     (c.unitSelected ? " with a unit" : " without a unit"));
        SelectUnit(0);
        view_->StartTraining();
        if (!c.unitSelected) ResetUnitSelection();
        boxes_.clear();
        fake_.ClearCalls();
        view_->OnTrainerData(unit_, Record(3, c.status));
        view_->ShowTrainerMessage();
        if (c.message.empty()) {
            EXPECT_TRUE(boxes_.empty());
            EXPECT_EQ(fake_.CountCalls("SwitchMode"), 0);
        } else {
            ASSERT_EQ(boxes_.size(), 1u);
            EXPECT_EQ(boxes_[0].title, "Trainer message");
            EXPECT_EQ(boxes_[0].text, c.message);
            EXPECT_TRUE(fake_.HasCall("SwitchMode(1,0)"));
            EXPECT_FALSE(view_->IsTraining());
        }
        EXPECT_EQ(view_->PendingTrainerMessage(), "");
    }
}

// A failure is shown once and ends the training: records that keep coming
// while the box is open, or that were on their way when the unit switched
// to tracking, bring no second box. A new training reports its own failure.
TEST_F(TrainerViewTest, FailureMessageAppearsOnceAndEndsTheTraining) {
    view_->StartTraining();
    view_->OnTrainerData(unit_, Record(5, 1));
    onBox_ = [this] { view_->OnTrainerData(unit_, Record(5, 1)); };
    view_->ShowTrainerMessage();
    onBox_ = nullptr;
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_FALSE(view_->IsTraining());
    EXPECT_FALSE(view_->IsModelSaved());  // the failed model may still be saved

    view_->OnTrainerData(unit_, Record(5, 1));  // late record
    for (int tick = 0; tick < 3; ++tick) view_->ShowTrainerMessage();
    EXPECT_EQ(boxes_.size(), 1u);
    EXPECT_EQ(fake_.CountCalls("SwitchMode(1,0)"), 1);

    // Starting again asks about the failed training's model first ("No").
    view_->StartTraining();
    ASSERT_EQ(boxes_.size(), 2u);
    EXPECT_EQ(boxes_[1].text, "Save device model?");
    view_->OnTrainerData(unit_, Record(2, 0));
    view_->OnTrainerData(unit_, Record(2, 2));
    view_->ShowTrainerMessage();
    ASSERT_EQ(boxes_.size(), 3u);
    EXPECT_EQ(boxes_[2].text, TrainerView::TrainerStatusMessage(2));
}

// ---- Drawing

// Pixels that differ from the same area of `base`, in the part of the view
// left of the overlay controls and below the text line; returns their
// count and their centre (x, y from the top).
struct Difference {
    int count = 0;
    double x = 0.0, y = 0.0;
};
Difference Differ(const std::vector<unsigned char>& pixels, const std::vector<unsigned char>& base,
                  int top = 20, int bottom = kH, int right = 300) {
    Difference d;
    for (int y = top; y < bottom; ++y) {
        for (int x = 0; x < right; ++x) {
            const std::size_t i = (static_cast<std::size_t>(y) * kW + x) * 3;
            if (pixels[i] == base[i] && pixels[i + 1] == base[i + 1] &&
                pixels[i + 2] == base[i + 2])
                continue;
            ++d.count;
            d.x += x;
            d.y += y;
        }
    }
    if (d.count > 0) {
        d.x /= d.count;
        d.y /= d.count;
    }
    return d;
}

// The model as it grows while training, then after the stop centred on the
// origin, and the point count in the corner. The screenshots are kept in
// the build folder.
TEST_F(TrainerViewTest, GrowingModelIsDrawn) {
    ShowView();
    view_->StartTraining();
    view_->OnTrainerData(unit_, Record(0));
    const std::vector<unsigned char> empty = Draw();

    view_->OnTrainerData(unit_, Record(3));
    const std::vector<unsigned char> three = Draw();
    TrainerData grown = Record(8);
    grown.data_indices[5] = -1;  // one point not seen: a grey cube
    view_->OnTrainerData(unit_, grown);
    const std::vector<unsigned char> eight = Draw();
    EXPECT_TRUE(SavePng("trainer-view-training", kW, kH, eight));

    const Difference d3 = Differ(three, empty);
    const Difference d8 = Differ(eight, empty);
    EXPECT_GT(d3.count, 300);
    EXPECT_GT(d8.count, d3.count * 3 / 2);
    // The count text changes with the model; nothing else in its line.
    EXPECT_GT(Differ(eight, three, 0, 20, 150).count, 0);
    EXPECT_EQ(Differ(eight, three, 0, 20, 300).count, Differ(eight, three, 0, 20, 150).count);

    // The training pose moves the model (the view shows it as the unit
    // sees it); after the stop it is drawn centred on the origin, which is
    // the window's centre.
    TrainerData moved = Record(8);
    moved.transformation_matrix(0, 3) = 0.04f;
    view_->OnTrainerData(unit_, moved);
    const Difference during = Differ(Draw(), empty);
    EXPECT_GT(std::abs(during.x - kW / 2.0) + std::abs(during.y - kH / 2.0), 15.0);
    view_->StopTraining();
    const std::vector<unsigned char> stopped = Draw();
    EXPECT_TRUE(SavePng("trainer-view-stopped", kW, kH, stopped));
    const Difference after = Differ(stopped, empty);
    EXPECT_GT(after.count, 300);
    EXPECT_NEAR(after.x, kW / 2.0, 8.0);
    EXPECT_NEAR(after.y, kH / 2.0, 8.0);

    // A malformed record (edges beyond the points, no indices) and a unit
    // whose mode cannot be read are drawn without reading past the lists.
    TrainerData odd = Record(3);
    odd.model.edges.assign(10, std::vector<float>(12, 1.0f));
    odd.data_indices.clear();
    view_->StartTraining();
    view_->OnTrainerData(unit_, odd);
    Draw();
    fake_.SetResult("GetMode", 4);
    Draw();
    fake_.SetResult("GetMode", 0);

    // Without a unit: the axes only, no count text.
    ResetUnitSelection();
    const std::vector<unsigned char> none = Draw();
    auto blackPixels = [](const std::vector<unsigned char>& rgb) {
        int count = 0;
        for (int y = 0; y < 20; ++y) {
            for (int x = 0; x < 150; ++x) {
                const unsigned char* p = &rgb[(static_cast<std::size_t>(y) * kW + x) * 3];
                count += (p[0] < 80 && p[1] < 80 && p[2] < 80) ? 1 : 0;
            }
        }
        return count;
    };
    EXPECT_GT(blackPixels(empty), 20);
    EXPECT_EQ(blackPixels(none), 0);
}

// Trainer records from another thread (as the pool delivers them) while the
// main thread draws and polls the messages: the copy is shared safely (run
// under ThreadSanitizer) and the redraws arrive through the event loop.
TEST_F(TrainerViewTest, ThreadRecordsWhileTheMainThreadDraws) {
    ShowView();
    view_->StartTraining();
    std::atomic<bool> done{false};
    constexpr int kRecords = 400;
    std::thread pool([&] {
        for (int i = 0; i < kRecords; ++i) {
            // Mostly a growing model; now and then a failure.
            view_->OnTrainerData(unit_, Record(i % 40, (i % 97 == 96) ? 1 : 0));
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        view_->OnTrainerData(unit_, Record(12));
        done.store(true);
    });
    const double deadline = Seconds() + 60.0;
    view_->draws = 0;
    while (!done.load() && Seconds() < deadline) {
        Fl::wait(0.002);
        view_->ShowTrainerMessage();
    }
    pool.join();
    EXPECT_TRUE(done.load());
    const int drawsSoFar = view_->draws;
    EXPECT_GT(drawsSoFar, 0);
    EXPECT_EQ(view_->ModelPointCount(), 12u);
    // The last record's redraw arrives without being asked for here.
    view_->OnTrainerData(unit_, Record(12));
    EXPECT_TRUE(RunUntil([&] { return view_->draws > drawsSoFar; }));
}

}  // namespace
