// The main-thread sweep, end to end: for every command the desktop client
// sends, at every moment it sends it (the start-up, the idle tick, every
// page shown and used, the quit), the real zav-server (simulated camera)
// stops itself right after taking that command, and the real zav-client
// under the virtual X server must go on as a live window: its main loop
// answers every probe within kLoopBound while the server stays stopped
// (the window resized once meanwhile), and SIGTERM three seconds after the
// stop ends it within the quit's grace for a command plus a second.
//
// A step is (moment, command id). The census test runs every moment once
// with the server's command trace on and fails naming every command a
// moment sent that has no step at that moment, so that the table of steps
// covers whatever the client sends as it changes.
//
// The suites' names keep clear of the concurrency tests' pattern
// (Concurrent|Thread), which the thread checker's run of the test command
// takes: they drive the real programs, far too slow under that checker.
//
// The test command runs the census and the quick steps; the whole sweep
// runs with ZAV_CLIENT_SWEEP=all (tools/fault-matrix/run-client-sweep.sh,
// also run by tools/fault-matrix/run-matrix.sh), each step starting both
// programs afresh.

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "TestSupport.h"
#include "ZavServerTestSupport.h"
#include "base/DeviceListRows.h"
#include "base/DeviceSelection.h"
#include "base/DeviceView.h"
#include "base/EditDeviceList.h"
#include "base/UnitCommand.h"
#include "connection/ZavServerProcess.h"
#include "outputs/BlockReader.h"
#include "remote/ShmTestSupport.h"
#include "shell/ClientUI.h"
#include "support/GuiTestSupport.h"

// Last: Xlib defines macros (Success, None) that other headers use as names.
#include "BuiltMainWindow.h"
#include "MainLoopProbe.h"
#include "ScreenshotSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kMainTitle = "ZAV";
// The main loop answers a probe within this time, all the while the server
// stays stopped inside a command.
constexpr double kLoopBound = 1.0;
// How long after the server stopped the step probes, then sends SIGTERM;
// the client must have ended by the quit's grace for a command the server
// took (docs/client-and-server.md) and a second more.
constexpr double kTerminateAfterStop = 3.0;
constexpr double kEndBound = zavclient::kForcedQuitGrace + 1.0;
// A quit past kEndBound still passes when, after the grace, its main thread
// was blocked for at most a second and it ended within this much more: it
// was working (the test build's teardown of its memory takes 0.5-2 s on a
// busy machine) or waiting for a processor, not for the unit.
constexpr double kBusyEndAllowance = 3.0;
constexpr double kBlockedAfterGrace = 1.0;
// How long a move is given to make the server take the step's command
// before it is made again (a click may be lost while the window waits for
// the unit), and how often it is made.
constexpr double kMoveWait = 8.0;
constexpr int kMoveAttempts = 3;

// The commands the client sends on its own, whatever the user does: the
// unit's thread polls the tracker's status (53) and measured frame rate
// (70) and renews what the main window shows (the model list 29, the frame
// rate 57, the camera configuration 65, the tracker mode 84) about once a
// second. They come at
// every moment, so the census counts them at the idle tick's moment only,
// whose steps cover them.
const std::set<int> kPeriodicCommands = {29, 53, 57, 65, 70, 84};

enum class Moment {
    kStartUp,
    kIdleTick,
    kTrackingPage,
    kShutter,
    kFramerate,
    kTargetOn,
    kEditTab,
    kEditSelect,
    kModelSave,
    kReference,
    kMultiUnitPage,
    kRecord,
    kReset,
    kTrainingPage,
    kTrainingStart,
    kQuit,
};

const char* MomentName(Moment moment) {
    switch (moment) {
        case Moment::kStartUp:
            return "StartUp";
        case Moment::kIdleTick:
            return "IdleTick";
        case Moment::kTrackingPage:
            return "TrackingPage";
        case Moment::kShutter:
            return "Shutter";
        case Moment::kFramerate:
            return "Framerate";
        case Moment::kTargetOn:
            return "TargetOn";
        case Moment::kEditTab:
            return "EditTab";
        case Moment::kEditSelect:
            return "EditSelect";
        case Moment::kModelSave:
            return "ModelSave";
        case Moment::kReference:
            return "Reference";
        case Moment::kMultiUnitPage:
            return "MultiUnitPage";
        case Moment::kRecord:
            return "Record";
        case Moment::kReset:
            return "Reset";
        case Moment::kTrainingPage:
            return "TrainingPage";
        case Moment::kTrainingStart:
            return "TrainingStart";
        case Moment::kQuit:
            return "Quit";
    }
    return "?";
}

