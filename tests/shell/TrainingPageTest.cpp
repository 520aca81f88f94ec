// The New device model page's training buttons and the Save Model window,
// on the fake tracker interface (run under a virtual X server: xvfb-run).

#include "MainWindowFixture.h"
#include "TestSupport.h"

#include <FL/Fl_Input.H>
#include <FL/Fl_Spinner.H>

#include <unistd.h>
#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <thread>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <vector>

#include "base/ClientSettings.h"
#include "base/ModalWait.h"
#include "connection/UnitMode.h"
#include "shell/MainWindowController.h"
#include "shell/QuitPath.h"

namespace {

using mainwintest::MainWindowFixture;

// The page with a selected unit on the fake; the Save Model window hands out
// "Wand" with ID 7.
class TrainingPageTest : public MainWindowFixture {
protected:
    void SetUp() override {
        MainWindowFixture::SetUp();
        unit = fake.AddUnit({});
        ASSERT_EQ(0, SelectUnit(0));
        TrainerView::SetSaveModelDialog([](std::string& name, int& id) {
            name = "Wand";
            id = 7;
            return true;
        });
        ShowWindow();
        ASSERT_TRUE(ui().ShowPage(ui().trainingPage));
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
        fake.ClearCalls();
    }
    void TearDown() override {
        TrainerView::SetSaveModelDialog({});
        MainWindowFixture::TearDown();
    }

    // The fake's mode switches and model saves, in order.
    std::vector<std::string> TrainerCalls() const {
        std::vector<std::string> calls;
        for (const std::string& call : fake.Calls())
            if (call.rfind("SwitchMode(", 0) == 0 || call.rfind("SaveTrainerModel(", 0) == 0)
                calls.push_back(call);
        return calls;
    }
    std::vector<std::string> BoxMessages() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes) texts.push_back(box.text);
        return texts;
    }
    bool UnitTrains() {
        int mode = -1;
        return fake.GetMode(unit, mode) == 0 && mode == UNIT_MODE_TRAINING;
    }

    std::uint32_t unit = 0;
};

// "Start" puts the selected unit in training mode and "Stop" back to
// tracking; "Save" stores the model at once, without asking first.
TEST_F(TrainingPageTest, TrainingButtonsReachTheView) {
    zavtest::Click(ui().startTrainingButton);
    EXPECT_TRUE(UnitTrains());
    EXPECT_TRUE(ui().GetTrainerView()->IsTraining());
    zavtest::Click(ui().stopTrainingButton);
    EXPECT_FALSE(UnitTrains());
    zavtest::Click(ui().saveModelButton);
    EXPECT_EQ((std::vector<std::string>{"SwitchMode(1,1)", "SwitchMode(1,0)",
                                        "SaveTrainerModel(1,Wand,7)"}),
              TrainerCalls());
    ASSERT_EQ(1u, boxes.size());
    EXPECT_EQ("Model Wand saved", boxes[0].text);
    EXPECT_STREQ("Start the training procedure to create a new input device",
                 ui().startTrainingButton->tooltip());
}

// The trainer hands the view a model of `points` points, as the pool does.
void GiveTrainedModel(TrainerView& view, std::uint32_t unit, std::size_t points) {
    TrainerData data;
    data.model.points.resize(points);
    view.OnTrainerData(unit, data);
}

// The model is saved when the unit says so: while "Model Wand saved" is on
// screen, a quit loses nothing (an interrupt then quits at once).
TEST_F(TrainingPageTest, ModelIsSavedWhileItsSavedBoxIsOpen) {
    zavtest::Click(ui().startTrainingButton);
    GiveTrainedModel(*ui().GetTrainerView(), unit, 4);
    zavtest::Click(ui().stopTrainingButton);
    ASSERT_EQ("the trained model", ui().DescribeUnsavedWork());
    std::string whileSavedBox = "not asked";
    zavclient::SetMessageBoxResponder([&](zavclient::MessageBoxRequest& request) {
        if (request.text == "Model Wand saved") whileSavedBox = ui().DescribeUnsavedWork();
        return 0;
    });
    zavtest::Click(ui().saveModelButton);
    EXPECT_EQ("", whileSavedBox);
    EXPECT_TRUE(ui().GetTrainerView()->IsModelSaved());
}

