#include "shell/AgreementWindow.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "shell/ClientVersion.h"
#include "shell/MessageBox.h"

namespace {

bool g_accepted = false;

void OnAccept(Fl_Widget* widget, void*) {
    g_accepted = true;
    widget->window()->hide();
}

void OnDecline(Fl_Widget* widget, void*) {
    Fl_Window* window = widget->as_window() != nullptr ? widget->as_window() : widget->window();
    window->hide();
}

}  // namespace

void ShowAgreementWindow() {
    g_accepted = false;
    std::unique_ptr<Fl_Window> window(new Fl_Window(480, 200, "ZAV Client agreement"));
    auto* text = new Fl_Box(10, 10, 460, 130,
                            "Please read and accept the licence agreement of ZAV Client\n"
                            "to use the program.");
    text->align(FL_ALIGN_INSIDE | FL_ALIGN_WRAP);
    auto* decline = new Fl_Button(290, 160, 85, 25, "Decline");
    decline->callback(OnDecline);
    auto* accept = new Fl_Button(385, 160, 85, 25, "Accept");
    accept->callback(OnAccept);
    window->end();
    window->callback(OnDecline);
    SetWindowIcon(window.get());
    window->show();
    while (window->shown()) Fl::wait(0.05);
    window.reset();
    if (!g_accepted) std::exit(0);
}

void SetWindowIcon(Fl_Window*) {}

void HelpMenuCallback(Fl_Widget*, void* userData) {
    if (reinterpret_cast<std::intptr_t>(userData) == 0) {
        // No browser launcher yet: the same answer as when none is found.
        zavclient::ShowMessage("Error", "Could not launch web browser");
        return;
    }
    zavclient::ShowMessage("About ZAV Client", "ZAV Client %s", zavclient::kClientVersion);
}
