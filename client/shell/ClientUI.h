#pragma once
// The client's user-interface object: builds and owns the main window with
// its menu bar and seven pages, builds the small secondary windows on
// request, and keeps a pointer to every widget that other code reads or
// changes. Everything here runs on the FLTK main thread.
//
// A widget pointer is null until the window or page that holds it is built;
// the controller leaves alone what does not exist.

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Spinner.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>
#include <FL/Fl_Window.H>

#include <string>

#include "foundation/TMatrix.h"

class ConnectionDialog;
class DTrackOutputOptions;
class DeviceSelection;
class DeviceView;
class EditDeviceList;
class OriginCalibrationView;
class Fl_Round_Button;
class Fl_Text_Display;
class RegViewSelector;
class RegistrationView;
class ServiceList;
class SetupView;
class TrackerView;
class TrackLogOutputOptions;
class TrainerView;
class UnitSelector;
class VRPNAddressSelector;
class VRPNList;

namespace zavclient {
class EditView;
class EditViewProj;
class EditView3D;
class Fl_Gel_Tabs;
class Flu_Combo_List;
class ZAV_Float_Input;
}  // namespace zavclient

class ClientUI {
public:
    static ClientUI& Instance();

    // The smallest size the main window may take.
    static constexpr int kMainWindowMinWidth = 1020;
    static constexpr int kMainWindowMinHeight = 700;

    // The main window, built but not shown: 1030 x 710, titled "ZAV", the
    // menu bar and the seven pages, the Tracking options page selected.
    // Closing it quits the program with saving.
    Fl_Double_Window* BuildMainWindow();
    // The modal, borderless "Connecting..." window with `text` and a Cancel
    // button without callback; built but not shown, deleted by the caller.
    Fl_Window* CreateProgressWindow(const std::string& text);
    // The "Searching tracking units" dialog: its list of discovered units
    // (registered with the tracker interface), "Connect", "Cancel" and the
    // auto-connect check box; built but not shown, deleted by the caller.
    Fl_Window* BuildConnectionDialog();
    // The modal "Save Model" window: device name (empty) and ID (1), "Save"
    // (default) and "Cancel"; built but not shown. Resets saveModelAccepted.
    Fl_Window* BuildSaveModelWindow();
    // Shows the Save Model window and waits until it is closed. True when
    // "Save" closed it; then `name` holds the typed name (possibly empty)
    // and `id` the chosen ID. "Cancel" and closing the window give false.
    // A call while a run is active returns that run's current answer at
    // once, without a second window.
    bool RunSaveModelDialog(std::string& name, int& id);
    // Drops every pointer into the main window before it is deleted.
    void ForgetMainWindow();

    // Loads the model `name` (null: none) into the model editor and shows
    // its name, ID and tracking switch in the page's fields; the keyboard
    // focus then goes to the page's list.
    void SelectEditModel(const char* name);
    // The "Translate Model" / "Rotate Model" window and the "Register Origin"
    // window, built but not shown; deleted by the caller.
    Fl_Double_Window* BuildModelTransformWindow();
    Fl_Window* BuildRegisterOriginWindow();
    // Builds the "Register Origin" window for the editor's model, runs it
    // modally until it is hidden, then deletes it.
    void RunRegisterOriginWindow();
    // The "Enter Reference" window, built but not shown; deleted by the
    // caller.
    Fl_Double_Window* BuildEnterReferenceWindow();
    // Shows the matrix in the Enter Reference window's fields: the rotation
    // as it is, the translation in the output unit.
    void SetReferenceFields(const TMatrix<float>& matrix);
    // The modal "About" window (645 x 300, centred) and the first-start
    // agreement window (480 x 460, centred, its OK inactive until the
    // accepting choice is selected), built but not shown; deleted by the
    // caller.
    Fl_Window* BuildAboutWindow();
    Fl_Window* BuildAgreementWindow();
    // The modal "Synchronization Settings" window, built but not shown;
    // deleted by the caller. Resets syncAccepted.
    Fl_Window* BuildSyncWindow();

