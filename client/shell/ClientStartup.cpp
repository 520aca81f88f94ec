#include "shell/ClientStartup.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Tooltip.H>
#include <FL/glut.H>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/ClientFlags.h"
#include "base/ClientSettings.h"
#include "base/ClientVersion.h"
#include "base/CommandLine.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/FltkLock.h"
#include "base/InstanceLock.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/SettingsChecks.h"
#include "base/SettingsSave.h"
#include "foundation/Logger.h"
#include "outputs/DTrackOutput.h"
#include "outputs/ExternalInterface.h"
#include "outputs/SharedMemoryOutput.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/TrackLogSeparators.h"
#include "outputs/TrackerSharedMemory.h"
#include "outputs/VRPNOutput.h"
#include "pool/DoroPool.h"
#include "pool/DoroUnitFactory.h"
#include "pool/UnitDiscovery.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/AgreementWindow.h"
#include "shell/AutoUpdate.h"
#include "shell/CameraWindow.h"
#include "shell/ClientInstance.h"
#include "shell/ClientUI.h"
#include "shell/HelpMenu.h"
#include "shell/MainWindowController.h"
#include "shell/MainWindowViews.h"
#include "shell/MenuLabel.h"
#include "shell/PluginLoader.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "shell/UpdateFetch.h"
#include "shell/VRPNStartPort.h"
#include "shell/WindowGeometry.h"
#include "shell/WindowIcon.h"

using zavclient::ClientSettings;

