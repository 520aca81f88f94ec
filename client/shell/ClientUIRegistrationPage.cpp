// The "Multi-ZAV setup" page: the registration view on the right; on the
// left the registration controls, the units' synchronisation panel with its
// "Synchronization Settings" window, and the choice of the camera pair the
// view shows. The widgets only forward to the view and the tracker
// interface.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Window.H>

#include <memory>
#include <string>

#include "ClientUIPageParts.h"
#include "base/ClientSettings.h"
#include "base/DottedQuad.h"
#include "base/Fl_Center_Window.h"
#include "base/Fl_Mac_Button.h"
#include "base/Flu_Combo_List.h"
#include "base/Flu_Simple_Group.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "base/RegViewSelector.h"
#include "pool/ZAVInterface.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "views/RegistrationView.h"

using zavclient::Flu_Combo_List;
using zavclient::Flu_Simple_Group;
using namespace pageparts;

namespace {

const char* const kRegistrationInstructions =
    "Instructions: Press 'Record' and move the special calibration device through the "
    "workspace. Make sure to cover as much of the workspace as possible and concentrate on the "
    "areas where multiple trackers have overlap. When the data collected is sufficient, press "
    "'Record' again to stop recording data. The system uses the recorded data to determine the "
    "relative locations of all ZAV systems. ";

// The address every unit hears; always the first entry of the drop-down.
const char* const kAllHostsBroadcast = "255.255.255.255";
// Entries that fit in this many pixels get a list just their height (plus a
// small margin) instead of the combo's default.
constexpr int kShortListHeight = 93;
constexpr int kShortListMargin = 6;

ClientUI& UI() {
    return ClientUI::Instance();
}

RegistrationView* View() {
    return UI().registrationView;
}

// ---- Registration panel

// Pressed down: "Register" waits until the recording ends. Released: it is
// offered when the recording produced usable data.
void OnRecord(Fl_Widget* widget, void*) {
    const bool on = static_cast<Fl_Button*>(widget)->value() != 0;
    RegistrationView* view = View();
    if (Fl_Button* reg = UI().registerButton) {
        if (on)
            reg->deactivate();
        else if (view != nullptr && view->GetDataPointCount() != 0)
            reg->activate();
    }
    if (view != nullptr) view->SetRecording(on);
}

void OnRegister(Fl_Widget*, void*) {
    if (RegistrationView* view = View()) view->Register();
}

// The reset ends a running recording too: the toggle goes up with it.
void OnReset(Fl_Widget*, void*) {
    if (RegistrationView* view = View()) view->RestoreFactoryCalibration();
    if (Fl_Button* record = UI().recordButton) record->value(0);
}

// ---- Synchronization Settings window

void OnSyncSave(Fl_Widget*, void*) {
    ClientUI& ui = UI();
    // Four whole numbers, each an address part of 0 to 255.
    if (!zavclient::IsIPv4Address(ui.broadcastAddressCombo->value())) {
        zavclient::ShowMessage("Error", "Please enter a valid broadcasting IP address");
        return;
    }
    ui.syncAccepted = true;
    ui.syncWindow->hide();
}

void OnSyncDefault(Fl_Widget*, void*) {
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return;
    const std::string detected = zav->DetectBroadcastAddress();
    UI().broadcastAddressCombo->value(detected.c_str());
}

void OnSyncCancel(Fl_Widget*, void*) {
    UI().syncAccepted = false;
    UI().syncWindow->hide();
}

// Closing the window is a cancel.
void OnSyncClose(Fl_Widget*, void*) {
    OnSyncCancel(nullptr, nullptr);
}

zavclient::Fl_Mac_Button* SyncButton(int x, const char* label, Fl_Callback* callback) {
    auto* button = new zavclient::Fl_Mac_Button(x, 75, 90, kButtonHeight, label);
    button->callback(callback);
    return button;
}

// The settings flow of the "Settings" button: the stored address as text,
// the all-hosts, detected and stored addresses as choices; "Save" stores the
// text in the tracker interface and the settings file.
void OnSyncSettings(Fl_Widget*, void*) {
    ZAVInterface* zav = GetZAVInterface();
    if (zav == nullptr) return;
    const std::string current = zav->GetBroadcastAddress();
    const std::string detected = zav->DetectBroadcastAddress();

    ClientUI& ui = UI();
    std::unique_ptr<Fl_Window> window(ui.BuildSyncWindow());
    Flu_Combo_List* combo = ui.broadcastAddressCombo;
    combo->add(kAllHostsBroadcast);
    if (detected != kAllHostsBroadcast) combo->add(detected.c_str());
    if (current != kAllHostsBroadcast && current != detected) combo->add(current.c_str());
    combo->value(current.c_str());
    const int entries = combo->EntriesHeight();
    if (entries <= kShortListHeight) combo->pop_height(entries + kShortListMargin);

    window->show();
    zavclient::RunModalWindow(window.get());

    if (ui.syncAccepted) {
        const std::string chosen = combo->value();
        zav->SetBroadcastAddress(chosen);
        zavclient::ClientSettings::Instance().SetBroadcastAddress(chosen);
    }
    window.reset();
    ui.syncWindow = nullptr;
    ui.broadcastAddressCombo = nullptr;
}

// ---- Building blocks

// The page's shell hooks of the registration view: its progress window and
// its status texts.
void InstallViewHooks() {
    RegistrationView::SetProgressRunner(
        [](const std::string& text, KOA::Thread& thread) { RunWithProgress(text, thread); });
    RegistrationView::SetStatusReporter(SetRegistrationStatus);
}

}  // namespace

