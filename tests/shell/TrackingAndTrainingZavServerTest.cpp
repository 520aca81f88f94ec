// The Tracking options and New device model pages end to end: this process
// is the client, with the real main window, its controller's idle tick and
// its own tracker pool, against zav-server on the simulated camera (run
// under a virtual X server: xvfb-run). The camera sees one moving target
// that no stored model describes; the New device model page trains it,
// saves it through the Save Model window, and the Tracking options page
// lists it and tracks it once its tracking is switched on. The page's
// camera and filter controls act on the unit and the client's settings.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <typeinfo>
#include <vector>

#include <gtest/gtest-spi.h>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/ClientSettings.h"
#include "base/DeviceView.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "connection/UnitMode.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockTestKeys.h"
#include "outputs/ExternalInterface.h"
#include "outputs/TrackerSharedMemory.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/IDoroClientListener.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "protocol/ModelData.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/MainWindowViews.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "simcam/SimCameraUnit.h"
#include "tracking/DeviceModel.h"
#include "tracking/DeviceModelDB.h"

// Last: these pull in Xlib, whose macros (Success) clash with Eigen's names.
#include <FL/Fl_Button.H>
#include <FL/Fl_Help_View.H>

namespace {

// The target that no stored model describes, which the New device model
// page trains.
using trainedtarget::kTrainedTarget;

constexpr const char* kTrainedName = "Trained wand";
constexpr int kTrainedId = 5;

// A stored model of another constellation, not in sight, tracked, ID 3.
ModelData PointerModel() {
    ModelData model;
    model.name = "Pointer";
    model.id = 3;
    model.status = 1;
    model.points = simunit::Constellation(9, 5);
    const std::size_t n = model.points.size();
    model.edges.assign(n, std::vector<float>(n, 0.0f));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j)
            model.edges[i][j] = (model.points[i] - model.points[j]).Length();
    return model;
}

// The names of the targets in the frames the pool delivers.
class PoseNames : public IDoroClientListener {
public:
    void OnTrackerData(std::uint32_t, const TrackerData& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const DevicePose& pose : data.target_poses) m_names.insert(pose.name);
    }
    bool Seen(const std::string& name) {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_names.count(name) != 0;
    }

private:
    std::mutex m_mutex;
    std::set<std::string> m_names;
};

// The smallest trained model in the trainer frames the pool has delivered
// since Watch: a drop that comes and goes between two looks of the test
// is still seen.
class TrainerModelSizes : public IDoroClientListener {
public:
    void OnTrainerData(std::uint32_t, const TrainerData& data) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_smallest = std::min(m_smallest, data.model.points.size());
    }
    void Watch() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_smallest = std::numeric_limits<std::size_t>::max();
    }
    std::size_t Smallest() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_smallest;
    }

private:
    std::mutex m_mutex;
    std::size_t m_smallest = std::numeric_limits<std::size_t>::max();
};

struct StoredModel {
    bool found = false;
    int status = -1;
    int id = -1;
    std::string uuid;
};

StoredModel ReadStoredModel(ZAVInterface& zav, std::uint32_t unit, const std::string& name) {
    StoredModel model;
    ExtendedModelList list;
    if (zav.GetExtendedModelList(unit, list) != 0) return model;
    for (std::size_t k = 0; k < list.names.size(); ++k) {
        if (list.names[k] != name) continue;
        model.found = true;
        model.status = list.statuses.at(k);
        model.id = list.ids.at(k);
        model.uuid = list.uuids.at(k);
    }
    return model;
}

std::vector<std::string> StoredNames(ZAVInterface& zav, std::uint32_t unit) {
    ModelList list;
    if (zav.GetModelList(unit, list) != 0) return {};
    return list.names;
}

// Turns the mouse wheel over the view until its eye is `distance` metres
// from the orbit centre, as a user zooms in on a small model.
void ZoomTo(zavclient::WorkspaceView* view, float distance) {
    Fl::e_x = view->w() / 2;
    Fl::e_y = view->h() / 2;
    Fl::e_dx = 0;
    Fl::e_dy = 1;
    for (int step = 0; step < 1000 && view->Distance() > distance; ++step)
        view->handle(FL_MOUSEWHEEL);
    Fl::e_dy = 0;
}

DeviceViewItem* FindRow(DeviceView* table, const std::string& name) {
    for (DeviceViewItem* item : table->Items())
        if (item->GetName() == name) return item;
    return nullptr;
}

// The main window as the client program sets it up: the views listen to the
// pool, the page bar's handler and the trainer view's Save Model window are
// the shell's own, and the controller's idle tick runs.
class TrackingAndTrainingZavServerTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        // Redraw requests from the pool's thread reach the main thread
        // through Fl::awake, as in the client.
        ASSERT_TRUE(zavtest::OpenDisplayForGL());
        ResetUnitSelection();
        ClearRefreshRequest();
        ResetControllerState();
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            boxes.push_back(request.title + ": " + request.text);
            return 0;
        });
        SetZAVInterfaceForTesting(&pool);
        // Settings of the temporary HOME: none yet.
        zavclient::ClientSettings::Instance().Load();
    }
    void TearDown() override {
        if (window) {
            Fl::remove_idle(OnIdle, window.get());
            pool.RemoveListener(ui().GetTrackerView());
            pool.RemoveListener(ui().GetTrainerView());
            // The volume lists are process-wide and belong to this window's
            // GL context: freed in it, so that no later view replays them.
            TrackerView* tracker = ui().GetTrackerView();
            if (tracker->shown()) {
                tracker->make_current();
                ClearTrackerViewUnitCache();
            }
            window->hide();
            Fl::wait(0);
            window.reset();
            ui().ForgetMainWindow();
        }
        pool.RemoveListener(&poses);
        pool.RemoveListener(&trainerSizes);
        pool.DisconnectAll();
        zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(nullptr);
        TrainerView::SetSaveModelDialog({});
        SetZAVInterfaceForTesting(nullptr);
        zavclient::SetMessageBoxResponder(nullptr);
        ResetUnitSelection();
        ClearRefreshRequest();
        ResetControllerState();
    }

    static ClientUI& ui() { return ClientUI::Instance(); }

    void ConnectAndShowMainWindow() {
        ASSERT_TRUE(zavtest::ServerReady(names, *server));
        ASSERT_TRUE(ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, true))
            << server->Output();
        if (!pool.IsStarted()) pool.Start();
        unit = pool.GetUnitIds().at(0);
        // Stored through the unit, as the model editor's import does: the
        // process-wide model database of this test process stays untouched.
        ASSERT_EQ(0, pool.AddModel(unit, PointerModel()));

        window.reset(ui().BuildMainWindow());
        window->label("ZAV (training end to end)");
        zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(OnViewTabSelected);
        TrainerView::SetSaveModelDialog(
            [](std::string& name, int& id) { return ui().RunSaveModelDialog(name, id); });
        pool.AddListener(ui().GetTrackerView());
        pool.AddListener(ui().GetTrainerView());
        pool.AddListener(&poses);
        pool.AddListener(&trainerSizes);
        window->show();
        Fl::add_idle(OnIdle, window.get());
        RefreshMainWindow();
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
    }

    bool UnitTrains() {
        int mode = -1;
        return pool.GetMode(unit, mode) == 0 && mode == UNIT_MODE_TRAINING;
    }

    // Waits until the trainer's model holds every marker of the target.
    ::testing::AssertionResult ModelComplete() {
        TrainerView* view = ui().GetTrainerView();
        if (zavtest::RunUntil([&] { return view->ModelPointCount() >= kTrainedTarget.size(); },
                              90.0))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << view->ModelPointCount() << " model points\n"
                                             << server->Output();
    }

    // "Save", and the Save Model window answered with the name and ID.
    void SaveThroughWindow(const std::string& name, int id) {
        auto answer =
            zavtest::WhenShown(zavtest::WindowTitled("Save Model"), [name, id](Fl_Window* w) {
                ui().deviceNameInput->value(name.c_str());
                ui().deviceIdSpinner->value(id);
                zavtest::Click(zavtest::FindButton(w, "Save"));
            });
        zavtest::Click(ui().saveModelButton);
        EXPECT_TRUE(answer->done());
    }

    // The server's folder is ready before the server starts.
    struct Home : zavtest::ZavServerHome {
        // The shutter range as a real camera reports it, so that the
        // Tracking options page shows plausible microseconds.
        Home() { zavtest::WriteTrainingScene(*this, zavtest::TrainingShutter::kRealCameraRange); }
    };

    zavtest::ShmNames names;
    Home home;
    // The client reads the calibration copies the server leaves in its
    // application-data folder, which follows HOME as in the client program.
    zavtest::ScopedEnv homeEnv{"HOME", home.home()};
    // Optional: a test may kill it and start another on the same folder.
    std::optional<zavtest::ZavServerProcess> server{std::in_place, home, names.suffix()};
    DoroPool pool{std::make_shared<DoroSuffixUnitFactory>(names.suffix())};
    PoseNames poses;
    TrainerModelSizes trainerSizes;
    std::unique_ptr<Fl_Double_Window> window;
    std::uint32_t unit = 0;
    std::vector<std::string> boxes;
};

