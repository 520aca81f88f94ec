#include "shell/MainWindowController.h"

#include <FL/Fl.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Window.H>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iomanip>
#include <limits>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/ClientSettings.h"
#include "base/ClientVersion.h"
#include "base/DeviceSelection.h"
#include "base/DeviceView.h"
#include "base/EditDeviceList.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/LoopKeepingCall.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "base/UnitSelector.h"
#include "cameras/CalibrationFile.h"
#include "cameras/DistortionMap.h"
#include "foundation/Thread.h"
#include "outputs/DTrackOutput.h"
#include "outputs/DTrackOutputOptions.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/TrackLogOutputOptions.h"
#include "outputs/TrackerSharedMemory.h"
#include "outputs/VRPNAddressSelector.h"
#include "outputs/VRPNList.h"
#include "outputs/VRPNOutput.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/AboutTexts.h"
#include "shell/BrowserLauncher.h"
#include "shell/CameraWindow.h"
#include "shell/ClientUI.h"
#include "shell/ConnectionServices.h"
#include "shell/MainWindowViews.h"
#include "shell/ProgressWindowRun.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "shell/UnitStatusCheck.h"
#include "views/CameraDescription.h"
#include "views/EditView.h"

namespace {

// Tracker modes (DoroMode numbers) the tick reacts to, and the value before
// the first read (no mode has this number).
constexpr int kPausedMode = 3;
constexpr int kWaitingMode = 5;
constexpr int kNoTrackerMode = 7;
// The selected unit's status is polled at most once in this many seconds.
constexpr double kPollPeriodSeconds = 1.0;
// A paused unit is reconnected at most once in this many seconds: when the
// unit comes back paused, the tick must not reconnect it on every pass.
constexpr double kPausedReconnectSeconds = 5.0;
// Each tick ends with this pause so the non-blocking run loop does not spin.
constexpr auto kTickPause = std::chrono::milliseconds(2);
// Below this estimate the units' synchronisation is good.
constexpr float kSyncAccuracy = 0.001f;
// The registration texts' buffer size.
constexpr int kTextSize = 80;
// The registration page's place on the page bar.
constexpr int kRegistrationPagePosition = 3;
// The View menu's items the refresh switches.
constexpr const char* kRegistrationMenuPath = "View/Registration";
constexpr const char* kCameraImagesMenuPath = "View/Camera images";
// UnitMode number of a unit that is training.
constexpr int kTrainingUnitMode = 1;
// The result of a query the unit did not answer (it waited out the reply
// time-out). The refresh and the poll then ask the unit nothing more until
// their next run: each further query would block the main thread as long,
// and keep the unit's command channel from its status thread, which is the
// one that notices a lost server.
constexpr int kCommunicationFailure = 4;
// The unit's calibration could not be downloaded (refused, or its copy not
// readable).
constexpr int kCalibrationNotDownloaded = 9;

constexpr const char* kWaitingText =
    "Please verify that your ZAV is correctly connected to your system.";
constexpr const char* kUpdateTitle = "Update available";
constexpr const char* kUpdateText =
    "A new version of ZAV Client is available.\nWould you like to download the update for the "
    "latest version?";
// The update question's buttons. Button 0 stays hidden: the message box
// answers 0 when it is closed or escaped, which must mean "Remind me" and
// never open the browser. The three shown buttons keep their places, with
// "Update" the default.
constexpr int kUpdateAnswer = 1;
constexpr int kSkipAnswer = 2;

// Main-thread state of the idle tick.
struct TickState {
    int trackerMode = kNoTrackerMode;
    double lastStatusTime = -std::numeric_limits<double>::infinity();
    int lastTriggering = 0;
    int syncStatus = 0;
    float syncValue = 0.0f;
    std::string broadcast;
    // When the last paused unit was reconnected.
    double lastPausedReconnect = -std::numeric_limits<double>::infinity();
    // The quit path ran (and the page refused) during this stretch of mode 5;
    // it runs again only after the mode changed.
    bool quitTriedWhileWaiting = false;
    // A tracker error found while another box was open, asked later.
    std::optional<std::string> queuedTrackerError;
    // A tick is running: a call from an event loop inside it returns.
    bool inTick = false;
};
TickState g_tick;

// The two hand-overs from other threads. Each is guarded by its own mutex;
// the two are never held together and nothing is called under them.

// Written by the registration view (main or pool thread), read by the tick.
struct RegistrationTexts {
    std::mutex mutex;
    bool pending = false;
    std::string points;
    std::string error;
    int usablePoints = 0;
};
RegistrationTexts g_registration;

// Written by the update thread, read by the tick.
struct UpdateOffer {
    std::mutex mutex;
    bool available = false;
    std::string location;
    std::string offered;
};
UpdateOffer g_update;

BrowserLauncher g_browserLauncher;
std::function<double()> g_clock;

double Now() {
    if (g_clock) return g_clock();
    using Seconds = std::chrono::duration<double>;
    return std::chrono::duration_cast<Seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A trainer failure reported since the last tick is shown once; the view
// then ends the failed training.
void ShowPendingTrainerMessage(TrainerView* view) {
    if (view != nullptr) view->ShowTrainerMessage();
}

// A box may be opened only while no modal window is shown: every box shares
// one form, and a box opened over another makes that one return unanswered.
bool BoxMayOpen() {
    return Fl::modal() == nullptr;
}

// A lost unit is reconnected at once, also while a box or another modal
// window waits for the user (one that the tick did not open: the tick does
// not run inside its own boxes): the recovery's bound does not wait for an
// answer. Its progress window goes over the window; a box of its own takes
// the shared form, and a box under it returns unanswered (closed), as its
// caller is then left without a unit anyway. Only while a progress window
// is open (a connection or a unit's work under way) does the loss wait.
bool LossMayBeHandled() {
    return BoxMayOpen() || ClientUI::Instance().progressWindow == nullptr;
}

std::string Fixed1(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << value;
    return text.str();
}

std::string Significant(double value, int digits) {
    std::ostringstream text;
    text << std::setprecision(digits) << value;
    return text.str();
}

// Sets a widget's label, redrawing only when it changed.
void SetText(Fl_Widget* widget, const std::string& text) {
    if (widget == nullptr) return;
    const char* current = widget->label();
    if (current != nullptr && text == current) return;
    widget->copy_label(text.c_str());
    widget->redraw_label();
}

void ShowIf(Fl_Widget* widget, bool shown) {
    if (widget == nullptr) return;
    if (shown)
        widget->show();
    else
        widget->hide();
}

void SetMenuFlag(const ClientUI& ui, const char* path, int flag, bool set) {
    const int index = ui.FindMenuIndex(path);
    if (index < 0) return;
    const int flags = ui.menuBar->mode(index);
    ui.menuBar->mode(index, set ? flags | flag : flags & ~flag);
}

// ---- Idle tick steps

// A second start of the client asks through the output block's instance
// word for this instance's window: show (and raise, de-iconize) it.
void HandleInstanceSignal() {
    Fl_Window* window = GetMainWindow();
    if (window == nullptr || GetInstanceSignal() != 1) return;
    window->show();
    SetInstanceSignal(0);
}

int AskUpdate(const char* format, ...) ZAV_PRINTF_FORMAT(1, 2);
int AskUpdate(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int answer = zavclient::RunMessageBox(kUpdateTitle, format, nullptr, args, nullptr,
                                                "Update", "Skip", "Remind me", kUpdateAnswer);
    va_end(args);
    return answer;
}

void AskUpdateQuestion() {
    std::string location;
    std::string offered;
    {
        std::lock_guard<std::mutex> lock(g_update.mutex);
        if (!g_update.available) return;
        g_update.available = false;
        location = g_update.location;
        offered = g_update.offered;
    }
    const int answer = AskUpdate("%s", kUpdateText);
    if (answer == kUpdateAnswer) {
        const BrowserLauncher launcher = g_browserLauncher;
        if (launcher)
            launcher(location);
        else
            OpenInBrowser(location);
    } else if (answer == kSkipAnswer) {
        zavclient::ClientSettings::Instance().SetIgnoreVersionUpdate(offered);
    }
}

void HandleLostUnits() {
    TrackerView* view = ClientUI::Instance().GetTrackerView();
    if (view != nullptr && view->TakeDisconnect()) OnConnectionLost();
}

void ShowRegistrationTexts() {
    std::string points;
    std::string error;
    int usable = 0;
    {
        std::lock_guard<std::mutex> lock(g_registration.mutex);
        if (!g_registration.pending) return;
        g_registration.pending = false;
        points = g_registration.points;
        error = g_registration.error;
        usable = g_registration.usablePoints;
    }
    ClientUI& ui = ClientUI::Instance();
    SetText(ui.usablePointsText, points);
    if (usable == 0 && ui.registerButton != nullptr) ui.registerButton->deactivate();
    SetText(ui.errorEstimateText, error);
}

void ShowSynchronisation(ZAVInterface& zav) {
    ClientUI& ui = ClientUI::Instance();
    if (ui.syncPanel == nullptr) return;
    if (zav.GetNumUnits() == 1) {
        ui.syncPanel->hide();
        return;
    }
    ui.syncPanel->show();
    // Built inactive: with a second unit its "Settings" button is needed.
    ui.syncPanel->activate();
    const char* status = "OK";
    if (g_tick.syncStatus == 0)
        status = "inactive";
    else if (g_tick.syncStatus == 1)
        status = "network error";
    else if (!(g_tick.syncValue < kSyncAccuracy))
        status = "inaccurate";
    SetText(ui.syncStatusText, status);
    SetText(ui.syncBroadcastText, g_tick.broadcast);
}

// After a tracker error the units may have been reconnected: the next tick
// reads the selected unit's status afresh instead of reacting to the mode
// of a unit that is gone.
void ReactToTrackerError(const std::string& text) {
    TrackerError(text);
    g_tick.lastStatusTime = -std::numeric_limits<double>::infinity();
}

void AskTrackerError(const std::string& text) {
    if (BoxMayOpen())
        ReactToTrackerError(text);
    else
        g_tick.queuedTrackerError = text;
}

// A unit that delivers no frames is checked; a failing check has
// disconnected it, and the user is asked what to do.
void CheckSilentUnit(std::uint32_t unit) {
    std::string text;
    if (!DescribeStatusCode(unit, text)) AskTrackerError(text);
}

// The selected unit's status, its tracker mode included, once a second or at
// once after a refresh request. `triggering` is the tick's
// copy of the triggering flag.
void PollSelectedUnit(bool refreshRequested, int& triggering) {
    ZAVInterface* zav = GetZAVInterface();
    const std::uint32_t unit = GetSelectedUnitId();
    if (zav == nullptr || !zav->IsStarted() || unit == 0) {
        // No unit is selected: no mode of a unit that has gone may trigger a
        // reaction.
        g_tick.trackerMode = kNoTrackerMode;
        return;
    }
    const double now = Now();
    if (!(now - g_tick.lastStatusTime > kPollPeriodSeconds) && !refreshRequested) return;
    g_tick.lastStatusTime = now;
    // Everything below is what the unit's own thread keeps (its status poll
    // renews it once a second): no read here waits for the server.
    DoroMode mode{};
    const int modeResult = zav->GetTrackerMode(unit, mode);
    if (modeResult == 0) g_tick.trackerMode = static_cast<int>(mode);
    if (modeResult == kCommunicationFailure) return;
    g_tick.syncStatus = zav->GetSynchronizationStatus(g_tick.syncValue);
    g_tick.broadcast = zav->GetBroadcastAddress();
    ShowSynchronisation(*zav);

    double measured = -1.0;
    if (zav->GetMeasuredFramerate(unit, measured) == 0 && measured == -1.0) CheckSilentUnit(unit);

    int flag = triggering;
    if (zav->GetTrackerActive(unit, flag) == 0) {
        triggering = flag;
        SetText(ClientUI::Instance().triggeringText, TriggeringText(unit, flag, measured));
    }
}

// The quit path once the user chose Quit: the page is asked first.
void QuitThroughPage() {
    ConnectionServices& services = GetConnectionServices();
    if (services.MayLeaveCurrentTab()) services.SaveAndStop(true);
}

void ReactToTrackerMode() {
    const int mode = g_tick.trackerMode;
    if (mode != kWaitingMode) g_tick.quitTriedWhileWaiting = false;
    if (mode == kWaitingMode) {
        if (IsTrackerQuitChosen()) {
            // A page that refused to be left is not asked again on every
            // tick; only a change of mode allows another try.
            if (g_tick.quitTriedWhileWaiting) return;
            g_tick.quitTriedWhileWaiting = true;
            QuitThroughPage();
            return;
        }
        ReactToTrackerError(kWaitingText);
        // A Quit answered just now has already asked the page.
        if (IsTrackerQuitChosen()) g_tick.quitTriedWhileWaiting = true;
    } else if (mode == kPausedMode) {
        const double now = Now();
        if (now - g_tick.lastPausedReconnect < kPausedReconnectSeconds) return;
        g_tick.lastPausedReconnect = now;
        ReactToTrackerError("");
    }
}

// What only the main window's tick does (not a call without data).
void RunTick() {
    // A signal only recorded the request; the quit path runs here, on the
    // main thread, where it may ask the current page and save files.
    if (BoxMayOpen()) RunRequestedQuit();
    // After a quit nothing more is asked, and the units the quit path let go
    // are no loss to reconnect.
    if (!IsRunning()) return;
    if (BoxMayOpen()) AskUpdateQuestion();
    if (LossMayBeHandled() && IsRunning()) HandleLostUnits();
    if (BoxMayOpen()) ShowPendingTrainerMessage(ClientUI::Instance().GetTrainerView());
    // A save of the Edit page that the unit did not answer is read back
    // once the unit answers again.
    if (BoxMayOpen()) {
        if (zavclient::EditView* edit = ClientUI::Instance().editView)
            edit->SettleUnconfirmedChange();
    }
    // A measurement of the set-up view that did not see its device is
    // reported here, never from inside the view's drawing.
    if (BoxMayOpen()) {
        if (SetupView* setup = ClientUI::Instance().GetSetupView()) setup->ShowReferenceFailure();
    }

    // The request is taken before the rebuild, so that one made during the
    // rest of the tick is kept for the next tick.
    const bool refreshRequested = IsRefreshRequested();
    ClearRefreshRequest();
    if (refreshRequested) RefreshMainWindow();
    ShowRegistrationTexts();

    if (g_tick.queuedTrackerError && BoxMayOpen()) {
        const std::string text = *g_tick.queuedTrackerError;
        g_tick.queuedTrackerError.reset();
        ReactToTrackerError(text);
    }
    int triggering = g_tick.lastTriggering;
    PollSelectedUnit(refreshRequested, triggering);
    if (BoxMayOpen()) ReactToTrackerMode();

    if (triggering != g_tick.lastTriggering) {
        g_tick.lastTriggering = triggering;
        RequestUIRefresh();
    }
    std::this_thread::sleep_for(kTickPause);
}

// Marks a tick as running for its lifetime.
class TickScope {
public:
    TickScope() { g_tick.inTick = true; }
    ~TickScope() { g_tick.inTick = false; }
    TickScope(const TickScope&) = delete;
    TickScope& operator=(const TickScope&) = delete;
};

// ---- Refresh steps

void ShowRegistrationPage(ClientUI& ui) {
    if (ui.tabs != nullptr && ui.registrationPage != nullptr) {
        const int position = std::min(kRegistrationPagePosition, ui.tabs->children());
        if (ui.tabs->find(ui.registrationPage) != position)
            ui.tabs->insert(*ui.registrationPage, position);
    }
    SetMenuFlag(ui, kRegistrationMenuPath, FL_MENU_INVISIBLE, false);
}

// False when the unit did not answer.
bool ShowCameraControls(ClientUI& ui, ZAVInterface* zav, bool started, std::uint32_t unit) {
    bool shutterShown = started;
    int result = 0;
    if (started && unit != 0) {
        unsigned int capabilities = 0;
        result = zav->GetCapabilities(unit, capabilities);
        if (result == 0 && (capabilities & 1u) == 0) shutterShown = false;
    }
    ShowIf(ui.shutterSlider, shutterShown);
    ShowIf(ui.shutterInput, shutterShown);
    ShowIf(ui.irIntensitySlider, false);
    return result != kCommunicationFailure;
}

// The lists that show tracker data rebuild their entries. The device view,
// the device-model list, the referencing-device list and the VRPN list are
// not built yet; the two unit choices are.
void RefillLists(ClientUI& ui) {
    if (ui.trackedDeviceList != nullptr) ui.trackedDeviceList->Refill();
    if (ui.editDeviceList != nullptr) ui.editDeviceList->Refill();
    if (ui.referenceDeviceList != nullptr) ui.referenceDeviceList->Refill();
    if (ui.unitChoice != nullptr) ui.unitChoice->Refill();
    if (ui.trainingUnitChoice != nullptr) ui.trainingUnitChoice->Refill();
    if (ui.vrpnClientList != nullptr) ui.vrpnClientList->Refresh();
}

void ShowCameraConfiguration(ClientUI& ui, const CameraConfiguration& configuration) {
    const double shutterMin = configuration.shutter_range.x;
    const double shutterMax = configuration.shutter_range.y;
    const double shutter = configuration.shutter;
    if (ui.shutterSlider != nullptr) {
        ui.shutterSlider->bounds(shutterMin, shutterMax);
        ui.shutterSlider->step((shutterMax - shutterMin) / 60.0);
        ui.shutterSlider->value(shutter);
    }
    if (ui.shutterInput != nullptr) {
        ui.shutterInput->bounds(shutterMin * 1e6, shutterMax * 1e6);
        ui.shutterInput->value(std::round(shutter * 1e6));
        ui.FitShutterField();
    }
    if (ui.irIntensitySlider != nullptr) {
        const double low = configuration.illumination_range.x;
        const double high = configuration.illumination_range.y;
        ui.irIntensitySlider->bounds(low, high);
        ui.irIntensitySlider->step((high - low) / 15.0);
        ui.irIntensitySlider->value(configuration.illumination_intensity);
    }
}

void ShowFilters(ClientUI& ui) {
    TrackerView* view = ui.GetTrackerView();
    if (view == nullptr) return;
    if (ui.positionFilterSlider != nullptr)
        ui.positionFilterSlider->value(view->GetPositionFilter());
    if (ui.orientationFilterSlider != nullptr)
        ui.orientationFilterSlider->value(view->GetOrientationFilter());
    if (ui.tremorReductionCheck != nullptr && view->GetTremorReduction())
        ui.tremorReductionCheck->value(1);
}

void ShowFramerateChoice(ClientUI& ui, ZAVInterface& zav,
                         const CameraConfiguration& configuration) {
    Fl_Choice* choice = ui.framerateChoice;
    if (choice == nullptr) return;
    if (configuration.supported_framerates.size() < 2 || zav.GetNumUnits() != 1) {
        choice->hide();
        return;
    }
    choice->show();
    for (float rate : configuration.supported_framerates) {
        const std::string text = Significant(rate, 6);
        if (choice->find_index(text.c_str()) < 0) choice->add(text.c_str());
    }
    const std::string current = Significant(configuration.trigger_frequency, 6);
    const int index = choice->find_index(current.c_str());
    if (index >= 0) choice->value(index);
}

// The About page's focal length: that of the unit's first camera, from its
// first calibration text, or what keeps it from being known. The
// download's result.
int FocalLengthText(ZAVInterface& zav, std::uint32_t unit, std::string& text) {
    std::vector<std::string> texts;
    const int result = zav.DownloadCalibrationData(unit, texts);
    if (result == kCalibrationNotDownloaded) {
        text = "Unknown: the calibration could not be downloaded";
        return result;
    }
    if (result != 0) return result;
    if (texts.empty()) {
        text = "Unknown: the unit has no calibration";
        return result;
    }
    KOA_CAMERA camera;
    std::memset(&camera, 0, sizeof(camera));
    if (zavclient::ReadCameraDescription(texts.front(), &camera))
        text = Significant(camera.focal, 2) + "mm";
    else
        text = "Unknown: the calibration cannot be read";
    koad_destroy_dist2cormap(&camera);
    return result;
}

// False when the unit did not answer.
bool ShowAboutPage(ClientUI& ui, ZAVInterface& zav, std::uint32_t unit) {
    SetText(ui.trackerNameText, "ZAV");
    SetText(ui.applicationInfoBox,
            std::string("ZAV ") + zavclient::kClientVersion + "\n" + zavclient::kMakerNotice);
    // The idle tick fills it within a second.
    SetText(ui.triggeringText, "");
    std::string firmware;
    const int version = zav.GetVersionInfo(unit, firmware);
    if (version == 0) SetText(ui.firmwareVersionText, firmware);
    if (version == kCommunicationFailure) return false;
    std::string focal;
    const int download = FocalLengthText(zav, unit, focal);
    if (!focal.empty()) SetText(ui.focalLengthText, focal);
    return download != kCommunicationFailure;
}

void ActivateFramerateChoice(ClientUI& ui, ZAVInterface& zav, std::uint32_t unit) {
    if (ui.framerateChoice == nullptr) return;
    int external = 0;
    const bool read = zav.GetTrackerActive(unit, external) == 0;
    if (IsCameraWindowShown() || (read && external != 0))
        ui.framerateChoice->deactivate();
    else if (read)
        ui.framerateChoice->activate();
}

void RefreshUnitWidgets(ClientUI& ui, ZAVInterface& zav, std::uint32_t unit) {
    int mode = 0;
    const int modeResult = zav.GetMode(unit, mode);
    if (modeResult == 0)
        SetMenuFlag(ui, kCameraImagesMenuPath, FL_MENU_INACTIVE, mode == kTrainingUnitMode);
    if (modeResult == kCommunicationFailure) return;
    CameraConfiguration configuration;
    const int configurationResult = zav.GetCameraConfiguration(unit, configuration);
    if (configurationResult == kCommunicationFailure) return;
    const bool configured = configurationResult == 0;
    if (configured) ShowCameraConfiguration(ui, configuration);
    ShowFilters(ui);
    if (configured) ShowFramerateChoice(ui, zav, configuration);
    if (!ShowAboutPage(ui, zav, unit)) return;
    ActivateFramerateChoice(ui, zav, unit);
}

void SetActive(Fl_Widget* widget, bool active) {
    if (active)
        widget->activate();
    else
        widget->deactivate();
}

// "Connected to 2 Reach Batons", or "1 Reach Baton".
std::string ReachBatonStatus(unsigned count) {
    std::ostringstream text;
    text << "Connected to " << count << " Reach Baton" << (count == 1 ? "" : "s");
    return text.str();
}

void RefreshVRPNWidgets(ClientUI& ui) {
    VRPNOutput& vrpn = VRPNOutput::Instance();
    ui.vrpnAddressChoice->Refresh();
    const bool batons = vrpn.GetReachBatonsEnabled();
    const bool custom = vrpn.GetConfigFileEnabled();
    ui.reachBatonsCheck->value(batons ? 1 : 0);
    ui.mergeStreamsCheck->value(vrpn.GetReachBatonsMerged() ? 1 : 0);
    ui.vrpnCustomConfigCheck->value(custom ? 1 : 0);
    ui.vrpnConfigInput->value(vrpn.GetConfigFile().c_str());
    std::string status;
    if (vrpn.IsRunning()) {
        for (Fl_Widget* widget : {static_cast<Fl_Widget*>(ui.vrpnConfigBrowseButton),
                                  static_cast<Fl_Widget*>(ui.vrpnConfigInput),
                                  static_cast<Fl_Widget*>(ui.reachBatonsCheck),
                                  static_cast<Fl_Widget*>(ui.mergeStreamsCheck),
                                  static_cast<Fl_Widget*>(ui.vrpnCustomConfigCheck)})
            widget->deactivate();
        ui.vrpnStartButton->label("Stop");
        if (batons && !custom) status = ReachBatonStatus(vrpn.GetReachBatonCount());
    } else {
        ui.vrpnStartButton->label("Start");
        ui.vrpnCustomConfigCheck->activate();
        SetActive(ui.vrpnConfigInput, custom);
        SetActive(ui.vrpnConfigBrowseButton, custom);
        SetActive(ui.reachBatonsCheck, !custom);
        SetActive(ui.mergeStreamsCheck, !custom);
    }
    ui.reachBatonCountText->copy_label(status.c_str());
}

void RefreshDTrackWidgets(ClientUI& ui) {
    DTrackOutput& dtrack = DTrackOutput::Instance();
    const bool running = dtrack.IsRunning();
    for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
        ui.DTrackAddressInput(i)->value(dtrack.GetAddress(i).c_str());
        ui.DTrackPortInput(i)->value(dtrack.GetPort(i));
        SetActive(ui.DTrackAddressInput(i), !running);
        SetActive(ui.DTrackPortInput(i), !running);
    }
    ui.dtrackMulticastInput->value(dtrack.GetMulticastAddress().c_str());
    ui.dtrackMulticastPortInput->value(dtrack.GetMulticastPort());
    SetActive(ui.dtrackMulticastInput, !running);
    SetActive(ui.dtrackMulticastPortInput, !running);
    ui.dtrackOptionsList->Refresh();
    ui.dtrackStartButton->label(running ? "Stop" : "Start");
}

void RefreshTrackLogWidgets(ClientUI& ui) {
    TrackLogOutput& log = TrackLogOutput::Instance();
    const bool logging = log.IsRunning();
    for (Fl_Widget* widget : {static_cast<Fl_Widget*>(ui.logFileOutput),
                              static_cast<Fl_Widget*>(ui.logFileBrowseButton),
                              static_cast<Fl_Widget*>(ui.relativeTimestampCheck),
                              static_cast<Fl_Widget*>(ui.timestampFileCheck),
                              static_cast<Fl_Widget*>(ui.logOptionsList),
                              static_cast<Fl_Widget*>(ui.valueSeparatorInput),
                              static_cast<Fl_Widget*>(ui.decimalSeparatorInput),
                              static_cast<Fl_Widget*>(ui.framesToLogInput)})
        SetActive(widget, !logging);
    ui.logStartButton->label(logging ? "Stop" : "Start");
    ui.logFileOutput->value(log.GetFile().c_str());
    ui.valueSeparatorInput->value(log.GetValueSeparator().c_str());
    ui.decimalSeparatorInput->value(log.GetDecimalSeparator().c_str());
    ui.relativeTimestampCheck->value(log.GetRelativeTimestamp() ? 1 : 0);
    ui.timestampFileCheck->value(log.GetTimestampFile() ? 1 : 0);
    ui.framesToLogInput->value(log.GetFramesToLog());
}

// The Interfacing page's widgets for the VRPN, DTrack and track-log outputs
// follow the outputs' state. All of that page's widgets are built together,
// so one of them stands for the page.
void RefreshOutputWidgets(ClientUI& ui) {
    if (ui.vrpnStartButton == nullptr) return;
    RefreshVRPNWidgets(ui);
    RefreshDTrackWidgets(ui);
    RefreshTrackLogWidgets(ui);
}

}  // namespace