    TrackerView* GetTrackerView();
    TrainerView* GetTrainerView();
    SetupView* GetSetupView();
    RegistrationView* GetRegistrationView();
    zavclient::EditView* GetEditView();

    // The page bar's callback: applies the leave rules of the shown page,
    // commits the pending page and applies the enter rules of the new one.
    static void OnPageChange(Fl_Widget* tabs, void* data);
    // Shows `page` (one of the seven) as a click on its tab does: through the
    // leave rules of the shown page and the enter rules of `page`. False when
    // the shown page refused to be left (it stays) or `page` is no page.
    bool ShowPage(Fl_Widget* page);
    // The leave rules of the shown page (they may ask the user and, when the
    // page may be left, end what runs on it): whether it may be left. Shows
    // no other page. True while no main window is built.
    bool LeaveCurrentPage();
    // What leaving the shown page would lose, for a line on standard error
    // ("the trained model"); empty when there is nothing its leave rules
    // would ask about. Asks the unit at most whether the edited model differs
    // from its copy.
    std::string DescribeUnsavedWork();
    // What a quit would leave without the unit's answer: changes the unit
    // took without answering, named so; empty when nothing.
    std::string DescribeUnconfirmedWork();
    // Gives the shown page's unsaved work up as the answers that abort it do
    // (the training or the registration ends), without asking.
    void DropUnsavedWork();
    // Activates or deactivates the page bar and the "View" menu.
    void SetPagesEnabled(bool connected);
    // Index of the menu item whose full path is `path` ("File/Exit"), or -1.
    int FindMenuIndex(const std::string& path) const;
    // Lays the visible children of a titled panel out again, top to bottom.
    static void StackPanel(Fl_Group* panel);
    // Widens the shutter field to show every whole number of its range in
    // full; the slider beside it takes the rest of the row.
    void FitShutterField();
    // The Interfacing page's DTrack destination fields by index (0 to 2);
    // null for another index or before the page is built.
    Fl_Input* DTrackAddressInput(int index) const;
    Fl_Value_Input* DTrackPortInput(int index) const;

    // Main window frame.
    Fl_Double_Window* mainWindow = nullptr;
    Fl_Menu_Bar* menuBar = nullptr;
    zavclient::Fl_Gel_Tabs* tabs = nullptr;

    // The seven pages, in their order on the page bar.
    Fl_Group* trackingPage = nullptr;
    Fl_Group* trainingPage = nullptr;
    Fl_Group* editPage = nullptr;
    Fl_Group* registrationPage = nullptr;
    Fl_Group* referencePage = nullptr;
    Fl_Group* interfacingPage = nullptr;
    Fl_Group* aboutPage = nullptr;

    // The 3D views of the five pages that have one.
    TrackerView* trackerView = nullptr;
    TrainerView* trainerView = nullptr;
    zavclient::EditView* editView = nullptr;
    RegistrationView* registrationView = nullptr;
    SetupView* setupView = nullptr;

    // Tracking options page.
    DeviceView* trackedDeviceList = nullptr;
    Fl_Check_Button* showTargetNamesCheck = nullptr;
    Fl_Group* settingsPanel = nullptr;
    UnitSelector* unitChoice = nullptr;
    Fl_Choice* framerateChoice = nullptr;
    Fl_Slider* shutterSlider = nullptr;
    Fl_Value_Input* shutterInput = nullptr;
    Fl_Slider* irIntensitySlider = nullptr;
    Fl_Value_Slider* positionFilterSlider = nullptr;
    Fl_Value_Slider* orientationFilterSlider = nullptr;
    Fl_Check_Button* tremorReductionCheck = nullptr;

    // New device model page.
    UnitSelector* trainingUnitChoice = nullptr;
    Fl_Button* startTrainingButton = nullptr;
    Fl_Button* stopTrainingButton = nullptr;
    Fl_Button* saveModelButton = nullptr;

    // Save Model window (exists only while it runs).
    Fl_Window* saveModelWindow = nullptr;
    Fl_Input* deviceNameInput = nullptr;
    Fl_Spinner* deviceIdSpinner = nullptr;
    Fl_Button* saveModelOkButton = nullptr;