namespace {

// FLTK gets this one-element list instead of the real command line, so none
// of FLTK's own options ever applies.
char g_programName[] = "zav-client";
char* g_fltkArgv[] = {g_programName, nullptr};
int g_fltkArgc = 1;

// The tracker interface of a test run, owned here; deleted where the
// product's is (shut-down step 6).
std::unique_ptr<ZAVInterface> g_testTracker;

// The unit discovery of the client's pool, while it runs.
std::unique_ptr<UnitDiscovery> g_discovery;

void PrepareFltk() {
    glutInit(&g_fltkArgc, g_fltkArgv);
    Fl::visual(FL_DOUBLE);
    Fl::add_handler(EscapeHandler);
    Fl_Tooltip::color(fl_rgb_color(255, 255, 200));
    Fl_Tooltip::size(11);
    Fl::option(Fl::OPTION_VISIBLE_FOCUS, false);
    // Other threads (a view's auto-repeat, the frame listeners) ask the main
    // thread for a redraw through Fl::awake, which FLTK delivers only once the
    // main thread has taken its lock; Fl::wait lets go of it while it waits.
    // Fl::visual has opened the display already, so the display's events come
    // before the wake-ups in each pass: the lock's pipe must never block.
    if (!zavclient::LockFltkForThreads())
        std::cerr << "FLTK's wake-up pipe was not found: a nested window may hold up the "
                     "event loop"
                  << std::endl;
}

// Shows the first-start agreement when the settings say it was never
// accepted (or could not be read), then records the acceptance at once.
// False when the user declined: nothing is written.
bool LoadSettingsAndAgree() {
    ClientSettings& settings = ClientSettings::Instance();
    int setupComplete = 0;
    const bool loaded = settings.Load(std::cerr);
    settings.GetSetupComplete(setupComplete);
    if ((!loaded || setupComplete == 0) && !AskForAgreement()) return false;
    settings.SetSetupComplete(1);
    // No window yet: a failure is said on standard error only.
    zavclient::SaveSettings(settings);
    return true;
}

// The stored position and size, each when present, brought onto the screens
// and into the window's size range first.
void ApplyWindowGeometry(Fl_Window* window) {
    const ClientSettings& settings = ClientSettings::Instance();
    zavclient::WindowRect stored;
    const bool moved = settings.GetWindowPos(stored.x, stored.y);
    const bool sized = settings.GetWindowSize(stored.w, stored.h);
    if (!moved && !sized) return;
    // FLTK learns where the display put the new window only once it is
    // mapped; until then its position reads as 0, 0.
    window->wait_for_expose();
    zavclient::WindowRect wanted{window->x(), window->y(), window->w(), window->h()};
    if (moved) {
        wanted.x = stored.x;
        wanted.y = stored.y;
    }
    if (sized) {
        wanted.w = stored.w;
        wanted.h = stored.h;
    }
    const zavclient::WindowRect fitted =
        zavclient::FitWindowGeometry(wanted, ClientUI::kMainWindowMinWidth,
                                     ClientUI::kMainWindowMinHeight, zavclient::DisplayScreens());
    window->resize(fitted.x, fitted.y, fitted.w, fitted.h);
}

// Test support only: ZAV_CLIENT_UPDATE_URL (set, even empty) replaces the
// descriptor's location, so that a test can point the check at a server of
// its own.
std::string UpdateUrl() {
    const char* url = std::getenv("ZAV_CLIENT_UPDATE_URL");
    return url != nullptr ? url : kUpdateDescriptorLocation;
}

void StartUpdateCheck(AutoUpdate& update, AutoUpdateHandler& handler) {
    update.AddListener(&handler);
    update.SetUrl(UpdateUrl());
    update.SetApplication("Norvek", "ZAV Client", zavclient::kClientVersion);
    std::string ignored;
    if (ClientSettings::Instance().GetIgnoreVersionUpdate(ignored) && !ignored.empty())
        update.SetIgnoredVersion(ignored);
    update.Start();
}

void ApplyWindowState(Fl_Window* window) {
    int state = 0;
    if (zavclient::IsDaemonMode())
        window->hide();
    else if (ClientSettings::Instance().GetWindowState(state) && state == 1)
        window->iconize();
}

void AddHelpMenuAndLabels(Fl_Menu_Bar* menu) {
    AddHelpMenu(menu);
    const auto labelType = static_cast<Fl_Labeltype>(FL_FREE_LABELTYPE);
    Fl::set_labeltype(labelType, DrawMenuLabel, MeasureMenuLabel);
    // add() has copied the built-in table into the menu's own array, so its
    // items may be changed in place.
    for (int i = 0; i < menu->size(); ++i)
        const_cast<Fl_Menu_Item*>(&menu->menu()[i])->labeltype(labelType);
}

// The remembered units that AutoConnect asks for, then the local unit.
void ConnectUnits(ZAVInterface* tracker) {
    if (!tracker->IsStarted() && IsRunning()) ConnectRememberedUnits();
    if (!tracker->IsStarted() && IsRunning()) {
        // Without a unit the program ends without saving, unless a SIGINT
        // ended the attempt: its quit path saves.
        if (!ConnectUnit(kDefaultUnitName, kDefaultUnitAddress, false, 1, false))
            QuitApplication(zavclient::IsInterruptRequested());
        AfterConnect();
    }
}

using RangeGetter = bool (ClientSettings::*)(const std::string&, float&, float&) const;
using RangeSetter = void (ClientSettings::*)(const std::string&, float, float);
using PoolRangeGetter = int (ZAVInterface::*)(std::pair<float, float>&);
using PoolRangeSetter = int (ZAVInterface::*)(const std::pair<float, float>&);

// A stored range overrides the pool's; a missing one is filled from the pool
// and reaches the file with the next save.
void PushRange(ZAVInterface* tracker, RangeGetter get, RangeSetter set, PoolRangeGetter poolGet,
               PoolRangeSetter poolSet) {
    ClientSettings& settings = ClientSettings::Instance();
    std::pair<float, float> range;
    const std::string section = ClientSettings::kFilterSettings;
    if ((settings.*get)(section, range.first, range.second)) {
        (tracker->*poolSet)(range);
    } else if ((tracker->*poolGet)(range) == 0) {
        (settings.*set)(section, range.first, range.second);
    }
}

void PushFilterSettings(ZAVInterface* tracker) {
    const ClientSettings& settings = ClientSettings::Instance();
    const std::string section = ClientSettings::kFilterSettings;
    float value = 0.0f;
    if (settings.GetPositionFilter(section, value))
        tracker->SetPositionFilter(ZAVInterface::kAllUnits, static_cast<double>(value));
    if (settings.GetOrientationFilter(section, value))
        tracker->SetOrientationFilter(ZAVInterface::kAllUnits, static_cast<double>(value));
    bool tremor = false;
    if (settings.GetTremorReduction(section, tremor)) tracker->SetPrismFilterEnabled(tremor);
    PushRange(tracker, &ClientSettings::GetTranslationSpeedRange,
              &ClientSettings::SetTranslationSpeedRange, &ZAVInterface::GetTranslationSpeedRange,
              &ZAVInterface::SetTranslationSpeedRange);
    PushRange(tracker, &ClientSettings::GetTranslationOffsetRange,
              &ClientSettings::SetTranslationOffsetRange, &ZAVInterface::GetTranslationOffsetRange,
              &ZAVInterface::SetTranslationOffsetRange);
    PushRange(tracker, &ClientSettings::GetOrientationSpeedRange,
              &ClientSettings::SetOrientationSpeedRange, &ZAVInterface::GetOrientationSpeedRange,
              &ZAVInterface::SetOrientationSpeedRange);
    PushRange(tracker, &ClientSettings::GetOrientationOffsetRange,
              &ClientSettings::SetOrientationOffsetRange, &ZAVInterface::GetOrientationOffsetRange,
              &ZAVInterface::SetOrientationOffsetRange);
}

void StartVrpnOutput() {
    const ClientSettings& settings = ClientSettings::Instance();
    VRPNOutput& vrpn = VRPNOutput::Instance();
    int run = 0;
    settings.GetVRPN(run);
    std::string text;
    if (settings.GetVRPNInterface(text)) vrpn.SetInterface(text);
    if (settings.GetVRPNConfigFile(text)) vrpn.SetConfigFile(text);
    bool flag = false;
    if (settings.GetVRPNConfigFileEnabled(flag)) vrpn.SetConfigFileEnabled(flag);
    if (settings.GetVRPNReachBatonsEnabled(flag)) vrpn.SetReachBatonsEnabled(flag);
    if (settings.GetVRPNReachBatonsMerged(flag)) vrpn.SetReachBatonsMerged(flag);
    if (run != 0) vrpn.Start(VRPNStartPort());
}

void ConfigureTrackLog() {
    const ClientSettings& settings = ClientSettings::Instance();
    TrackLogOutput& log = TrackLogOutput::Instance();
    std::string text;
    if (settings.GetTrackLogFile(text)) log.SetFile(text);
    // A separator the page would refuse is not taken from the file either:
    // it would make the log something other than UTF-8 text, or its rows
    // ambiguous.
    std::string value = log.GetValueSeparator();
    std::string decimal = log.GetDecimalSeparator();
    if (settings.GetValueSeparator(text))
        value = tracklog::SettingsSeparator("ValueSeparator", text, tracklog::ValueSeparatorProblem,
                                            value, std::cerr);
    if (settings.GetDecimalSeparator(text))
        decimal = tracklog::SettingsSeparator(
            "DecimalSeparator", text, tracklog::DecimalSeparatorProblem, decimal, std::cerr);
    tracklog::SettingsSeparatorPair(value, decimal, log.GetValueSeparator(),
                                    log.GetDecimalSeparator(), std::cerr);
    log.SetValueSeparator(value);
    log.SetDecimalSeparator(decimal);
    bool flag = false;
    if (settings.GetTimestampFile(flag)) log.SetTimestampFile(flag);
    if (settings.GetLogRelativeTimestamp(flag)) log.SetRelativeTimestamp(flag);
    // One group: reading stops at the first missing key, and the flags from
    // there on keep the log's own values.
    bool targets = log.GetLogTargets();
    bool markers = log.GetLogMarkers();
    settings.GetLoggingOptions(targets, markers);
    log.SetLogTargets(targets);
    log.SetLogMarkers(markers);
    int frames = 0;
    if (zavclient::GetCheckedFramesLog(settings, frames, std::cerr)) log.SetFramesToLog(frames);
}

void StartDTrackOutput() {
    const ClientSettings& settings = ClientSettings::Instance();
    DTrackOutput& dtrack = DTrackOutput::Instance();
    int run = 0;
    settings.GetDTrack(run);
    for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
        std::string address;
        int port = DTrackOutput::kDefaultPort;
        zavclient::GetCheckedDTrackAddress(settings, i, address, std::cerr);
        zavclient::GetCheckedDTrackPort(settings, i, port, std::cerr);
        dtrack.SetAddress(i, address);
        dtrack.SetPort(i, port);
    }
    std::string multicast;
    int multicastPort = DTrackOutput::kDefaultPort;
    zavclient::GetCheckedDTrackMulticastAddress(settings, multicast, std::cerr);
    zavclient::GetCheckedDTrackMulticastPort(settings, multicastPort, std::cerr);
    dtrack.SetMulticastAddress(multicast);
    dtrack.SetMulticastPort(multicastPort);
    // One group: reading stops at the first missing key, and the flags from
    // there on keep the output's own values.
    DTrackOutput::LineFlags flags = dtrack.GetLineFlags();
    settings.GetDTrackOptions(flags.timestamp, flags.targets, flags.markers, flags.targetCount);
    dtrack.SetLineFlags(flags);
    if (run != 0) dtrack.Start();
}

