#include "shell/AgreementWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Round_Button.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <memory>

#include "base/ModalWait.h"
#include "shell/AgreementText.h"
#include "shell/ClientUI.h"
#include "shell/QuitPath.h"
#include "shell/WindowIcon.h"

bool AskForAgreement() {
    ClientUI& ui = ClientUI::Instance();
    std::unique_ptr<Fl_Window> window(ui.BuildAgreementWindow());
    // The display does not own its buffer: it goes after the window.
    std::unique_ptr<Fl_Text_Buffer> text(new Fl_Text_Buffer(0, 1024));
    text->text(zavclient::AgreementText());
    ui.agreementTextDisplay->buffer(text.get());
    ui.agreementTextDisplay->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    ui.agreementTextDisplay->scroll(0, 0);
    SetWindowIcon(window.get());
    window->show();
    // A SIGINT ends the wait as a decline does.
    if (!zavclient::RunModalWindow(window.get())) ui.acceptRadio->value(0);
    // OK hides the window only while the accepting choice is selected; a
    // window closed otherwise counts by the choice it shows.
    const bool accepted = ui.acceptRadio->value() != 0;
    window.reset();
    ui.agreementWindow = nullptr;
    ui.agreementTextDisplay = nullptr;
    ui.acceptRadio = nullptr;
    ui.declineRadio = nullptr;
    ui.agreementOkButton = nullptr;
    return accepted;
}
