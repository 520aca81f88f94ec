/*
 * Drives FLTK windows from inside a test process and reads back what they draw. Input is imitated
 * by filling in the Fl::e_* event fields and calling Fl::handle, so widgets react as they would to
 * real events, with no pointer or keyboard involved. Waiting is done by running the event loop,
 * and code that must act while a modal box or menu holds that loop is started from FLTK timeouts.
 * The display has to be open before a window is shown, and a window has to be drawn before its
 * pixels are read and written as PNG.
 */
#include "support/GuiTestSupport.h"

#include <FL/Fl.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/Fl_Group.H>
#include <FL/Fl_Window.H>
#include <FL/fl_draw.H>
#include <FL/gl.h>
#include <FL/x.H>

#include <png.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "base/FltkLock.h"

// A process forked by a test (to check what a program prints and how it
// ends) runs the leak check at its exit too; its list of the suppressions it
// used would land in the output the test compares.
extern "C" const char* __asan_default_options() {
    return "print_suppressions=0";
}

namespace zavtest {

namespace {

// Steady time in seconds, so a change of the wall clock cannot shorten or stretch a deadline.
double Now() {
    using Clock = std::chrono::steady_clock;
    return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

// Sets the window-relative and the screen position together, so both describe the same point
// whichever one a handler reads.
void SetPointer(Fl_Window* window, int x, int y) {
    Fl::e_x = x;
    Fl::e_y = y;
    Fl::e_x_root = window->x_root() + x;
    Fl::e_y_root = window->y_root() + y;
}

}  // namespace

std::vector<unsigned char> ReadWindowPixels(Fl_Window* window) {
    const int width = window->w();
    const int height = window->h();
    std::vector<unsigned char> rgb(static_cast<size_t>(width) * height * 3);
    if (auto* gl = dynamic_cast<Fl_Gl_Window*>(window)) {
        // The window is drawn into its back buffer and then swapped; on the
        // virtual server the software renderer keeps the back buffer after
        // the swap, while the front buffer reads back black. Draw once more
        // so that the back buffer surely holds the last frame.
        gl->redraw();
        gl->flush();
        gl->make_current();
        // Rows are packed without padding. With the default alignment of 4, a window 5 pixels wide
        // would take 16 bytes a row instead of 15 and overrun the buffer.
        glPixelStorei(GL_PACK_ALIGNMENT, 1);
        glReadBuffer(GL_BACK);
        std::vector<unsigned char> flipped(rgb.size());
        glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, flipped.data());
        const size_t rowBytes = static_cast<size_t>(width) * 3;
        // OpenGL delivers the bottom row first, so the rows are turned over: with a height of 3,
        // row 0 comes from row 2 of `flipped`.
        for (int row = 0; row < height; ++row)
            std::memcpy(rgb.data() + row * rowBytes, flipped.data() + (height - 1 - row) * rowBytes,
                        rowBytes);
        return rgb;
    }
    window->make_current();
    unsigned char* pixels = fl_read_image(nullptr, 0, 0, width, height);
    // An empty vector stands for a failed read; SaveScreenshot checks for it.
    if (pixels == nullptr) return {};
    std::memcpy(rgb.data(), pixels, rgb.size());
    delete[] pixels;
    return rgb;
}

::testing::AssertionResult OpenDisplay() {
    // Set only after success, so a failed attempt is tried again by the next test.
    static bool open = false;
    if (open) return ::testing::AssertionSuccess();
    const char* display = std::getenv("DISPLAY");
    const char* hint =
        "this test shows windows and needs an X display: run it under "
        "scripts/with-xvfb.sh or xvfb-run -a (ctest runs each entry on a server of its own)";
    if (display == nullptr || *display == '\0')
        return ::testing::AssertionFailure() << "DISPLAY is not set; " << hint;
    // FLTK ends the process when it cannot open the display. Trying the connection first turns
    // that into an ordinary test failure with a hint.
    Display* probe = XOpenDisplay(nullptr);
    if (probe == nullptr)
        return ::testing::AssertionFailure() << "cannot open display " << display << "; " << hint;
    XCloseDisplay(probe);
    fl_open_display();
    Fl::visual(FL_RGB);
    open = true;
    return ::testing::AssertionSuccess();
}

bool LockFltkOnce() {
    // The static initializer runs on the first call only; later calls return the same result.
    static const bool nonBlocking = zavclient::LockFltkForThreads();
    return nonBlocking;
}

// The condition is tested before the clock, so one that already holds gives true even with
// `seconds` at 0, and without handling events. A callback that blocks can overrun the deadline,
// which is looked at only between passes.
bool RunUntil(const std::function<bool()>& condition, double seconds) {
    const double deadline = Now() + seconds;
    while (!condition()) {
        if (Now() > deadline) return false;
        Fl::wait(0.01);
    }
    return true;
}

Fl_Window* FindShownWindow(const std::function<bool(Fl_Window*)>& match) {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
        if (match(w)) return w;
    return nullptr;
}

std::function<bool(Fl_Window*)> WindowTitled(const std::string& title) {
    // The title is captured by copy because the matcher outlives this call, for instance inside a
    // PendingAction.
    return [title](Fl_Window* w) { return w->label() != nullptr && title == w->label(); };
}

std::function<bool(Fl_Window*)> AnyModalWindow() {
    return [](Fl_Window* w) { return w == Fl::modal(); };
}

PendingAction::PendingAction(std::function<bool(Fl_Window*)> match,
                             std::function<void(Fl_Window*)> action, double seconds)
    : match_(std::move(match)), action_(std::move(action)), deadline_(Now() + seconds) {
    Fl::add_timeout(0.01, Poll, this);
}

PendingAction::~PendingAction() {
    // Matches both the function and the object, so other pending actions keep their timeouts.
    Fl::remove_timeout(Poll, this);
}

void PendingAction::Poll(void* p) {
    auto* self = static_cast<PendingAction*>(p);
    if (!self->finished_) {
        if (self->window_ == nullptr) {
            if (Fl_Window* window = FindShownWindow(self->match_)) {
                // Set before the action runs, so done() is already true inside it.
                self->done_ = true;
                // The tracker must exist before the action, which may delete the window. A
                // non-null window_ also keeps later polls from running the action again.
                self->window_ = std::make_unique<Fl_Widget_Tracker>(window);
                self->action_(window);
            }
        } else if (self->window_->deleted() ||
                   !static_cast<Fl_Window*>(self->window_->widget())->shown()) {
            self->finished_ = true;  // the action closed (or deleted) its window
        }
        if (!self->finished_ && Now() > self->deadline_) {
            // After a timeout done() is true as well: it means that the wait is over, not that the
            // action ran.
            self->done_ = true;
            self->finished_ = true;
            ADD_FAILURE() << (self->window_ == nullptr ? "the expected window was not shown in time"
                                                       : "the window was not closed by the action");
            // Each pass closes the current modal window, which may uncover another. The limit of
            // 10 ends the loop when a window's callback refuses to close it.
            for (int i = 0; i < 10 && Fl::modal() != nullptr; ++i) CloseWindow(Fl::modal());
        }
    }
    // Fl::wait runs the due timeouts and then waits for events with no time
    // limit when no timeout is left, so a loop that waits for a window to
    // close could sleep on: while this action lives, every wait ends within
    // 10 ms.
    Fl::add_timeout(0.01, Poll, p);
}

// The caller must keep the result: destroying it removes the timeout and cancels the action.
std::unique_ptr<PendingAction> WhenShown(std::function<bool(Fl_Window*)> match,
                                         std::function<void(Fl_Window*)> action, double seconds) {
    return std::make_unique<PendingAction>(std::move(match), std::move(action), seconds);
}

Fl_Widget* FindWidget(Fl_Group* root, const std::function<bool(Fl_Widget*)>& match) {
    if (root == nullptr) return nullptr;
    for (int i = 0; i < root->children(); ++i) {
        Fl_Widget* child = root->child(i);
        if (match(child)) return child;
        // Each child is tested before its own children; `root` itself is never tested.
        if (Fl_Group* group = child->as_group())
            if (Fl_Widget* found = FindWidget(group, match)) return found;
    }
    return nullptr;
}

Fl_Button* FindButton(Fl_Group* root, const std::string& label) {
    // The cast holds because the matcher accepts only Fl_Button objects, and null passes through.
    // visible() looks at the button's own flag, so a button in a hidden group still matches.
    return static_cast<Fl_Button*>(FindWidget(root, [&](Fl_Widget* w) {
        return dynamic_cast<Fl_Button*>(w) != nullptr && w->visible() && w->label() != nullptr &&
               label == w->label();
    }));
}

void PressAndRelease(Fl_Window* window, int x, int y, int releaseX, int releaseY) {
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_clicks = 0;
    Fl::e_is_click = 1;
    SetPointer(window, x, y);
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_PUSH, window);
    SetPointer(window, releaseX, releaseY);
    Fl::handle(FL_DRAG, window);
    // The button is cleared before the release, as FLTK lets go of the pushed widget only when no
    // button is held.
    Fl::e_state = 0;
    Fl::handle(FL_RELEASE, window);
}