void OnIdle(void* data) {
    // FLTK itself does not call an idle callback from an event loop inside
    // it; a direct call from such a loop must not run a second tick either.
    if (g_tick.inTick) return;
    // A unit call that keeps the loop going holds the unit: the tick's own
    // commands would wait behind it, and its boxes and reconnects would come
    // in the middle of that operation.
    if (zavclient::IsLoopKeepingCallRunning()) return;
    TickScope scope;
    if (data != nullptr) RunTick();
    HandleInstanceSignal();
}

void RefreshMainWindow() {
    ClientUI& ui = ClientUI::Instance();
    ZAVInterface* zav = GetZAVInterface();
    const bool started = zav != nullptr && zav->IsStarted();
    const std::uint32_t unit = GetSelectedUnitId();
    ui.SetPagesEnabled(started);
    ShowRegistrationPage(ui);
    const bool answered = ShowCameraControls(ui, zav, started, unit);
    RefillLists(ui);
    if (started && unit != 0 && answered) RefreshUnitWidgets(ui, *zav, unit);
    RefreshOutputWidgets(ui);
    if (ui.settingsPanel != nullptr) ClientUI::StackPanel(ui.settingsPanel);
    if (ui.mainWindow != nullptr) ui.mainWindow->redraw();
    Fl::check();
}