void ClientUI::BuildRegistrationPage() {
    InstallViewHooks();
    registrationPage = BeginPage("Multi-ZAV setup");
    registrationView = AddViewFrame<RegistrationView>(registrationPage);
    Fl_Pack* column = BeginColumn();

    // "Record" and "Register" side by side, "Reset" under "Record", then a
    // rule and the two texts.
    Flu_Simple_Group* registration = BeginPanel("Registration:", 140);
    recordButton = PanelButton(kInnerX, kColumnY + 22, "Record",
                               "Start/stop recording data using the registration device", OnRecord);
    recordButton->type(FL_TOGGLE_BUTTON);
    registerButton =
        PanelButton(kRightButtonX, kColumnY + 22, "Register",
                    "Perform the registration procedure based on the recorded data", OnRegister);
    registerButton->deactivate();
    PanelButton(kInnerX, kColumnY + 54, "Reset",
                "Restore the factory default calibration of the ZAVs", OnReset);
    Rule(kInnerX, kColumnY + 87, kInnerWidth);
    usablePointsText = TextLine(kInnerX, kColumnY + 94, kInnerWidth, "Number of usable points: 0");
    errorEstimateText = TextLine(kInnerX, kColumnY + 114, kInnerWidth, "Error estimate: 0.000");
    registration->end();

    // Shown by the main window's refresh while more than one unit is
    // connected.
    syncPanel = BeginPanel("Synchronisation:", 100);
    TextLine(kInnerX, kColumnY + 22, 70, "Status: ");
    syncStatusText = TextLine(kInnerX + 70, kColumnY + 22, kInnerWidth - 70);
    TextLine(kInnerX, kColumnY + 42, 70, "Broadcast: ");
    syncBroadcastText = TextLine(kInnerX + 70, kColumnY + 42, kInnerWidth - 70);
    syncSettingsButton =
        PanelButton(kRightButtonX, kColumnY + 66, "Settings", nullptr, OnSyncSettings);
    syncPanel->end();
    syncPanel->hide();
    syncPanel->deactivate();

    Flu_Simple_Group* viewing = BeginPanel("Viewing:", 65);
    registrationViewChoice = new RegViewSelector(kInnerX, kColumnY + 25, kInnerWidth, 25);
    registrationViewChoice->textsize(kLabelSize);
    viewing->end();

    InstructionText(158, kRegistrationInstructions);

    column->end();
    registrationPage->end();
}

Fl_Window* ClientUI::BuildSyncWindow() {
    syncAccepted = false;
    auto* window = new zavclient::Fl_Center_Window(350, 125, "Synchronization Settings");
    window->set_modal();
    window->size_range(350, 125, 350, 125);
    window->callback(OnSyncClose);
    broadcastAddressCombo = new Flu_Combo_List(25, 35, 305, 25, "Broadcast address:");
    broadcastAddressCombo->textsize(kLabelSize);
    broadcastAddressCombo->align(FL_ALIGN_TOP_LEFT);
    SyncButton(240, "Save", OnSyncSave)->isDefault = true;
    SyncButton(140, "Default", OnSyncDefault);
    SyncButton(40, "Cancel", OnSyncCancel);
    window->end();
    syncWindow = window;
    return window;
}