    // Multi-ZAV setup page.
    Fl_Button* recordButton = nullptr;
    Fl_Button* registerButton = nullptr;
    Fl_Box* usablePointsText = nullptr;
    Fl_Box* errorEstimateText = nullptr;
    Fl_Group* syncPanel = nullptr;
    Fl_Box* syncStatusText = nullptr;
    Fl_Box* syncBroadcastText = nullptr;
    Fl_Button* syncSettingsButton = nullptr;
    RegViewSelector* registrationViewChoice = nullptr;

    // Synchronization Settings window (exists only while "Settings" runs).
    Fl_Window* syncWindow = nullptr;
    zavclient::Flu_Combo_List* broadcastAddressCombo = nullptr;

    // The lists of the Edit device model and Reference system pages; null
    // until those pages place them.
    EditDeviceList* editDeviceList = nullptr;
    DeviceSelection* referenceDeviceList = nullptr;

    // Reference system page.
    Fl_Button* setReferenceButton = nullptr;
    Fl_Button* restoreDefaultButton = nullptr;
    Fl_Button* enterReferenceButton = nullptr;

    // Enter Reference window (exists only while "Enter reference" runs): the
    // rotation fields row by row (element m[r][c] at 3 * r + c), the
    // translation fields x, y, z.
    Fl_Double_Window* enterReferenceWindow = nullptr;
    Fl_Value_Input* referenceMatrixInput[9] = {};
    Fl_Box* translationLabel = nullptr;
    zavclient::ZAV_Float_Input* referenceTranslationInput[3] = {};
    Fl_Check_Button* relativeToCurrentCheck = nullptr;
    Fl_Button* enterReferenceSetButton = nullptr;
    Fl_Button* enterReferenceResetButton = nullptr;
    Fl_Button* enterReferenceCancelButton = nullptr;

    // Edit device model page: the editor's views and the model's fields.
    zavclient::EditViewProj* editProjection0 = nullptr;
    zavclient::EditViewProj* editProjection1 = nullptr;
    zavclient::EditViewProj* editProjection2 = nullptr;
    zavclient::EditView3D* editView3D = nullptr;
    Fl_Input* modelNameInput = nullptr;
    Fl_Spinner* modelIdSpinner = nullptr;
    Fl_Check_Button* trackDeviceCheck = nullptr;
    Fl_Button* saveChangesButton = nullptr;
    Fl_Button* removeModelButton = nullptr;
    Fl_Button* exportModelButton = nullptr;
    Fl_Button* importModelButton = nullptr;

    // Model transform window (exists only while "Translate" or "Rotate"
    // runs).
    Fl_Double_Window* modelTransformWindow = nullptr;
    Fl_Box* transformPrompt = nullptr;
    zavclient::ZAV_Float_Input* transformInput0 = nullptr;
    zavclient::ZAV_Float_Input* transformInput1 = nullptr;
    zavclient::ZAV_Float_Input* transformInput2 = nullptr;
    Fl_Button* transformOkButton = nullptr;
    Fl_Button* transformCancelButton = nullptr;

    // Register Origin window (exists only while "Register Origin" runs).
    Fl_Window* registerOriginWindow = nullptr;
    OriginCalibrationView* originView = nullptr;
    Fl_Button* originRecordButton = nullptr;
    Fl_Button* registrateButton = nullptr;
    Fl_Button* originCloseButton = nullptr;

