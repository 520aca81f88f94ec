#pragma once
// A built main window for the GUI tests of its frame, menus and pages, on
// the fake tracker interface, with every message box answered by a table
// instead of shown. Run under a virtual X server (xvfb-run).

// GoogleTest before FLTK: X11's headers define None as a macro.
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Menu_Bar.H>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "base/Fl_Gel_Tabs.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "outputs/DTrackOutput.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowViews.h"
#include "support/FakeZAVInterface.h"

namespace mainwintest {

class MainWindowFixture : public zavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ResetUnitSelection();
        ClearRefreshRequest();
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& request) {
            boxes.push_back(request);
            if (answers.empty()) return 0;
            const int answer = answers.front();
            answers.pop_front();
            return answer;
        });
        window.reset(ui().BuildMainWindow());
        // Not the product's title, so that no other test's window is taken
        // for this one.
        window->label("ZAV (main window test)");
    }
    void TearDown() override {
        window.reset();
        ui().ForgetMainWindow();
        zavclient::SetMessageBoxResponder(nullptr);
        ResetUnitSelection();
        ClearRefreshRequest();
    }

    static ClientUI& ui() { return ClientUI::Instance(); }

    std::vector<Fl_Group*> Pages() const {
        ClientUI& u = ui();
        return {u.trackingPage,  u.trainingPage,    u.editPage, u.registrationPage,
                u.referencePage, u.interfacingPage, u.aboutPage};
    }

    // Shows the window and waits until it is drawn.
    void ShowWindow() {
        window->show();
        ASSERT_TRUE(zavtest::DrawNow(window.get()));
    }

    // A release over the tab of `page`, through FLTK's event dispatch (the
    // window must be shown).
    void ClickTab(Fl_Widget* page) {
        zavclient::Fl_Gel_Tabs* tabs = ui().tabs;
        const int i = tabs->find(page);
        const int x = tabs->TabLeft(i) + tabs->TabWidth(i) / 2;
        const int y = tabs->TabRowTop() + 10;
        zavtest::PressAndRelease(window.get(), x, y, x, y);
    }

    // Picks a menu item by its path as the user does (a toggle changes its
    // mark first, then its callback runs).
    void PickMenu(const char* path) {
        const Fl_Menu_Item* item = ui().menuBar->find_item(path);
        ASSERT_NE(nullptr, item) << path;
        ui().menuBar->picked(item);
    }

    bool MenuItemActive(const char* path) {
        const int i = ui().menuBar->find_index(path);
        return i >= 0 && (ui().menuBar->mode(i) & FL_MENU_INACTIVE) == 0;
    }

    // The boxes asked so far, as "title: text".
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : boxes) texts.push_back(box.title + ": " + box.text);
        return texts;
    }

    // The DTrack output is the product's singleton: stopped, with no
    // destination and the default ports, as every test starts from it.
    static void ResetDTrackOutput() {
        DTrackOutput& dtrack = DTrackOutput::Instance();
        dtrack.Stop();
        for (int i = 0; i < DTrackOutput::kDestinations; ++i) {
            dtrack.SetAddress(i, "");
            dtrack.SetPort(i, DTrackOutput::kDefaultPort);
        }
        dtrack.SetMulticastAddress("");
        dtrack.SetMulticastPort(DTrackOutput::kDefaultPort);
    }

    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installed{&fake};
    std::unique_ptr<Fl_Double_Window> window;
    // Answers of the next boxes, in order (0 when none is left); the boxes
    // as they were asked.
    std::deque<int> answers;
    std::vector<zavclient::MessageBoxRequest> boxes;
};

}  // namespace mainwintest
