// Saving models and the work a quit would lose, end to end: this process
// (or a child of it, where the quit path ends the client) is the client,
// with the real main window, its controller's idle tick, real boxes where
// an interrupt must meet them and its own tracker pool, against zav-server
// on the simulated camera (run under a virtual X server: xvfb-run). The
// checks read the server's model database and the client's standard error.
//
// The quit path ends the process it runs in, so those cases run in a child
// process each; the server belongs to the test's own process, which hands
// the child its segment suffix and process id through the environment and
// stops, continues and ends it.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/ClientSettings.h"
#include "base/EditDeviceList.h"
#include "base/FileChoosers.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/RefreshRequest.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "connection/ZavServerProcess.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/MainWindowViews.h"
#include "shell/MainWindowWait.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "simcam/SimCameraUnit.h"
#include "tracking/DeviceModelDB.h"
#include "views/EditView.h"
#include "views/ModelFile.h"
#include "views/OriginCalibrationView.h"

// Last: these pull in Xlib, whose macros (Success) clash with Eigen's names.
#include <FL/Fl_Button.H>
#include <FL/Fl_Help_View.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Spinner.H>
#include <FL/x.H>

#include "ScreenshotSupport.h"

namespace {

// What the test's process hands a child that is the client.
constexpr const char* kSuffixVariable = "ZAV_UNSAVED_TEST_SUFFIX";
constexpr const char* kServerPidVariable = "ZAV_UNSAVED_TEST_SERVER_PID";
constexpr const char* kServerFolderVariable = "ZAV_UNSAVED_TEST_SERVER_FOLDER";
// The case a child runs, where a test has several.
constexpr const char* kCaseVariable = "ZAV_UNSAVED_TEST_CASE";

// The still targets' models as the server holds them; model1 is tracked.
constexpr const char* kEdited = "model1";

bool InChildProcess() {
    return !GTEST_FLAG_GET(internal_run_death_test).empty();
}

// The server's copy of a model, read from the database file in its
// data folder `folder`.
std::optional<DeviceModel> StoredModelIn(const std::string& folder, const std::string& name) {
    for (DeviceModel& model : zavtest::ReadStoredModels(folder + "/models.db"))
        if (model.name == name) return std::move(model);
    return std::nullopt;
}

std::optional<DeviceModel> StoredModel(const zavtest::ZavServerHome& home,
                                       const std::string& name) {
    return StoredModelIn(home.folder(), name);
}

// The target that the training cases train.
using trainedtarget::kTrainedTarget;

enum class Scene { kStill, kTraining };

// The server of a test: the still scene or the training scene, with the
// still targets' models in the database, run from the test's own process
// (never from a child).
struct Server {
    explicit Server(Scene scene = Scene::kStill) {
        if (scene == Scene::kTraining) {
            zavtest::WriteTrainingScene(home);
        } else {
            zavtest::WriteStillScene(home);
        }
        zavtest::StoreStillModels(home, zavtest::StillModelName, true);
    }
    ::testing::AssertionResult Start(
        const zavtest::ZavServerProcess::Environment& environment = {}) {
        process.emplace(home, names.suffix(), environment);
        return zavtest::ServerReady(names, *process);
    }
    // Lets a child that is the client find it.
    void Publish() const {
        setenv(kSuffixVariable, names.suffix().c_str(), 1);
        setenv(kServerPidVariable, std::to_string(process->Pid()).c_str(), 1);
        setenv(kServerFolderVariable, home.folder().c_str(), 1);
    }

    zavtest::ShmNames names;
    zavtest::ZavServerHome home;
    // The client reads the calibration copies the server leaves in its
    // application-data folder, which follows HOME as in the client program.
    zavtest::ScopedEnv homeEnv{"HOME", home.home()};
    std::optional<zavtest::ZavServerProcess> process;
};

// How a test runs its client in a child process, a case at a time.
struct ChildCases {
    int cases = 1;
    Scene scene = Scene::kStill;
    // What the server's environment adds for a case (a stop after a
    // chosen command, say).
    std::function<zavtest::ZavServerProcess::Environment(const Server&, int)> environment;
    // Run on the server once the case's child has ended with 0.
    std::function<void(Server&, int)> checks;
};

// The body of a test whose client runs in a child process, once for each
// case (numbered from 0): this process starts a server of the scene with
// the case's environment, publishes it to the child, expects the child
// (`child` with the case) to exit with 0 and then runs the case's checks.
// The child is a death test that runs the test again from its start; there
// it runs `child` itself, which ends the process.
void RunClientCasesInChild(const ChildCases& how, const std::function<void(int)>& child) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    if (InChildProcess()) {
        const char* which = std::getenv(kCaseVariable);
        child(which != nullptr ? std::atoi(which) : 0);
        return;
    }
    for (int which = 0; which < how.cases; ++which) {
        SCOPED_TRACE(which);
        Server server(how.scene);
        ASSERT_TRUE(server.Start(how.environment ? how.environment(server, which)
                                                 : zavtest::ZavServerProcess::Environment{}));
        server.Publish();
        zavtest::ScopedEnv caseEnv{kCaseVariable, std::to_string(which)};
        EXPECT_EXIT(child(which), testing::ExitedWithCode(0), "");
        if (how.checks) how.checks(server, which);
    }
}

// One case: `child` in the child process, `checks` on the server after it.
void RunWithClientInChild(Scene scene, const std::function<void()>& child,
                          const std::function<void(Server&)>& checks) {
    RunClientCasesInChild({1, scene, nullptr, [&checks](Server& server, int) { checks(server); }},
                          [&child](int) { child(); });
}

// The client in this process: pool, main window and idle tick as the
// client program sets them up.
class Client {
public:
    explicit Client(const std::string& suffix)
        : m_pool(std::make_shared<DoroSuffixUnitFactory>(suffix)) {
        ResetUnitSelection();
        ClearRefreshRequest();
        ResetControllerState();
        SetZAVInterfaceForTesting(&m_pool);
        zavclient::ClientSettings::Instance().Load();
    }
    ~Client() {
        if (m_window) {
            Fl::remove_idle(OnIdle, m_window.get());
            m_pool.RemoveListener(ui().GetTrackerView());
            m_pool.RemoveListener(ui().GetTrainerView());
            m_window->hide();
            Fl::wait(0);
            m_window.reset();
            ui().ForgetMainWindow();
        }
        m_pool.DisconnectAll();
        zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(nullptr);
        TrainerView::SetSaveModelDialog({});
        SetZAVInterfaceForTesting(nullptr);
        zavclient::SetMessageBoxResponder(nullptr);
        ResetUnitSelection();
        ClearRefreshRequest();
        ResetControllerState();
    }
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    static ClientUI& ui() { return ClientUI::Instance(); }
    DoroPool& pool() { return m_pool; }
    Fl_Double_Window* window() { return m_window.get(); }

    // Connects, shows the main window and opens the Edit page with the
    // model `name` loaded; false when any of it failed.
    bool StartOnEditPage(const std::string& name) {
        if (!Show()) return false;
        if (!ui().ShowPage(ui().editPage)) return false;
        EditDeviceList* list = ui().editDeviceList;
        list->Refill();
        list->deselect();
        for (int line = 1; line <= list->size(); ++line)
            if (name == list->text(line)) list->select(line);
        list->do_callback();
        return ui().editView->GetModelName() == name;
    }

    // Connects and shows the main window.
    bool Show() {
        if (!ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, true)) return false;
        if (!m_pool.IsStarted()) m_pool.Start();
        m_window.reset(ui().BuildMainWindow());
        m_window->label("ZAV (unsaved work end to end)");
        zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(OnViewTabSelected);
        TrainerView::SetSaveModelDialog(
            [](std::string& model, int& id) { return ui().RunSaveModelDialog(model, id); });
        m_pool.AddListener(ui().GetTrackerView());
        m_pool.AddListener(ui().GetTrainerView());
        m_window->show();
        Fl::add_idle(OnIdle, m_window.get());
        RefreshMainWindow();
        return zavtest::DrawNow(m_window.get());
    }

    // Connects, shows the main window and opens the New device model page.
    bool StartOnTrainingPage() {
        if (!Show()) return false;
        return ui().ShowPage(ui().trainingPage);
    }

    // Trains until the trainer's model holds every marker of the target,
    // then stops; false when it never did.
    static bool Train() {
        zavtest::Click(ui().startTrainingButton);
        TrainerView* view = ui().GetTrainerView();
        const bool complete = zavtest::RunUntil(
            [view] { return view->ModelPointCount() >= kTrainedTarget.size(); }, 90.0);
        zavtest::Click(ui().stopTrainingButton);
        return complete;
    }

    // Types a new ID into the editor's field, unsaved.
    static void TypeId(int id) {
        ui().modelIdSpinner->value(id);
        ui().modelIdSpinner->do_callback();
    }

    // As the client's start-up sets them: the interrupt and termination
    // handlers, the questions about unsaved and unconfirmed work and the
    // main window for the quit path.
    // Standard error goes to `errors`.
    void TakeInterruptsLikeTheClient(std::ostringstream& errors) {
        std::cerr.rdbuf(errors.rdbuf());
        zavclient::SetUnsavedWorkQuery([] { return ui().DescribeUnsavedWork(); });
        zavclient::SetUnconfirmedWorkQuery([] { return ui().DescribeUnconfirmedWork(); });
        std::signal(SIGINT, OnInterruptSignal);
        std::signal(SIGTERM, OnInterruptSignal);
        SetMainWindow(m_window.get());
    }