// A training under way is still work a quit names when its unit has left
// the pool (its server silent past the bound: it may train on), until the
// view ends the training or a unit connects and says its mode.
TEST_F(TrainingPageTest, ATrainingWhoseUnitLeftThePoolIsStillNamedUnderWay) {
    zavtest::Click(ui().startTrainingButton);
    ASSERT_EQ("the training under way", ui().DescribeUnsavedWork());
    fake.DropUnit(unit);
    EXPECT_EQ("the training under way", ui().DescribeUnsavedWork());
    ui().GetTrainerView()->OnUnitConnected(unit + 1);
    EXPECT_EQ("", ui().DescribeUnsavedWork());
}

// "Start" over a trained model that waits to be saved asks as leaving the
// page does: "No" drops it and starts; "Yes" saves it first; a save that
// is cancelled keeps the model and starts nothing. Over a saved model, or
// while the unit trains, it asks nothing.
TEST_F(TrainingPageTest, StartOverAnUnsavedModelAsksFirst) {
    struct Case {
        const char* what;
        std::deque<int> answers;
        bool dialogSaves;
        std::vector<std::string> boxes;
        bool starts;
        int saves;
    };
    const Case cases[] = {
        {"declined", {0}, true, {"Save device model?"}, true, 0},
        {"saved", {1, 0}, true, {"Save device model?", "Model Wand saved"}, true, 1},
        {"save cancelled", {1}, false, {"Save device model?"}, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.RemoveModel(unit, "Wand");
        zavtest::Click(ui().startTrainingButton);
        GiveTrainedModel(*ui().GetTrainerView(), unit, 15);
        zavtest::Click(ui().stopTrainingButton);
        TrainerView::SetSaveModelDialog([&c](std::string& name, int& id) {
            name = "Wand";
            id = 7;
            return c.dialogSaves;
        });
        fake.ClearCalls();
        boxes.clear();
        answers = c.answers;
        zavtest::Click(ui().startTrainingButton);
        EXPECT_EQ(c.boxes, BoxMessages());
        EXPECT_EQ(c.starts, UnitTrains());
        EXPECT_EQ(c.saves, fake.CountCalls("SaveTrainerModel("));
        // Already training, or nothing left to save: no question.
        boxes.clear();
        zavtest::Click(ui().startTrainingButton);
        if (c.starts) {
            EXPECT_TRUE(boxes.empty());
        }
        zavtest::Click(ui().stopTrainingButton);
        ui().GetTrainerView()->DiscardTraining();
    }
}

// A trainer failure that arrives on the pool's thread is shown by the next
// idle tick, once, and ends the training.
TEST_F(TrainingPageTest, IdleTickShowsATrainerFailureFromThePoolThreadOnce) {
    zavtest::Click(ui().startTrainingButton);
    ASSERT_TRUE(UnitTrains());
    TrainerData failed;
    failed.state = 2;  // more than 100 points
    std::thread pool([&] { ui().GetTrainerView()->OnTrainerData(unit, failed); });
    pool.join();
    for (int tick = 0; tick < 3; ++tick) OnIdle(window.get());

    std::vector<std::string> texts;
    for (const zavclient::MessageBoxRequest& box : boxes)
        if (box.title == "Trainer message") texts.push_back(box.text);
    EXPECT_EQ(std::vector<std::string>{TrainerView::TrainerStatusMessage(2)}, texts);
    EXPECT_FALSE(UnitTrains());
    EXPECT_EQ(1, fake.CountCalls("SwitchMode(1,0)"));
}

// ---- Interrupts with unsaved work

// The title of the box open 1 s after the first SIGINT, just before the
// second one.
std::string g_boxBeforeSecondInterrupt;

void InterruptTwice() {
    Fl::add_timeout(0.3, [](void*) { std::raise(SIGINT); });
    Fl::add_timeout(1.3, [](void*) {
        Fl_Window* box = Fl::modal();
        g_boxBeforeSecondInterrupt = box != nullptr && box->label() != nullptr ? box->label() : "";
        std::raise(SIGINT);
    });
}

// Training runs, or a trained model waits for its save, on the training
// page of the client's main window, and a real box asks the user. The
// first SIGINT leaves the box to the user and says so on standard error;
// the second ends the client through its quit path without saving, naming
// what it did not save. The unit is left tracking, as "abort" leaves it.
class TrainingInterruptTest : public TrainingPageTest {
protected:
    // Runs `openBox` in a child process with the quit path's signal
    // handling and its settings in a temporary HOME; checks the outcome
    // there.
    void InChild(const std::function<void()>& openBox, const std::string& notSaved, int saves = 0) {
        std::string pattern = "/tmp/zavtraining." + zavtest::RunTag() + "XXXXXX";
        const std::string home = mkdtemp(pattern.data());
        setenv("HOME", home.c_str(), 1);
        zavclient::ClientSettings::Instance().Load();
        // The client's lines; a failed check still reaches standard error.
        std::ostringstream errors;
        std::cerr.rdbuf(errors.rdbuf());
        zavclient::SetMessageBoxResponder(nullptr);
        zavclient::SetUnsavedWorkQuery([] { return ui().DescribeUnsavedWork(); });
        SetMainWindow(window.get());
        // A client past its start-up: the quit saves the live settings.
        NoteWindowSettingsApplied();
        NoteOutputSettingsApplied();
        std::signal(SIGINT, OnInterruptSignal);
        Fl::add_idle(OnIdle, window.get());
        alarm(60);
        InterruptTwice();
        openBox();
        CHILD_CHECK(zavtest::RunUntil([] { return !IsRunning(); }, 20.0));
        const std::string text = errors.str();
        std::fprintf(stderr, "%s", text.c_str());
        CHILD_CHECK(g_boxBeforeSecondInterrupt == "Training" ||
                    g_boxBeforeSecondInterrupt == "Model saving");
        CHILD_CHECK(text.find("Not saved yet: " + notSaved +
                              ". Answer the client's question, or press Ctrl-C again to quit "
                              "without saving.") != std::string::npos);
        CHILD_CHECK(text.find("Quitting without saving; not saved: " + notSaved + ".") !=
                    std::string::npos);
        CHILD_CHECK(!UnitTrains());
        CHILD_CHECK(fake.CountCalls("SaveTrainerModel(") == saves);
        // The quit path saved the settings.
        CHILD_CHECK(std::filesystem::exists(home + "/.zavkesa/zavclient.ini"));
        std::filesystem::remove_all(home);
        std::_Exit(0);
    }
};

TEST_F(TrainingInterruptTest, FirstInterruptLeavesTheQuestionAndTheSecondQuitsWithoutSaving) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The quit path's "abort training?" question.
    EXPECT_EXIT(InChild([] { zavtest::Click(ui().startTrainingButton); }, "the training under way"),
                testing::ExitedWithCode(0), "")
        << "training under way";
    // "Save device model?" of a page switch.
    EXPECT_EXIT(InChild(
                    [this] {
                        zavtest::Click(ui().startTrainingButton);
                        TrainerData data;
                        data.model.points.resize(4);
                        ui().GetTrainerView()->OnTrainerData(unit, data);
                        zavtest::Click(ui().stopTrainingButton);
                        ui().ShowPage(ui().trackingPage);
                    },
                    "the trained model"),
                testing::ExitedWithCode(0), "")
        << "save question open";
    // A model saved while the training goes on: the training under way is
    // still work to lose, and the quit path asks whether to abort it.
    EXPECT_EXIT(
        InChild(
            [this] {
                zavtest::Click(ui().startTrainingButton);
                TrainerData data;
                data.model.points.resize(4);
                ui().GetTrainerView()->OnTrainerData(unit, data);
                // The "saved" confirmation answered by the user.
                zavclient::SetMessageBoxResponder([](zavclient::MessageBoxRequest&) { return 1; });
                ui().saveModelButton->do_callback();
                zavclient::SetMessageBoxResponder(nullptr);
                CHILD_CHECK(ui().GetTrainerView()->IsModelSaved());
            },
            "the training under way", 1),
        testing::ExitedWithCode(0), "")
        << "training on after a save";
}