TEST_F(TrackingAndTrainingZavServerTest, UnknownTargetIsTrainedSavedListedAndTracked) {
    ConnectAndShowMainWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ui().ShowPage(ui().trainingPage));
    TrainerView* view = ui().GetTrainerView();
    ASSERT_EQ(0u, view->ModelPointCount());
    ZoomTo(view, 0.4f);

    // "Start": the unit trains, and the view's model grows from nothing to
    // the target's six markers as the trainer follows them.
    zavtest::Click(ui().startTrainingButton);
    EXPECT_TRUE(UnitTrains());
    std::vector<std::size_t> counts{0};
    bool screenshot = false;
    const bool grown = zavtest::RunUntil(
        [&] {
            const std::size_t count = view->ModelPointCount();
            if (count != counts.back()) counts.push_back(count);
            if (count > 0 && !screenshot) {
                screenshot = true;
                zavtest::DrawNow(window.get());
                EXPECT_FALSE(
                    zavtest::SaveScreenshot(window.get(), "training-page-growing-model").empty());
            }
            return count >= kTrainedTarget.size();
        },
        90.0);
    ASSERT_TRUE(grown) << "counts seen: " << testing::PrintToString(counts) << "\n"
                       << server->Output();
    for (std::size_t k = 1; k < counts.size(); ++k) EXPECT_GT(counts[k], counts[k - 1]);
    EXPECT_EQ(kTrainedTarget.size(), counts.back());
    // A few more frames: the model is complete, the training goes on
    // without a failure.
    zavtest::RunUntil([] { return false; }, 1.0);
    EXPECT_TRUE(UnitTrains());
    EXPECT_EQ(kTrainedTarget.size(), view->ModelPointCount());
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "training-page-complete-model").empty());

    // "Stop": back to tracking, the model stays in the view.
    zavtest::Click(ui().stopTrainingButton);
    EXPECT_FALSE(UnitTrains());
    EXPECT_FALSE(view->IsModelSaved());
    EXPECT_EQ(kTrainedTarget.size(), view->ModelPointCount());

    // "Save" through the Save Model window: the name is stored without the
    // spaces and tab around it, under the chosen ID.
    auto answer = zavtest::WhenShown(zavtest::WindowTitled("Save Model"), [](Fl_Window* w) {
        ui().deviceNameInput->value("  Trained wand\t");
        ui().deviceIdSpinner->value(kTrainedId);
        zavtest::Click(zavtest::FindButton(w, "Save"));
    });
    zavtest::Click(ui().saveModelButton);
    EXPECT_TRUE(answer->done());
    answer.reset();  // it holds the Save Model window, which is gone now
    EXPECT_TRUE(view->IsModelSaved());
    const StoredModel stored = ReadStoredModel(pool, unit, kTrainedName);
    ASSERT_TRUE(stored.found);
    EXPECT_EQ(kTrainedId, stored.id);
    EXPECT_EQ(0, stored.status);

    // The Tracking options page lists the new model beside the stored one;
    // switching its tracking on has the unit track it.
    ASSERT_TRUE(ui().ShowPage(ui().trackingPage));
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    ASSERT_NE(nullptr, FindRow(ui().trackedDeviceList, "Pointer"));
    DeviceViewItem* row = FindRow(ui().trackedDeviceList, kTrainedName);
    ASSERT_NE(nullptr, row);
    EXPECT_EQ(0, row->StatusButton()->value());
    EXPECT_EQ(kTrainedId, row->IdInput()->value());
    zavtest::Click(row->StatusButton());
    EXPECT_EQ(1, ReadStoredModel(pool, unit, kTrainedName).status);
    ui().showTargetNamesCheck->value(1);
    ui().showTargetNamesCheck->do_callback();
    EXPECT_TRUE(zavtest::RunUntil([&] { return poses.Seen(kTrainedName); }, 60.0))
        << server->Output();
    EXPECT_FALSE(poses.Seen("Pointer"));
    zavtest::RunUntil([] { return false; }, 0.5);
    ASSERT_TRUE(zavtest::DrawNow(window.get()));
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "tracking-options-trained-model").empty());

    // No trainer failure, one box: the save's confirmation.
    EXPECT_EQ(std::vector<std::string>{"Model saving: Model Trained wand saved"}, boxes);
}