private:
    DoroPool m_pool;
    std::unique_ptr<Fl_Double_Window> m_window;
};

// Runs `steps` in order from a timer of the main loop (which fires in every
// nested loop too): each step waits until its condition holds, then acts.
class Steps {
public:
    struct Step {
        std::function<bool()> ready;
        std::function<void()> act;
    };
    explicit Steps(std::vector<Step> steps) : m_steps(std::move(steps)) {
        Fl::add_timeout(kPeriod, Poll, this);
    }
    ~Steps() { Fl::remove_timeout(Poll, this); }
    Steps(const Steps&) = delete;
    Steps& operator=(const Steps&) = delete;
    std::size_t Done() const { return m_next; }

private:
    static constexpr double kPeriod = 0.02;
    static void Poll(void* data) {
        auto* self = static_cast<Steps*>(data);
        if (self->m_next < self->m_steps.size() && self->m_steps[self->m_next].ready()) {
            const std::size_t current = self->m_next++;
            self->m_steps[current].act();
        }
        Fl::repeat_timeout(kPeriod, Poll, data);
    }
    std::vector<Step> m_steps;
    std::size_t m_next = 0;
};

std::function<bool()> After(double seconds) {
    // Counted from the first look, which comes once the step before acted.
    auto start = std::make_shared<std::optional<std::chrono::steady_clock::time_point>>();
    return [start, seconds] {
        const auto now = std::chrono::steady_clock::now();
        if (!*start) *start = now;
        return std::chrono::duration<double>(now - **start).count() >= seconds;
    };
}

pid_t ServerPid() {
    const char* text = std::getenv(kServerPidVariable);
    return text != nullptr ? static_cast<pid_t>(std::atoi(text)) : 0;
}

std::string ServerSuffix() {
    const char* text = std::getenv(kSuffixVariable);
    return text != nullptr ? text : "";
}

bool Contains(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

std::size_t CountOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

// The message box on screen: its title and text; empty when none is shown.
std::pair<std::string, std::string> ShownBox() {
    Fl_Window* form = zavclient::BuildMessageForm();
    if (!form->shown() || !form->visible()) return {};
    auto* text = static_cast<Fl_Help_View*>(zavtest::FindWidget(
        form, [](Fl_Widget* w) { return dynamic_cast<Fl_Help_View*>(w) != nullptr; }));
    const char* value = text != nullptr ? text->value() : nullptr;
    return {form->label() != nullptr ? form->label() : "", value != nullptr ? value : ""};
}

// Presses the button of the message box on screen.
void AnswerShownBox(const std::string& button) {
    if (Fl_Button* b = zavtest::FindButton(zavclient::BuildMessageForm(), button))
        zavtest::Click(b);
}

// Answers every box with its first button and notes it in `boxes` as
// "title: text".
void NoteBoxes(std::vector<std::string>& boxes) {
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.title + ": " + request.text);
        return 0;
    });
}

// The steps that save the trained model through the Save Model window under
// `name`; the "saved" box then gets `onSavedBox`.
std::vector<Steps::Step> SaveThroughWindow(const std::string& name,
                                           const std::function<void()>& onSavedBox) {
    return {
        {[] { return zavtest::FindShownWindow(zavtest::WindowTitled("Save Model")) != nullptr; },
         [name] {
             ClientUI& ui = ClientUI::Instance();
             ui.deviceNameInput->value(name.c_str());
             ui.deviceIdSpinner->value(9);
             zavtest::Click(zavtest::FindButton(ui.saveModelWindow, "Save"));
         }},
        {[name] { return ShownBox().second == "Model " + name + " saved"; }, onSavedBox}};
}

// ---- The editor's save on a full disk

// The server's model folder is full: "Save changes" says that the model
// could not be saved and why, in the unit's words, and the database keeps
// the model as it was.
TEST(UnsavedWorkZavServerTest, EditorSaveOnAFullDiskSaysWhy) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    zavtest::TempDir switchFolder;
    const std::string fullSwitch = switchFolder.path() + "/full";
    Server server;
    // The shim in front of the C library's write: the folder fills up once
    // the switch file exists.
    const std::string folder = std::filesystem::canonical(server.home.folder()).string();
    ASSERT_TRUE(server.Start({{"LD_PRELOAD", ZAV_FULL_DISK_SHIM},
                              {"ZAV_FULL_DISK_SWITCH", fullSwitch},
                              {"ZAV_FULL_DISK_FOLDER", folder}}));
    const std::optional<DeviceModel> before = StoredModel(server.home, kEdited);
    ASSERT_TRUE(before.has_value());

    std::vector<std::string> boxes;
    Client client(server.names.suffix());
    NoteBoxes(boxes);
    ASSERT_TRUE(client.StartOnEditPage(kEdited)) << server.process->Output();
    Client::TypeId(42);
    zavtest::WriteFile(fullSwitch, "");
    zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes"));
    std::filesystem::remove(fullSwitch);

    ASSERT_EQ(1u, boxes.size()) << testing::PrintToString(boxes);
    EXPECT_EQ(0u, boxes[0].find("Model saving: Could not save model. The unit reports: "))
        << boxes[0];
    EXPECT_TRUE(Contains(boxes[0], "No space left on device")) << boxes[0];
    EXPECT_TRUE(Client::ui().editView->IsModified());
    const std::optional<DeviceModel> after = StoredModel(server.home, kEdited);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(before->id, after->id);

    // With room again the same save goes through.
    boxes.clear();
    zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes"));
    EXPECT_EQ(std::vector<std::string>{"Model saving: Model model1 saved"}, boxes);
    EXPECT_EQ(42, StoredModel(server.home, kEdited)->id);
}

// ---- Interrupts on the Edit page

// In the child: two SIGINTs a second apart on the Edit page with an
// unsaved change while the server is stopped; the client must end.
void InterruptTwiceWithTheServerStopped() {
    alarm(120);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnEditPage(kEdited));
    Client::TypeId(42);
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    kill(ServerPid(), SIGSTOP);
    Steps steps(
        {{After(0.3), [] { std::raise(SIGINT); }}, {After(1.0), [] { std::raise(SIGINT); }}});
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 30.0);
    kill(ServerPid(), SIGCONT);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    CHILD_CHECK(ended);
    CHILD_CHECK(Contains(text, "Not saved yet: the changes to model model1."));
    CHILD_CHECK(Contains(text, "Quitting without saving; not saved: the changes to model model1."));
    std::_Exit(0);
}

// With the server stopped (SIGSTOP, as a debugger or Ctrl-Z stops it) and
// an unsaved change on the Edit page, the first interrupt asks and the
// second ends the client; the database keeps the model as it was.
TEST(UnsavedWorkZavServerTest, SecondInterruptEndsTheEditPageWithTheServerStopped) {
    RunWithClientInChild(Scene::kStill, InterruptTwiceWithTheServerStopped, [](Server& server) {
        server.process->Signal(SIGCONT);
        ASSERT_TRUE(StoredModel(server.home, kEdited).has_value());
        EXPECT_EQ(1, StoredModel(server.home, kEdited)->id);
    });
}

// In the child: an unsaved change of a model that leaves the unit behind
// the Edit page; File > Exit then asks about the change, and the answer
// (`answer`: 0 "No", 1 "Yes") ends the client.
void ExitWithTheModelRemoved(int answer) {
    alarm(120);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnEditPage(kEdited));
    Client::TypeId(42);
    // The model leaves the unit behind the Edit page's back. It goes through
    // this client's own connection: the shared-memory channel serves one
    // client process, and a second connection would read this one's replies
    // and pause the tracker when it says goodbye. Done is what the server's
    // database says.
    const char* serverFolder = std::getenv(kServerFolderVariable);
    CHILD_CHECK(serverFolder != nullptr);
    CHILD_CHECK(client.pool().RemoveModel(GetSelectedUnitId(), kEdited) == 0);
    CHILD_CHECK(!StoredModelIn(serverFolder, kEdited).has_value());
    std::vector<std::string> boxes;
    zavclient::SetMessageBoxResponder([&boxes, answer](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.text);
        return request.text == "Save changes to model model1?" ? answer : 0;
    });
    const Fl_Menu_Item* exitItem = Client::ui().menuBar->find_item("File/Exit");
    CHILD_CHECK(exitItem != nullptr);
    Client::ui().menuBar->picked(exitItem);
    for (const std::string& box : boxes) std::fprintf(stderr, "box: %s\n", box.c_str());
    CHILD_CHECK(!IsRunning());
    CHILD_CHECK(!boxes.empty() && boxes[0] == "Save changes to model model1?");
    if (answer == 1) CHILD_CHECK(boxes.size() == 2 && boxes[1] == "Model model1 saved");
    std::_Exit(0);
}

