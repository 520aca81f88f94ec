// The "About" page of the main window, the modal About window and the
// first-start agreement window. What they show and when they appear is up
// to the controller (the page's texts), AboutWindow and AgreementWindow.

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Pack.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Display.H>

#include "ClientUIPageParts.h"
#include "base/Fl_Center_Window.h"
#include "base/Fl_Mac_Button.h"
#include "base/Flu_Simple_Group.h"
#include "shell/AgreementText.h"
#include "shell/ClientLogos.h"
#include "shell/ClientUI.h"

using zavclient::Flu_Simple_Group;
using namespace pageparts;

namespace {

// The page's column is wider than the other pages' for the long values.
constexpr int kAboutColumnWidth = 425;

// ---- About window

void OnAboutClose(Fl_Widget* widget, void*) {
    widget->window()->hide();
}

// ---- Agreement window

// The accepting choice allows confirming; the refusing one takes it back.
void OnAgreementChoice(Fl_Widget*, void*) {
    ClientUI& ui = ClientUI::Instance();
    if (ui.acceptRadio == nullptr || ui.agreementOkButton == nullptr) return;
    if (ui.acceptRadio->value() != 0)
        ui.agreementOkButton->activate();
    else
        ui.agreementOkButton->deactivate();
}

void OnAgreementConfirm(Fl_Widget* widget, void*) {
    widget->window()->hide();
}

// Declines, whatever choice is selected: the window goes, and the start-up
// ends the program as for a closed window, after taking back the output
// block and the instance lock file (ending the process here would leave
// them behind).
void OnAgreementQuit(Fl_Widget* widget, void*) {
    ClientUI& ui = ClientUI::Instance();
    if (ui.acceptRadio != nullptr) ui.acceptRadio->value(0);
    if (ui.declineRadio != nullptr) ui.declineRadio->value(1);
    widget->window()->hide();
}

void AgreementHeader(const zavclient::AgreementTexts& texts) {
    auto* band = new Fl_Group(-10, -5, 510, 65);
    band->box(FL_ENGRAVED_BOX);
    band->color(FL_LIGHT2);
    auto* heading = new Fl_Box(15, 12, 380, 18, texts.heading);
    heading->labelfont(FL_BOLD);
    heading->labelsize(12);
    heading->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    TextLine(25, 32, 380, texts.subheading);
    auto* logo = new Fl_Box(425, 10, 40, 40);
    logo->image(AgreementLogo());
    band->end();
}

}  // namespace

void ClientUI::BuildAboutPage() {
    aboutPage = BeginPage("About", 1015);
    Fl_Pack* column = BeginColumn(kAboutColumnWidth);

    Flu_Simple_Group* application = BeginPanel("Application information:", 73, kAboutColumnWidth);
    applicationInfoBox = WrappedText(kColumnX + 12, kColumnY + 25, 400, 40);
    application->end();

    // Each value starts 125 pixels right of its label.
    Flu_Simple_Group* tracker = BeginPanel("Tracker information:", 100, kAboutColumnWidth);
    const int labelX = kColumnX + 15;
    const int valueX = labelX + 125;
    TextLine(labelX, kColumnY + 22, 120, "Name:");
    trackerNameText = TextLine(valueX, kColumnY + 22, 275);
    TextLine(labelX, kColumnY + 40, 120, "Firmware version:");
    firmwareVersionText = TextLine(valueX, kColumnY + 40, 275);
    TextLine(labelX, kColumnY + 58, 120, "Focal length:");
    focalLengthText = TextLine(valueX, kColumnY + 58, 275);
    triggeringLabel = TextLine(labelX, kColumnY + 76, 120, "Triggering:");
    triggeringText = TextLine(valueX, kColumnY + 76, 275);
    tracker->end();

    column->end();
    AddResizableEdge(aboutPage);
    aboutPage->end();
}

Fl_Window* ClientUI::BuildAboutWindow() {
    auto* window = new zavclient::Fl_Center_Window(645, 300, "About");
    aboutTitleBox = WrappedText(225, 13, 405, 40);
    aboutTitleBox->labelfont(FL_BOLD);
    auto* logo = new Fl_Box(15, 14, 195, 196);
    logo->box(FL_DOWN_BOX);
    logo->image(AboutLogo());
    auto* rule = new Fl_Box(15, 221, 615, 2);
    rule->box(FL_ENGRAVED_BOX);
    aboutInfoBox = WrappedText(15, 232, 480, 55);
    aboutNoticesDisplay = new Fl_Text_Display(229, 57, 401, 153);
    aboutNoticesDisplay->textsize(9);
    aboutNoticesDisplay->color(FL_GRAY);
    auto* close = new zavclient::Fl_Mac_Button(530, 261, 100, 25, "Close");
    close->isDefault = true;
    close->callback(OnAboutClose);
    window->end();
    window->set_modal();
    window->size_range(645, 300, 645, 300);
    aboutWindow = window;
    return window;
}

Fl_Window* ClientUI::BuildAgreementWindow() {
    const zavclient::AgreementTexts& texts = zavclient::AgreementWindowTexts();
    auto* window = new zavclient::Fl_Center_Window(480, 460, texts.title);
    AgreementHeader(texts);
    TextLine(15, 75, 450, texts.hint, 20);
    agreementTextDisplay = new Fl_Text_Display(15, 100, 450, 215);
    agreementTextDisplay->box(FL_DOWN_BOX);
    agreementTextDisplay->color(FL_GRAY);
    agreementTextDisplay->textsize(kLabelSize);
    WrappedText(15, 319, 450, 46, texts.explanation);
    acceptRadio = new Fl_Round_Button(20, 370, 375, 16, texts.accept);
    acceptRadio->type(FL_RADIO_BUTTON);
    acceptRadio->labelsize(kLabelSize);
    acceptRadio->callback(OnAgreementChoice);
    declineRadio = new Fl_Round_Button(20, 385, 375, 16, texts.decline);
    declineRadio->type(FL_RADIO_BUTTON);
    declineRadio->labelsize(kLabelSize);
    declineRadio->value(1);
    declineRadio->callback(OnAgreementChoice);
    auto* confirm = new zavclient::Fl_Mac_Button(380, 420, 85, 25, texts.confirm);
    confirm->isDefault = true;
    confirm->deactivate();
    confirm->callback(OnAgreementConfirm);
    agreementOkButton = confirm;
    auto* quit = new zavclient::Fl_Mac_Button(15, 420, 85, 25, texts.quit);
    quit->callback(OnAgreementQuit);
    window->end();
    window->size_range(480, 460, 480, 460);
    agreementWindow = window;
    return window;
}