void RegisterViews(ZAVInterface* tracker) {
    ClientUI& ui = ClientUI::Instance();
    tracker->AddListener(ui.GetTrackerView());
    tracker->AddListener(ui.GetTrainerView());
    tracker->AddListener(ui.GetSetupView());
    tracker->AddListener(ui.GetRegistrationView());
}

// The views die with the main window while the pool may still deliver
// frames: take them off the listener list first.
void UnregisterViews(ZAVInterface* tracker) {
    ClientUI& ui = ClientUI::Instance();
    tracker->RemoveListener(ui.GetTrackerView());
    tracker->RemoveListener(ui.GetTrainerView());
    tracker->RemoveListener(ui.GetSetupView());
    tracker->RemoveListener(ui.GetRegistrationView());
}

void RunLoop() {
    while (IsRunning()) Fl::wait(0);
}

// Gives a reader of the output block up to 5 s to let go of it; after that
// the block is left in place, and standard error says so.
void ReleaseOutputBlock() {
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (std::chrono::steady_clock::now() - start >= outputblock::kReaderReleaseWait) {
            std::fputs(
                "zav-client: a reader still holds the output block after 5 s; the block "
                "and its semaphore set are left in place\n",
                stderr);
            return;
        }
        if (ReleaseTrackerSharedMemory()) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Takes every window of the client off the screen at once. The shut-down
// that follows runs no event loop (it may wait seconds for a reader of the
// output block), so a window left up would go unanswered, neither redrawn
// nor closable; the flush hands the unmapping to the display now rather
// than whenever the next request would.
void HideWindows() {
    std::vector<Fl_Window*> shown;
    for (Fl_Window* window = Fl::first_window(); window != nullptr;
         window = Fl::next_window(window))
        if (window->window() == nullptr) shown.push_back(window);
    for (Fl_Window* window : shown) window->hide();
    Fl::flush();
}

void ShutDown(std::unique_ptr<Norvek::PluginLoader>& plugins) {
    // From here on this client shows no window: readers let go, and a new
    // start waits for its end.
    HideWindows();
    AnnounceTrackerShutDown();
    VRPNOutput::Instance().Stop();
    DTrackOutput::Instance().Stop();
    TrackLogOutput::Instance().Stop();
    plugins.reset();
    g_discovery.reset();
    UnregisterViews(GetZAVInterface());
    zavclient::SetUnsavedWorkQuery(nullptr);
    zavclient::SetUnconfirmedWorkQuery(nullptr);
    Fl_Window* window = GetMainWindow();
    SetMainWindow(nullptr);
    ClientUI::Instance().ForgetMainWindow();
    delete window;
    DestroyZAVInterface();
    g_testTracker.reset();
    ReleaseOutputBlock();
    Fl::remove_handler(EscapeHandler);
    Fl::event_dispatch(nullptr);
}

// Test support only: ZAV_CLIENT_SHM_SUFFIX puts the units on a channel whose
// segment names carry that suffix (as zav-server's ZAV_SHM_SUFFIX does), and
// every message box is written to the file named by ZAV_CLIENT_BOX_LOG
// ("title|text" lines) and answered with its first button instead of being
// shown; with ZAV_CLIENT_BOX_SHOW=1 as well, it is written and then shown,
// so that a test can see which question waits for the user.
void ApplyTestEnvironment() {
    const char* suffix = std::getenv("ZAV_CLIENT_SHM_SUFFIX");
    if (suffix != nullptr && *suffix != '\0') {
        g_testTracker.reset(new DoroPool(std::make_shared<DoroSuffixUnitFactory>(suffix)));
        SetZAVInterfaceForTesting(g_testTracker.get());
    }
    const char* boxLog = std::getenv("ZAV_CLIENT_BOX_LOG");
    if (boxLog == nullptr || *boxLog == '\0') return;
    const std::string path = boxLog;
    const char* show = std::getenv("ZAV_CLIENT_BOX_SHOW");
    const int answer = show != nullptr && std::string(show) == "1" ? -1 : 0;
    zavclient::SetMessageBoxResponder([path, answer](zavclient::MessageBoxRequest& box) {
        std::ofstream(path, std::ios::app) << box.title << "|" << box.text << "\n";
        return answer;
    });
}

// Reports the tracking server on this machine to the pool while its channel
// exists (the test channel when ZAV_CLIENT_SHM_SUFFIX names one).
void StartUnitDiscovery() {
    auto* pool = dynamic_cast<DoroPool*>(GetZAVInterface());
    if (pool == nullptr) return;
    const char* suffix = std::getenv("ZAV_CLIENT_SHM_SUFFIX");
    const std::vector<std::shared_ptr<DiscoverySource>> sources = {
        std::make_shared<LocalServerSource>(suffix != nullptr ? suffix : "")};
    g_discovery.reset(new UnitDiscovery(*pool, sources));
    g_discovery->Start();
}

// Steps from the main window to the event loop; the loop and the shut-down
// follow in RunClient.
void StartWindowAndUnits(ExternalInterface& external, AutoUpdate& update,
                         AutoUpdateHandler& updateHandler,
                         std::unique_ptr<Norvek::PluginLoader>& plugins) {
    ClientUI& ui = ClientUI::Instance();
    Fl_Double_Window* window = ui.BuildMainWindow();
    SetMainWindow(window);
    zavclient::Fl_Gel_Tabs::SetPageSelectedHandler(OnViewTabSelected);
    // A pair picked in the tracker view becomes the "Unit:" choice's entry.
    TrackerView::SetUnitPickedHandler(SelectUnitChoice);
    // The trainer view asks for the model's name through the shell's Save
    // Model window and closes the camera window before a training starts.
    TrainerView::SetSaveModelDialog([](std::string& name, int& id) {
        return ClientUI::Instance().RunSaveModelDialog(name, id);
    });
    TrainerView::SetCameraWindowCloser(&CloseCameraWindow);
    // An interrupt leaves the questions about unsaved work to the user.
    zavclient::SetUnsavedWorkQuery([] { return ClientUI::Instance().DescribeUnsavedWork(); });
    zavclient::SetUnconfirmedWorkQuery(
        [] { return ClientUI::Instance().DescribeUnconfirmedWork(); });
    SetWindowIcon(window);
    plugins.reset(new Norvek::PluginLoader());
    plugins->LoadPlugins(Norvek::PluginLoader::DefaultPattern(), &ui, GetZAVInterface());
    StartUnitDiscovery();
    window->xclass("ZAV Client");
    window->show(g_fltkArgc, g_fltkArgv);
    ApplyWindowGeometry(window);
    StartUpdateCheck(update, updateHandler);
    ApplyWindowState(window);
    NoteWindowSettingsApplied();
    Fl::add_idle(OnIdle, window);
    AddHelpMenuAndLabels(ui.menuBar);
    // Every main-menu shortcut goes before the focused widget (ShutDown
    // removes the dispatch again).
    Fl::event_dispatch(MenuShortcutsFirst);
    ZAVInterface* tracker = GetZAVInterface();
    tracker->AddListener(&external);
    // The views listen before the first unit connects: a unit lost while the
    // start-up still talks to it must reach the tracker view's lost-unit
    // flag, or nothing would ever notice it.
    RegisterViews(tracker);
    RefreshMainWindow();
    ConnectUnits(tracker);
    if (tracker->IsStarted() && IsRunning()) PushFilterSettings(tracker);
    StartVrpnOutput();
    ConfigureTrackLog();
    StartDTrackOutput();
    NoteOutputSettingsApplied();
    RequestUIRefresh();
}

// The settings, the windows, the units and the loop; returns after the
// shut-down's steps up to the update check's end.
void RunStartedClient(ExternalInterface& external) {
    if (!LoadSettingsAndAgree()) {
        // The agreement promises that nothing changes on the computer: the
        // block and its semaphore go now, the lock file when RunClient ends.
        ReleaseOutputBlock();
        return;
    }
    AutoUpdate update;
    AutoUpdateHandler updateHandler;
    std::unique_ptr<Norvek::PluginLoader> plugins;
    StartWindowAndUnits(external, update, updateHandler, plugins);
    RunLoop();
    ShutDown(plugins);
}

// Everything up to the release of the instance lock; the data-output
// listener goes when this returns. Gives the program's exit code.
int RunWithOutputListener(int argc, char** argv) {
    // The client keeps no log file: its log lines (refused extension
    // libraries, the pool's reports) go to standard error.
    LOG.OpenStandardError();
    // The fan-out counts the units of this process's one tracker interface;
    // once that is gone, none are left.
    ExternalInterface external(
        [] {
            ZAVInterface* tracker = GetZAVInterface();
            return tracker != nullptr ? tracker->GetNumUnits() : 0u;
        },
        ExternalInterface::ProductSinks());
    // SIGTERM and SIGHUP (the terminal closed) end the client through its
    // quit path as SIGINT does, but without asking: nobody may be there.
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, OnInterruptSignal);
    zavclient::ParseCommandLine(argc, argv);
    SetSharedMemoryOutputEnabled(zavclient::IsSdkOutputEnabled());
    ApplyTestEnvironment();
    PrepareFltk();
    const InstanceStart start = TakeInstanceAndBlock();
    if (start != InstanceStart::kRun) return InstanceExitCode(start);
    RunStartedClient(external);
    return 0;
}

}  // namespace

int RunClient(int argc, char** argv) {
    const int exitCode = RunWithOutputListener(argc, argv);
    zavclient::ReleaseInstanceLock();
    return exitCode;
}