// Every moment, in the order the census visits them in one client run (the
// quit in a run of its own).
const Moment kMoments[] = {
    Moment::kStartUp,   Moment::kIdleTick,     Moment::kTrackingPage,  Moment::kShutter,
    Moment::kFramerate, Moment::kTargetOn,     Moment::kEditTab,       Moment::kEditSelect,
    Moment::kModelSave, Moment::kReference,    Moment::kMultiUnitPage, Moment::kRecord,
    Moment::kReset,     Moment::kTrainingPage, Moment::kTrainingStart, Moment::kQuit,
};

struct Step {
    Moment moment;
    int command;
    bool quick = false;  // runs in the test command
};

// The sweep's table: every command each moment sends (the census checks
// that none is missing). The periodic commands stand at the pages too, where
// a page's drawing reads what their renewal keeps. The pages read the model
// lists the units keep (29, renewed by the units' threads): only the
// start-up and the Reference page's model synchronisation send 7 now.
const Step kSteps[] = {
    // clang-format off
    {Moment::kStartUp, 7},         {Moment::kStartUp, 8},        {Moment::kStartUp, 17},
    {Moment::kStartUp, 20},        {Moment::kStartUp, 21},       {Moment::kStartUp, 23},
    {Moment::kStartUp, 24},        {Moment::kStartUp, 29},       {Moment::kStartUp, 42},
    {Moment::kStartUp, 44},        {Moment::kStartUp, 58, true}, {Moment::kStartUp, 60},
    {Moment::kStartUp, 61},        {Moment::kStartUp, 65},       {Moment::kStartUp, 66},
    {Moment::kStartUp, 71},        {Moment::kStartUp, 73},       {Moment::kStartUp, 75},
    {Moment::kStartUp, 77},        {Moment::kStartUp, 130},      {Moment::kStartUp, 132},
    {Moment::kIdleTick, 29},       {Moment::kIdleTick, 53},      {Moment::kIdleTick, 57},
    {Moment::kIdleTick, 65},       {Moment::kIdleTick, 70},      {Moment::kIdleTick, 84, true},
    {Moment::kTrackingPage, 29},   {Moment::kTrackingPage, 65},
    {Moment::kShutter, 29},        {Moment::kShutter, 49, true}, {Moment::kShutter, 65},
    {Moment::kFramerate, 29},      {Moment::kFramerate, 65},     {Moment::kFramerate, 68},
    {Moment::kTargetOn, 26},       {Moment::kTargetOn, 29},      {Moment::kTargetOn, 82},
    {Moment::kEditTab, 29},        {Moment::kEditTab, 65},
    {Moment::kEditSelect, 8, true},
    {Moment::kModelSave, 9},       {Moment::kModelSave, 11},     {Moment::kModelSave, 26},
    {Moment::kModelSave, 29},
    {Moment::kReference, 7},       {Moment::kReference, 8},      {Moment::kReference, 9},
    {Moment::kReference, 14},      {Moment::kReference, 17},     {Moment::kReference, 26},
    {Moment::kReference, 29},      {Moment::kReference, 65},     {Moment::kReference, 82},
    {Moment::kMultiUnitPage, 26},  {Moment::kMultiUnitPage, 29}, {Moment::kMultiUnitPage, 65},
    {Moment::kMultiUnitPage, 82},
    {Moment::kRecord, 16},         {Moment::kRecord, 45},
    {Moment::kReset, 15},          {Moment::kReset, 17},         {Moment::kReset, 24},
    {Moment::kReset, 46},          {Moment::kReset, 47},         {Moment::kReset, 73},
    {Moment::kTrainingPage, 29},   {Moment::kTrainingPage, 65},
    {Moment::kTrainingStart, 3},   {Moment::kTrainingStart, 29}, {Moment::kTrainingStart, 46},
    {Moment::kTrainingStart, 65},
    // clang-format on
};

std::string StepName(const Step& step) {
    return std::string(MomentName(step.moment)) + "_" + std::to_string(step.command);
}