// The model the Edit page holds with a change leaves the unit behind the
// page: File > Exit asks whether to save the change and ends the client either
// way; "Yes" stores the model again.
TEST(UnsavedWorkZavServerTest, ExitWithTheEditedModelRemovedFromTheUnitEnds) {
    // The case is the answer to the question: 0 "No", 1 "Yes".
    RunClientCasesInChild({2, Scene::kStill, nullptr,
                           [](Server& server, int answer) {
                               const std::optional<DeviceModel> stored =
                                   StoredModel(server.home, kEdited);
                               EXPECT_EQ(answer == 1, stored.has_value());
                               if (stored) {
                                   EXPECT_EQ(42, stored->id);
                               }
                           }},
                          ExitWithTheModelRemoved);
}

// ---- The Register Origin recording

// In the child: the Register Origin window records the tracked model's
// poses; one SIGINT leaves the window open and says what a second would
// lose; the second ends the client.
void InterruptWhileRecordingTheOrigin() {
    alarm(120);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnEditPage(kEdited));
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    ClientUI& ui = Client::ui();
    std::size_t samplesAtFirst = 0;
    bool openAfterFirst = false;
    // The question the first interrupt announces, open over the window.
    std::pair<std::string, std::string> question;
    Steps steps(
        {{[&ui] { return ui.registerOriginWindow != nullptr && ui.registerOriginWindow->shown(); },
          [&ui] {
              ui.originRecordButton->value(1);
              ui.originRecordButton->do_callback();
          }},
         {[&ui] { return ui.originView->GetSampleCount() >= 50; },
          [&] {
              samplesAtFirst = ui.originView->GetSampleCount();
              std::raise(SIGINT);
          }},
         {After(1.5), [&] {
              openAfterFirst = ui.registerOriginWindow != nullptr &&
                               ui.registerOriginWindow->shown() && IsRunning();
              question = ShownBox();
              std::raise(SIGINT);
          }}});
    Fl_Button* button = zavtest::FindButton(ui.editPage, "Register Origin");
    CHILD_CHECK(button != nullptr);
    button->do_callback();
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 30.0);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    CHILD_CHECK(steps.Done() == 3);
    CHILD_CHECK(samplesAtFirst >= 50);
    CHILD_CHECK(openAfterFirst);
    CHILD_CHECK(question.first == "Register Origin");
    CHILD_CHECK(question.second ==
                "Not saved yet: the origin recording under way.<br>Quit without saving?");
    CHILD_CHECK(ended);
    CHILD_CHECK(Contains(text, "Not saved yet: the origin recording under way."));
    CHILD_CHECK(
        Contains(text, "Quitting without saving; not saved: the origin recording under way."));
    std::_Exit(0);
}

// A recording in the Register Origin window is work a quit would lose: the
// first interrupt asks (the question it announces opens over the window),
// the second ends the client. The model is tracked
// again as before the recording.
TEST(UnsavedWorkZavServerTest, OriginRecordingAsksOnTheFirstInterrupt) {
    RunWithClientInChild(Scene::kStill, InterruptWhileRecordingTheOrigin, [](Server& server) {
        const std::optional<DeviceModel> stored = StoredModel(server.home, kEdited);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(stored->active);
    });
}

// ---- The training page

// In the child: "Start" over a trained model asks first ("No": a new
// training begins); the next model is saved, and a SIGINT while its
// "saved" box is open quits at once, with nothing unsaved to name.
void StartOverThenInterruptOnTheSavedBox() {
    alarm(300);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnTrainingPage());
    CHILD_CHECK(Client::Train());
    TrainerView* view = Client::ui().GetTrainerView();
    std::vector<std::string> asked;
    zavclient::SetMessageBoxResponder([&asked](zavclient::MessageBoxRequest& request) {
        asked.push_back(request.title + ": " + request.text);
        return 0;
    });
    zavtest::Click(Client::ui().startTrainingButton);
    for (const std::string& box : asked) std::fprintf(stderr, "box: %s\n", box.c_str());
    CHILD_CHECK(asked == std::vector<std::string>{"Model saving: Save device model?"});
    CHILD_CHECK(view->IsTraining());
    // The new training's model replaces the old one, then grows again.
    CHILD_CHECK(zavtest::RunUntil(
        [view] { return view->ModelPointCount() < kTrainedTarget.size(); }, 20.0));
    CHILD_CHECK(zavtest::RunUntil(
        [view] { return view->ModelPointCount() >= kTrainedTarget.size(); }, 90.0));
    zavtest::Click(Client::ui().stopTrainingButton);

    zavclient::SetMessageBoxResponder(nullptr);
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    Steps steps(SaveThroughWindow("Trained", [] { std::raise(SIGINT); }));
    zavtest::Click(Client::ui().saveModelButton);
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 20.0);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    CHILD_CHECK(steps.Done() == 2);
    CHILD_CHECK(ended);
    CHILD_CHECK(!Contains(text, "Not saved yet"));
    CHILD_CHECK(!Contains(text, "Quitting without saving"));
    std::_Exit(0);
}

// "Start" over a trained model that waits to be saved asks as leaving the
// page does; a model saved is saved while its box is still open, so an
// interrupt then quits at once. The database holds the saved model.
TEST(UnsavedWorkZavServerTest, StartOverAModelAsksAndTheSavedBoxHoldsNothingUnsaved) {
    RunWithClientInChild(Scene::kTraining, StartOverThenInterruptOnTheSavedBox, [](Server& server) {
        const std::optional<DeviceModel> stored = StoredModel(server.home, "Trained");
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(9, stored->id);
        EXPECT_EQ(kTrainedTarget.size(), stored->points.size());
    });
}

// In the child: an interrupt during a training, answered so that the
// client stays; the model saved; seconds later a new training and one
// interrupt: it asks again (the client stays until the second).
void InterruptAnsweredThenNewWorkAsksAgain() {
    alarm(300);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnTrainingPage());
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    TrainerView* view = Client::ui().GetTrainerView();
    zavtest::Click(Client::ui().startTrainingButton);
    {
        Steps keep({{[] { return true; }, [] { std::raise(SIGINT); }},
                    {[] { return ShownBox().first == "Training"; }, [] { AnswerShownBox("No"); }}});
        CHILD_CHECK(zavtest::RunUntil(
            [&keep] { return keep.Done() == 2 && Fl::modal() == nullptr; }, 20.0));
    }
    CHILD_CHECK(IsRunning());
    CHILD_CHECK(view->IsTraining());
    CHILD_CHECK(zavtest::RunUntil(
        [view] { return view->ModelPointCount() >= kTrainedTarget.size(); }, 90.0));
    zavtest::Click(Client::ui().stopTrainingButton);
    {
        Steps save(SaveThroughWindow("First", [] { AnswerShownBox("Close"); }));
        zavtest::Click(Client::ui().saveModelButton);
        CHILD_CHECK(save.Done() == 2);
    }
    CHILD_CHECK(view->IsModelSaved());
    // Longer than an interrupt counts as the second after the quit path
    // kept the program.
    zavtest::RunUntil([] { return false; }, zavclient::kSecondInterruptSeconds + 1.0);
    zavtest::Click(Client::ui().startTrainingButton);
    CHILD_CHECK(view->IsTraining());
    bool runningAfterOne = false;
    std::string questionAfterOne;
    Steps again({{[] { return true; }, [] { std::raise(SIGINT); }}, {After(1.5), [&] {
                                                                         runningAfterOne =
                                                                             IsRunning();
                                                                         questionAfterOne =
                                                                             ShownBox().first;
                                                                         std::raise(SIGINT);
                                                                     }}});
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 30.0);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    CHILD_CHECK(runningAfterOne);
    CHILD_CHECK(questionAfterOne == "Training");
    CHILD_CHECK(ended);
    // Each first interrupt asks about the training's work: "the training
    // under way", or "the trained model" once the training's first points
    // have come, which a busy machine may deliver before the interrupt.
    CHILD_CHECK(CountOf(text, "Not saved yet: the training under way.") +
                    CountOf(text, "Not saved yet: the trained model.") ==
                2);
    // By then the new training's model may wait as well.
    CHILD_CHECK(Contains(text, "Quitting without saving; not saved: the t"));
    std::_Exit(0);
}