// "Save" while the training runs, first under a new name and then, once the
// unit has trained the target again, over that name: every model change
// restarts the unit's processing, which in training mode begins a new empty
// model, yet each save stores the model trained so far, and the overwrite
// leaves the new model alone under the name.
TEST_F(TrackingAndTrainingZavServerTest, SavingOverAModelWhileTrainingKeepsTheTrainedModel) {
    ConnectAndShowMainWindow();
    ASSERT_FALSE(HasFatalFailure());
    // "Yes" to the overwrite question.
    zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.title + ": " + request.text);
        return request.text.find("overwrite") != std::string::npos ? 1 : 0;
    });
    ASSERT_TRUE(ui().ShowPage(ui().trainingPage));
    TrainerView* view = ui().GetTrainerView();
    zavtest::Click(ui().startTrainingButton);
    ASSERT_TRUE(UnitTrains());
    ASSERT_TRUE(ModelComplete());

    // Watched from before the save: the unit may have learnt the target
    // again by the time the save's window and checks are done.
    trainerSizes.Watch();
    SaveThroughWindow(kTrainedName, kTrainedId);
    const StoredModel first = ReadStoredModel(pool, unit, kTrainedName);
    ASSERT_TRUE(first.found) << testing::PrintToString(boxes);
    EXPECT_TRUE(UnitTrains());

    // The save restarted the unit's trainer: it learns the target anew.
    ASSERT_TRUE(
        zavtest::RunUntil([&] { return trainerSizes.Smallest() < kTrainedTarget.size(); }, 30.0));
    ASSERT_TRUE(ModelComplete());
    SaveThroughWindow(kTrainedName, kTrainedId + 1);

    const StoredModel second = ReadStoredModel(pool, unit, kTrainedName);
    ASSERT_TRUE(second.found);
    EXPECT_NE(first.uuid, second.uuid);
    EXPECT_EQ(kTrainedId + 1, second.id);
    ModelData stored;
    ASSERT_EQ(0, pool.GetModelData(unit, kTrainedName, stored));
    EXPECT_EQ(kTrainedTarget.size(), stored.points.size());
    EXPECT_EQ((std::vector<std::string>{"Pointer", kTrainedName}), StoredNames(pool, unit));
    EXPECT_TRUE(view->IsModelSaved());
    EXPECT_TRUE(UnitTrains());
    const std::string saved = std::string("Model saving: Model ") + kTrainedName + " saved";
    EXPECT_EQ(
        (std::vector<std::string>{saved,
                                  std::string("Model saving: Device model named ") + kTrainedName +
                                      " already exists.\nWould you like to overwrite "
                                      "this model?",
                                  saved}),
        boxes);
}

// The camera and filter controls of the Tracking options page, driven as
// the user does, reach the running unit and the client's settings.
TEST_F(TrackingAndTrainingZavServerTest, TrackingOptionsActOnTheUnitAndTheSettings) {
    ConnectAndShowMainWindow();
    ASSERT_FALSE(HasFatalFailure());
    ClientUI& u = ui();
    const zavclient::ClientSettings& settings = zavclient::ClientSettings::Instance();

    // 20 typed into the shutter field and Enter: 20 us, sent in seconds.
    u.shutterInput->input.take_focus();
    u.shutterInput->input.value("");
    zavtest::TypeText(window.get(), "20");
    zavtest::SendKey(window.get(), FL_Enter);
    float shutter = 0.0f;
    ASSERT_EQ(0, pool.GetShutter(unit, shutter));
    EXPECT_FLOAT_EQ(20e-6f, shutter);
    // The refresh it asked for shows the unit's value again.
    EXPECT_TRUE(zavtest::RunUntil([&] { return u.shutterInput->value() == 20.0; }, 5.0));

    // A press and release on the slider sends the slider's value.
    Fl_Slider* slider = u.shutterSlider;
    const int sliderY = slider->y() + slider->h() / 2;
    zavtest::PressAndRelease(window.get(), slider->x() + slider->w() * 3 / 4, sliderY,
                             slider->x() + slider->w() * 3 / 4, sliderY);
    ASSERT_EQ(0, pool.GetShutter(unit, shutter));
    EXPECT_GT(slider->value(), 20e-6);
    EXPECT_FLOAT_EQ(static_cast<float>(slider->value()), shutter);

    // The filter sliders send on every change, to the unit and the settings.
    struct FilterCase {
        const char* what;
        Fl_Value_Slider* slider;
        std::function<int(double&)> unitValue;
        std::function<bool(float&)> setting;
    };
    const FilterCase filters[] = {
        {"position", u.positionFilterSlider,
         [&](double& v) { return pool.GetPositionFilter(unit, v); },
         [&](float& v) {
             return settings.GetPositionFilter(zavclient::ClientSettings::kFilterSettings, v);
         }},
        {"orientation", u.orientationFilterSlider,
         [&](double& v) { return pool.GetOrientationFilter(unit, v); },
         [&](float& v) {
             return settings.GetOrientationFilter(zavclient::ClientSettings::kFilterSettings, v);
         }},
    };
    for (const FilterCase& c : filters) {
        SCOPED_TRACE(c.what);
        const double before = c.slider->value();
        const int x = c.slider->x() + c.slider->w() - 20;
        const int y = c.slider->y() + c.slider->h() / 2;
        zavtest::PressAndRelease(window.get(), x, y, x - 30, y);
        const double chosen = c.slider->value();
        EXPECT_NE(before, chosen);
        double onUnit = -1.0;
        ASSERT_EQ(0, c.unitValue(onUnit));
        EXPECT_NEAR(chosen, onUnit, 1e-6);
        float stored = -1.0f;
        ASSERT_TRUE(c.setting(stored));
        EXPECT_FLOAT_EQ(static_cast<float>(chosen), stored);
    }

    // Tremor reduction on.
    ASSERT_EQ(0, u.tremorReductionCheck->value());
    zavtest::Click(u.tremorReductionCheck);
    bool prism = false;
    ASSERT_EQ(0, pool.GetPrismFilterEnabled(prism));
    EXPECT_TRUE(prism);
    bool tremor = false;
    ASSERT_TRUE(settings.GetTremorReduction(zavclient::ClientSettings::kFilterSettings, tremor));
    EXPECT_TRUE(tremor);

    // The simulated unit triggers itself, which the idle tick reads from the
    // unit's status polls (the About page's "Triggering:"). It offers 60 and
    // 250 Hz: the choice is shown, usable and on the current rate; picking
    // an entry sets the unit's rate.
    std::string triggering;
    EXPECT_TRUE(zavtest::RunUntil(
        [&] {
            const char* text = u.triggeringText->label();
            triggering = text != nullptr ? text : "";
            return !triggering.empty();
        },
        10.0));
    // A few status polls, then the refresh that sets the choice's state.
    zavtest::RunUntil([] { return false; }, 2.5);
    triggering = u.triggeringText->label() != nullptr ? u.triggeringText->label() : "";
    EXPECT_EQ(0u, triggering.rfind("internal", 0)) << triggering;
    RefreshMainWindow();
    Fl_Choice* rates = u.framerateChoice;
    ASSERT_TRUE(rates->visible());
    EXPECT_TRUE(rates->active());
    ASSERT_NE(nullptr, rates->text());
    EXPECT_STREQ("60", rates->text());
    for (const char* rate : {"250", "60"}) {
        SCOPED_TRACE(rate);
        const int index = rates->find_index(rate);
        ASSERT_GE(index, 0);
        rates->value(index);
        rates->do_callback();
        double onUnit = 0.0;
        ASSERT_EQ(0, pool.GetFramerate(unit, onUnit));
        EXPECT_DOUBLE_EQ(std::stod(rate), onUnit);
    }
    EXPECT_EQ(std::vector<std::string>{}, boxes);
}

