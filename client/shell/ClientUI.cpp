#include "shell/ClientUI.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Window.H>

#include <cstring>
#include <memory>

#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "shell/ViewStandIns.h"

namespace {

void OnMainWindowClose(Fl_Widget*, void*) {
    QuitApplication(true);
}
void OnExit(Fl_Widget*, void*) {
    QuitApplication(true);
}
void OnConnect(Fl_Widget*, void*) {
    if (!ConnectToOtherUnits(ClientUI::Instance())) QuitApplication(true);
}
bool g_dialogConnected = false;

void OnDialogClose(Fl_Widget* widget, void*) {
    Fl_Window* window = widget->as_window() != nullptr ? widget->as_window() : widget->window();
    window->hide();
}
void OnDialogConnect(Fl_Widget* widget, void* data) {
    g_dialogConnected = true;
    OnDialogClose(widget, data);
}

Fl_Menu_Item g_menu[] = {
    {"File", 0, nullptr, nullptr, FL_SUBMENU, 0, 0, 11, 0},
    {"Connect", 0, OnConnect, nullptr, FL_MENU_INVISIBLE, 0, 0, 11, 0},
    {"Exit", FL_CTRL + 'w', OnExit, nullptr, 0, 0, 0, 11, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
    {nullptr, 0, nullptr, nullptr, 0, 0, 0, 0, 0},
};

}  // namespace

ClientUI& ClientUI::Instance() {
    static ClientUI ui;
    return ui;
}

Fl_Double_Window* ClientUI::BuildMainWindow() {
    auto* window = new Fl_Double_Window(1030, 710, "ZAV");
    window->labelsize(12);
    window->callback(OnMainWindowClose);
    auto* root = new Fl_Group(0, 0, 2048, 707);
    menuBar = new Fl_Menu_Bar(0, 0, 2048, 25);
    menuBar->box(FL_THIN_UP_BOX);
    // Items added later (the Help menu) get the table's label size too.
    menuBar->textsize(11);
    menuBar->menu(g_menu);
    auto* pages = new Fl_Group(0, 26, 1025, 680);
    trackerView = new TrackerView(282, 72, 716, 610);
    pages->end();
    root->resizable(pages);
    root->end();
    window->resizable(root);
    window->end();
    window->size_range(1020, 700);
    mainWindow = window;
    return window;
}

Fl_Window* ClientUI::CreateProgressWindow(const std::string& text) {
    m_progressLabel = text;
    auto* window = new Fl_Window(335, 100, "Connecting...");
    window->position((Fl::w() - 335) / 2, (Fl::h() - 100) / 2);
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

Fl_Window* ClientUI::BuildConnectionDialog() {
    auto* dialog = new Fl_Double_Window(380, 195, "Searching tracking units");
    dialog->position((Fl::w() - 380) / 2, (Fl::h() - 195 - 20) / 2);
    dialog->callback(OnDialogClose);
    auto* connect = new Fl_Button(280, 162, 80, 25, "Connect");
    connect->callback(OnDialogConnect);
    auto* cancel = new Fl_Button(185, 162, 80, 25, "Cancel");
    cancel->callback(OnDialogClose);
    autoConnectCheck = new Fl_Check_Button(16, 133, 305, 20, "Automatically connect to this unit");
    autoConnectCheck->labelsize(11);
    dialog->end();
    dialog->set_modal();
    return dialog;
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
EditView* ClientUI::GetEditView() {
    return editView;
}

void ClientUI::ForgetMainWindow() {
    // At shut-down no secondary window is open any more, so every pointer
    // goes back to its initial state.
    *this = ClientUI();
}

void ClientUI::OnPageChange(Fl_Widget*, void*) {}

void ClientUI::SetPagesEnabled(bool) {}

void ClientUI::StackPanel(Fl_Group*) {}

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
    return true;
}

void ClearTrackerViewUnitCache() {
    if (TrackerView* view = ClientUI::Instance().GetTrackerView()) view->ClearUnitCache();
}

ConnectionDialogOutcome RunConnectionDialog(bool autoConnect) {
    ClientUI& ui = ClientUI::Instance();
    g_dialogConnected = false;
    std::unique_ptr<Fl_Window> dialog(ui.BuildConnectionDialog());
    ui.autoConnectCheck->value(autoConnect ? 1 : 0);
    dialog->show();
    while (dialog->shown()) Fl::wait(0.01);
    ConnectionDialogOutcome outcome;
    outcome.cancelled = !g_dialogConnected;
    outcome.autoConnect = ui.autoConnectCheck->value() != 0;
    dialog.reset();
    ui.autoConnectCheck = nullptr;
    return outcome;
}