void Click(Fl_Widget* widget) {
    Fl_Window* window = widget->window();
    // Widget coordinates are relative to the enclosing window.
    const int x = widget->x() + widget->w() / 2;
    const int y = widget->y() + widget->h() / 2;
    PressAndRelease(window, x, y, x, y);
}

Fl_Window* ShownMenu() {
    for (Fl_Window* w = Fl::first_window(); w != nullptr; w = Fl::next_window(w))
        if (w->menu_window() != 0 && w->visible() != 0) return w;
    return nullptr;
}

namespace {

// Runs `inside` once from the menu's loop, once a menu is pulled down: the
// grab is the menu's own window (unseen for a menu bar's menu), and the
// menu the press pulls down is shown beside it.
struct MenuWatch {
    static constexpr double kLook = 0.02;
    static void Look(void* data) {
        auto* watch = static_cast<MenuWatch*>(data);
        Fl_Window* grab = Fl::grab();
        Fl_Window* menu = grab != nullptr && grab->menu_window() != 0 ? ShownMenu() : nullptr;
        if (menu == nullptr) {
            Fl::repeat_timeout(kLook, &Look, data);
            return;
        }
        // No new timeout is set on this path, so `inside` runs once.
        watch->seen = true;
        watch->inside(menu);
    }
    std::function<void(Fl_Window*)> inside;
    bool seen = false;
};

}  // namespace