void SetRegistrationStatus(int points, double estimate) {
    char buffer[kTextSize];
    std::lock_guard<std::mutex> lock(g_registration.mutex);
    if (points >= 0) {
        g_registration.usablePoints = points;
        std::snprintf(buffer, sizeof buffer, "Usable data points: %d", points);
        g_registration.points = buffer;
    }
    std::snprintf(buffer, sizeof buffer, "Error estimate: %.3f", estimate);
    g_registration.error = buffer;
    g_registration.pending = true;
}

void SelectUnitChoice(int index) {
    ClientUI& ui = ClientUI::Instance();
    if (ui.unitChoice != nullptr) {
        ui.unitChoice->value(index);
        ui.unitChoice->Select(index);
    }
    RefreshMainWindow();
}

void OnViewTabSelected(Fl_Widget* previous) {
    ZAVInterface* zav = GetZAVInterface();
    if (previous == nullptr || zav == nullptr || !zav->IsStarted()) return;
    ClientUI& ui = ClientUI::Instance();
    if (previous == ui.trackingPage && ui.trackerView != nullptr)
        ui.trackerView->DestroyWidgets();
    else if (previous == ui.trainingPage && ui.trainerView != nullptr)
        ui.trainerView->DestroyWidgets();
    else if (previous == ui.editPage && ui.editView != nullptr)
        ui.editView->DestroyWidgets();
    else if (previous == ui.registrationPage && ui.registrationView != nullptr)
        ui.registrationView->DestroyWidgets();
    else if (previous == ui.referencePage && ui.setupView != nullptr)
        ui.setupView->DestroyWidgets();
}

