#include "shell/ClientUI.h"
#include "base/ModalWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/DecimalSpinner.h"
#include "base/DeviceSelection.h"
#include "base/Fl_Center_Window.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/Fl_Mac_Button.h"
#include "base/MessageBox.h"
#include "base/UnitCommand.h"
#include "base/UnitSelection.h"
#include "base/UnitSelector.h"
#include "pool/ZAVInterfaceAccessor.h"
#include "shell/CalibrationInstaller.h"
#include "shell/CameraWindow.h"
#include "shell/MainWindowViews.h"
#include "shell/MainWindowWait.h"
#include "shell/QuitPath.h"
#include "shell/ReferenceDevice.h"
#include "shell/UnitConnection.h"
#include "views/EditView.h"
#include "views/OriginCalibrationView.h"

namespace {

const char* const kResetReferencePath = "File/Reset reference device";

const char* const kReinitializeQuestion =
    "Would you like to automatically download reinitialization information from\nthe Norvek "
    "website or would you like to specificy a location on your computer\nwhere this information "
    "can be found?\n\n";

const char* const kResetReferenceText =
    "Please select the type of reference device you would like to reset to,\neither the "
    "cardboard coordinate reference card or the metal reference triangle.\nChoosing None will "
    "remove the Reference device from the target list.\n\nFor more information on different "
    "types of reference devices,\nplease refer to Section 7.7 of the ZAV Manual.\n";

// Index of the "Yes" button in the leave questions ("No", "Yes").
constexpr int kAnswerYes = 1;

void OnMainWindowClose(Fl_Widget*, void*) {
    QuitApplication(true);
}
void OnExit(Fl_Widget*, void*) {
    QuitApplication(true);
}
void OnConnect(Fl_Widget*, void*) {
    if (!ConnectToOtherUnits(ClientUI::Instance())) QuitApplication(true);
}
void OnReinitialize(Fl_Widget*, void*) {
    InitializeCalibration(kReinitializeQuestion, true);
}
void OnResetReference(Fl_Widget*, void*) {
    SelectReferenceDevice(kResetReferenceText, kReferenceDeviceAsk);
}

// The check state the toggle item that fired the callback has now.
bool PickedState(Fl_Widget* menu) {
    const Fl_Menu_Item* item = static_cast<Fl_Menu_*>(menu)->mvalue();
    return item != nullptr && item->value() != 0;
}
void OnShowPoints(Fl_Widget* menu, void*) {
    if (TrackerView* view = ClientUI::Instance().GetTrackerView())
        view->SetShowPoints(PickedState(menu));
}
void OnShowUnits(Fl_Widget* menu, void*) {
    if (TrackerView* view = ClientUI::Instance().GetTrackerView())
        view->SetShowUnits(PickedState(menu));
}
void OnShowVolumes(Fl_Widget* menu, void*) {
    if (TrackerView* view = ClientUI::Instance().GetTrackerView())
        view->SetShowVolumes(PickedState(menu));
}
void OnCameraImages(Fl_Widget*, void*) {
    OpenCameraWindow();
}

// The View menu's page items carry the page's position on the page bar as
// built; the page is looked up by its member, so a page moved later (the
// refresh re-inserts the Multi-ZAV setup page) is still found.
Fl_Group* PageByNumber(ClientUI& ui, std::intptr_t number) {
    switch (number) {
        case 0:
            return ui.trackingPage;
        case 1:
            return ui.trainingPage;
        case 2:
            return ui.editPage;
        case 3:
            return ui.registrationPage;
        case 4:
            return ui.referencePage;
        case 5:
            return ui.interfacingPage;
        case 6:
            return ui.aboutPage;
        default:
            return nullptr;
    }
}
void OnShowPageItem(Fl_Widget*, void* data) {
    ClientUI& ui = ClientUI::Instance();
    ui.ShowPage(PageByNumber(ui, reinterpret_cast<std::intptr_t>(data)));
}
void* PageData(std::intptr_t number) {
    return reinterpret_cast<void*>(number);
}

// The Save Model window's answers: "Save" accepts, "Cancel" and the window's
// close button do not; either way the window is hidden, which ends its run.
void OnSaveModelAnswer(Fl_Widget* widget, void* data) {
    ClientUI::Instance().saveModelAccepted = data != nullptr;
    Fl_Window* window = widget->as_window() != nullptr ? widget->as_window() : widget->window();
    window->hide();
}
void* const kAccept = reinterpret_cast<void*>(1);

// The menu table; BuildMainWindow gives each main window its own copy, so
// run-time changes (inactive items, check marks) stay with that window.
const Fl_Menu_Item kMenu[] = {
    {"File", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 11, 0},
    {"Connect", 0, OnConnect, nullptr, FL_MENU_INVISIBLE, 0, 0, 11, 0},
    {"Reinitialize ZAV", 0, OnReinitialize, nullptr, 0, 0, 0, 11, 0},
    {"Reset reference device", 0, OnResetReference, nullptr, 0, 0, 0, 11, 0},
    {"Exit", FL_CTRL + 'w', OnExit, nullptr, 0, 0, 0, 11, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {"View", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 11, 0},
    {"3D points", 0, OnShowPoints, nullptr, FL_MENU_TOGGLE, 0, 0, 11, 0},
    {"Tracking units", 0, OnShowUnits, nullptr, FL_MENU_TOGGLE, 0, 0, 11, 0},
    {"Workspace", 0, OnShowVolumes, nullptr, FL_MENU_TOGGLE | FL_MENU_DIVIDER, 0, 0, 11, 0},
    {"Tracking options", 0, OnShowPageItem, PageData(0), 0, 0, 0, 11, 0},
    {"New device model", 0, OnShowPageItem, PageData(1), 0, 0, 0, 11, 0},
    {"Edit device model", 0, OnShowPageItem, PageData(2), 0, 0, 0, 11, 0},
    {"Registration", 0, OnShowPageItem, PageData(3), 0, 0, 0, 11, 0},
    {"Reference system", 0, OnShowPageItem, PageData(4), 0, 0, 0, 11, 0},
    {"Interfacing", 0, OnShowPageItem, PageData(5), FL_MENU_DIVIDER, 0, 0, 11, 0},
    {"Camera images", 0, OnCameraImages, nullptr, 0, 0, 0, 11, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

// Sets or clears `flag` on the item at `index`.
void SetItemFlag(Fl_Menu_Bar* menu, int index, int flag, bool on) {
    const int flags = menu->mode(index);
    menu->mode(index, on ? flags | flag : flags & ~flag);
}

// The questions of the leave rules: true when the user answered "Yes".
bool AskYes(const char* title, const char* text) {
    return zavclient::ShowChoice(title, "%s", "No", "Yes", nullptr, nullptr, text) == kAnswerYes;
}

}  // namespace

ClientUI& ClientUI::Instance() {
    static ClientUI ui;
    return ui;
}

Fl_Double_Window* ClientUI::BuildMainWindow() {
    auto* window = new Fl_Double_Window(1030, 710, "ZAV");
    window->labelsize(12);
    window->callback(OnMainWindowClose);
    mainWindow = window;
    auto* root = new Fl_Group(0, 0, 2048, 707);
    menuBar = new WaitingMenuBar(0, 0, 2048, 25);
    menuBar->box(FL_THIN_UP_BOX);
    // Items added later (the Help menu) get the table's label size too.
    menuBar->textsize(11);
    tabs = new zavclient::Fl_Gel_Tabs(0, 26, 1025, 680);
    tabs->callback(OnPageChange);
    BuildTrackingPage();
    BuildTrainingPage();
    BuildEditPage();
    BuildRegistrationPage();
    BuildReferencePage();
    BuildInterfacingPage();
    BuildAboutPage();
    tabs->end();
    root->resizable(tabs);
    root->end();
    window->resizable(root);
    window->end();
    // The menu's check marks come from the tracker view, built above.
    BuildMenu();
    tabs->value(trackingPage);
    window->size_range(kMainWindowMinWidth, kMainWindowMinHeight);
    // Its menus stay open to the user while a page waits for the unit.
    TakePartInWaits(*this);
    return window;
}

void ClientUI::BuildMenu() {
    menuBar->copy(kMenu);
    const struct {
        const char* path;
        bool on;
    } toggles[] = {{"View/3D points", trackerView->GetShowPoints()},
                   {"View/Tracking units", trackerView->GetShowUnits()},
                   {"View/Workspace", trackerView->GetShowVolumes()}};
    for (const auto& toggle : toggles)
        SetItemFlag(menuBar, menuBar->find_index(toggle.path), FL_MENU_VALUE, toggle.on);
}

Fl_Window* ClientUI::CreateProgressWindow(const std::string& text) {
    m_progressLabel = text;
    auto* window = new zavclient::Fl_Center_Window(335, 100, "Connecting...");
    progressText = new Fl_Box(167, 35, 0, 0);
    progressText->label(m_progressLabel.c_str());
    progressText->labelsize(11);
    progressCancelButton = new Fl_Button(123, 61, 85, 25, "Cancel");
    progressCancelButton->labelsize(12);
    window->end();
    window->border(0);
    window->set_modal();
    window->size_range(335, 100, 335, 100);
    progressWindow = window;
    return window;
}

TrackerView* ClientUI::GetTrackerView() {
    return trackerView;
}
TrainerView* ClientUI::GetTrainerView() {
    return trainerView;
}
SetupView* ClientUI::GetSetupView() {
    return setupView;
}
RegistrationView* ClientUI::GetRegistrationView() {
    return registrationView;
}
zavclient::EditView* ClientUI::GetEditView() {
    return editView;
}

Fl_Window* ClientUI::BuildSaveModelWindow() {
    saveModelAccepted = false;
    auto* window = new zavclient::Fl_Center_Window(350, 165, "Save Model");
    window->callback(OnSaveModelAnswer, nullptr);
    deviceNameInput = new Fl_Input(25, 30, 305, 25, "Device name:");
    deviceNameInput->align(FL_ALIGN_TOP_LEFT);
    deviceNameInput->labelsize(11);
    deviceNameInput->textsize(11);
    deviceIdSpinner = new zavclient::DecimalSpinner(25, 80, 305, 25, "Device ID:");
    deviceIdSpinner->align(FL_ALIGN_TOP_LEFT);
    deviceIdSpinner->labelsize(11);
    deviceIdSpinner->textsize(11);
    deviceIdSpinner->range(0, 99);
    deviceIdSpinner->step(1);
    deviceIdSpinner->value(1);
    auto* save = new zavclient::Fl_Mac_Button(240, 125, 90, 25, "Save");
    save->isDefault = true;
    save->callback(OnSaveModelAnswer, kAccept);
    saveModelOkButton = save;
    auto* cancel = new zavclient::Fl_Mac_Button(135, 125, 90, 25, "Cancel");
    cancel->callback(OnSaveModelAnswer, nullptr);
    window->end();
    window->set_modal();
    window->size_range(350, 165, 350, 165);
    saveModelWindow = window;
    return window;
}

bool ClientUI::RunSaveModelDialog(std::string& name, int& id) {
    // A run started from inside a run's wait (an idle or timer callback)
    // answers with what the open window holds so far.
    if (saveModelNesting > 0) return saveModelAccepted;
    ++saveModelNesting;
    std::unique_ptr<Fl_Window> window(BuildSaveModelWindow());
    window->show();
    deviceNameInput->take_focus();
    zavclient::RunModalWindow(window.get());
    if (saveModelAccepted) {
        name = deviceNameInput->value();
        id = static_cast<int>(deviceIdSpinner->value());
    }
    window.reset();
    saveModelWindow = nullptr;
    deviceNameInput = nullptr;
    deviceIdSpinner = nullptr;
    saveModelOkButton = nullptr;
    --saveModelNesting;
    return saveModelAccepted;
}

void ClientUI::ForgetMainWindow() {
    // At shut-down no secondary window is open any more, so every pointer
    // goes back to its initial state.
    *this = ClientUI();
    TakePartInWaits(*this);
}

void ClientUI::SetMenuItemActive(const char* path, bool active) {
    if (menuBar == nullptr) return;
    const int index = menuBar->find_index(path);
    if (index >= 0) SetItemFlag(menuBar, index, FL_MENU_INACTIVE, !active);
}

bool ClientUI::LeaveCurrentPage() {
    if (tabs == nullptr) return true;
    Fl_Widget* page = tabs->value();
    if (page == trackingPage) {
        SetMenuItemActive(kResetReferencePath, false);
        return true;
    }
    if (page == editPage) {
        // Without a selected unit nothing can be saved, and the editor would
        // refuse for ever: the page (and the program) could never be left.
        if (editView == nullptr || GetSelectedUnitId() == 0) return true;
        if (!editView->SaveChanges(true)) return false;
        SelectEditModel(nullptr);
        return true;
    }
    if (page == trainingPage && trainerView != nullptr) {
        if (trainerView->IsTraining()) {
            if (!AskYes("Training", "Are you sure you want to abort training?")) return false;
            trainerView->DiscardTraining();
            return true;
        }
        if (trainerView->SaveModel(true)) return true;
        trainerView->Refresh();
        return false;
    }
    if (page == referencePage) {
        if (ZAVInterface* zav = GetZAVInterface())
            zavclient::CallUnitVoid([zav] { zav->RestoreModelStates(); });
        return true;
    }
    if (page == registrationPage && registrationView != nullptr) {
        if (registrationView->IsRecording()) {
            if (!AskYes("Registration", "Are you sure you want to abort registration?"))
                return false;
            registrationView->StopCollecting();
            if (recordButton != nullptr) recordButton->value(0);
        } else if (!registrationView->HasResult() && registrationView->GetDataPointCount() != 0 &&
                   !AskYes("Registration",
                           "Registration data has been recorded but the registration has not "
                           "been saved.\nAre you sure you want to abort registration?")) {
            return false;
        }
        registrationView->StopRecording();
        return true;
    }
    return true;
}

std::string ClientUI::DescribeUnsavedWork() {
    if (tabs == nullptr) return std::string();
    // Everything here is known on the client's side: this is asked from
    // inside modal loops, where a command to the unit could wait for long.
    std::vector<std::string> work;
    Fl_Widget* page = tabs->value();
    if (page == editPage) {
        // The Register Origin window's recording, while the window is open.
        if (originView != nullptr) {
            if (originView->IsRecording())
                work.push_back("the origin recording under way");
            else if (originView->HasUnappliedSamples())
                work.push_back("the recorded origin samples");
        }
        // A change whose save the unit has not confirmed is named among
        // the unconfirmed work instead.
        if (editView != nullptr && editView->IsModified() && !editView->IsAwaitingReadBack())
            work.push_back("the changes to model " + editView->GetModelName());
    }
    if (page == trainingPage && trainerView != nullptr) {
        // As the page's leave rule: a training under way is asked about
        // even after a save (the unit trains a new model from there), a
        // stopped training only while its model waits to be saved.
        const bool modelWaits = !trainerView->IsModelSaved() && trainerView->ModelPointCount() != 0;
        // A save the unit did not answer may have stored it: it is named
        // among the work the unit has not confirmed, not called unsaved.
        const bool unconfirmed = !trainerView->UnconfirmedSaveName().empty();
        if (modelWaits && !unconfirmed)
            work.push_back("the trained model");
        else if (trainerView->IsTrainingUnderWay())
            work.push_back("the training under way");
    }
    if (page == registrationPage && registrationView != nullptr) {
        if (registrationView->IsRecording())
            work.push_back("the registration under way");
        else if (!registrationView->HasResult() && registrationView->GetDataPointCount() != 0)
            work.push_back("the recorded registration data");
    }
    std::string text;
    for (const std::string& part : work) text += (text.empty() ? "" : " and ") + part;
    return text;
}

std::string ClientUI::DescribeUnconfirmedWork() {
    // The changes of any page that the unit took without answering and that
    // are not read back yet: a quit leaves them as the unit holds them.
    std::vector<std::string> work;
    if (editView != nullptr) {
        const std::string change = editView->UnconfirmedChangeWork();
        if (!change.empty()) work.push_back(change);
    }
    if (trainerView != nullptr) {
        const std::string save = trainerView->UnconfirmedSaveWork();
        if (!save.empty()) work.push_back(save);
    }
    const std::string reference = UnconfirmedReferenceWork();
    if (!reference.empty()) work.push_back(reference);
    std::string text;
    for (const std::string& part : work) text += (text.empty() ? "" : " and ") + part;
    return text;
}

void ClientUI::DropUnsavedWork() {
    if (tabs == nullptr) return;
    Fl_Widget* page = tabs->value();
    if (page == trainingPage && trainerView != nullptr && !trainerView->IsModelSaved())
        trainerView->DiscardTraining();
    if (page == registrationPage && registrationView != nullptr) {
        if (registrationView->IsRecording()) registrationView->StopCollecting();
        registrationView->StopRecording();
    }
}

void ClientUI::EnterShownPage() {
    if (unitChoice != nullptr) unitChoice->Select(0);
    Fl_Widget* page = tabs->value();
    if (page == trackingPage) {
        SetMenuItemActive(kResetReferencePath, true);
    } else if (page == referencePage) {
        if (ZAVInterface* zav = GetZAVInterface()) {
            zavclient::CallUnitVoid([zav] {
                zav->SaveModelStates();
                zav->DisableAllModels();
            });
        }
        if (setupView != nullptr) setupView->SelectReferenceDevice(-1, "");
        // Marks the reference device's row without choosing it, so that
        // pressing that row still counts as a choice.
        if (referenceDeviceList != nullptr) referenceDeviceList->SelectByName("Reference");
    }
}

void ClientUI::OnPageChange(Fl_Widget*, void*) {
    ClientUI& ui = Instance();
    if (!ui.LeaveCurrentPage()) return;
    zavclient::Fl_Gel_Tabs::CommitPendingPage();
    ui.EnterShownPage();
}

bool ClientUI::ShowPage(Fl_Widget* page) {
    if (tabs == nullptr || page == nullptr || tabs->find(page) == tabs->children()) return false;
    if (!LeaveCurrentPage()) return false;
    tabs->value(page);
    EnterShownPage();
    return true;
}

void ClientUI::SetPagesEnabled(bool connected) {
    if (tabs != nullptr) {
        if (connected)
            tabs->activate();
        else
            tabs->deactivate();
    }
    const int view = FindMenuIndex("View");
    if (view < 0 || menuBar == nullptr) return;
    menuBar->mode(view, connected ? FL_SUBMENU : FL_SUBMENU | FL_MENU_INACTIVE);
    menuBar->redraw();
}

void ClientUI::StackPanel(Fl_Group* panel) {
    if (panel == nullptr) return;
    int y = panel->y() + 35;
    for (int i = 0; i < panel->children(); ++i) {
        Fl_Widget* child = panel->child(i);
        if (!child->visible()) continue;
        // A row of widgets (a plain group) whose widgets are all hidden
        // takes no room either.
        if (Fl_Group* row = child->as_group()) {
            bool anyShown = row->children() == 0;
            for (int j = 0; j < row->children() && !anyShown; ++j)
                anyShown = row->child(j)->visible() != 0;
            if (!anyShown) continue;
        }
        child->position(child->x(), y);
        y += child->h() + 20;
    }
    panel->resize(panel->x(), panel->y(), panel->w(), y - panel->y());
    if (panel->parent() != nullptr) panel->parent()->redraw();
}

int ClientUI::FindMenuIndex(const std::string& path) const {
    if (menuBar == nullptr) return -1;
    std::string current;
    for (int i = 0; i < menuBar->size(); ++i) {
        const Fl_Menu_Item& item = menuBar->menu()[i];
        if (item.label() == nullptr) {
            const std::size_t slash = current.rfind('/');
            current = slash == std::string::npos ? std::string() : current.substr(0, slash);
            continue;
        }
        const std::string full = current.empty() ? item.label() : current + "/" + item.label();
        if (item.submenu()) current = full;
        if (full == path) return i;
    }
    return -1;
}

bool MayLeaveCurrentTab() {
    return ClientUI::Instance().LeaveCurrentPage();
}

void ClearTrackerViewUnitCache() {
    if (TrackerView* view = ClientUI::Instance().GetTrackerView()) view->ClearUnitCache();
}

void ForgetTrackerViewDisconnect() {
    if (TrackerView* view = ClientUI::Instance().GetTrackerView()) view->TakeDisconnect();
}