// A camera setting the unit takes but cannot save (a folder stands where
// server.cfg is renamed to, which stops root too): the unit answers with its
// reason, and the page shows that reason in a box; the setting is in force.
TEST_F(TrackingAndTrainingZavServerTest, ASettingTheUnitCouldNotSaveIsToldWithItsReason) {
    ConnectAndShowMainWindow();
    ASSERT_FALSE(HasFatalFailure());
    ClientUI& u = ui();
    const std::string settingsFile = home.folder() + "/server.cfg";
    std::filesystem::remove(settingsFile);
    std::filesystem::create_directories(settingsFile + "/in-the-way");
    const std::string said = "The setting is in force, but the tracker settings could not be saved";
    struct Case {
        const char* change;
        std::function<void()> make;
        std::function<bool()> inForce;
    };
    const Case cases[] = {
        {"the shutter change",
         [&] {
             u.shutterInput->input.take_focus();
             u.shutterInput->input.value("");
             zavtest::TypeText(window.get(), "30");
             zavtest::SendKey(window.get(), FL_Enter);
         },
         [&] {
             float shutter = 0.0f;
             return pool.GetShutter(unit, shutter) == 0 && std::fabs(shutter - 30e-6f) < 1e-9f;
         }},
        {"the frame rate change",
         [&] {
             RefreshMainWindow();
             Fl_Choice* rates = u.framerateChoice;
             rates->value(rates->find_index("250"));
             rates->do_callback();
         },
         [&] {
             double rate = 0.0;
             return pool.GetFramerate(unit, rate) == 0 && rate == 250.0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        boxes.clear();
        c.make();
        ASSERT_EQ(boxes.size(), 1u) << server->Output();
        EXPECT_EQ(
            boxes[0].rfind(
                std::string("Tracking options: The unit answered ") + c.change + ":\n" + said, 0),
            0u)
            << boxes[0];
        EXPECT_NE(boxes[0].find("Is a directory"), std::string::npos) << boxes[0];
        EXPECT_TRUE(c.inForce());
    }
    std::filesystem::remove_all(settingsFile);
}

// ---- A model saved while the server is killed and restarted

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The Save click after the kill, cycled through the rounds: right at the
// kill, so that the failure box opens from the Save callback while the unit
// dies, and 0.3-0.8 s after it, where a user's click lands.
constexpr double kClickDelays[] = {0.0, 0.55, 0.3, 0.8, 0.4, 0.0, 0.65, 0.35, 0.75, 0.5};
constexpr double kRestartAfter = 1.1;
// A timer of the main loop fires at least this often, whatever the loop is
// nested in.
constexpr double kLoopAnswerBound = 1.0;
// The unit's silence bound, after which its poses are no longer current,
// and the slack a busy machine adds to it.
constexpr double kLostBound = ExternalInterface::kStalePoseSeconds + 1.5;
// The longest a round may take: its training, the kill, the reconnect and
// the quit, each with the generous deadline of its own wait.
constexpr double kRoundBound = 240.0;

// A timer of the main thread's loop and the longest time it went without
// firing. Timers fire in every nested loop too, so a long gap means the
// main thread turned no loop at all. A loop stuck for 10 s is woken from
// another thread, as a frame's redraw request would, so that the round
// reports it instead of hanging.
class LoopHeartbeat {
public:
    LoopHeartbeat() : m_start(Clock::now()) {
        Fl::add_timeout(kPeriod, Beat, this);
        m_watch = std::thread([this] { Watch(); });
    }
    ~LoopHeartbeat() {
        Fl::remove_timeout(Beat, this);
        m_stop = true;
        m_watch.join();
    }
    LoopHeartbeat(const LoopHeartbeat&) = delete;
    LoopHeartbeat& operator=(const LoopHeartbeat&) = delete;

    // From now on: the gaps before are the training's.
    void Restart() {
        m_last = SecondsSince(m_start);
        m_longest = 0.0;
    }
    double LongestGap() const { return m_longest; }
    int Woken() const { return m_woken; }
    // The timer's firings so far; read from any thread.
    int Beats() const { return m_beats; }

private:
    static constexpr double kPeriod = 0.05;
    static constexpr double kStuck = 10.0;

    static void Beat(void* data) {
        auto* self = static_cast<LoopHeartbeat*>(data);
        const double now = SecondsSince(self->m_start);
        self->m_longest = std::max(self->m_longest.load(), now - self->m_last);
        self->m_last = now;
        ++self->m_beats;
        Fl::repeat_timeout(kPeriod, Beat, data);
    }
    void Watch() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (SecondsSince(m_start) - m_last < kStuck) continue;
            ++m_woken;
            m_last = SecondsSince(m_start);
            Fl::awake(static_cast<void*>(nullptr));
        }
    }

    Clock::time_point m_start;
    std::atomic<double> m_last{0.0};
    std::atomic<double> m_longest{0.0};
    std::atomic<int> m_woken{0};
    std::atomic<int> m_beats{0};
    std::atomic<bool> m_stop{false};
    std::thread m_watch;
};

// The real boxes and the Save Model window, watched from the main loop as
// the user sees them: the Save Model window gets the model's name and
// "Save"; every message box is recorded ("title: text"), the "Model saving"
// messages and the failed reconnect's "Communication error" are closed with
// their button and the reconnect's reference device question is answered
// "None", as the user would. Other questions stay open: only the interrupt
// (or the round's bound) may end them.
class BoxWatch {
public:
    BoxWatch() { Fl::add_timeout(kPeriod, Poll, this); }
    ~BoxWatch() { Fl::remove_timeout(Poll, this); }
    BoxWatch(const BoxWatch&) = delete;
    BoxWatch& operator=(const BoxWatch&) = delete;

    const std::vector<std::string>& Boxes() const { return m_boxes; }
    int SaveWindows() const { return m_saveWindows; }

private:
    static constexpr double kPeriod = 0.02;

    static void Poll(void* data) {
        auto* self = static_cast<BoxWatch*>(data);
        self->AnswerSaveWindow();
        self->RecordMessage();
        Fl::repeat_timeout(kPeriod, Poll, data);
    }
    void AnswerSaveWindow() {
        Fl_Window* window = zavtest::FindShownWindow(zavtest::WindowTitled("Save Model"));
        if (window == nullptr) return;
        ++m_saveWindows;
        ClientUI::Instance().deviceNameInput->value(kTrainedName);
        ClientUI::Instance().deviceIdSpinner->value(kTrainedId);
        zavtest::Click(zavtest::FindButton(window, "Save"));
    }
    void RecordMessage() {
        Fl_Window* form = zavclient::BuildMessageForm();
        if (!form->shown() || !form->visible()) {
            m_recorded = false;
            return;
        }
        if (!m_recorded) {
            m_recorded = true;
            auto* text = static_cast<Fl_Help_View*>(zavtest::FindWidget(
                form, [](Fl_Widget* w) { return dynamic_cast<Fl_Help_View*>(w) != nullptr; }));
            const char* value = text != nullptr ? text->value() : nullptr;
            m_boxes.push_back(std::string(form->label() != nullptr ? form->label() : "") + ": " +
                              (value != nullptr ? value : ""));
        }
        const std::string title = form->label() != nullptr ? form->label() : "";
        Fl_Button* answer = nullptr;
        if (title == "Model saving" || title == "Communication error")
            answer = zavtest::FindButton(form, "Close");
        // The reconnect asks which reference device the fresh settings use.
        if (title == "Select reference device") answer = zavtest::FindButton(form, "None");
        if (answer != nullptr) zavtest::Click(answer);
    }

    std::vector<std::string> m_boxes;
    bool m_recorded = false;
    int m_saveWindows = 0;
};