// An interrupt that asked, answered so that the client stays, is no
// "first" for ever: after the work is saved, a new training and one
// interrupt ask again rather than quit without saving.
TEST(UnsavedWorkZavServerTest, InterruptAfterAnAnsweredOneAndNewWorkAsksAgain) {
    RunWithClientInChild(
        Scene::kTraining, InterruptAnsweredThenNewWorkAsksAgain,
        [](Server& server) { EXPECT_TRUE(StoredModel(server.home, "First").has_value()); });
}

// ---- The Edit page's commands with the server stopped inside them

// Command ids of the server's channel (the client's own list).
constexpr const char* kGetModelData = "8";
constexpr const char* kSetModelData = "11";
constexpr const char* kRemoveModel = "13";

// Whether the process `pid` is stopped (by SIGSTOP, its own included).
bool ProcessStopped(pid_t pid) {
    return zavtest::ProcessState(pid) == 'T';
}

// Selects the line `name` of the Edit page's model list as a click does.
void ClickModelLine(const std::string& name) {
    EditDeviceList* list = Client::ui().editDeviceList;
    list->deselect();
    for (int line = 1; line <= list->size(); ++line)
        if (name == list->text(line)) list->select(line);
    list->do_callback();
}

// The stop after which the connect's reads of every model and the page's
// read of model1 are done: the next read of a model is the user's select.
std::string SelectStop(const Server& server) {
    const std::size_t models =
        zavtest::ReadStoredModels(server.home.folder() + "/models.db").size();
    return std::string(kGetModelData) + ":" + std::to_string(models + 2);
}

// Watches the main loop while the server is stopped: a timer of the loop
// counts its turns and notes whether a page's unit command was waiting
// (the windows then show the wait cursor and hold the page's input); once
// the server has been stopped `hold` seconds, it goes on (SIGCONT).
class StoppedServerWatch {
public:
    StoppedServerWatch(pid_t server, double hold) : m_server(server), m_hold(hold) {
        Fl::add_timeout(kPeriod, Tick, this);
    }
    ~StoppedServerWatch() {
        Fl::remove_timeout(Tick, this);
        if (m_stoppedAt && !m_continued) kill(m_server, SIGCONT);
    }
    StoppedServerWatch(const StoppedServerWatch&) = delete;
    StoppedServerWatch& operator=(const StoppedServerWatch&) = delete;

    bool SawStop() const { return m_stoppedAt.has_value(); }
    bool Continued() const { return m_continued; }
    int TurnsWhileStopped() const { return m_turns; }
    double LongestGap() const { return m_longestGap; }
    bool SawTheWait() const { return m_sawWait; }
    // Called on one turn while the server is stopped (a screenshot, say).
    std::function<void()> onStopped;

private:
    static constexpr double kPeriod = 0.05;
    static void Tick(void* data) {
        auto* self = static_cast<StoppedServerWatch*>(data);
        self->Turn();
        Fl::repeat_timeout(kPeriod, Tick, data);
    }
    void Turn() {
        const auto now = std::chrono::steady_clock::now();
        if (!m_stoppedAt && ProcessStopped(m_server)) {
            m_stoppedAt = now;
            m_last = now;
        }
        if (!m_stoppedAt || m_continued) return;
        ++m_turns;
        m_longestGap = std::max(m_longestGap, std::chrono::duration<double>(now - m_last).count());
        m_last = now;
        if (zavclient::IsLoopKeepingCallRunning()) m_sawWait = true;
        if (m_turns == 10 && onStopped) onStopped();
        if (std::chrono::duration<double>(now - *m_stoppedAt).count() >= m_hold) {
            kill(m_server, SIGCONT);
            m_continued = true;
        }
    }

    pid_t m_server;
    double m_hold;
    std::optional<std::chrono::steady_clock::time_point> m_stoppedAt;
    std::chrono::steady_clock::time_point m_last{};
    bool m_continued = false;
    bool m_sawWait = false;
    int m_turns = 0;
    double m_longestGap = 0.0;
};

// Every command of the Edit page waits for a server stopped right after it
// took the command beside a live window: the loop keeps turning, the page
// shows that it waits, and once the server goes on (after a few seconds,
// or past the client's reply time-out) the boxes say what the database
// holds.
TEST(UnsavedWorkZavServerTest, EditPageCommandsWaitBesideALiveWindowAndAgreeWithTheDatabase) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    struct Case {
        const char* what;
        const char* stopAt;  // the command the server stops after: id[:take]
        double hold;         // seconds it stays stopped
        std::function<void()> act;
        std::string lastBox;  // the last box, once the server went on
        std::function<void(Server&)> check;
    };
    const std::vector<Case> cases = {
        // The first read of a model is the page's own start.
        {"select", kGetModelData, 3.0, [] { ClickModelLine("model2"); }, "",
         [](Server&) { EXPECT_EQ(Client::ui().editView->GetModelName(), "model2"); }},
        {"save of a new ID", kSetModelData, 3.0,
         [] {
             Client::TypeId(42);
             zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes"));
         },
         "Model saving: Model model1 saved",
         [](Server& server) {
             ASSERT_TRUE(StoredModel(server.home, kEdited).has_value());
             EXPECT_EQ(42, StoredModel(server.home, kEdited)->id);
         }},
        {"rename, stopped past the reply time-out", kSetModelData, 14.0,
         [] {
             Client::ui().modelNameInput->value("renamed1");
             Client::ui().modelNameInput->do_callback();
             zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes"));
         },
         "Model saving: Model renamed1 saved",
         [](Server& server) {
             EXPECT_TRUE(StoredModel(server.home, "renamed1").has_value());
             EXPECT_FALSE(StoredModel(server.home, kEdited).has_value());
             EXPECT_FALSE(Client::ui().editView->IsModified());
         }},
        {"remove", kRemoveModel, 3.0,
         [] { zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Remove")); },
         "Remove model: Remove model model1?",
         [](Server& server) {
             EXPECT_FALSE(StoredModel(server.home, kEdited).has_value());
             EXPECT_EQ(Client::ui().editView->WorkingModel(), nullptr);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Server server;
        const std::string stopAt = c.stopAt == kGetModelData ? SelectStop(server) : c.stopAt;
        ASSERT_TRUE(server.Start({{"ZAV_SERVER_STOP_AFTER_COMMAND", stopAt}}));
        std::vector<std::string> boxes;
        Client client(server.names.suffix());
        zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
            boxes.push_back(request.title + ": " + request.text);
            return request.text.rfind("Remove model", 0) == 0 ? 1 : 0;
        });
        ASSERT_TRUE(client.StartOnEditPage(kEdited)) << server.process->Output();
        StoppedServerWatch watch(server.process->Pid(), c.hold);
        const std::string shot = "edit-page-waits-" + std::to_string(&c - cases.data());
        watch.onStopped = [shot, &client] { zavtest::SaveScreenshot(client.window(), shot); };
        c.act();
        // The page's work once the server went on: a box that comes later
        // (a read-back after the reply time-out) comes from the idle tick.
        EXPECT_TRUE(zavtest::RunUntil(
            [&] {
                return watch.Continued() && !zavclient::IsLoopKeepingCallRunning() &&
                       (c.lastBox.empty() || (!boxes.empty() && boxes.back() == c.lastBox));
            },
            45.0))
            << testing::PrintToString(boxes);
        EXPECT_TRUE(watch.SawStop()) << "the server did not stop inside the command";
        EXPECT_GE(watch.TurnsWhileStopped(), 20);
        EXPECT_LT(watch.LongestGap(), 1.0) << "the window stood still";
        EXPECT_TRUE(watch.SawTheWait()) << "the page did not show that it waits";
        for (const std::string& box : boxes)
            EXPECT_EQ(box.find("Could not"), std::string::npos) << box;
        c.check(server);
    }
}

// The body of a test whose client runs in a child for each of `cases`
// cases (numbered from 0), against a server that stops right after it took
// the command `stopAt` gives for the case and stays stopped: the child
// (`child` with the case) must exit with 0; then the server goes on and
// still holds the edited model.
void RunStoppedServerCases(int cases, const std::function<std::string(const Server&, int)>& stopAt,
                           const std::function<void(int)>& child) {
    RunClientCasesInChild({cases, Scene::kStill,
                           [&stopAt](const Server& server, int which) {
                               return zavtest::ZavServerProcess::Environment{
                                   {"ZAV_SERVER_STOP_AFTER_COMMAND", stopAt(server, which)}};
                           },
                           [](Server& server, int) {
                               server.process->Signal(SIGCONT);
                               EXPECT_TRUE(StoredModel(server.home, kEdited).has_value());
                           }},
                          child);
}

// The cases of interrupts and terminations while an Edit page command waits
// for the server, which stays stopped.
enum class SignalCase { kTermDuringSelect, kInterruptDuringSelect, kInterruptsDuringSave };