// ---- Save Model window

class SaveModelWindowTest : public zavtest::GuiTest {
protected:
    void TearDown() override {
        Fl::wait(0);
        ClientUI::Instance().saveModelAccepted = false;
    }
    static ClientUI& ui() { return ClientUI::Instance(); }

    // Runs the window; `answer` drives it once it is shown.
    bool Run(const std::function<void(Fl_Window*)>& answer) {
        auto pending = zavtest::WhenShown(zavtest::WindowTitled("Save Model"), answer);
        const bool accepted = ui().RunSaveModelDialog(name, id);
        EXPECT_TRUE(pending->done());
        return accepted;
    }

    std::string name = "untouched";
    int id = -7;
};

// The window starts empty with ID 1; "Save" (by click or Enter) hands out
// the name as typed, also an empty one; "Cancel" and the close button give
// false and leave the outputs alone.
TEST_F(SaveModelWindowTest, AnswersByButton) {
    struct Case {
        const char* what;
        const char* typed;
        int spinner;  // 0: left at its start value
        std::function<void(Fl_Window*)> close;
        bool accepted;
        std::string name;
        int id;
    };
    const auto click = [](const char* label) {
        return [label](Fl_Window* window) { zavtest::Click(zavtest::FindButton(window, label)); };
    };
    const Case cases[] = {
        {"save", "Wand", 7, click("Save"), true, "Wand", 7},
        {"save empty", "", 0, click("Save"), true, "", 1},
        {"enter", "Tool", 0, [](Fl_Window* w) { zavtest::SendKey(w, FL_Enter); }, true, "Tool", 1},
        {"cancel", "Wand", 7, click("Cancel"), false, "untouched", -7},
        {"close", "Wand", 7, [](Fl_Window* w) { zavtest::CloseWindow(w); }, false, "untouched", -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        name = "untouched";
        id = -7;
        const bool accepted = Run([&c](Fl_Window* window) {
            ClientUI& u = ClientUI::Instance();
            EXPECT_EQ(window, u.saveModelWindow);
            EXPECT_STREQ("", u.deviceNameInput->value());
            EXPECT_EQ(1, u.deviceIdSpinner->value());
            EXPECT_EQ(350, window->w());
            EXPECT_EQ(165, window->h());
            EXPECT_TRUE(window->modal());
            u.deviceNameInput->value(c.typed);
            if (c.spinner != 0) u.deviceIdSpinner->value(c.spinner);
            if (std::string(c.what) == "save") {
                EXPECT_FALSE(zavtest::SaveScreenshot(window, "save_model_window").empty());
            }
            c.close(window);
        });
        EXPECT_EQ(c.accepted, accepted);
        EXPECT_EQ(c.name, name);
        EXPECT_EQ(c.id, id);
        EXPECT_EQ(nullptr, ui().saveModelWindow);
        EXPECT_EQ(0, ui().saveModelNesting);
    }
}

// The ID typed into the window is decimal, as in the other integer fields:
// "010" is ten, and "0x10", no decimal number, leaves the ID at 1.
TEST_F(SaveModelWindowTest, TypedIdIsDecimal) {
    const std::pair<const char*, int> cases[] = {{"010", 10}, {"08", 8}, {"0x10", 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        const bool accepted = Run([&c](Fl_Window* window) {
            ClientUI& u = ClientUI::Instance();
            u.deviceNameInput->value("Wand");
            auto* input = static_cast<Fl_Input*>(u.deviceIdSpinner->child(0));
            input->take_focus();
            input->replace(0, input->size(), "");
            zavtest::TypeText(window, c.first);
            zavtest::SendKey(window, FL_Tab);
            zavtest::Click(zavtest::FindButton(window, "Save"));
        });
        EXPECT_TRUE(accepted);
        EXPECT_EQ(c.second, id);
    }
}

// A run started while one waits returns at once with the open window's
// answer so far and opens no second window.
TEST_F(SaveModelWindowTest, NestedRunReturnsAtOnce) {
    bool nestedAnswer = true;
    int nestingSeen = -1;
    std::string nestedName = "none";
    const bool accepted = Run([&](Fl_Window* window) {
        int nestedId = 0;
        nestedAnswer = ui().RunSaveModelDialog(nestedName, nestedId);
        nestingSeen = ui().saveModelNesting;
        EXPECT_EQ(window, ui().saveModelWindow);
        ui().deviceNameInput->value("Outer");
        zavtest::Click(zavtest::FindButton(window, "Save"));
    });
    EXPECT_FALSE(nestedAnswer);
    EXPECT_EQ("none", nestedName);
    EXPECT_EQ(1, nestingSeen);
    EXPECT_TRUE(accepted);
    EXPECT_EQ("Outer", name);
    EXPECT_EQ(0, ui().saveModelNesting);
}

}  // namespace