// A bound on a whole round, so that the round reports instead of hanging.
// A box nobody answers holds the main thread in its own loop, where the
// round's waits never look at their deadlines, while timers still fire
// there: past the bound the guard's timer records the windows on screen,
// marks the round expired (its waits give up) and from then on closes every
// modal window it finds, so that the round runs on to its report. A main
// loop that turns no more at all fires no timer: the guard's thread then
// prints the round's line a minute later and ends the process with 1.
class RoundGuard {
public:
    RoundGuard(int number, double clickDelay, double seconds)
        : m_number(number), m_clickDelay(clickDelay), m_start(Clock::now()), m_bound(seconds) {
        Fl::add_timeout(seconds, Expire, this);
        m_watch = std::thread([this] { Watch(); });
    }
    ~RoundGuard() {
        Fl::remove_timeout(Expire, this);
        Fl::remove_timeout(CloseModals, this);
        m_stop = true;
        m_watch.join();
    }
    RoundGuard(const RoundGuard&) = delete;
    RoundGuard& operator=(const RoundGuard&) = delete;

    bool Expired() const { return m_expired; }
    // What was on screen when the bound passed; empty before.
    const std::string& Failure() const { return m_failure; }

private:
    static constexpr double kClosePeriod = 0.2;
    static constexpr double kFrozenAfter = 60.0;
    static constexpr double kLastWords = 300.0;

    static void Expire(void* data) {
        auto* self = static_cast<RoundGuard*>(data);
        std::ostringstream failure;
        failure << "the round did not end in " << self->m_bound << " s; on screen:";
        for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
            failure << " \"" << (w->label() != nullptr ? w->label() : "") << "\""
                    << (w == Fl::modal() ? " (modal)" : "");
        Fl_Window* form = zavclient::BuildMessageForm();
        if (form->shown()) {
            auto* text = static_cast<Fl_Help_View*>(zavtest::FindWidget(
                form, [](Fl_Widget* w) { return dynamic_cast<Fl_Help_View*>(w) != nullptr; }));
            if (text != nullptr && text->value() != nullptr)
                failure << "; the box says: " << text->value();
        }
        self->m_failure = failure.str();
        self->m_expired = true;
        CloseModals(data);
    }
    static void CloseModals(void* data) {
        for (int i = 0; i < 10 && Fl::modal() != nullptr; ++i) zavtest::CloseWindow(Fl::modal());
        Fl::repeat_timeout(kClosePeriod, CloseModals, data);
    }
    void Watch() {
        while (!m_stop) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            const double past = SecondsSince(m_start) - m_bound;
            // Once expired, the round's remaining waits are bounded: it
            // ends well within kLastWords unless its loop stopped turning.
            if (past < (m_expired ? kLastWords : kFrozenAfter)) continue;
            std::printf("savekill|round %d|click %.2f s|FAIL|%s %.0f s after the round's bound\n",
                        m_number, m_clickDelay,
                        m_expired ? "the round still ran" : "the main loop had not turned", past);
            std::fflush(stdout);
            std::_Exit(1);
        }
    }

    int m_number;
    double m_clickDelay;
    Clock::time_point m_start;
    double m_bound;
    std::string m_failure;
    std::atomic<bool> m_expired{false};
    std::atomic<bool> m_stop{false};
    std::thread m_watch;
};

// The units leaving the pool, in seconds since a start.
class UnitLosses : public IDoroClientListener {
public:
    explicit UnitLosses(Clock::time_point start) : m_start(start) {}
    void OnUnitDisconnected(std::uint32_t, const std::string&, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lost.push_back(SecondsSince(m_start));
    }
    // The first loss at or after `after`, or -1.
    double First(double after) {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (double at : m_lost)
            if (at >= after) return at;
        return -1.0;
    }

private:
    Clock::time_point m_start;
    std::mutex m_mutex;
    std::vector<double> m_lost;
};

// The output block as an outside reader sees it, sampled every 20 ms: the
// connected word and the newest stamp among the valid marker slots.
class BlockSamples {
public:
    struct Sample {
        double at = 0.0;  // seconds since the start
        int connected = 0;
        int valid = 0;
        double newest = -1.0;
    };
    BlockSamples(int key, Clock::time_point start) : m_start(start) {
        m_block = br_attach(key);
        if (m_block != nullptr) m_thread = std::thread([this] { Run(); });
    }
    ~BlockSamples() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        if (m_block != nullptr) br_detach(m_block);
    }
    BlockSamples(const BlockSamples&) = delete;
    BlockSamples& operator=(const BlockSamples&) = delete;

    bool Attached() const { return m_block != nullptr; }
    std::vector<Sample> Samples() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_samples;
    }