// In the child: the case's command, then its signals; the client must end
// within the quit's grace for the taken command after the signal that
// forces the quit, and say what it leaves as the words for that case.
void SignalDuringAnEditPageCommand(SignalCase which) {
    alarm(120);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnEditPage(kEdited));
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    const bool save = which == SignalCase::kInterruptsDuringSave;
    if (save) Client::TypeId(42);
    Steps act({{[] { return true; },
                [save] {
                    if (save)
                        zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes"));
                    else
                        ClickModelLine("model2");
                }}});
    // The signals come from outside the loop (a thread of this process, as
    // a terminal or a kill would send them), timed from the server's stop:
    // a loop that waits for the server cannot hold them back.
    const pid_t server = ServerPid();
    std::atomic<bool> signalled{false};
    std::chrono::steady_clock::time_point forcedAt{};
    std::thread signaller([&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ProcessStopped(server) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (which == SignalCase::kInterruptsDuringSave) {
            kill(getpid(), SIGINT);
            std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        }
        forcedAt = std::chrono::steady_clock::now();
        kill(getpid(), which == SignalCase::kTermDuringSelect ? SIGTERM : SIGINT);
        signalled = true;
    });
    // The question a first interrupt announces, as the loop shows it.
    std::string questionTitle;
    Steps watch({{[] { return !ShownBox().first.empty(); },
                  [&questionTitle] { questionTitle = ShownBox().first; }}});
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 60.0);
    const auto endedAt = std::chrono::steady_clock::now();
    signaller.join();
    const double took = std::chrono::duration<double>(endedAt - forcedAt).count();
    const std::string text = errors.str();
    std::fprintf(stderr, "%s\nended %.2f s after the signal that quits\n", text.c_str(), took);
    CHILD_CHECK(ended);
    CHILD_CHECK(signalled);
    // The quit's grace for the taken command, and a margin for a loaded
    // machine: far inside the reply time-out the command would wait for.
    CHILD_CHECK(took < zavclient::kForcedQuitGrace + 2.0);
    CHILD_CHECK(!Contains(text, "not saved: the changes"));
    if (which == SignalCase::kInterruptsDuringSave) {
        CHILD_CHECK(questionTitle == "Waiting for the unit");
        CHILD_CHECK(Contains(text, "Not confirmed by the unit yet: the changes to model model1."));
        CHILD_CHECK(Contains(
            text,
            "Quitting without the unit's answer; not confirmed: the changes to model model1."));
    }
    std::_Exit(0);
}

// An interrupt or a termination while an Edit page command waits for a
// server that took it and stays stopped ends the client within the quit's
// grace for the command: a select (a termination, an interrupt with nothing
// to lose) and a save with a change (the first interrupt asks whether to
// quit without the unit's answer, the second quits and names the change as
// not confirmed). The database holds the model either way.
TEST(UnsavedWorkZavServerTest, SignalsDuringAnEditPageCommandAreAnsweredWithinTheGrace) {
    RunStoppedServerCases(
        3,
        [](const Server& server, int which) {
            return static_cast<SignalCase>(which) == SignalCase::kInterruptsDuringSave
                       ? std::string(kSetModelData)
                       : SelectStop(server);
        },
        [](int which) { SignalDuringAnEditPageCommand(static_cast<SignalCase>(which)); });
}

// ---- A removal or an import cut short

constexpr const char* kAddModel = "12";
constexpr const char* kImported = "imported1";

// The ways the client ends while the unit has taken a change and not
// answered it: a termination while the server stays stopped inside the
// command, or the server killed there (the loss exit, no server to come
// back).
enum class CutShort { kQuit, kLoss };
struct CutShortCase {
    bool import;  // else the removal of kEdited
    CutShort how;
};
const CutShortCase kCutShortCases[] = {{false, CutShort::kQuit},
                                       {true, CutShort::kQuit},
                                       {false, CutShort::kLoss},
                                       {true, CutShort::kLoss}};

// In the child: model1 exported to a file under another name (for the
// import), then "Remove" of model1 (answered Yes) or the import of the file,
// with the server stopped right after it took the command; a second after
// the stop, the case's end. The client must end naming the change as not
// confirmed (the unit may hold it), never as not saved.
void ChangeCutShort(int which) {
    const CutShortCase c = kCutShortCases[which];
    alarm(180);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnEditPage(kEdited));
    const std::string file = std::filesystem::temp_directory_path().string() + "/zav-cut-short-" +
                             std::to_string(getpid()) + ".json";
    ModelData model;
    CHILD_CHECK(client.pool().GetModelData(GetSelectedUnitId(), kEdited, model) == 0);
    model.name = kImported;
    CHILD_CHECK(WriteModelFile("json", file, model));
    zavclient::SetFileChooserResponder([file](const zavclient::FileChooserRequest&) {
        return zavclient::FileChooserAnswer{file, ""};
    });
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    zavclient::SetMessageBoxResponder([](zavclient::MessageBoxRequest& request) {
        return request.text.rfind("Remove model", 0) == 0 ? 1 : 0;
    });
    const pid_t server = ServerPid();
    std::thread ender([server, c] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!ProcessStopped(server) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::seconds(1));
        if (c.how == CutShort::kQuit)
            kill(getpid(), SIGTERM);
        else
            kill(server, SIGKILL);
    });
    Steps act({{[] { return true; },
                [c] {
                    zavtest::Click(
                        zavtest::FindButton(Client::ui().editPage, c.import ? "Import" : "Remove"));
                }}});
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 120.0);
    ender.join();
    std::filesystem::remove(file);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    const std::string change = c.import ? std::string("the import of model ") + kImported
                                        : std::string("the removal of model ") + kEdited;
    const std::string line =
        (c.how == CutShort::kQuit ? "Quitting without the unit's answer; not confirmed: "
                                  : "No unit to work with: quitting; not confirmed: ") +
        change + ".";
    CHILD_CHECK(ended);
    CHILD_CHECK(Contains(text, line));
    CHILD_CHECK(!Contains(text, "not saved"));
    std::_Exit(0);
}

// A removal or an import that the unit took and did not answer, cut short
// by a quit or by the loss of the server, is named at the end as not
// confirmed; the server that goes on after the quit made the change.
TEST(UnsavedWorkZavServerTest, ARemovalOrImportCutShortIsNamedNotConfirmed) {
    RunClientCasesInChild({4, Scene::kStill,
                           [](const Server&, int which) {
                               return zavtest::ZavServerProcess::Environment{
                                   {"ZAV_SERVER_STOP_AFTER_COMMAND",
                                    kCutShortCases[which].import ? kAddModel : kRemoveModel}};
                           },
                           [](Server& server, int which) {
                               const CutShortCase c = kCutShortCases[which];
                               if (c.how != CutShort::kQuit) return;
                               server.process->Signal(SIGCONT);
                               EXPECT_TRUE(zavtest::RunUntil(
                                   [&] {
                                       return c.import
                                                  ? StoredModel(server.home, kImported).has_value()
                                                  : !StoredModel(server.home, kEdited).has_value();
                                   },
                                   10.0));
                           }},
                          ChangeCutShort);
}

// ---- The menus and the waiting sign while the Edit page's save waits

// Whether a menu window is on the screen, as the X server has it (another
// connection than the client's): a viewable override-redirect window.
bool MenuOnScreen() {
    Fl::flush();
    XSync(fl_display, False);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    Window root = 0;
    Window up = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool found = false;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &up, &children, &count) != 0) {
        for (unsigned int i = 0; i < count && !found; ++i) {
            XWindowAttributes attributes{};
            found = XGetWindowAttributes(display, children[i], &attributes) != 0 &&
                    attributes.map_state == IsViewable && attributes.override_redirect != 0;
        }
        if (children != nullptr) XFree(children);
    }
    XCloseDisplay(display);
    return found;
}

// The screen where `window` is, and below it (a menu it pulls down), as the
// X server shows it, saved as <ScreenshotFolder>/<name>.png.
void SaveScreenAround(Fl_Window* window, const std::string& name) {
    Fl::flush();
    XSync(fl_display, False);
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return;
    const int width = window->w();
    const int height = std::min(window->h(), 400);
    XImage* image =
        XGetImage(display, DefaultRootWindow(display), window->x_root(), window->y_root(),
                  static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image != nullptr) {
        const std::vector<unsigned char> rgb = shelltest::RgbOf(image, width, height);
        zavtest::WritePng(zavtest::ScreenshotFolder() + "/" + name + ".png", width, height, rgb);
        XDestroyImage(image);
    }
    XCloseDisplay(display);
}

// Presses on the main menu bar's "File"; `inside` runs once from the loop
// of the menu it pulls down. Returns when the menu is gone; false when none
// came down.
bool PullDownFileMenu(Fl_Window* window, const std::function<void(Fl_Window* menu)>& inside) {
    return zavtest::PullDownMenuAt(window, 15, 12, inside);
}

// A release of the pointer on the first item row of the pulled-down menu
// `menu`, as after a press there.
void ReleaseOnFirstItem(Fl_Window* menu) {
    Fl::e_x = menu->w() / 2;
    Fl::e_y = 12;
    Fl::e_x_root = menu->x_root() + Fl::e_x;
    Fl::e_y_root = menu->y_root() + Fl::e_y;
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_DRAG, menu);
    Fl::e_state = 0;
    Fl::e_is_click = 0;
    Fl::handle(FL_RELEASE, menu);
}

