#pragma once
// The main window's stored geometry made safe to apply. The settings file
// may hold any numbers (edited by hand, written by another screen set-up):
// a huge size makes the GL driver fail, a size of 0 or below gives a window
// too small to see, and positions far off the screens (or beyond the 16-bit
// coordinates of X11) put the window where nobody can reach it. Each of
// those would also be saved again at quit.

#include <vector>

class Fl_Window;

namespace zavclient {

// A rectangle in screen pixels: left, top, width, height.
struct WindowRect {
    int x = 0;
    int y = 0;
    int w = 0;
    int h = 0;

    bool operator==(const WindowRect& other) const {
        return x == other.x && y == other.y && w == other.w && h == other.h;
    }
};

// How much of the window must lie on a screen for its position to be kept:
// enough to see it and to take hold of it.
constexpr int kMinVisibleWidth = 100;
constexpr int kMinVisibleHeight = 30;

// The geometry to give a window that asks for `wanted`, on `screens` (at
// least one; an empty list counts as one screen of the minimum size at 0, 0):
// - the screen is the one the window overlaps most, or when it overlaps
//   none, the one nearest to its top-left corner;
// - width and height are brought into [minimum, that screen's size]; the
//   minimum wins on a screen smaller than it;
// - the position is kept while at least kMinVisibleWidth x
//   kMinVisibleHeight pixels of the window (or all of it, when smaller) lie
//   on that screen and the size was kept; otherwise the window is moved the
//   shortest way onto the screen, wholly where it fits, else to the
//   screen's top-left corner (a size cut to the screen's is of use only on
//   it).
WindowRect FitWindowGeometry(const WindowRect& wanted, int minWidth, int minHeight,
                             const std::vector<WindowRect>& screens);

// The screens of the display, as FLTK reports them.
std::vector<WindowRect> DisplayScreens();

}  // namespace zavclient