private:
    void Run() {
        while (!m_stop) {
            Sample sample;
            sample.at = SecondsSince(m_start);
            sample.connected = br_connected_word(m_block);
            for (int slot = 0; slot < 100; ++slot) {
                br_marker marker{};
                if (br_read_marker(m_block, slot, &marker) != 1) continue;
                ++sample.valid;
                sample.newest = std::max(sample.newest, marker.timestamp);
            }
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                m_samples.push_back(sample);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    Clock::time_point m_start;
    void* m_block = nullptr;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::vector<Sample> m_samples;
    std::thread m_thread;
};

// What the block showed after the kill at `killedAt`: when the killed
// server's last poses stopped being valid, when the connected word first
// read 0, and when a pose newer than any the killed server made arrived.
// Its last frames may still leave the pipeline just after the kill, so its
// newest stamp is the newest seen before the restart.
struct BlockAfterKill {
    double lastKilledPose = -1.0;
    double disconnected = -1.0;
    double restartedPose = -1.0;
};

BlockAfterKill ReadBlockAfterKill(const std::vector<BlockSamples::Sample>& samples,
                                  double killedAt) {
    double newestKilled = -1.0;
    for (const auto& sample : samples)
        if (sample.at < killedAt + kRestartAfter)
            newestKilled = std::max(newestKilled, sample.newest);
    BlockAfterKill seen;
    for (const auto& sample : samples) {
        if (sample.at < killedAt) continue;
        const double at = sample.at - killedAt;
        if (sample.connected == 0 && seen.disconnected < 0.0) seen.disconnected = at;
        if (sample.valid == 0) continue;
        if (sample.newest <= newestKilled)
            seen.lastKilledPose = at;
        else if (seen.restartedPose < 0.0)
            seen.restartedPose = at;
    }
    return seen;
}

// One round in a process of its own, as the client is one: the quit path
// it ends with clears the process's running flag for good.
class SaveWhileServerKilledTest : public TrackingAndTrainingZavServerTest {
protected:
    // The round's failures, each on a line; the round goes on after one, so
    // that its line says everything it saw.
    struct Round {
        std::ostringstream failures;
        std::ostringstream seen;
        void Check(bool holds, const std::string& what) {
            if (!holds) failures << what << "\n";
        }
    };

    // Runs the round and ends the child with 0 when it passed. The child
    // leaves through _Exit, which runs no destructor: the fixture's server,
    // segments and folder go here.
    void RunRoundAndExit(int number, double clickDelay) {
        Round round;
        RunRound(round, number, clickDelay);
        server.reset();
        const std::string failures = round.failures.str();
        std::printf("savekill|round %d|click %.2f s|%s|%s\n", number, clickDelay,
                    failures.empty() ? "PASS" : "FAIL", round.seen.str().c_str());
        std::fflush(stdout);
        std::fprintf(stderr, "%s", failures.c_str());
        names.~ShmNames();
        home.~Home();
        std::_Exit(failures.empty() ? 0 : 1);
    }

    void RunRound(Round& round, int number, double clickDelay) {
        round.Check(zavtest::LockFltkOnce(), "FLTK's wake-up pipe is not the client's");
        server.emplace(home, names.suffix());
        zavtest::BlockTestKeys keys;
        round.Check(CreateTrackerSharedMemory(), "no output block");
        const Clock::time_point start = Clock::now();
        ExternalInterface outputs([this] { return pool.GetNumUnits(); }, {});
        UnitLosses events(start);
        pool.AddListener(&outputs);
        pool.AddListener(&events);
        BlockSamples block(keys.segmentKey, start);
        round.Check(block.Attached(), "no block to read");
        // As the client's start-up sets them: real boxes, the interrupt
        // handler and the question about unsaved work.
        zavclient::SetMessageBoxResponder(nullptr);
        zavclient::SetUnsavedWorkQuery([] { return ui().DescribeUnsavedWork(); });
        std::signal(SIGINT, OnInterruptSignal);
        // The start's own failures go into the round's line: this child's
        // failures reach the parent only through that line.
        testing::TestPartResultArray startFailures;
        {
            const testing::ScopedFakeTestPartResultReporter intercept(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD,
                &startFailures);
            ConnectAndShowMainWindow();
        }
        SetMainWindow(window.get());
        std::string whyNot;
        for (int i = 0; i < startFailures.size(); ++i) {
            const testing::TestPartResult& failure = startFailures.GetTestPartResult(i);
            if (failure.failed())
                whyNot += std::string(failure.file_name() != nullptr ? failure.file_name() : "?") +
                          ":" + std::to_string(failure.line_number()) + ": " + failure.message() +
                          "\n";
        }
        if (whyNot.empty())
            RunRoundOnWindow(round, number, clickDelay, start, events, block);
        else
            round.Check(false, "the client did not start:\n" + whyNot);
        SetMainWindow(nullptr);
        pool.RemoveListener(&events);
        pool.RemoveListener(&outputs);
        TearDown();
    }

    void RunRoundOnWindow(Round& round, int number, double clickDelay, Clock::time_point start,
                          UnitLosses& events, BlockSamples& block) {
        BoxWatch boxes;
        LoopHeartbeat heartbeat;
        RoundGuard guard(number, clickDelay, kRoundBound);
        RunGuardedRound(round, clickDelay, start, events, block, boxes, heartbeat, guard);
        round.Check(guard.Failure().empty(), guard.Failure());
    }

    void RunGuardedRound(Round& round, double clickDelay, Clock::time_point start,
                         UnitLosses& events, BlockSamples& block, BoxWatch& boxes,
                         LoopHeartbeat& heartbeat, RoundGuard& guard) {
        if (!TrainModel(round)) return;
        // Tracking again, the markers in the block.
        const double trained = SecondsSince(start);
        round.Check(zavtest::RunUntil([&] { return TrackingSince(block, trained); }, 30.0),
                    "no markers in the block before the kill");

        // The kill counts from its signal: the client may see the server go
        // while the dead process is still being reaped.
        const double killedAt = SecondsSince(start);
        server->Kill();
        heartbeat.Restart();
        std::thread restart([this] {
            std::this_thread::sleep_for(std::chrono::duration<double>(kRestartAfter));
            server.emplace(home, names.suffix());
        });
        // The click comes from a timer, which fires in whatever loop the main
        // thread runs then, as the user's click event would reach it; a modal
        // window open by then refuses it.
        SaveClick click{start, killedAt, ""};
        Fl::add_timeout(clickDelay, ClickSave, &click);
        // The client reconnects to the restarted server, and the block shows
        // its poses; the killed server's are no longer valid by then.
        const bool reconnected =
            zavtest::RunUntil(
                [&] {
                    return guard.Expired() ||
                           (SecondsSince(start) > killedAt + kLostBound && pool.GetNumUnits() > 0 &&
                            ReadBlockAfterKill(block.Samples(), killedAt).restartedPose >= 0.0);
                },
                90.0) &&
            !guard.Expired();
        restart.join();
        const double lost = events.First(killedAt);
        const BlockAfterKill seen = ReadBlockAfterKill(block.Samples(), killedAt);
        Fl::remove_timeout(ClickSave, &click);
        round.seen << click.seen << "loop gap " << heartbeat.LongestGap() << " s; lost at "
                   << (lost < 0 ? lost : lost - killedAt) << " s; block connected 0 at "
                   << seen.disconnected << " s, killed server's poses until " << seen.lastKilledPose
                   << " s, new poses at " << seen.restartedPose << " s; Save Model windows "
                   << boxes.SaveWindows() << "; boxes " << testing::PrintToString(boxes.Boxes())
                   << "; ";
        round.Check(reconnected, "no reconnect to the restarted server\n" + server->Output());
        round.Check(heartbeat.Woken() == 0, "the main loop stuck");
        round.Check(heartbeat.LongestGap() < kLoopAnswerBound, "the main loop paused too long");
        round.Check(lost >= 0.0 && lost - killedAt < kLostBound, "the unit not lost in time");
        round.Check(seen.disconnected >= 0.0 && seen.disconnected < kLostBound,
                    "the block's connected word not 0 in time");
        round.Check(seen.lastKilledPose < kLostBound, "the killed server's poses valid too long");
        for (const std::string& box : boxes.Boxes()) {
            round.Check(box.find("Model is invalid") == std::string::npos, "box: " + box);
            if (box.rfind("Model saving: Could not save model.", 0) == 0)
                round.Check(box == "Model saving: Could not save model. The unit did not answer.",
                            "failure box: " + box);
        }
        if (reconnected) ClicksReachTheNewUnit(round, guard);
        InterruptAndQuit(round, block);
    }

    struct SaveClick {
        Clock::time_point start;
        double killedAt;
        std::string seen;
    };
    static void ClickSave(void* data) {
        auto* click = static_cast<SaveClick*>(data);
        std::ostringstream seen;
        seen << "Save clicked at " << SecondsSince(click->start) - click->killedAt << " s";
        if (Fl::modal() != nullptr && Fl::modal()->label() != nullptr)
            seen << " over \"" << Fl::modal()->label() << "\"";
        click->seen = seen.str() + "; ";
        zavtest::Click(ui().saveModelButton);
    }

    bool TrainModel(Round& round) {
        if (!ui().ShowPage(ui().trainingPage)) {
            round.Check(false, "no training page");
            return false;
        }
        zavtest::Click(ui().startTrainingButton);
        const bool complete = ModelComplete();
        round.Check(complete, "the model not trained\n" + server->Output());
        zavtest::Click(ui().stopTrainingButton);
        return complete && !UnitTrains();
    }

    static bool TrackingSince(BlockSamples& block, double after) {
        for (const auto& sample : block.Samples())
            if (sample.at >= after && sample.connected == 1 && sample.valid > 0) return true;
        return false;
    }

    // The label (or type) of the last-drawn widget of the window under the
    // middle of `widget`: the one a click there goes to first.
    static std::string TopWidgetAt(Fl_Widget* widget) {
        const int x = widget->x() + widget->w() / 2;
        const int y = widget->y() + widget->h() / 2;
        Fl_Widget* top = nullptr;
        std::function<void(Fl_Group*)> walk = [&](Fl_Group* group) {
            for (int i = 0; i < group->children(); ++i) {
                Fl_Widget* child = group->child(i);
                if (!child->visible() || x < child->x() || y < child->y() ||
                    x >= child->x() + child->w() || y >= child->y() + child->h())
                    continue;
                top = child;
                if (Fl_Group* inner = child->as_group()) walk(inner);
            }
        };
        walk(widget->window());
        if (top == nullptr) return "nothing";
        if (top == widget) return "Start";
        return top->label() != nullptr ? top->label() : typeid(*top).name();
    }

    // "Start" and "Stop" on the training page reach the restarted server.
    void ClicksReachTheNewUnit(Round& round, const RoundGuard& guard) {
        unit = pool.GetUnitIds().empty() ? 0 : pool.GetUnitIds().at(0);
        // As a user waits for the window to show the unit again: the client
        // selects it and enables its pages once its connect and its
        // questions are through, and until then "Start" does nothing.
        Fl_Widget* start = ui().startTrainingButton;
        const bool ready = zavtest::RunUntil(
            [&] {
                return guard.Expired() || (unit != 0 && GetSelectedUnitId() == unit &&
                                           Fl::modal() == nullptr && start->active_r());
            },
            30.0);
        if (!ready || guard.Expired()) {
            std::ostringstream state;
            state << "the restarted server's unit not ready for Start: selected "
                  << GetSelectedUnitId() << ", pool's " << unit << ", Start "
                  << (start->active_r() ? "active" : "inactive") << ", modal "
                  << (Fl::modal() != nullptr && Fl::modal()->label() != nullptr
                          ? Fl::modal()->label()
                          : "none");
            round.Check(false, state.str());
            return;
        }
        if (!start->visible_r() && !ui().ShowPage(ui().trainingPage)) {
            round.Check(false, "no training page after the reconnect");
            return;
        }
        // A model the failed save left unsaved is asked about before a new
        // training replaces it: "No", as a user who starts over.
        std::unique_ptr<zavtest::PendingAction> startOver;
        TrainerView* view = ui().GetTrainerView();
        if (!view->IsModelSaved() && view->ModelPointCount() != 0) {
            // The question, not a "Model saving" message still on screen.
            const auto question = [](Fl_Window* w) {
                return zavtest::WindowTitled("Model saving")(w) &&
                       zavtest::FindButton(w, "No") != nullptr;
            };
            startOver = zavtest::WhenShown(question, [](Fl_Window* w) {
                if (Fl_Button* no = zavtest::FindButton(w, "No")) zavtest::Click(no);
            });
        }
        std::ostringstream before;
        before << " (before the click: grab "
               << (Fl::grab() != nullptr && Fl::grab()->label() != nullptr ? Fl::grab()->label()
                                                                           : "none")
               << ", pushed " << (Fl::pushed() != nullptr ? "a widget" : "none") << ", Start "
               << (start->visible_r() ? "shown" : "hidden") << ", page "
               << (ui().tabs->value() != nullptr && ui().tabs->value()->label() != nullptr
                       ? ui().tabs->value()->label()
                       : "none")
               << ", on top there " << TopWidgetAt(start) << ", event dispatch "
               << (Fl::event_dispatch() != nullptr ? "replaced" : "FLTK's") << ", model saved "
               << view->IsModelSaved() << ", points " << view->ModelPointCount() << ")";
        zavtest::Click(ui().startTrainingButton);
        if (startOver != nullptr)
            round.Check(startOver->done(), "Start asked nothing about the unsaved model");
        startOver.reset();
        int mode = -1;
        const int modeResult = pool.GetMode(unit, mode);
        std::ostringstream after;
        after << " (after it: model saved " << view->IsModelSaved() << ", mode " << mode
              << " result " << modeResult << ", selected " << GetSelectedUnitId() << ")";
        round.Check(UnitTrains(),
                    "Start did not reach the restarted server" + before.str() + after.str());
        zavtest::Click(ui().stopTrainingButton);
        round.Check(!UnitTrains(), "Stop did not reach the restarted server");
    }

    // An interrupt ends the client through its quit path; with a trained
    // model not saved, the first leaves the question to the user and the
    // second quits without saving. Nothing reconnects afterwards.
    void InterruptAndQuit(Round& round, BlockSamples& block) {
        static int interrupts = 0;
        interrupts = 1;
        std::raise(SIGINT);
        // The question the first one leaves runs a nested loop, where only
        // timers of the test still fire: the second interrupt comes from one.
        Fl::add_timeout(2.0, [](void*) {
            if (!IsRunning()) return;
            ++interrupts;
            std::raise(SIGINT);
        });
        const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 20.0);
        // A second for a reconnect that must not come.
        zavtest::RunUntil([] { return false; }, 1.0);
        const std::vector<BlockSamples::Sample> samples = block.Samples();
        round.seen << "quit after " << interrupts << " interrupt(s)";
        round.Check(ended, "the interrupts did not end the client");
        round.Check(pool.GetNumUnits() == 0, "a unit connected after the quit");
        round.Check(!samples.empty() && samples.back().connected == 0,
                    "the block connected after the quit");
    }
};