    // Interfacing page: the VRPN, DTrack and logging panels.
    VRPNAddressSelector* vrpnAddressChoice = nullptr;
    Fl_Check_Button* reachBatonsCheck = nullptr;
    Fl_Check_Button* mergeStreamsCheck = nullptr;
    VRPNList* vrpnClientList = nullptr;
    Fl_Check_Button* vrpnCustomConfigCheck = nullptr;
    Fl_Input* vrpnConfigInput = nullptr;
    Fl_Button* vrpnConfigBrowseButton = nullptr;
    Fl_Button* vrpnStartButton = nullptr;
    Fl_Box* reachBatonCountText = nullptr;
    Fl_Input* dtrackAddressInput0 = nullptr;
    Fl_Value_Input* dtrackPortInput0 = nullptr;
    Fl_Input* dtrackAddressInput1 = nullptr;
    Fl_Value_Input* dtrackPortInput1 = nullptr;
    Fl_Input* dtrackAddressInput2 = nullptr;
    Fl_Value_Input* dtrackPortInput2 = nullptr;
    Fl_Input* dtrackMulticastInput = nullptr;
    Fl_Value_Input* dtrackMulticastPortInput = nullptr;
    DTrackOutputOptions* dtrackOptionsList = nullptr;
    Fl_Button* dtrackStartButton = nullptr;
    Fl_Output* logFileOutput = nullptr;
    Fl_Button* logFileBrowseButton = nullptr;
    Fl_Check_Button* timestampFileCheck = nullptr;
    Fl_Check_Button* relativeTimestampCheck = nullptr;
    TrackLogOutputOptions* logOptionsList = nullptr;
    Fl_Input* valueSeparatorInput = nullptr;
    Fl_Input* decimalSeparatorInput = nullptr;
    Fl_Value_Input* framesToLogInput = nullptr;
    Fl_Button* logStartButton = nullptr;

    // About page.
    Fl_Box* applicationInfoBox = nullptr;
    Fl_Box* trackerNameText = nullptr;
    Fl_Box* firmwareVersionText = nullptr;
    Fl_Box* focalLengthText = nullptr;
    Fl_Box* triggeringLabel = nullptr;
    Fl_Box* triggeringText = nullptr;

    // About window (exists only while it is shown).
    Fl_Window* aboutWindow = nullptr;
    Fl_Box* aboutTitleBox = nullptr;
    Fl_Box* aboutInfoBox = nullptr;
    Fl_Text_Display* aboutNoticesDisplay = nullptr;

    // Agreement window (exists only while it is shown).
    Fl_Window* agreementWindow = nullptr;
    Fl_Text_Display* agreementTextDisplay = nullptr;
    Fl_Round_Button* acceptRadio = nullptr;
    Fl_Round_Button* declineRadio = nullptr;
    Fl_Button* agreementOkButton = nullptr;

    // Progress window.
    Fl_Window* progressWindow = nullptr;
    Fl_Box* progressText = nullptr;
    Fl_Button* progressCancelButton = nullptr;

    // Connection dialog (exists only while it runs).
    ConnectionDialog* connectionDialog = nullptr;
    ServiceList* serviceList = nullptr;
    Fl_Check_Button* autoConnectCheck = nullptr;

    // Results of the secondary windows.
    bool saveModelAccepted = false;
    bool syncAccepted = false;
    int saveModelNesting = 0;

private:
    // The pages' contents, built into the page group that is current.
    void BuildTrackingPage();
    void BuildTrainingPage();
    void BuildEditPage();
    void BuildRegistrationPage();
    void BuildReferencePage();
    void BuildInterfacingPage();
    void BuildAboutPage();
    void BuildMenu();

    // After a switch: the unit choice back to its first group, then the
    // enter rules of the page now shown.
    void EnterShownPage();
    void SetMenuItemActive(const char* path, bool active);

    std::string m_progressLabel;
};

// Whether the current page may be left (the leave rules; switches nothing).
bool MayLeaveCurrentTab();

// The tracker view forgets what it knew of the units.
void ClearTrackerViewUnitCache();
// The tracker view drops a pending report of a lost unit.
void ForgetTrackerViewDisconnect();

// The "Connect to other units" dialog, run to its end: whether it was
// cancelled, whether its unit list reported a discovery error, and its
// auto-connect check box.
struct ConnectionDialogOutcome {
    bool cancelled = true;
    bool discoveryError = false;
    bool autoConnect = false;
};
// Builds the dialog with its check box preset, shows it and runs the event
// loop until it is closed, or until its unit list reports a discovery error
// (the dialog is then closed).
ConnectionDialogOutcome RunConnectionDialog(bool autoConnect);
