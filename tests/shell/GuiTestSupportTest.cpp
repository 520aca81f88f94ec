// GoogleTest before FLTK: FLTK's headers bring X11 macros that clash with it.
#include "support/GuiTestSupport.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Gl_Window.H>
#include <FL/gl.h>

#include <array>
#include <vector>

#include "ScreenshotSupport.h"

namespace {

// A GL window cleared to one colour.
class ClearedGlWindow : public Fl_Gl_Window {
public:
    ClearedGlWindow() : Fl_Gl_Window(120, 80, "GL") {}
    void draw() override {
        glClearColor(0.0f, 1.0f, 0.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT);
    }
};

std::array<int, 3> PixelAt(const std::vector<unsigned char>& rgb, int width, int x, int y) {
    const size_t i = (static_cast<size_t>(y) * width + x) * 3;
    return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

class GuiTestSupportTest : public zavtest::GuiTest {};

// Screenshots are only worth looking at when they hold what was drawn.
TEST_F(GuiTestSupportTest, ReadsWhatWasDrawnFromPlainAndGlWindows) {
    Fl_Double_Window plain(120, 80, "Plain");
    Fl_Box red(0, 0, 60, 80);
    red.box(FL_FLAT_BOX);
    red.color(FL_RED);
    Fl_Box blue(60, 0, 60, 80);
    blue.box(FL_FLAT_BOX);
    blue.color(FL_BLUE);
    plain.end();
    plain.show();
    ASSERT_TRUE(zavtest::DrawNow(&plain));
    const std::vector<unsigned char> rgb = zavtest::ReadWindowPixels(&plain);
    ASSERT_EQ(120u * 80u * 3u, rgb.size());
    EXPECT_EQ((std::array<int, 3>{255, 0, 0}), PixelAt(rgb, 120, 10, 40));
    EXPECT_EQ((std::array<int, 3>{0, 0, 255}), PixelAt(rgb, 120, 110, 40));
    plain.hide();

    ClearedGlWindow gl;
    gl.show();
    ASSERT_TRUE(zavtest::DrawNow(&gl));
    const std::vector<unsigned char> glRgb = zavtest::ReadWindowPixels(&gl);
    ASSERT_EQ(120u * 80u * 3u, glRgb.size());
    EXPECT_EQ((std::array<int, 3>{0, 255, 0}), PixelAt(glRgb, 120, 60, 40));
    EXPECT_FALSE(zavtest::SaveScreenshot(&gl, "gl-window").empty());
    gl.hide();
}

// The code under test may delete a window instead of hiding it (here the
// action itself does): the pending action counts it as closed, never looks
// at the freed window again, and reports no failure at its deadline.
TEST_F(GuiTestSupportTest, PendingActionWhoseWindowIsDeleted) {
    auto* window = new Fl_Double_Window(120, 80, "Deleted, not hidden");
    window->end();
    window->show();
    auto pending = zavtest::WhenShown(
        zavtest::WindowTitled("Deleted, not hidden"), [](Fl_Window* w) { delete w; }, 0.5);
    ASSERT_TRUE(zavtest::RunUntil([&] { return pending->done(); }, 10.0));
    // Polls past the deadline.
    zavtest::RunUntil([] { return false; }, 1.0);
    EXPECT_EQ(nullptr, zavtest::FindShownWindow(zavtest::WindowTitled("Deleted, not hidden")));
}

// The program under test may destroy a window while a test's look walks
// the window tree. Xlib's default handler (the one of a test process
// without FLTK of its own) ends the whole test process on the request
// about the window that is gone; the looks ignore such errors, so that
// only the look fails.
TEST(XErrorsIgnoredTest, ARequestOnAWindowThatIsGoneFailsOnlyThatLook) {
    Display* own = XOpenDisplay(nullptr);
    ASSERT_NE(own, nullptr);
    const Window gone = XCreateSimpleWindow(own, DefaultRootWindow(own), 0, 0, 10, 10, 0, 0, 0);
    XDestroyWindow(own, gone);
    XCloseDisplay(own);
    const auto fetchName = [gone] {
        Display* display = XOpenDisplay(nullptr);
        char* name = nullptr;
        const int fetched = XFetchName(display, gone, &name);
        XCloseDisplay(display);
        return fetched;
    };
    {
        const shelltest::XErrorsIgnored errorsIgnored;
        EXPECT_EQ(fetchName(), 0);
    }
    EXPECT_EXIT(
        {
            XSetErrorHandler(nullptr);
            fetchName();
        },
        ::testing::ExitedWithCode(1), "BadWindow");
}

}  // namespace