// Save clicked 0.3-0.8 s after zav-server was killed, or right at the kill,
// and the server restarted 1.1 s after the kill. Two rounds here;
// ZAV_SAVEKILL_ROUNDS sets how many (the field's fault froze 4 of 13).
TEST_F(SaveWhileServerKilledTest, ClientAnswersReportsTheLossReconnectsAndQuits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each round starts its own server in its own process.
    server.reset();
    const char* wanted = std::getenv("ZAV_SAVEKILL_ROUNDS");
    const int rounds = wanted != nullptr ? std::max(1, std::atoi(wanted)) : 2;
    for (int r = 0; r < rounds; ++r) {
        const double delay = kClickDelays[r % std::size(kClickDelays)];
        EXPECT_EXIT(RunRoundAndExit(r, delay), testing::ExitedWithCode(0), "")
            << "round " << r << ", Save clicked " << delay << " s after the kill";
    }
}

// The server stops itself right after it has taken one command of the save
// (the store of the trained model, or in an overwrite the first rename) and
// goes on 2 s later, as after a debugger's pause or Ctrl-Z in its
// terminal. The client waits for the answer, its window going on meanwhile,
// and its boxes tell what the server's model database then holds, read from
// the server's own file.
class SaveWhileServerPausedTest : public TrackingAndTrainingZavServerTest {
protected:
    static constexpr double kPause = 2.0;
    static constexpr double kPauseCap = 6.0;
    static constexpr int kTurnsWhileStopped = 10;
    static constexpr double kRedrawPeriod = 0.1;

    static void RedrawTrainer(void*) {
        ui().GetTrainerView()->redraw();
        Fl::repeat_timeout(kRedrawPeriod, RedrawTrainer);
    }