bool PullDownMenuAt(Fl_Window* window, int x, int y,
                    const std::function<void(Fl_Window* menu)>& inside) {
    MenuWatch watch{inside};
    // Must come before the push, which does not return until the menu's own loop ends.
    Fl::add_timeout(MenuWatch::kLook, &MenuWatch::Look, &watch);
    Fl::e_keysym = FL_Button + FL_LEFT_MOUSE;
    Fl::e_is_click = 1;
    SetPointer(window, x, y);
    Fl::e_state = FL_BUTTON1;
    Fl::handle(FL_PUSH, window);
    Fl::e_state = 0;
    // If no menu came down the timeout is still pending, and it points at `watch` on this stack
    // frame.
    Fl::remove_timeout(&MenuWatch::Look, &watch);
    return watch.seen;
}

void SendKey(Fl_Window* window, int key, const char* text) {
    static char buffer[16];
    // Text beyond 15 bytes is cut off; the length below is taken from the buffer so that it
    // agrees.
    std::snprintf(buffer, sizeof buffer, "%s", text);
    Fl::e_keysym = key;
    Fl::e_text = buffer;
    Fl::e_length = static_cast<int>(std::strlen(buffer));
    Fl::e_state = 0;
    Fl::handle(FL_KEYBOARD, window);
    Fl::handle(FL_KEYUP, window);
    Fl::e_text = nullptr;
    Fl::e_length = 0;
}

