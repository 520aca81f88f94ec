// The quit path, the Escape handler, the menu label type and the minimal main
// window, in this process. The quit path changes process-wide state (the
// running flag, the settings), so those cases run in a child process each.

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// GoogleTest before FLTK: X11's headers define None as a macro.
#include <gtest/gtest.h>

#include <FL/Enumerations.H>
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Menu_Bar.H>
#include <FL/Fl_Round_Button.H>
#include <FL/fl_draw.H>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "base/ClientSettings.h"
#include "base/FileChoosers.h"
#include "base/MessageBox.h"
#include "base/ModalWait.h"
#include "outputs/DTrackOutput.h"
#include "outputs/TrackLogOutput.h"
#include "outputs/VRPNOutput.h"
#include "shell/AboutWindow.h"
#include "shell/AgreementWindow.h"
#include "shell/ClientUI.h"
#include "shell/MainWindowController.h"
#include "shell/MenuLabel.h"
#include "shell/QuitPath.h"
#include "support/GuiTestSupport.h"

namespace {

bool HasDisplay() {
    return std::getenv("DISPLAY") != nullptr;
}

#define REQUIRE_DISPLAY() \
    ASSERT_TRUE(HasDisplay()) << "these tests need an X display: run them under xvfb-run"

// A temporary HOME with the settings folder, for one child process.
std::string UseTemporaryHome() {
    std::string pattern = "/tmp/zavquit." + zavtest::RunTag() + "XXXXXX";
    const std::string home = mkdtemp(pattern.data());
    setenv("HOME", home.c_str(), 1);
    zavclient::ClientSettings::Instance().Load();
    return home + "/.zavkesa/zavclient.ini";
}

void RemoveHome(const std::string& settingsPath) {
    std::filesystem::remove_all(std::filesystem::path(settingsPath).parent_path().parent_path());
}

// The interrupt only records the request; the next idle tick runs the quit
// path on the main thread, which saves the settings and stops the loop.
void InterruptThenIdleTick() {
    const std::string settings = UseTemporaryHome();
    Fl_Double_Window* window = ClientUI::Instance().BuildMainWindow();
    SetMainWindow(window);
    NoteWindowSettingsApplied();
    std::signal(SIGINT, OnInterruptSignal);
    std::raise(SIGINT);
    CHILD_CHECK(IsRunning());
    CHILD_CHECK(!std::filesystem::exists(settings));

    OnIdle(window);
    CHILD_CHECK(!IsRunning());
    const std::string text = zavtest::ReadFile(settings);
    // Never shown: state 3; the built-in size.
    CHILD_CHECK(text.find("WindowState = 3") != std::string::npos);
    CHILD_CHECK(text.find("WindowSize = [1030, 710]") != std::string::npos);
    CHILD_CHECK(!zavclient::TakeInterruptRequest());
    RemoveHome(settings);
    std::_Exit(0);
}

// With work a quit would lose, the first interrupt leaves the question to
// the user and says that a second one quits without saving. When the quit
// path then keeps the program (the question answered so, or the page kept
// it without asking), an interrupt right after is that second one: it
// forces the quit instead of asking once more.
void InterruptAfterTheQuitPathKeptTheProgramForces() {
    zavclient::SetUnsavedWorkQuery([] { return std::string("the trained model"); });
    zavclient::RecordInterruptRequest();
    CHILD_CHECK(zavclient::IsInterruptRequested());
    CHILD_CHECK(!zavclient::IsQuitForced());
    CHILD_CHECK(zavclient::TakeInterruptRequest());
    zavclient::RecordInterruptRequest();
    CHILD_CHECK(zavclient::IsQuitForced());
    std::_Exit(0);
}

// An interrupt counts as the second only while the first one's request
// waits and for a short time after the quit path kept the program: one that
// comes later (new work, say) asks again rather than quitting without
// saving; a second one while that question waits forces the quit.
double g_now = 1000.0;

void InterruptLongAfterTheQuitPathKeptTheProgramAsksAgain() {
    zavclient::SetInterruptClockForTesting([] { return g_now; });
    std::ostringstream errors;
    std::cerr.rdbuf(errors.rdbuf());
    zavclient::SetUnsavedWorkQuery([] { return std::string("the trained model"); });
    zavclient::RecordInterruptRequest();
    CHILD_CHECK(zavclient::IsInterruptRequested() && !zavclient::IsQuitForced());
    CHILD_CHECK(zavclient::TakeInterruptRequest());
    g_now += zavclient::kSecondInterruptSeconds + 0.5;
    zavclient::RecordInterruptRequest();
    CHILD_CHECK(zavclient::IsInterruptRequested());
    CHILD_CHECK(!zavclient::IsQuitForced());
    zavclient::RecordInterruptRequest();
    CHILD_CHECK(zavclient::IsQuitForced());
    const std::string text = errors.str();
    const std::string asked = "Not saved yet: the trained model.";
    const std::size_t first = text.find(asked);
    CHILD_CHECK(first != std::string::npos);
    CHILD_CHECK(text.find(asked, first + 1) != std::string::npos);
    CHILD_CHECK(text.find("Quitting without saving; not saved: the trained model.") !=
                std::string::npos);
    std::_Exit(0);
}

// Once the start-up has applied the stored settings, each value saved
// comes from the live output, not from a widget.
void SaveAndStopWritesTheOutputs() {
    const std::string settings = UseTemporaryHome();
    NoteOutputSettingsApplied();
    VRPNOutput::Instance().SetInterface("127.0.0.1");
    VRPNOutput::Instance().Start(0);  // a free port: the test's own server
    DTrackOutput::Instance().SetPort(2, 5123);
    TrackLogOutput::Instance().SetFramesToLog(250);
    SaveAndStop(true);
    CHILD_CHECK(!IsRunning());
    const std::string text = zavtest::ReadFile(settings);
    for (const char* line : {"VRPN = 1", "VRPNInterface = 127.0.0.1", "DTrack = 0",
                             "DTrackPort2 = 5123", "FramesLog = 250"})
        CHILD_CHECK(text.find(line) != std::string::npos);
    RemoveHome(settings);
    std::_Exit(0);
}

void SaveAndStopWithoutSavingWritesNothing() {
    const std::string settings = UseTemporaryHome();
    SaveAndStop(false);
    CHILD_CHECK(!IsRunning());
    CHILD_CHECK(!std::filesystem::exists(settings));
    RemoveHome(settings);
    std::_Exit(0);
}

// Closing the main window (as the window manager's close button does) quits
// with saving; the window was on screen, so its state is saved as shown.
void ClosingTheMainWindowQuitsWithSaving() {
    const std::string settings = UseTemporaryHome();
    Fl_Double_Window* window = ClientUI::Instance().BuildMainWindow();
    SetMainWindow(window);
    NoteWindowSettingsApplied();
    window->label("ZAV (test)");
    window->show();
    CHILD_CHECK(zavtest::RunUntil([&] { return window->visible() != 0; }, 10.0));
    zavtest::CloseWindow(window);
    CHILD_CHECK(!IsRunning());
    CHILD_CHECK(zavtest::ReadFile(settings).find("WindowState = 0") != std::string::npos);
    RemoveHome(settings);
    std::_Exit(0);
}

// A quit before the start-up has applied the stored settings to the main
// window and the outputs (the window closed, or an interrupt, while the
// unit still connects): the file saved then keeps every setting the user's
// file held, not the outputs' defaults or the window's built-in geometry.
void QuitBeforeTheSettingsAreAppliedKeepsThem() {
    const std::string settings = UseTemporaryHome();
    const std::vector<std::string> stored = {"[Geometry]",
                                             "WindowPos = [100, 120]",
                                             "WindowSize = [1100, 750]",
                                             "WindowState = 0",
                                             "[Settings]",
                                             "VRPN = 1",
                                             "VRPNInterface = 127.0.0.1",
                                             "DTrack = 1",
                                             "DTrackAddress0 = 127.0.0.1",
                                             "DTrackPort0 = 6123",
                                             "DTrackPoints = 1",
                                             "[Logging]",
                                             "ValueSeparator = ;",
                                             "DecimalSeparator = ,",
                                             "FramesLog = 250"};
    std::string text;
    for (const std::string& line : stored) text += line + "\n";
    zavtest::WriteFile(settings, text);
    CHILD_CHECK(zavclient::ClientSettings::Instance().Load());
    Fl_Double_Window* window = ClientUI::Instance().BuildMainWindow();
    SetMainWindow(window);
    window->label("ZAV (test)");
    window->show();
    CHILD_CHECK(zavtest::RunUntil([&] { return window->visible() != 0; }, 10.0));
    zavtest::CloseWindow(window);
    CHILD_CHECK(!IsRunning());
    const std::string saved = "\n" + zavtest::ReadFile(settings);
    for (const std::string& line : stored) {
        if (saved.find("\n" + line + "\n") == std::string::npos)
            std::fprintf(stderr, "lost: %s\nsaved:%s", line.c_str(), saved.c_str());
        CHILD_CHECK(saved.find("\n" + line + "\n") != std::string::npos);
    }
    RemoveHome(settings);
    std::_Exit(0);
}

// An Escape key that no widget took must not reach the main window's close
// callback, which would quit the program.
void EscapeDoesNotCloseTheMainWindow() {
    Fl_Double_Window* window = ClientUI::Instance().BuildMainWindow();
    SetMainWindow(window);
    Fl::add_handler(EscapeHandler);
    window->label("ZAV (test)");
    window->show();
    while (!window->visible()) Fl::wait(0.01);
    Fl::e_keysym = FL_Escape;
    Fl::e_text = const_cast<char*>("\033");
    Fl::e_length = 1;
    Fl::handle(FL_KEYBOARD, window);
    CHILD_CHECK(IsRunning());
    std::_Exit(0);
}

// Presses the button labelled `label` of the first shown window.
void PressButtonOfFirstWindow(const char* label) {
    Fl_Window* window = Fl::first_window();
    if (window == nullptr) return;
    for (int i = 0; i < window->children(); ++i) {
        Fl_Widget* child = window->child(i);
        if (child->label() != nullptr && std::string(child->label()) == label) child->do_callback();
    }
}

// The agreement's answer as the child's exit code: 3 when it was accepted,
// 0 when it was declined or closed.
void AgreementAnswered(const char* button) {
    Fl::add_timeout(
        0.2, [](void* label) { PressButtonOfFirstWindow(static_cast<char*>(label)); },
        const_cast<char*>(button));
    if (!AskForAgreement()) std::exit(0);
    std::_Exit(3);
}

void AgreementAccepted() {
    Fl::add_timeout(0.2, [](void*) {
        ClientUI& ui = ClientUI::Instance();
        ui.acceptRadio->setonly();
        ui.acceptRadio->do_callback();
        ui.agreementOkButton->do_callback();
    });
    if (!AskForAgreement()) std::exit(0);
    std::_Exit(3);
}

void AgreementClosed() {
    Fl::add_timeout(0.2, [](void*) { Fl::first_window()->do_callback(); });
    if (!AskForAgreement()) std::exit(0);
    std::_Exit(3);
}

// A modal window or box that waits for the user ends on a SIGINT with its
// cancel answer (true from `run`), and leaves the request for the quit path.
// The signal comes 0.3 s after the window opened; an alarm ends a child
// whose window waits on.
void ModalEndsOnInterrupt(const std::function<bool()>& run) {
    alarm(20);
    std::signal(SIGINT, OnInterruptSignal);
    Fl::add_timeout(0.3, [](void*) { std::raise(SIGINT); });
    CHILD_CHECK(run());
    CHILD_CHECK(zavclient::IsInterruptRequested());
    std::_Exit(0);
}

// SIGTERM and SIGHUP take the quit path as SIGINT does, but without asking
// even with unsaved work: the open question ends at once, the next idle tick
// stops the client with its settings saved, and standard error names what
// was not saved.
int g_terminationSignal = 0;

void TerminationQuitsWithoutAsking(int signal) {
    alarm(20);
    const std::string settings = UseTemporaryHome();
    // The client's lines; a failed check still reaches standard error.
    std::ostringstream errors;
    std::cerr.rdbuf(errors.rdbuf());
    Fl_Double_Window* window = ClientUI::Instance().BuildMainWindow();
    SetMainWindow(window);
    NoteWindowSettingsApplied();
    zavclient::SetUnsavedWorkQuery([] { return std::string("the changes to model Wand"); });
    std::signal(signal, OnInterruptSignal);
    g_terminationSignal = signal;
    Fl::add_timeout(0.3, [](void*) { std::raise(g_terminationSignal); });
    zavclient::AskYesNo("Model saving", "%s", "Save changes to model Wand?");
    OnIdle(window);
    CHILD_CHECK(!IsRunning());
    const std::string text = errors.str();
    CHILD_CHECK(text.find("Quitting without saving; not saved: the changes to model Wand.") !=
                std::string::npos);
    CHILD_CHECK(text.find("Ctrl-C again") == std::string::npos);
    CHILD_CHECK(zavtest::ReadFile(settings).find("WindowState = ") != std::string::npos);
    RemoveHome(settings);
    std::_Exit(0);
}

// The quit's save fails: the folder cannot be written (a process of user
// "nobody", for whom the root-owned folder is read-only, saves; permission
// bits do not bind root) or the disk fills up while the file is written (a
// file size limit). The old file stays whole, standard error says what
// failed and where, and the main window's user gets a box saying the same.
enum class SaveFailure { ReadOnlyFolder, FullDisk };

// Runs the quit with the window shown; true when every check held (each
// failed one is printed).
bool QuitSaveFailsAsSaid(SaveFailure failure, const std::string& settings) {
    const std::string folder = std::filesystem::path(settings).parent_path().string();
    std::ostringstream errors;
    std::streambuf* standardError = std::cerr.rdbuf(errors.rdbuf());
    std::vector<std::string> boxes;
    zavclient::SetMessageBoxResponder([&boxes](zavclient::MessageBoxRequest& r) {
        boxes.push_back(r.title + ": " + r.text);
        return 0;
    });
    DTrackOutput::Instance().SetPort(0, 6123);
    std::unique_ptr<zavtest::FileSizeLimit> full;
    std::string cause = ": File too large";
    if (failure == SaveFailure::ReadOnlyFolder)
        cause = "cannot create a temporary file in " + folder + ": Permission denied";
    else
        full = std::make_unique<zavtest::FileSizeLimit>(16);
    SaveAndStop(true);
    full.reset();
    std::cerr.rdbuf(standardError);
    const std::string said = "Settings: The settings could not be saved to " + settings + " (";
    const std::string text = errors.str();
    bool ok = true;
    const auto check = [&ok](bool held, const char* what) {
        if (!held) std::fprintf(stderr, "failed: %s\n", what);
        ok = ok && held;
    };
    check(!IsRunning(), "the quit stops the client");
    check(zavtest::ReadFile(settings) == "\n[Settings]\nDTrackPort0 = 5000\n", "old file whole");
    check(text.find(said) != std::string::npos && text.find(cause) != std::string::npos,
          "standard error says it");
    check(
        boxes.size() == 1 && boxes[0].find(said) == 0 && boxes[0].find(cause) != std::string::npos,
        "one box says it");
    check(zavtest::CountEntries(folder) == 1, "no temporary file is left");
    if (!ok) std::fprintf(stderr, "%s", text.c_str());
    return ok;
}

void FailedQuitSaveIsSaid(SaveFailure failure) {
    alarm(20);
    const std::string settings = UseTemporaryHome();
    zavtest::WriteFile(settings, "\n[Settings]\nDTrackPort0 = 5000\n");
    CHILD_CHECK(zavclient::ClientSettings::Instance().Load());
    Fl_Double_Window* window = ClientUI::Instance().BuildMainWindow();
    SetMainWindow(window);
    NoteWindowSettingsApplied();
    NoteOutputSettingsApplied();
    window->label("ZAV (test)");
    window->show();
    CHILD_CHECK(zavtest::RunUntil([&] { return window->visible() != 0; }, 10.0));
    bool ok = false;
    if (failure == SaveFailure::FullDisk) {
        ok = QuitSaveFailsAsSaid(failure, settings);
    } else {
        // The process that becomes "nobody" cannot remove the test's
        // folder afterwards: this one waits for it and removes it.
        const std::string home =
            std::filesystem::path(settings).parent_path().parent_path().string();
        CHILD_CHECK(::chmod(home.c_str(), 0755) == 0 &&
                    ::chmod(std::filesystem::path(settings).parent_path().c_str(), 0755) == 0);
        std::fflush(nullptr);
        const pid_t saver = ::fork();
        CHILD_CHECK(saver >= 0);
        if (saver == 0) {
            const bool nobody = ::setgid(65534) == 0 && ::setuid(65534) == 0;
            std::_Exit(nobody && QuitSaveFailsAsSaid(failure, settings) ? 0 : 1);
        }
        int status = 0;
        ok = ::waitpid(saver, &status, 0) == saver && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    RemoveHome(settings);
    std::_Exit(ok ? 0 : 1);
}

class QuitPathTest : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(QuitPathTest, ChildProcessCases) {
    REQUIRE_DISPLAY();
    EXPECT_EXIT(InterruptThenIdleTick(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(InterruptAfterTheQuitPathKeptTheProgramForces(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(InterruptLongAfterTheQuitPathKeptTheProgramAsksAgain(), testing::ExitedWithCode(0),
                "");
    EXPECT_EXIT(SaveAndStopWritesTheOutputs(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(SaveAndStopWithoutSavingWritesNothing(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(ClosingTheMainWindowQuitsWithSaving(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(QuitBeforeTheSettingsAreAppliedKeepsThem(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(EscapeDoesNotCloseTheMainWindow(), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(AgreementAccepted(), testing::ExitedWithCode(3), "");
    EXPECT_EXIT(AgreementAnswered("Quit"), testing::ExitedWithCode(0), "");
    EXPECT_EXIT(AgreementClosed(), testing::ExitedWithCode(0), "");
}

TEST_F(QuitPathTest, FailedSaveAtQuitKeepsTheOldFileAndIsSaid) {
    REQUIRE_DISPLAY();
    EXPECT_EXIT(FailedQuitSaveIsSaid(SaveFailure::ReadOnlyFolder), testing::ExitedWithCode(0), "")
        << "read-only folder";
    EXPECT_EXIT(FailedQuitSaveIsSaid(SaveFailure::FullDisk), testing::ExitedWithCode(0), "")
        << "full disk";
}

TEST_F(QuitPathTest, ModalWindowsEndOnInterrupt) {
    REQUIRE_DISPLAY();
    const struct {
        const char* name;
        std::function<bool()> run;
    } cases[] = {
        {"message box",
         [] {
             zavclient::ShowMessage("Connection error", "%s", "No unit");
             return true;
         }},
        {"question", [] { return zavclient::AskYesNo("Quit", "%s", "Really?") == 0; }},
        {"text prompt",
         [] { return zavclient::AskInput("Name", "%s", "old", "Name:") == nullptr; }},
        {"file chooser",
         [] { return zavclient::ChooseFile("Open", {"*.nrm"}, "", "/tmp", false).empty(); }},
        {"folder chooser", [] { return zavclient::ChooseDirectory("Folder", "/tmp").empty(); }},
        {"About window",
         [] {
             ShowAboutBox();
             return true;
         }},
        {"Save Model window",
         [] {
             std::string name;
             int id = 0;
             return !ClientUI::Instance().RunSaveModelDialog(name, id);
         }},
        {"connection dialog", [] { return RunConnectionDialog(false).cancelled; }},
    };
    for (const auto& c : cases) {
        EXPECT_EXIT(ModalEndsOnInterrupt(c.run), testing::ExitedWithCode(0), "") << c.name;
    }
}

TEST_F(QuitPathTest, TerminationSignalsQuitWithoutAsking) {
    REQUIRE_DISPLAY();
    for (int signal : {SIGTERM, SIGHUP}) {
        EXPECT_EXIT(TerminationQuitsWithoutAsking(signal), testing::ExitedWithCode(0), "")
            << strsignal(signal);
    }
}

TEST(EscapeHandlerTest, TakesOnlyTheEscapeShortcut) {
    struct Case {
        int event;
        int key;
        int used;
    };
    const Case cases[] = {{FL_SHORTCUT, FL_Escape, 1},
                          {FL_SHORTCUT, 'w', 0},
                          {FL_KEYBOARD, FL_Escape, 0},
                          {FL_PUSH, FL_Escape, 0}};
    for (const Case& c : cases) {
        Fl::e_keysym = c.key;
        EXPECT_EQ(EscapeHandler(c.event), c.used) << c.event << " " << c.key;
    }
}

TEST(MenuLabelTest, MeasuresTheTextAndImageWithRoom) {
    REQUIRE_DISPLAY();
    fl_open_display();
    Fl_Label label{};
    label.value = "About ZAV Client";
    label.font = FL_HELVETICA;
    label.size = 11;
    int textW = 0, textH = 0;
    fl_font(FL_HELVETICA, 11);
    fl_measure(label.value, textW, textH);

    int w = 0, h = 0;
    MeasureMenuLabel(&label, w, h);
    EXPECT_EQ(w, textW + 5);
    EXPECT_EQ(h, textH + 2);

    // An image wider than the text sets the width; its height is added.
    std::vector<unsigned char> pixels(400 * 7 * 3, 0);
    Fl_RGB_Image image(pixels.data(), 400, 7);
    label.image = &image;
    MeasureMenuLabel(&label, w, h);
    EXPECT_EQ(w, 405);
    EXPECT_EQ(h, textH + 7 + 2);
}

TEST(ClientUITest, MainWindowFrameAndMenu) {
    REQUIRE_DISPLAY();
    ClientUI& ui = ClientUI::Instance();
    std::unique_ptr<Fl_Double_Window> window(ui.BuildMainWindow());
    EXPECT_EQ(window->w(), 1030);
    EXPECT_EQ(window->h(), 710);
    EXPECT_STREQ(window->label(), "ZAV");

    const int connect = ui.FindMenuIndex("File/Connect");
    ASSERT_GE(connect, 0);
    EXPECT_FALSE(ui.menuBar->menu()[connect].visible());
    const int exit = ui.FindMenuIndex("File/Exit");
    ASSERT_GE(exit, 0);
    EXPECT_EQ(ui.menuBar->menu()[exit].shortcut(), FL_CTRL + 'w');
    EXPECT_EQ(ui.FindMenuIndex("File"), 0);
    EXPECT_EQ(ui.FindMenuIndex("Exit"), -1);
    EXPECT_EQ(ui.FindMenuIndex("File/Registration"), -1);

    // Another title on screen: the end-to-end tests look for the client's
    // window by its title on the same display.
    window->label("ZAV (test)");
    window->show();
    ASSERT_TRUE(zavtest::PollUntil(
        [&] {
            Fl::wait(0.01);
            return window->visible() != 0;
        },
        10.0));
    EXPECT_EQ(MainWindowState(window.get()), 0);
    EXPECT_FALSE(zavtest::SaveScreenshot(window.get(), "zav-client-main-window").empty());
    window->hide();
    Fl::wait(0.01);
    EXPECT_EQ(MainWindowState(window.get()), 3);
    // No pointer into the deleted window may outlive this test.
    window.reset();
    ui.ForgetMainWindow();
}

TEST(ClientUITest, ProgressWindowIsModalBorderlessAndCentred) {
    REQUIRE_DISPLAY();
    ClientUI& ui = ClientUI::Instance();
    std::unique_ptr<Fl_Window> window(ui.CreateProgressWindow("Connecting to \"ZAV\""));
    EXPECT_STREQ(window->label(), "Connecting...");
    EXPECT_EQ(window->w(), 335);
    EXPECT_EQ(window->h(), 100);
    EXPECT_TRUE(window->modal());
    EXPECT_EQ(window->border(), 0);
    EXPECT_EQ(window->x(), (Fl::w() - 335) / 2);
    EXPECT_STREQ(ui.progressText->label(), "Connecting to \"ZAV\"");
    EXPECT_STREQ(ui.progressCancelButton->label(), "Cancel");
    EXPECT_EQ(ui.progressCancelButton->x(), 123);
    EXPECT_EQ(ui.progressCancelButton->y(), 61);
    // The caller gives the button its callback.
    EXPECT_EQ(ui.progressCancelButton->callback(), Fl_Widget::default_callback);
}

}  // namespace
