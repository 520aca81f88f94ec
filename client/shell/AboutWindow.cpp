/*
 * Fills the window that ClientUI builds with the version, the legal notice and the library
 * notices, then blocks in a modal loop until it closes. ClientUI::aboutWindow doubles as the mark
 * that one is open.
 */
#include "shell/AboutWindow.h"
#include "base/ModalWait.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Text_Buffer.H>
#include <FL/Fl_Text_Display.H>
#include <FL/Fl_Window.H>

#include <memory>
#include <string>

#include "base/ClientVersion.h"
#include "shell/AboutTexts.h"
#include "shell/ClientUI.h"

void ShowAboutBox() {
    ClientUI& ui = ClientUI::Instance();
    if (ui.aboutWindow != nullptr) return;
    std::unique_ptr<Fl_Window> window(ui.BuildAboutWindow());
    const std::string title =
        std::string("ZAV Client ") + zavclient::kClientVersion + "\n" + zavclient::kMakerNotice;
    // copy_label because FLTK's label() keeps only the pointer and title is a local string; the
    // legal notice below is a constant, so label() is enough.
    ui.aboutTitleBox->copy_label(title.c_str());
    ui.aboutInfoBox->label(zavclient::kLegalNotice);
    // The display does not own its buffer: it goes after the window.
    std::unique_ptr<Fl_Text_Buffer> notices(new Fl_Text_Buffer(0, 1024));
    notices->text(zavclient::LibraryNotices().c_str());
    ui.aboutNoticesDisplay->buffer(notices.get());
    ui.aboutNoticesDisplay->wrap_mode(Fl_Text_Display::WRAP_AT_BOUNDS, 0);
    ui.aboutNoticesDisplay->scroll(0, 0);
    window->show();
    window->take_focus();
    zavclient::RunModalWindow(window.get());
    // Deleting the window deletes its child widgets, so the ClientUI pointers must be cleared.
    window.reset();
    ui.aboutWindow = nullptr;
    ui.aboutTitleBox = nullptr;
    ui.aboutInfoBox = nullptr;
    ui.aboutNoticesDisplay = nullptr;
}