    // The names in the server's model database and the points of `name`
    // there (-1 without it).
    std::vector<std::string> DatabaseNames(const std::string& name, int& points) {
        std::vector<std::string> names;
        points = -1;
        for (const DeviceModel& model : zavtest::ReadStoredModels(home.folder() + "/models.db")) {
            names.push_back(model.name);
            if (model.name == name) points = static_cast<int>(model.points.size());
        }
        std::sort(names.begin(), names.end());
        return names;
    }

    // Trains the target and saves it under `name` with the server stopping
    // after the command `stopAt`; the boxes say yes to an overwrite.
    void SaveWithServerPaused(const char* stopAt, const std::string& name) {
        server.reset();
        server.emplace(
            home, names.suffix(),
            zavtest::ZavServerProcess::Environment{{"ZAV_SERVER_STOP_AFTER_COMMAND", stopAt}});
        ConnectAndShowMainWindow();
        ASSERT_FALSE(HasFatalFailure());
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            boxes.push_back(request.title + ": " + request.text);
            return request.text.find("overwrite") != std::string::npos ? 1 : 0;
        });
        ASSERT_TRUE(ui().ShowPage(ui().trainingPage));
        zavtest::Click(ui().startTrainingButton);
        ASSERT_TRUE(UnitTrains());
        ASSERT_TRUE(ModelComplete());
        zavtest::Click(ui().stopTrainingButton);
        ASSERT_FALSE(UnitTrains());

        // The server stays stopped for at least kPause and until the main
        // loop has turned kTurnsWhileStopped times: a loop that waits for the
        // stopped server turns no more once it blocks, while a working one on
        // a busy machine only takes longer. The stop ends by kPauseCap either
        // way, well inside the client's reply time-out.
        LoopHeartbeat heartbeat;
        std::atomic<bool> stopped{false};
        std::atomic<bool> done{false};
        std::atomic<int> turnsWhileStopped{0};
        std::thread pause([&] {
            while (!done && !server->Stopped())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            if (done) return;
            stopped = true;
            const Clock::time_point since = Clock::now();
            const int before = heartbeat.Beats();
            for (;;) {
                const double held = SecondsSince(since);
                turnsWhileStopped = heartbeat.Beats() - before;
                if (held >= kPauseCap) break;
                if (held >= kPause && turnsWhileStopped >= kTurnsWhileStopped) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            server->Signal(SIGCONT);
        });
        heartbeat.Restart();
        // The page's view goes on drawing meanwhile, as a moved or exposed
        // window has it do: its drawing asks the unit's mode.
        Fl::add_timeout(kRedrawPeriod, RedrawTrainer);
        SaveThroughWindow(name, kTrainedId);
        Fl::remove_timeout(RedrawTrainer);
        done = true;
        pause.join();
        EXPECT_TRUE(stopped) << "the server did not stop inside the save\n" << server->Output();
        EXPECT_GE(turnsWhileStopped, kTurnsWhileStopped)
            << "the window stood still while the server was stopped (longest loop gap "
            << heartbeat.LongestGap() << " s)";
    }
};

TEST_F(SaveWhileServerPausedTest, TheSaveSaysWhatTheServerStored) {
    SaveWithServerPaused("2", kTrainedName);
    ASSERT_FALSE(HasFatalFailure());
    int points = -1;
    const std::vector<std::string> stored = DatabaseNames(kTrainedName, points);
    EXPECT_EQ(stored, (std::vector<std::string>{"Pointer", kTrainedName}));
    EXPECT_EQ(points, static_cast<int>(kTrainedTarget.size()));
    EXPECT_EQ(boxes, std::vector<std::string>{std::string("Model saving: Model ") + kTrainedName +
                                              " saved"});
    EXPECT_TRUE(ui().GetTrainerView()->IsModelSaved());
}

TEST_F(SaveWhileServerPausedTest, TheOverwriteSaysWhatTheServerHolds) {
    SaveWithServerPaused("11", "Pointer");
    ASSERT_FALSE(HasFatalFailure());
    int points = -1;
    const std::vector<std::string> stored = DatabaseNames("Pointer", points);
    // The trained model under the name, nothing set aside or left behind.
    EXPECT_EQ(stored, std::vector<std::string>{"Pointer"});
    EXPECT_EQ(points, static_cast<int>(kTrainedTarget.size()));
    EXPECT_EQ(boxes, (std::vector<std::string>{
                         "Model saving: Device model named Pointer already exists.\nWould you "
                         "like to overwrite this model?",
                         "Model saving: Model Pointer saved"}));
}

// A save after the client lost its unit and connected again goes to the
// server that answers: the same server, stopped for a while and gone on,
// still holds the trained model and stores it; a server killed and started
// anew never trained it, which the box says, and the page shows no model
// any more.
TEST_F(TrackingAndTrainingZavServerTest, ASaveAfterAReconnectGoesToTheServerThatAnswers) {
    ConnectAndShowMainWindow();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(ui().ShowPage(ui().trainingPage));
    TrainerView* view = ui().GetTrainerView();
    const Clock::time_point start = Clock::now();
    UnitLosses losses(start);
    pool.AddListener(&losses);
    struct Case {
        const char* what;
        const char* name;
        std::function<void()> lose;  // ends in the server the save meets
    };
    const std::vector<Case> cases = {
        {"the same server, stopped and gone on", "sameServer",
         [this] {
             server->Signal(SIGSTOP);
             std::this_thread::sleep_for(std::chrono::milliseconds(100));
         }},
        {"a server killed and started anew", "newServer",
         [this] {
             server->Kill();
             server.emplace(home, names.suffix());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        zavtest::Click(ui().startTrainingButton);
        ASSERT_TRUE(UnitTrains());
        ASSERT_TRUE(ModelComplete());
        zavtest::Click(ui().stopTrainingButton);
        ASSERT_FALSE(UnitTrains());

        const double lostAfter = SecondsSince(start);
        c.lose();
        // The client notices the loss, then connects again (to the stopped
        // server once it goes on).
        ASSERT_TRUE(zavtest::RunUntil([&] { return losses.First(lostAfter) >= 0.0; }, 40.0));
        server->Signal(SIGCONT);
        ASSERT_TRUE(zavtest::RunUntil(
            [&] { return pool.GetNumUnits() > 0 && GetSelectedUnitId() != 0; }, 60.0))
            << server->Output();
        boxes.clear();
        SaveThroughWindow(c.name, kTrainedId);
        ASSERT_FALSE(boxes.empty());
        const bool same = std::string(c.name) == "sameServer";
        if (same) {
            EXPECT_EQ(boxes.back(), std::string("Model saving: Model ") + c.name + " saved");
            EXPECT_TRUE(view->IsModelSaved());
        } else {
            EXPECT_NE(boxes.back().find("was started anew and never trained this one"),
                      std::string::npos)
                << boxes.back();
            EXPECT_EQ(view->ModelPointCount(), 0u);
            EXPECT_TRUE(view->IsModelSaved());
        }
        for (const std::string& box : boxes)
            EXPECT_EQ(box.find("The unit did not answer"), std::string::npos) << box;
        const std::vector<std::string> stored = StoredNames(pool, pool.GetUnitIds().at(0));
        EXPECT_EQ(std::count(stored.begin(), stored.end(), c.name), same ? 1 : 0);
    }
    pool.RemoveListener(&losses);
}

}  // namespace