// Whether the menu item at `path` is greyed.
bool Greyed(const char* path) {
    ClientUI& ui = Client::ui();
    const int index = ui.FindMenuIndex(path);
    return index >= 0 && (ui.menuBar->mode(index) & FL_MENU_INACTIVE) != 0;
}

constexpr const char* kReinitializePath = "File/Reinitialize ZAV";

// While "Save changes" waits for a server stopped inside the save: the
// menu bar shows the waiting sign, the File menu comes down, the items
// that would send a command are greyed and a release on one runs nothing
// (the menu stays), Exit and the View menu's check marks stay active; once the
// server goes on, the box says what the database holds, the sign is gone
// and the items work again.
TEST(UnsavedWorkZavServerTest, MenusOpenAndTheWaitIsShownWhileTheEditPageSaves) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    Server server;
    ASSERT_TRUE(server.Start({{"ZAV_SERVER_STOP_AFTER_COMMAND", kSetModelData}}));
    std::vector<std::string> boxes;
    Client client(server.names.suffix());
    NoteBoxes(boxes);
    ASSERT_TRUE(client.StartOnEditPage(kEdited)) << server.process->Output();
    auto* bar = dynamic_cast<WaitingMenuBar*>(Client::ui().menuBar);
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(Greyed(kReinitializePath));
    struct During {
        std::string sign;
        bool pulledDown = false;
        bool onScreen = false;
        std::vector<std::string> greyed;
        bool exitGreyed = true;
        bool pointsToggleGreyed = true;
        bool stayedAfterTheGreyedItem = false;
    } during;
    StoppedServerWatch watch(server.process->Pid(), 4.0);
    watch.onStopped = [&] {
        during.sign = bar->Sign();
        zavtest::SaveScreenshot(client.window(), "edit-save-waits-sign");
        during.pulledDown = PullDownFileMenu(client.window(), [&](Fl_Window* menu) {
            during.onScreen = MenuOnScreen();
            SaveScreenAround(client.window(), "edit-save-waits-file-menu");
            for (const char* path :
                 {kReinitializePath, "View/Edit device model", "View/Tracking options",
                  "View/Camera images", "Help/About ZAV Client"})
                if (Greyed(path)) during.greyed.push_back(path);
            during.exitGreyed = Greyed("File/Exit");
            during.pointsToggleGreyed = Greyed("View/3D points");
            // The first row is "Reinitialize ZAV": a release there picks
            // it unless it is greyed, and the menu then goes. Escape a
            // moment later closes a menu that stayed.
            ReleaseOnFirstItem(menu);
            Fl::add_timeout(
                0.5,
                [](void* stayed) {
                    if (Fl::grab() == nullptr) return;
                    *static_cast<bool*>(stayed) = true;
                    zavtest::SendKey(Fl::grab(), FL_Escape);
                },
                &during.stayedAfterTheGreyedItem);
        });
    };
    Client::TypeId(42);
    zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes"));
    EXPECT_TRUE(zavtest::RunUntil(
        [&] {
            return watch.Continued() && !zavclient::IsLoopKeepingCallRunning() && !boxes.empty() &&
                   boxes.back() == "Model saving: Model model1 saved";
        },
        45.0))
        << testing::PrintToString(boxes);
    zavtest::SaveScreenshot(client.window(), "edit-save-answered");
    EXPECT_TRUE(watch.SawStop()) << "the server did not stop inside the save";
    EXPECT_EQ(during.sign, kWaitingSign) << "the page did not show that it waits";
    EXPECT_TRUE(during.pulledDown) << "the File menu did not come down during the wait";
    EXPECT_TRUE(during.onScreen) << "no menu window on the screen";
    EXPECT_EQ(during.greyed,
              (std::vector<std::string>{kReinitializePath, "View/Edit device model",
                                        "View/Tracking options", "View/Camera images"}));
    EXPECT_FALSE(during.exitGreyed);
    EXPECT_FALSE(during.pointsToggleGreyed);
    EXPECT_TRUE(during.stayedAfterTheGreyedItem) << "the greyed item closed the menu";
    for (const std::string& box : boxes)
        EXPECT_EQ(box.find("reinitialization"), std::string::npos) << "a greyed item ran: " << box;
    EXPECT_EQ(bar->Sign(), "") << "the sign stayed after the answer";
    EXPECT_FALSE(Greyed(kReinitializePath)) << "the item stayed greyed after the answer";
    EXPECT_EQ(42, StoredModel(server.home, kEdited)->id);
}

// The ways a quit is asked for from the window while a save waits.
enum class WindowQuit { kFileExit, kCloseWindow };

// In the child: "Save changes" with a new ID while the server stays stopped
// inside the save; a second after the stop the user asks to quit from the
// window. That is a quit request as Ctrl-C is: the question whether to
// quit without the unit's answer comes, "Yes" quits within the quit's
// grace for the command, and the change is named as not confirmed.
void QuitFromTheWindowDuringASave(WindowQuit how) {
    alarm(120);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnEditPage(kEdited));
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    Client::TypeId(42);
    const pid_t server = ServerPid();
    bool exitPicked = false;
    std::chrono::steady_clock::time_point forcedAt{};
    // Each step waits in a loop of its own (the save's wait, the menu's, the
    // question's), so each has its own timer.
    Steps save(
        {{[] { return true; },
          [] { zavtest::Click(zavtest::FindButton(Client::ui().editPage, "Save changes")); }}});
    Steps quit({
        {[server] { return ProcessStopped(server); }, [] {}},
        {After(1.0),
         [&] {
             if (how == WindowQuit::kCloseWindow) {
                 Fl::handle(FL_CLOSE, client.window());
                 return;
             }
             // The first item the keys reach in the File menu: every item
             // before "Exit" is greyed.
             PullDownFileMenu(client.window(), [&exitPicked](Fl_Window* menu) {
                 exitPicked = true;
                 zavtest::SendKey(menu, FL_Down);
                 zavtest::SendKey(menu, FL_Enter);
             });
         }},
    });
    Steps answer({{[] { return ShownBox().first == "Waiting for the unit"; },
                   [&forcedAt] {
                       forcedAt = std::chrono::steady_clock::now();
                       AnswerShownBox("Yes");
                   }}});
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 60.0);
    const double took =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - forcedAt).count();
    const std::string text = errors.str();
    std::fprintf(stderr, "%s\nended %.2f s after the quit without waiting\n", text.c_str(), took);
    CHILD_CHECK(ended);
    CHILD_CHECK(how != WindowQuit::kFileExit || exitPicked);
    CHILD_CHECK(quit.Done() == 2);
    CHILD_CHECK(answer.Done() == 1);
    CHILD_CHECK(took < zavclient::kForcedQuitGrace + 2.0);
    CHILD_CHECK(Contains(text,
                         "Quitting without the unit's answer; not confirmed: the changes to model "
                         "model1."));
    CHILD_CHECK(!Contains(text, "not saved: the changes"));
    std::_Exit(0);
}

// File > Exit and closing the main window while the Edit page's save waits
// for a stopped server are quit requests, answered as Ctrl-C is: the
// question comes at once, and its "Yes" ends the client within the quit's
// grace for the command. The database holds the model either way.
TEST(UnsavedWorkZavServerTest, QuitFromTheWindowDuringASaveIsAnsweredWithinTheGrace) {
    RunStoppedServerCases(
        2, [](const Server&, int) { return std::string(kSetModelData); },
        [](int how) { QuitFromTheWindowDuringASave(static_cast<WindowQuit>(how)); });
}

// ---- A quit during the save of a trained model

constexpr const char* kSaveTrainerModel = "2";
constexpr const char* kQuitSaveName = "Quitted";

// In the child: a trained model saved as `name` (with the ID `id` typed
// in, unless it is negative; an overwrite is answered Yes) while the server
// stops inside the save, right after taking the command it was told to; a
// termination half a second after the stop then ends the client, whose quit
// must say `quitLine` and name nothing as not saved.
void TerminateDuringATrainedSave(const std::string& name, int id, const std::string& quitLine) {
    alarm(300);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnTrainingPage());
    CHILD_CHECK(Client::Train());
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    zavclient::SetMessageBoxResponder([](zavclient::MessageBoxRequest& request) {
        return request.text.find("already exists") != std::string::npos ? 1 : 0;
    });
    const pid_t server = ServerPid();
    std::thread signaller([server] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!ProcessStopped(server) && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        kill(getpid(), SIGTERM);
    });
    Steps save(
        {{[] { return zavtest::FindShownWindow(zavtest::WindowTitled("Save Model")) != nullptr; },
          [&name, id] {
              ClientUI& ui = ClientUI::Instance();
              ui.deviceNameInput->value(name.c_str());
              if (id >= 0) ui.deviceIdSpinner->value(id);
              zavtest::Click(zavtest::FindButton(ui.saveModelWindow, "Save"));
          }}});
    zavtest::Click(Client::ui().saveModelButton);
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 30.0);
    signaller.join();
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    CHILD_CHECK(ended);
    CHILD_CHECK(Contains(text, quitLine));
    CHILD_CHECK(!Contains(text, "not saved"));
    std::_Exit(0);
}