// GoogleTest names a failed step by this.
void PrintTo(const Step& step, std::ostream* out) {
    *out << StepName(step);
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Output-block keys of this process, apart from those of the other client
// tests of the shell suite.
int BlockKey() {
    static const int key =
        zavtest::NoteRunKey(0x5D000000 + static_cast<int>(getpid() % 0xFFFF) * 4);
    return key;
}
int SemaphoreKey() {
    return BlockKey() + 1;
}

// A rectangle (x, y, w, h) of the main window.
struct Area {
    int rect[4] = {};
};

Area AreaOf(const Fl_Widget& widget) {
    return {{widget.x(), widget.y(), widget.w(), widget.h()}};
}

// A tab of the page bar: where to click and what shows it selected.
struct Tab {
    zavtest::WindowPoint centre;
    Area area;
};

// Where the controls the moments use are in the client's main window at
// the size the settings give it, read off the same window built here.
struct Controls {
    Tab tracking, training, edit, multiUnit, reference, interfacing;
    zavtest::WindowPoint shutterField;  // its right end
    zavtest::WindowPoint framerate;
    zavtest::WindowPoint firstTargetOn;  // the Tracking page's list
    zavtest::WindowPoint firstModel;     // the Edit page's list
    zavtest::WindowPoint nameEnd;        // the Edit page's name field
    Area nameField;
    zavtest::WindowPoint saveChanges;
    zavtest::WindowPoint firstReferenceDevice;
    zavtest::WindowPoint setReference;
    zavtest::WindowPoint record;
    Area recordButton;
    zavtest::WindowPoint reset;
    zavtest::WindowPoint startTraining;
};

// The height of a tab's label that changes when the tab is selected.
constexpr int kTabLabelHeight = 18;

Tab TabOf(const ClientUI& ui, Fl_Widget* page) {
    const int index = ui.tabs->find(page);
    return {zavtest::TabCentre(ui, page),
            {{ui.tabs->TabLeft(index), ui.tabs->TabRowTop(), ui.tabs->TabWidth(index),
              kTabLabelHeight}}};
}

const Controls& ReadControls() {
    static const Controls controls = zavtest::ReadBuiltMainWindow([](ClientUI& ui) {
        Controls c;
        c.tracking = TabOf(ui, ui.trackingPage);
        c.training = TabOf(ui, ui.trainingPage);
        c.edit = TabOf(ui, ui.editPage);
        c.multiUnit = TabOf(ui, ui.registrationPage);
        c.reference = TabOf(ui, ui.referencePage);
        c.interfacing = TabOf(ui, ui.interfacingPage);
        // The Tracking page's settings column is packed when it is drawn,
        // after the unit said which rows it has (the simulated unit has no
        // IR lighting row): these are where the running client shows the
        // shutter field's left part and the frame-rate choice.
        c.shutterField = {50, 475};
        c.framerate = {139, 435};
        // The device lists' rows start below their header (the Tracking
        // page's) or at their top, one unit needing no title row.
        const Fl_Widget& tracked = *ui.trackedDeviceList;
        c.firstTargetOn = {tracked.x() + 2 + devicelists::kOnColumnWidth / 2,
                           tracked.y() + 19 + 1 + devicelists::kRowHeight / 2};
        c.firstModel = {ui.editDeviceList->x() + ui.editDeviceList->w() / 2,
                        ui.editDeviceList->y() + 10};
        c.nameEnd = {ui.modelNameInput->x() + ui.modelNameInput->w() - 8,
                     ui.modelNameInput->y() + ui.modelNameInput->h() / 2};
        c.nameField = AreaOf(*ui.modelNameInput);
        c.saveChanges = zavtest::Centre(*ui.saveChangesButton);
        const Fl_Widget& reference = *ui.referenceDeviceList;
        c.firstReferenceDevice = {reference.x() + reference.w() / 2,
                                  reference.y() + 2 + 1 + devicelists::kRowHeight / 2};
        c.setReference = zavtest::Centre(*ui.setReferenceButton);
        c.record = zavtest::Centre(*ui.recordButton);
        c.recordButton = AreaOf(*ui.recordButton);
        if (Fl_Button* reset = zavtest::FindButton(ui.registrationPage, "Reset"))
            c.reset = zavtest::Centre(*reset);
        c.startTraining = zavtest::Centre(*ui.startTrainingButton);
        return c;
    });
    return controls;
}

void Click(const zavtest::WindowPoint& point) {
    shelltest::ClickByTitle(kMainTitle, point.x, point.y);
}

std::vector<unsigned char> Pixels(const Area& area) {
    return shelltest::WindowAreaByTitle(kMainTitle, area.rect);
}

void Pause(double seconds) {
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
}

// Whether the page bar shows `tab` as the selected one: its gel is blue
// where the other tabs' is grey. Looked at left of the label, in the row
// where the blue gel is at its deepest (0x379CDB against the grey 0xC2C2C2).
bool TabSelected(const Tab& tab) {
    const Area probe{{tab.area.rect[0] + 7, tab.area.rect[1] + 9, 1, 1}};
    const std::vector<unsigned char> rgb = Pixels(probe);
    return rgb.size() == 3 && rgb[2] > rgb[0] + 100;
}

// The ids in the trace file from line `from` on.
std::vector<int> TracedFrom(const std::string& path, std::size_t from) {
    std::istringstream lines(zavtest::ReadFile(path));
    std::vector<int> ids;
    std::string line;
    for (std::size_t n = 0; std::getline(lines, line); ++n)
        if (n >= from && !line.empty()) ids.push_back(std::stoi(line));
    return ids;
}

std::size_t TraceLength(const std::string& path) {
    const std::string text = zavtest::ReadFile(path);
    return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Whether the client holds a pose of the still scene's first target in its
// output block (the unit connected and tracking).
bool BlockTracks() {
    void* block = br_attach(BlockKey());
    if (block == nullptr) return false;
    br_target target{};
    const bool tracks = br_read_target(block, 1, &target) == 1;
    br_detach(block);
    return tracks;
}

// One client run against one server on the still scene with its two
// models, the main window at 100, 120 and 1100 x 750.
class Session {
public:
    explicit Session(const std::string& name) : m_name(name) {
        zavtest::WriteStillScene(m_home);
        zavtest::StoreStillModels(m_home, zavtest::StillModelName, true);
        zavtest::WriteFile(m_home.folder() + "/zavclient.ini",
                           "[Geometry]\nWindowPos = [100, 120]\nWindowSize = [1100, 750]\n"
                           "[Settings]\nSetupComplete = 1\nUsedReferenceDevice = -99\n");
        zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
    }
    ~Session() {
        m_client.reset();
        m_server.reset();
        zavtest::RemoveClientLeftovers(BlockKey(), SemaphoreKey());
    }

    // The server traces every command it takes to TracePath(), so that a
    // step knows when the client has sent what it waits for.
    ::testing::AssertionResult StartServer(zavtest::ZavServerProcess::Environment env) {
        env.emplace_back("ZAV_SERVER_COMMAND_TRACE", TracePath());
        m_server.emplace(m_home, m_names.suffix(), env);
        return zavtest::ServerReady(m_names, *m_server);
    }
    // The client of a sanitizer build runs without the leak check at its
    // exit: the check's symbolising took 3 to 10 s on a busy machine after
    // the client's own end, which is not the quit the steps time.
    void StartClient() {
        const char* options = std::getenv("ASAN_OPTIONS");
        const std::string before = options != nullptr ? options : "";
        setenv("ASAN_OPTIONS", (before + (before.empty() ? "" : ":") + "detect_leaks=0").c_str(),
               1);
        m_client.emplace(m_home.home(), m_names.suffix(), BlockKey(), SemaphoreKey());
        if (options != nullptr)
            setenv("ASAN_OPTIONS", before.c_str(), 1);
        else
            unsetenv("ASAN_OPTIONS");
    }
    ::testing::AssertionResult WaitUntilTracking() {
        if (zavtest::PollUntil([&] { return BlockTracks() || m_client->Ended(); }, 120.0,
                               std::chrono::milliseconds(100)) &&
            !m_client->Ended() && shelltest::WaitForWindowByTitle(kMainTitle, 30.0))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the client did not track\n" << Logs();
    }

    std::string Path(const std::string& file) const { return m_home.home() + "/" + file; }
    std::string TracePath() const { return Path("trace.txt"); }
    std::size_t TraceLength() const { return ::TraceLength(TracePath()); }
    // Whether the server takes `command` `times` times after the trace's
    // line `from`, within `seconds`.
    bool WaitForTakes(int command, int times, std::size_t from, double seconds) const {
        return zavtest::PollUntil(
            [&] {
                const std::vector<int> ids = TracedFrom(TracePath(), from);
                return std::count(ids.begin(), ids.end(), command) >= times;
            },
            seconds, std::chrono::milliseconds(50));
    }
    std::string Screenshot(const std::string& what) const {
        return zavtest::ScreenshotFolder() + "/main-thread-sweep-" + m_name + "-" + what + ".png";
    }
    std::string Logs() const {
        return "--- client\n" + (m_client ? m_client->Output() : std::string()) + "--- boxes\n" +
               zavtest::ReadFile(Path("boxes.txt")) + "--- server\n" +
               (m_server ? m_server->Output() : std::string());
    }

    zavtest::ZavServerProcess& Server() { return *m_server; }
    zavtest::ClientProcess& Client() { return *m_client; }

    // Shows the page of `tab`: clicked until the bar shows that tab selected
    // (a click may be lost while the window waits for the unit, and a page
    // may refuse to be left) or `done`. False when the tab never showed.
    bool ShowTab(const Tab& tab, const std::function<bool()>& done) {
        if (TabSelected(tab)) return true;
        for (int attempt = 0; attempt < kMoveAttempts; ++attempt) {
            Click(tab.centre);
            if (zavtest::PollUntil([&] { return done() || TabSelected(tab); }, 5.0,
                                   shelltest::kScreenLookPause))
                return true;
        }
        return false;
    }

    // The Edit page with its first model open (its name shown).
    bool OpenFirstModel(const std::function<bool()>& done) {
        const Controls& c = ReadControls();
        if (!ShowTab(c.edit, done)) return false;
        Pause(1.0);
        const std::vector<unsigned char> empty = Pixels(c.nameField);
        Click(c.firstModel);
        return zavtest::PollUntil(
            [&] {
                const std::vector<unsigned char> now = Pixels(c.nameField);
                return done() || (!now.empty() && now != empty);
            },
            10.0, shelltest::kScreenLookPause);
    }

    // What the moment needs before it (not yet armed); false when it could
    // not be reached.
    bool Prepare(Moment moment) {
        const Controls& c = ReadControls();
        const auto never = [] { return false; };
        switch (moment) {
            case Moment::kIdleTick:
                return WaitForIdleRenewals();
            case Moment::kTrackingPage:
                return ShowTab(c.interfacing, never);
            case Moment::kEditTab:
                return WarmUp(c.edit);
            case Moment::kReference:
                return WarmUp(c.reference);
            case Moment::kMultiUnitPage:
                // Shown from the Reference page, as the census visits it:
                // leaving that page restores the models' states (26, 82).
                if (!WarmUp(c.multiUnit) || !ShowTab(c.reference, never)) return false;
                Pause(2.0);
                return true;
            case Moment::kTrainingPage:
                return WarmUp(c.training);
            case Moment::kEditSelect:
                return ShowTab(c.edit, never);
            case Moment::kModelSave: {
                if (!m_modelOpen && !OpenFirstModel(never)) return false;
                const std::vector<unsigned char> opened = Pixels(c.nameField);
                Click(c.nameEnd);
                Pause(0.3);
                shelltest::TypeByTitle(kMainTitle, "x");
                return zavtest::PollUntil([&] { return Pixels(c.nameField) != opened; }, 10.0,
                                          shelltest::kScreenLookPause);
            }
            case Moment::kRecord:
                return ShowTab(c.multiUnit, never);
            case Moment::kReset:
                // A reset during a recording, which it ends (as the census
                // visits it, after "Record").
                if (!ShowTab(c.multiUnit, never)) return false;
                return m_recording || StartRecording();
            case Moment::kTrainingStart:
                return ShowTab(c.training, never);
            default:
                return true;
        }
    }

    // Shows the GL page of `tab` once and goes back to the Tracking options
    // page, so that a step showing that page times its commands and not
    // the first set-up of its GL views (seconds under software GL).
    bool WarmUp(const Tab& tab) {
        const Controls& c = ReadControls();
        const auto never = [] { return false; };
        if (!ShowTab(tab, never)) return false;
        Pause(1.0);
        if (!ShowTab(c.tracking, never)) return false;
        Pause(1.0);
        return true;
    }

    // "Record" pressed until it took: the button shows down and the unit
    // was switched to its image mode for the recording (45).
    bool StartRecording() {
        const Controls& c = ReadControls();
        const std::vector<unsigned char> up = Pixels(c.recordButton);
        for (int attempt = 0; attempt < kMoveAttempts && !m_recording; ++attempt) {
            const std::size_t from = TraceLength();
            Click(c.record);
            m_recording = zavtest::PollUntil(
                              [&] {
                                  const std::vector<unsigned char> now = Pixels(c.recordButton);
                                  return !now.empty() && now != up;
                              },
                              5.0, shelltest::kScreenLookPause) &&
                          WaitForTakes(45, 1, from, kMoveWait);
        }
        if (m_recording) Pause(1.0);
        return m_recording;
    }

    // The unit's thread renews the values the idle tick reads about once a
    // second: the idle tick's steps arm after each has been renewed twice
    // since the client tracked, so that their take is such a renewal and
    // not one of the start-up's reads.
    bool WaitForIdleRenewals() {
        const std::size_t from = TraceLength();
        for (const int command : kPeriodicCommands)
            if (!WaitForTakes(command, 2, from, 20.0)) return false;
        return true;
    }

    // The moment's own move, its parts made until `done` (the server
    // stopped) holds.
    void Act(Moment moment, const std::function<bool()>& done) {
        const Controls& c = ReadControls();
        const auto clicks = [&](std::initializer_list<zavtest::WindowPoint> points) {
            for (const zavtest::WindowPoint& point : points) {
                if (done()) return;
                Click(point);
                Pause(0.5);
            }
        };
        switch (moment) {
            case Moment::kStartUp:
                if (!m_client) StartClient();
                return;
            case Moment::kIdleTick:
                return;
            case Moment::kTrackingPage:
                ShowTab(c.tracking, done);
                return;
            case Moment::kShutter:
                // The field's text replaced by a value within its bounds.
                Click(c.shutterField);
                Pause(0.3);
                shelltest::PressKeysByTitle(kMainTitle, {XK_End});
                shelltest::PressKeysByTitle(kMainTitle, std::vector<KeySym>(12, XK_BackSpace));
                shelltest::TypeByTitle(kMainTitle, "4000000\r");
                return;
            case Moment::kFramerate:
                // The choice's menu pulled down, its next rate taken.
                Click(c.framerate);
                Pause(1.0);
                shelltest::PressKeysByTitle(kMainTitle, {XK_Down, XK_Return});
                return;
            case Moment::kTargetOn:
                clicks({c.firstTargetOn});
                return;
            case Moment::kEditTab:
                ShowTab(c.edit, done);
                return;
            case Moment::kEditSelect:
                clicks({c.firstModel});
                m_modelOpen = true;
                return;
            case Moment::kModelSave:
                clicks({c.saveChanges});
                return;
            case Moment::kReference:
                if (!ShowTab(c.reference, done)) return;
                Pause(1.0);
                clicks({c.firstReferenceDevice, c.setReference});
                return;
            case Moment::kMultiUnitPage:
                ShowTab(c.multiUnit, done);
                return;
            case Moment::kRecord:
                clicks({c.record});
                m_recording = true;
                return;
            case Moment::kReset:
                clicks({c.reset});
                return;
            case Moment::kTrainingPage:
                ShowTab(c.training, done);
                return;
            case Moment::kTrainingStart:
                clicks({c.startTraining});
                return;
            case Moment::kQuit:
                shelltest::RequestCloseByTitle(kMainTitle);
                return;
        }
    }

private:
    std::string m_name;
    zavtest::ZavServerHome m_home;
    zavtest::ShmNames m_names;
    std::optional<zavtest::ZavServerProcess> m_server;
    std::optional<zavtest::ClientProcess> m_client;
    bool m_modelOpen = false;  // a model open on the Edit page
    bool m_recording = false;  // the Multi-ZAV setup page's recording
};

// ---- The sweep

// Whether the whole sweep runs (the script sets it), not only its quick
// steps.
bool WholeSweep() {
    const char* all = std::getenv("ZAV_CLIENT_SWEEP");
    return all != nullptr && std::string(all) == "all";
}

// With ZAV_CLIENT_SWEEP_STACKS=1 a step whose client has not ended by the
// bound after SIGTERM prints where the client's threads wait (gdb).
bool WantsStacks() {
    const char* wanted = std::getenv("ZAV_CLIENT_SWEEP_STACKS");
    return wanted != nullptr && std::string(wanted) == "1";
}

std::string ThreadStacks(pid_t pid) {
    return zavtest::CommandOutput("gdb -p " + std::to_string(pid) +
                                  " -batch -ex 'thread apply all bt 30' 2>/dev/null | grep -E "
                                  "'^(Thread|#)'");
}

// How a SIGTERM's quit went: its exit status (-1: not ended), when it ended
// after the signal, and how long its main thread was blocked (neither
// running nor waiting for a processor) after the quit's grace, by the
// kernel's counts sampled until the end (the unsampled end counts as
// blocked).
struct QuitTimes {
    int status = -1;
    double ended = 0.0;
    double blocked = 0.0;
};

QuitTimes TerminateAndTime(zavtest::ClientProcess& client) {
    const pid_t pid = client.Pid();
    const Clock::time_point termAt = Clock::now();
    client.Signal(SIGTERM);
    std::optional<double> busyAtGrace;
    std::optional<double> lastBusy;
    double lastAt = zavclient::kForcedQuitGrace;
    QuitTimes quit;
    while (!client.Ended() && Since(termAt) < kEndBound + kBusyEndAllowance) {
        const double at = Since(termAt);
        const std::optional<double> busy = shelltest::MainThreadBusySeconds(pid);
        if (busy && at <= zavclient::kForcedQuitGrace) busyAtGrace = busy;
        if (busy && at > zavclient::kForcedQuitGrace) {
            lastBusy = busy;
            lastAt = at;
        }
        Pause(0.02);
    }
    if (!client.Ended() && WantsStacks())
        std::printf("--- the client's threads %.1f s after SIGTERM\n%s", Since(termAt),
                    ThreadStacks(pid).c_str());
    quit.status = client.Wait(20.0);
    quit.ended = Since(termAt);
    const double afterGrace = std::max(0.0, quit.ended - zavclient::kForcedQuitGrace);
    const double busyAfterGrace =
        busyAtGrace && lastBusy && lastAt > zavclient::kForcedQuitGrace
            ? std::min(*lastBusy - *busyAtGrace, lastAt - zavclient::kForcedQuitGrace)
            : 0.0;
    quit.blocked = std::max(0.0, afterGrace - busyAfterGrace);
    return quit;
}

class MainLoopSweepZavServerTest : public ::testing::TestWithParam<Step> {
protected:
    void SetUp() override {
        if (!GetParam().quick && !WholeSweep())
            GTEST_SKIP() << "the whole sweep: ZAV_CLIENT_SWEEP=all";
        ASSERT_TRUE(zavtest::OpenDisplay());
    }
};

// One probe per look after the stop: the seconds each took, -1 when no
// main window was there to probe.
struct Probes {
    std::vector<std::pair<double, double>> answers;  // (at, seconds)
    int counted = 0;
    double slowest = 0.0;
    std::string Text() const {
        std::ostringstream text;
        for (const auto& answer : answers) text << answer.first << ":" << answer.second << " ";
        return text.str();
    }
};

// The table's line of a step that ended before its server stopped inside
// the command (the moment not reached, the command not taken): such a step
// counts in the table as one that did not pass.
struct UnreachedLine {
    const Step& step;
    bool timed = false;
    ~UnreachedLine() {
        if (!timed)
            std::printf("sweep|%s|%d|UNREACHED|-|-\n", MomentName(step.moment), step.command);
    }
};

TEST_P(MainLoopSweepZavServerTest, MainLoopAnswersAndTermEnds) {
    const Step step = GetParam();
    UnreachedLine unreached{step};
    Session session(StepName(step));
    const std::string armed = session.Path("server-stop-armed");
    ASSERT_TRUE(session.StartServer(
        {{"ZAV_SERVER_STOP_AFTER_COMMAND", std::to_string(step.command) + "@" + armed}}));
    const auto stopped = [&] { return session.Server().Stopped(); };

    // The moment reached, the stop armed right before its move.
    if (step.moment != Moment::kStartUp) {
        session.StartClient();
        ASSERT_TRUE(session.WaitUntilTracking());
        ASSERT_TRUE(session.Prepare(step.moment))
            << "the moment " << MomentName(step.moment) << " was not reached\n"
            << session.Logs();
        Pause(1.0);
    }
    zavtest::WriteFile(armed, "armed\n");
    bool stoppedInside = false;
    for (int attempt = 0; attempt < kMoveAttempts && !stoppedInside; ++attempt) {
        session.Act(step.moment, stopped);
        stoppedInside =
            zavtest::PollUntil(stopped, step.moment == Moment::kStartUp ? 90.0 : kMoveWait,
                               std::chrono::milliseconds(20));
        // The start-up and the idle tick send their commands without a
        // move; the quit's request is made once.
        if (step.moment == Moment::kStartUp || step.moment == Moment::kQuit) break;
    }
    shelltest::SaveWindowByTitle(kMainTitle, session.Screenshot("stopped"));
    ASSERT_TRUE(stoppedInside) << "the server never took command " << step.command << " at "
                               << MomentName(step.moment) << "\n"
                               << session.Logs();
    const Clock::time_point stopAt = Clock::now();
    unreached.timed = true;

    // The window resized once, the main loop probed until the SIGTERM.
    shelltest::ResizeWindowByTitle(kMainTitle, 1150, 780);
    Probes probes;
    while (Since(stopAt) < kTerminateAfterStop && !session.Client().Ended()) {
        const double at = Since(stopAt);
        const std::optional<double> answer =
            shelltest::MainLoopAnswerTime(kMainTitle, kLoopBound + 0.5);
        probes.answers.emplace_back(at, answer ? *answer : -1.0);
        if (answer) {
            ++probes.counted;
            probes.slowest = std::max(probes.slowest, *answer);
        } else {
            Pause(0.1);
        }
    }
    shelltest::SaveWindowByTitle(kMainTitle, session.Screenshot("before-term"));
    EXPECT_FALSE(session.Client().Ended())
        << "the client ended by itself while the server stood stopped\n"
        << session.Logs();
    EXPECT_LT(probes.slowest, kLoopBound)
        << "the main loop did not answer within " << kLoopBound << " s (probes at: seconds after "
        << "the stop: answer) " << probes.Text();
    // At the start-up the main window may not be up yet, and the quit may
    // have taken it down: a window that is there must answer.
    if (step.moment != Moment::kStartUp && step.moment != Moment::kQuit) {
        EXPECT_GT(probes.counted, 0) << "no main window to probe: " << probes.Text();
    }

    const QuitTimes quit = TerminateAndTime(session.Client());
    EXPECT_NE(quit.status, -1) << "the client did not end within " << kEndBound + 20.0
                               << " s of SIGTERM";
    EXPECT_TRUE(quit.ended <= kEndBound ||
                (quit.ended <= kEndBound + kBusyEndAllowance && quit.blocked <= kBlockedAfterGrace))
        << "SIGTERM ended the client after " << quit.ended << " s (exit " << quit.status
        << "), its main thread blocked " << quit.blocked << " s after the grace";
    std::printf("sweep|%s|%d|%s|slowest %.2f s|SIGTERM %.2f s (blocked %.2f s after the grace)\n",
                MomentName(step.moment), step.command, HasFailure() ? "FAIL" : "PASS",
                probes.slowest, quit.ended, quit.blocked);
    if (HasFailure()) std::printf("%s", session.Logs().c_str());
}

INSTANTIATE_TEST_SUITE_P(Steps, MainLoopSweepZavServerTest, testing::ValuesIn(kSteps),
                         [](const testing::TestParamInfo<Step>& info) {
                             return StepName(info.param);
                         });

// ---- The census

bool HasStep(Moment moment, int command) {
    return std::any_of(std::begin(kSteps), std::end(kSteps), [&](const Step& step) {
        return step.moment == moment && step.command == command;
    });
}

// How long after a moment's move its commands are counted.
constexpr double kMomentSettle = 4.0;

TEST(MainLoopSweepCensusZavServerTest, EveryCommandTheClientSendsHasAStep) {
    ASSERT_TRUE(zavtest::OpenDisplay());
    std::map<Moment, std::set<int>> census;
    const auto never = [] { return false; };
    {
        Session session("census");
        const std::string trace = session.TracePath();
        ASSERT_TRUE(session.StartServer({}));
        session.StartClient();
        ASSERT_TRUE(session.WaitUntilTracking());
        Pause(kMomentSettle);
        for (const int id : TracedFrom(trace, 0)) census[Moment::kStartUp].insert(id);
        for (const Moment moment : kMoments) {
            if (moment == Moment::kStartUp || moment == Moment::kQuit) continue;
            if (!session.Prepare(moment)) {
                ADD_FAILURE() << "the moment " << MomentName(moment) << " was not reached\n"
                              << session.Logs();
                continue;
            }
            Pause(2.0);
            const std::size_t from = TraceLength(trace);
            session.Act(moment, never);
            Pause(moment == Moment::kIdleTick ? 2 * kMomentSettle : kMomentSettle);
            shelltest::SaveWindowByTitle(kMainTitle,
                                         session.Screenshot(std::string(MomentName(moment))));
            census[moment];
            for (const int id : TracedFrom(trace, from)) census[moment].insert(id);
        }
    }
    {
        Session session("census-quit");
        const std::string trace = session.TracePath();
        ASSERT_TRUE(session.StartServer({}));
        session.StartClient();
        ASSERT_TRUE(session.WaitUntilTracking());
        Pause(2.0);
        const std::size_t from = TraceLength(trace);
        session.Act(Moment::kQuit, never);
        EXPECT_NE(session.Client().Wait(30.0), -1) << "the quit did not end the client";
        census[Moment::kQuit];
        for (const int id : TracedFrom(trace, from)) census[Moment::kQuit].insert(id);
    }

    // Printed for the sweep's table; then every command checked.
    std::vector<std::string> missing;
    for (const auto& entry : census) {
        std::ostringstream ids;
        for (const int id : entry.second) {
            ids << " " << id;
            const bool periodic = kPeriodicCommands.count(id) != 0;
            const Moment at = periodic ? Moment::kIdleTick : entry.first;
            if (!HasStep(at, id))
                missing.push_back(std::string(MomentName(at)) + "_" + std::to_string(id));
        }
        std::printf("census|%s|%s\n", MomentName(entry.first), ids.str().c_str());
    }
    for (const int id : kPeriodicCommands)
        if (!HasStep(Moment::kIdleTick, id))
            missing.push_back(std::string("IdleTick_") + std::to_string(id));
    std::sort(missing.begin(), missing.end());
    missing.erase(std::unique(missing.begin(), missing.end()), missing.end());
    std::string names;
    for (const std::string& name : missing) names += " " + name;
    EXPECT_TRUE(missing.empty()) << "commands sent with no step of the sweep:" << names;
}

}  // namespace