void TypeText(Fl_Window* window, const std::string& text) {
    for (char c : text) {
        const char typed[2] = {c, '\0'};
        // The cast keeps the key code positive for bytes above 127 where char is signed.
        SendKey(window, static_cast<unsigned char>(c), typed);
    }
}

void CloseWindow(Fl_Window* window) {
    // FLTK's default window callback hides the window; a callback set by the client decides for
    // itself.
    window->do_callback();
}

std::string ScreenshotFolder() {
    // Made on first use: a test may write its picture before any other.
    std::error_code ignored;
    std::filesystem::create_directories(ZAV_SCREENSHOT_DIR, ignored);
    return ZAV_SCREENSHOT_DIR;
}

bool WritePng(const std::string& path, int width, int height,
              const std::vector<unsigned char>& rgb) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png != nullptr ? png_create_info_struct(png) : nullptr;
    bool ok = false;
    // A libpng error jumps back here with a nonzero value, which skips the block and leaves `ok`
    // false.
    if (info != nullptr && setjmp(png_jmpbuf(png)) == 0) {
        png_init_io(png, file);
        png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
                     8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                     PNG_FILTER_TYPE_DEFAULT);
        png_write_info(png, info);
        for (int row = 0; row < height; ++row)
            png_write_row(png, rgb.data() + static_cast<size_t>(row) * width * 3);
        png_write_end(png, nullptr);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    // The file is closed first, whatever `ok` says, and a failed close counts as a failed write.
    return std::fclose(file) == 0 && ok;
}

bool DrawNow(Fl_Window* window) {
    if (!RunUntil([&] { return window->shown() && window->visible(); }, 10)) return false;
    // Let the server map and expose the window, then draw what is damaged.
    window->redraw();
    // Each round sends the drawing, waits until the server has processed it, then handles the
    // events that came back, such as an expose that damages the window again.
    for (int i = 0; i < 5; ++i) {
        Fl::flush();
        XSync(fl_display, False);
        Fl::wait(0.05);
    }
    return true;
}

std::string SaveScreenshot(Fl_Window* window, const std::string& name) {
    if (!DrawNow(window)) return {};
    const std::vector<unsigned char> rgb = ReadWindowPixels(window);
    if (rgb.empty()) return {};
    std::error_code ignored;
    std::filesystem::create_directories(ScreenshotFolder(), ignored);
    const std::string path = ScreenshotFolder() + "/" + name + ".png";
    return WritePng(path, window->w(), window->h(), rgb) ? path : std::string();
}

ScopedEnv::~ScopedEnv() {
    for (const auto& entry : saved_) {
        // An empty optional marks a variable that did not exist, as opposed to one set to an empty
        // string.
        if (entry.second)
            ::setenv(entry.first.c_str(), entry.second->c_str(), 1);
        else
            ::unsetenv(entry.first.c_str());
    }
}

void ScopedEnv::Set(const std::string& name, const std::string& value) {
    // Has to come before the change, or the new value would be saved as the old one.
    Remember(name);
    ::setenv(name.c_str(), value.c_str(), 1);
}

void ScopedEnv::Unset(const std::string& name) {
    Remember(name);
    ::unsetenv(name.c_str());
}

void ScopedEnv::Remember(const std::string& name) {
    // Only the first change counts: with HOME at /a, setting /b and then /c still restores /a.
    if (saved_.count(name) != 0) return;
    const char* value = std::getenv(name.c_str());
    saved_[name] = value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

}  // namespace zavtest
