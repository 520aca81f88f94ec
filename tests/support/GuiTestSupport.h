#pragma once
// Helpers for tests that run the client's real FLTK widgets under a virtual X
// server (xvfb-run -a -s "-screen 0 1600x1200x24"). They drive widgets
// through FLTK calls, never through pixel clicks, and save screenshots into
// the build folder.
//
// A modal box blocks the test in its own event loop, so a test answers it
// from the loop: WhenShown schedules an action that runs as soon as a
// matching window is shown.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Window.H>

namespace zavtest {

// Opens the X display once for the process. Fails with a message that says
// how to run the test when there is no display.
::testing::AssertionResult OpenDisplay();

// Takes FLTK's lock once for the process, as the client does at its start
// (zavclient::LockFltkForThreads): Fl::awake messages from other threads
// need it, and a nested loop must not leave the outer wait blocked on the
// wake-up pipe. True when the pipe was made non-blocking, which fails when
// something else took the lock first.
bool LockFltkOnce();

// Base of GUI test suites: opens the display before each test.
class GuiTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(OpenDisplay()); }
};

// Runs the FLTK event loop until condition holds or the deadline passes;
// true when the condition held.
bool RunUntil(const std::function<bool()>& condition, double seconds = 30.0);

// The first shown window that matches, or null.
Fl_Window* FindShownWindow(const std::function<bool(Fl_Window*)>& match);
// Matches a shown window by its title.
std::function<bool(Fl_Window*)> WindowTitled(const std::string& title);
// Matches the top-most shown modal window.
std::function<bool(Fl_Window*)> AnyModalWindow();

// An action waiting for its window. While it lives, the event loop checks
// every 10 ms for a shown window that matches and then runs the action once.
// When the deadline passes first, or the window is still shown at the
// deadline after the action ran, the test fails and the shown modal windows
// are closed, so that a box the action did not answer does not hang the test.
// A window that is deleted rather than hidden counts as closed.
class PendingAction {
public:
    PendingAction(std::function<bool(Fl_Window*)> match, std::function<void(Fl_Window*)> action,
                  double seconds);
    ~PendingAction();
    PendingAction(const PendingAction&) = delete;
    PendingAction& operator=(const PendingAction&) = delete;

    bool done() const { return done_; }

private:
    static void Poll(void* self);

    std::function<bool(Fl_Window*)> match_;
    std::function<void(Fl_Window*)> action_;
    double deadline_;
    bool done_ = false;
    bool finished_ = false;  // the window closed, or the deadline passed
    // The matched window, once the action ran; tracked, because the code
    // under test may delete the window instead of hiding it.
    std::unique_ptr<Fl_Widget_Tracker> window_;
};

std::unique_ptr<PendingAction> WhenShown(std::function<bool(Fl_Window*)> match,
                                         std::function<void(Fl_Window*)> action,
                                         double seconds = 30.0);

// The first widget below root (depth first) that matches, or null.
Fl_Widget* FindWidget(Fl_Group* root, const std::function<bool(Fl_Widget*)>& match);
// The first visible button below root with exactly this label, or null.
Fl_Button* FindButton(Fl_Group* root, const std::string& label);

// A mouse press and release in the middle of the widget, sent through
// FLTK's event dispatch to the widget's window.
void Click(Fl_Widget* widget);
// A press at (x, y) in window coordinates, then a release at (releaseX,
// releaseY), sent through FLTK's event dispatch.
void PressAndRelease(Fl_Window* window, int x, int y, int releaseX, int releaseY);
// The menu window on the screen (a pulled-down menu), or null.
Fl_Window* ShownMenu();
// A press of the left mouse button at (x, y) of the window through FLTK's
// event dispatch, without a release, on a menu bar: `inside` runs once
// from the loop of the menu it pulls down (FLTK runs a pulled-down menu in
// a loop of its own), once the menu is shown. Returns when the menu is
// gone; false when none came down.
bool PullDownMenuAt(Fl_Window* window, int x, int y,
                    const std::function<void(Fl_Window* menu)>& inside);
// A key press sent through FLTK's event dispatch (text: what the key types).
void SendKey(Fl_Window* window, int key, const char* text = "");
// Types text into the widget that has the keyboard focus.
void TypeText(Fl_Window* window, const std::string& text);
// Closes the window as the window manager's close button does.
void CloseWindow(Fl_Window* window);

// Waits until the window is shown and draws it completely; false when it
// was not shown in time.
bool DrawNow(Fl_Window* window);
// The window's pixels as drawn, rows from the top, 3 bytes (RGB) a pixel;
// OpenGL windows are read from their GL buffer. Call DrawNow first.
std::vector<unsigned char> ReadWindowPixels(Fl_Window* window);

// The folder in the build tree where screenshots go.
std::string ScreenshotFolder();
// Writes pixels (rows from the top, 3 bytes (RGB) a pixel) as a PNG file;
// false when the file cannot be written.
bool WritePng(const std::string& path, int width, int height,
              const std::vector<unsigned char>& rgb);
// Draws the window and saves it as <ScreenshotFolder>/<name>.png; OpenGL
// windows are read from their GL buffer. The path written, empty on failure.
std::string SaveScreenshot(Fl_Window* window, const std::string& name);

// Sets or unsets environment variables (HOME, say) and puts their old
// values back when it goes out of scope.
class ScopedEnv {
public:
    ScopedEnv() = default;
    // Sets `name` to `value` at once.
    ScopedEnv(const std::string& name, const std::string& value) { Set(name, value); }
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

    void Set(const std::string& name, const std::string& value);
    void Unset(const std::string& name);

private:
    // Keeps the value `name` had before its first change through this object.
    void Remember(const std::string& name);

    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace zavtest