// The store of a trained model and its ID are two commands of the server's
// channel; a quit that comes between them (the server stopped inside the
// store) leaves the model under ID 0 once the server goes on, and the quit's
// line says so.
TEST(UnsavedWorkZavServerTest, AQuitDuringATrainedSaveNamesTheIdTheModelCarries) {
    RunClientCasesInChild(
        {1, Scene::kTraining,
         [](const Server&, int) {
             return zavtest::ZavServerProcess::Environment{
                 {"ZAV_SERVER_STOP_AFTER_COMMAND", kSaveTrainerModel}};
         },
         [](Server& server, int) {
             server.process->Signal(SIGCONT);
             std::optional<DeviceModel> stored;
             EXPECT_TRUE(zavtest::RunUntil(
                 [&] {
                     stored = StoredModel(server.home, kQuitSaveName);
                     return stored.has_value();
                 },
                 10.0));
             if (stored) {
                 EXPECT_EQ(0, stored->id);
             }
         }},
        [](int) {
            // The store carries no ID: the ID is the next command.
            TerminateDuringATrainedSave(
                kQuitSaveName, 9,
                std::string("Quitting without the unit's answer; not confirmed: the save of the "
                            "trained model as ") +
                    kQuitSaveName +
                    " (stored without the unit's answer, the model carries model ID 0, not the "
                    "chosen ID 9).");
        });
}

// ---- A quit answered after the save's answer

// In the child: a trained model saved as "Held3" with ID 9 while the
// training goes on, the server stopped right after taking the store; an
// interrupt asks (the question about the wait is on screen), and only then
// does the server go on, store the model and answer. Each box is answered
// once it is on screen, as a user would: the save's box closed, the
// question still open then ("abort training?") answered "Yes". What the
// client says after the answer agrees with the database: the model saved
// with its ID, nothing named not confirmed.
void QuitAnsweredAfterTheSavesAnswer() {
    // A loaded machine trains slowly: the steps' times go to standard
    // error, where a child that runs out of time shows how far it came.
    alarm(600);
    const auto started = std::chrono::steady_clock::now();
    const auto note = [started](const char* what) {
        std::fprintf(
            stderr, "%.1f s: %s\n",
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(),
            what);
    };
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnTrainingPage());
    note("connected");
    TrainerView* view = Client::ui().GetTrainerView();
    zavtest::Click(Client::ui().startTrainingButton);
    CHILD_CHECK(zavtest::RunUntil(
        [view] { return view->ModelPointCount() >= kTrainedTarget.size(); }, 90.0));
    note("trained");
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    std::vector<std::string> boxes;
    // Every box is shown on screen and noted.
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.title + "|" + request.text);
        return -1;
    });
    // The user, looked at from the main loop's timer: each step waits for
    // what it answers to be on screen.
    struct User {
        std::function<void(const char*)> note;
        bool interrupted = false;
        bool continued = false;
        std::string lastAnswered;
        std::vector<std::string> answered;
        static void Look(void* data) {
            auto* user = static_cast<User*>(data);
            const pid_t server = ServerPid();
            if (!user->interrupted && ProcessStopped(server)) {
                user->interrupted = true;
                user->note("the server stopped inside the store: interrupt");
                std::raise(SIGINT);
            }
            const std::string title = ShownBox().first;
            // A box answered is still on screen until its loop looks again.
            const bool answeredAlready = !title.empty() && title == user->lastAnswered;
            if (!answeredAlready) user->lastAnswered.clear();
            if (answeredAlready) {
                // Nothing to do until it has gone.
            } else if (title == "Waiting for the unit" && !user->continued) {
                user->continued = true;
                user->note("the question is open: the server goes on");
                kill(server, SIGCONT);
            } else if (title == "Trainer message") {
                // A loaded machine may lose the moving target: the trainer
                // stops, and the quit then has no training to ask about.
                user->note("the trainer's message closed");
                user->lastAnswered = title;
                AnswerShownBox("Close");
            } else if (title == "Model saving" || title == "Training") {
                user->answered.push_back(title);
                user->lastAnswered = title;
                user->note(title == "Training" ? "\"Yes\" to the training's question"
                                               : "the save's box closed");
                AnswerShownBox(title == "Training" ? "Yes" : "Close");
            } else if (title == "Settings") {
                // The quit's save of the settings file says how it went.
                user->note("the settings' box closed");
                user->lastAnswered = title;
                AnswerShownBox("Close");
            }
            Fl::repeat_timeout(0.05, Look, data);
        }
    } user;
    user.note = note;
    Fl::add_timeout(0.05, User::Look, &user);
    Steps save(
        {{[] { return zavtest::FindShownWindow(zavtest::WindowTitled("Save Model")) != nullptr; },
          [] {
              ClientUI& ui = ClientUI::Instance();
              ui.deviceNameInput->value("Held3");
              ui.deviceIdSpinner->value(9);
              zavtest::Click(zavtest::FindButton(ui.saveModelWindow, "Save"));
          }}});
    zavtest::Click(Client::ui().saveModelButton);
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 120.0);
    note(ended ? "ended" : "still running");
    Fl::remove_timeout(User::Look, &user);
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    for (const std::string& box : boxes) std::fprintf(stderr, "box: %s\n", box.c_str());
    CHILD_CHECK(ended);
    CHILD_CHECK(user.interrupted && user.continued);
    // The question about the wait closed by itself once the answer came;
    // the training's question follows when the training still ran.
    // Asked once whether to quit without waiting: the quit path's own
    // commands after the user's answers ask no more.
    CHILD_CHECK(std::count_if(boxes.begin(), boxes.end(), [](const std::string& box) {
                    return box.rfind("Waiting for the unit|", 0) == 0;
                }) == 1);
    std::vector<std::string> said;
    for (const std::string& box : boxes)
        if (box.rfind("Trainer message|", 0) != 0 && box.rfind("Settings|", 0) != 0)
            said.push_back(box);
    const bool trained = said.size() == 3;
    CHILD_CHECK(said.size() >= 2 && Contains(said[0], "Waiting for the unit|") &&
                said[1] == "Model saving|Model Held3 saved" &&
                (!trained || said[2] == "Training|Are you sure you want to abort training?"));
    CHILD_CHECK(user.answered == (trained ? std::vector<std::string>{"Model saving", "Training"}
                                          : std::vector<std::string>{"Model saving"}));
    // Asked once, before the answer; nothing named unsaved or unconfirmed
    // after it.
    const std::size_t asked = text.find("Answer the client's question");
    CHILD_CHECK(asked != std::string::npos && CountOf(text, "Answer the client's question") == 1);
    const std::string after = text.substr(asked == std::string::npos ? 0 : asked);
    CHILD_CHECK(!Contains(after, "not confirmed") && !Contains(after, "not saved") &&
                !Contains(after, "ID 0"));
    std::_Exit(0);
}

TEST(UnsavedWorkZavServerTest, AQuitAnsweredAfterTheSavesAnswerAgreesWithTheDatabase) {
    RunClientCasesInChild({1, Scene::kTraining,
                           [](const Server&, int) {
                               return zavtest::ZavServerProcess::Environment{
                                   {"ZAV_SERVER_STOP_AFTER_COMMAND", kSaveTrainerModel}};
                           },
                           [](Server& server, int) {
                               const std::optional<DeviceModel> stored =
                                   StoredModel(server.home, "Held3");
                               ASSERT_TRUE(stored.has_value());
                               EXPECT_EQ(9, stored->id);
                           }},
                          [](int) { QuitAnsweredAfterTheSavesAnswer(); });
}

// ---- A trained model's save whose answer is lost

