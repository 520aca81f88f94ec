#pragma once
// The fixture of the main-window controller tests: the widgets the
// controller touches, built here and put into ClientUI's pointers; a fake
// tracker interface; recording connection services (the tracker-error
// question and the quit path); message boxes answered by a responder; the
// browser launcher and the controller's clock replaced. Everything the
// controller keeps process-wide is reset around every test.

// GoogleTest before FLTK: X11's headers define None as a macro.
#include <gtest/gtest.h>

#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Choice.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Slider.H>
#include <FL/Fl_Value_Input.H>
#include <FL/Fl_Value_Slider.H>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/ClientSettings.h"
#include "base/Fl_Gel_Tabs.h"
#include "base/MessageBox.h"
#include "base/RefreshRequest.h"
#include "base/UnitSelection.h"
#include "base/UnitSelector.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/MainWindowViews.h"
#include "shell/QuitPath.h"
#include "shell/UnitConnection.h"
#include "support/FakeZAVInterface.h"
#include "support/GuiTestSupport.h"
#include "support/RecordingConnectionServices.h"

class ControllerTest : public zavtest::GuiTest {
protected:
    void SetUp() override {
        GuiTest::SetUp();
        ResetAll();
        BuildWindow();
        SetControllerClock([this] { return now; });
        SetBrowserLauncher([this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        zavclient::SetMessageBoxResponder([this](zavclient::MessageBoxRequest& box) {
            boxes.push_back(box);
            return answerBox ? answerBox(box) : 0;
        });
        ui.usedReferenceDevice = 0;
    }

    void TearDown() override {
        zavclient::SetMessageBoxResponder(nullptr);
        zavclient::ClientSettings::Instance().SetIgnoreVersionUpdate("");
        ClientUI::Instance().ForgetMainWindow();
        SetMainWindow(nullptr);
        window.reset();
        ResetAll();
    }

    static void ResetAll() {
        ResetControllerState();
        ResetConnectionFlags();
        ResetUnitSelection();
        ClearRefreshRequest();
    }

    // The widgets the controller reads or changes, in a window that is not
    // shown (each group takes the widgets made after it until its end()); the
    // menu has the two View items the refresh switches.
    void BuildWindow() {
        ClientUI& client = ClientUI::Instance();
        window.reset(new Fl_Double_Window(1030, 710, "ZAV"));
        client.mainWindow = window.get();
        client.menuBar = new Fl_Menu_Bar(0, 0, 1030, 25);
        client.menuBar->add("View/Registration", 0, nullptr, nullptr, FL_MENU_INVISIBLE);
        client.menuBar->add("View/Camera images", 0, nullptr, nullptr, 0);
        client.tabs = new zavclient::Fl_Gel_Tabs(0, 30, 1030, 680);
        Fl_Group** pages[] = {&client.trackingPage,  &client.trainingPage,    &client.editPage,
                              &client.referencePage, &client.interfacingPage, &client.aboutPage};
        for (Fl_Group** page : pages) {
            *page = new Fl_Group(0, 50, 1030, 660);
            (*page)->end();
        }
        client.tabs->end();
        // Built outside the page bar: the refresh puts it in its place.
        client.registrationPage = new Fl_Group(0, 50, 1030, 660);
        client.registrationPage->end();
        client.registrationPage->hide();

        client.trackerView = new TrackerView(282, 72, 716, 610);
        client.settingsPanel = new Fl_Group(10, 60, 260, 300);
        client.unitChoice = new UnitSelector(20, 70, 200, 25);
        client.framerateChoice = new Fl_Choice(20, 100, 200, 25);
        client.shutterSlider = new Fl_Slider(20, 130, 200, 20);
        client.shutterInput = new Fl_Value_Input(20, 160, 80, 25);
        client.irIntensitySlider = new Fl_Slider(20, 190, 200, 20);
        client.positionFilterSlider = new Fl_Value_Slider(20, 220, 200, 20);
        client.orientationFilterSlider = new Fl_Value_Slider(20, 250, 200, 20);
        client.tremorReductionCheck = new Fl_Check_Button(20, 280, 200, 20);
        client.settingsPanel->end();

        client.registerButton = new Fl_Button(10, 400, 80, 25, "Register");
        client.usablePointsText = new Fl_Box(10, 430, 200, 20);
        client.errorEstimateText = new Fl_Box(10, 450, 200, 20);
        client.syncPanel = new Fl_Group(10, 480, 260, 60);
        client.syncStatusText = new Fl_Box(20, 490, 200, 20);
        client.syncBroadcastText = new Fl_Box(20, 510, 200, 20);
        client.syncPanel->end();
        client.syncPanel->hide();
        client.applicationInfoBox = new Fl_Box(10, 550, 400, 40);
        client.trackerNameText = new Fl_Box(10, 600, 200, 20);
        client.firmwareVersionText = new Fl_Box(10, 620, 200, 20);
        client.focalLengthText = new Fl_Box(10, 640, 200, 20);
        client.triggeringText = new Fl_Box(10, 660, 275, 20);
        window->end();
    }

    // A unit that joined and was started, selected as the client would.
    std::uint32_t StartedUnit(const zavtest::FakeUnitSpec& spec = {}) {
        const std::uint32_t id = fake.AddUnit(spec);
        fake.Start();
        SelectUnit(0);
        fake.ClearCalls();
        return id;
    }

    // One idle tick of the main window.
    void Tick() { OnIdle(window.get()); }

    ClientUI& client() { return ClientUI::Instance(); }

    std::string Label(const Fl_Widget* widget) const {
        return widget->label() != nullptr ? widget->label() : "";
    }

    // The index of the box's button with this label, or -1.
    static int ButtonIndex(const zavclient::MessageBoxRequest& box, const std::string& label) {
        for (int i = 0; i < 4; ++i) {
            if (box.shown[static_cast<size_t>(i)] && box.labels[static_cast<size_t>(i)] == label)
                return i;
        }
        return -1;
    }

    zavtest::FakeZAVInterface fake;
    zavtest::ScopedZAVInterface installedFake{&fake};
    zavtest::RecordingConnectionServices ui;
    zavtest::ScopedConnectionServices installedUi{&ui};
    std::unique_ptr<Fl_Double_Window> window;
    // The controller's clock, in seconds.
    double now = 100.0;
    // Boxes as the responder saw them, and how it answers (0 when empty).
    std::vector<zavclient::MessageBoxRequest> boxes;
    std::function<int(zavclient::MessageBoxRequest&)> answerBox;
    // Pages the browser launcher was asked to open.
    std::vector<std::string> opened;
};