void RunWithProgress(const std::string& text, KOA::Thread& thread) {
    zavclient::ProgressWindowRun run;
    run.text = text;
    run.start = [&thread]() { thread.StartThread(); };
    run.cancel = CancelRegistrationCallback;
    run.settleBeforeStart = true;
    zavclient::RunBehindProgressWindow(run, thread);
}

void CancelRegistrationCallback(Fl_Widget* /*widget*/, void* /*data*/) {
    if (ZAVInterface* zav = GetZAVInterface()) zav->CancelRegistration();
}

std::string TriggeringText(unsigned int unitId, int externalFlag, double polledMeasured) {
    ZAVInterface* zav = GetZAVInterface();
    std::string text;
    if (externalFlag != 0) {
        text = "external";
        if (polledMeasured != -1.0) text += " at " + Fixed1(polledMeasured) + " Hz";
    } else {
        text = "internal";
        double rate = 0.0;
        if (zav != nullptr && zav->GetFramerate(unitId, rate) == 0)
            text += " at " + Significant(rate, 6) + " Hz";
    }
    double measured = 0.0;
    if (zav != nullptr && zav->GetMeasuredFramerate(unitId, measured) == 0)
        text += " (measured at " + Fixed1(measured) + " Hz)";
    return text;
}

void AutoUpdateHandler::OnUpdateAvailable(const std::string& /*company*/,
                                          const std::string& /*application*/,
                                          const std::string& location,
                                          const std::string& /*version*/,
                                          const std::string& offered) {
    std::lock_guard<std::mutex> lock(g_update.mutex);
    g_update.location = location;
    g_update.offered = offered;
    g_update.available = true;
}

void SetBrowserLauncher(BrowserLauncher launcher) {
    g_browserLauncher = std::move(launcher);
}

void SetControllerClock(std::function<double()> clock) {
    g_clock = std::move(clock);
}

void ResetControllerState() {
    g_tick = TickState();
    {
        std::lock_guard<std::mutex> lock(g_registration.mutex);
        g_registration.pending = false;
        g_registration.points.clear();
        g_registration.error.clear();
        g_registration.usablePoints = 0;
    }
    {
        std::lock_guard<std::mutex> lock(g_update.mutex);
        g_update.available = false;
        g_update.location.clear();
        g_update.offered.clear();
    }
    g_browserLauncher = nullptr;
    g_clock = nullptr;
}
