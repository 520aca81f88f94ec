#pragma once
// Where the client's main window has its controls, for tests that click a
// running zav-client: read off the same window built in the test process by
// the client's own code, so that no layout is copied into the tests.

#include <memory>

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Widget.H>
#include <FL/x.H>

#include "base/Fl_Gel_Tabs.h"
#include "shell/ClientUI.h"
#include "support/FakeZAVInterface.h"

namespace zavtest {

// A point in the main window's coordinates.
struct WindowPoint {
    int x = 0;
    int y = 0;
};

inline WindowPoint Centre(const Fl_Widget& widget) {
    return {widget.x() + widget.w() / 2, widget.y() + widget.h() / 2};
}

// The middle of the tab that shows `page`.
inline WindowPoint TabCentre(const ClientUI& ui, Fl_Widget* page) {
    const int tab = ui.tabs->find(page);
    return {ui.tabs->TabLeft(tab) + ui.tabs->TabWidth(tab) / 2, ui.tabs->TabRowTop() + 10};
}

// What `read` takes from the main window built here (on a fake tracker) at
// the place and size the tests' settings give it (WindowPos [100, 120],
// WindowSize [1100, 750]); the window is forgotten again afterwards.
template <typename Read>
auto ReadBuiltMainWindow(Read read) -> decltype(read(ClientUI::Instance())) {
    fl_open_display();
    FakeZAVInterface fake;
    ScopedZAVInterface installed{&fake};
    ClientUI& ui = ClientUI::Instance();
    std::unique_ptr<Fl_Double_Window> window(ui.BuildMainWindow());
    window->resize(100, 120, 1100, 750);
    auto result = read(ui);
    window.reset();
    ui.ForgetMainWindow();
    return result;
}

}  // namespace zavtest