// The server stores the trained model, but its answer never comes (lost on
// the way): the client reads the unit's models back before it tells the
// user anything, and calls the model saved only when the database holds it
// with the chosen ID, saying that ID.
TEST(UnsavedWorkZavServerTest, ASaveWhoseAnswerIsLostIsToldAsTheDatabaseHoldsIt) {
    ASSERT_TRUE(zavtest::OpenDisplayForGL());
    Server server(Scene::kTraining);
    ASSERT_TRUE(server.Start({{"ZAV_SERVER_DROP_REPLY", kSaveTrainerModel}}));
    std::vector<std::string> boxes;
    Client client(server.names.suffix());
    NoteBoxes(boxes);
    ASSERT_TRUE(client.StartOnTrainingPage()) << server.process->Output();
    ASSERT_TRUE(Client::Train());
    Steps save({{[] { return zavtest::FindShownWindow(zavtest::WindowTitled("Save Model")); },
                 [] {
                     ClientUI& ui = ClientUI::Instance();
                     ui.deviceNameInput->value("Lost");
                     ui.deviceIdSpinner->value(9);
                     zavtest::Click(zavtest::FindButton(ui.saveModelWindow, "Save"));
                 }}});
    zavtest::Click(Client::ui().saveModelButton);
    ASSERT_EQ(1u, save.Done());

    const std::optional<DeviceModel> stored = StoredModel(server.home, "Lost");
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(9, stored->id);
    ASSERT_EQ(1u, boxes.size()) << testing::PrintToString(boxes);
    EXPECT_EQ(
        "Model saving: Model Lost saved\nThe unit did not answer the save; read back from the "
        "unit, the model carries model ID 9.",
        boxes[0]);
    EXPECT_TRUE(Client::ui().GetTrainerView()->IsModelSaved());
}

// ---- A lost server that does not come back

// In the child: a trained model waits to be saved when the server is killed
// for good. The reconnect fails, "Communication error" comes, and the page's
// question is answered so that it refuses to be left ("Yes", a name, Save:
// with no unit the save cannot run). The client ends all the same, naming
// the model it could not keep.
void LossAnsweredWithAPageThatRefuses() {
    alarm(240);
    Client client(ServerSuffix());
    CHILD_CHECK(client.StartOnTrainingPage());
    CHILD_CHECK(Client::Train());
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    std::vector<std::string> boxes;
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& request) {
        boxes.push_back(request.title + "|" + request.text);
        return request.text == "Save device model?" ? 1 : 0;
    });
    bool saveWindowShown = false;
    Steps steps(
        {{[] { return zavtest::FindShownWindow(zavtest::WindowTitled("Save Model")) != nullptr; },
          [&saveWindowShown] {
              saveWindowShown = true;
              ClientUI& ui = ClientUI::Instance();
              ui.deviceNameInput->value("lost1");
              zavtest::Click(zavtest::FindButton(ui.saveModelWindow, "Save"));
          }}});
    const auto killed = std::chrono::steady_clock::now();
    kill(ServerPid(), SIGKILL);
    const bool ended = zavtest::RunUntil([] { return !IsRunning(); }, 120.0);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - killed).count();
    const std::string text = errors.str();
    std::fprintf(stderr, "%s", text.c_str());
    for (const std::string& box : boxes) std::fprintf(stderr, "box: %s\n", box.c_str());
    std::fprintf(stderr, "the client ended %.2f s after the kill\n", seconds);
    CHILD_CHECK(ended);
    CHILD_CHECK(saveWindowShown);
    CHILD_CHECK(!boxes.empty() &&
                boxes[0] == "Communication error|Connection to ZAV Interface service is lost");
    CHILD_CHECK(Contains(text, "No unit to work with: quitting; not saved: the trained model."));
    std::_Exit(0);
}

TEST(UnsavedWorkZavServerTest, LossWithoutAServerEndsWhateverThePageAnswers) {
    RunWithClientInChild(Scene::kTraining, LossAnsweredWithAPageThatRefuses,
                         [](Server& server) { server.process->Stop(); });
}

// In the child: a window waits for the user (opened from a timer, as a
// page's button opens one, not from the idle tick: `window` 0 a box, 1 the
// Save Model window) when the server is killed for good. The reconnect does
// not wait for the window: "Communication error" comes while the window
// still waits, and the client ends without the window's answer (the quit
// path ends the window's wait).
void LossWithAWindowOpen(int window) {
    alarm(240);
    Client client(ServerSuffix());
    CHILD_CHECK(client.Show());
    std::ostringstream errors;
    client.TakeInterruptsLikeTheClient(errors);
    static bool windowEnded = false;
    if (window == 0) {
        Fl::add_timeout(0.1, [](void*) {
            zavclient::ShowMessage("Waiting box", "%s", "Nobody answers this.");
            windowEnded = true;
        });
    } else {
        Fl::add_timeout(0.1, [](void*) {
            std::string name;
            int id = 0;
            ClientUI::Instance().RunSaveModelDialog(name, id);
            windowEnded = true;
        });
    }
    const auto windowOpen = [window] {
        return window == 0
                   ? ShownBox().first == "Waiting box"
                   : zavtest::FindShownWindow(zavtest::WindowTitled("Save Model")) != nullptr;
    };
    std::vector<std::string> boxes;
    // Whether the window still waited when the loss was told: the loss is
    // handled beside the window, not after it. (Once the client stops, the
    // quit path ends the window's wait, so a look after the end may find it
    // gone already; what counts is that the loss did not wait for it.)
    bool lossToldWhileOpen = false;
    // The test's own box is shown on screen; every other is answered.
    zavclient::SetMessageBoxResponder(
        [&boxes, &lossToldWhileOpen, &windowOpen](zavclient::MessageBoxRequest& request) {
            if (request.title == "Waiting box") return -1;
            if (boxes.empty() && request.title == "Communication error")
                lossToldWhileOpen = windowOpen();
            boxes.push_back(request.title + "|" + request.text);
            return 0;
        });
    // What the main loop saw when the client stopped running: timers fire in
    // the window's loop too.
    struct Watch {
        std::function<bool()> windowOpen;
        std::chrono::steady_clock::time_point killed;
        bool killSent = false;
        bool ended = false;
        double seconds = -1.0;
        static void Look(void* data) {
            auto* watch = static_cast<Watch*>(data);
            if (!watch->killSent && watch->windowOpen()) {
                watch->killed = std::chrono::steady_clock::now();
                watch->killSent = true;
                kill(ServerPid(), SIGKILL);
            }
            if (watch->killSent && !watch->ended && !IsRunning()) {
                watch->ended = true;
                watch->seconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - watch->killed)
                        .count();
            }
            Fl::repeat_timeout(0.02, Look, data);
        }
    } watch;
    watch.windowOpen = windowOpen;
    Fl::add_timeout(0.02, Watch::Look, &watch);
    const bool ended = zavtest::RunUntil([&watch] { return watch.ended && windowEnded; }, 120.0);
    Fl::remove_timeout(Watch::Look, &watch);
    std::fprintf(stderr, "%s", errors.str().c_str());
    for (const std::string& box : boxes) std::fprintf(stderr, "box: %s\n", box.c_str());
    std::fprintf(stderr, "the client ended %.2f s after the kill\n", watch.seconds);
    CHILD_CHECK(ended);
    CHILD_CHECK(lossToldWhileOpen);
    CHILD_CHECK(!boxes.empty() &&
                boxes[0] == "Communication error|Connection to ZAV Interface service is lost");
    std::_Exit(0);
}

TEST(UnsavedWorkZavServerTest, LossWithAWindowOpenDoesNotWaitForTheWindow) {
    // The case is the window: 0 a box, 1 the Save Model window.
    RunClientCasesInChild(
        {2, Scene::kStill, nullptr, [](Server& server, int) { server.process->Stop(); }},
        LossWithAWindowOpen);
}

// ---- A quit during an overwrite of a trained model

// An overwrite of a model is a store and renames, each a command of the
// server's channel; a quit that comes while the server took a rename and
// did not answer names that rename as not confirmed, with where the new and
// the old model are. Once the server goes on, the database holds the old
// model set aside and the new one under one of the two names.
TEST(UnsavedWorkZavServerTest, AQuitDuringAnOverwriteNamesTheRenameNotConfirmed) {
    RunClientCasesInChild(
        {1, Scene::kTraining,
         [](const Server&, int) {
             return zavtest::ZavServerProcess::Environment{
                 {"ZAV_SERVER_STOP_AFTER_COMMAND", std::string(kSetModelData) + ":2"}};
         },
         [](Server& server, int) {
             server.process->Signal(SIGCONT);
             // The old model set aside, the new one under one of the names
             // the line gives, whichever the server made of the rename it
             // took.
             const std::string aside = std::string(kEdited) + " (replaced)";
             const std::string stored = std::string(kEdited) + " (new)";
             EXPECT_TRUE(zavtest::RunUntil(
                 [&] { return StoredModel(server.home, aside).has_value(); }, 10.0));
             EXPECT_TRUE(zavtest::RunUntil(
                 [&] {
                     return StoredModel(server.home, kEdited).has_value() !=
                            StoredModel(server.home, stored).has_value();
                 },
                 10.0));
         }},
        [](int) {
            // A trained model saved as kEdited, which the unit holds: the
            // server stops right after taking the overwrite's second rename
            // (the new model to kEdited, the old one set aside).
            TerminateDuringATrainedSave(
                kEdited, -1,
                std::string("Quitting without the unit's answer; not confirmed: the renaming of "
                            "the new model ") +
                    kEdited + " (new) to " + kEdited + "; the old model is kept as " + kEdited +
                    " (replaced).");
        });
}

}  // namespace
